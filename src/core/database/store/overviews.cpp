// Student overviews: the branch's students with the sums over their plans.
#include "core/database/app_database.h"

#include "core/database/store/plan_calendars.h"
#include "core/database/store/touched_keys.h"
#include "core/database/stored_policy.h"

#include "core/education/education_policy.h"
#include "core/education/lesson_date_key.h"
#include "core/education/lesson_schedule.h"
#include "core/education/record_status.h"
#include "core/finance/attendance_debt.h"
#include "core/finance/education_pricing.h"
#include "core/finance/money_math.h"
#include "core/support/time_util.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>

namespace kav {

using namespace db;

namespace {

// A column read as the table layer reads it, refusing NULL where the table does.
template <typename T> T field(const Statement &stmt, int i, const char *column)
{
    const SqlValue v = stmt.value(i);
    if (isNull(v))
        throw StateError(QStringLiteral("Null in non-nullable column ") + QLatin1String(column));
    return FieldReader<T>::read(v);
}

// The stored UTF-8 of a nullable text column; a value of another type as its text
// form would be (kept in `spare`).
std::optional<QByteArrayView> storedText(const Statement &stmt, int i, QByteArray &spare)
{
    if (const auto bytes = stmt.textBytes(i))
        return bytes;
    const SqlValue v = stmt.value(i);
    if (isNull(v))
        return std::nullopt;
    spare = FieldReader<QString>::read(v).toUtf8();
    return QByteArrayView(spare);
}

// Plans share a handful of policy and day breakdown texts: each distinct text is kept
// once and decoded the first time a counted plan needs it, in plan order, so a text
// that does not decode fails the run where it always did. A text and its value are
// let go after their last plan.
template <typename T> class DecodedTexts {
public:
    // -1 for none (NULL): it decodes as the empty text does.
    qint32 intern(const std::optional<QByteArrayView> &bytes)
    {
        if (!bytes)
            return -1;
        const auto found = m_index.constFind(QByteArray::fromRawData(bytes->data(), bytes->size()));
        if (found != m_index.constEnd()) {
            ++m_entries[size_t(*found)].uses;
            return *found;
        }
        const qint32 index = qint32(m_entries.size());
        m_entries.push_back({bytes->toByteArray(), std::nullopt, 1});
        m_index.insert(m_entries.back().text, index);
        return index;
    }

    // Every plan is interned: the texts need no lookup any more.
    void endInterning() { m_index = {}; }

    // The value for one plan's use (values are implicitly shared).
    template <typename Decode> T use(qint32 index, Decode &&decode)
    {
        if (index < 0) {
            if (!m_none)
                m_none = decode(QByteArrayView());
            return *m_none;
        }
        Entry &entry = m_entries[size_t(index)];
        if (!entry.value)
            entry.value = decode(QByteArrayView(entry.text));
        if (--entry.uses > 0)
            return *entry.value;
        T last = std::move(*entry.value);
        entry = Entry{};
        return last;
    }

private:
    struct Entry {
        QByteArray text;
        std::optional<T> value;
        qint32 uses = 0;
    };
    QHash<QByteArray, qint32> m_index;
    std::vector<Entry> m_entries;
    std::optional<T> m_none;
};

// What the sums need of one counted plan of a listed student.
struct PlanRow {
    qint64 months = 0;
    qint64 totalPriceCents = 0;
    qint64 depositCents = 0;
    qint64 totalHours = 0;
    qint64 monthlyHours = 0;
    std::optional<QString> serviceId;
    qint32 student = 0;
    qint32 policy = -1;
    qint32 monthlyDays = -1;
    qint64 rowid = 0;
    // The calendar kept from an earlier run, when the row has not changed since, or
    // decoded as the row was read; a calendar that did not decode fails the run when
    // its plan is counted, where it always did.
    std::shared_ptr<const store::LiveLessons> lessons;
    std::exception_ptr calendarError;
    bool active = false;
    // Open-ended or with a calendar: its attended days are counted one by one.
    bool needsDays = false;
};

// What one counted plan brings to its student's sums.
struct PlanSums {
    MoneySum paid;
    MoneySum attendedHours;
    // Hours per stored mark day; kept only for plans that need lesson days.
    QList<AttendedHours> days;
    // Some day's hours do not fit the rules' counts.
    bool dayUnfit = false;
};

// A student's sums while its plans are added: a plan's figure that cannot be computed,
// or a sum beyond 64 bits, leaves that sum of the student without a number.
struct OverviewSums {
    MoneySum totalPrice;
    MoneySum deposit;
    MoneySum paid;
    MoneySum totalHours;
    MoneySum attendedHours;
    MoneySum earned;
    MoneySum due;
    MoneySum balance;
    double attendedLessons = 0;
    bool lessonsUncomputed = false;
};

struct PlanTexts {
    DecodedTexts<EducationPolicy> policies;
    DecodedTexts<QList<int>> monthlyDays;
    QHash<QByteArray, std::optional<QString>> services;
    // Students mostly have one of a few sets of services: equal sets share one copy.
    QSet<QSet<QString>> serviceSets;
};

std::optional<QString> serviceOf(PlanTexts &texts, const std::optional<QByteArrayView> &bytes)
{
    if (!bytes)
        return std::nullopt;
    const auto found = texts.services.constFind(QByteArray::fromRawData(bytes->data(), bytes->size()));
    if (found != texts.services.constEnd())
        return *found;
    return *texts.services.insert(bytes->toByteArray(), QString::fromUtf8(*bytes));
}

std::optional<QString> textOf(QByteArrayView bytes)
{
    return bytes.isNull() ? std::nullopt : std::optional<QString>(QString::fromUtf8(bytes));
}

void addPlan(StudentOverview &overview, OverviewSums &to, const PlanRow &plan, const PlanSums &sums, PlanTexts &texts,
             const store::PlanCalendars &calendars)
{
    const EducationPolicy policy =
        texts.policies.use(plan.policy, [](QByteArrayView text) { return db::storedEducationPolicy(textOf(text)); });
    const int hoursPerDay = std::max(policy.hoursPerDay(), 1);
    const QList<int> monthlyDays =
        texts.monthlyDays.use(plan.monthlyDays, [](QByteArrayView text) { return parseMonthlyDays(textOf(text)); });
    const int attendedLessons = attendedLessonDays(sums.days);
    if (plan.calendarError)
        std::rethrow_exception(plan.calendarError);
    const std::optional<qint64> paid = sums.paid.cents();
    const std::optional<qint64> attended = sums.attendedHours.cents();

    // The rules count hours and months in int: a plan whose stored counts do not fit has no debt.
    AttendanceDebt debt = AttendanceDebt::uncomputable();
    if (paid && attended && !sums.dayUnfit && fitsInt(*attended) && fitsInt(plan.monthlyHours) &&
        fitsInt(plan.months) && fitsInt(plan.totalHours)) {
        AttendancePaymentInput input;
        input.attendedHours = int(*attended);
        input.attendedLessons = attendedLessons;
        input.attendedMonthlyHours = calendars.monthHours(sums.days, monthlyDays, hoursPerDay, *plan.lessons);
        input.depositCents = plan.depositCents;
        input.educationPolicy = policy;
        input.monthlyDays = monthlyDays;
        input.monthlyHours = int(plan.monthlyHours);
        input.months = int(plan.months);
        input.paidCents = *paid;
        input.totalHours = int(plan.totalHours);
        input.totalPriceCents = plan.totalPriceCents;
        const AttendancePaymentState state = attendancePaymentState(input);
        debt = state.debt();
        if (state.level() == AttendancePaymentLevel::warning || state.level() == AttendancePaymentLevel::critical)
            overview.paymentAttention = true;
    }
    const auto ofDebt = [&](qint64 cents) { return debt.computable() ? std::optional<qint64>(cents) : std::nullopt; };

    to.totalPrice.add(plan.months == 0 ? ofDebt(debt.accruedCents()) : plan.totalPriceCents);
    to.deposit.add(plan.depositCents);
    to.paid.add(paid);
    to.totalHours.add(plan.totalHours);
    to.attendedHours.add(attended);
    if (attended)
        to.attendedLessons += double(*attended) / double(hoursPerDay);
    else
        to.lessonsUncomputed = true;
    to.earned.add(ofDebt(debt.accruedCents()));
    to.due.add(ofDebt(debt.dueCents()));
    to.balance.add(ofDebt(debt.openBalanceCents()));
    if (plan.months == 0 && plan.active)
        overview.hasOpenEndedActivePlan = true;
    if (plan.serviceId)
        overview.serviceIds.insert(*plan.serviceId);
}

// The student's sums once every plan is added.
void settleSums(StudentOverview &overview, const OverviewSums &sums)
{
    const auto take = [&](const MoneySum &sum, qint64 &field, OverviewFigure figure) {
        const MoneyTotal total = sum.total();
        if (total.cents && total.leftOut == 0) {
            field = *total.cents;
        } else {
            field = 0;
            overview.uncomputed |= figure;
        }
    };
    take(sums.totalPrice, overview.totalPriceCents, OverviewFigure::totalPrice);
    take(sums.deposit, overview.depositCents, OverviewFigure::deposit);
    take(sums.paid, overview.paidCents, OverviewFigure::paid);
    take(sums.totalHours, overview.totalHours, OverviewFigure::totalHours);
    take(sums.attendedHours, overview.attendedHours, OverviewFigure::attendedHours);
    take(sums.earned, overview.earnedCents, OverviewFigure::earned);
    take(sums.due, overview.dueCents, OverviewFigure::due);
    take(sums.balance, overview.balanceCents, OverviewFigure::balance);
    if (sums.lessonsUncomputed)
        overview.uncomputed |= OverviewFigure::attendedLessons;
    else
        overview.attendedLessons = sums.attendedLessons;
}

// The listed students with their own fields, in list order, and their order keys.
std::vector<StudentOverview> readStudents(Connection &c, const StudentSelect &select,
                                          std::vector<std::pair<qint64, qint64>> &order)
{
    Statement stmt = c.prepare(QStringLiteral("SELECT id, first_name, last_name, tc, grade_level, phone, email, "
                                              "registration_date, education_status, created_at, rowid FROM students ") +
                                   select.clause(),
                               select.params());
    std::vector<StudentOverview> students;
    while (stmt.step()) {
        order.push_back({stmt.integer(9), stmt.integer(10)});
        StudentOverview &o = students.emplace_back();
        o.id = field<QString>(stmt, 0, "id");
        o.firstName = field<QString>(stmt, 1, "first_name");
        o.lastName = field<QString>(stmt, 2, "last_name");
        o.tc = FieldReader<std::optional<QString>>::read(stmt.value(3));
        o.gradeLevel = FieldReader<std::optional<QString>>::read(stmt.value(4));
        o.phone = FieldReader<std::optional<QString>>::read(stmt.value(5));
        o.email = FieldReader<std::optional<QString>>::read(stmt.value(6));
        o.registrationDate = field<QDateTime>(stmt, 7, "registration_date");
        o.educationStatus = educationStatusText(educationStatusOf(field<QString>(stmt, 8, "education_status")));
    }
    return students;
}

// Finds the row's key in `index` once per run of equal keys (rows come grouped).
class GroupedLookup {
public:
    explicit GroupedLookup(const QHash<QString, qint32> &index)
        : m_index(index)
    {}

