/*
 * Converts instants between QDateTime, stored integers and text. Writing goes through putPadded
 * and putDate into stack buffers, while reading matches one pattern and then checks the ranges it
 * leaves open. Stored seconds round down, and text output cuts to milliseconds.
 */
#include "core/support/time_util.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace kav {

namespace {
// Division rounding down, where C++ rounds toward zero: for -1500 / 1000 the quotient is -1 with
// remainder -500, so it is lowered to -2. `b` must not be zero.
qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Writes the value with at least `width` digits (a minus sign in front of
// them when negative) and returns the end. Payload texts are written in
// one go: they are made for every event.
char16_t *putPadded(char16_t *out, int value, int width)
{
    // Widened before negation, as the smallest int has no positive counterpart in int.
    qint64 rest = value;
    if (rest < 0) {
        *out++ = u'-';
        rest = -rest;
    }
    // Digits come out lowest first, so they wait here and are copied backwards.
    char16_t digits[20];
    int count = 0;
    do {
        digits[count++] = char16_t(u'0' + rest % 10);
        rest /= 10;
    } while (rest > 0);
    // Width counts digits without the sign: 7 at width 3 gives "007", -5 at width 4 gives "-0005".
    for (int i = count; i < width; ++i)
        *out++ = u'0';
    while (count > 0)
        *out++ = digits[--count];
    return out;
}

char16_t *putDate(char16_t *out, const QDate &date)
{
    out = putPadded(out, date.year(), 4);
    *out++ = u'-';
    out = putPadded(out, date.month(), 2);
    *out++ = u'-';
    return putPadded(out, date.day(), 2);
}
} // namespace

qint64 toStoredSeconds(const QDateTime &instant)
{
    return floorDiv(instant.toMSecsSinceEpoch(), 1000);
}

QDateTime fromStoredSeconds(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
}

qint64 toStoredMillis(const QDateTime &instant)
{
    return instant.toMSecsSinceEpoch();
}

QString isoUtc(const QDateTime &instant)
{
    const QDateTime utc = instant.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    // putPadded checks no bounds, so the buffer must hold the longest result; even an 11-character
    // year makes only 31 characters.
    char16_t text[64];
    char16_t *out = putDate(text, d);
    *out++ = u'T';
    out = putPadded(out, t.hour(), 2);
    *out++ = u':';
    out = putPadded(out, t.minute(), 2);
    *out++ = u':';
    out = putPadded(out, t.second(), 2);
    *out++ = u'.';
    out = putPadded(out, t.msec(), 3);
    *out++ = u'Z';
    return QString(reinterpret_cast<const QChar *>(text), out - text);
}

std::optional<QDateTime> parseIso8601(const QString &text)
{
    // Hyphens and colons are optional. For "20250131" the year first takes six digits, then backs
    // off to four so that month and day still match.
    static const QRegularExpression re(QStringLiteral(
        R"(^\s*([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?\s*(Z|z|[+-]\d\d(?::?\d\d)?)?)?\s*$)"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // The pattern admits any two digits, so QDate refuses dates such as 2025-02-30.
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid() || date.month() != m.captured(2).toInt() || date.day() != m.captured(3).toInt())
        return std::nullopt;
    int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    int msec = 0;
    // The fraction is cut or filled to three digits: "5" gives 500 ms, "123456" gives 123 ms.
    if (!m.captured(7).isEmpty())
        msec = m.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
    // 24:00 is not accepted; leap seconds neither.
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const QTime time(hour, minute, second, msec);
    const QString zone = m.captured(8);
    if (zone.isEmpty())
        return QDateTime(date, time, Qt::LocalTime);
    if (zone == QLatin1String("Z") || zone == QLatin1String("z"))
        return QDateTime(date, time, QTimeZone::utc());
    const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
    // Without its sign and colon, "+03:30", "+0330" and "+03" read alike; the last has no minutes.
    QString digits = zone.mid(1);
    digits.remove(QLatin1Char(':'));
    const int offHours = digits.left(2).toInt();
    const int offMinutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
    if (offMinutes > 59)
        return std::nullopt;
    // 12:00 at +03:00 is an offset of 10800 seconds and comes back as 09:00 UTC.
    return QDateTime(date, time, QTimeZone(sign * (offHours * 3600 + offMinutes * 60))).toUTC();
}

QString civilDateText(const QDate &date)
{
    char16_t text[32];
    const char16_t *end = putDate(text, date);
    return QString(reinterpret_cast<const QChar *>(text), end - text);
}

QString civilDateText(const QDateTime &instant)
{
    // The day depends on the local zone, so an instant late in the UTC evening can give the next
    // date.
    return civilDateText(instant.toLocalTime().date());
}

QDateTime nowUtc()
{
    return QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch(), QTimeZone::utc());
}

} // namespace kav
