#pragma once

#include "core/support/clock.h"
#include "core/widgets/desktop_window.h"
#include "core/widgets/theme.h"
#include "core/widgets/window_control.h"

#include <QApplication>

#include "support/test_util.h"

namespace kav::test {

inline void ensureTheme()
{
    static const bool applied = [] {
        Theme::apply(*qApp);
        installTurkishLocale(*qApp);
        return true;
    }();
    (void)applied;
}

// Configures the window through its real control, so the frame draws our own title bar.
inline void initializeCustomFrame(WindowControl &control)
{
    FakeClock clock;
    await(DesktopWindow::initialize(control, clock));
}

// Runs the window set-up and notes when it has completed.
inline QCoro::Task<> initializeAndMark(WindowControl &control, Clock &clock, bool *done)
{
    co_await DesktopWindow::initialize(control, clock);
    *done = true;
}

} // namespace kav::test
