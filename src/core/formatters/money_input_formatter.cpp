/*
 * Rewrites an amount after each edit: it settles which mark is the decimal one, has
 * tryMoneyCents() read the text, prints the result grouped and then places the caret. The old
 * value tells what kind of edit was made and is returned whole when the text gives no amount. A
 * caret behind the decimal mark is placed by its distance from it, any other by counting digits,
 * because grouping dots come and go.
 */
#include "core/formatters/money_input_formatter.h"

#include "core/formatters/money_text.h"
#include "core/formatters/text_chars.h"

#include <algorithm>

namespace kav {

TextEditValue TurkishMoneyInputFormatter::formatEditUpdate(const TextEditValue &oldValue,
                                                           const TextEditValue &newValue) const
{
    // Text still being composed by an input method must not be rewritten under it.
    if (newValue.isComposing())
        return newValue;
    const QString &text = newValue.text;
    // Kept inside the text, since the digit count below reads text.at(i) up to it.
    const int caret = std::clamp(newValue.selectionBase, 0, int(text.size()));

    const QString compact = removePatternSpace(text);
    // The field may be emptied, and a minus may be typed first.
    if (compact.isEmpty() || compact == QLatin1String("-"))
        return newValue;

    const QString &oldText = oldValue.text;
    const qsizetype oldComma = oldText.indexOf(QLatin1Char(','));
    const qsizetype commas = compact.count(QLatin1Char(','));

    // Typing a comma where there already is one jumps into the decimals.
    if (commas >= 2 && oldComma >= 0 && text.size() == oldText.size() + 1)
        return TextEditValue::withCaret(oldText, int(oldComma) + 1);

    QString parsed;
    qsizetype decimalMark = -1;
    const qsizetype comma = compact.indexOf(QLatin1Char(','));
    const bool dotAfterComma = compact.lastIndexOf(QLatin1Char('.')) > comma;
    // A single comma is the decimal mark unless a dot follows it in a field that had no comma, as
    // when "1,234.56" is pasted; that goes to tryMoneyCents() as it stands and gives 123456 cents.
    if (commas == 1 && !(dotAfterComma && oldComma < 0)) {
        QString whole = compact.left(comma);
        // Old grouping dots are out of place after an insertion: "1.2345,56" would be refused,
        // "12345,56" is read.
        whole.remove(QLatin1Char('.'));
        QString decimals = compact.mid(comma + 1);
        // Typing inside the decimals overwrites them.
        if (decimals.size() > 2 && oldComma >= 0 && oldValue.selectionStart() > oldComma)
            decimals.truncate(2);
        // A 0 is put in for missing decimals because tryMoneyCents() refuses an empty piece.
        parsed = whole + QLatin1Char(',') + (decimals.isEmpty() ? QStringLiteral("0") : decimals);
        decimalMark = text.indexOf(QLatin1Char(','));
    } else {
        parsed = compact;
        const qsizetype lastDot = compact.lastIndexOf(QLatin1Char('.'));
        // Without a comma, a dot followed by one or two digits is the decimal mark.
        if (commas == 0 && lastDot >= 0 && compact.size() - lastDot - 1 <= 2)
            decimalMark = text.lastIndexOf(QLatin1Char('.'));
    }

    const auto cents = tryMoneyCents(parsed);
    if (!cents)
        return oldValue;

    const QString formatted = groupedMoneyInputText(*cents);
    const int formattedComma = int(formatted.indexOf(QLatin1Char(',')));
    qsizetype mark = text.indexOf(QLatin1Char(','));
    if (mark < 0)
        mark = decimalMark;
    if (mark >= 0 && caret > mark) {
        // Typing 9 right after the comma of "1.234,56" gives "1.234,956", cut to ",95" above;
        // caret 7 and mark 5 give 1 here, so the caret ends up behind the 9.
        const int intoDecimals = std::min(std::max(int(caret - mark - 1), 0), 2);
        return TextEditValue::withCaret(formatted, formattedComma + 1 + intoDecimals);
    }

    // Dots are left out of the count: "1.2345,56" with the caret at 6 has five digits before it,
    // and the fifth digit of "12.345,56" also ends at 6.
    int digitsBefore = 0;
    for (int i = 0; i < caret; ++i) {
        if (isAsciiDigit(text.at(i).unicode()))
            ++digitsBefore;
    }
    int position = 0;
    int passed = 0;
    while (position < formattedComma && passed < digitsBefore) {
        if (isAsciiDigit(formatted.at(position).unicode()))
            ++passed;
        ++position;
    }
    return TextEditValue::withCaret(formatted, position);
}

} // namespace kav
