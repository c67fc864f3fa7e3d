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

// The monthly schedule of a stored plan from `startDate`: paid is its deposit plus its
// payments other than the registration deposit payment (counted through the deposit
// already). Never throws: no instalments when the stored values, the money received
// included, give no schedule; a plan longer than a device writes is listed up to the bound.
StoredInstallments storedPlanInstallments(const db::Enrollment &plan, const std::vector<db::Payment> &payments,
                                          QDate startDate);
// The same from the plan's start day, or else the registration day.
StoredInstallments planInstallments(const db::Enrollment &plan, const std::vector<db::Payment> &payments,
                                    const QDateTime &registrationDate);

// Said under a schedule that was listed up to the bound only.
QString instalmentsCutText();

// "Ödendi", "Bekliyor" when nothing is paid, else "Kısmi ödeme".
QString installmentStateLabel(const InstallmentSummary &due);

} // namespace kav
