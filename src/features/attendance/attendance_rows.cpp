/*
 * Builds the daily attendance list from the lists it is handed, reading no provider or clock, so
 * it can run off the UI thread. attendanceRowsForGrade() settles which grade applies and then
 * calls attendanceRows(), which picks the plans in scope, gathers their marks and payments, fills
 * a row for each and sorts what is left. The status filter comes after the sums because
 * attendanceHoursReached() and remainingCents() work from them.
 */
#include "features/attendance/attendance_rows.h"

#include "core/database/store/plan_attendance.h"
#include "core/education/lesson_date_key.h"
#include "core/finance/attendance_debt.h"
#include "core/finance/money_math.h"
#include "core/formatters/search_fold.h"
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

// The debt rules get these figures cast to int, so one out of range must yield no figure instead
// of a truncated one. The marks are checked apart from their sum, which can fit when they do not:
// 3,000,000,000 and -3,000,000,000 add up to 0.
bool AttendanceListRow::countable() const
{
    return attendedHours && fitsInt(*attendedHours) && markHoursFit && paidCents && fitsInt(enrollment.months) &&
           fitsInt(enrollment.totalHours) && fitsInt(enrollment.monthlyHours);
}

std::optional<qint64> AttendanceListRow::remainingCents() const
{
    const qint64 total = enrollment.totalPriceCents;
    if (enrollment.months != 0) {
        if (!paidCents)
            return std::nullopt;
        // Kept between 0 and the price, so it fits.
        const __int128 left = __int128(total) - enrollment.depositCents - *paidCents;
        // The inner max keeps the upper bound from falling below 0, as clamp is undefined when its
        // bounds are reversed. With a price of 100000, a deposit of 20000 and 90000 paid, left is
        // -10000 and the result 0.
        return qint64(std::clamp<__int128>(left, 0, std::max<qint64>(0, total)));
    }
    // Must come before the casts and dereferences below, which rely on it.
    if (!countable())
        return std::nullopt;
    AttendanceDebtInput debt;
    debt.attendedHours = int(*attendedHours);
    debt.depositCents = 0;
    debt.monthlyHours = int(enrollment.monthlyHours);
    debt.months = 0;
    debt.paidCents = *paidCents;
    debt.totalHours = 0;
    debt.totalPriceCents = total;
    debt.attendedLessons = attendedLessons;
    const AttendanceDebt due = calculateAttendanceDebt(debt);
    return due.computable() ? std::optional<qint64>(due.dueCents()) : std::nullopt;
}

// A plan with months but 0 planned hours counts as reached with no hours attended, since 0 >= 0.
bool attendanceHoursReached(const AttendanceListRow &row)
{
    // Hours beyond 64 bits tell neither way.
    return row.enrollment.months != 0 && row.attendedHours && *row.attendedHours >= row.enrollment.totalHours;
}

namespace {

QString optionalText(const std::optional<QString> &text)
{
    return text.value_or(QString());
}

// Hours can outweigh the stored status: an active plan of 40 hours with 40 attended is listed as
// completed, not as continuing. A status that matches none of the four lets the row through.
bool passesStatus(const AttendanceListRow &row, const QString &status)
{
    const db::Enrollment &plan = row.enrollment;
    const bool hoursReached = attendanceHoursReached(row);
    if (status == attendanceStatus::educationContinuing)
        return planStatusOf(plan.status) == PlanStatus::active && !hoursReached;
    if (status == attendanceStatus::educationCompleted)
        return planStatusOf(plan.status) == PlanStatus::completed || hoursReached;
    // An empty optional neither equals 0 nor is greater than 0, so a plan without a figure appears
    // under neither payment filter.
    if (status == attendanceStatus::paymentCompleted)
        return row.remainingCents() == 0;
    if (status == attendanceStatus::paymentIncomplete)
        return row.remainingCents() > 0;
    return true;
}

} // namespace

