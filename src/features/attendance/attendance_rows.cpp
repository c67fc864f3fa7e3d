#include "features/attendance/attendance_rows.h"

#include "core/database/store/plan_attendance.h"
#include "core/education/lesson_date_key.h"
#include "core/finance/attendance_debt.h"
#include "features/attendance/attendance_destinations.h"

#include <QHash>

#include <algorithm>

namespace kav {

EducationPolicy attendancePlanRules(const db::Enrollment &plan)
{
    try {
        return plan.educationRules();
    } catch (...) {
        // One plan with a broken policy must not take the whole list down.
        return EducationPolicy();
    }
}

qint64 AttendanceListRow::remainingCents() const
{
    const qint64 total = enrollment.totalPriceCents;
    if (enrollment.months != 0)
        return std::clamp(total - enrollment.depositCents - paidCents, qint64(0), std::max(qint64(0), total));
    AttendanceDebtInput debt;
    debt.attendedHours = attendedHours;
    debt.depositCents = 0;
    debt.monthlyHours = int(enrollment.monthlyHours);
    debt.months = 0;
    debt.paidCents = paidCents;
    debt.totalHours = 0;
    debt.totalPriceCents = total;
    debt.attendedLessons = attendedLessons;
    return calculateAttendanceDebt(debt).dueCents();
}

namespace {

QString optionalText(const std::optional<QString> &text)
{
    return text.value_or(QString());
}

bool passesStatus(const AttendanceListRow &row, const QString &status)
{
    const db::Enrollment &plan = row.enrollment;
    const bool hoursReached = plan.months != 0 && row.attendedHours >= plan.totalHours;
    if (status == attendanceStatus::educationContinuing)
        return plan.status == QLatin1String("active") && (plan.months == 0 || row.attendedHours < plan.totalHours);
    if (status == attendanceStatus::educationCompleted)
        return plan.status == QLatin1String("completed") || hoursReached;
    if (status == attendanceStatus::paymentCompleted)
        return row.remainingCents() == 0;
    if (status == attendanceStatus::paymentIncomplete)
        return row.remainingCents() > 0;
    return true;
}

} // namespace

std::vector<AttendanceListRow> attendanceRows(const AttendanceRowsInput &input)
{
    QHash<QString, const StudentOverview *> overviews;
    for (const StudentOverview &overview : input.overviews)
        overviews.insert(overview.id, &overview);
    QHash<QString, QString> serviceNames;
    for (const db::Service &service : input.services)
        serviceNames.insert(service.id, service.name);

    // Marks are stored at the UTC midnight of their day: the store's key names that
    // day in every zone, where the local date would be the day before west of UTC.
    const QString dayKey = lessonDateKey(input.date);
    QHash<QString, std::vector<db::AttendanceData>> marks;
    QHash<QString, int> hours;
    QHash<QString, db::AttendanceData> dayMarks;
    for (const db::AttendanceData &mark : input.attendance) {
        if (!mark.enrollmentId || mark.deletedAt)
            continue;
        const QString &planId = *mark.enrollmentId;
        marks[planId].push_back(mark);
        hours[planId] += int(mark.hours);
        if (attendanceDateKey(mark.attendanceDate) == dayKey)
            dayMarks.insert(planId, mark);
    }

    QHash<QString, qint64> paid;
    for (const db::Payment &payment : input.payments) {
        if (!payment.enrollmentId || payment.deletedAt || payment.note == kDepositPaymentNote)
            continue;
        paid[*payment.enrollmentId] += payment.amountCents;
    }

    const QString query = input.search.trimmed().toLower();
    std::vector<AttendanceListRow> rows;
    for (const db::Enrollment &plan : input.enrollments) {
        const StudentOverview *overview = overviews.value(plan.studentId);
        if (!overview || plan.deletedAt || !isCountedPlanStatus(plan.status))
            continue;
        if (!input.grade.isEmpty() && overview->gradeLevel != input.grade)
            continue;
        if (input.hasService) {
            if (plan.serviceId != input.serviceId)
                continue;
        } else if (input.unassigned) {
            if (plan.serviceId && input.knownServiceIds.contains(*plan.serviceId))
                continue;
        }
        if (!query.isEmpty()) {
            const QString text = QStringList{overview->firstName, overview->lastName, optionalText(overview->phone),
                                             optionalText(overview->tc), optionalText(overview->email)}
                                     .join(QLatin1Char(' '))
                                     .toLower();
            if (!text.contains(query))
                continue;
        }

        AttendanceListRow row;
        row.overview = *overview;
        row.enrollment = plan;
        row.serviceName =
            plan.serviceId ? serviceNames.value(*plan.serviceId, QStringLiteral("Eğitim")) : QStringLiteral("Eğitim");
        row.attendedHours = hours.value(plan.id);
        row.paidCents = paid.value(plan.id);
        const std::vector<db::AttendanceData> planMarks = marks.value(plan.id);
        const QList<AttendedHours> days = planAttendanceDays(plan, planMarks);
        row.attendedLessons = attendedLessonDays(days);
        row.monthHours = planMonthHours(plan, days, attendancePlanRules(plan).hoursPerDay());
        if (dayMarks.contains(plan.id))
            row.dayMark = dayMarks.value(plan.id);
        if (passesStatus(row, input.status))
            rows.push_back(std::move(row));
    }

    auto nameKey = [](const AttendanceListRow &row) {
        return (row.overview.firstName + QLatin1Char(' ') + row.overview.lastName).toLower();
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const AttendanceListRow &a, const AttendanceListRow &b) {
        const QString ka = nameKey(a);
        const QString kb = nameKey(b);
        if (ka != kb)
            return ka < kb;
        return a.serviceName < b.serviceName;
    });
    return rows;
}

} // namespace kav
