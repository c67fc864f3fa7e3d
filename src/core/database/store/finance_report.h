#pragma once

// What the finance page computes from one branch's finance snapshot: lookups,
// collections per month, what each plan still owes against its price,
// overpayments, the payment filters, the planned monthly dues and the CSV export.
// Nothing here reads the database.

#include "core/database/store/overview_types.h"
#include "core/finance/finance_filters.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kav {

// "Nakit", "Kredi Kartı", "Havale / EFT"; any other stored method as it is.
QString financeMethodLabel(const QString &method);

// One open monthly instalment of a plan.
struct FinancePlannedDue {
    StudentOverview student;
    db::Enrollment enrollment;
    // Local midnight of the instalment's due day.
    QDateTime dueDate;
    // The unpaid part of the instalment.
    qint64 openCents = 0;
};

// Immutable after construction. A counted plan is a live plan of the snapshot,
// "active" or "completed", whose student has an overview (is live and active).
class FinanceReport {
public:
    explicit FinanceReport(FinanceSnapshot snapshot);

    const FinanceSnapshot &snapshot() const { return m_snapshot; }
    // The overviews by student id (live, active students only).
    const QHash<QString, StudentOverview> &studentById() const { return m_studentById; }
    // "First Last" of every student row, archived ones included.
    const QHash<QString, QString> &studentNames() const { return m_studentNames; }
    const QHash<QString, db::Enrollment> &enrollmentById() const { return m_enrollmentById; }
    // Distinct receiver names as written (blank ones left out), in code-unit order.
    const QStringList &receivers() const { return m_receivers; }
    const QHash<QString, QString> &paymentSearchKeys() const { return m_paymentSearchKeys; }
    // Every payment's amount by local month of `paid_at`; the key is year × 12 + month.
    const QMap<int, qint64> &monthlyCollectedCents() const { return m_monthlyCollectedCents; }
    // Per counted plan: its deposit plus its other payments.
    const QHash<QString, qint64> &collectedByEnrollment() const { return m_collectedByEnrollment; }
    // Per counted plan: what it still owes against its price.
    const QHash<QString, qint64> &dueByEnrollment() const { return m_dueByEnrollment; }
    const QSet<QString> &studentsWithPlans() const { return m_studentsWithPlans; }
    // Every payment of the snapshot, deposits and archived students' included.
    qint64 totalCollectedCents() const { return m_totalCollectedCents; }
    // What the counted plans collected above their prices.
    qint64 advanceCents() const { return m_advanceCents; }

    // Students with an open contract balance.
    int debtorCount() const;
    // What is due by attendance.
    qint64 attendanceDueCents() const;
    // The open contract balance.
    qint64 outstandingCents() const;
    // What plans without a start date still owe (they have no instalments).
    qint64 unscheduledCents() const;
    // An inactive or deleted student, or an id without a student.
    bool isArchived(const QString &studentId) const;

    // The payments, in the snapshot's order, paid within the range, of the method
    // and receiver when given, whose search key contains the folded search text.
    std::vector<db::Payment> filterPayments(const std::optional<QString> &method, const QString &search,
                                            const FinanceDateRange &range,
                                            const std::optional<QString> &receiverName) const;
    // The unpaid instalments of the counted plans, earliest due first.
    std::vector<FinancePlannedDue> plannedDues() const;

private:
    FinanceSnapshot m_snapshot;
    QHash<QString, StudentOverview> m_studentById;
    QHash<QString, QString> m_studentNames;
    QHash<QString, db::Enrollment> m_enrollmentById;
    QStringList m_receivers;
    QHash<QString, QString> m_paymentSearchKeys;
    // The same keys in the order of the snapshot's payments.
    std::vector<QString> m_searchKeys;
    QMap<int, qint64> m_monthlyCollectedCents;
    QHash<QString, qint64> m_collectedByEnrollment;
    QHash<QString, qint64> m_dueByEnrollment;
    QSet<QString> m_studentsWithPlans;
    qint64 m_totalCollectedCents = 0;
    qint64 m_advanceCents = 0;
};

// The CSV text of the payments: a byte order mark, a header row, one row per
// payment in the given order; every cell quoted, ";" between cells, CRLF between
// rows, no line break at the end.
QString financePaymentsCsv(const std::vector<db::Payment> &payments, const QHash<QString, QString> &studentNames);

// "finans_raporu_yyyy-MM-dd_HHmmss_SSS.csv" in local time.
QString financeCsvFileName(const QDateTime &now);

} // namespace kav
