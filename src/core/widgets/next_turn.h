#pragma once

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <functional>

namespace kav {

// One turn of the event loop: input, layout and painting run before the caller goes on.
// Long UI work is cut into pieces with it, each under a frame.
inline QCoro::Task<> nextTurn()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}

// A call run once in the next turn however often it was asked for meanwhile: several
// streams moved by one write make one rebuild.
class OnceNextTurn {
public:
    OnceNextTurn(QObject *owner, std::function<void()> run)
        : m_owner(owner)
        , m_run(std::move(run))
    {}

    void request()
    {
        if (m_pending)
            return;
        m_pending = true;
        QMetaObject::invokeMethod(
            m_owner,
            [this] {
                if (m_pending) {
                    m_pending = false;
                    m_run();
                }
            },
            Qt::QueuedConnection);
    }
    // The work was done now: the queued call does nothing.
    void cancel() { m_pending = false; }

private:
    QObject *m_owner;
    std::function<void()> m_run;
    bool m_pending = false;
};

} // namespace kav
