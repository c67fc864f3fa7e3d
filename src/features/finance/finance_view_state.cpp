/*
 * Turns the finance page's choices into plain values: a period chip becomes a pair of local days,
 * a column number becomes a report key or an order in memory, and the active filters become one
 * line of text. The functions keep no state between calls and take what they need as arguments.
 * The two column functions share one fallback, the payment instant, so an unknown column orders by
 * time either way. A student's search key is built on the shown name, so a search matches what the
 * lists display.
 */
#include "features/finance/finance_view_state.h"

#include "core/database/store/finance_report.h"
#include "core/finance/finance_filters.h"
#include "core/formatters/display_text.h"
#include "core/formatters/shown_text.h"
#include "features/finance/finance_widgets.h"

#include <algorithm>
#include <numeric>

namespace kav {

QString financePeriodChipLabel(FinancePeriodChip chip)
{
    switch (chip) {
    case FinancePeriodChip::today:
        return QStringLiteral("Bugün");
    case FinancePeriodChip::thisWeek:
        return QStringLiteral("Bu Hafta");
    case FinancePeriodChip::thisMonth:
        return QStringLiteral("Bu Ay");
    case FinancePeriodChip::lastMonth:
        return QStringLiteral("Geçen Ay");
    case FinancePeriodChip::thisYear:
        return QStringLiteral("Bu Yıl");
    case FinancePeriodChip::allDates:
        return QStringLiteral("Tüm Tarihler");
    }
    // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
    // about a chip without a label.
    return {};
}

QString financePeriodChipKey(FinancePeriodChip chip)
{
    // Indexed by the chip's number, so the order must follow the enum: thisMonth is 2 and gives
    // "this-month". A new chip needs its key at the same position, or the lookup reads a wrong
    // entry or runs past the end.
    static const char *const keys[] = {"today", "this-week", "this-month", "last-month", "this-year", "all-dates"};
    return QString::fromLatin1(keys[int(chip)]);
}

std::pair<QDate, QDate> financePeriodFor(FinancePeriodChip chip, const QDateTime &now,
                                         const std::vector<db::Payment> &payments)
{
    const QDate today = now.toLocalTime().date();
    const QDate monthStart(today.year(), today.month(), 1);
    switch (chip) {
    case FinancePeriodChip::today:
        return {today, today};
    case FinancePeriodChip::thisWeek:
        // dayOfWeek() runs from 1 for Monday to 7 for Sunday: a Wednesday (3) goes back two days,
        // a Monday none.
        return {today.addDays(1 - today.dayOfWeek()), today};
    case FinancePeriodChip::thisMonth:
        return {monthStart, today};
    case FinancePeriodChip::lastMonth:
        // Both ends are counted from the first of this month, which avoids short-month trouble:
        // any day in March gives 1 February to the last of February, and January reaches back into
        // December of the year before.
        return {monthStart.addMonths(-1), monthStart.addDays(-1)};
    case FinancePeriodChip::thisYear:
        return {QDate(today.year(), 1, 1), today};
    case FinancePeriodChip::allDates:
        break;
    }
    // front() below needs at least one payment.
    if (payments.empty())
        return {today, today};
    QDate first = payments.front().paidAt.toLocalTime().date();
    QDate last = first;
    for (const db::Payment &payment : payments) {
        const QDate day = payment.paidAt.toLocalTime().date();
        first = std::min(first, day);
        last = std::max(last, day);
    }
    // The end is today unless a payment is dated later, which then moves it past today.
    return {first, std::max(today, last)};
}

bool isFinanceSortColumn(int column)
{
    return column == financeSort::date || column == financeSort::student || column == financeSort::amount ||
           column == financeSort::receiver;
}

FinancePaymentKey financeSortKey(int column)
{
    switch (column) {
    case financeSort::student:
        return FinancePaymentKey::studentName;
    case financeSort::amount:
        return FinancePaymentKey::amount;
    case financeSort::receiver:
        return FinancePaymentKey::receiverName;
    // Takes the date column and every column without a key of its own.
    default:
        return FinancePaymentKey::paidAt;
    }
}

// Sorts a list of indexes rather than the payments, so that the keys prepared beforehand stay
// matched to their payments by position and each payment is moved only once, at the end.
void sortFinancePayments(std::vector<db::Payment> &payments, const FinanceReport &report, int column, bool ascending)
{
    // The folded keys are made once per payment, not once per comparison.
    std::vector<QString> textKeys;
    std::vector<qint64> instants;
    const bool byText = column == financeSort::student || column == financeSort::receiver;
    const bool byInstant = !byText && column != financeSort::amount;
    if (byInstant) {
        // Comparing local date-times converts them each time; milliseconds compare at once.
        instants.reserve(payments.size());
        for (const db::Payment &payment : payments)
            instants.push_back(payment.paidAt.toMSecsSinceEpoch());
    }
    if (byText) {
        // Students and receivers repeat across payments, so each distinct text is folded once and
        // looked up afterwards.
        QHash<QString, QString> folded;
        textKeys.reserve(payments.size());
        for (const db::Payment &payment : payments) {
            // A student the report has no name for and a payment without a receiver both count as
            // empty text, so such payments stand together.
            const QString text = column == financeSort::student ? report.studentNames().value(payment.studentId)
                                                                : payment.receiverName.value_or(QString());
            auto cached = folded.constFind(text);
            if (cached == folded.constEnd())
                cached = folded.insert(text, financeSearchKey(text));
            textKeys.push_back(*cached);
        }
    }
    std::vector<std::size_t> order(payments.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    auto less = [&](std::size_t a, std::size_t b) {
        const db::Payment &pa = payments[a];
        const db::Payment &pb = payments[b];
        int cmp = 0;
        if (byText)
            cmp = textKeys[a].compare(textKeys[b]);
        else if (column == financeSort::amount)
            cmp = pa.amountCents < pb.amountCents ? -1 : pa.amountCents > pb.amountCents ? 1 : 0;
        else
            cmp = instants[a] < instants[b] ? -1 : instants[a] > instants[b] ? 1 : 0;
        // Ties fall to the id, so distinct ids give one fixed order although std::sort is not
        // stable. Two payments of 500 with ids "a" and "b" come as a, b ascending and b, a
        // descending.
        if (cmp == 0)
            cmp = pa.id.compare(pb.id);
        // Both directions are strict, as std::sort requires; negating the ascending result instead
        // would call equal elements less than each other.
        return ascending ? cmp < 0 : cmp > 0;
    };
    std::sort(order.begin(), order.end(), less);
    std::vector<db::Payment> sorted;
    sorted.reserve(payments.size());
    // The indexes are a permutation, so no payment is moved from twice.
    for (std::size_t index : order)
        sorted.push_back(std::move(payments[index]));
    payments = std::move(sorted);
}

QString financeFilterSummary(const QDate &start, const QDate &end, const QString &method,
                             const std::optional<QString> &receiver, const QString &searchText)
{
    QString text = dateText(start) + QStringLiteral(" – ") + dateText(end);
    // "all" means no method filter and adds nothing to the line.
    if (method != QLatin1String("all"))
        text += QStringLiteral(" • ") + financeMethodLabel(method);
    if (receiver)
        text += QStringLiteral(" • ") + *receiver;
    if (!searchText.isEmpty())
        text += QStringLiteral(" • Arama: ") + searchText;
    return text;
}

QString financeStudentName(const StudentOverview &student)
{
    return shownText(student.firstName + QLatin1Char(' ') + student.lastName);
}

QString financeStudentSearchKey(const StudentOverview &student)
{
    // The name comes before the phone, and a missing phone adds only the separating space.
    return financeSearchKey(financeStudentName(student) + QLatin1Char(' ') + student.phone.value_or(QString()));
}

} // namespace kav
