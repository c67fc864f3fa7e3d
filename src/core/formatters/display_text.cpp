/*
 * Formats amounts, numbers and dates with fixed Turkish marks and names. currencyText() splits an
 * amount into a sign and an unsigned magnitude, so that rounding and grouping work on digits
 * alone. The "TL" forms take their digits from the money input texts instead, so they match what
 * an amount field shows. Names come from tables read through fixedName(), which bounds the index.
 */
#include "core/formatters/display_text.h"

#include "core/formatters/money_text.h"

#include <cmath>
#include <iterator>

namespace kav {

namespace {

// Unsigned, so that the most negative amount has a magnitude too.
quint64 magnitudeOf(qint64 value)
{
    // Unsigned subtraction wraps by definition, so the lowest qint64 gives 2^63, where negating it
    // as a signed value would overflow.
    return value < 0 ? 0 - quint64(value) : quint64(value);
}

QString groupedDigits(quint64 whole)
{
    const QString digits = QString::number(whole);
    QString grouped;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A dot goes in when the digits still to come are a multiple of three: in 1234567 before
        // the 2 and before the 5.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped.append(QLatin1Char('.'));
        grouped.append(digits.at(i));
    }
    return grouped;
}

const QString &fixedName(const QString *table, std::size_t count, int index)
{
    // Static because a reference to it is returned.
    static const QString none;
    // Numbers count from 1, slots from 0. The lower bound is tested first, so a negative index is
    // never cast to a huge unsigned one.
    return index >= 1 && std::size_t(index) <= count ? table[index - 1] : none;
}

} // namespace

QString financeMoney(qint64 cents)
{
    return currencyText(cents, 2);
}

QString currencyText(qint64 cents, int decimals)
{
    const quint64 magnitude = magnitudeOf(cents);
    if (decimals <= 0) {
        // Whole lira, halves up (away from zero, as the sign is written apart); an amount
        // that rounds to nothing shows no sign.
        const quint64 lira = magnitude / 100 + (magnitude % 100 >= 50 ? 1 : 0);
        // -49 rounds to 0 lira and shows "₺0"; -50 shows "-₺1".
        return (cents < 0 && lira > 0 ? QStringLiteral("-₺") : QStringLiteral("₺")) + groupedDigits(lira);
    }
    QString text = cents < 0 ? QStringLiteral("-₺") : QStringLiteral("₺");
    text += groupedDigits(magnitude / 100);
    text += QLatin1Char(',');
    // 5 kuruş must read "05", or 1,05 would look like 1,5.
    text += QString::number(magnitude % 100).rightJustified(2, QLatin1Char('0'));
    return text;
}

QString groupedMoneyTl(qint64 cents)
{
    return groupedMoneyInputText(cents) + QStringLiteral(" TL");
}

QString plainMoneyTl(qint64 cents)
{
    return moneyInputText(cents) + QStringLiteral(" TL");
}

QString oneDecimalText(double value)
{
    // Infinity and NaN have no integer value for the cast below, so Qt's own text is given for
    // them.
    if (!std::isfinite(value))
        return QString::number(value);
    // Rounding to whole tenths first lets a carry reach the integer part: 9.96 gives 100 tenths
    // and so "10", 2.333 gives 23 and so "2,3".
    const double tenths = std::round(std::abs(value) * 10.0);
    const auto whole = static_cast<quint64>(tenths / 10.0);
    const int decimal = int(tenths - double(whole) * 10.0);
    // The test on tenths keeps -0.04, which rounds to nothing, from showing as "-0".
    QString text = value < 0 && tenths > 0 ? QStringLiteral("-") : QString();
    text += QString::number(whole);
    if (decimal != 0)
        text += QLatin1Char(',') + QString::number(decimal);
    return text;
}

QString dateText(const QDate &date)
{
    return date.toString(QStringLiteral("dd.MM.yyyy"));
}

QString dateText(const QDateTime &instant)
{
    // Converted first, as an instant held in UTC may fall on another calendar day in local time.
    return instant.toLocalTime().toString(QStringLiteral("dd.MM.yyyy"));
}

QString dateTimeText(const QDateTime &instant)
{
    return instant.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

QString monthYearText(const QDate &date)
{
    return date.toString(QStringLiteral("MM.yyyy"));
}

QString monthYearText(const QDateTime &instant)
{
    return instant.toLocalTime().toString(QStringLiteral("MM.yyyy"));
}

QString turkishMonthName(int month)
{
    static const QString names[] = {
        QStringLiteral("Ocak"),  QStringLiteral("Şubat"),   QStringLiteral("Mart"),   QStringLiteral("Nisan"),
        QStringLiteral("Mayıs"), QStringLiteral("Haziran"), QStringLiteral("Temmuz"), QStringLiteral("Ağustos"),
        QStringLiteral("Eylül"), QStringLiteral("Ekim"),    QStringLiteral("Kasım"),  QStringLiteral("Aralık"),
    };
    return fixedName(names, std::size(names), month);
}

QString turkishWeekdayName(int isoWeekday)
{
    static const QString names[] = {
        QStringLiteral("Pzt"), QStringLiteral("Sal"), QStringLiteral("Çar"), QStringLiteral("Per"),
        QStringLiteral("Cum"), QStringLiteral("Cmt"), QStringLiteral("Paz"),
    };
    return fixedName(names, std::size(names), isoWeekday);
}

QString turkishWeekdayShortName(int isoWeekday)
{
    static const QString names[] = {
        QStringLiteral("Pt"), QStringLiteral("Sa"), QStringLiteral("Ça"), QStringLiteral("Pe"),
        QStringLiteral("Cu"), QStringLiteral("Ct"), QStringLiteral("Pa"),
    };
    return fixedName(names, std::size(names), isoWeekday);
}

} // namespace kav
