/*
 * Turns a plan's status and its lesson hours into the short Turkish texts shown for it.
 */
#include "features/students/plan_texts.h"

#include "core/education/record_status.h"

#include <algorithm>
#include <cmath>

namespace kav {

QString planStatusLabel(const QString &status)
{
    switch (planStatusOf(status)) {
    case PlanStatus::completed:
        return QStringLiteral("Tamamlandı");
    case PlanStatus::cancelled:
        return QStringLiteral("İptal");
    case PlanStatus::active:
        break;
    }
    return QStringLiteral("Aktif");
}

QString lessonDaysText(qint64 hours, int hoursPerDay)
{
    // A zero or negative day length counts as 1, which avoids dividing by zero. Uneven hours keep
    // their decimal even when rounding fills it: 59 hours of 30 read "2.0".
    const int h = std::max(hoursPerDay, 1);
    if (hours % h == 0)
        return QString::number(hours / h);
    // One decimal, a tie rounded away from zero (7.25 days read 7.3).
    return QString::number(std::round(double(hours) / h * 10.0) / 10.0, 'f', 1);
}

} // namespace kav
