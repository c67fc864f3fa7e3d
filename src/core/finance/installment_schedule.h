#pragma once

// The monthly instalments of a plan's price and how the money received so far
// covers them, oldest first.

#include <QDate>
#include <QList>

#include <optional>

namespace kav {

// The longest plan a device writes (the plan editor and the store take 1 to 120
// months). A stored plan may hold more; no schedule is built beyond this.
inline constexpr qint64 kLongestPlanMonths = 120;

// One monthly instalment.
class InstallmentSummary {
public:
    InstallmentSummary(QDate dueDate, QDate nextDate, qint64 amountCents, qint64 paidCents);

    // Local calendar day the instalment falls due.
    QDate dueDate() const { return m_dueDate; }
    // The same day rule applied to the following month.
    QDate nextDate() const { return m_nextDate; }
    qint64 amountCents() const { return m_amountCents; }
    // How much of the amount the money already received covers.
    qint64 paidCents() const { return m_paidCents; }

    friend bool operator==(const InstallmentSummary &, const InstallmentSummary &) = default;

private:
    QDate m_dueDate;
    QDate m_nextDate;
    qint64 m_amountCents;
    qint64 m_paidCents;
};

struct InstallmentScheduleInput {
    // As stored: any value, 0 for an open-ended plan.
    qint64 months = 0;
    // Money received towards the plan: its deposit plus its other live payments.
    qint64 paidCents = 0;
    // The plan's local start day (else the student's registration day).
    QDate startDate;
    qint64 totalPriceCents = 0;
};

// One instalment per month from the start day (clamped to shorter months); none
// for an open-ended plan. Throws ArgumentError "Geçersiz ödeme planı." for fewer
// than one month (an open-ended plan without a price included) or a negative amount.
// For the plans a device writes; a longer one is listed up to kLongestPlanMonths.
QList<InstallmentSummary> installmentSchedule(const InstallmentScheduleInput &input);

// A stored plan's instalments, read as far as its values allow.
struct StoredInstallments {
    // None: no schedule can be computed from the stored values (what
    // installmentSchedule refuses); empty for an open-ended plan.
    std::optional<QList<InstallmentSummary>> instalments;
    // The plan holds more months than a device writes: only the first
    // kLongestPlanMonths instalments are listed, each as the whole schedule has it.
    bool cut = false;

    friend bool operator==(const StoredInstallments &, const StoredInstallments &) = default;
};

// The schedule of a stored plan: never throws, never builds more than
// kLongestPlanMonths instalments.
StoredInstallments storedInstallmentSchedule(const InstallmentScheduleInput &input);

} // namespace kav
