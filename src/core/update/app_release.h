#pragma once

#include "core/support/json.h"

#include <QString>
#include <QUrl>

namespace kav {

// The installer of a release for this OS.
struct UpdateArtifact {
    QUrl url;
    // Lower-case hexadecimal.
    QString sha256;
    qint64 size = 0;

    // Reads `url`, `sha256` (lower-cased) and `size` of the feed's platform object.
    // A missing or mistyped member is a FormatError, and so is a url that is no address.
    static UpdateArtifact fromJson(const Json &json);
};

// A release the feed offers.
struct AppRelease {
    QString version;
    qint64 buildNumber = 0;
    // The update must be installed.
    bool required = false;
    QString notes;
    // The installer for the platform this build runs on (the feed's platform key).
    UpdateArtifact windows;
};

} // namespace kav
