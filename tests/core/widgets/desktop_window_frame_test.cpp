/*
 * Tests the custom title bar around a window's content: where it lies, what it shows at which
 * width, and how its buttons, double click, window menu and Alt+Space act on the host window. The
 * choice between custom frame and native caption is kept by DesktopWindow's static functions and
 * so is shared between tests. For that reason each test runs the window configuration first and
 * builds the frame only afterwards.
 */
#include "core/widgets/desktop_window_frame.h"

#include "core/widgets/desktop_window.h"
#include "tab_walk.h"
#include "widget_test_util.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace kav;

namespace {

// A control whose configuration never ends: the native caption stays.
class StuckWindowControl : public QtWindowControl {
public:
    using QtWindowControl::QtWindowControl;
    QCoro::Task<> waitUntilReadyToShow(WindowOptions) override
    {
        // Nothing else can reach this clock, so the sleep of 1 never ends, however far the test
        // advances its own clock to run into the timeout.
        FakeClock never;
        co_await never.sleep(1);
    }
};

// A framed host window, set up the way the entry point does it.
class FramedWindow {
public:
    FramedWindow()
        : control(&window)
    {
        test::ensureTheme();
        // Must come before the frame is created, since the frame has a title bar only when the
        // custom frame is on.
        test::initializeCustomFrame(control);
        content = new QWidget;
        content->setObjectName(QStringLiteral("content"));
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        frame = new DesktopWindowFrame(content);
        layout->addWidget(frame);
        window.resize(900, 600);
        window.show();
        window.activateWindow();
        // As long as a busy machine needs: the focus checks below need an active window.
        EXPECT_TRUE(test::waitUntil([&] { return window.isActiveWindow(); }));
    }

    // Searches all descendants by object name. A widget of another type than T gives null, just
    // like a missing one.
    template <typename T = QWidget> T *find(const char *name) const
    {
        return window.findChild<T *>(QString::fromLatin1(name));
    }

    // The window menu once it shows; null when it does not.
    QMenu *shownWindowMenu() const
    {
        // Looked up anew on every try, because the menu may not exist yet when the wait begins.
        QMenu *menu = nullptr;
        test::waitUntil([&] {
            menu = window.findChild<QMenu *>(QStringLiteral("window-menu"));
            return menu && menu->isVisible();
        });
        // The wait can also run out with a menu that was found but is still hidden, so visibility
        // is asked once more.
        return menu && menu->isVisible() ? menu : nullptr;
    }

    // Declared before the control, which is built with its address and is destroyed first.
    QWidget window;
    QtWindowControl control;
    QWidget *content = nullptr;
    // Not owned here: adding the frame to the layout makes it a child of the window, which deletes
    // it.
    DesktopWindowFrame *frame = nullptr;
};

} // namespace

TEST(DesktopWindowFrameTest, NativeCaptionLeavesTheChildAlone)
{
    test::ensureTheme();
    QWidget window;
    StuckWindowControl control(&window);
    FakeClock clock;
    bool done = false;
    auto task = test::initializeAndMark(control, clock, &done);
    // The control gives no answer, so the timeout is what completes the initialisation and leaves
    // the native caption in place.
    clock.advance(DesktopWindow::configureTimeoutMs);
    ASSERT_TRUE(done);
    ASSERT_FALSE(DesktopWindow::customFrame());

    auto *child = new QWidget;
    DesktopWindowFrame frame(child);
    frame.resize(640, 400);
    frame.show();
    EXPECT_EQ(frame.titleBar(), nullptr);
    // Without a title bar the child gets the full 640 by 400 of the frame.
    EXPECT_EQ(child->geometry(), QRect(0, 0, 640, 400));
    EXPECT_FALSE(window.windowFlags() & Qt::FramelessWindowHint);
}

