#include "core/support/time_util.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace kav {

namespace {
qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

QString pad(int value, int width)
{
    const bool negative = value < 0;
    QString digits = QString::number(negative ? -qint64(value) : qint64(value)).rightJustified(width, QLatin1Char('0'));
    return negative ? QLatin1Char('-') + digits : digits;
}
} // namespace

qint64 toStoredSeconds(const QDateTime &instant) { return floorDiv(instant.toMSecsSinceEpoch(), 1000); }

QDateTime fromStoredSeconds(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime); }

qint64 toStoredMillis(const QDateTime &instant) { return instant.toMSecsSinceEpoch(); }

QString isoUtc(const QDateTime &instant)
{
    const QDateTime utc = instant.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    return pad(d.year(), 4) + QLatin1Char('-') + pad(d.month(), 2) + QLatin1Char('-') + pad(d.day(), 2)
        + QLatin1Char('T') + pad(t.hour(), 2) + QLatin1Char(':') + pad(t.minute(), 2) + QLatin1Char(':')
        + pad(t.second(), 2) + QLatin1Char('.') + pad(t.msec(), 3) + QLatin1Char('Z');
}

std::optional<QDateTime> parseIso8601(const QString &text)
{
    static const QRegularExpression re(QStringLiteral(
        R"(^\s*([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?\s*(Z|z|[+-]\d\d(?::?\d\d)?)?)?\s*$)"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid() || date.month() != m.captured(2).toInt() || date.day() != m.captured(3).toInt())
        return std::nullopt;
    int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    int msec = 0;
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
    QString digits = zone.mid(1);
    digits.remove(QLatin1Char(':'));
    const int offHours = digits.left(2).toInt();
    const int offMinutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
    if (offMinutes > 59)
        return std::nullopt;
    return QDateTime(date, time, QTimeZone(sign * (offHours * 3600 + offMinutes * 60))).toUTC();
}

QString civilDateText(const QDate &date)
{
    return pad(date.year(), 4) + QLatin1Char('-') + pad(date.month(), 2) + QLatin1Char('-') + pad(date.day(), 2);
}

QString civilDateText(const QDateTime &instant) { return civilDateText(instant.toLocalTime().date()); }

QDateTime nowUtc()
{
    return QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch(), QTimeZone::utc());
}

} // namespace kav
