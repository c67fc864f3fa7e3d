#pragma once

// The monthly instalments of a plan's price and how the money received so far
// covers them, oldest first.

#include <QDate>
#include <QList>

namespace kav {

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
    int months = 0;
    // Money received towards the plan: its deposit plus its other live payments.
    qint64 paidCents = 0;
    // The plan's local start day (else the student's registration day).
    QDate startDate;
    qint64 totalPriceCents = 0;
};

// One instalment per month from the start day (clamped to shorter months); none
// for an open-ended plan. Throws ArgumentError "Geçersiz ödeme planı." for fewer
// than one month (an open-ended plan without a price included) or a negative amount.
QList<InstallmentSummary> installmentSchedule(const InstallmentScheduleInput &input);

} // namespace kav
