#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace kav {

class AuthRepository;
class Clock;
class ClockTimer;

// Watches, while a user is signed in, whether this device's session still holds
// on the server, and ends it when the session check says it is over (revoked,
// expired or no stored token). Network trouble never signs anybody out: a failed
// check only slows the pace (3 s after a check ends, 3·n s after n consecutive
// failures, at most 15 s).
//
// The screen part (cover and spinner while input is blocked, the login page's
// notice) reads this object's state: blocksInput(), notice(), and the signals.
class SessionWatchdog : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(bool checking READ isChecking NOTIFY checkingChanged)
    Q_PROPERTY(bool blocksInput READ blocksInput NOTIFY blocksInputChanged)
public:
    enum class Lifecycle { Resumed, Inactive, Hidden, Paused, Detached };
    Q_ENUM(Lifecycle)

    static inline const QString revokedNotice =
        QStringLiteral("Bu cihazın oturumu kapatıldı veya süresi doldu. Yeniden giriş yapabilirsiniz.");

    // With a GUI application it follows the application's state on its own;
    // applicationStateChanged() reports it otherwise.
    SessionWatchdog(AuthRepository &repository, bool active, Clock *clock = nullptr, QObject *parent = nullptr);
    ~SessionWatchdog() override;

    // True while the restore has ended and a user is signed in. A change starts
    // afresh: a new generation, no failures, no cover, and a check at once when true.
    void setActive(bool active);
    bool isActive() const { return m_active; }

    bool isChecking() const { return m_checking; }
    bool isBlocking() const { return m_blocking; }
    // The cover is shown and the child takes no input.
    bool blocksInput() const { return m_blocking && m_active; }
    bool isRecheckPending() const { return m_recheckPending; }
    int failures() const { return m_failures; }
    qint64 generation() const { return m_generation; }
    // Delay before the next check after one has ended.
    qint64 nextDelayMs() const;

    // The login page's notice after this device's session was ended; none otherwise.
    const std::optional<QString> &notice() const { return m_notice; }
    void clearNotice();

    void applicationStateChanged(Lifecycle state);

Q_SIGNALS:
    void activeChanged(bool active);
    void checkingChanged(bool checking);
    void blocksInputChanged(bool blocks);
    void noticeChanged();
    // The stored session of `revision` was cleared because the server ended it;
    // the owner shows the login page (with notice()) and sets active to false.
    void sessionRevoked(qint64 revision);

private:
    void _schedule(qint64 delayMs);
    QCoro::Task<> _check();
    QCoro::Task<> endRevokedSession(qint64 revision);
    void setChecking(bool checking);
    void setBlocking(bool blocking);

    QPointer<AuthRepository> m_repository;
    Clock *m_clock;
    ClockTimer *m_timer;
    bool m_active = false;
    bool m_checking = false;
    bool m_blocking = false;
    bool m_recheckPending = false;
    bool m_detached = false;
    int m_failures = 0;
    qint64 m_generation = 0;
    std::optional<QString> m_notice;
};

} // namespace kav
