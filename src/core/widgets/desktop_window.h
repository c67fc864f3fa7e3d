#pragma once

#include "core/support/clock.h"
#include "core/widgets/window_control.h"

#include <qcoro/qcorotask.h>

namespace kav {

// The start-up set-up of the host window, and whether our own title bar is drawn.
class DesktopWindow {
public:
    static constexpr qint64 configureTimeoutMs = 4000;
    static constexpr qint64 restoreTimeoutMs = 1000;

    // Minimum size 480 x 360, background 0xFF0F172A, title "Kavrion", caption hidden.
    static WindowOptions windowOptions();

    // Races the window configuration against 4 s. In time: our own title bar is used.
    // Failed or late: the native caption is brought back (now, and again when a late
    // configuration settles). Never fails.
    static QCoro::Task<> initialize(WindowControl &control, Clock &clock = Clock::system());

    // False until a configuration has succeeded in time.
    static bool customFrame();
    // The control handed to initialize; the title bar acts on it.
    static WindowControl *windowControl();

private:
    static QCoro::Task<> _configure(WindowControl &control);
    static QCoro::Task<> _restoreCaption(QPointer<WindowControl> control, Clock &clock);
};

} // namespace kav
