#pragma once

#include "core/database/shared_rows.h"

// Read models of the student lists, the dashboard and the finance page: one
// student of a branch with the sums over its plans, and everything the finance
// page needs about one branch, read at one moment.

#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/payment_tables.h"
#include "core/database/schema/student_tables.h"

#include <QDateTime>
#include <QFlags>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace kav {

// A payment with exactly this note is the deposit of its plan: it counts through
// the plan's `deposit_cents`, never as paid.
inline const QString kDepositPaymentNote = QStringLiteral("Kayıt sırasında alınan peşinat (Kapora)");

// The sums of an overview that stored values can leave without a number.
enum class OverviewFigure : quint16 {
    totalPrice = 0x1,
    deposit = 0x2,
    paid = 0x4,
    totalHours = 0x8,
    attendedHours = 0x10,
    attendedLessons = 0x20,
    earned = 0x40,
    due = 0x80,
    balance = 0x100,
};
Q_DECLARE_FLAGS(OverviewFigures, OverviewFigure)
Q_DECLARE_OPERATORS_FOR_FLAGS(OverviewFigures)

// One live, active student of a branch with the sums over its counted plans
// (status "active" or "completed", not deleted, optionally of one service).
struct StudentOverview {
    QString id;
    QString firstName;
    QString lastName;
    std::optional<QString> tc;
    std::optional<QString> gradeLevel;
    std::optional<QString> phone;
    std::optional<QString> email;
    QDateTime registrationDate;
    // "continuing" or "completed": a stored value outside them reads "continuing".
    QString educationStatus;
    // Plan prices; an open-ended plan adds what it has earned so far.
    qint64 totalPriceCents = 0;
    qint64 depositCents = 0;
    // Live payments booked to the plans, deposit payments left out.
    qint64 paidCents = 0;
    qint64 totalHours = 0;
    qint64 attendedHours = 0;
    // Some plan's payment level is warning or critical.
    bool paymentAttention = false;
    bool hasOpenEndedActivePlan = false;
    // Attended hours over hours per lesson day, summed over the plans.
    double attendedLessons = 0;
    qint64 earnedCents = 0;
    qint64 dueCents = 0;
    QSet<QString> serviceIds;
    qint64 balanceCents = 0;
    // The sums that some plan's stored values leave without a number (a plan's debt that
    // cannot be computed, or a sum beyond 64 bits): each reads 0 and is shown as such.
    OverviewFigures uncomputed;

    bool computable(OverviewFigure figure) const { return !uncomputed.testFlag(figure); }
    bool lessonsCompleted() const;
    bool paymentCompleted() const { return balanceCents == 0 && computable(OverviewFigure::balance); }

    friend bool operator==(const StudentOverview &, const StudentOverview &) = default;
};

// A live attendance mark of an open-ended plan: what its price counts.
struct OpenPlanMark {
    QString enrollmentId;
    QDateTime attendanceDate;
    qint64 hours = 0;

    friend bool operator==(const OpenPlanMark &, const OpenPlanMark &) = default;
};

// The finance data of one branch, read in one transaction.
struct FinanceSnapshot {
    QString branchId;
    // Every student row of the branch, inactive and deleted ones included.
    std::vector<db::Student> students;
    std::vector<StudentOverview> overviews;
    // Every plan row of the branch, whatever its status, deleted ones included, without
    // its lesson calendar (`lessonSchedule` empty): nothing the finance page shows uses it.
    std::vector<db::Enrollment> enrollments;
    // Live payments, newest `paid_at` first, then by id: the branch's one list, shared with
    // every other reader of it.
    db::SharedRows<db::Payment> payments;
    // Live attendance marks of the branch's open-ended plans (months 0), the only ones
    // whose price follows their marks, in plan and day order.
    std::vector<OpenPlanMark> attendance;

    friend bool operator==(const FinanceSnapshot &, const FinanceSnapshot &) = default;
};

} // namespace kav