    qint32 of(const Statement &stmt, int column)
    {
        const auto bytes = stmt.textBytes(column);
        if (bytes && m_hasLast && *bytes == QByteArrayView(m_last))
            return m_found;
        m_hasLast = bool(bytes);
        if (bytes)
            m_last = bytes->toByteArray();
        m_found = m_index.value(stmt.text(column), -1);
        return m_found;
    }

private:
    const QHash<QString, qint32> &m_index;
    QByteArray m_last;
    bool m_hasLast = false;
    qint32 m_found = -1;
};

// Overviews in list order (newest first, ties the later row first) with their stored
// creation times and rowids.
struct OrderedOverviews {
    std::vector<StudentOverview> overviews;
    std::vector<std::pair<qint64, qint64>> order;
};

// The branch's student index read backwards gives this order without sorting.
const QString kOverviewOrder = QStringLiteral("created_at DESC, rowid DESC");

// The last overviews of a whole branch, kept on the connection: the overview stream and
// the finance snapshot ask for the same ones. A write makes again only the overviews of
// the students it touched (through their rows, plans, payments or marks).
class BranchOverviews : public store::TouchedKeys {
public:
    const OrderedOverviews *find(const QString &branchId, qint64 generation) const
    {
        return m_kept && narrowed() && m_branchId == branchId && m_generation == generation ? &*m_kept : nullptr;
    }

