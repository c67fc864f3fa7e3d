#include "features/students/plan_texts.h"

#include <algorithm>
#include <cmath>

namespace kav {

QString planStatusLabel(const QString &status)
{
    if (status == QLatin1String("completed"))
        return QStringLiteral("Tamamlandı");
    if (status == QLatin1String("cancelled"))
        return QStringLiteral("İptal");
    return QStringLiteral("Aktif");
}

QString lessonDaysText(qint64 hours, int hoursPerDay)
{
    const int h = std::max(hoursPerDay, 1);
    if (hours % h == 0)
        return QString::number(hours / h);
    // One decimal, a tie rounded away from zero (7.25 days read 7.3).
    return QString::number(std::round(double(hours) / h * 10.0) / 10.0, 'f', 1);
}

} // namespace kav
