#pragma once

// The month arithmetic of lessonMonthHours, shared with callers that keep a plan's
// calendar in another form.

#include "core/education/lesson_schedule.h"

#include <QList>
#include <QString>

#include <optional>

namespace kav {

// The last step of lessonMonthHours: each month's hours on its lesson dates capped at
// hoursPerDay × its lesson days, then the unplanned hours fill months with room left,
// in month order.
QList<int> spreadMonthHours(const QList<qint64> &hours, qint64 unplanned, const QList<int> &monthlyDays,
                            int hoursPerDay);

// lessonMonthHours with the month of an attended date (from 0, or -1 when no live
// lesson of the plan's months is on it) given by `monthOf`, for callers that keep
// the calendar in another form.
template <typename MonthOf>
std::optional<QList<int>> attendedMonthHours(const QList<AttendedHours> &attended, const QList<int> &monthlyDays,
                                             int hoursPerDay, bool anyLive, MonthOf &&monthOf)
{
    if (!anyLive || monthlyDays.isEmpty())
        return std::nullopt;
    QList<qint64> hours(monthlyDays.size(), 0);
    qint64 unplanned = 0;
    for (const AttendedHours &entry : attended) {
        if (entry.hours < 1)
            continue;
        const qsizetype month = monthOf(entry.date);
        if (month >= 0)
            hours[month] += entry.hours;
        else
            unplanned += entry.hours;
    }
    return spreadMonthHours(hours, unplanned, monthlyDays, hoursPerDay);
}

} // namespace kav
