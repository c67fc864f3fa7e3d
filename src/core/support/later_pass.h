#pragma once

#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <utility>

namespace kav {

// A timer whose call runs on a pass of the event loop after the one that started it: input,
// layout and painting come between, so long UI work cut into pieces holds the window for one
// piece at a time. A zero-interval timer and not a queued call: queued calls posted together
// all run in one pass, so work split over them still holds the window as one.
class LaterPass : public QTimer {
public:
    LaterPass()
    {
        setSingleShot(true);
        setInterval(0);
    }

    // `slot` runs in `context` each time the pass comes.
    template <typename Slot>
    LaterPass(const QObject *context, Slot slot)
        : LaterPass()
    {
        connect(this, &QTimer::timeout, context, std::move(slot));
    }

    // Asked for again before it came, the pass stays where it was due: several streams moved
    // by one write make one call.
    void request()
    {
        if (!isActive())
            start();
    }
};

// Awaits a later pass of the event loop.
inline QCoro::Task<> laterPass()
{
    LaterPass pass;
    pass.start();
    co_await static_cast<QTimer &>(pass);
}

} // namespace kav
