#pragma once

// Character classes shared by the text rules of amounts and phone numbers.

#include <QChar>
#include <QString>

namespace kav {

// The white space that ECMAScript-style patterns mean by \s; typed amounts and
// pasted phone numbers carry no-break and thin spaces from other programs.
constexpr bool isPatternSpace(char16_t c) noexcept
{
    switch (c) {
    case u'\t':
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case u' ':
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Only ASCII digits count: Arabic-Indic and other digits are not amounts.
constexpr bool isAsciiDigit(char16_t c) noexcept
{
    return c >= u'0' && c <= u'9';
}

// Text without leading and trailing pattern white space.
QString trimPatternSpace(const QString &text);

// Text with every pattern white space character removed.
QString removePatternSpace(const QString &text);

// The ASCII digits of the text, in order.
QString asciiDigits(const QString &text);

} // namespace kav
