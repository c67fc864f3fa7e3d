/*
 * Splits a plan's price into monthly amounts and pours the received money over them in date order.
 * storedInstallmentSchedule() does the work and leaves the list unset for values it cannot use;
 * installmentSchedule() runs it and turns an unset list into an exception. Due dates come from
 * dayInMonth(), which counts months from January of the start year.
 */
#include "core/finance/installment_schedule.h"

#include "core/support/errors.h"

#include <algorithm>

namespace kav {

namespace {

// Day `day` of the month `offset` months after the first month of `year`,
// clamped to that month's length.
QDate dayInMonth(int year, qint64 offset, int day)
{
    // Offset 0 is January: a November start has offset 10, and two months on, 12 gives January of
    // the next year.
    const int y = year + int(offset / 12);
    const int m = int(offset % 12) + 1;
    const int last = QDate(y, m, 1).daysInMonth();
    // The wanted day is the plan's start day each time, so a start on the 31st gives 28 or 29
    // February and then 31 March again.
    return QDate(y, m, std::clamp(day, 1, last));
}

} // namespace

InstallmentSummary::InstallmentSummary(QDate dueDate, QDate nextDate, qint64 amountCents, qint64 paidCents)
    : m_dueDate(dueDate)
    , m_nextDate(nextDate)
    , m_amountCents(amountCents)
    , m_paidCents(paidCents)
{}

QList<InstallmentSummary> installmentSchedule(const InstallmentScheduleInput &input)
{
    StoredInstallments stored = storedInstallmentSchedule(input);
    if (!stored.instalments)
        throw ArgumentError(QStringLiteral("Geçersiz ödeme planı."));
    return std::move(*stored.instalments);
}

StoredInstallments storedInstallmentSchedule(const InstallmentScheduleInput &input)
{
    StoredInstallments stored;
    if (input.months == 0 && input.totalPriceCents > 0 && input.paidCents >= 0) {
        // An empty list, not an unset one: an open-ended plan is valid, and its start date is not
        // looked at.
        stored.instalments.emplace();
        return stored;
    }
    if (input.months < 1 || input.totalPriceCents < 0 || input.paidCents < 0 || !input.startDate.isValid())
        return stored;

    const int year = input.startDate.year();
    const qint64 firstMonth = input.startDate.month() - 1;
    const int day = input.startDate.day();
    const qint64 listed = std::min(input.months, kLongestPlanMonths);
    stored.cut = listed < input.months;
    qint64 remaining = input.paidCents;
    QList<InstallmentSummary> &schedule = stored.instalments.emplace();
    schedule.reserve(listed);
    for (qint64 i = 0; i < listed; ++i) {
        // Divides by the plan's own months, not by the listed ones, so a cut list keeps its true
        // amounts. 1000 over 3 months gives 334, 333, 333; 500 received then covers 334, 166 and
        // 0.
        const qint64 amount = input.totalPriceCents / input.months + (i < input.totalPriceCents % input.months ? 1 : 0);
        const qint64 paid = std::clamp<qint64>(remaining, 0, amount);
        remaining -= paid;
        schedule.append(InstallmentSummary(dayInMonth(year, firstMonth + i, day),
                                           dayInMonth(year, firstMonth + i + 1, day), amount, paid));
    }
    return stored;
}

} // namespace kav
