#pragma once

#include "core/support/errors.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>

namespace kav {

// Raised by session work that outlived the session it started under.
class AuthSessionChangedException : public StateError {
public:
    AuthSessionChangedException();
};

// The process-wide session revision, shared by every AuthRepository and every
// long session or synchronisation step. It only grows: a sign-in, every clearing
// of the stored session and a timed-out sign-in step move it on.
namespace session {

qint64 revision();
// Increases the revision by one and returns the new value.
qint64 advanceRevision();
// Throws AuthSessionChangedException when the revision is no longer `expected`.
void checkRevision(qint64 expected);

} // namespace session

// The process-wide session write lock: every write or delete of the stored
// session keys runs while holding it, in the order the holders asked for it.
// A holder that fails or is abandoned releases it when its guard dies.
class SessionWriteLock {
public:
    class Gate;
    class Guard {
    public:
        Guard() = default;
        explicit Guard(std::shared_ptr<Gate> gate);
        Guard(Guard &&) noexcept = default;
        Guard &operator=(Guard &&other) noexcept;
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        ~Guard();
        void release();

    private:
        std::shared_ptr<Gate> m_gate;
    };

    static SessionWriteLock &instance();
    // Completes once every holder that asked before has released it.
    QCoro::Task<Guard> acquire();

private:
    std::shared_ptr<Gate> m_tail;
};

class SessionWriteLock::Gate : public QObject {
    Q_OBJECT
public:
    bool isOpen() const { return m_open; }
    // Opens the gate; the next holder is woken from the event loop, not from
    // inside the releasing holder's stack.
    void open();

Q_SIGNALS:
    void opened();

private:
    bool m_open = false;
};

} // namespace kav
