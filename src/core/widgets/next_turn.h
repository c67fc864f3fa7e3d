#pragma once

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
// streams moved by one write make one rebuild. A zero timer, not a queued call: queued calls
// run with the other posted events of the pass, so the window could neither paint nor take
// input between the work that asked and this one.
class OnceNextTurn {
public:
    OnceNextTurn(QObject *owner, std::function<void()> run)
        : m_run(std::move(run))
    {
        m_timer.setSingleShot(true);
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, owner, [this] { m_run(); });
    }

    void request()
    {
        if (!m_timer.isActive())
            m_timer.start();
    }
    // The work was done now: the pending turn does nothing.
    void cancel() { m_timer.stop(); }

private:
    std::function<void()> m_run;
    QTimer m_timer;
};

} // namespace kav
