/*
 * Runs whatsappPhone over a table of typed numbers and compares the result with the expected
 * digits, or with no value where the text is refused. Accepted rows show separators dropped and a
 * Turkish number completed with 90.
 */
#include "core/communication/whatsapp_phone.h"

#include "core/education/domain_test_util.h"

#include <gtest/gtest.h>

using namespace kav;

// "0500 123 45 67" loses its spaces, then its leading 0 gives way to 90, making 905001234567. A
// plus sign marks the country code as given, so "+500 123 4567" stays 5001234567, while the bare
// 5001234567 gets 90. The rows put the length limits at 8 and 15 digits.
TEST(WhatsappPhone, NormalisesToInternationalDigits)
{
    const struct {
        const char *text;
        std::optional<QString> phone;
    } cases[] = {
        {"0500 123 45 67", QStringLiteral("905001234567")},
        {"(500) 123-45-67", QStringLiteral("905001234567")},
        {"+90 500 123 45 67", QStringLiteral("905001234567")},
        {"0090 500 123 4567", QStringLiteral("905001234567")},
        {"+1 202 555 0100", QStringLiteral("12025550100")},
        {"+500 123 4567", QStringLiteral("5001234567")},
        {"5001234567", QStringLiteral("905001234567")},
        {"05001234567", QStringLiteral("905001234567")},
        {"500.123.45.67", QStringLiteral("905001234567")},
        {"  \t0500 123 45 67\n", QStringLiteral("905001234567")},
        {"95001234567", QStringLiteral("95001234567")},
        {"12345678", QStringLiteral("12345678")},
        {"123456789012345", QStringLiteral("123456789012345")},
        {"1234567", std::nullopt},
        {"1234567890123456", std::nullopt},
        {"0123456789012", std::nullopt},
        {"500/123", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"++905001234567", std::nullopt},
        {"90 500 123 45 67 ext", std::nullopt},
        {"0500 123 45 67, 0532 111 22 33", std::nullopt},
        {"٠٥٠٠١٢٣٤٥٦٧", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(whatsappPhone(QString::fromUtf8(c.text)), c.phone);
    }
}
