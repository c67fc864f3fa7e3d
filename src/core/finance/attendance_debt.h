#pragma once

// What a plan's attendance has earned, how much of it is due, and the payment
// state (badge title and sentence) that the student screens show for the plan.

#include "core/education/education_policy.h"

#include <QList>
#include <QString>

#include <optional>

namespace kav {

// Never negative.
class AttendanceDebt {
public:
    AttendanceDebt(qint64 accruedCents, qint64 dueCents, qint64 openBalanceCents);
    // A plan whose stored values give no debt (amounts beyond 64 bits, or more
    // months of lesson days than a device writes): every figure reads 0.
    static AttendanceDebt uncomputable();

    bool computable() const { return m_computable; }
    // What the attended hours or lesson days have earned.
    qint64 accruedCents() const { return m_accruedCents; }
    // The accrued amount not covered by payments, never above the open balance.
    qint64 dueCents() const { return m_dueCents; }
    // What of the plan's price is not paid yet.
    qint64 openBalanceCents() const { return m_openBalanceCents; }

    friend bool operator==(const AttendanceDebt &, const AttendanceDebt &) = default;

private:
    qint64 m_accruedCents;
    qint64 m_dueCents;
    qint64 m_openBalanceCents;
    bool m_computable = true;
};

enum class AttendancePaymentLevel {
    none,             // no attendance yet
    continuing,       // attending, nothing due
    unpaidContinuing, // lessons continue with unpaid money
    warning,          // ask for payment
    critical,         // payment must be collected
    paid,
};

// "AttendancePaymentLevel." followed by the value's name.
QString toString(AttendancePaymentLevel level);

class AttendancePaymentState {
public:
    AttendancePaymentState(AttendancePaymentLevel level, QString title, QString detail, AttendanceDebt debt);

    AttendancePaymentLevel level() const { return m_level; }
    // Short label for a badge.
    const QString &title() const { return m_title; }
    const QString &detail() const { return m_detail; }
    const AttendanceDebt &debt() const { return m_debt; }

    friend bool operator==(const AttendancePaymentState &, const AttendancePaymentState &) = default;

private:
    AttendancePaymentLevel m_level;
    QString m_title;
    QString m_detail;
    AttendanceDebt m_debt;
};

struct AttendanceDebtInput {
    int attendedHours = 0;
    qint64 depositCents = 0;
    int monthlyHours = 0;
    int months = 0; // 0: open-ended plan
    // Live payments towards the plan other than deposit payments.
    qint64 paidCents = 0;
    int totalHours = 0;
    // For an open-ended plan the price of one lesson day.
    qint64 totalPriceCents = 0;
    // Distinct lesson days attended; an open-ended plan without it counts hours by days.
    std::optional<int> attendedLessons;
    // Attended hours per education month, used when it has one entry per month.
    std::optional<QList<int>> attendedMonthlyHours;
    int hoursPerDay = 3;
    std::optional<QList<int>> monthlyDays;
};

// Exact for any stored values: a figure that would not fit 64 bits makes the debt uncomputable.
AttendanceDebt calculateAttendanceDebt(const AttendanceDebtInput &input);

struct AttendancePaymentInput {
    int attendedHours = 0;
    int attendedLessons = 0;
    std::optional<QList<int>> attendedMonthlyHours;
    qint64 depositCents = 0;
    EducationPolicy educationPolicy;
    QList<int> monthlyDays;
    int monthlyHours = 0;
    int months = 0;
    qint64 paidCents = 0;
    int totalHours = 0;
    qint64 totalPriceCents = 0;
};

// With an uncomputable debt: uncomputedPaymentState().
AttendancePaymentState attendancePaymentState(const AttendancePaymentInput &input);

// The state of a plan whose stored values give no debt: level none, the title
// uncomputedFigureText() and a sentence saying so.
AttendancePaymentState uncomputedPaymentState();

} // namespace kav
