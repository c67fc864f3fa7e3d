// The money rules over values a device never writes but may store as the back-end
// holds them: every result is exact, bounded, or says it cannot be computed.
#include "core/finance/attendance_debt.h"
#include "core/finance/education_pricing.h"
#include "core/finance/installment_schedule.h"
#include "core/finance/money_math.h"
#include "core/formatters/money_text.h"

#include "core/education/domain_test_util.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kav;
using kav::test::thrownMessage;

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

} // namespace

TEST(StoredValues, CheckedArithmeticAndTotalsNeverWrap)
{
    // Each operation is tried on the last value that fits and on the first that does not.
    EXPECT_EQ(checkedAdd(kMax - 1, 1), kMax);
    EXPECT_EQ(checkedAdd(kMax, 1), std::nullopt);
    EXPECT_EQ(checkedSub(kMin + 1, 1), kMin);
    EXPECT_EQ(checkedSub(kMin, 1), std::nullopt);
    // The result would be 2^63, one more than the largest qint64, because the negative range
    // reaches one further than the positive one.
    EXPECT_EQ(checkedSub(0, kMin), std::nullopt);
    // kMax leaves 1 when divided by 3, so the product is kMax - 1 and just fits.
    EXPECT_EQ(checkedMul(kMax / 3, 3), kMax / 3 * 3);
    EXPECT_EQ(checkedMul(kMax, 2), std::nullopt);

    // Two of the largest payments: the total does not fit, nothing is left out.
    MoneySum twoLargest;
    twoLargest.add(kMax);
    twoLargest.add(kMax);
    EXPECT_EQ(twoLargest.total(), (MoneyTotal{std::nullopt, 0}));
    // saturated() always has a number to give and stops at the limit, while total() has no value
    // for the same sum.
    EXPECT_EQ(twoLargest.saturated(), kMax);
    // Back in range once a refund comes: the sum is exact in between.
    twoLargest.add(kMin);
    twoLargest.add(kMin);
    twoLargest.add(5);
    // Twice kMax plus twice kMin is -2, and adding 5 gives 3. This works only if the running sum
    // keeps its true value while it is out of range; a sum that had been clamped or marked as
    // failed on the way could not come back.
    EXPECT_EQ(twoLargest.total(), (MoneyTotal{3, 0}));

    // A record without a figure is left out and counted; the others still add up.
    MoneySum withGap;
    withGap.add(100);
    withGap.add(std::optional<qint64>());
    withGap.add(std::optional<qint64>(250));
    withGap.add(MoneyTotal{std::optional<qint64>(50), 2});
    // 100 + 250 + 50 = 400. The gaps are the one empty record plus the 2 that the added total
    // brought with it.
    EXPECT_EQ(withGap.total(), (MoneyTotal{400, 3}));
    // A total without a value is not a gap. It could not be computed, so the whole sum loses its
    // value, and the count of gaps stays at 3.
    withGap.add(MoneyTotal{std::nullopt, 0});
    EXPECT_EQ(withGap.total(), (MoneyTotal{std::nullopt, 3}));
    MoneySum negative;
    negative.add(kMin);
    negative.add(-1);
    EXPECT_EQ(negative.saturated(), kMin);

    // Every screen and export writes a missing figure in the same words.
    EXPECT_EQ(figureText(negative.cents(), moneyInputText), QStringLiteral("Hesaplanamıyor"));
    EXPECT_EQ(figureText(withGap.total().cents, moneyInputText), QStringLiteral("Hesaplanamıyor"));
    EXPECT_EQ(figureText(MoneyTotal{400, 3}.cents, moneyInputText), QStringLiteral("4,00"));
}

