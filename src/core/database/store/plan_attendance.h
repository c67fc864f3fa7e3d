#pragma once

// What a plan's attendance rows mean for its money rules: the lesson days attended
// and the attended hours of each education month. The finance report and the
// student screens count through these; the overviews apply the same rules
// (attendedLessonDays, lessonMonthHours) to their grouped rows.

#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/payment_tables.h"
#include "core/education/lesson_schedule.h"

#include <QList>

#include <optional>
#include <vector>

namespace kav {

// One live row as the plan rules count it: its date key and its hours.
AttendedHours attendedHoursOf(const QDateTime &attendanceDate, qint64 hours);
AttendedHours attendedHoursOf(const db::AttendanceData &row);

// (date key, hours) of each live row of the plan, 0-hour rows included.
QList<AttendedHours> planAttendanceDays(const db::Enrollment &plan, const std::vector<db::AttendanceData> &rows);

// A plan's attended hours: the sum over its live rows (with `positiveOnly`, of the hours
// above 0), none beyond 64 bits. The debt rules count in int, so they take it only when
// every row's hours and the sum fit (`forRules`), as the attendance page does.
struct PlanAttendedHours {
    // A plain count converts: a sum whose rows all fit.
    PlanAttendedHours(qint64 sum = 0)
        : sum(sum)
    {}
    PlanAttendedHours(std::optional<qint64> sum, bool rowsFit)
        : sum(sum)
        , rowsFit(rowsFit)
    {}

    std::optional<qint64> sum;
    bool rowsFit = true;

    std::optional<int> forRules() const;
};
PlanAttendedHours planAttendedHours(const db::Enrollment &plan, const std::vector<db::AttendanceData> &rows,
                                    bool positiveOnly);

// Distinct lesson days among the plan's live rows with hours above 0.
int planAttendedLessons(const db::Enrollment &plan, const std::vector<db::AttendanceData> &rows);

// The plan's attended days spread over its education months by its lesson calendar,
// monthly days and hours per day (given, so a caller that already decoded the
// policy does not decode it again); none without live lessons or monthly days.
std::optional<QList<int>> planMonthHours(const db::Enrollment &plan, const QList<AttendedHours> &days, int hoursPerDay);

// planMonthHours of the plan's live rows with the hours per day of its rules.
std::optional<QList<int>> planAttendanceMonthHours(const db::Enrollment &plan,
                                                   const std::vector<db::AttendanceData> &rows);

} // namespace kav