TEST(DesktopWindowFrameTest, ChildLiesBelowTheTitleBar)
{
    FramedWindow w;
    ASSERT_NE(w.frame->titleBar(), nullptr);
    struct Case {
        int height;
        int childHeight;
    };
    // The bar keeps its 52 pixels and the child gets the rest, but not less than 0: 600 leaves
    // 548, 53 leaves 1, and 30 leaves 0 instead of -22.
    for (const Case &c : {Case{600, 548}, Case{53, 1}, Case{52, 0}, Case{30, 0}}) {
        w.frame->resize(700, c.height);
        EXPECT_EQ(w.frame->titleBar()->geometry(), QRect(0, 0, 700, 52));
        EXPECT_EQ(w.content->geometry(), QRect(0, 52, 700, c.childHeight)) << c.height;
    }
}

TEST(DesktopWindowFrameTest, SubtitleFromFourHundredFortyPixels)
{
    FramedWindow w;
    QWidget *bar = w.frame->titleBar();
    // 439 and 440 lie on the two sides of the limit. Going on to 300 and 1200 shows that the
    // subtitle also leaves and returns on later resizes.
    for (int width : {439, 440, 300, 1200}) {
        w.frame->resize(width, 400);
        const bool wide = width >= 440;
        // Asks whether the widget is hidden inside the bar, whatever the state of the window
        // around it.
        EXPECT_EQ(w.find("title-bar-subtitle")->isVisibleTo(bar), wide) << width;
        EXPECT_EQ(w.find("title-bar-divider")->isVisibleTo(bar), wide) << width;
        EXPECT_TRUE(w.find("title-bar-name")->isVisibleTo(bar));
        EXPECT_TRUE(w.find("title-bar-logo")->isVisibleTo(bar));
    }
    EXPECT_EQ(w.find("title-bar-subtitle")->accessibleName(), QStringLiteral("Kurs Yönetim Sistemi"));
}

TEST(DesktopWindowFrameTest, CaptionButtonsActOnTheWindow)
{
    FramedWindow w;
    auto *maximize = w.find<CaptionButton>("title-bar-maximize");
    ASSERT_NE(maximize, nullptr);
    EXPECT_EQ(w.find("title-bar-minimize")->toolTip(), QStringLiteral("Küçült"));
    EXPECT_EQ(w.find("title-bar-close")->toolTip(), QStringLiteral("Kapat"));
    EXPECT_EQ(maximize->toolTip(), QStringLiteral("Büyüt"));
    EXPECT_EQ(maximize->size(), QSize(40, 34));

    // One button serves both directions, so its tooltip, accessible name and icon have to change
    // with the window state.
    QTest::mouseClick(maximize, Qt::LeftButton);
    EXPECT_TRUE(w.window.isMaximized());
    EXPECT_EQ(maximize->toolTip(), QStringLiteral("Önceki boyuta dön"));
    EXPECT_EQ(maximize->accessibleName(), QStringLiteral("Önceki boyuta dön"));
    EXPECT_EQ(maximize->iconKind(), CaptionButton::Icon::Restore);

    QTest::mouseClick(maximize, Qt::LeftButton);
    EXPECT_FALSE(w.window.isMaximized());
    EXPECT_EQ(maximize->toolTip(), QStringLiteral("Büyüt"));
    EXPECT_EQ(maximize->iconKind(), CaptionButton::Icon::Maximize);

    QTest::mouseClick(w.find("title-bar-minimize"), Qt::LeftButton);
    EXPECT_TRUE(w.window.isMinimized());
    w.window.showNormal();

    QTest::mouseClick(w.find("title-bar-close"), Qt::LeftButton);
    // Closing hides the window, but the object lives until w leaves the scope and can still be
    // asked.
    EXPECT_FALSE(w.window.isVisible());
}

TEST(DesktopWindowFrameTest, DoubleClickAndWindowStateFollowTheBar)
{
    FramedWindow w;
    auto *maximize = w.find<CaptionButton>("title-bar-maximize");
    QWidget *drag = w.find("title-bar-drag-area");
    ASSERT_NE(drag, nullptr);
    // The same gesture works both ways: the first double click maximises, the second brings the
    // normal size back.
    QTest::mouseDClick(drag, Qt::LeftButton, {}, QPoint(300, 20));
    EXPECT_TRUE(w.window.isMaximized());
    QTest::mouseDClick(drag, Qt::LeftButton, {}, QPoint(300, 20));
    EXPECT_FALSE(w.window.isMaximized());

    // Maximised by someone else (the system): the bar follows the window event.
    w.window.showMaximized();
    test::drainEvents();
    EXPECT_EQ(maximize->toolTip(), QStringLiteral("Önceki boyuta dön"));
    w.window.showNormal();
    test::drainEvents();
    EXPECT_EQ(maximize->toolTip(), QStringLiteral("Büyüt"));
}

