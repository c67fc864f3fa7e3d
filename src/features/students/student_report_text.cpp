#include "features/students/student_report_text.h"

#include "core/database/store/overview_types.h"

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

QList<InstallmentSummary> planInstallments(const db::Enrollment &plan, const std::vector<db::Payment> &payments,
                                           const QDateTime &registrationDate)
{
    qint64 paid = plan.depositCents;
    for (const db::Payment &payment : payments)
        if (payment.enrollmentId == plan.id && payment.note != kDepositPaymentNote)
            paid += payment.amountCents;
    InstallmentScheduleInput input;
    input.months = int(plan.months);
    input.paidCents = paid;
    input.startDate = (plan.startDate ? *plan.startDate : registrationDate).toLocalTime().date();
    input.totalPriceCents = plan.totalPriceCents;
    return installmentSchedule(input);
}

QString installmentStateLabel(const InstallmentSummary &due)
{
    if (due.paidCents() == due.amountCents())
        return QStringLiteral("Ödendi");
    return due.paidCents() < 1 ? QStringLiteral("Bekliyor") : QStringLiteral("Kısmi ödeme");
}

} // namespace kav
