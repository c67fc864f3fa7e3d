/*
 * Builds the installer's description from the feed, stopping with an exception at the first member
 * that fails its check.
 */
#include "core/update/app_release.h"

#include "core/update/feed_json.h"

namespace kav {

UpdateArtifact UpdateArtifact::fromJson(const Json &json)
{
    UpdateArtifact artifact;
    const QString url = feed::text(json, "url");
    artifact.url = QUrl(url, QUrl::StrictMode);
    // A bare name such as "setup.exe" parses as a valid url but is relative, so validity alone is
    // not enough.
    if (!artifact.url.isValid() || artifact.url.isRelative() || artifact.url.host().isEmpty())
        throw FormatError(QStringLiteral("Güncelleme dosyasının adresi geçersiz: %1").arg(url));
    artifact.sha256 = feed::text(json, "sha256").toLower();
    artifact.size = feed::integer(json, "size");
    return artifact;
}

} // namespace kav