TEST(DesktopWindowFrameTest, NameTurnsGreyWithoutFocus)
{
    FramedWindow w;
    QWidget *name = w.find("title-bar-name");
    EXPECT_EQ(name->palette().color(QPalette::WindowText).rgba(), 0xFFFFFFFFu);

    QWidget other;
    other.resize(200, 200);
    other.show();
    other.activateWindow();
    // Activation is up to the window system and may come after the call returns, so the colour is
    // read only once the other window is active.
    ASSERT_TRUE(test::waitUntil([&] { return other.isActiveWindow(); }));
    test::drainEvents();
    EXPECT_EQ(name->palette().color(QPalette::WindowText).rgba(), 0xFFCBD5E1u);

    w.window.activateWindow();
    ASSERT_TRUE(test::waitUntil([&] { return w.window.isActiveWindow(); }));
    test::drainEvents();
    EXPECT_EQ(name->palette().color(QPalette::WindowText).rgba(), 0xFFFFFFFFu);
}

TEST(DesktopWindowFrameTest, RightClickOpensOurWindowMenu)
{
    FramedWindow w;
    QWidget *drag = w.find("title-bar-drag-area");
    QTest::mouseClick(drag, Qt::RightButton, {}, QPoint(200, 20));
    QMenu *menu = w.shownWindowMenu();
    ASSERT_NE(menu, nullptr);
    auto action = [&](const char *name) { return menu->findChild<QAction *>(QString::fromLatin1(name)); };
    ASSERT_NE(action("window-menu-maximize"), nullptr);
    // At normal size there is nothing to restore, so that entry is disabled and maximise is
    // enabled.
    EXPECT_FALSE(action("window-menu-restore")->isEnabled());
    EXPECT_TRUE(action("window-menu-maximize")->isEnabled());
    EXPECT_EQ(action("window-menu-close")->text(), QStringLiteral("Kapat"));
    // Triggering an action from code does not close the popup as a click would, so the menu is
    // closed by hand.
    action("window-menu-maximize")->trigger();
    menu->close();
    EXPECT_TRUE(w.window.isMaximized());
    EXPECT_EQ(w.find("title-bar-maximize")->toolTip(), QStringLiteral("Önceki boyuta dön"));
}

// The caption buttons stay out of the Tab round, as a native caption's; Alt+Space opens the
// window menu from wherever the focus is, and its keys do what the buttons do.
TEST(DesktopWindowFrameTest, TheKeyboardReachesTheCaptionThroughTheWindowMenu)
{
    FramedWindow w;
    // Two named fields give the Tab round known stops in the content.
    auto *layout = new QVBoxLayout(w.content);
    for (const char *name : {"first", "second"}) {
        auto *field = new QLineEdit(w.content);
        field->setObjectName(QString::fromLatin1(name));
        layout->addWidget(field);
    }
    w.find("first")->setFocus(Qt::OtherFocusReason);
    test::drainEvents(2);
    QStringList round;
    for (const QPointer<QWidget> &stop : test::tabRound())
        round << stop->objectName();
    // A caption button that took Tab focus would appear here with its own object name and break
    // the match.
    EXPECT_EQ(round, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space, Qt::AltModifier);
    QMenu *menu = w.shownWindowMenu();
    ASSERT_NE(menu, nullptr);
    // Under the bar's left end, where a native window menu opens.
    EXPECT_EQ(menu->pos(), w.frame->titleBar()->mapToGlobal(QPoint(16, TitleBar::barHeight)));
    // Two steps down must land on the maximise entry, so adding, moving or enabling entries above
    // it can change the number of key presses needed.
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return w.window.isMaximized(); }));
    EXPECT_EQ(w.find("title-bar-maximize")->toolTip(), QStringLiteral("Önceki boyuta dön"));
}
