/*
 * Keeps a process-wide counter by which work notices that its session has moved on, and a lock
 * built as a chain of one-shot gates. Each acquire() waits on the gate of the caller before it,
 * and the guard it returns opens its own gate on release or destruction. Neither part synchronises
 * threads, so callers must share one.
 */
#include "core/auth/auth_session.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <qcoro/qcorosignal.h>

namespace kav {

AuthSessionChangedException::AuthSessionChangedException()
    : StateError(QStringLiteral("Oturum değişti. Eski istek iptal edildi."))
{}

namespace session {

namespace {
qint64 g_revision = 0;
}

qint64 revision()
{
    return g_revision;
}

qint64 advanceRevision()
{
    return ++g_revision;
}

void checkRevision(qint64 expected)
{
    if (g_revision != expected)
        throw AuthSessionChangedException();
}

} // namespace session

void SessionWriteLock::Gate::open()
{
    if (m_open)
        return;
    m_open = true;
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT opened(); }, Qt::QueuedConnection);
}

SessionWriteLock::Guard::Guard(std::shared_ptr<Gate> gate)
    : m_gate(std::move(gate))
{}

SessionWriteLock::Guard &SessionWriteLock::Guard::operator=(Guard &&other) noexcept
{
    if (this != &other) {
        // The gate held so far is opened first; if it were just overwritten, the next in line
        // would stay suspended.
        release();
        m_gate = std::move(other.m_gate);
    }
    return *this;
}

SessionWriteLock::Guard::~Guard()
{
    release();
}

void SessionWriteLock::Guard::release()
{
    if (m_gate) {
        m_gate->open();
        m_gate.reset();
    }
}

SessionWriteLock &SessionWriteLock::instance()
{
    static SessionWriteLock lock;
    return lock;
}

QCoro::Task<SessionWriteLock::Guard> SessionWriteLock::acquire()
{
    std::shared_ptr<Gate> previous = m_tail;
    auto mine = std::make_shared<Gate>();
    // The tail moves before any suspension, so callers A, B and C form a chain: C waits for B's
    // gate, not A's.
    m_tail = mine;
    if (previous && !previous->isOpen())
        co_await qCoro(previous.get(), &Gate::opened);
    co_return Guard(std::move(mine));
}

} // namespace kav
