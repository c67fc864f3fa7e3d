/*
 * Checks how a plan's price is cut into monthly instalments and how the money received is laid
 * over them, oldest first. Each case goes through one helper that compares the whole schedule, row
 * by row, with due date, next date, amount and paid part. Plans that make no sense are refused
 * with an exception, whereas an open-ended plan is valid and simply has no instalments.
 */
#include "core/finance/installment_schedule.h"

#include "core/education/domain_test_util.h"

#include <gtest/gtest.h>

using namespace kav;
using kav::test::thrownMessage;

namespace {

struct Expected {
    QDate due;
    QDate next;
    qint64 amount;
    qint64 paid;
};

// The size is asserted first because a failed ASSERT returns from this helper, which keeps the
// loop from indexing past the end of the expected rows.
void expectSchedule(const InstallmentScheduleInput &input, const QList<Expected> &expected)
{
    const auto schedule = installmentSchedule(input);
    ASSERT_EQ(schedule.size(), expected.size());
    for (qsizetype i = 0; i < schedule.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(schedule[i].dueDate(), expected[i].due);
        EXPECT_EQ(schedule[i].nextDate(), expected[i].next);
        EXPECT_EQ(schedule[i].amountCents(), expected[i].amount);
        EXPECT_EQ(schedule[i].paidCents(), expected[i].paid);
    }
}

} // namespace

TEST(InstallmentSchedule, SplitsThePriceAndFillsTheOldestInstalmentsFirst)
{
    // 100 over 3 months is 33 with 1 left, and the first month takes the odd cent. Of the 50
    // received, 34 settle the first instalment and the remaining 16 go to the second.
    expectSchedule({3, 50, QDate(2025, 1, 31), 100}, {
                                                         {QDate(2025, 1, 31), QDate(2025, 2, 28), 34, 34},
                                                         {QDate(2025, 2, 28), QDate(2025, 3, 31), 33, 16},
                                                         {QDate(2025, 3, 31), QDate(2025, 4, 30), 33, 0},
                                                     });
}

TEST(InstallmentSchedule, LateStartDaysFallBackInShortMonthsAndReturnInLongOnes)
{
    // Each date is counted from the start day and not from the previous due date. Otherwise 29
    // February would pull the following date to 29 March instead of 30 March.
    expectSchedule({4, 0, QDate(2023, 11, 30), 400}, {
                                                         {QDate(2023, 11, 30), QDate(2023, 12, 30), 100, 0},
                                                         {QDate(2023, 12, 30), QDate(2024, 1, 30), 100, 0},
                                                         {QDate(2024, 1, 30), QDate(2024, 2, 29), 100, 0},
                                                         {QDate(2024, 2, 29), QDate(2024, 3, 30), 100, 0},
                                                     });
    expectSchedule({2, 0, QDate(2024, 12, 29), 3}, {
                                                       {QDate(2024, 12, 29), QDate(2025, 1, 29), 2, 0},
                                                       {QDate(2025, 1, 29), QDate(2025, 2, 28), 1, 0},
                                                   });
}

TEST(InstallmentSchedule, MoneyBeyondThePriceLeavesEveryInstalmentPaid)
{
    // Each paid part stops at its instalment's amount. The 4099 beyond the price of 901 shows up
    // in no row.
    expectSchedule({2, 5000, QDate(2025, 5, 1), 901}, {
                                                          {QDate(2025, 5, 1), QDate(2025, 6, 1), 451, 451},
                                                          {QDate(2025, 6, 1), QDate(2025, 7, 1), 450, 450},
                                                      });
    // A price of 0 is accepted here because the plan has a fixed number of months. The same price
    // on an open-ended plan is refused below.
    expectSchedule({1, 0, QDate(2025, 5, 1), 0}, {{QDate(2025, 5, 1), QDate(2025, 6, 1), 0, 0}});
}

TEST(InstallmentSchedule, OpenEndedPlansHaveNoneAndBadPlansAreRefused)
{
    EXPECT_TRUE(installmentSchedule({0, 0, QDate(2025, 1, 1), 250}).isEmpty());
    // The first entry differs from the valid open-ended plan above only in its price of 0. The
    // last one has a null start date, from which no due date can be counted.
    const InstallmentScheduleInput refused[] = {
        {0, 0, QDate(2025, 1, 1), 0},  {0, -1, QDate(2025, 1, 1), 250}, {-1, 0, QDate(2025, 1, 1), 250},
        {3, 0, QDate(2025, 1, 1), -1}, {3, -1, QDate(2025, 1, 1), 100}, {3, 0, QDate(), 100},
    };
    for (const auto &input : refused) {
        EXPECT_EQ(thrownMessage<ArgumentError>([&] { installmentSchedule(input); }),
                  QStringLiteral("Geçersiz ödeme planı."))
            << input.months << " " << input.paidCents << " " << input.totalPriceCents;
    }
}
