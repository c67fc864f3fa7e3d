/*
 * Checks how a typed or pasted change to a Turkish money field is rewritten into grouped text with
 * a decimal comma and two decimals, and where the caret lands. `at` turns a string with a bar into
 * a text value and `marked` turns the result back, so a case reads as before, after and shown. The
 * formatter is given the old value as well as the new one, because the old caret or selection
 * decides how a comma or a third decimal is read.
 */
#include "core/formatters/money_input_formatter.h"

#include "core/education/domain_test_util.h"

#include <gtest/gtest.h>

using namespace kav;

namespace {

// "12|,00": the bar marks the caret.
TextEditValue at(const char *marked)
{
    // The index counts UTF-16 units, not bytes, so "₺|" puts the caret at 1. It must be read
    // before the bar is removed: "12|,00" becomes "12,00" with the caret at 2.
    QString text = QString::fromUtf8(marked);
    const int caret = int(text.indexOf(QLatin1Char('|')));
    text.remove(QLatin1Char('|'));
    return TextEditValue::withCaret(text, caret);
}

QString marked(const TextEditValue &value)
{
    // A selected range gets no bar, so a result that wrongly selects text fails the comparison
    // with a marked string.
    QString text = value.text;
    if (value.isCaret())
        text.insert(value.selectionBase, QLatin1Char('|'));
    return text;
}

} // namespace

TEST(TurkishMoneyInputFormatter, KeepsTheGroupedFormAndTheCaretOnItsDigit)
{
    // A typed dot goes ("12.|,00" shows "12|,00"), but a dot pasted into an empty field can be the
    // decimal sign ("12.5|" shows "12,5|0"). In the decimals a digit replaces the one after the
    // caret, so the length stays at two.
    const struct {
        const char *name;
        const char *before;
        const char *after;
        const char *shown;
    } cases[] = {
        {"first digit", "|", "1|", "1|,00"},
        {"second digit", "1|,00", "12|,00", "12|,00"},
        {"comma jumps into the decimals", "12|,00", "12,|,00", "12,|00"},
        {"second comma from the decimals", "12,5|0", "12,5,|0", "12,|50"},
        {"decimal digit overwrites", "12,|00", "12,5|00", "12,5|0"},
        {"last decimal digit", "12,5|0", "12,57|0", "12,57|"},
        {"dot in the lira part vanishes", "12|,00", "12.|,00", "12|,00"},
        {"paste with a decimal dot", "|", "12.5|", "12,5|0"},
        {"paste with a group dot", "|", "1.250|", "1.250|,00"},
        {"digit regroups", "1.234|,00", "1.2345|,00", "12.345|,00"},
        {"fourth lira digit groups", "123|,00", "1234|,00", "1.234|,00"},
        {"deleting a digit ungroups", "1.234|,00", "1.23|,00", "123|,00"},
        {"minus then digit", "-|", "-5|", "-5|,00"},
        {"paste of two commas parses", "|", "1,234,56|", "1.234,56|"},
        {"paste of three decimals is a group", "|", "12,345|", "12.345,00|"},
        {"comma and later dot pasted", "|", "1,234.5|", "1.234,50|"},
        {"dot after the decimals is dropped", "12,50|", "12,50.|", "12,50|"},
        {"caret before a grouping dot", "|1.234,00", "9|1.234,00", "9|1.234,00"},
        {"paste at the front regroups", "|234,00", "1|234,00", "1|.234,00"},
        {"letter is refused", "12|,00", "12a|,00", "12|,00"},
        {"currency sign is refused", "|", "₺|", "|"},
        {"above the limit is refused", "9.999.999.999|,00", "9.999.999.9999|,00", "9.999.999.999|,00"},
        {"lira part cannot be emptied alone", "1|,00", "|,00", "1|,00"},
        {"cleared field", "1,00|", "|", "|"},
        {"only blanks", "|", "  |", "  |"},
        {"only a minus", "|", "-|", "-|"},
    };
    const TurkishMoneyInputFormatter formatter;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const TextEditValue result = formatter.formatEditUpdate(at(c.before), at(c.after));
        EXPECT_EQ(marked(result), QString::fromUtf8(c.shown));
        // A settled result must carry no composing range, or the input method would go on treating
        // the text as unfinished.
        EXPECT_FALSE(result.isComposing());
    }
}

TEST(TurkishMoneyInputFormatter, LeavesComposingEditsAndRejectsWithTheOldValue)
{
    const TurkishMoneyInputFormatter formatter;
    TextEditValue composing = at("12a|,00");
    // The range from 2 to 3 covers the "a", a letter that is refused once it is no longer being
    // composed.
    composing.composingStart = 2;
    composing.composingEnd = 3;
    EXPECT_EQ(formatter.formatEditUpdate(at("12|,00"), composing), composing);

    // A refused edit gives back the previous value exactly, selection included.
    TextEditValue selected = TextEditValue::withCaret(QStringLiteral("1.234,00"), 0);
    // Base 0 and extent 5 select "1.234".
    selected.selectionExtent = 5;
    EXPECT_EQ(formatter.formatEditUpdate(selected, at("x|,00")), selected);

    // Three decimals are cut to two only when the old selection started in the decimals.
    TextEditValue inDecimals = TextEditValue::withCaret(QStringLiteral("12,50"), 4);
    // Base 3 lies behind the comma at index 2, so "12,770" counts as typing in the decimals and is
    // cut to "12,77".
    inDecimals.selectionBase = 3;
    EXPECT_EQ(marked(formatter.formatEditUpdate(inDecimals, at("12,77|0"))), QStringLiteral("12,77|"));
    TextEditValue all = TextEditValue::withCaret(QStringLiteral("12,50"), 5);
    // Base 0 takes in the lira part, so "12,345" is read as a fresh amount whose comma groups.
    all.selectionBase = 0;
    EXPECT_EQ(marked(formatter.formatEditUpdate(all, at("12,345|"))), QStringLiteral("12.345,00|"));
}
