/*
 * Converts between typed amounts and whole cents. tryMoneyCents() takes a dot or a comma as either
 * kind of mark and lets the length of the last piece decide whether it holds decimals.
 * groupedMoneyInputText() only adds dots to the text of moneyInputText(), so both share the sign,
 * the comma and the two decimals. figureText() puts a fixed text in place of a missing amount.
 */
#include "core/formatters/money_text.h"

#include "core/formatters/text_chars.h"

#include <QStringList>

namespace kav {

namespace {

// False for empty text, which is how tryMoneyCents() refuses doubled, leading or trailing marks.
bool allDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (!isAsciiDigit(c.unicode()))
            return false;
    }
    return true;
}

} // namespace

std::optional<qint64> tryMoneyCents(const QString &text)
{
    QString s = removePatternSpace(trimPatternSpace(text));
    const bool negative = s.startsWith(QLatin1Char('-'));
    if (negative)
        s.remove(0, 1);

    // Runs of digits separated by single dots or commas.
    QStringList pieces;
    QString current;
    for (QChar c : s) {
        if (c == QLatin1Char('.') || c == QLatin1Char(',')) {
            pieces.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    pieces.append(current);
    for (const QString &piece : pieces) {
        if (!allDigits(piece))
            return std::nullopt;
    }

    QString decimals;
    // One or two digits at the end are decimals, three are a group: "1.23" is 1 lira 23 kuruş,
    // "1.234" is 1234 lira.
    if (pieces.size() >= 2 && pieces.last().size() <= 2)
        decimals = pieces.takeLast();
    // Starts at 1 because the first piece may have any length, so "1234,5" needs no dots.
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        if (pieces.at(i).size() != 3)
            return std::nullopt;
    }

    QString lira = pieces.join(QString());
    while (lira.size() > 1 && lira.startsWith(QLatin1Char('0')))
        lira.remove(0, 1);
    // Ten digits fit 64 bits, even after the multiplication by 100 below. Zeros in front are gone
    // by now and do not count.
    if (lira.size() > 10)
        return std::nullopt;
    const qint64 whole = lira.toLongLong();
    if (whole > kMaxMoneyLira)
        return std::nullopt;

    // Padded on the right: "1,5" means 50 kuruş, not 5.
    const qint64 fraction = decimals.isEmpty() ? 0 : decimals.leftJustified(2, QLatin1Char('0')).toLongLong();
    const qint64 cents = whole * 100 + fraction;
    return negative ? -cents : cents;
}

QString moneyInputText(qint64 cents)
{
    // Unsigned, so that the most negative amount has a magnitude too.
    const quint64 magnitude = cents < 0 ? 0 - quint64(cents) : quint64(cents);
    QString text = cents < 0 ? QStringLiteral("-") : QString();
    text += QString::number(magnitude / 100);
    text += QLatin1Char(',');
    text += QString::number(magnitude % 100).rightJustified(2, QLatin1Char('0'));
    return text;
}

QString groupedMoneyInputText(qint64 cents)
{
    const QString plain = moneyInputText(cents);
    const qsizetype comma = plain.indexOf(QLatin1Char(','));
    const QString whole = plain.left(comma);
    QString grouped;
    qsizetype digitsLeft = 0;
    for (QChar c : whole) {
        if (isAsciiDigit(c.unicode()))
            ++digitsLeft;
    }
    for (QChar c : whole) {
        grouped.append(c);
        // The minus is no digit, so "-123456,00" becomes "-123.456,00" with no dot behind the
        // sign.
        if (isAsciiDigit(c.unicode())) {
            --digitsLeft;
            if (digitsLeft > 0 && digitsLeft % 3 == 0)
                grouped.append(QLatin1Char('.'));
        }
    }
    return grouped + plain.mid(comma);
}

QString uncomputedFigureText()
{
    return QStringLiteral("Hesaplanamıyor");
}

// The pointer must be to a function of the cents alone: default arguments do not count through it,
// so financeMoney() fits and currencyText() does not.
QString figureText(const std::optional<qint64> &cents, QString (*format)(qint64))
{
    return cents ? format(*cents) : uncomputedFigureText();
}

} // namespace kav
