#pragma once

#include <QDate>

#include <algorithm>

namespace kav {

// The months the student card's calendars page through: the days a device writes and
// the back-end keeps run from 2020 to 2100.
inline QDate firstCalendarMonth()
{
    return QDate(2020, 1, 1);
}
inline QDate lastCalendarMonth()
{
    return QDate(2100, 12, 1);
}
// The first of the day's month, kept within those months.
inline QDate boundedCalendarMonth(const QDate &day)
{
    if (!day.isValid())
        return firstCalendarMonth();
    return std::clamp(QDate(day.year(), day.month(), 1), firstCalendarMonth(), lastCalendarMonth());
}

} // namespace kav
