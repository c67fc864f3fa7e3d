// The overviews read only the columns they use and decode each calendar and policy
// text once; these tests hold them to what the same sums give when they are worked
// out plan by plan from whole mapped rows, over a branch mixing every kind of plan.
#include "store_test_support.h"

#include "core/database/store/plan_attendance.h"
#include "core/education/education_policy.h"
#include "core/education/lesson_schedule.h"
#include "core/finance/attendance_debt.h"
#include "core/finance/education_pricing.h"
#include "core/support/errors.h"

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;

namespace {

// Fixed ids rather than generated ones, because the plan table names a plan's service before
// anything is stored and the tests later filter the overviews by the same ids.
const QString kServiceA = QStringLiteral("00000000-0000-4000-8000-0000000000a1");
const QString kServiceB = QStringLiteral("00000000-0000-4000-8000-0000000000b1");

// All dates lie in 2025 and are built in UTC, so a mark falls on the same calendar day whatever
// the time zone of the machine running the test.
QDateTime utcMidnight(int month, int day)
{
    return QDateTime(QDate(2025, month, day), QTime(0, 0), QTimeZone::utc());
}

// The yyyy-MM-dd form, the one the raw calendar texts further down use for a slot's date and
// original_date.
QString dateKey(int month, int day)
{
    return QDate(2025, month, day).toString(Qt::ISODate);
}

// A lesson that was never moved: its date and its original date are the same key. The first number
// is the plan's own month, counted from 1, while dayMonth is the calendar month; slot(id, 1, 3, 5)
// is a lesson of plan month one held on 5 March.
LessonSlot slot(const QString &id, int month, int dayMonth, int day)
{
    return LessonSlot(id, month, dateKey(dayMonth, day), dateKey(dayMonth, day));
}

// Calendars of a two-month plan (lesson days 1..8 of March and of April).
QString plainCalendar(const QString &prefix = QStringLiteral("d"))
{
    QList<LessonSlot> lessons;
    // month + 2 puts plan month 1 in March and plan month 2 in April. The id number is month * 10
    // + day, so ids run 11 to 18 and 21 to 28 and stay unique within one calendar. Another prefix
    // gives the same dates under a different text, which keeps two calendars equal in shape but
    // not in content.
    for (int month = 1; month <= 2; ++month)
        for (int day = 1; day <= 8; ++day)
            lessons << slot(prefix + QString::number(month * 10 + day), month, month + 2, day);
    return encodeLessonSchedule(lessons);
}

// Moved lessons (one twice), cancelled ones, a lesson outside the plan's months,
// and ids beyond ASCII.
QString changedCalendar()
{
    QList<LessonSlot> lessons;
    // The first lesson went from 1 March by way of 10 March to 20 March, so only the last date is
    // its current one. The fourth belongs to plan month two but started out on 4 March, so its
    // plan month and its original calendar month disagree. The last one names plan month 3, which
    // a two-month plan does not have.
    lessons << LessonSlot(QStringLiteral("ders-ç1"), 1, dateKey(3, 20), dateKey(3, 1), {dateKey(3, 10)})
            << LessonSlot(QStringLiteral("ders-ş2"), 1, dateKey(3, 2), dateKey(3, 2), {}, true)
            << LessonSlot(QStringLiteral("ders-ğ3"), 1, dateKey(3, 3), dateKey(3, 3), {}, false,
                          QStringLiteral("17:30"))
            << LessonSlot(QStringLiteral("ders-4"), 2, dateKey(4, 2), dateKey(3, 4), {dateKey(3, 4), dateKey(3, 25)})
            << LessonSlot(QStringLiteral("ders-5"), 2, dateKey(4, 5), dateKey(4, 5), {}, true)
            << slot(QStringLiteral("ders-6"), 3, 5, 1);
    return encodeLessonSchedule(lessons);
}

// A calendar that has lessons but none left to hold. It is a different case from an empty list and
// from no calendar at all, both of which the plan table also contains.
QString allCancelledCalendar()
{
    return encodeLessonSchedule({LessonSlot(QStringLiteral("x1"), 1, dateKey(3, 1), dateKey(3, 1), {}, true),
                                 LessonSlot(QStringLiteral("x2"), 1, dateKey(3, 2), dateKey(3, 2), {}, true)});
}

// Whether a payment counts as paid depends on its note being exactly the deposit note.
// DepositWithBlank adds one trailing space to that note, so it has to count as an ordinary
// payment; a comparison that trimmed the text would lose it.
enum class Note { None, Deposit, Other, DepositWithBlank };

// With toPlan false the payment is stored for the student but carries no plan id, so it must not
// enter the sums of any plan. The overpaid plan has one such payment of 100 next to its 15000.
struct PaymentCase {
    qint64 amount;
    Note note = Note::None;
    bool deleted = false;
    bool toPlan = true;
};

// Zero hours is a stored mark of a lesson the student did not come to, which is not the same as
// having no mark; a deleted mark must add nothing whatever its hours.
struct MarkCase {
    QDateTime day;
    qint64 hours;
    bool deleted = false;
};

// One plan with its payments and marks.
struct PlanCase {
    // Besides labelling the case, the name is how the test of changed calendars finds a plan's
    // row, so renaming a plan used there means changing the lookup too.
    const char *name;
    // Zero months marks an open-ended plan. Its price column is then not a total: the overview
    // takes what has accrued as the plan's total price.
    qint64 months, price, deposit, totalHours, monthlyHours;
    // An absent value and a present but empty QString are separate cases here, and the table uses
    // both for the day breakdown, the calendar and the policy.
    std::optional<QString> monthlyDays, service, schedule, policy;
    QString status;
    bool deleted;
    std::vector<PaymentCase> payments;
    std::vector<MarkCase> marks;
};

// Plans that are active or completed enter the overviews; a cancelled plan is left out even when
// it has payments and marks.
const QString kActive = QStringLiteral("active");
const QString kCompleted = QStringLiteral("completed");
const QString kCancelled = QStringLiteral("cancelled");
const std::optional<QString> kNone = std::nullopt;

// Marks at midnight on consecutive days, with the same hours on each. The run must stay inside the
// month, since QDate does not carry an overflowing day into the next month and would give an
// invalid date.
std::vector<MarkCase> dailyMarks(int month, int firstDay, int days, qint64 hours)
{
    std::vector<MarkCase> marks;
    for (int d = 0; d < days; ++d)
        marks.push_back({utcMidnight(month, firstDay + d), hours});
    return marks;
}

// The position of a plan matters. studentCases refers to plans by index, the test of undecodable
// texts takes index 1 as its sound plan, and row ids are worked out from the index. Add new plans
// at the end, or adjust those uses.
std::vector<PlanCase> planCases()
{
    // Each policy text is used by at least two plans, so a decoded policy that is shared must
    // still give every plan its own sums.
    const QString days = EducationPolicy(3, 2, 1, QStringLiteral("days")).encode();
    const QString hours = EducationPolicy(2, 10, 3, QStringLiteral("hours")).encode();
    const QString monthly = EducationPolicy(3, 1, 2, QStringLiteral("monthly")).encode();
    const QString standard = EducationPolicy().encode();
    // The marks that count add up to 27 + 3 + 2 + 0 + 3 + 3 = 38 hours; the deleted one is left
    // out. The list serves two plans, one with the plain calendar and one with the changed
    // calendar, so the same hours are matched against different lesson dates.
    std::vector<MarkCase> mixed = dailyMarks(3, 1, 9, 3);
    mixed.push_back({utcMidnight(3, 20), 3});      // a moved lesson's new date
    mixed.push_back({utcMidnight(3, 2), 3, true}); // deleted
    mixed.push_back({utcNoon(2025, 3, 3), 2});     // a second mark of a day, at noon
    mixed.push_back({utcMidnight(3, 4), 0});       // did not come
    mixed.push_back({utcMidnight(4, 2), 3});       // month two
    mixed.push_back({utcNoon(2025, 4, 20), 3});    // outside the calendar
    // Used by the three open-ended plans: 3 + 3 + 2 + 0 + 3 = 11 hours count and the deleted mark
    // does not. 4 March has two marks, so the number of marks and the number of attended days
    // differ.
    std::vector<MarkCase> open = {{utcMidnight(3, 3), 3}, {utcMidnight(3, 4), 3},   {utcMidnight(3, 4), 2},
                                  {utcMidnight(3, 5), 0}, {utcNoon(2025, 3, 6), 3}, {utcMidnight(3, 7), 3, true}};
    // Of these, 15000 + 5000 = 20000 count as paid. The 6000 carries the deposit note and is left
    // out of that sum, and the 9999 is deleted.
    const std::vector<PaymentCase> usual = {
        {6000, Note::Deposit}, {15000, Note::Other}, {5000}, {9999, Note::None, true}};
    // The plans at indexes 1, 2, 6, 9 and 14 store exactly the same calendar text with different
    // months, prices, policies or states, so a calendar decoded once has to be combined with each
    // plan's own columns.
    return {
        {"limited, no day breakdown", 3, 90000, 6000, 72, 24, kNone, kServiceA, kNone, kNone, kActive, false, usual,
         dailyMarks(3, 1, 10, 3)},
        {"two months with a calendar",
         2,
         90000,
         10000,
         48,
         24,
         QStringLiteral("8,8"),
         kServiceA,
         plainCalendar(),
         standard,
         kActive,
         false,
         {{10000, Note::Deposit}, {20000, Note::Other}},
         mixed},
        {"same calendar text again",
         2,
         60000,
         0,
         48,
         24,
         QStringLiteral("8,8"),
         kServiceB,
         plainCalendar(),
         monthly,
         kActive,
         false,
         {{30000}},
         dailyMarks(3, 1, 8, 3)},
        {"moved and cancelled lessons",
         2,
         80000,
         5000,
         48,
         24,
         QStringLiteral(" 8 , 8 "),
         kServiceB,
         changedCalendar(),
         days,
         kActive,
         false,
         {{5000, Note::Deposit}, {1000, Note::DepositWithBlank}},
         mixed},
        {"every lesson cancelled",
         2,
         50000,
         0,
         48,
         24,
         QStringLiteral("8,8"),
         kServiceA,
         allCancelledCalendar(),
         hours,
         kActive,
         false,
         {{12000}},
         dailyMarks(3, 1, 5, 3)},
        {"open-ended",
         0,
         25000,
         0,
         0,
         3,
         QString(),
         kServiceB,
         QStringLiteral("[]"),
         kNone,
         kActive,
         false,
         {{10000, Note::Other}, {5000, Note::DepositWithBlank}},
         open},
        {"open-ended with a calendar and a deposit",
         0,
         30000,
         20000,
         0,
         3,
         kNone,
         kServiceA,
         plainCalendar(),
         days,
         kActive,
         false,
         {{20000, Note::Deposit}},
         open},
        {"open-ended, completed", 0, 25000, 0, 0, 3, kNone, kNone, QString(), QString(), kCompleted, false, {}, open},
        {"completed and paid",
         1,
         30000,
         0,
         24,
         24,
         kNone,
         kNone,
         kNone,
         kNone,
         kCompleted,
         false,
         {{30000}},
         dailyMarks(3, 1, 8, 3)},
        {"unreadable day breakdown",
         2,
         40000,
         0,
         48,
         24,
         QStringLiteral("8,x"),
         kServiceA,
         plainCalendar(),
         standard,
         kActive,
         false,
         {{1000}},
         dailyMarks(3, 1, 6, 3)},
        {"calendar, no day breakdown",
         2,
         40000,
         0,
         48,
         24,
         kNone,
         kServiceA,
         plainCalendar(QStringLiteral("e")),
         monthly,
         kActive,
         false,
         {},
         dailyMarks(3, 1, 12, 4)},
        {"spaced empty calendar",
         1,
         20000,
         0,
         24,
         24,
         QStringLiteral("8"),
         kServiceB,
         QStringLiteral(" [ ] "),
         hours,
         kActive,
         false,
         {{500}},
         dailyMarks(3, 1, 3, 8)},
        {"overpaid",
         1,
         10000,
         0,
         24,
         24,
         QStringLiteral("8"),
         kServiceA,
         kNone,
         monthly,
         kActive,
         false,
         {{15000}, {100, Note::None, false, false}},
         dailyMarks(3, 1, 2, 3)},
        {"cancelled plan",
         2,
         50000,
         0,
         48,
         24,
         QStringLiteral("8,8"),
         kServiceB,
         kNone,
         kNone,
         kCancelled,
         false,
         {{10000}},
         dailyMarks(3, 12, 2, 6)},
        {"deleted plan",
         1,
         40000,
         0,
         24,
         24,
         kNone,
         kServiceA,
         plainCalendar(),
         kNone,
         kActive,
         true,
         {{1000}},
         dailyMarks(3, 1, 2, 3)},
    };
}

// Which plans of the table each student has, in insertion order; flags of the student.
struct StudentCase {
    // Indexes into the plan table. The same plan may be given to several students, or twice to
    // one; every use becomes a row of its own with a new id, payments and marks.
    std::vector<int> plans;
    bool deleted = false;
    bool inactive = false;
    bool completedStatus = false;
    bool otherBranch = false;
};

// The first students must have one plan each, in table order: with a fresh database that makes
// plan i the row with rowid i + 1, which the test of changed calendars relies on.
std::vector<StudentCase> studentCases(size_t planCount)
{
    std::vector<StudentCase> students;
    // For the 15 plans this gives 15 students, and the pairs below add 14 more: 0 with 14, 1 with
    // 13 and so on to 13 with 1. The middle pair is plan 7 twice. Most pairs also occur in
    // reverse, which matters for a floating sum that depends on the order of adding.
    for (int i = 0; i < int(planCount); ++i)
        students.push_back({{i}});
    // Pairs and triples sum over plans of both services and of every kind.
    for (int i = 0; i + 1 < int(planCount); ++i)
        students.push_back({{i, int(planCount) - 1 - i}});
    students.push_back({{1, 5, 3}});
    students.push_back({{6, 0, 7}, false, false, true});
    students.push_back({{}});                      // no plan
    students.push_back({{8}, false, false, true}); // status "completed"
    students.push_back({{1, 5}, true});            // deleted
    students.push_back({{1}, false, true});        // inactive
    students.push_back({{3, 5}, false, false, false, true});
    return students;
}

// Writes the students and plans through the table layer; returns the counted rows.
void seed(StoreDatabase &database, const std::vector<PlanCase> &plans, const std::vector<StudentCase> &students)
{
    // Rows are written from the outside in, branches and services first, then each student, the
    // student's plans, and each plan's payments and marks, so every id a row refers to already
    // exists.
    seedBranches(database);
    onWorker(database, [&](db::Connection &c) {
        db::ServicesTable().insert(c, db::ServicesCompanion::insert(kServiceA, QStringLiteral("Matematik")));
        db::ServicesTable().insert(c, db::ServicesCompanion::insert(kServiceB, QStringLiteral("Fizik")));
        int n = 0;
        for (const StudentCase &s : students) {
            ++n;
            const QString branch = s.otherBranch ? kBranchB : kBranchA;
            const QString studentId = newUuid();
            // Each student is created an hour after the one before, so no two share a creation
            // time and the newest-first order of the overviews has no ties.
            const QDateTime created = utcNoon(2025, 1, 1).addSecs(qint64(n) * 3600);
            auto student = db::StudentsCompanion::insert(studentId, branch, QStringLiteral("Öğrenci %1").arg(n),
                                                         QStringLiteral("Şahin"), created, created);
            // The optional columns are left out at different intervals, every third tc and every
            // fourth phone, while only every fifth student has an email. Present and missing
            // values thus meet in many combinations; for n = 12 all three are missing.
            student.tc = n % 3 ? std::optional<QString>(QStringLiteral("1000000%1").arg(n, 4, 10, QLatin1Char('0')))
                               : std::nullopt;
            student.phone = n % 4 ? std::optional<QString>(QStringLiteral("0532 %1").arg(n)) : std::nullopt;
            student.email =
                n % 5 == 0 ? std::optional<QString>(QStringLiteral("o%1@example.test").arg(n)) : std::nullopt;
            student.gradeLevel = std::optional<QString>(QString::number(9 + n % 4));
            student.registrationDate = created.addDays(-n);
            student.isActive = !s.inactive;
            if (s.completedStatus)
                student.educationStatus = kCompleted;
            if (s.deleted)
                student.deletedAt = std::optional<QDateTime>(created);
            db::StudentsTable().insert(c, student);

            for (int index : s.plans) {
                const PlanCase &p = plans[size_t(index)];
                const QString planId = newUuid();
                // The plan takes the branch of its student, as do the payments and marks below, so
                // the student of branch B brings a complete set of rows that must not leak into
                // branch A.
                auto plan = db::EnrollmentsCompanion::insert(planId, branch, studentId, p.months);
                plan.totalPriceCents = p.price;
                plan.depositCents = p.deposit;
                plan.totalHours = p.totalHours;
                plan.monthlyHours = p.monthlyHours;
                plan.monthlyDays = p.monthlyDays;
                plan.serviceId = p.service;
                plan.lessonSchedule = p.schedule;
                plan.educationPolicy = p.policy;
                plan.status = p.status;
                plan.startDate = std::optional<QDateTime>(utcNoon(2025, 3, 1));
                if (p.deleted)
                    plan.deletedAt = std::optional<QDateTime>(utcNoon(2025, 3, 2));
                db::EnrollmentsTable().insert(c, plan);
                for (const PaymentCase &pay : p.payments) {
                    auto row = db::PaymentsCompanion::insert(newUuid(), studentId, branch, pay.amount,
                                                             QStringLiteral("cash"), utcNoon(2025, 3, 10));
                    // The student and branch are set either way; only the link to the plan is
                    // missing when toPlan is false.
                    row.enrollmentId = pay.toPlan ? std::optional<QString>(planId) : std::nullopt;
                    switch (pay.note) {
                    case Note::None:
                        break;
                    case Note::Deposit:
                        row.note = std::optional<QString>(kDepositPaymentNote);
                        break;
                    case Note::Other:
                        row.note = std::optional<QString>(QStringLiteral("Taksit"));
                        break;
                    case Note::DepositWithBlank:
                        row.note = std::optional<QString>(kDepositPaymentNote + QLatin1Char(' '));
                        break;
                    }
                    if (pay.deleted)
                        row.deletedAt = std::optional<QDateTime>(utcNoon(2025, 3, 11));
                    db::PaymentsTable().insert(c, row);
                }
                for (const MarkCase &m : p.marks) {
                    auto row = db::AttendanceCompanion::insert(newUuid(), branch, studentId, m.day);
                    row.enrollmentId = std::optional<QString>(planId);
                    row.hours = m.hours;
                    if (m.deleted)
                        row.deletedAt = std::optional<QDateTime>(m.day);
                    db::AttendanceTable().insert(c, row);
                }
            }
        }
        return 0;
    });
}

// Clamps instead of wrapping, so 3000000000 becomes 2147483647 and not a negative number of hours
// or months.
int narrow(qint64 value)
{
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The same sums worked out plan by plan from whole rows of the four tables.
std::vector<StudentOverview> overviewsFromWholeRows(StoreDatabase &database, const QString &branch,
                                                    const std::optional<QString> &serviceId)
{
    // Which students are visible is left to the store's own selection, so this reference checks
    // the sums and not that rule. The newest-first order is needed because the results are
    // compared position by position.
    db::StudentSelect visible = database._visibleStudents();
    visible.where(QStringLiteral("branch_id = ?"), {branch}).orderBy(QStringLiteral("created_at DESC"));
    return onWorker(database, [&](db::Connection &c) {
        const auto students = visible.get(c);
        // Plans are read in insertion order so that attendedLessons, a floating sum, is added up
        // in a fixed order; another order could change its last bits and fail the exact
        // comparison.
        const auto plans = db::EnrollmentsTable().select(c, QStringLiteral("ORDER BY rowid"), {});
        const auto payments = db::PaymentsTable().select(c, QString(), {});
        const auto marks = db::AttendanceTable().select(c, QString(), {});
        std::vector<StudentOverview> out;
        for (const db::Student &s : students) {
            StudentOverview o;
            o.id = s.id;
            o.firstName = s.firstName;
            o.lastName = s.lastName;
            o.tc = s.tc;
            o.gradeLevel = s.gradeLevel;
            o.phone = s.phone;
            o.email = s.email;
            o.registrationDate = s.registrationDate;
            o.educationStatus = s.educationStatus;
            bool any = false;
            for (const db::Enrollment &plan : plans) {
                // When a service is asked for, a plan without any service drops out too, since an
                // empty optional is unequal to one that holds an id.
                if (plan.studentId != s.id || plan.branchId != branch || plan.deletedAt ||
                    (plan.status != kActive && plan.status != kCompleted) || (serviceId && plan.serviceId != serviceId))
                    continue;
                any = true;
                qint64 paid = 0;
                // A payment without a note is unequal to the deposit note and therefore counts,
                // and one without a plan id matches no plan. Deposits are kept out because the
                // plan's own deposit column carries them into the debt.
                for (const db::Payment &p : payments)
                    if (!p.deletedAt && p.branchId == branch && p.enrollmentId == plan.id &&
                        p.note != kDepositPaymentNote)
                        paid += p.amountCents;
                qint64 attended = 0;
                std::vector<db::AttendanceData> rows;
                for (const db::AttendanceData &m : marks)
                    if (m.branchId == branch && !m.deletedAt && m.enrollmentId == plan.id) {
                        attended += m.hours;
                        rows.push_back(m);
                    }
                const QList<AttendedHours> days = planAttendanceDays(plan, rows);
                const EducationPolicy policy = plan.educationRules();
                // At least 1, because the attended hours are divided by it below.
                const int hoursPerDay = std::max(policy.hoursPerDay(), 1);
                AttendancePaymentInput input;
                input.attendedHours = narrow(attended);
                input.attendedLessons = attendedLessonDays(days);
                input.attendedMonthlyHours = planMonthHours(plan, days, hoursPerDay);
                input.depositCents = plan.depositCents;
                input.educationPolicy = policy;
                input.monthlyDays = parseMonthlyDays(plan.monthlyDays);
                input.monthlyHours = narrow(plan.monthlyHours);
                input.months = narrow(plan.months);
                input.paidCents = paid;
                input.totalHours = narrow(plan.totalHours);
                input.totalPriceCents = plan.totalPriceCents;
                // The debt is worked out for one plan at a time and only then added to the
                // student. Pooling the hours and payments first would let an overpaid plan hide
                // what is owed on another.
                const AttendancePaymentState state = attendancePaymentState(input);
                const AttendanceDebt &debt = state.debt();
                // An open-ended plan has no agreed total, so the amount accrued so far stands in
                // for it; a limited plan counts with its full price from the start.
                o.totalPriceCents += plan.months == 0 ? debt.accruedCents() : plan.totalPriceCents;
                o.depositCents += plan.depositCents;
                o.paidCents += paid;
                o.totalHours += plan.totalHours;
                o.attendedHours += attended;
                // Divided per plan, since plans may have different hours per day, and kept
                // fractional: 10 hours at 4 hours a day add 2.5 lessons.
                o.attendedLessons += double(attended) / double(hoursPerDay);
                o.earnedCents += debt.accruedCents();
                o.dueCents += debt.dueCents();
                o.balanceCents += debt.openBalanceCents();
                o.paymentAttention = o.paymentAttention || state.level() == AttendancePaymentLevel::warning ||
                                     state.level() == AttendancePaymentLevel::critical;
                // A completed open-ended plan adds to the sums but does not set this flag.
                o.hasOpenEndedActivePlan = o.hasOpenEndedActivePlan || (plan.months == 0 && plan.status == kActive);
                if (plan.serviceId)
                    o.serviceIds.insert(*plan.serviceId);
            }
            // Without a service filter a student with no counted plan is still listed, with zero
            // sums. With a filter only students who have a matching plan appear, so an unknown
            // service gives an empty list.
            if (!serviceId || any)
                out.push_back(std::move(o));
        }
        return out;
    });
}

void expectSameOverviews(const std::vector<StudentOverview> &got, const std::vector<StudentOverview> &want)
{
    // A fatal failure leaves this helper only, not the calling test; it has to come first because
    // the loop indexes both lists by the size of one.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(want[i].firstName.toStdString());
        const StudentOverview &g = got[i];
        const StudentOverview &w = want[i];
        // The single comparisons are there to name the field that differs; the whole comparison
        // after them also covers the fields not listed here.
        EXPECT_EQ(g.id, w.id);
        EXPECT_EQ(g.totalPriceCents, w.totalPriceCents);
        EXPECT_EQ(g.depositCents, w.depositCents);
        EXPECT_EQ(g.paidCents, w.paidCents);
        EXPECT_EQ(g.attendedHours, w.attendedHours);
        EXPECT_EQ(g.earnedCents, w.earnedCents);
        EXPECT_EQ(g.dueCents, w.dueCents);
        EXPECT_EQ(g.balanceCents, w.balanceCents);
        EXPECT_EQ(g.paymentAttention, w.paymentAttention);
        EXPECT_EQ(g.serviceIds, w.serviceIds);
        // Every field, the attended lessons' floating sum bit for bit.
        EXPECT_TRUE(g == w);
    }
}

} // namespace

