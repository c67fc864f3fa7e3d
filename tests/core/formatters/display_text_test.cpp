/*
 * Checks the text forms in which amounts, decimals, dates and Turkish names are shown. Money is
 * held in cents and each form formats the same amount in its own way, so one table compares them
 * side by side. Calendar dates are printed as they are, whereas instants are first turned into
 * local time, which makes their expected text depend on the zone the test runs in.
 */
#include "core/formatters/display_text.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

using namespace kav;

TEST(DisplayText, MoneyFormsOfTheSameAmounts)
{
    // Whole lira round halves away from zero: 1.234,50 becomes 1.235 and 1.234,49 becomes 1.234.
    // Minus 5 cents round to 0 and lose the sign, so no "-₺0" appears. The two TL forms differ
    // only in the dots between thousands.
    const struct {
        qint64 cents;
        const char *finance;
        const char *wholeLira;
        const char *grouped;
        const char *plain;
    } cases[] = {
        {0, "₺0,00", "₺0", "0,00 TL", "0,00 TL"},
        {99, "₺0,99", "₺1", "0,99 TL", "0,99 TL"},
        {100000, "₺1.000,00", "₺1.000", "1.000,00 TL", "1000,00 TL"},
        {123456789, "₺1.234.567,89", "₺1.234.568", "1.234.567,89 TL", "1234567,89 TL"},
        {-123456, "-₺1.234,56", "-₺1.235", "-1.234,56 TL", "-1234,56 TL"},
        {-5, "-₺0,05", "₺0", "-0,05 TL", "-0,05 TL"},
        {100000000, "₺1.000.000,00", "₺1.000.000", "1.000.000,00 TL", "1000000,00 TL"},
        {123450, "₺1.234,50", "₺1.235", "1.234,50 TL", "1234,50 TL"},
        {123449, "₺1.234,49", "₺1.234", "1.234,49 TL", "1234,49 TL"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cents);
        EXPECT_EQ(financeMoney(c.cents), QString::fromUtf8(c.finance));
        EXPECT_EQ(currencyText(c.cents, 2), QString::fromUtf8(c.finance));
        EXPECT_EQ(currencyText(c.cents, 0), QString::fromUtf8(c.wholeLira));
        EXPECT_EQ(groupedMoneyTl(c.cents), QString::fromUtf8(c.grouped));
        EXPECT_EQ(plainMoneyTl(c.cents), QString::fromUtf8(c.plain));
    }
}

TEST(DisplayText, NegativeCurrencyHasALeadingMinusNotParentheses)
{
    const QString text = currencyText(-250, 2);
    EXPECT_EQ(text, QStringLiteral("-₺2,50"));
    EXPECT_FALSE(text.contains(QLatin1Char('(')));
    // The most negative amount still has a magnitude.
    EXPECT_TRUE(financeMoney(std::numeric_limits<qint64>::min()).startsWith(QStringLiteral("-₺92.233.720")));
}

TEST(DisplayText, OneDecimalForm)
{
    // A decimal that rounds to 0 is left out, so 7.96 gives 8 and not 8,0. 12.25 is exact in
    // binary and therefore a true half, which goes up to 12,3. Thousands are not grouped.
    const struct {
        double value;
        const char *text;
    } cases[] = {
        {2.333, "2,3"},  {8, "8"},    {0, "0"},       {7.96, "8"},
        {12.25, "12,3"}, {0.04, "0"}, {-1.5, "-1,5"}, {1234.5, "1234,5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(oneDecimalText(c.value), QString::fromUtf8(c.text));
    }
}

TEST(DisplayText, CalendarDateForms)
{
    const QDate date(2026, 3, 7);
    EXPECT_EQ(dateText(date), QStringLiteral("07.03.2026"));
    EXPECT_EQ(monthYearText(date), QStringLiteral("03.2026"));
    // A null date gives an empty text.
    EXPECT_EQ(dateText(QDate()), QString());
}

// The instant is shown in the zone the test runs in (Istanbul, and a rerun west of UTC).
TEST(DisplayText, InstantsAreShownInLocalTime)
{
    // Half past two on New Year's Day is chosen so that a zone five hours west still shows the
    // previous day, month and year: 02:30 - 5 h = 21:30 on 31 December.
    const QDateTime instant(QDate(2026, 1, 1), QTime(2, 30), QTimeZone::utc());
    // The offset is taken at the instant itself, since a zone with daylight saving time may have
    // another one today.
    const int offset = instant.toLocalTime().offsetFromUtc();
    struct Expected {
        int offset;
        const char *date;
        const char *dateTime;
        const char *monthYear;
    };
    const Expected zones[] = {
        {3 * 3600, "01.01.2026", "01.01.2026 05:30", "01.2026"},
        {-5 * 3600, "31.12.2025", "31.12.2025 21:30", "12.2025"},
    };
    const Expected *expected = nullptr;
    for (const Expected &zone : zones) {
        if (zone.offset == offset)
            expected = &zone;
    }
    // GTEST_SKIP leaves the test, so the lines below run only with a matching row.
    if (!expected)
        GTEST_SKIP() << "no table for the zone offset " << offset;
    EXPECT_EQ(dateText(instant), QString::fromUtf8(expected->date));
    EXPECT_EQ(dateTimeText(instant), QString::fromUtf8(expected->dateTime));
    EXPECT_EQ(monthYearText(instant), QString::fromUtf8(expected->monthYear));
    // The same instant given in another zone reads the same.
    const QDateTime elsewhere = instant.toTimeZone(QTimeZone("Asia/Tokyo"));
    EXPECT_EQ(dateTimeText(elsewhere), QString::fromUtf8(expected->dateTime));
}

TEST(DisplayText, FixedMonthAndWeekdayNames)
{
    const char *months[] = {"Ocak",   "Şubat",   "Mart",  "Nisan", "Mayıs", "Haziran",
                            "Temmuz", "Ağustos", "Eylül", "Ekim",  "Kasım", "Aralık"};
    for (int m = 1; m <= 12; ++m)
        EXPECT_EQ(turkishMonthName(m), QString::fromUtf8(months[m - 1]));
    // The week starts on Monday, numbered 1 as in QDate::dayOfWeek(), so its result can be passed
    // on unchanged.
    const char *heads[] = {"Pzt", "Sal", "Çar", "Per", "Cum", "Cmt", "Paz"};
    const char *shortHeads[] = {"Pt", "Sa", "Ça", "Pe", "Cu", "Ct", "Pa"};
    for (int d = 1; d <= 7; ++d) {
        EXPECT_EQ(turkishWeekdayName(d), QString::fromUtf8(heads[d - 1]));
        EXPECT_EQ(turkishWeekdayShortName(d), QString::fromUtf8(shortHeads[d - 1]));
    }
    // 1 January 2026 is a Thursday.
    EXPECT_EQ(turkishWeekdayName(QDate(2026, 1, 1).dayOfWeek()), QStringLiteral("Per"));
    // Numbers outside the range give an empty name and do not wrap round to the other end of the
    // week.
    for (int outside : {0, 8, -1})
        EXPECT_TRUE(turkishWeekdayName(outside).isEmpty());
    for (int outside : {0, 13, -1})
        EXPECT_TRUE(turkishMonthName(outside).isEmpty());
}
