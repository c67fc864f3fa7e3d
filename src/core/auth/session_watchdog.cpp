/*
 * Runs a loop of session checks in which a single-shot timer starts a check and the end of that
 * check arms the timer again, so two checks never overlap. Each check remembers the generation and
 * session revision it started under, and its answer counts only while they still hold. Returning
 * to the foreground blocks input and asks for a new check; setActive() resets the loop. After each
 * wait the code tests a guarded pointer, because the object may have been destroyed meanwhile.
 */
#include "core/auth/session_watchdog.h"

#include "core/auth/auth_repository.h"
#include "core/support/clock.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <algorithm>

namespace kav {

SessionWatchdog::SessionWatchdog(AuthRepository &repository, bool active, Clock *clock, QObject *parent)
    : QObject(parent)
    , m_repository(&repository)
    , m_clock(clock ? clock : &Clock::system())
    , m_active(active)
{
    m_timer = m_clock->createTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &ClockTimer::timeout, this, [this] { _check(); });

    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            switch (state) {
            case Qt::ApplicationActive:
                applicationStateChanged(Lifecycle::Resumed);
                break;
            case Qt::ApplicationInactive:
                applicationStateChanged(Lifecycle::Inactive);
                break;
            case Qt::ApplicationHidden:
                applicationStateChanged(Lifecycle::Hidden);
                break;
            case Qt::ApplicationSuspended:
                applicationStateChanged(Lifecycle::Paused);
                break;
            }
        });
    }
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { applicationStateChanged(Lifecycle::Detached); });
    _schedule(0);
}

SessionWatchdog::~SessionWatchdog()
{
    // A check still running finds itself out of date when it returns.
    ++m_generation;
    m_timer->stop();
}

qint64 SessionWatchdog::nextDelayMs() const
{
    // No failures give 0, raised to 3000; two give 6000; six give 18000, cut to 15000.
    return std::clamp<qint64>(3000LL * m_failures, 3000, 15000);
}

void SessionWatchdog::_schedule(qint64 delayMs)
{
    m_timer->stop();
    if (m_active && !m_detached)
        m_timer->start(delayMs);
}

void SessionWatchdog::setChecking(bool checking)
{
    if (m_checking == checking)
        return;
    m_checking = checking;
    Q_EMIT checkingChanged(checking);
}

void SessionWatchdog::setBlocking(bool blocking)
{
    // blocksInput() also depends on m_active, so the signal follows the combined value and not
    // m_blocking alone.
    const bool blockedBefore = blocksInput();
    m_blocking = blocking;
    if (blocksInput() != blockedBefore)
        Q_EMIT blocksInputChanged(blocksInput());
}

void SessionWatchdog::setActive(bool active)
{
    if (active == m_active)
        return;
    const bool blockedBefore = blocksInput();
    m_active = active;
    // A check still waiting now holds an old generation, so its answer will be ignored; m_checking
    // stays true until it returns.
    ++m_generation;
    m_timer->stop();
    m_failures = 0;
    m_blocking = false;
    m_recheckPending = false;
    Q_EMIT activeChanged(active);
    if (blockedBefore)
        Q_EMIT blocksInputChanged(false);
    _schedule(0);
}

void SessionWatchdog::clearNotice()
{
    if (!m_notice)
        return;
    m_notice.reset();
    Q_EMIT noticeChanged();
}

void SessionWatchdog::applicationStateChanged(Lifecycle state)
{
    // Any later state other than Detached lifts this again, but only Resumed restarts the checks.
    m_detached = state == Lifecycle::Detached;
    if (m_detached) {
        m_timer->stop();
        return;
    }
    if (state != Lifecycle::Resumed || !m_active)
        return;
    // Input waits until the session is known to hold after the pause.
    setBlocking(true);
    // The running check may have got its answer before the pause, so a second one follows it.
    if (m_checking)
        m_recheckPending = true;
    else
        _schedule(0);
}

QCoro::Task<> SessionWatchdog::_check()
{
    // A timer that fires during a running check is dropped here without loss, since that check
    // arms the next one when it ends.
    if (m_checking || !m_active || m_detached || !m_repository)
        co_return;
    setChecking(true);
    const qint64 generation = m_generation;
    const qint64 revision = AuthRepository::sessionRevision();
    QPointer<SessionWatchdog> self(this);

    enum class Outcome { Valid, Over, Changed, Failed } outcome = Outcome::Failed;
    try {
        outcome = co_await m_repository->checkSession() ? Outcome::Valid : Outcome::Over;
    } catch (const AuthSessionChangedException &) {
        outcome = Outcome::Changed;
    } catch (...) {
        outcome = Outcome::Failed;
    }
    if (!self)
        co_return;

    // Switching off and on again during the wait leaves m_active true, and only the generation
    // shows that this answer is old.
    const bool current = m_active && m_generation == generation;
    if (current) {
        if (outcome == Outcome::Valid || outcome == Outcome::Over) {
            m_failures = 0;
            // A sign-in during the wait moves the revision; the answer then concerns the earlier
            // session and must not end the new one.
            if (outcome == Outcome::Over && AuthRepository::sessionRevision() == revision) {
                co_await endRevokedSession(revision);
                if (!self)
                    co_return;
            }
        } else if (outcome == Outcome::Failed) {
            ++m_failures;
        }
    }

    setChecking(false);
    if (m_recheckPending) {
        // The cover stays until the check after the resume has answered.
        m_recheckPending = false;
        _schedule(0);
    } else {
        // This also runs after a failed check, so an unreachable server does not keep input
        // blocked.
        setBlocking(false);
        // When a sessionRevoked handler has already set active to false, this call just stops the
        // timer.
        _schedule(nextDelayMs());
    }
}

QCoro::Task<> SessionWatchdog::endRevokedSession(qint64 revision)
{
    QPointer<SessionWatchdog> self(this);
    bool cleared = false;
    try {
        cleared = co_await m_repository->clearIfCurrent(revision);
    } catch (...) {
        // The clearing had begun when the revision moved on by exactly one.
        cleared = AuthRepository::sessionRevision() == revision + 1;
    }
    // With revision 7, a clearing leaves 8; a value of 9 means something newer has happened, such
    // as another sign-in, and the notice would be out of place.
    if (!cleared || !self || AuthRepository::sessionRevision() != revision + 1)
        co_return;
    // The notice is set before sessionRevoked goes out, so a login page opened by that signal
    // already finds it.
    m_notice = revokedNotice;
    Q_EMIT noticeChanged();
    Q_EMIT sessionRevoked(revision);
}

} // namespace kav
