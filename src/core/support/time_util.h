#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

namespace kav {

// Whole seconds since the epoch, the sub-second part dropped towards the
// earlier second (also before 1970), as date-time columns store them.
qint64 toStoredSeconds(const QDateTime &instant);
// The stored seconds as a local-time value (not marked as UTC).
QDateTime fromStoredSeconds(qint64 seconds);

// Whole milliseconds since the epoch, as the raw sync tables store them.
qint64 toStoredMillis(const QDateTime &instant);

// "2025-01-31T09:05:00.000Z": the instant in UTC with milliseconds.
QString isoUtc(const QDateTime &instant);

// Reads an ISO 8601 date or date-time (optional fraction, optional Z or
// offset; without a zone it is local time). Returns nothing when it does not parse.
std::optional<QDateTime> parseIso8601(const QString &text);

// Local calendar date of an instant: "yyyy-MM-dd" with the year padded to four digits.
QString civilDateText(const QDateTime &instant);
QString civilDateText(const QDate &date);

// Current instant in UTC, truncated to the millisecond.
QDateTime nowUtc();

} // namespace kav