// Compares the store's overviews with the reference for no filter, for each service and for a
// service no plan has, then for the other branch. The reference is computed from the same
// database, so an error in seeding would change both sides alike; the checks on the unfiltered
// list guard against that.
TEST(StudentOverviewRows, MatchTheSumsOfWholeRowsForEveryKindOfPlan)
{
    const auto plans = planCases();
    const auto students = studentCases(plans.size());
    auto database = makeMemoryDatabase<StoreDatabase>();
    seed(*database, plans, students);

    const std::optional<QString> services[] = {std::nullopt, kServiceA, kServiceB, QStringLiteral("unknown")};
    for (const auto &service : services) {
        SCOPED_TRACE(service.value_or(QStringLiteral("every service")).toStdString());
        const auto want = overviewsFromWholeRows(*database, kBranchA, service);
        expectSameOverviews(await(database->_loadStudentOverviews(kBranchA, service)), want);
        // Only the unfiltered list keeps every visible student: 36 are seeded, and the deleted
        // one, the inactive one and the one of branch B are missing, which leaves 33.
        if (!service) {
            // The branch really mixes the cases the sums tell apart.
            ASSERT_EQ(want.size(), students.size() - 3);
            // Agreement would mean little if every student looked alike, so each outcome must
            // occur at least once, among them an amount due that is smaller than the open balance.
            const auto count = [&](auto pred) { return std::count_if(want.begin(), want.end(), pred); };
            EXPECT_GT(count([](const StudentOverview &o) { return o.paymentAttention; }), 0);
            EXPECT_GT(count([](const StudentOverview &o) { return !o.paymentAttention && o.attendedHours > 0; }), 0);
            EXPECT_GT(count([](const StudentOverview &o) { return o.hasOpenEndedActivePlan; }), 0);
            EXPECT_GT(count([](const StudentOverview &o) { return o.dueCents > 0 && o.balanceCents > o.dueCents; }), 0);
            EXPECT_GT(count([](const StudentOverview &o) { return o.lessonsCompleted() && o.paymentCompleted(); }), 0);
        }
    }
    // Branch B's own student is listed there alone.
    expectSameOverviews(await(database->_loadStudentOverviews(kBranchB)),
                        overviewsFromWholeRows(*database, kBranchB, std::nullopt));
}

