/*
 * Checks that a text beyond a length bound is cut to fit it, ellipsis included, without splitting
 * a surrogate pair.
 */
#include "core/formatters/shown_text.h"

#include <gtest/gtest.h>

using namespace kav;

TEST(ShownText, KeepsAShortTextAndCutsALongOneBetweenWholeCharacters)
{
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
    // In the last case the ellipsis leaves 11 of 12 units, and the eleventh is the first half of a
    // face. The cut moves back to 10.
    const struct {
        const char *name;
        QString text;
        QString shown;
    } cases[] = {
        {"within the bound", QString(10, QLatin1Char('a')), QString(10, QLatin1Char('a'))},
        {"at the bound", QString(12, QLatin1Char('a')), QString(12, QLatin1Char('a'))},
        {"beyond it", QString(13, QLatin1Char('a')), QString(11, QLatin1Char('a')) + QChar(0x2026)},
        {"a pair across the cut", QString(10, QLatin1Char('a')) + face + face,
         QString(10, QLatin1Char('a')) + QChar(0x2026)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(shownText(c.text, 12), c.shown) << c.name;
        EXPECT_LE(shownText(c.text, 12).size(), 12) << c.name;
    }
    EXPECT_EQ(shownText(std::optional<QString>()), std::nullopt);
    // One unit too many gives exactly the default bound, as the ellipsis takes the last place.
    EXPECT_EQ(shownText(QString(kShownTextLength + 1, QLatin1Char('x'))).size(), kShownTextLength);
}
