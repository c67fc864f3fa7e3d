#include "core/support/later_pass.h"

#include "support/test_util.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kav;

namespace {

// A zero timer started now: a timer of the window (a repaint, a probe of its answer time)
// that came due before the pass was asked for.
void dueNow(QTimer &due, std::vector<std::string> &order)
{
    due.setSingleShot(true);
    QObject::connect(&due, &QTimer::timeout, [&] { order.push_back("due"); });
    due.start(0);
}

} // namespace

// Asked for several times, the call runs once, and only after what was already due; stopped,
// it does not run.
TEST(LaterPassTest, RequestedCallRunsOnceAfterWhatWasDue)
{
    QObject owner;
    std::vector<std::string> order;
    LaterPass pass(&owner, [&] { order.push_back("call"); });
    QTimer due;
    dueNow(due, order);
    for (int i = 0; i < 3; ++i)
        pass.request();
    test::drainEvents();
    EXPECT_EQ(order, (std::vector<std::string>{"due", "call"}));

    pass.request();
    pass.stop();
    test::drainEvents();
    EXPECT_EQ(order.size(), 2u);
}

// An awaited pass resumes after what was already due, not within the pass that awaited it.
TEST(LaterPassTest, AwaitedPassResumesAfterWhatWasDue)
{
    std::vector<std::string> order;
    QTimer due;
    dueNow(due, order);
    test::await([&]() -> QCoro::Task<> {
        co_await laterPass();
        order.push_back("resumed");
    }());
    EXPECT_EQ(order, (std::vector<std::string>{"due", "resumed"}));
}