// The overviews on the caller's connection, inside its open transaction.
struct OverviewReader : StoreDatabase {
    using AppDatabase::_readStudentOverviews;
};

// The connection keeps each plan's decoded calendar between runs; after every kind of
// change to the plans the overviews must still be what whole rows give.
TEST(StudentOverviewRows, KeptCalendarsFollowEveryChangeOfThePlans)
{
    const auto plans = planCases();
    const auto students = studentCases(plans.size());
    // A file is needed so that a second database object can open the same data. The directory is
    // declared first and thus destroyed last, after both databases have gone.
    QTemporaryDir dir;
    auto database = fileDatabase(dir);
    seed(*database, plans, students);
    auto other = fileDatabase(dir);
    // Index 1 gives rowid 2, index 3 gives 4 and index 6 gives 7. An unknown name gives 0, which
    // matches no row here, so its update would quietly change nothing.
    const auto calendarPlan = [&](const char *name) {
        for (size_t i = 0; i < plans.size(); ++i)
            if (QByteArray(plans[i].name) == name)
                return qint64(i + 1); // rowids follow the first students' single plans
        return qint64(0);
    };
    // The statement is plain SQL and does not pass through the table layer, so the changed table
    // is named by hand before the commit.
    const auto update = [](StoreDatabase &on, const QString &sql, db::Params params) {
        onWorker(on, [sql, params](db::Connection &c) {
            db::Transaction tx(c);
            c.execute(sql, params);
            c.markChanged(QSet<QString>{QStringLiteral("enrollments")});
            tx.commit();
            return 0;
        });
    };
    const QString setCalendar = QStringLiteral("UPDATE enrollments SET lesson_schedule = ? WHERE rowid = ?");
    const qint64 twoMonths = calendarPlan("two months with a calendar");
    const qint64 moved = calendarPlan("moved and cancelled lessons");
    const qint64 openEnded = calendarPlan("open-ended with a calendar and a deposit");
    // The steps build on one another: each starts from the rows the one before it left, so their
    // order is part of the test.
    const struct Step {
        const char *name;
        std::function<void()> change;
    } steps[] = {
        {"first run", [] {}},
        {"a calendar replaced",
         [&] {
             update(*database, setCalendar, {changedCalendar(), twoMonths});
         }},
        {"every lesson cancelled",
         [&] {
             update(*database, setCalendar, {allCancelledCalendar(), moved});
         }},
        {"a calendar removed",
         [&] {
             update(*database, setCalendar, {db::SqlValue(), openEnded});
         }},
        {"the day breakdown changed",
         [&] {
             // Here the calendar text stays as it was and only another column of the plan changes,
             // so a kept calendar must not bring back sums made with the old breakdown.
             update(*database, QStringLiteral("UPDATE enrollments SET monthly_days = '4,4' WHERE rowid = ?"),
                    {twoMonths});
         }},
        {"a plan deleted",
         [&] { update(*database, QStringLiteral("UPDATE enrollments SET deleted_at = 1 WHERE rowid = ?"), {moved}); }},
        {"the plan restored with another calendar",
         [&] {
             update(*database,
                    QStringLiteral("UPDATE enrollments SET deleted_at = NULL, lesson_schedule = ? WHERE rowid = ?"),
                    {plainCalendar(QStringLiteral("n")), moved});
         }},
        {"a change rolled back",
         [&] {
             // The transaction ends without a commit, so the plan must still count with the
             // changed calendar from the earlier step and not with the cancelled one.
             onWorker(*database, [&](db::Connection &c) {
                 db::Transaction tx(c);
                 c.execute(setCalendar, {allCancelledCalendar(), twoMonths});
                 return 0; // not committed
             });
         }},
        {"a change by another connection",
         [&] {
             // Written through the second database object, so the first one has to notice a change
             // it did not make itself.
             update(*other, setCalendar, {plainCalendar(), moved});
         }},
        {"the calendar restored",
         [&] {
             update(*database, setCalendar, {plainCalendar(), twoMonths});
         }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // Two of the changed plans belong to service A and the moved one to service B, so the
        // filtered run leaves that plan out and the unfiltered one includes it.
        for (const auto &service : {std::optional<QString>(), std::optional<QString>(kServiceA)})
            expectSameOverviews(await(database->_loadStudentOverviews(kBranchA, service)),
                                overviewsFromWholeRows(*database, kBranchA, service));
    }
    // Read inside the transaction that changed a calendar, the change counts.
    const ActorSnapshot actor = database->actorSnapshot();
    // The read comes before the commit and on the same connection, so it has to see the
    // uncommitted calendar. The reference runs after the commit, when the stored rows are the same
    // ones.
    const auto inside = onWorker(*database, [&](db::Connection &c) {
        db::Transaction tx(c);
        c.execute(setCalendar, {changedCalendar(), openEnded});
        c.markChanged(QSet<QString>{QStringLiteral("enrollments")});
        auto overviews = OverviewReader::_readStudentOverviews(c, actor, kBranchA, std::nullopt);
        tx.commit();
        return overviews;
    });
    expectSameOverviews(inside, overviewsFromWholeRows(*database, kBranchA, std::nullopt));
}

// A stored text that does not decode fails the run with the decoder's own message,
// the first such plan in student order deciding; plans that are not counted are
// never decoded.
TEST(StudentOverviewRows, UndecodableStoredTextsFailAsTheWholeRowsDo)
{
    struct Case {
        const char *name;
        std::optional<QString> schedule, policy;
        QString status;
        // Whether the whole-row sums themselves are expected to fail, which fixes the outcome
        // independently of the comparison between the two ways.
        bool fails;
        // Stored as they are, bypassing the table layer.
        QByteArray rawSchedule = {};
    };
    const Case cases[] = {
        {"calendar that is not JSON", QStringLiteral("[{\"id\":"), std::nullopt, kActive, true},
        {"calendar slot without a month",
         QStringLiteral("[{\"id\":\"a\",\"date\":\"2025-03-01\",\"original_date\":"
                        "\"2025-03-01\"}]"),
         std::nullopt, kActive, true},
        {"calendar that is an object", QStringLiteral("{}"), std::nullopt, kCompleted, true},
        // Read as text, the byte becomes U+FFFD and the calendar decodes.
        {"invalid UTF-8 in a slot id", std::nullopt, std::nullopt, kActive, false,
         QByteArray("[{\"id\":\"a\xff\",\"month\":1,\"date\":\"2025-03-01\",\"original_date\":\"2025-03-01\"}]")},
        {"invalid UTF-8 outside the strings", std::nullopt, std::nullopt, kActive, true, QByteArray("[\xff]")},
        {"policy that is not JSON", std::nullopt, QStringLiteral("{\"version\":1"), kActive, true},
        {"both, on a cancelled plan", QStringLiteral("[x"), QStringLiteral("{"), kCancelled, false},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        // The price of 40000 is what the raw update below finds this plan by; the sound plan costs
        // 90000 and is not touched.
        PlanCase broken{"broken",  2,           40000,     0,         48,    24,       QStringLiteral("8,8"),
                        kServiceA, tc.schedule, tc.policy, tc.status, false, {{1000}}, dailyMarks(3, 1, 3, 3)};
        PlanCase fine = planCases()[1];
        auto database = makeMemoryDatabase<StoreDatabase>();
        // The second student is the newer one and so is read first, and has the broken plan ahead
        // of the sound one. The older student has the sound plan alone.
        seed(*database, {fine, broken}, {{{0}}, {{1, 0}}});
        // Going through QString would replace the bad byte before it was stored. Binding the bytes
        // and casting them to text in SQL keeps them as they are.
        if (!tc.rawSchedule.isEmpty())
            onWorker(*database, [&](db::Connection &c) {
                return c.execute(QStringLiteral("UPDATE enrollments SET lesson_schedule = CAST(? AS TEXT) WHERE "
                                                "total_price_cents = 40000"),
                                 {tc.rawSchedule});
            });
        std::optional<QString> want, got;
        std::vector<StudentOverview> wantRows, gotRows;
        // The two ways are caught separately so that both always run. If one throws, its rows stay
        // empty, and the final comparison of rows is then between two empty lists when both fail.
        try {
            wantRows = overviewsFromWholeRows(*database, kBranchA, std::nullopt);
        } catch (const AppError &e) {
            want = e.message();
        }
        try {
            gotRows = await(database->_loadStudentOverviews(kBranchA));
        } catch (const AppError &e) {
            got = e.message();
        }
        EXPECT_EQ(want.has_value(), tc.fails);
        // Compares optionals, so it fails when only one of the two threw as well as when the
        // messages differ.
        EXPECT_EQ(got, want);
        expectSameOverviews(gotRows, wantRows);
    }
}
