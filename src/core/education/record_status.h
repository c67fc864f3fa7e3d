#pragma once

// The statuses a plan and a student's education take. A back-end may hold any text in
// these columns; a value outside the set reads as the column's default ("active",
// "continuing") on every screen, total, filter and export alike, and the SQL
// conditions below select the same plans as planStatusOf.

#include <QAnyStringView>
#include <QString>

namespace kav {

enum class PlanStatus { active, completed, cancelled };

PlanStatus planStatusOf(QAnyStringView stored);
// The stored form: "active", "completed" or "cancelled".
QString planStatusText(PlanStatus status);
// Active and completed plans count in the sums, the lists and the education status.
inline bool isCountedPlan(PlanStatus status)
{
    return status != PlanStatus::cancelled;
}
inline bool isCountedPlanStatus(QAnyStringView stored)
{
    return isCountedPlan(planStatusOf(stored));
}
// SQL conditions on a plan's status column (`column`, e.g. "status" or "e.status").
QString countedPlanStatusSql(const QString &column);
QString completedPlanStatusSql(const QString &column);

enum class EducationStatus { continuing, completed };

EducationStatus educationStatusOf(QAnyStringView stored);
// The stored form: "continuing" or "completed".
QString educationStatusText(EducationStatus status);

} // namespace kav
