/*
 * Checks that FakeClock moves only through advance(), which fires due timers and wakes sleeping
 * coroutines without real waiting.
 */
#include "core/support/clock.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

using namespace kav;

TEST(FakeClock, FiresTimersInTimeOrderAndRepeats)
{
    FakeClock clock;
    QObject owner;
    QStringList fired;
    ClockTimer *every120 = clock.createTimer(&owner);
    ClockTimer *once2 = clock.createTimer(&owner);
    once2->setSingleShot(true);
    // Subtracting the clock's starting second leaves elapsed seconds, read at the moment of
    // firing.
    QObject::connect(every120, &ClockTimer::timeout, [&] { fired << QStringLiteral("120@%1").arg(clock.now().toSecsSinceEpoch() - 1767225600); });
    QObject::connect(once2, &ClockTimer::timeout, [&] { fired << QStringLiteral("2@%1").arg(clock.now().toSecsSinceEpoch() - 1767225600); });
    every120->start(120000);
    once2->start(2000);
    // A single 250 s step spans 2, 120 and 240 s, so the repeating timer fires twice, each time
    // seeing its own due time.
    clock.advance(250000);
    EXPECT_EQ(fired, (QStringList{QStringLiteral("2@2"), QStringLiteral("120@120"), QStringLiteral("120@240")}));
    EXPECT_FALSE(once2->isActive());
    EXPECT_TRUE(every120->isActive());
    EXPECT_EQ(clock.now().toSecsSinceEpoch() - 1767225600, 250);
}

TEST(FakeClock, SleepResumesOnlyWhenTimeHasPassed)
{
    FakeClock clock;
    bool woke = false;
    auto sleeper = [&]() -> QCoro::Task<> {
        co_await clock.sleep(3000);
        woke = true;
    };
    auto task = sleeper();
    // One millisecond short of 3000, so the sleeper must stay suspended.
    clock.advance(2999);
    EXPECT_FALSE(woke);
    clock.advance(1);
    test::drainEvents();
    EXPECT_TRUE(woke);
}
