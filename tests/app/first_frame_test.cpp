#include "app/first_frame.h"

#include "core/widgets/theme.h"

#include "support/test_util.h"

#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace kav;
using namespace kav::test;

TEST(FirstFrameTest, WorkRunsOnceAfterTheWindowIsFirstExposed)
{
    QWidget window;
    window.resize(200, 120);
    int runs = 0;
    bool exposedWhenRun = false;
    afterFirstFrame(&window, {[&] {
        ++runs;
        exposedWhenRun = window.windowHandle() && window.windowHandle()->isExposed();
    }});
    drainEvents();
    EXPECT_EQ(runs, 0) << "nothing before the window shows";

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(waitUntil([&] { return runs == 1; }));
    EXPECT_TRUE(exposedWhenRun);

    window.hide();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    drainEvents();
    EXPECT_EQ(runs, 1) << "once only";
}

// The host program queues its own call when it sees the first expose; work kept for after
// the first frame must not hold that call up.
TEST(FirstFrameTest, WorkWaitsForWhatTheExposeQueuedElsewhere)
{
    class ExposeWatcher : public QObject {
    public:
        std::vector<std::string> *order = nullptr;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Expose && !queued) {
                queued = true;
                QMetaObject::invokeMethod(
                    this, [this] { order->push_back("host"); }, Qt::QueuedConnection);
            }
            return false;
        }
        bool queued = false;
    };
    std::vector<std::string> order;
    ExposeWatcher watcher;
    watcher.order = &order;
    qApp->installEventFilter(&watcher);

    QWidget window;
    window.resize(200, 120);
    afterFirstFrame(&window, {[&] { order.push_back("work"); }});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(waitUntil([&] { return order.size() == 2; }));
    qApp->removeEventFilter(&watcher);
    EXPECT_EQ(order, (std::vector<std::string>{"host", "work"}));
}

TEST(FirstFrameTest, AWindowClosedBeforeItsFirstFrameRunsNothing)
{
    int runs = 0;
    auto window = std::make_unique<QWidget>();
    afterFirstFrame(window.get(), {[&] { ++runs; }, [&] { ++runs; }});
    window.reset();
    auto other = std::make_unique<QWidget>();
    other->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(other.get()));
    drainEvents();
    EXPECT_EQ(runs, 0);
}

// Steps posted together would run in one pass; each step must let what the previous one
// queued, and the timers that came due while it ran, go before the next one.
TEST(FirstFrameTest, StepsRunInOrderEachOnAPassOfItsOwn)
{
    QWidget window;
    window.resize(200, 120);
    std::vector<std::string> order;
    std::vector<std::unique_ptr<QTimer>> timers;
    const auto step = [&](std::string name) {
        return [&order, &timers, name] {
            order.push_back(name);
            QMetaObject::invokeMethod(
                qApp, [&order, name] { order.push_back(name + " queued"); }, Qt::QueuedConnection);
            auto &timer = timers.emplace_back(std::make_unique<QTimer>());
            timer->setSingleShot(true);
            timer->setInterval(0);
            QObject::connect(timer.get(), &QTimer::timeout, [&order, name] { order.push_back(name + " timer"); });
            timer->start();
        };
    };
    afterFirstFrame(&window, {step("first"), nullptr, step("second"), step("third")});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(waitUntil([&] { return order.size() == 9; }));
    drainEvents();
    ASSERT_EQ(order.size(), 9u);
    // Which of a step's own call and timer comes first is the event loop's affair (Qt's Unix
    // loop handles due timers after posted events in the same pass, the GLib one does not);
    // both come after their step and before the next one.
    const auto at = [&](const std::string &entry) {
        return std::find(order.begin(), order.end(), entry) - order.begin();
    };
    const std::string names[] = {"first", "second", "third"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE(names[i]);
        const auto start = at(names[i]);
        EXPECT_EQ(start, std::ptrdiff_t(3 * i));
        for (const char *own : {" queued", " timer"}) {
            const auto entry = at(names[i] + own);
            EXPECT_GT(entry, start);
            EXPECT_LT(entry, std::ptrdiff_t(3 * i + 3));
        }
    }
}

TEST(FirstFrameTest, LogoRenditionsDecodeAsPng)
{
    const QPixmap logo = Theme::logo();
    const QPixmap small = Theme::smallLogo();
    EXPECT_EQ(logo.size(), QSize(512, 512));
    EXPECT_EQ(small.size(), QSize(64, 64));
    // Decoded once: a second call hands out the same image.
    EXPECT_EQ(Theme::logo().toImage(), logo.toImage());
    // The window icon comes in the sizes a window system shows, not as the large logo alone.
    const QList<QSize> sizes = Theme::appIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(32, 32)));
    EXPECT_FALSE(sizes.contains(QSize(512, 512)));
}
