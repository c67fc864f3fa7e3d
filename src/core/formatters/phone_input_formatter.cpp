/*
 * Rebuilds a phone field's text after each edit: the new text is reduced to its ASCII digits,
 * trunk or country prefixes are dropped for code 90, and the rest is cut to length and grouped
 * again. The caret travels as a count of the digits before it, which regrouping cannot disturb.
 */
#include "core/formatters/phone_input_formatter.h"

#include "core/formatters/text_chars.h"

#include <QStringList>

#include <algorithm>

namespace kav {

namespace {

int digitsBefore(const QString &text, int position)
{
    int count = 0;
    for (int i = 0; i < position; ++i) {
        if (isAsciiDigit(text.at(i).unicode()))
            ++count;
    }
    return count;
}

} // namespace

QString groupedPhoneDigits(const QString &digits)
{
    QStringList pieces;
    qsizetype at = 0;
    for (qsizetype size : {3, 3, 4}) {
        if (at >= digits.size())
            break;
        pieces.append(digits.mid(at, size));
        at += size;
    }
    if (at < digits.size())
        pieces.append(digits.mid(at));
    return pieces.join(QLatin1Char(' '));
}

NationalPhoneInputFormatter::NationalPhoneInputFormatter(std::function<QString()> countryCode)
    : m_countryCode(std::move(countryCode))
{}

TextEditValue NationalPhoneInputFormatter::formatEditUpdate(const TextEditValue &oldValue,
                                                            const TextEditValue &newValue) const
{
    if (newValue.isComposing())
        return newValue;
    const QString &text = newValue.text;
    const QString code = asciiDigits(m_countryCode ? m_countryCode() : QString());
    QString digits = asciiDigits(text);
    int caretDigits = digitsBefore(text, std::clamp(newValue.selectionExtent, 0, int(text.size())));

    if (code == QLatin1String("90")) {
        // The longest prefix is tried first, or "0090" would lose only one zero. A lone "0" stays
        // until a second digit follows. Pasted "05001234567" drops 1, and a caret after its 11
        // digits then counts 10.
        int dropped = 0;
        if (digits.startsWith(QLatin1String("0090")) && digits.size() > 10)
            dropped = 4;
        else if (digits.startsWith(QLatin1String("90")) && (text.startsWith(QLatin1Char('+')) || digits.size() == 12))
            dropped = 2;
        else if (digits.startsWith(QLatin1Char('0')) && digits.size() >= 2)
            dropped = 1;
        digits.remove(0, dropped);
        caretDigits = std::clamp(caretDigits - dropped, 0, int(digits.size()));
    }

    // Backspace over a blank deletes the digit before it.
    const int q = oldValue.selectionBase;
    // In "500 123" with the caret at 4, Backspace gives "500123" and regrouping would just restore
    // the blank; taking the third digit gives "501 23" with the caret at 2.
    if (oldValue.isCaret() && q > 0 && q <= oldValue.text.size() && oldValue.text.size() == text.size() + 1 &&
        oldValue.text.at(q - 1) == QLatin1Char(' ') && newValue.selectionExtent == q - 1 &&
        digits == asciiDigits(oldValue.text) && caretDigits > 0) {
        digits.remove(caretDigits - 1, 1);
        --caretDigits;
    }

    // Outside code 90 the code and the number share 15 digits: code "49" leaves 13.
    const int maxDigits = code == QLatin1String("90") ? 10 : std::max(15 - int(code.size()), 1);
    digits.truncate(maxDigits);

    const QString prefix = code.isEmpty() && text.startsWith(QLatin1Char('+')) ? QStringLiteral("+") : QString();
    const QString formatted = prefix + groupedPhoneDigits(digits);
    const int target = std::min(caretDigits, int(digits.size()));
    int position = int(prefix.size());
    int passed = 0;
    // Stops right after the last counted digit, so the caret lands before a following blank, not
    // after it.
    while (passed < target && position < formatted.size()) {
        if (isAsciiDigit(formatted.at(position).unicode()))
            ++passed;
        ++position;
    }
    return TextEditValue::withCaret(formatted, position);
}

} // namespace kav
