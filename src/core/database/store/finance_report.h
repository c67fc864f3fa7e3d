#pragma once

// What the finance page computes from one branch's finance snapshot: lookups,
// collections per month, what each plan still owes against its price,
// overpayments, the payment filters, the planned monthly dues and the CSV export.
// Nothing here reads the database.

#include "core/database/store/overview_types.h"
#include "core/finance/finance_filters.h"
#include "core/finance/money_math.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace kav {

// "Nakit", "Kredi Kartı", "Havale / EFT"; any other stored method as it is.
QString financeMethodLabel(const QString &method);

// One open monthly instalment of a plan. The student and the plan are rows of the
// report's snapshot, which outlives every report that shares it.
struct FinancePlannedDue {
    const StudentOverview *student = nullptr;
    const db::Enrollment *enrollment = nullptr;
    // Local midnight of the instalment's due day.
    QDateTime dueDate;
    // The unpaid part of the instalment.
    qint64 openCents = 0;
};

// One selection of payments, in a chosen order, without copies of their rows: the
// positions of the chosen rows in a shared list (a snapshot's payments).
class FinancePayments {
public:
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = db::Payment;
        using difference_type = std::ptrdiff_t;
        using pointer = const db::Payment *;
        using reference = const db::Payment &;

        Iterator() = default;
        Iterator(const FinancePayments *list, std::size_t at)
            : m_list(list)
            , m_at(at)
        {}
        reference operator*() const { return (*m_list)[m_at]; }
        pointer operator->() const { return &(*m_list)[m_at]; }
        Iterator &operator++()
        {
            ++m_at;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator was = *this;
            ++m_at;
            return was;
        }
        friend bool operator==(const Iterator &, const Iterator &) = default;

    private:
        const FinancePayments *m_list = nullptr;
        std::size_t m_at = 0;
    };

    FinancePayments() = default;
    // The whole list, in its order.
    FinancePayments(std::shared_ptr<const std::vector<db::Payment>> rows);
    // A list of its own (small lists and tests).
    FinancePayments(std::vector<db::Payment> rows);
    // The rows at the positions, in the positions' order.
    FinancePayments(std::shared_ptr<const std::vector<db::Payment>> rows, std::vector<quint32> positions);

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    const db::Payment &operator[](std::size_t i) const { return (*m_rows)[m_positions ? (*m_positions)[i] : i]; }
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, size()}; }

private:
    std::shared_ptr<const std::vector<db::Payment>> m_rows;
    std::shared_ptr<const std::vector<quint32>> m_positions;
};

// The keys by which the payments list can be ordered; equal keys go by id.
enum class FinancePaymentKey { paidAt, studentName, amount, receiverName };

struct FinancePaymentOrder {
    FinancePaymentKey key = FinancePaymentKey::paidAt;
    bool ascending = false;
};

// Immutable after construction. A counted plan is a live plan of the snapshot,
// "active" or "completed", whose student has an overview (is live and active).
// Stored values may give a record no figure (sums beyond 64 bits, a plan that gives
// no instalments): that record's figure says so, and every total leaves it out and
// counts it (MoneyTotal::leftOut); the other records' figures stay as they are.
class FinanceReport {
public:
    // Shares the snapshot: built off the UI thread from the store's own value, never a copy.
    explicit FinanceReport(std::shared_ptr<const FinanceSnapshot> snapshot);
    explicit FinanceReport(FinanceSnapshot snapshot);
    // The same report, made from one of an earlier snapshot: what stands only on payments
    // and names unchanged since is taken from it rather than made again.
    FinanceReport(std::shared_ptr<const FinanceSnapshot> snapshot, const FinanceReport &previous);

    const FinanceSnapshot &snapshot() const { return *m_snapshot; }
    // The overviews by student id (live, active students only).
    const QHash<QString, StudentOverview> &studentById() const { return m_studentById; }
    // "First Last" of every student row, archived ones included.
    const QHash<QString, QString> &studentNames() const { return m_studentNames; }
    const QHash<QString, db::Enrollment> &enrollmentById() const { return m_enrollmentById; }
    // Distinct receiver names as written (blank ones left out), in code-unit order.
    const QStringList &receivers() const { return m_receivers; }
    // Every payment's search key by id, gathered on each call: the list searches them by position.
    QHash<QString, QString> paymentSearchKeys() const;
    // Every payment's amount by local month of `paid_at`; the key is year × 12 + month.
    // A month whose sum is beyond 64 bits is left out and listed in uncomputedMonths().
    const QMap<int, qint64> &monthlyCollectedCents() const { return m_monthlyCollectedCents; }
    const QSet<int> &uncomputedMonths() const { return m_uncomputedMonths; }
    // Per counted plan: its deposit plus its other payments.
    const QHash<QString, qint64> &collectedByEnrollment() const { return m_collectedByEnrollment; }
    // Per counted plan: what it still owes against its price.
    const QHash<QString, qint64> &dueByEnrollment() const { return m_dueByEnrollment; }
    // Counted plans whose collected amount or due cannot be computed: they are in
    // neither map above and are left out of every total.
    const QSet<QString> &uncomputedPlans() const { return m_uncomputedPlans; }
    // Plans with an open due whose stored values give no instalments: no planned dues.
    const QSet<QString> &uncomputedDuePlans() const { return m_uncomputedDuePlans; }
    // Plans longer than a device writes: their planned dues stop at kLongestPlanMonths.
    const QSet<QString> &cutPlans() const { return m_cutPlans; }
    const QSet<QString> &studentsWithPlans() const { return m_studentsWithPlans; }
    // Every payment of the snapshot, deposits and archived students' included.
    MoneyTotal totalCollected() const { return m_totalCollected; }
    // What the counted plans collected above their prices.
    MoneyTotal advance() const { return m_advance; }
    // What is due by attendance.
    MoneyTotal attendanceDue() const;
    // The open contract balance.
    MoneyTotal outstanding() const;
    // What plans without a start date still owe (they have no instalments).
    MoneyTotal unscheduled() const { return m_unscheduled; }
    // The totals above as amounts alone, 0 for a total that cannot be computed.
    qint64 totalCollectedCents() const { return totalCollected().cents.value_or(0); }
    qint64 advanceCents() const { return advance().cents.value_or(0); }
    qint64 attendanceDueCents() const { return attendanceDue().cents.value_or(0); }
    qint64 outstandingCents() const { return outstanding().cents.value_or(0); }
    qint64 unscheduledCents() const { return unscheduled().cents.value_or(0); }

