#pragma once

#include "core/support/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace kav {

// One device on which the signed-in account holds a session.
struct DeviceSession {
    QString id;
    QString deviceId;
    std::optional<QString> deviceName;
    QDateTime createdAt;
    QDateTime lastUsedAt;
    bool isCurrent = false;

    // Requires `expires_at` as an instant too (not kept); otherwise a FormatError.
    static DeviceSession fromJson(const Json &json);

    bool operator==(const DeviceSession &other) const = default;
};

} // namespace kav
