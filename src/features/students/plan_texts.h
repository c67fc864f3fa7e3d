#pragma once

// Texts the plan cards share.

#include <QString>

#include <algorithm>
#include <limits>

namespace kav {

// Title of a plan whose service name is not found.
inline QString unnamedPlanTitle()
{
    return QStringLiteral("Hizmeti belirtilmemiş eğitim");
}

// "Tamamlandı", "İptal", or "Aktif" for any other status.
QString planStatusLabel(const QString &status);

// Hours as lesson days with a decimal point: "2.3" for 7 hours of 3, "2" for 6.
QString lessonDaysText(qint64 hours, int hoursPerDay);

// A stored count the debt rules take as it is (they count in int).
inline bool fitsInt(qint64 value)
{
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}
// A stored count brought into int's range, for a rule whose result is not used beyond it.
inline int clampedInt(qint64 value)
{
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace kav
