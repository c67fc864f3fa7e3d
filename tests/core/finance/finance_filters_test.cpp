/*
 * Checks the two things finance lists are filtered by: a text key that makes Turkish spellings
 * comparable, and a range of whole local days. A range is built from two date-times whose times
 * are dropped, so every later question, whether an instant is inside or what the preceding range
 * is, rests on local midnights.
 */
#include "core/finance/finance_filters.h"

#include "core/support/errors.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace kav;

namespace {

QDateTime local(int year, int month, int day, int hour = 0, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute));
}

} // namespace

TEST(FinanceSearchKey, FoldsTurkishLettersOfEitherCase)
{
    // Dotted and dotless i, in either case, both end up as a plain i. Ordinary Unicode
    // lower-casing is not enough, since it turns İ into an i followed by a combining dot. Outer
    // white space goes, while punctuation and inner spaces stay.
    const struct {
        const char *text;
        const char *key;
    } cases[] = {
        {"IŞIK ÜNİTESİ", "isik unitesi"},
        {"ışık ünitesi", "isik unitesi"},
        {"  Çağrı ÖĞÜT\t", "cagri ogut"},
        {"Mart ÖDEME", "mart odeme"},
        {"İade; \"kısmi\" A-17", "iade; \"kismi\" a-17"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.text);
        EXPECT_EQ(financeSearchKey(QString::fromUtf8(tc.text)), QString::fromUtf8(tc.key));
    }
}

TEST(FinanceDateRange, HoldsWholeLocalDays)
{
    // Times of day are dropped; a date given in another zone keeps its own calendar date.
    const FinanceDateRange march(local(2025, 3, 1, 15, 30),
                                 QDateTime(QDate(2025, 3, 31), QTime(23, 0), QTimeZone(3600 * 14)));
    EXPECT_EQ(march.start(), local(2025, 3, 1));
    EXPECT_EQ(march.end(), local(2025, 3, 31));
    EXPECT_EQ(march.endExclusive(), local(2025, 4, 1));

    // The first midnight belongs to the range and the midnight after the last day does not, so
    // ranges that follow each other never share an instant.
    const struct {
        QDateTime instant;
        bool inside;
    } cases[] = {
        {local(2025, 3, 1), true},
        {local(2025, 2, 28, 23, 59), false},
        {local(2025, 3, 31, 23, 59), true},
        {local(2025, 4, 1), false},
        // The same instant written in UTC.
        {local(2025, 3, 31, 23, 59).toUTC(), true},
        {local(2025, 4, 1).toUTC(), false},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.instant.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(march.contains(tc.instant), tc.inside);
    }

    // The start is an hour later than the end, yet on the same date, so this is a valid range of
    // one day.
    const FinanceDateRange day(local(2025, 5, 5, 10), local(2025, 5, 5, 9));
    EXPECT_TRUE(day.contains(local(2025, 5, 5, 23, 59)));
    EXPECT_FALSE(day.contains(local(2025, 5, 6)));

    try {
        // Only one minute apart, but the dates are in the wrong order, and it is the dates that
        // are compared.
        FinanceDateRange(local(2025, 3, 2), local(2025, 3, 1, 23, 59));
        ADD_FAILURE() << "an inverted range was accepted";
    } catch (const ArgumentError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Başlangıç tarihi bitişten sonra olamaz."));
    }
}

TEST(FinanceDateRange, PreviousHasAsManyDaysEndingTheDayBefore)
{
    // 5 to 12 March is 8 days, so the range before it runs from 25 February to 4 March. Stepping
    // back by blocks of 24 hours would miss midnight by an hour where the clocks change.
    const struct {
        QDate start, end, previousStart, previousEnd;
    } cases[] = {
        // 31 days of March: 29 January to 28 February of a common year.
        {{2025, 3, 1}, {2025, 3, 31}, {2025, 1, 29}, {2025, 2, 28}},
        // Ranges across the spring daylight saving changes still count whole days.
        {{2025, 3, 5}, {2025, 3, 12}, {2025, 2, 25}, {2025, 3, 4}},
        {{2025, 3, 30}, {2025, 4, 5}, {2025, 3, 23}, {2025, 3, 29}},
        {{2024, 3, 1}, {2024, 3, 1}, {2024, 2, 29}, {2024, 2, 29}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.start.toString(Qt::ISODate).toStdString());
        const FinanceDateRange range(QDateTime(tc.start, QTime(12, 0)), QDateTime(tc.end, QTime(12, 0)));
        const FinanceDateRange previous = range.previous();
        EXPECT_EQ(previous.start(), QDateTime(tc.previousStart, QTime(0, 0)));
        EXPECT_EQ(previous.end(), QDateTime(tc.previousEnd, QTime(0, 0)));
        // The two ranges touch without a gap or an overlap.
        EXPECT_EQ(previous.endExclusive(), range.start());
    }
}
