#pragma once

// Labels shared by the student report and the student CSV.

#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/payment_tables.h"
#include "core/finance/installment_schedule.h"

#include <QString>

#include <vector>

namespace kav {

// The Turkish label of a stored status code; an unknown code as it is.
QString recordStatusLabel(const QString &status);

// "Anne", "Baba", else "Veli".
QString guardianRelationLabel(const QString &relation);

// The monthly schedule of a plan: paid is its deposit plus its payments other than the
// registration deposit payment (counted through the deposit already), from its start day
// or else the registration day. Throws the schedule's ArgumentError for a plan it refuses.
QList<InstallmentSummary> planInstallments(const db::Enrollment &plan, const std::vector<db::Payment> &payments,
                                           const QDateTime &registrationDate);

// "Ödendi", "Bekliyor" when nothing is paid, else "Kısmi ödeme".
QString installmentStateLabel(const InstallmentSummary &due);

} // namespace kav