    // Students with an open contract balance (among those whose balance can be computed).
    int debtorCount() const;
    // An inactive or deleted student, or an id without a student.
    bool isArchived(const QString &studentId) const;

    // The payments, in the snapshot's order, paid within the range, of the method
    // and receiver when given, whose search key contains the folded search text.
    std::vector<db::Payment> filterPayments(const std::optional<QString> &method, const QString &search,
                                            const FinanceDateRange &range,
                                            const std::optional<QString> &receiverName) const;
    // The same payments without copying them, in the order given: by the key's folded
    // name (student or receiver), amount or payment instant, equal keys by id, descending
    // the whole order reversed. Without an order, in the snapshot's. Cheap enough for
    // the UI thread: the orders are made with the report.
    FinancePayments selectPayments(const std::optional<QString> &method, const QString &search,
                                   const FinanceDateRange &range, const std::optional<QString> &receiverName,
                                   const std::optional<FinancePaymentOrder> &order = std::nullopt) const;
    // The unpaid instalments of the counted plans, earliest due first, at most
    // kLongestPlanMonths of a plan; derived with the report, off the UI thread.
    const std::vector<FinancePlannedDue> &plannedDues() const { return m_plannedDues; }

private:
    FinanceReport(std::shared_ptr<const FinanceSnapshot> snapshot, const FinanceReport *previous);
    void makeOrders();
    // The orders from the previous report's: `was` gives each payment's position in it, or
    // none when the row is new or changed; `renamed` the students whose name changed.
    void spliceOrders(const FinanceReport &previous, const std::vector<quint32> &was, const QSet<QString> &renamed);
    void makePlannedDues();

    std::shared_ptr<const FinanceSnapshot> m_snapshot;
    // The snapshot's payments, shared with it.
    std::shared_ptr<const std::vector<db::Payment>> m_payments;
    // Each payment's instant in milliseconds; the lowest number for an invalid one.
    std::vector<qint64> m_paidAtMs;
    // Each payment's local month of `paid_at` (year × 12 + month).
    std::vector<int> m_months;
    // The payments' positions in id order.
    std::vector<quint32> m_byId;
    // Per key, the payments' positions in ascending order.
    std::vector<quint32> m_orders[4];
    // Every student row's name, folded for search.
    QHash<QString, QString> m_foldedNames;
    QHash<QString, StudentOverview> m_studentById;
    QHash<QString, QString> m_studentNames;
    QHash<QString, db::Enrollment> m_enrollmentById;
    QStringList m_receivers;
    // The payments' search keys, in the order of the snapshot's payments.
    std::vector<QString> m_searchKeys;
    QMap<int, qint64> m_monthlyCollectedCents;
    QSet<int> m_uncomputedMonths;
    // Per plan id, what its payments other than the deposit add up to: in 128 bits, so
    // that payments gone since the previous report are taken off exactly.
    QHash<QString, __int128> m_paidByPlan;
    QHash<QString, qint64> m_collectedByEnrollment;
    QHash<QString, qint64> m_dueByEnrollment;
    QSet<QString> m_uncomputedPlans;
    QSet<QString> m_uncomputedDuePlans;
    QSet<QString> m_cutPlans;
    QSet<QString> m_studentsWithPlans;
    std::vector<FinancePlannedDue> m_plannedDues;
    MoneyTotal m_totalCollected;
    MoneyTotal m_advance;
    MoneyTotal m_unscheduled;
};

// The CSV text of the payments: a byte order mark, a header row, one row per
// payment in the given order; every cell quoted, ";" between cells, CRLF between
// rows, no line break at the end.
QString financePaymentsCsv(const FinancePayments &payments, const QHash<QString, QString> &studentNames);

// "finans_raporu_yyyy-MM-dd_HHmmss_SSS.csv" in local time.
QString financeCsvFileName(const QDateTime &now);

} // namespace kav
