#pragma once

#include "core/network/http_client.h"
#include "core/support/json.h"
#include "core/update/app_release.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kav {

class Clock;

// Asks the signed release feed for a newer build, and downloads, checks and
// starts its installer. Nothing of a feed is read before its Ed25519 signature
// over the payload bytes has been verified with the build's release key.
class UpdateService : public QObject {
    Q_OBJECT
public:
    // Starts the installer detached; throws when it cannot be started.
    using ProcessStarter = std::function<void(const QString &program, const QStringList &arguments)>;

    struct Options {
        // The feed's base address; none: the build's setting.
        std::optional<QString> feedBaseUrl;
        // The Ed25519 public key, 44 Base64 characters; none: the build's key.
        std::optional<QString> publicKeyBase64;
        // The running application; none: the build's version and build number.
        std::optional<QString> installedVersion;
        std::optional<QString> installedBuildNumber;
        // Holds the `updates` folder; empty: the application support folder.
        QString supportFolder;
        // Stamps the feed request; none: the system clock.
        Clock *clock = nullptr;
        // None: a detached process of this OS.
        ProcessStarter startDetached;
    };

    // The arguments every installer is started with.
    static const QStringList &installerArguments();
    // The feed's platform key of this build ("windows" or "linux").
    static QString platformKey();

    explicit UpdateService(QObject *parent = nullptr);
    explicit UpdateService(Options options, QObject *parent = nullptr);
    ~UpdateService() override;

    // The newer release for this platform, or none.
    QCoro::Task<std::optional<AppRelease>> check();
    // Downloads the release's installer, checks its size and digest, and starts it.
    QCoro::Task<> install(AppRelease release, std::function<void(qint64, qint64)> onProgress = {});
    // Verifies the manifest's signature, then reads the release it offers when it
    // is newer than the installed build.
    std::optional<AppRelease> verifyAndSelect(const Json &manifest, qint64 installedBuildNumber,
                                              const QString &installedVersion) const;

    // Where install puts the installer of a version.
    QString installerPath(const QString &version) const;
    HttpClient &client() const { return *m_client; }

protected:
    // Negative, 0 or positive; parts that are not integers count as 0.
    static int _compareVersions(const QString &a, const QString &b);

private:
    QString supportFolder() const;

    Options m_options;
    QByteArray m_publicKey;
    HttpClient *m_client;
};

} // namespace kav
