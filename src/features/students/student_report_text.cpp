#include "features/students/student_report_text.h"

namespace kav {

QString recordStatusLabel(const QString &status)
{
    if (status == QLatin1String("active"))
        return QStringLiteral("Aktif");
    if (status == QLatin1String("completed"))
        return QStringLiteral("Tamamlandı");
    if (status == QLatin1String("cancelled"))
        return QStringLiteral("İptal");
    if (status == QLatin1String("deceased"))
        return QStringLiteral("Vefat Etti");
    if (status == QLatin1String("missing"))
        return QStringLiteral("Bilgi Yok");
    return status;
}

QString guardianRelationLabel(const QString &relation)
{
    if (relation == QLatin1String("mother"))
        return QStringLiteral("Anne");
    if (relation == QLatin1String("father"))
        return QStringLiteral("Baba");
    return QStringLiteral("Veli");
}

} // namespace kav
