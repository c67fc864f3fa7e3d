/*
 * Turns stored codes, plans and payments into the Turkish wording and monthly schedules shown for
 * a student. The label functions compare codes and fall through to a last return for the rest. The
 * two plan functions form a chain: one picks the start day, the other sums the money received and
 * hands it to storedInstallmentSchedule.
 */
#include "features/students/student_report_text.h"

#include "core/database/store/overview_types.h"
#include "core/finance/money_math.h"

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

StoredInstallments storedPlanInstallments(const db::Enrollment &plan, const std::vector<db::Payment> &payments,
                                          QDate startDate)
{
    MoneySum paid;
    paid.add(plan.depositCents);
    for (const db::Payment &payment : payments)
        if (payment.enrollmentId == plan.id && payment.note != kDepositPaymentNote)
            paid.add(payment.amountCents);
    // No value means the sum could not be formed, so the plan yields an empty result rather than a
    // schedule built on a wrong amount.
    const std::optional<qint64> received = paid.cents();
    if (!received)
        return {};
    InstallmentScheduleInput input;
    input.months = plan.months;
    input.paidCents = *received;
    input.startDate = startDate;
    input.totalPriceCents = plan.totalPriceCents;
    return storedInstallmentSchedule(input);
}

StoredInstallments planInstallments(const db::Enrollment &plan, const std::vector<db::Payment> &payments,
                                    const QDateTime &registrationDate)
{
    // The conversion comes before date(): at UTC+3 a stored 22:30 UTC belongs to the next local
    // day.
    return storedPlanInstallments(plan, payments,
                                  (plan.startDate ? *plan.startDate : registrationDate).toLocalTime().date());
}

QString instalmentsCutText()
{
    return QStringLiteral("Kayıtlı plan %1 aydan uzun; ilk %1 ay gösteriliyor.").arg(kLongestPlanMonths);
}

QString installmentStateLabel(const InstallmentSummary &due)
{
    // Tested first, so an instalment of 0 with 0 paid reads as paid.
    if (due.paidCents() == due.amountCents())
        return QStringLiteral("Ödendi");
    return due.paidCents() < 1 ? QStringLiteral("Bekliyor") : QStringLiteral("Kısmi ödeme");
}

} // namespace kav