TEST(StoredValues, AStoredPlansInstalmentsAreBoundedOrSayTheyCannotBeComputed)
{
    const QDate start(2025, 1, 31);
    // computable tells a plan with no instalments to list from one that cannot be worked out. cut
    // says that the plan has more months than the list shows.
    struct Case {
        const char *name;
        InstallmentScheduleInput input;
        bool computable;
        qsizetype count;
        bool cut;
        qint64 firstAmount;
        qint64 lastAmount;
    };
    // The list stops at 120 instalments, but the amounts still come from the full number of
    // months: 300,000,000 over a million months is 300 each. With 2,147,483,651 months, more than
    // a 32-bit int holds, 90,000 cents are spread as 1 cent over the first 90,000 instalments, so
    // all 120 listed ones are 1. The largest price leaves 7 when divided by 120, so the first
    // instalment is one cent above the last.
    const Case cases[] = {
        {"the longest plan a device writes", {120, 0, start, 12000}, true, 120, false, 100, 100},
        {"one month beyond it", {121, 0, start, 12100}, true, 120, true, 100, 100},
        {"a million months", {1'000'000, 0, start, 300'000'000}, true, 120, true, 300, 300},
        {"2,147,483,651 months", {2'147'483'651LL, 0, start, 90'000}, true, 120, true, 1, 1},
        {"the largest months", {kMax, 0, start, 90'000}, true, 120, true, 1, 1},
        {"the largest price", {120, 0, start, kMax}, true, 120, false, kMax / 120 + 1, kMax / 120},
        {"the largest amount received", {3, kMax, start, 300}, true, 3, false, 100, 100},
        {"an open-ended plan", {0, 0, start, 500}, true, 0, false, 0, 0},
        {"a payment of -1.000,00", {3, -100'000, start, 90'000}, false, 0, false, 0, 0},
        {"the lowest amount received", {3, kMin, start, 90'000}, false, 0, false, 0, 0},
        {"a negative price", {3, 0, start, -1}, false, 0, false, 0, 0},
        {"the lowest price", {3, 0, start, kMin}, false, 0, false, 0, 0},
        {"negative months", {-3, 0, start, 90'000}, false, 0, false, 0, 0},
        {"the lowest months", {kMin, 0, start, 90'000}, false, 0, false, 0, 0},
        {"an open-ended plan priced 0", {0, 0, start, 0}, false, 0, false, 0, 0},
        {"a refund on an open-ended plan", {0, -500, start, 500}, false, 0, false, 0, 0},
        {"no start day", {3, 0, QDate(), 90'000}, false, 0, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const StoredInstallments stored = storedInstallmentSchedule(c.input);
        ASSERT_EQ(stored.instalments.has_value(), c.computable);
        EXPECT_EQ(stored.cut, c.cut);
        if (c.computable) {
            ASSERT_EQ(stored.instalments->size(), c.count);
            // An open-ended plan has a list that is empty, and front() and back() must not be
            // called on it.
            if (c.count > 0) {
                EXPECT_EQ(stored.instalments->front().amountCents(), c.firstAmount);
                EXPECT_EQ(stored.instalments->back().amountCents(), c.lastAmount);
                EXPECT_EQ(stored.instalments->front().dueDate(), start);
            }
            // The reader and the validating schedule agree where both give one.
            EXPECT_EQ(installmentSchedule(c.input), *stored.instalments);
        } else {
            // Where the reader returns no list, the validating schedule throws for the same input,
            // so the two never disagree on which plans are valid.
            EXPECT_EQ(thrownMessage<ArgumentError>([&] { installmentSchedule(c.input); }),
                      QStringLiteral("Geçersiz ödeme planı."));
        }
    }
}

TEST(StoredValues, MonthSchedulesOfStoredPlansAreExactAndBounded)
{
    // A stored policy of 100,000,000 hours a day: 31 lesson days make 3.1 billion hours.
    const auto months = educationMonthSchedule({100'000'000, QList<int>{31}, 1, 0, 3100});
    ASSERT_EQ(months.size(), 1);
    EXPECT_EQ(months[0].hours(), 3'100'000'000LL);
    // 3100 * 100,000,000 / 3,100,000,000 = 100.
    EXPECT_EQ(months[0].dailyPrice(), 100);

    // The largest price over one hour of a 24-hour day is no amount.
    const auto largest = educationMonthSchedule({24, std::nullopt, 1, 1, kMax});
    // kMax * 24 does not fit. dailyPrice() reports that by having no value, while
    // dailyPriceCents() falls back to 0, so a caller that must tell a free day from an unknown
    // price has to use the first.
    EXPECT_EQ(largest[0].dailyPrice(), std::nullopt);
    EXPECT_EQ(largest[0].dailyPriceCents(), 0);

    struct Case {
        qint64 months;
        qsizetype listed;
        bool cut;
    };
    // Minus 5 months count as one month here, whereas the instalment schedule refuses a negative
    // number of months.
    for (const Case &c :
         {Case{120, 120, false}, Case{121, 120, true}, Case{2'147'483'651LL, 120, true}, Case{-5, 1, false}}) {
        SCOPED_TRACE(c.months);
        EXPECT_EQ(educationMonthSchedule({3, std::nullopt, c.months, 240, 1200}).size(), c.listed);
        EXPECT_EQ(educationMonthsCut(c.months), c.cut);
    }
}

TEST(StoredValues, DebtOfExtremeStoredValuesIsExactOrCannotBeComputed)
{
    // 12 of 24 hours are attended, so in a plan with months half of the price has been used up.
    // Open-ended cases set the number of attended lessons on top of this.
    const auto debtInput = [](int months, qint64 price, qint64 deposit, qint64 paid) {
        AttendanceDebtInput in;
        in.months = months;
        in.totalPriceCents = price;
        in.depositCents = deposit;
        in.paidCents = paid;
        in.totalHours = 24;
        in.monthlyHours = 24;
        in.attendedHours = 12;
        return in;
    };
    struct Case {
        const char *name;
        AttendanceDebtInput input;
        std::optional<AttendanceDebt> expected; // none: cannot be computed
    };
    // Three lessons at kMax each do not fit. One lesson at 2^62 does, which shows that a large
    // price alone is not refused.
    AttendanceDebtInput openHuge = debtInput(0, kMax, 0, 0);
    openHuge.attendedLessons = 3;
    AttendanceDebtInput openLarge = debtInput(0, qint64(1) << 62, 0, 0);
    openLarge.attendedLessons = 1;
    // Taking away a refund adds it: two lessons make 2000, and 2000 + kMax is out of range.
    AttendanceDebtInput openRefunded = debtInput(0, 1000, 0, -kMax);
    openRefunded.attendedLessons = 2;
    // The same plan as the largest price, but worked out from lists per month. Both ways must give
    // the same figures.
    AttendanceDebtInput byMonth = debtInput(1, kMax, 0, 0);
    byMonth.monthlyDays = QList<int>{8};
    byMonth.attendedMonthlyHours = QList<int>{12};
    // The 121 day counts match the 121 months, so it is the length of the plan that makes this one
    // uncomputable. Without the day counts the same plan is worked out from its totals.
    AttendanceDebtInput longByMonth = debtInput(121, 12100, 0, 0);
    longByMonth.monthlyDays = QList<int>(121, 8);
    // Half of kMax is 2^62 - 0.5, which rounds to 2^62; the third figure is the full price, as
    // nothing has been paid. A deposit of -1 would raise kMax by one and gives no result, while
    // the lowest price with a deposit of 1 owes 0 and does not fail.
    const Case cases[] = {
        {"an open-ended plan at the largest day price", openHuge, std::nullopt},
        {"an open-ended plan at 2^62 a day", openLarge,
         AttendanceDebt(qint64(1) << 62, qint64(1) << 62, qint64(1) << 62)},
        {"a refund of the largest amount on an open-ended plan", openRefunded, std::nullopt},
        {"the largest price", debtInput(1, kMax, 0, 0), AttendanceDebt(qint64(1) << 62, qint64(1) << 62, kMax)},
        {"the largest price with a negative deposit", debtInput(1, kMax, -1, 0), std::nullopt},
        {"the lowest price with a deposit", debtInput(1, kMin, 1, 0), AttendanceDebt(0, 0, 0)},
        {"the largest price by month days", byMonth, AttendanceDebt(qint64(1) << 62, qint64(1) << 62, kMax)},
        {"more months of lesson days than a device writes", longByMonth, std::nullopt},
        {"more months than a device writes without days", debtInput(121, 12100, 0, 0),
         AttendanceDebt(6050, 6050, 12100)},
        {"negative months", debtInput(-2, 1000, 0, 0), AttendanceDebt(500, 500, 1000)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const AttendanceDebt debt = calculateAttendanceDebt(c.input);
        // An uncomputable debt is a value of its own and must not be mistaken for a debt of 0.
        if (c.expected) {
            EXPECT_TRUE(debt.computable());
            EXPECT_EQ(debt, *c.expected);
        } else {
            EXPECT_EQ(debt, AttendanceDebt::uncomputable());
        }
    }

    // The payment state of such a plan says so instead of a level it cannot know.
    AttendancePaymentInput state;
    // Three lessons at the largest day price overflow as in the open-ended case above, so the
    // level stays none and the title and detail carry the explanation.
    state.months = 0;
    state.totalPriceCents = kMax;
    state.attendedHours = 9;
    state.attendedLessons = 3;
    const AttendancePaymentState uncomputed = attendancePaymentState(state);
    EXPECT_EQ(uncomputed.level(), AttendancePaymentLevel::none);
    EXPECT_EQ(uncomputed.title(), uncomputedFigureText());
    EXPECT_EQ(uncomputed.detail(), QStringLiteral("Bu planın kayıtlı değerlerinden ödeme durumu hesaplanamıyor."));
    EXPECT_FALSE(uncomputed.debt().computable());
}
