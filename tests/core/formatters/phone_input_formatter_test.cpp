/*
 * Checks how phone digits are grouped with blanks and how edits of a national number are cleaned,
 * shortened and regrouped while the caret keeps its place among the digits. The formatter gets the
 * country code from a function, and that code decides which prefix is dropped and how many digits
 * may stay. As in the marked strings of the cases, a bar stands for the caret.
 */
#include "core/formatters/phone_input_formatter.h"

#include "core/education/domain_test_util.h"

#include <gtest/gtest.h>

using namespace kav;

namespace {

TextEditValue at(const char *marked)
{
    // The bar's index becomes the caret once the bar is gone: "500| 123" is "500 123" with the
    // caret at 3.
    QString text = QString::fromUtf8(marked);
    const int caret = int(text.indexOf(QLatin1Char('|')));
    text.remove(QLatin1Char('|'));
    return TextEditValue::withCaret(text, caret);
}

QString marked(const TextEditValue &value)
{
    QString text = value.text;
    if (value.isCaret())
        text.insert(value.selectionBase, QLatin1Char('|'));
    return text;
}

} // namespace

TEST(GroupedPhoneDigits, GroupsThreeThreeFourAndTheRest)
{
    // After three, three and four digits the remainder stays in one block, so fifteen digits end
    // in "12345". No blank trails a full group: "500" stays "500".
    const std::pair<const char *, const char *> cases[] = {
        {"5001234567", "500 123 4567"},
        {"50012345678", "500 123 4567 8"},
        {"5001", "500 1"},
        {"500", "500"},
        {"500123", "500 123"},
        {"5", "5"},
        {"", ""},
        {"123456789012345", "123 456 7890 12345"},
    };
    for (const auto &[digits, grouped] : cases)
        EXPECT_EQ(groupedPhoneDigits(QString::fromUtf8(digits)), QString::fromUtf8(grouped));
}

TEST(NationalPhoneInputFormatter, FormatsEachEdit)
{
    // The digits left for the number shrink as the code grows: twelve for "994", fourteen for "1",
    // and still one for a code of fifteen digits. With 90 it is ten. A prefix goes only when
    // something follows it, so "0" and "90" stay while "05" becomes "5". Deleting just a blank
    // would change nothing, as regrouping puts it back, so the digit before it is deleted too.
    const struct {
        const char *name;
        const char *code;
        const char *before;
        const char *after;
        const char *shown;
    } cases[] = {
        {"national trunk zero pasted", "90", "|", "0500 123 45 67|", "500 123 4567|"},
        {"international form pasted", "90", "|", "+90 500 123 45 67|", "500 123 4567|"},
        {"twelve digits with 90", "90", "|", "905001234567|", "500 123 4567|"},
        {"0090 prefix", "90", "|", "0090 500 123 4567|", "500 123 4567|"},
        {"code given with a plus", "+90", "|", "05001234567|", "500 123 4567|"},
        {"eleventh digit cut off", "90", "500 123 4567|", "500 123 45678|", "500 123 4567|"},
        {"backspace over a blank deletes the digit before it", "90", "500 |123 4567", "500|123 4567", "50|1 234 567"},
        {"typing in the middle", "90", "500| 123", "5009| 123", "500 9|12 3"},
        {"letters are dropped", "90", "500|", "500a|", "500|"},
        {"a lone zero stays while typing", "90", "|", "0|", "0|"},
        {"zero then a digit", "90", "0|", "05|", "5|"},
        {"90 alone is a number", "90", "|", "90|", "90|"},
        {"plus is dropped when a code is set", "90", "|", "+|", "|"},
        {"no code keeps a typed plus", "", "|", "+|", "+|"},
        {"no code keeps fifteen digits", "", "|", "+1234567890123456|", "+123 456 7890 12345|"},
        {"no code without plus", "", "|", "1234|", "123 4|"},
        {"three-digit code keeps twelve", "994", "|", "1234567890123|", "123 456 7890 12|"},
        {"one-digit code keeps fourteen", "1", "|", "123456789012345|", "123 456 7890 1234|"},
        {"code of fifteen digits keeps one", "123456789012345", "|", "987|", "9|"},
        {"cleared", "90", "500 123|", "|", "|"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString code = QString::fromUtf8(c.code);
        // The lambda holds its own copy of the code, and a new formatter is made for each case.
        const NationalPhoneInputFormatter formatter([code] { return code; });
        const TextEditValue result = formatter.formatEditUpdate(at(c.before), at(c.after));
        EXPECT_EQ(marked(result), QString::fromUtf8(c.shown));
        EXPECT_FALSE(result.isComposing());
    }
}

TEST(NationalPhoneInputFormatter, ReadsTheCodeAtEveryEditAndLeavesComposingAlone)
{
    QString code = QStringLiteral("90");
    // Captured by reference, so the assignment further down reaches the formatter that already
    // exists.
    const NationalPhoneInputFormatter formatter([&code] { return code; });
    EXPECT_EQ(marked(formatter.formatEditUpdate(at("|"), at("905001234567|"))), QStringLiteral("500 123 4567|"));
    code = QStringLiteral("49");
    // With 49 set, the leading 90 is no country code: all twelve digits stay, grouped 3-3-4-2.
    EXPECT_EQ(marked(formatter.formatEditUpdate(at("|"), at("905001234567|"))), QStringLiteral("905 001 2345 67|"));

    TextEditValue composing = at("500a|");
    // The range covers the "a", which would be dropped from an edit that is not being composed.
    composing.composingStart = 3;
    composing.composingEnd = 4;
    EXPECT_EQ(formatter.formatEditUpdate(at("500|"), composing), composing);
}

TEST(NationalPhoneInputFormatter, DeletingASelectedBlankIsNotABackspaceOverIt)
{
    const NationalPhoneInputFormatter formatter([] { return QStringLiteral("90"); });
    // The selection from 3 to 4 is the blank itself. The new text has lost a blank just as after a
    // backspace, so only the old selection tells the two apart; here no digit may go.
    TextEditValue selectedBlank = TextEditValue::withCaret(QStringLiteral("500 123"), 3);
    selectedBlank.selectionExtent = 4;
    EXPECT_EQ(marked(formatter.formatEditUpdate(selectedBlank, at("500|123"))), QStringLiteral("500| 123"));
}
