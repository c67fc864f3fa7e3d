#pragma once

#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/payment_tables.h"
#include "core/database/schema/reference_tables.h"
#include "core/database/shared_rows.h"
#include "core/database/store/overview_types.h"

#include <QDate>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace kav {

// The status filter values of the attendance page.
namespace attendanceStatus {
inline const QString educationContinuing = QStringLiteral("education_continuing");
inline const QString educationCompleted = QStringLiteral("education_completed");
inline const QString paymentCompleted = QStringLiteral("payment_completed");
inline const QString paymentIncomplete = QStringLiteral("payment_incomplete");
inline const QString all = QStringLiteral("all");
} // namespace attendanceStatus

// One plan of the daily attendance list.
struct AttendanceListRow {
    StudentOverview overview;
    db::Enrollment enrollment;
    QString serviceName;
    // The live marks' hours as stored; none when they add up beyond 64 bits.
    std::optional<qint64> attendedHours = 0;
    // Every live mark's hours fit what the rules count a day in.
    bool markHoursFit = true;
    // Live payments towards the plan, the deposit payment left out; none beyond 64 bits.
    std::optional<qint64> paidCents = 0;
    // Distinct lesson days with hours above 0.
    int attendedLessons = 0;
    std::optional<QList<int>> monthHours;
    // The plan's live mark on the shown day.
    std::optional<db::AttendanceData> dayMark;
    // The plan's live marks on any day, absences included.
    int markCount = 0;

    // What is still to be paid for the plan: price less deposit and payments for a
    // plan with months, what the attended lesson days have earned and is unpaid for
    // an open-ended one. None when the stored values give no figure.
    std::optional<qint64> remainingCents() const;
    // The stored counts and sums fit what the debt rules take (they count in int).
    bool countable() const;

    friend bool operator==(const AttendanceListRow &, const AttendanceListRow &) = default;
};

// A plan with months whose attended hours reached its planned hours.
bool attendanceHoursReached(const AttendanceListRow &row);

// The lists are the providers' shared values, not copies.
struct AttendanceRowsInput {
    db::SharedRows<db::AttendanceData> attendance;
    QDate date;
    db::SharedRows<db::Enrollment> enrollments;
    // Empty: every grade.
    QString grade;
    QSet<QString> knownServiceIds;
    db::SharedRows<db::Payment> payments;
    QString search;
    bool hasService = false;
    QString serviceId;
    db::SharedRows<db::Service> services;
    QString status = attendanceStatus::educationContinuing;
    db::SharedRows<StudentOverview> overviews;
    bool unassigned = false;
};

// The plans of the scope that pass the filters, by student name, then service name.
std::vector<AttendanceListRow> attendanceRows(const AttendanceRowsInput &input);

// The grades of the scope's students, whatever their plans' status, in order.
QStringList attendanceScopeGrades(const AttendanceRowsInput &input);

// The rows with the grade filter the options allow: a grade that is no longer among
// them shows every grade.
struct AttendanceRowsResult {
    // The shown day the rows' day marks are of.
    QDate date;
    QStringList gradeOptions;
    QString effectiveGrade;
    std::vector<AttendanceListRow> rows;
};
AttendanceRowsResult attendanceRowsForGrade(AttendanceRowsInput input, const QString &wantedGrade);

// The plan's education rules; the default rules when its stored text does not decode.
EducationPolicy attendancePlanRules(const db::Enrollment &plan);

} // namespace kav
