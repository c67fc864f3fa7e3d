/*
 * Turns dates and stored attendance instants into text keys; validity is checked before any
 * conversion, so an invalid input ends as an empty key.
 */
#include "core/education/lesson_date_key.h"

#include "core/support/time_util.h"

namespace kav {

QString lessonDateKey(const QDate &date)
{
    if (!date.isValid())
        return {};
    return civilDateText(date);
}

QString lessonDateKey(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return {};
    return lessonDateKey(dateTime.date());
}

QDate attendanceDay(const QDateTime &attendanceDate)
{
    if (!attendanceDate.isValid())
        return {};
    constexpr qint64 msecsPerDay = 86'400'000;
    // Dates before 1970 work too: -86,400,000 ms also leaves remainder 0.
    if (attendanceDate.toMSecsSinceEpoch() % msecsPerDay == 0)
        return attendanceDate.toUTC().date();
    return attendanceDate.toLocalTime().date();
}

QString attendanceDateKey(const QDateTime &attendanceDate)
{
    return lessonDateKey(attendanceDay(attendanceDate));
}

} // namespace kav
