/*
 * Checks the pure pricing rules of a plan with tables of cases. Day counts are first read from
 * text, then judged as usable or not for a given number of months, and that judgement decides
 * whether a month schedule takes its hours from the day counts or from the plan's total. The last
 * table covers the price of a single day, which each month works out from its own share of the
 * price and hours.
 */
#include "core/finance/education_pricing.h"

#include "core/education/domain_test_util.h"

#include <gtest/gtest.h>

using namespace kav;

TEST(MonthlyDays, ParsesCommaSeparatedIntegersOrNothing)
{
    // One bad piece empties the whole list, so no partial result can pass for a shorter plan.
    // Signs, 0 and 40 do parse, because the range is checked separately by hasMonthlyDayBreakdown.
    // 99999999999 is refused because it does not fit an int.
    const struct {
        std::optional<QString> text;
        QList<int> days;
    } cases[] = {
        {QStringLiteral("8, 8 ,8"), {8, 8, 8}},
        {QStringLiteral("8,8,8"), {8, 8, 8}},
        {QStringLiteral("12"), {12}},
        {QStringLiteral("+8,-2,0,40"), {8, -2, 0, 40}},
        {QStringLiteral("8,,8"), {}},
        {QStringLiteral("8;8"), {}},
        {QStringLiteral("x"), {}},
        {QStringLiteral("8,"), {}},
        {QStringLiteral("8,+"), {}},
        {QStringLiteral("8.5"), {}},
        {QStringLiteral("99999999999"), {}},
        {QStringLiteral("   "), {}},
        {QString(), {}},
        {std::nullopt, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(parseMonthlyDays(c.text), c.days);
    }
}

TEST(MonthlyDays, BreakdownNeedsOneDayCountFrom1To31PerMonth)
{
    // Zero months with an empty list has matching sizes and still gives no breakdown.
    const struct {
        int months;
        std::optional<QList<int>> days;
        bool breakdown;
    } cases[] = {
        {2, QList<int>{8, 8}, true},  {2, QList<int>{1, 31}, true}, {2, QList<int>{8, 32}, false},
        {2, QList<int>{0, 8}, false}, {2, QList<int>{8}, false},    {2, QList<int>{8, 8, 8}, false},
        {2, std::nullopt, false},     {0, QList<int>{}, false},     {0, QList<int>{8}, false},
        {-1, QList<int>{8}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hasMonthlyDayBreakdown(c.months, c.days), c.breakdown) << c.months;
}

TEST(EducationMonthSchedule, SplitsHoursAndPriceWithRemaindersToTheFirstMonths)
{
    struct Month {
        int hours;
        qint64 price;
    };
    // In the even split, 70 hours over 3 months is 23 with 1 left, so the months get 24, 23 and
    // 23. With day counts 8 and 6 at 3 hours a day the hours are 24 and 18, and the stated total
    // of 1000 plays no part.
    const struct {
        const char *name;
        EducationMonthScheduleInput input;
        QList<Month> months;
    } cases[] = {
        {"even split", {3, std::nullopt, 3, 70, 100}, {{24, 34}, {23, 33}, {23, 33}}},
        {"breakdown ignores total hours", {3, QList<int>{8, 6}, 2, 1000, 901}, {{24, 451}, {18, 450}}},
        {"partial breakdown falls back", {3, QList<int>{8}, 2, 10, 10}, {{5, 5}, {5, 5}}},
        {"negative price and hours count as 0", {3, std::nullopt, 2, -5, -100}, {{0, 0}, {0, 0}}},
        {"negative months count as one", {2, std::nullopt, -3, 7, 99}, {{7, 99}}},
        {"open-ended", {3, QList<int>{8}, 0, 24, 900}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto months = educationMonthSchedule(c.input);
        ASSERT_EQ(months.size(), c.months.size());
        for (qsizetype i = 0; i < months.size(); ++i) {
            EXPECT_EQ(months[i].index(), i + 1);
            EXPECT_EQ(months[i].hours(), c.months[i].hours);
            EXPECT_EQ(months[i].priceCents(), c.months[i].price);
            EXPECT_EQ(months[i].hoursPerDay(), c.input.hoursPerDay);
        }
    }
}

TEST(EducationMonthSchedule, DailyPriceRoundsHalvesAwayFromZero)
{
    // The day price is price times hours per day over the month's hours: 340 * 3 / 24 = 42.5,
    // which becomes 43. A month with 0 hours gives 0 instead of dividing by zero.
    const struct {
        qint64 price;
        int hoursPerDay;
        int hours;
        qint64 daily;
    } cases[] = {
        {340, 3, 24, 43},                     // 42.5
        {-340, 3, 24, -43}, {339, 3, 24, 42}, // 42.375
        {341, 3, 24, 43},                     // 42.625
        {450, 3, 24, 56},                     // 56.25
        {900, 3, 0, 0},     {0, 3, 24, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EducationMonth(1, c.hours, c.price, c.hoursPerDay).dailyPriceCents(), c.daily) << c.price;
}
