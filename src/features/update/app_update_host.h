#pragma once

#include "core/update/app_release.h"
#include "core/update/update_service.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace kav {

class AppUpdateScope;
class Clock;
class ClockTimer;
class SnackBarHost;
class UpdateBanner;

// What the application shows its content in: it owns the one update service,
// checks the signed release feed 2 s after it is created, then every 15 min (sooner
// after failures, and when the application resumes), shows a banner above its child
// while a newer release is known, publishes its state to the screens under it
// through AppUpdateScope and opens the update dialog. Updates are checked whether
// anybody is signed in or not.
class AppUpdateHost : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 firstCheckDelayMs = 2'000;
    static constexpr qint64 checkIntervalMs = 15 * 60'000;
    static constexpr qint64 resumeQuietMs = 30'000;
    static constexpr qint64 messageMs = 4'000;
    static inline const QString upToDateMessage = QStringLiteral("Kavrion güncel.");
    static inline const QString checkFailedMessage = QStringLiteral(
        "Güncelleme sunucusuna ulaşılamadı veya yayın doğrulanamadı. Otomatik olarak yeniden denenecek.");

    struct Options {
        // Gives "now" and times the checks; none: the system clock. Not owned.
        Clock *clock = nullptr;
        // The service's settings; none: the build's feed, key and version (with the clock above).
        std::optional<UpdateService::Options> service;
        // The running program's version; none: the host program's version information.
        std::function<QCoro::Task<std::optional<QString>>()> readInstalledVersion;
        // Shows a short message; none: the host's own snack bar.
        std::function<void(const QString &text, qint64 durationMs)> showMessage;
    };

    explicit AppUpdateHost(QWidget *child = nullptr, QWidget *parent = nullptr);
    AppUpdateHost(QWidget *child, Options options, QWidget *parent = nullptr);
    ~AppUpdateHost() override;

    // The page under the banner. The previous child is taken out, not deleted: its
    // owner disposes of it.
    void setChild(QWidget *child);
    QWidget *child() const { return m_child; }

    AppUpdateScope *scope() const { return m_scope; }
    // Null until a release was first announced.
    UpdateBanner *banner() const { return m_banner; }
    bool isChecking() const { return _checking; }
    bool isDialogOpen() const { return _dialogOpen; }
    int failures() const { return _failures; }
    const std::optional<QDateTime> &lastAttempt() const { return _lastAttempt; }
    // The delay the pending automatic check was armed with; none while none is pending.
    std::optional<qint64> pendingDelayMs() const;

    // The delay of the next automatic check after a success (no failures) or after
    // the given number of failures in a row.
    static qint64 nextDelayMs(int failures);

    // The application's life cycle: a resume checks unless the last attempt is recent.
    void didChangeAppLifecycleState(Qt::ApplicationState state);

    // One update check; a user-initiated one also reports its outcome.
    QCoro::Task<> _check(bool userInitiated = false);
    // Opens the update dialog for the known release, when nothing lies above the host.
    void _showRelease();

private:
    UpdateService &service();
    QCoro::Task<> _readInstalledVersion();
    QCoro::Task<> openDialog(std::shared_ptr<const AppRelease> release);
    void armTimer(qint64 delayMs);
    // Publishes the state to the banner and the scope (the host's "build").
    void rebuild();
    void showMessage(const QString &text);
    bool isTopmostRoute() const;

    Options m_options;
    Clock &m_clock;
    QVBoxLayout *m_layout;
    UpdateBanner *m_banner = nullptr;
    AppUpdateScope *m_scope;
    QPointer<QWidget> m_child;
    SnackBarHost *m_snackBar;

    UpdateService *_service = nullptr;
    ClockTimer *_timer;
    qint64 m_timerDelayMs = 0;
    std::shared_ptr<const AppRelease> _release;
    std::optional<QString> _installedVersion;
    std::optional<QDateTime> _lastAttempt;
    std::optional<QDateTime> _lastSuccess;
    bool _checking = false;
    bool _failed = false;
    bool _dialogOpen = false;
    std::optional<qint64> _shownBuild;
    int _failures = 0;
    Qt::ApplicationState m_lifecycleState;
};

} // namespace kav