std::vector<AttendanceListRow> attendanceRows(const AttendanceRowsInput &input)
{
    // The pointers here and in Candidate lead into the input's lists and hold for this call; the
    // rows returned carry copies.
    QHash<QString, const StudentOverview *> overviews;
    for (const StudentOverview &overview : input.overviews)
        overviews.insert(overview.id, &overview);
    QHash<QString, QString> serviceNames;
    for (const db::Service &service : input.services)
        serviceNames.insert(service.id, service.name);

    // The plans in scope first: only their marks and payments are gathered, by
    // reference, so a branch's hundreds of thousands of marks are not copied.
    struct Candidate {
        const db::Enrollment *plan;
        const StudentOverview *overview;
        std::vector<const db::AttendanceData *> marks;
        // MoneySum serves here for its overflow check; the total is in hours as stored, not in
        // cents.
        MoneySum hours;
        bool hoursFit = true;
        const db::AttendanceData *dayMark = nullptr;
        MoneySum paid;
    };
    std::vector<Candidate> candidates;
    // Holds indexes, not pointers, because candidates moves its elements when it grows.
    QHash<QString, std::size_t> candidateOf;
    const QString query = foldSearchText(input.search.trimmed());
    for (const db::Enrollment &plan : input.enrollments) {
        const StudentOverview *overview = overviews.value(plan.studentId);
        // A plan whose student has no overview is left out, as the row could not name anyone.
        if (!overview || plan.deletedAt || !isCountedPlanStatus(plan.status))
            continue;
        if (!input.grade.isEmpty() && overview->gradeLevel != input.grade)
            continue;
        // A chosen service takes precedence over unassigned; with neither set, plans of any
        // service pass. A plan is unassigned when it has no service id or one that is not among
        // the known ids.
        if (input.hasService) {
            if (plan.serviceId != input.serviceId)
                continue;
        } else if (input.unassigned) {
            if (plan.serviceId && input.knownServiceIds.contains(*plan.serviceId))
                continue;
        }
        if (!query.isEmpty()) {
            // Joined with spaces so that a query of first and last name together can match. Both
            // sides go through foldSearchText(), without which they would not compare alike.
            const QString text = QStringList{overview->firstName, overview->lastName, optionalText(overview->phone),
                                             optionalText(overview->tc), optionalText(overview->email)}
                                     .join(QLatin1Char(' '));
            if (!foldSearchText(text).contains(query))
                continue;
        }
        candidateOf.insert(plan.id, candidates.size());
        candidates.push_back(Candidate{&plan, overview, {}});
    }

    // Marks are stored at the UTC midnight of their day: the store's day names that
    // day in every zone, where the local date would be the day before west of UTC.
    for (const db::AttendanceData &mark : input.attendance) {
        if (!mark.enrollmentId || mark.deletedAt)
            continue;
        const auto found = candidateOf.constFind(*mark.enrollmentId);
        if (found == candidateOf.constEnd())
            continue;
        Candidate &candidate = candidates[*found];
        candidate.marks.push_back(&mark);
        candidate.hours.add(mark.hours);
        candidate.hoursFit = candidate.hoursFit && fitsInt(mark.hours);
        // If the day has two live marks, the later one in the list is kept, while the hours of
        // both are in the sum.
        if (attendanceDay(mark.attendanceDate) == input.date)
            candidate.dayMark = &mark;
    }

    for (const db::Payment &payment : input.payments) {
        // The deposit payment is skipped because remainingCents() already takes depositCents off.
        // With a price of 100000 and a deposit of 20000, counting it here too would leave 60000
        // instead of 80000.
        if (!payment.enrollmentId || payment.deletedAt || payment.note == kDepositPaymentNote)
            continue;
        const auto found = candidateOf.constFind(*payment.enrollmentId);
        if (found != candidateOf.constEnd())
            candidates[*found].paid.add(payment.amountCents);
    }

    std::vector<AttendanceListRow> rows;
    for (const Candidate &candidate : candidates) {
        const db::Enrollment &plan = *candidate.plan;
        AttendanceListRow row;
        row.overview = *candidate.overview;
        row.enrollment = plan;
        row.serviceName =
            plan.serviceId ? serviceNames.value(*plan.serviceId, QStringLiteral("Eğitim")) : QStringLiteral("Eğitim");
        row.attendedHours = candidate.hours.cents();
        row.markHoursFit = candidate.hoursFit;
        row.paidCents = candidate.paid.cents();
        QList<AttendedHours> days;
        days.reserve(qsizetype(candidate.marks.size()));
        for (const db::AttendanceData *mark : candidate.marks)
            days.append(attendedHoursOf(*mark));
        // Lesson days and month hours are both worked out from the same converted marks, so the
        // two figures cannot rest on different sets.
        row.attendedLessons = attendedLessonDays(days);
        row.monthHours = planMonthHours(plan, days, attendancePlanRules(plan).hoursPerDay());
        if (candidate.dayMark)
            row.dayMark = *candidate.dayMark;
        row.markCount = int(candidate.marks.size());
        if (passesStatus(row, input.status))
            rows.push_back(std::move(row));
    }

    // Each name folded once, not at every comparison.
    std::vector<std::pair<QString, std::size_t>> order;
    order.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        order.emplace_back((rows[i].overview.firstName + QLatin1Char(' ') + rows[i].overview.lastName).toLower(), i);
    // Stable, so plans with the same student name and service name keep the order of the input.
    // Sorting name and index pairs avoids moving whole rows at each step.
    std::stable_sort(order.begin(), order.end(), [&](const auto &a, const auto &b) {
        if (a.first != b.first)
            return a.first < b.first;
        return rows[a.second].serviceName < rows[b.second].serviceName;
    });
    std::vector<AttendanceListRow> sorted;
    sorted.reserve(rows.size());
    // Each index occurs once in order, so no row is moved from twice.
    for (const auto &entry : order)
        sorted.push_back(std::move(rows[entry.second]));
    return sorted;
}

// Search, status and the chosen grade play no part here, so picking a grade does not shrink the
// choices on offer. The order is that of text, which puts "10" before "9".
QStringList attendanceScopeGrades(const AttendanceRowsInput &input)
{
    QSet<QString> scopeStudents;
    for (const db::Enrollment &plan : input.enrollments) {
        const bool inScope = input.hasService ? plan.serviceId == input.serviceId
                                              : !(plan.serviceId && input.knownServiceIds.contains(*plan.serviceId));
        if (inScope)
            scopeStudents.insert(plan.studentId);
    }
    QSet<QString> grades;
    for (const StudentOverview &overview : input.overviews)
        if (scopeStudents.contains(overview.id) && overview.gradeLevel && !overview.gradeLevel->isEmpty())
            grades.insert(*overview.gradeLevel);
    QStringList options(grades.begin(), grades.end());
    std::sort(options.begin(), options.end());
    return options;
}

AttendanceRowsResult attendanceRowsForGrade(AttendanceRowsInput input, const QString &wantedGrade)
{
    AttendanceRowsResult result;
    result.date = input.date;
    result.gradeOptions = attendanceScopeGrades(input);
    // If "9" is wanted and the options are "10" and "11", the effective grade is empty and
    // attendanceRows() then skips the grade test. An empty wish ends the same way, as the options
    // hold no empty text.
    result.effectiveGrade = result.gradeOptions.contains(wantedGrade) ? wantedGrade : QString();
    input.grade = result.effectiveGrade;
    result.rows = attendanceRows(input);
    return result;
}

} // namespace kav
