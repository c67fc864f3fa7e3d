#pragma once

#include <QObject>
#include <QTimer>

#include <utility>

namespace kav {

// Sets `timer` up to run `slot` in `context` once each time it is started, on a pass of the
// event loop after the one that started it. A zero-interval timer and not a queued call:
// queued calls posted together all run in one pass, so work split over them still holds the
// window as one.
template <typename Slot> void runOnLaterPass(QTimer &timer, const QObject *context, Slot slot)
{
    timer.setSingleShot(true);
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, context, std::move(slot));
}

} // namespace kav
