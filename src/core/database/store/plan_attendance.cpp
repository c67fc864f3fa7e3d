/*
 * Turns a plan's attendance rows into the figures its money rules use. Each function skips deleted
 * rows and rows of other plans, so callers may pass a mixed list. Lesson counts and month hours go
 * through planAttendanceDays, while the plain hour total is summed separately.
 */
#include "core/database/store/plan_attendance.h"

#include "core/education/lesson_date_key.h"
#include "core/finance/education_pricing.h"
#include "core/finance/money_math.h"

namespace kav {

// Narrows 64-bit hours to int: 3000000000 becomes 1048576 and -5 becomes -1, so a negative value
// still reads as below 0.
AttendedHours attendedHoursOf(const QDateTime &attendanceDate, qint64 hours)
{
    // Stored hours are 0..24; the clamp only keeps a corrupt row from overflowing.
    return {attendanceDateKey(attendanceDate), int(std::clamp<qint64>(hours, -1, 1 << 20))};
}

AttendedHours attendedHoursOf(const db::AttendanceData &row)
{
    return attendedHoursOf(row.attendanceDate, row.hours);
}

QList<AttendedHours> planAttendanceDays(const db::Enrollment &plan, const std::vector<db::AttendanceData> &rows)
{
    QList<AttendedHours> days;
    for (const db::AttendanceData &row : rows) {
        if (row.deletedAt || !row.enrollmentId || *row.enrollmentId != plan.id)
            continue;
        days.append(attendedHoursOf(row));
    }
    return days;
}

std::optional<int> PlanAttendedHours::forRules() const
{
    // No value means the hours cannot be counted in int, which is different from 0 hours.
    return rowsFit && sum && fitsInt(*sum) ? std::optional<int>(int(*sum)) : std::nullopt;
}

PlanAttendedHours planAttendedHours(const db::Enrollment &plan, const std::vector<db::AttendanceData> &rows,
                                    bool positiveOnly)
{
    MoneySum sum;
    bool rowsFit = true;
    for (const db::AttendanceData &row : rows) {
        if (row.deletedAt || !row.enrollmentId || *row.enrollmentId != plan.id)
            continue;
        // Tested before the positiveOnly filter, so a row too large for int blocks forRules even
        // when its hours are not added.
        rowsFit = rowsFit && fitsInt(row.hours);
        if (!positiveOnly || row.hours > 0)
            sum.add(row.hours);
    }
    return {sum.cents(), rowsFit};
}

int planAttendedLessons(const db::Enrollment &plan, const std::vector<db::AttendanceData> &rows)
{
    return attendedLessonDays(planAttendanceDays(plan, rows));
}

std::optional<QList<int>> planMonthHours(const db::Enrollment &plan, const QList<AttendedHours> &days, int hoursPerDay)
{
    // A plan without a schedule passes an empty text.
    return liveLessonMonthHours(
        days, parseMonthlyDays(plan.monthlyDays), hoursPerDay,
        liveLessonDatesUtf8(plan.lessonSchedule ? plan.lessonSchedule->toUtf8() : QByteArray()));
}

std::optional<QList<int>> planAttendanceMonthHours(const db::Enrollment &plan,
                                                   const std::vector<db::AttendanceData> &rows)
{
    return planMonthHours(plan, planAttendanceDays(plan, rows), plan.educationRules().hoursPerDay());
}

} // namespace kav
