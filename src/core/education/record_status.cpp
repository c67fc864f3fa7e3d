/*
 * Maps stored status text to enums and back, with the SQL builders following the same fallback:
 * text outside the known set counts as active or continuing.
 */
#include "core/education/record_status.h"

namespace kav {

PlanStatus planStatusOf(QAnyStringView stored)
{
    if (stored == QLatin1String("completed"))
        return PlanStatus::completed;
    if (stored == QLatin1String("cancelled"))
        return PlanStatus::cancelled;
    return PlanStatus::active;
}

QString planStatusText(PlanStatus status)
{
    switch (status) {
    case PlanStatus::completed:
        return QStringLiteral("completed");
    case PlanStatus::cancelled:
        return QStringLiteral("cancelled");
    case PlanStatus::active:
        break;
    }
    return QStringLiteral("active");
}

QString countedPlanStatusSql(const QString &column)
{
    // IS NOT also holds for NULL, where <> would give NULL and drop the row, so a plan without a
    // status counts, as planStatusOf reads it.
    return column + QStringLiteral(" IS NOT 'cancelled'");
}

QString completedPlanStatusSql(const QString &column)
{
    return column + QStringLiteral(" IS 'completed'");
}

EducationStatus educationStatusOf(QAnyStringView stored)
{
    return stored == QLatin1String("completed") ? EducationStatus::completed : EducationStatus::continuing;
}

QString educationStatusText(EducationStatus status)
{
    return status == EducationStatus::completed ? QStringLiteral("completed") : QStringLiteral("continuing");
}

} // namespace kav
