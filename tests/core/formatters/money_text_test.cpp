/*
 * Checks the reading of typed amounts into whole kurus and the writing of kurus back as text,
 * plain or with grouping dots. Text that is no amount, or one too large, reads as no value. Within
 * the readable range both written forms must read back to the number they came from.
 */
#include "core/formatters/money_text.h"

#include "core/education/domain_test_util.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kav;

TEST(MoneyText, ParsesTypedAmountsToKurus)
{
    // A lone separator is judged by the digits behind it: one or two are decimals, so "1,05" is
    // 105, and three are a group, so "1,050" is 105000. With both signs present the later one is
    // the decimal. The limit of ten lira digits ignores leading zeros.
    const struct {
        const char *text;
        std::optional<qint64> cents;
    } cases[] = {
        {"1.234,56", 123456},
        {"1,234.56", 123456},
        {"1 234,5", 123450},
        {"1.234", 123400},
        {"1,234", 123400},
        {"12,345", 1234500},
        {"1,5", 150},
        {"1,05", 105},
        {"1,050", 105000},
        {"0,05", 5},
        {"12.5", 1250},
        {"-5", -500},
        {"- 5", -500},
        {"  -1.234,56  ", -123456},
        {"-0", 0},
        {"007", 700},
        {"1\u00a0234,50", 123450},
        {"1\u202f234", 123400},
        {"1,234,56", 123456},
        {"9999999999", 999999999900},
        {"9.999.999.999,99", 999999999999},
        {"0009999999999", 999999999900},
        {"10000000000", std::nullopt},
        {"10.000.000.000", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-", std::nullopt},
        {"--5", std::nullopt},
        {"1.2.3", std::nullopt},
        {"12.3456", std::nullopt},
        {"1,,5", std::nullopt},
        {"1,5-", std::nullopt},
        {",5", std::nullopt},
        {"5,", std::nullopt},
        {"+5", std::nullopt},
        {"₺5", std::nullopt},
        {"1e3", std::nullopt},
        {"٥", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // No value and zero are different results: "-0" gives 0, "-" gives nothing.
        EXPECT_EQ(tryMoneyCents(QString::fromUtf8(c.text)), c.cents);
    }
}

TEST(MoneyText, WritesPlainAndGroupedAmounts)
{
    // For -5 the lira part is 0 and carries no sign, so the minus has to come from the whole
    // amount. The smallest qint64 has no positive counterpart, so simply negating it would
    // overflow.
    const struct {
        qint64 cents;
        const char *plain;
        const char *grouped;
    } cases[] = {
        {123456, "1234,56", "1.234,56"},
        {123450, "1234,50", "1.234,50"},
        {5, "0,05", "0,05"},
        {-5, "-0,05", "-0,05"},
        {0, "0,00", "0,00"},
        {99900, "999,00", "999,00"},
        {100000, "1000,00", "1.000,00"},
        {-123456, "-1234,56", "-1.234,56"},
        {123456789, "1234567,89", "1.234.567,89"},
        {-100000000, "-1000000,00", "-1.000.000,00"},
        {999999999999, "9999999999,99", "9.999.999.999,99"},
        {std::numeric_limits<qint64>::min(), "-92233720368547758,08", "-92.233.720.368.547.758,08"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cents);
        EXPECT_EQ(moneyInputText(c.cents), QString::fromUtf8(c.plain));
        EXPECT_EQ(groupedMoneyInputText(c.cents), QString::fromUtf8(c.grouped));
        // The bounds match what can be read: 999999999999 kurus is 9999999999,99, the largest
        // amount with ten lira digits.
        if (c.cents != std::numeric_limits<qint64>::min() && c.cents > -1'000'000'000'000 &&
            c.cents < 1'000'000'000'000) {
            EXPECT_EQ(tryMoneyCents(moneyInputText(c.cents)), c.cents);
            EXPECT_EQ(tryMoneyCents(groupedMoneyInputText(c.cents)), c.cents);
        }
    }
}
