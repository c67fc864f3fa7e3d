#pragma once

// Texts the plan cards share.

#include <QString>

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

} // namespace kav
