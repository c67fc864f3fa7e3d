/*
 * Checks how csvCell turns a value into one CSV cell. Each expected cell is wrapped in double
 * quotes, inner quotes are doubled, and text whose first non-blank character is =, +, - or @ gains
 * a leading apostrophe. A missing value gives an empty quoted cell, and integers keep their minus
 * sign without the apostrophe.
 */
#include "core/export/csv_cell.h"

#include "core/education/domain_test_util.h"

#include <gtest/gtest.h>

using namespace kav;

TEST(CsvCell, QuotesTextAndDefusesFormulas)
{
    // Rows whose content holds a parenthesis followed by a quote need the x delimiter, because
    // that pair would end a plain raw string early.
    const std::pair<const char *, const char *> cases[] = {
        {"abc", R"("abc")"},
        {"", R"("")"},
        {"-5", R"("'-5")"},
        {"=SUM(A1)", R"x("'=SUM(A1)")x"},
        {"+90 500 123 45 67", R"("'+90 500 123 45 67")"},
        {"@cmd", R"("'@cmd")"},
        {"  =1", R"("'  =1")"},
        {"\t=1", "\"'\t=1\""},
        {"a=b", R"("a=b")"},
        {"5-3", R"("5-3")"},
        {R"(say "hi")", R"("say ""hi""")"},
        {R"x(=HYPERLINK("x"))x", R"x("'=HYPERLINK(""x"")")x"},
        {"a;b\r\nc", "\"a;b\r\nc\""},
        {"Öğrenci ş", R"("Öğrenci ş")"},
    };
    for (const auto &[text, cell] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(csvCell(QString::fromUtf8(text)), QString::fromUtf8(cell));
        EXPECT_EQ(csvCell(std::optional<QString>(QString::fromUtf8(text))), QString::fromUtf8(cell));
    }
}

TEST(CsvCell, NullIsEmptyAndNumbersAreNeverPrefixed)
{
    EXPECT_EQ(csvCell(std::nullopt), QStringLiteral(R"("")"));
    EXPECT_EQ(csvCell(std::optional<QString>()), QStringLiteral(R"("")"));
    EXPECT_EQ(csvCell(-5), QStringLiteral(R"("-5")"));
    EXPECT_EQ(csvCell(0), QStringLiteral(R"("0")"));
    EXPECT_EQ(csvCell(qint64(-999999999999)), QStringLiteral(R"("-999999999999")"));
    EXPECT_EQ(csvCell(std::uint8_t(7)), QStringLiteral(R"("7")"));
}
