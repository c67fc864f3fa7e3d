/*
 * Tests the start of the host window, where the configuration races a time limit and the outcome
 * decides between the custom frame and the native caption. ScriptedWindowControl plays a window
 * whose steps end after set times on a fake clock, so a case can stop one millisecond before the
 * expected end without real waiting. The last test uses the Qt control instead and looks at the
 * flags, size and colours of a real widget.
 */
#include "core/widgets/desktop_window.h"

#include "widget_test_util.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kav;

namespace {

// Marks a step that does not finish; pause turns it into a very long sleep.
constexpr qint64 kNever = -1;

// A host window whose configuration and caption restore take fake-clock time.
class ScriptedWindowControl : public WindowControl {
public:
    ScriptedWindowControl(Clock &clock, qint64 configureMs, bool configureFails, qint64 restoreMs = 0)
        : m_clock(clock)
        , m_configureMs(configureMs)
        , m_configureFails(configureFails)
        , m_restoreMs(restoreMs)
    {}

    QCoro::Task<> ensureInitialized() override { co_return; }

    QCoro::Task<> waitUntilReadyToShow(WindowOptions options) override
    {
        // The pause comes before both outcomes, so a failure can also arrive late. The fields
        // below change only on success, even when the caller has stopped waiting by then.
        co_await pause(m_configureMs);
        if (m_configureFails)
            throw std::runtime_error("window configuration failed");
        configuredWith = options;
        captionHidden = true;
        ++configurations;
    }

    QCoro::Task<> setTitleBarHidden(bool hidden) override
    {
        // Counted on entry, so a restore that hangs is still seen as a call, while captionHidden
        // changes only after the pause.
        ++restoreCalls;
        co_await pause(m_restoreMs);
        captionHidden = hidden;
    }

    bool isMaximized() const override { return false; }
    bool isFocused() const override { return true; }
    void minimize() override {}
    void maximize() override {}
    void unmaximize() override {}
    void close() override {}
    void popUpWindowMenu(const QPoint &) override {}
    bool startDragging() override { return false; }
    QWidget *window() const override { return nullptr; }

    std::optional<WindowOptions> configuredWith;
    bool captionHidden = false;
    int configurations = 0;
    int restoreCalls = 0;

private:
    QCoro::Task<> pause(qint64 ms)
    {
        // 2 to the power of 40 milliseconds is about 35 years, against at most 15 seconds that a
        // case advances.
        if (ms == kNever)
            ms = qint64(1) << 40; // the test's clock never gets there
        // A time of 0 skips the clock, so the step can finish within the call itself.
        if (ms > 0)
            co_await m_clock.sleep(ms);
    }

    Clock &m_clock;
    qint64 m_configureMs;
    bool m_configureFails;
    qint64 m_restoreMs;
};

} // namespace

TEST(DesktopWindowTest, ConfigurationRacesFourSecondsOnTheClock)
{
    struct Case {
        const char *name;
        qint64 configureMs;
        bool fails;
        qint64 restoreMs;
        qint64 initializeEndsAt; // fake-clock time at which initialize completes
        bool customFrame;
        int restoresAtEnd; // caption restores once initialize has completed
        int restoresLater; // and after a late configuration has settled
        bool captionHiddenLater;
    };
    // The limit is 4000 ms, so 3999 is in time. At 5000 the initialisation has already ended with
    // one restore; the late configuration hides the caption again and a second restore undoes
    // that. A hanging restore is given up after another 1000 ms, which moves the end to 5000.
    const Case cases[] = {
        {"configured at once", 0, false, 0, 0, true, 0, 0, true},
        {"configured just in time", 3999, false, 0, 3999, true, 0, 0, true},
        {"fails at once", 0, true, 0, 0, false, 2, 2, false},
        {"fails after a second", 1000, true, 0, 1000, false, 2, 2, false},
        {"configured too late", 5000, false, 0, 4000, false, 1, 2, false},
        {"never answers", kNever, false, 0, 4000, false, 1, 1, false},
        {"never answers, restore hangs", kNever, false, kNever, 5000, false, 1, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        ScriptedWindowControl control(clock, c.configureMs, c.fails, c.restoreMs);
        bool done = false;
        auto task = test::initializeAndMark(control, clock, &done);
        // An end of 0 means that the call itself completes the work. Otherwise the clock first
        // stops 1 ms short, at 3998 for an end of 3999, to show that nothing finishes early.
        if (c.initializeEndsAt > 0) {
            clock.advance(c.initializeEndsAt - 1);
            EXPECT_FALSE(done) << "completed before its time";
            clock.advance(1);
        }
        ASSERT_TRUE(done);
        EXPECT_EQ(DesktopWindow::customFrame(), c.customFrame);
        EXPECT_EQ(control.restoreCalls, c.restoresAtEnd);
        EXPECT_EQ(DesktopWindow::windowControl(), &control);

        // Long enough for the configuration due at 5000 to arrive and for its restore to run.
        clock.advance(10000);
        EXPECT_EQ(control.restoreCalls, c.restoresLater);
        // Once the frame is decided it stays: a late configuration never turns it on.
        EXPECT_EQ(DesktopWindow::customFrame(), c.customFrame);
        // A hanging restore does not get as far as setting captionHidden, so that case is left
        // out.
        if (c.restoreMs != kNever)
            EXPECT_EQ(control.captionHidden, c.captionHiddenLater);
    }
}

TEST(DesktopWindowTest, OptionsAreTheFixedWindowSettings)
{
    FakeClock clock;
    ScriptedWindowControl control(clock, 0, false);
    // With no delay set, the wait ends without anyone advancing the fake clock.
    test::await(DesktopWindow::initialize(control, clock));
    ASSERT_TRUE(control.configuredWith.has_value());
    const WindowOptions &o = *control.configuredWith;
    EXPECT_EQ(o.minimumSize, QSize(480, 360));
    EXPECT_EQ(o.backgroundColor.rgba(), 0xFF0F172Au);
    EXPECT_EQ(o.title, QStringLiteral("Kavrion"));
    EXPECT_TRUE(o.titleBarHidden);
    EXPECT_TRUE(o.windowButtonsHidden);
}

TEST(DesktopWindowTest, QtControlConfiguresAndRestoresTheHostWindow)
{
    test::ensureTheme();
    QWidget window;
    // Starts maximised, so the check further down shows that the configuration clears this state.
    window.setWindowState(Qt::WindowMaximized);
    QtWindowControl control(&window);
    test::initializeCustomFrame(control);

    EXPECT_TRUE(DesktopWindow::customFrame());
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window.minimumSize(), QSize(480, 360));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Kavrion"));
    EXPECT_EQ(window.palette().color(QPalette::Window).rgba(), 0xFF0F172Au);
    EXPECT_FALSE(window.windowState() & Qt::WindowMaximized);

    // Bringing the native caption back keeps a shown window on screen.
    window.show();
    // Qt hides a shown widget when its window flags change, so the control has to show it again.
    test::await(control.setTitleBarHidden(false));
    EXPECT_FALSE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window.isVisible());
}
