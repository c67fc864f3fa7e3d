#include "core/widgets/next_turn.h"

#include "support/test_util.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kav;

// Asked for several times, the call runs once, and only after what was already due: a timer
// of the window (a repaint, a probe of its answer time) gets its turn between the work that
// asked and the call.
TEST(NextTurnTest, OnceNextTurnRunsOnceAfterWhatWasDue)
{
    QObject owner;
    std::vector<std::string> order;
    OnceNextTurn once(&owner, [&] { order.push_back("call"); });
    QTimer due;
    due.setSingleShot(true);
    QObject::connect(&due, &QTimer::timeout, [&] { order.push_back("due"); });
    due.start(0);
    for (int i = 0; i < 3; ++i)
        once.request();
    test::drainEvents();
    EXPECT_EQ(order, (std::vector<std::string>{"due", "call"}));

    once.request();
    once.cancel();
    test::drainEvents();
    EXPECT_EQ(order.size(), 2u);
}
