#pragma once

// The usual benchmark main for the programs that show pages: a QApplication with the
// application's theme, off screen.

#include "bench/bench_support.h"
#include "core/widgets/theme.h"

#include <QApplication>

namespace kav::bench {

enum class Screen {
    // Off screen unless QT_QPA_PLATFORM names a platform (xcb for a look in a real window).
    OffscreenUnlessChosen,
    // Always off screen.
    Offscreen,
};

// Runs every registered benchmark under a themed QApplication. `--drop-caches` is
// taken for the cold runs.
inline int runUiBenchmarks(int argc, char **argv, const BenchmarkRun &run,
                           Screen screen = Screen::OffscreenUnlessChosen)
{
    // As the application's host program does.
    pinLocalZoneFile();
    g_dropPageCache = takeFlag(argc, argv, "--drop-caches");
    if (screen == Screen::Offscreen || qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Theme::apply(app);
    return runUnderApplication(argc, argv, run);
}

} // namespace kav::bench
