/*
 * Checks how calculateAttendanceDebt turns attended hours, price, deposit and payments into an
 * accrued amount, the part of it due now and the balance still open. Small builders fill the input
 * for three plan shapes: open-ended, months with lesson-day counts, and months with hours only. A
 * table then runs each shape through the same call. Separate tests cover the hours-per-day default
 * and the text form of the payment levels.
 */
#include "core/finance/attendance_debt.h"

#include "core/education/domain_test_util.h"

#include <gtest/gtest.h>

using namespace kav;

namespace {

// Leaves the month and plan-hour fields at their defaults, so the price is charged per lesson day.
// With no lesson count the hours are turned into days, rounding up: 7 hours at 3 a day make 3
// days, or 750 at 250 each.
AttendanceDebtInput openEnded(int hours, qint64 dayPrice, qint64 deposit, qint64 paid, std::optional<int> lessons)
{
    AttendanceDebtInput in;
    in.attendedHours = hours;
    in.totalPriceCents = dayPrice;
    in.depositCents = deposit;
    in.paidCents = paid;
    in.attendedLessons = lessons;
    return in;
}

// Two months of 8 lesson days (24 hours each at 3 hours a day), 900 kuruş.
AttendanceDebtInput twoMonths(int hours, qint64 deposit, qint64 paid, std::optional<QList<int>> perMonth = {})
{
    // Each month carries 450, and the deposit lowers month 1 only. With a deposit of 100, 36 hours
    // fill month 1 for 350 and half of month 2 for 225, giving 575.
    AttendanceDebtInput in;
    in.attendedHours = hours;
    in.depositCents = deposit;
    in.paidCents = paid;
    in.months = 2;
    in.monthlyHours = 24;
    in.totalHours = 48;
    in.totalPriceCents = 900;
    in.monthlyDays = QList<int>{8, 8};
    in.attendedMonthlyHours = perMonth;
    return in;
}

// Three months without day counts: 72 hours, 24 a month, 900 kuruş.
AttendanceDebtInput threeMonths(int hours, qint64 deposit, qint64 paid)
{
    // Each 24 hours cost 300, so 30 hours with a deposit of 60 accrue 240 plus 75, which is 315.
    AttendanceDebtInput in;
    in.attendedHours = hours;
    in.depositCents = deposit;
    in.paidCents = paid;
    in.months = 3;
    in.monthlyHours = 24;
    in.totalHours = 72;
    in.totalPriceCents = 900;
    return in;
}

} // namespace

TEST(AttendanceDebt, AccruesDueAndOpenAmounts)
{
    const struct {
        const char *name;
        AttendanceDebtInput input;
        // Rounded to whole kuruş at the end: 17 of 24 hours at 300 is 212.5 and becomes 213.
        qint64 accrued;
        // Never negative and never above the open balance. With a deposit of 500, 48 hours accrue
        // 450 but only 400 of the price is left, so 400 is due.
        qint64 due;
        qint64 open;
    } cases[] = {
        {"open-ended by lesson days", openEnded(9, 250, 0, 100, 3), 750, 650, 650},
        {"open-ended counts hours by days", openEnded(7, 250, 0, 100, std::nullopt), 750, 650, 650},
        {"open-ended with deposit", openEnded(6, 250, 200, 100, 2), 500, 200, 200},
        {"open-ended without lessons accrues nothing", openEnded(30, 250, 0, 0, 0), 0, 0, 0},
        {"open-ended overpaid", openEnded(3, 250, 0, 1000, 1), 250, 0, 0},
        {"breakdown, deposit off month 1", twoMonths(12, 100, 0), 175, 175, 800},
        {"breakdown, hours fill months in order", twoMonths(36, 100, 0), 575, 575, 800},
        {"breakdown, per-month hours", twoMonths(12, 100, 0, QList<int>{0, 12}), 225, 225, 800},
        {"breakdown, per-month hours clamped", twoMonths(40, 100, 0, QList<int>{30, -2}), 350, 350, 800},
        {"breakdown, wrong-length per-month list ignored", twoMonths(36, 100, 0, QList<int>{24}), 575, 575, 800},
        {"deposit above month 1 earns nothing there", twoMonths(24, 500, 0), 0, 0, 400},
        {"due never above the open balance", twoMonths(48, 500, 0), 450, 400, 400},
        {"no breakdown, deposit off the first period", threeMonths(30, 60, 0), 315, 315, 840},
        {"no breakdown, payments reduce the due", threeMonths(30, 60, 200), 315, 115, 640},
        {"half a kuruş rounds up", threeMonths(17, 0, 0), 213, 213, 900},
        {"attended beyond the plan is capped", threeMonths(100, 0, 0), 900, 900, 900},
        {"payments above the price", threeMonths(30, 0, 1000), 375, 0, 0},
        {"negative attendance counts as none", threeMonths(-5, 0, 0), 0, 0, 900},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const AttendanceDebt debt = calculateAttendanceDebt(c.input);
        EXPECT_EQ(debt.accruedCents(), c.accrued);
        EXPECT_EQ(debt.dueCents(), c.due);
        EXPECT_EQ(debt.openBalanceCents(), c.open);
    }
}

TEST(AttendanceDebt, HoursPerDayDefaultsTo3)
{
    // Four hours at 3 a day start a second day and cost 200; at 4 a day they fit in one day and
    // cost 100.
    const AttendanceDebtInput in = openEnded(4, 100, 0, 0, std::nullopt);
    EXPECT_EQ(in.hoursPerDay, 3);
    EXPECT_EQ(calculateAttendanceDebt(in).accruedCents(), 200);
    AttendanceDebtInput fourHourDays = in;
    fourHourDays.hoursPerDay = 4;
    EXPECT_EQ(calculateAttendanceDebt(fourHourDays).accruedCents(), 100);
}

TEST(AttendancePaymentLevel, TextFormNamesTheValue)
{
    const std::pair<AttendancePaymentLevel, const char *> cases[] = {
        {AttendancePaymentLevel::none, "AttendancePaymentLevel.none"},
        {AttendancePaymentLevel::continuing, "AttendancePaymentLevel.continuing"},
        {AttendancePaymentLevel::unpaidContinuing, "AttendancePaymentLevel.unpaidContinuing"},
        {AttendancePaymentLevel::warning, "AttendancePaymentLevel.warning"},
        {AttendancePaymentLevel::critical, "AttendancePaymentLevel.critical"},
        {AttendancePaymentLevel::paid, "AttendancePaymentLevel.paid"},
    };
    for (const auto &[level, text] : cases)
        EXPECT_EQ(toString(level), QString::fromUtf8(text));
}
