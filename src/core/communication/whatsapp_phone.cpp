/*
 * Strips a typed phone number to its digits, rewrites local forms with the 90 prefix, and then
 * checks the result's length and first digit.
 */
#include "core/communication/whatsapp_phone.h"

#include "core/formatters/text_chars.h"

#include <algorithm>

namespace kav {

namespace {

bool isPhoneCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return isAsciiDigit(u) || isPatternSpace(u) || u == u'(' || u == u')' || u == u'.' || u == u'-';
}

} // namespace

std::optional<QString> whatsappPhone(const QString &text)
{
    const QString trimmed = trimPatternSpace(text);
    const bool international = trimmed.startsWith(QLatin1Char('+'));
    const QString body = international ? trimmed.mid(1) : trimmed;
    if (body.isEmpty() || !std::all_of(body.begin(), body.end(), isPhoneCharacter))
        return std::nullopt;

    QString digits = asciiDigits(body);
    if (digits.startsWith(QLatin1String("00")))
        digits.remove(0, 2);
    // The leading 0 gives way to 90 even after a plus: "+05001234567" becomes "905001234567".
    if (digits.size() == 11 && digits.startsWith(QLatin1Char('0')))
        digits.replace(0, 1, QStringLiteral("90"));
    else if (digits.size() == 10 && !international)
        digits.prepend(QStringLiteral("90"));

    // This tests the rewritten digits, so "()" passes the character check but fails here with no
    // digits.
    if (digits.startsWith(QLatin1Char('0')) || digits.size() < 8 || digits.size() > 15)
        return std::nullopt;
    return digits;
}

} // namespace kav
