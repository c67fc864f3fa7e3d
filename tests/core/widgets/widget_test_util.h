#pragma once

#include "core/support/clock.h"
#include "core/widgets/desktop_window.h"
#include "core/widgets/theme.h"
#include "core/widgets/window_control.h"

#include <QApplication>
#include <QTest>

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

// The shown child of that name (closed routes linger until their deferred deletion).
template <typename W> W *shownChild(const QWidget &parent, const QString &name)
{
    for (W *w : parent.findChildren<W *>(name)) {
        if (w->isVisible())
            return w;
    }
    return nullptr;
}

// Types the text key by key, Turkish letters and line breaks too (QTest::keyClicks takes ASCII only).
inline void typeText(QWidget *widget, const QString &text)
{
    for (QChar c : text) {
        if (c == QLatin1Char('\n'))
            QTest::keyClick(widget, Qt::Key_Return);
        else if (c.unicode() < 0x80)
            QTest::keyClick(widget, char(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

} // namespace kav::test
