#pragma once

// The usual benchmark main for the programs that show pages: a QApplication with the
// application's theme, off screen; and the showing of a page until it is ready.

#include "bench/bench_support.h"
#include "core/widgets/theme.h"
#include "features/finance/finance_overview.h"
#include "features/finance/finance_page.h"

#include <QApplication>
#include <QEvent>
#include <QSize>
#include <QWidget>

namespace kav::bench {

enum class Screen {
    // Off screen unless QT_QPA_PLATFORM names a platform (xcb for a look in a real window).
    OffscreenUnlessChosen,
    // Always off screen.
    Offscreen,
};

// Shows `page` at the size of a desktop window and turns the event loop until `ready` holds.
inline void showPage(QWidget &page, const std::function<bool()> &ready, QSize size = QSize(1280, 900))
{
    page.resize(size);
    page.show();
    waitUntil(ready);
}

// The finance page has its report and shows its overview's figures.
inline bool financeFiguresShown(const FinancePage &page)
{
    return page.report() && page.overview() && page.overview()->isVisible();
}

// Calls `seen` each time `watched` is sent an event of `type`, before it handles it.
class EventSpy : public QObject {
public:
    EventSpy(QObject *watched, QEvent::Type type, std::function<void()> seen)
        : m_type(type)
        , m_seen(std::move(seen))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == m_type)
            m_seen();
        return false;
    }

private:
    QEvent::Type m_type;
    std::function<void()> m_seen;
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
