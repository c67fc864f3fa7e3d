#pragma once

// Date keys ("yyyy-MM-dd") that match attendance marks to planned lesson dates.

#include <QDate>
#include <QDateTime>
#include <QString>

namespace kav {

// The date's own calendar fields as a four-digit year, two-digit month and day;
// empty for an invalid date.
QString lessonDateKey(const QDate &date);
// The calendar date of the date-time in its own time zone, without converting
// between local time and UTC; empty for an invalid date-time.
QString lessonDateKey(const QDateTime &dateTime);

// The day of a stored attendance mark. A mark is stored at 00:00 UTC of its day, and
// the local date of that instant is the day before wherever the clock runs behind
// UTC, so a UTC midnight is of its UTC date. Any other instant (a pulled mark that
// carried a plain time stamp) is of its local date. Invalid for an invalid date-time.
QDate attendanceDay(const QDateTime &attendanceDate);
// Key of a stored attendance mark: its day's key.
QString attendanceDateKey(const QDateTime &attendanceDate);

} // namespace kav