    void keep(const QString &branchId, qint64 generation, OrderedOverviews overviews)
    {
        m_branchId = branchId;
        m_generation = generation;
        m_kept = std::move(overviews);
        settle();
    }

private:
    QString m_branchId;
    qint64 m_generation = 0;
    std::optional<OrderedOverviews> m_kept;
};

} // namespace

bool StudentOverview::lessonsCompleted() const
{
    if (educationStatusOf(educationStatus) == EducationStatus::completed)
        return true;
    return !hasOpenEndedActivePlan && computable(OverviewFigure::totalHours) &&
           computable(OverviewFigure::attendedHours) && totalHours > 0 && attendedHours >= totalHours;
}

namespace {

// The overviews of the listed students, made from the tables. With `listedOnly` only the
// listed students' plans are read (and their payments and marks), not the branch's.
OrderedOverviews computeOverviews(Connection &c, const StudentSelect &students, const QString &branchId,
                                  const std::optional<QString> &serviceId, const std::vector<Payment> *livePayments,
                                  bool listedOnly = false)
{
    // Only the columns the sums use are read; whole rows cost most of a run.
    OrderedOverviews result;
    std::vector<StudentOverview> &overviews = result.overviews;
    overviews = readStudents(c, students, result.order);
    if (overviews.empty())
        return {};
    QHash<QString, qint32> studentIndex;
    studentIndex.reserve(qsizetype(overviews.size()));
    for (size_t i = 0; i < overviews.size(); ++i)
        studentIndex.insert(overviews[i].id, qint32(i));

    QString planSql =
        QStringLiteral(
            "SELECT id, student_id, months, total_price_cents, deposit_cents, service_id, total_hours, monthly_hours, "
            "monthly_days, lesson_schedule, education_policy, status, rowid FROM enrollments WHERE branch_id = ? AND "
            "deleted_at IS NULL AND ") +
        countedPlanStatusSql(QStringLiteral("status"));
    Params planParams{branchId};
    if (serviceId) {
        planSql += QStringLiteral(" AND service_id = ?");
        planParams.push_back(*serviceId);
    }
    if (listedOnly) {
        planSql += QStringLiteral(" AND student_id IN (") + store::placeholders(qsizetype(overviews.size())) +
                   QLatin1Char(')');
        for (const StudentOverview &o : overviews)
            planParams.push_back(o.id);
    }
    // Plans of students not listed never count: they are left out here.
    auto &calendars = c.local<store::PlanCalendars>();
    const bool keepCalendars = calendars.refresh(c);
    PlanTexts texts;
    std::vector<PlanRow> plans;
    QHash<QString, qint32> planIndex;
    {
        Statement stmt = c.prepare(planSql, planParams);
        GroupedLookup studentOf(studentIndex);
        QByteArray spare;
        while (stmt.step()) {
            const qint32 student = studentOf.of(stmt, 1);
            if (student < 0)
                continue;
            PlanRow plan;
            plan.student = student;
            plan.months = field<qint64>(stmt, 2, "months");
            plan.totalPriceCents = field<qint64>(stmt, 3, "total_price_cents");
            plan.depositCents = field<qint64>(stmt, 4, "deposit_cents");
            plan.serviceId = serviceOf(texts, storedText(stmt, 5, spare));
            plan.totalHours = field<qint64>(stmt, 6, "total_hours");
            plan.monthlyHours = field<qint64>(stmt, 7, "monthly_hours");
            plan.monthlyDays = texts.monthlyDays.intern(storedText(stmt, 8, spare));
            const auto calendar = storedText(stmt, 9, spare);
            plan.needsDays = plan.months == 0 || (calendar && *calendar != QByteArrayView("[]"));
            plan.rowid = stmt.integer(12);
            if (keepCalendars)
                plan.lessons = calendars.find(plan.rowid);
            if (!plan.lessons) {
                // Read from the row's own bytes: calendars run to tens of megabytes.
                try {
                    plan.lessons = calendars.liveLessons(liveLessonDatesUtf8(calendar.value_or(QByteArrayView())));
                    if (keepCalendars)
                        calendars.keep(plan.rowid, plan.lessons);
                } catch (...) {
                    plan.calendarError = std::current_exception();
                }
            }
            plan.policy = texts.policies.intern(storedText(stmt, 10, spare));
            const auto status = stmt.textBytes(11);
            plan.active =
                planStatusOf(status ? QAnyStringView(QUtf8StringView(*status))
                                    : QAnyStringView(field<QString>(stmt, 11, "status"))) == PlanStatus::active;
            planIndex.insert(field<QString>(stmt, 0, "id"), qint32(plans.size()));
            plans.push_back(std::move(plan));
        }
    }
    texts.policies.endInterning();
    texts.monthlyDays.endInterning();
    std::vector<PlanSums> sums(plans.size());
    // The listed students' plans, when only theirs are read.
    QString planFilter;
    Params planIds;
    if (listedOnly) {
        planFilter =
            QStringLiteral(" AND enrollment_id IN (") + store::placeholders(planIndex.size()) + QLatin1Char(')');
        for (auto it = planIndex.cbegin(); it != planIndex.cend(); ++it)
            planIds.push_back(it.key());
    }
    const auto withPlans = [&](Params params) {
        params.insert(params.end(), planIds.begin(), planIds.end());
        return params;
    };

    if (livePayments) {
        for (const Payment &payment : *livePayments) {
            if (!payment.enrollmentId || (payment.note && *payment.note == kDepositPaymentNote))
                continue;
            if (const qint32 i = planIndex.value(*payment.enrollmentId, -1); i >= 0)
                sums[size_t(i)].paid.add(payment.amountCents);
        }
    } else if (!listedOnly || !plans.empty()) {
        // Summed here rather than by SQLite, whose SUM fails the whole read past 64 bits.
        Statement stmt = c.prepare(
            QStringLiteral("SELECT enrollment_id, amount_cents FROM payments WHERE branch_id = ? AND "
                           "deleted_at IS NULL AND enrollment_id IS NOT NULL AND (note IS NULL OR note <> ?)") +
                planFilter + QStringLiteral(" ORDER BY enrollment_id"),
            withPlans({branchId, kDepositPaymentNote}));
        GroupedLookup planOf(planIndex);
        while (stmt.step())
            if (const qint32 i = planOf.of(stmt, 0); i >= 0)
                sums[size_t(i)].paid.add(stmt.integer(1));
    }

    if (!listedOnly || !plans.empty()) {
        // Every mark in plan and day order, as the index holds them; a plan's marks on
        // one stored day are summed here, which costs far less than SQLite grouping them.
        GroupedLookup planOf(planIndex);
        QHash<qint64, QString> dayKeys;
        qint32 dayPlan = -1;
        qint64 dayStored = 0;
        MoneySum dayHours;
        const auto endDay = [&] {
            if (dayPlan < 0)
                return;
            auto key = dayKeys.find(dayStored);
            if (key == dayKeys.end())
                key = dayKeys.insert(dayStored, attendanceDateKey(fromStoredSeconds(dayStored)));
            const std::optional<qint64> hours = dayHours.cents();
            if (!hours || !fitsInt(*hours))
                sums[size_t(dayPlan)].dayUnfit = true;
            sums[size_t(dayPlan)].days.push_back({*key, clampedInt(hours.value_or(0))});
        };
        Statement stmt =
            c.prepare(QStringLiteral("SELECT enrollment_id, attendance_date, hours FROM attendance WHERE branch_id = ? "
                                     "AND deleted_at IS NULL AND enrollment_id IS NOT NULL") +
                          planFilter + QStringLiteral(" ORDER BY enrollment_id, attendance_date"),
                      withPlans({branchId}));
        while (stmt.step()) {
            const qint32 i = planOf.of(stmt, 0);
            if (i < 0)
                continue;
            const qint64 hours = stmt.integer(2);
            sums[size_t(i)].attendedHours.add(hours);
            if (!plans[size_t(i)].needsDays)
                continue;
            const qint64 stored = stmt.integer(1);
            if (i == dayPlan && stored == dayStored) {
                dayHours.add(hours);
                continue;
            }
            endDay();
            dayPlan = i;
            dayStored = stored;
            dayHours = MoneySum();
            dayHours.add(hours);
        }
        endDay();
    }
    planIndex = {};

    // Each student's plans in the order they were read.
    std::vector<qint32> firstPlan(overviews.size() + 1, 0);
    for (const PlanRow &plan : plans)
        ++firstPlan[size_t(plan.student) + 1];
    for (size_t i = 1; i < firstPlan.size(); ++i)
        firstPlan[i] += firstPlan[i - 1];
    std::vector<qint32> byStudent(plans.size());
    {
        std::vector<qint32> next(firstPlan.begin(), firstPlan.end() - 1);
        for (size_t i = 0; i < plans.size(); ++i)
            byStudent[size_t(next[size_t(plans[i].student)]++)] = qint32(i);
    }

    size_t kept = 0;
    for (size_t s = 0; s < overviews.size(); ++s) {
        const qint32 first = firstPlan[s];
        const qint32 last = firstPlan[s + 1];
        if (serviceId && first == last)
            continue;
        StudentOverview &overview = overviews[s];
        OverviewSums studentSums;
        for (qint32 k = first; k < last; ++k) {
            const size_t i = size_t(byStudent[size_t(k)]);
            addPlan(overview, studentSums, plans[i], sums[i], texts, calendars);
        }
        settleSums(overview, studentSums);
        if (!overview.serviceIds.isEmpty())
            overview.serviceIds = *texts.serviceSets.insert(overview.serviceIds);
        if (kept != s) {
            overviews[kept] = std::move(overview);
            result.order[kept] = result.order[s];
        }
        ++kept;
    }
    overviews.resize(kept);
    result.order.resize(kept);
    return result;
}

// The kept overviews with those of the touched students made again.
OrderedOverviews updatedOverviews(Connection &c, StudentSelect branchStudents, const QString &branchId,
                                  const OrderedOverviews &kept, const QSet<QString> &touched)
{
    if (touched.isEmpty())
        return kept;
    // The keys name students, and plans whose student's sums they change.
    Params keys(touched.cbegin(), touched.cend());
    QSet<QString> students = touched;
    {
        Statement owners = c.prepare(QStringLiteral("SELECT student_id FROM enrollments WHERE id IN (") +
                                         store::placeholders(qsizetype(keys.size())) + QLatin1Char(')'),
                                     keys);
        while (owners.step())
            students.insert(owners.text(0));
    }
    const QStringList studentIds(students.cbegin(), students.cend());
    OrderedOverviews fresh = computeOverviews(
        c,
        branchStudents
            .where(QStringLiteral("id IN (") + store::placeholders(studentIds.size()) + QLatin1Char(')'),
                   Params(studentIds.cbegin(), studentIds.cend()))
            .orderBy(kOverviewOrder),
        branchId, std::nullopt, nullptr, true);
    // Both lists are newest first, ties the later row first: the fresh ones are merged in.
    struct Slot {
        std::pair<qint64, qint64> order;
        const StudentOverview *overview;
        bool fresh;
    };
    const auto before = [](const Slot &a, const Slot &b) { return a.order > b.order; };
    std::vector<Slot> keptSlots;
    keptSlots.reserve(kept.overviews.size());
    for (size_t i = 0; i < kept.overviews.size(); ++i)
        keptSlots.push_back({kept.order[i], &kept.overviews[i], false});
    std::vector<Slot> freshSlots;
    freshSlots.reserve(fresh.overviews.size());
    for (size_t i = 0; i < fresh.overviews.size(); ++i)
        freshSlots.push_back({fresh.order[i], &fresh.overviews[i], true});
    const std::vector<Slot> order = store::spliceRows(
        keptSlots, [&](const Slot &slot) { return students.contains(slot.overview->id); }, std::move(freshSlots),
        before);
    OrderedOverviews result;
    result.overviews.reserve(order.size());
    result.order.reserve(order.size());
    for (const Slot &slot : order) {
        result.overviews.push_back(slot.fresh ? std::move(*const_cast<StudentOverview *>(slot.overview))
                                              : *slot.overview);
        result.order.push_back(slot.order);
    }
    return result;
}

} // namespace

std::vector<StudentOverview> AppDatabase::_readStudentOverviews(Connection &c, const ActorSnapshot &actor,
                                                                const QString &branchId,
                                                                const std::optional<QString> &serviceId,
                                                                const std::vector<Payment> *livePayments)
{
    if (!actor.canReadBranch(branchId))
        return {};
    // A whole branch's overviews are kept: a write makes again those it touched alone.
    BranchOverviews *kept = nullptr;
    if (!serviceId) {
        kept = &c.local<BranchOverviews>();
        if (!kept->refresh(c)) {
            kept = nullptr;
        } else if (const auto *overviews = kept->find(branchId, actor.generation)) {
            if (kept->keys().isEmpty())
                return overviews->overviews;
            OrderedOverviews updated =
                updatedOverviews(c, _visibleStudents(actor).where(QStringLiteral("branch_id = ?"), {branchId}),
                                 branchId, *overviews, kept->keys());
            kept->keep(branchId, actor.generation, updated);
            return std::move(updated.overviews);
        }
    }
    OrderedOverviews overviews = computeOverviews(
        c, _visibleStudents(actor).where(QStringLiteral("branch_id = ?"), {branchId}).orderBy(kOverviewOrder), branchId,
        serviceId, livePayments);
    if (kept)
        kept->keep(branchId, actor.generation, overviews);
    return std::move(overviews.overviews);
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
