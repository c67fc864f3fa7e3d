// Student overviews: the branch's students with the sums over their plans.
#include "core/database/app_database.h"
#include "core/database/store/plan_attendance.h"

#include "core/education/education_policy.h"
#include "core/education/lesson_date_key.h"
#include "core/education/lesson_schedule.h"
#include "core/finance/attendance_debt.h"
#include "core/finance/education_pricing.h"
#include "core/support/time_util.h"

#include <QHash>

#include <algorithm>
#include <limits>

namespace kav {

using namespace db;

namespace {

const QString kCompleted = QStringLiteral("completed");
const QString kActive = QStringLiteral("active");

int narrow(qint64 value)
{
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// What one counted plan brings to its student's sums.
struct PlanSums {
    qint64 paidCents = 0;
    qint64 attendedHours = 0;
    // Hours per stored mark day; filled only when some plan needs lesson days.
    QList<AttendedHours> days;
};

bool needsLessonDays(const Enrollment &plan)
{
    return plan.months == 0 || (plan.lessonSchedule && *plan.lessonSchedule != QLatin1String("[]"));
}

// Plans mostly share a handful of policy texts: each is decoded once per run.
class PolicyCache {
public:
    EducationPolicy of(const Enrollment &plan)
    {
        const QString key = plan.educationPolicy.value_or(QString());
        auto found = m_policies.constFind(key);
        if (found == m_policies.constEnd())
            found = m_policies.insert(key, plan.educationRules());
        return *found;
    }

private:
    QHash<QString, EducationPolicy> m_policies;
};

void addPlan(StudentOverview &overview, const Enrollment &plan, const PlanSums &sums, PolicyCache &policies)
{
    const EducationPolicy policy = policies.of(plan);
    const int hoursPerDay = std::max(policy.hoursPerDay(), 1);
    const QList<int> monthlyDays = parseMonthlyDays(plan.monthlyDays);
    const int attendedLessons = attendedLessonDays(sums.days);
    const auto monthHours = planMonthHours(plan, sums.days, hoursPerDay);

    AttendancePaymentInput input;
    input.attendedHours = narrow(sums.attendedHours);
    input.attendedLessons = attendedLessons;
    input.attendedMonthlyHours = monthHours;
    input.depositCents = plan.depositCents;
    input.educationPolicy = policy;
    input.monthlyDays = monthlyDays;
    input.monthlyHours = narrow(plan.monthlyHours);
    input.months = narrow(plan.months);
    input.paidCents = sums.paidCents;
    input.totalHours = narrow(plan.totalHours);
    input.totalPriceCents = plan.totalPriceCents;
    const AttendancePaymentState state = attendancePaymentState(input);
    const AttendanceDebt &debt = state.debt();

    overview.totalPriceCents += plan.months == 0 ? debt.accruedCents() : plan.totalPriceCents;
    overview.depositCents += plan.depositCents;
    overview.paidCents += sums.paidCents;
    overview.totalHours += plan.totalHours;
    overview.attendedHours += sums.attendedHours;
    overview.attendedLessons += double(sums.attendedHours) / double(hoursPerDay);
    overview.earnedCents += debt.accruedCents();
    overview.dueCents += debt.dueCents();
    overview.balanceCents += debt.openBalanceCents();
    if (state.level() == AttendancePaymentLevel::warning || state.level() == AttendancePaymentLevel::critical)
        overview.paymentAttention = true;
    if (plan.months == 0 && plan.status == kActive)
        overview.hasOpenEndedActivePlan = true;
    if (plan.serviceId)
        overview.serviceIds.insert(*plan.serviceId);
}

StudentOverview overviewOf(const Student &student)
{
    StudentOverview o;
    o.id = student.id;
    o.firstName = student.firstName;
    o.lastName = student.lastName;
    o.tc = student.tc;
    o.gradeLevel = student.gradeLevel;
    o.phone = student.phone;
    o.email = student.email;
    o.registrationDate = student.registrationDate;
    o.educationStatus = student.educationStatus;
    return o;
}

} // namespace

bool StudentOverview::lessonsCompleted() const
{
    if (educationStatus == kCompleted)
        return true;
    return !hasOpenEndedActivePlan && totalHours > 0 && attendedHours >= totalHours;
}

std::vector<StudentOverview> AppDatabase::_readStudentOverviews(Connection &c, const ActorSnapshot &actor,
                                                                const QString &branchId,
                                                                const std::optional<QString> &serviceId)
{
    if (!actor.canReadBranch(branchId))
        return {};
    const std::vector<Student> students = _visibleStudents(actor)
                                              .where(QStringLiteral("branch_id = ?"), {branchId})
                                              .orderBy(QStringLiteral("created_at DESC"))
                                              .get(c);
    if (students.empty())
        return {};

    QString planClause =
        QStringLiteral("WHERE branch_id = ? AND deleted_at IS NULL AND status IN ('active', 'completed')");
    Params planParams{branchId};
    if (serviceId) {
        planClause += QStringLiteral(" AND service_id = ?");
        planParams.push_back(*serviceId);
    }
    const std::vector<Enrollment> plans = EnrollmentsTable().select(c, planClause, planParams);

    QHash<QString, qsizetype> planIndex;
    planIndex.reserve(qsizetype(plans.size()));
    bool lessonDaysNeeded = false;
    for (size_t i = 0; i < plans.size(); ++i) {
        planIndex.insert(plans[i].id, qsizetype(i));
        lessonDaysNeeded = lessonDaysNeeded || needsLessonDays(plans[i]);
    }
    std::vector<PlanSums> sums(plans.size());
    // Rows come grouped by plan: look a plan up once per run of equal ids.
    QString lastPlanId;
    qsizetype lastIndex = -1;
    auto indexOf = [&](const Statement &stmt) {
        const QString id = stmt.text(0);
        if (id != lastPlanId) {
            lastPlanId = id;
            lastIndex = planIndex.value(id, -1);
        }
        return lastIndex;
    };

    {
        Statement stmt =
            c.prepare(QStringLiteral("SELECT enrollment_id, SUM(amount_cents) FROM payments WHERE branch_id = ? AND "
                                     "deleted_at IS NULL AND enrollment_id IS NOT NULL AND (note IS NULL OR note <> ?) "
                                     "GROUP BY enrollment_id"),
                      {branchId, kDepositPaymentNote});
        while (stmt.step())
            if (const qsizetype i = indexOf(stmt); i >= 0)
                sums[size_t(i)].paidCents += stmt.integer(1);
    }

    lastPlanId.clear();
    lastIndex = -1;
    if (lessonDaysNeeded) {
        // Per plan and stored day; the plan's attended hours are the sum of its days.
        QHash<qint64, QString> dayKeys;
        Statement stmt = c.prepare(
            QStringLiteral("SELECT enrollment_id, attendance_date, SUM(hours) FROM attendance WHERE branch_id = ? "
                           "AND deleted_at IS NULL AND enrollment_id IS NOT NULL "
                           "GROUP BY enrollment_id, attendance_date"),
            {branchId});
        while (stmt.step()) {
            const qsizetype i = indexOf(stmt);
            if (i < 0)
                continue;
            const qint64 stored = stmt.integer(1);
            const qint64 hours = stmt.integer(2);
            auto key = dayKeys.find(stored);
            if (key == dayKeys.end())
                key = dayKeys.insert(stored, attendanceDateKey(fromStoredSeconds(stored)));
            PlanSums &plan = sums[size_t(i)];
            plan.attendedHours += hours;
            plan.days.push_back({*key, narrow(hours)});
        }
    } else {
        Statement stmt =
            c.prepare(QStringLiteral("SELECT enrollment_id, SUM(hours) FROM attendance WHERE branch_id = ? AND "
                                     "deleted_at IS NULL AND enrollment_id IS NOT NULL GROUP BY enrollment_id"),
                      {branchId});
        while (stmt.step())
            if (const qsizetype i = indexOf(stmt); i >= 0)
                sums[size_t(i)].attendedHours += stmt.integer(1);
    }

    QHash<QString, std::vector<size_t>> plansOfStudent;
    plansOfStudent.reserve(qsizetype(students.size()));
    for (size_t i = 0; i < plans.size(); ++i)
        plansOfStudent[plans[i].studentId].push_back(i);

    PolicyCache policies;
    std::vector<StudentOverview> overviews;
    overviews.reserve(students.size());
    for (const Student &student : students) {
        const auto found = plansOfStudent.constFind(student.id);
        if (serviceId && found == plansOfStudent.constEnd())
            continue;
        StudentOverview overview = overviewOf(student);
        if (found != plansOfStudent.constEnd())
            for (size_t i : *found)
                addPlan(overview, plans[i], sums[i], policies);
        overviews.push_back(std::move(overview));
    }
    return overviews;
}

QCoro::Task<std::vector<StudentOverview>> AppDatabase::_loadStudentOverviews(QString branchId,
                                                                             std::optional<QString> serviceId)
{
    const ActorSnapshot actor = actorSnapshot();
    co_return co_await executor().run([actor, branchId, serviceId](Connection &c) {
        // One read transaction: the sums describe one moment.
        Transaction tx(c);
        auto overviews = _readStudentOverviews(c, actor, branchId, serviceId);
        tx.commit();
        return overviews;
    });
}

LiveQuery<std::vector<StudentOverview>> *
AppDatabase::watchStudentOverviews(const QString &branchId, const std::optional<QString> &serviceId, QObject *parent)
{
    QPointer<AppDatabase> self(this);
    return _watchAuthorized<std::vector<StudentOverview>>(
        {QStringLiteral("students"), QStringLiteral("enrollments"), QStringLiteral("payments"),
         QStringLiteral("attendance")},
        [self, branchId, serviceId]() -> QCoro::Task<std::vector<StudentOverview>> {
            if (!self)
                co_return std::vector<StudentOverview>{};
            co_return co_await self->_loadStudentOverviews(branchId, serviceId);
        },
        parent);
}

} // namespace kav
