#include "store_test_support.h"

#include "core/education/education_policy.h"
#include "core/education/lesson_schedule.h"
#include "core/support/errors.h"

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;

namespace {

const QString kActive = QStringLiteral("active");
const QString kServiceA = QStringLiteral("00000000-0000-4000-8000-0000000000a1");
const QString kServiceB = QStringLiteral("00000000-0000-4000-8000-0000000000b1");

QDateTime utcMidnight(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(0, 0), QTimeZone::utc());
}

// Rows written straight through the table layer, as every store operation leaves them.
struct Writer {
    db::Connection &c;

    QString student(const QString &first, const QString &last, int createdDay, bool deleted = false,
                    const QString &branch = kBranchA)
    {
        const QString id = newUuid();
        const QDateTime created = utcNoon(2025, 1, createdDay);
        auto row = db::StudentsCompanion::insert(id, branch, first, last, created, created);
        row.tc = std::optional<QString>(QStringLiteral("1000000000%1").arg(createdDay % 10));
        row.phone = std::optional<QString>(QStringLiteral("0532 000 00 0%1").arg(createdDay % 10));
        row.gradeLevel = std::optional<QString>(QStringLiteral("9"));
        row.registrationDate = created;
        if (deleted) {
            row.isActive = false;
            row.deletedAt = std::optional<QDateTime>(created);
        }
        db::StudentsTable().insert(c, row);
        return id;
    }

    QString plan(const QString &studentId, qint64 months, qint64 price, qint64 deposit, qint64 totalHours,
                 qint64 monthlyHours, const std::optional<QString> &monthlyDays,
                 const std::optional<QString> &serviceId, const QString &status = kActive,
                 const std::optional<QString> &schedule = std::nullopt,
                 const std::optional<QString> &policy = std::nullopt, bool deleted = false,
                 const QString &branch = kBranchA)
    {
        const QString id = newUuid();
        auto row = db::EnrollmentsCompanion::insert(id, branch, studentId, months);
        row.totalPriceCents = price;
        row.depositCents = deposit;
        row.totalHours = totalHours;
        row.monthlyHours = monthlyHours;
        row.monthlyDays = monthlyDays;
        row.serviceId = serviceId;
        row.status = status;
        row.lessonSchedule = schedule;
        row.educationPolicy = policy;
        row.startDate = std::optional<QDateTime>(utcNoon(2025, 3, 1));
        if (deleted)
            row.deletedAt = std::optional<QDateTime>(utcNoon(2025, 3, 2));
        db::EnrollmentsTable().insert(c, row);
        return id;
    }

    void payment(const QString &studentId, const std::optional<QString> &planId, qint64 amount,
                 const std::optional<QString> &note = std::nullopt, bool deleted = false,
                 const QString &branch = kBranchA)
    {
        auto row = db::PaymentsCompanion::insert(newUuid(), studentId, branch, amount, QStringLiteral("cash"),
                                                 utcNoon(2025, 3, 10));
        row.enrollmentId = planId;
        row.note = note;
        if (deleted)
            row.deletedAt = std::optional<QDateTime>(utcNoon(2025, 3, 11));
        db::PaymentsTable().insert(c, row);
    }

    void mark(const QString &studentId, const QString &planId, const QDateTime &day, qint64 hours, bool deleted = false,
              const QString &branch = kBranchA)
    {
        auto row = db::AttendanceCompanion::insert(newUuid(), branch, studentId, day);
        row.enrollmentId = std::optional<QString>(planId);
        row.hours = hours;
        if (deleted)
            row.deletedAt = std::optional<QDateTime>(day);
        db::AttendanceTable().insert(c, row);
    }
};

// Eight lesson days in each of two education months (March and April 2025).
QString twoMonthCalendar()
{
    QList<LessonSlot> lessons;
    for (int month = 1; month <= 2; ++month)
        for (int day = 1; day <= 8; ++day) {
            const QString date =
                QStringLiteral("2025-%1-%2").arg(month + 2, 2, 10, QLatin1Char('0')).arg(day, 2, 10, QLatin1Char('0'));
            lessons << LessonSlot(QStringLiteral("m%1d%2").arg(month).arg(day), month, date, date);
        }
    return encodeLessonSchedule(lessons);
}

struct FixtureIds {
    QString ayse, mehmet, zeynep, ali, deleted, otherBranch;
};

// A branch with the cases the overviews must tell apart; every sum expected below
// is worked out by hand in the tests.
FixtureIds seedFixture(StoreDatabase &database)
{
    seedBranches(database);
    return onWorker(database, [](db::Connection &c) {
        Writer w{c};
        db::ServicesTable().insert(c, db::ServicesCompanion::insert(kServiceA, QStringLiteral("Matematik")));
        db::ServicesTable().insert(c, db::ServicesCompanion::insert(kServiceB, QStringLiteral("Fizik")));
        FixtureIds ids;

        // Ayşe: three months without a day breakdown, 72 hours, 900 lira, 60 deposit.
        ids.ayse = w.student(QStringLiteral("Ayşe"), QStringLiteral("Yılmaz"), 1);
        const QString limited = w.plan(ids.ayse, 3, 90000, 6000, 72, 24, std::nullopt, kServiceA);
        w.payment(ids.ayse, limited, 6000, kDepositPaymentNote);
        w.payment(ids.ayse, limited, 15000, QStringLiteral("Mart taksiti"));
        w.payment(ids.ayse, limited, 5000);
        w.payment(ids.ayse, limited, 9999, std::nullopt, true); // deleted
        w.payment(ids.ayse, std::nullopt, 7777);                // booked to no plan
        for (int day = 1; day <= 10; ++day)
            w.mark(ids.ayse, limited, utcMidnight(2025, 3, day), 3);
        w.mark(ids.ayse, limited, utcMidnight(2025, 3, 11), 3, true); // deleted
        // A cancelled plan with money and hours of its own counts for nothing.
        const QString cancelled =
            w.plan(ids.ayse, 2, 50000, 0, 48, 24, QStringLiteral("8,8"), kServiceB, QStringLiteral("cancelled"));
        w.payment(ids.ayse, cancelled, 10000);
        w.mark(ids.ayse, cancelled, utcMidnight(2025, 3, 12), 6);

        // Mehmet: an open-ended plan (250 lira a lesson day) and a two-month plan
        // with a lesson calendar (8,8 days, 900 lira, 100 deposit).
        ids.mehmet = w.student(QStringLiteral("Mehmet"), QStringLiteral("Öztürk"), 2);
        const QString open = w.plan(ids.mehmet, 0, 25000, 0, 0, 3, QString(), kServiceB, kActive, QStringLiteral("[]"));
        w.payment(ids.mehmet, open, 10000, QStringLiteral("Ödeme"));
        // One character more than the deposit note: an ordinary payment.
        w.payment(ids.mehmet, open, 5000, kDepositPaymentNote + QLatin1Char(' '));
        w.mark(ids.mehmet, open, utcMidnight(2025, 3, 3), 3);
        w.mark(ids.mehmet, open, utcMidnight(2025, 3, 4), 3);
        w.mark(ids.mehmet, open, utcMidnight(2025, 3, 4), 2); // a second mark of the same day
        w.mark(ids.mehmet, open, utcMidnight(2025, 3, 5), 0); // did not come
        w.mark(ids.mehmet, open, utcMidnight(2025, 3, 6), 3);
        const QString calendar = w.plan(ids.mehmet, 2, 90000, 10000, 48, 24, QStringLiteral("8,8"), kServiceA, kActive,
                                        twoMonthCalendar(), EducationPolicy().encode());
        w.payment(ids.mehmet, calendar, 10000, kDepositPaymentNote);
        for (int day = 1; day <= 6; ++day)
            w.mark(ids.mehmet, calendar, utcMidnight(2025, 3, day), 3);
        // A lesson day of month 2, stored at its UTC midnight.
        w.mark(ids.mehmet, calendar, utcMidnight(2025, 4, 1), 3);

        // Zeynep: finished and paid, one month, no service.
        ids.zeynep = w.student(QStringLiteral("Zeynep"), QStringLiteral("Kaya"), 3);
        const QString done =
            w.plan(ids.zeynep, 1, 30000, 0, 24, 24, std::nullopt, std::nullopt, QStringLiteral("completed"));
        w.payment(ids.zeynep, done, 30000);
        for (int day = 1; day <= 8; ++day)
            w.mark(ids.zeynep, done, utcMidnight(2025, 3, day), 3);
        db::StudentsCompanion status;
        status.educationStatus = QStringLiteral("completed");
        db::StudentsTable().update(c, status, QStringLiteral("id = ?"), {ids.zeynep});

        // Ali: registered, no plan yet.
        ids.ali = w.student(QStringLiteral("Ali"), QStringLiteral("Demir"), 4);

        // A deleted student and a student of another branch are never listed.
        ids.deleted = w.student(QStringLiteral("Silinen"), QStringLiteral("Öğrenci"), 5, true);
        const QString deletedPlan = w.plan(ids.deleted, 1, 20000, 0, 24, 24, std::nullopt, kServiceA);
        w.payment(ids.deleted, deletedPlan, 1000);
        ids.otherBranch = w.student(QStringLiteral("Başka"), QStringLiteral("Şube"), 6, false, kBranchB);
        const QString otherPlan = w.plan(ids.otherBranch, 1, 20000, 0, 24, 24, std::nullopt, kServiceA, kActive,
                                         std::nullopt, std::nullopt, false, kBranchB);
        w.payment(ids.otherBranch, otherPlan, 1000, std::nullopt, false, kBranchB);
        // A soft-deleted plan of a listed student counts for nothing.
        w.plan(ids.ali, 1, 40000, 0, 24, 24, std::nullopt, kServiceA, kActive, std::nullopt, std::nullopt, true);
        return ids;
    });
}

// The expected sums of one student, in the record's field order.
struct Sums {
    qint64 totalPrice, deposit, paid, totalHours, attendedHours;
    bool attention, openEnded;
    double lessons;
    qint64 earned, due;
    QSet<QString> services;
    qint64 balance;
    bool lessonsCompleted, paymentCompleted;
};

void expectSums(const StudentOverview &o, const Sums &e)
{
    EXPECT_EQ(o.totalPriceCents, e.totalPrice);
    EXPECT_EQ(o.depositCents, e.deposit);
    EXPECT_EQ(o.paidCents, e.paid);
    EXPECT_EQ(o.totalHours, e.totalHours);
    EXPECT_EQ(o.attendedHours, e.attendedHours);
    EXPECT_EQ(o.paymentAttention, e.attention);
    EXPECT_EQ(o.hasOpenEndedActivePlan, e.openEnded);
    EXPECT_NEAR(o.attendedLessons, e.lessons, 1e-9);
    EXPECT_EQ(o.earnedCents, e.earned);
    EXPECT_EQ(o.dueCents, e.due);
    EXPECT_EQ(o.serviceIds, e.services);
    EXPECT_EQ(o.balanceCents, e.balance);
    EXPECT_EQ(o.lessonsCompleted(), e.lessonsCompleted);
    EXPECT_EQ(o.paymentCompleted(), e.paymentCompleted);
}

// Ayşe's plan: 30 of 72 hours at 24 an hour-period; the first period's 300 lira
// less the 60 deposit over 24 hours, then 600 lira over the other 48 hours:
// 24 × 10 + 6 × 12,50 = 315 lira earned; 200 lira paid (deposit left out), so
// 115 due and 900 − 60 − 200 = 640 open. At 24 hours 240 was earned and only 200
// paid, so the past period is in debt: critical.
const Sums kAyse{90000, 6000, 20000, 72, 30, true, false, 10.0, 31500, 11500, {kServiceA}, 64000, false, false};

// Mehmet's calendar plan: 18 hours on month-1 lesson days and 3 on a month-2
// lesson day give month hours [18, 3] (keyed by the marks' own days, also west
// of UTC); (450 − 100) × 18 ÷ 24 + 450 × 3 ÷ 24 = 262,50 + 56,25 = 318,75 earned,
// nothing paid (the deposit payment is left out), 900 − 100 = 800 open. Month 1
// reached its warning mark (24 − 2 days × 3 hours) unpaid: warning.
const Sums kMehmetCalendar{90000, 10000, 0, 48, 21, true, false, 7.0, 31875, 31875, {kServiceA}, 80000, false, false};

// Mehmet's open-ended plan: lesson days 3, 4 (two marks, one lesson) and 6 March,
// 5 March had 0 hours: 3 × 250 = 750 earned and priced; 100 + 50 paid (the note
// with a trailing blank is no deposit note): 600 due and open.
const Sums kMehmetOpen{75000, 0, 15000, 0, 11, false, true, 11.0 / 3.0, 75000, 60000, {kServiceB}, 60000, false, false};

// Zeynep: 24 of 24 hours, 300 lira earned and paid; her status is "completed".
const Sums kZeynep{30000, 0, 30000, 24, 24, false, false, 8.0, 30000, 0, {}, 0, true, true};

const Sums kAli{0, 0, 0, 0, 0, false, false, 0.0, 0, 0, {}, 0, false, true};

Sums combined(const Sums &a, const Sums &b)
{
    Sums s = a;
    s.totalPrice += b.totalPrice;
    s.deposit += b.deposit;
    s.paid += b.paid;
    s.totalHours += b.totalHours;
    s.attendedHours += b.attendedHours;
    s.attention = a.attention || b.attention;
    s.openEnded = a.openEnded || b.openEnded;
    s.lessons += b.lessons;
    s.earned += b.earned;
    s.due += b.due;
    s.services.unite(b.services);
    s.balance += b.balance;
    s.lessonsCompleted = false;
    s.paymentCompleted = s.balance == 0;
    return s;
}

std::unique_ptr<StoreDatabase> overviewDatabase()
{
    return makeMemoryDatabase<StoreDatabase>();
}

template <typename T> const T &firstResult(db::LiveQuery<T> *query)
{
    query->start();
    EXPECT_TRUE(waitUntil([&] { return query->hasValue() || query->hasError(); }));
    if (query->hasError())
        ADD_FAILURE() << query->errorMessage().toStdString();
    return *query->value();
}

} // namespace

TEST(StudentOverviews, SumsEachStudentsCountedPlans)
{
    auto database = overviewDatabase();
    const FixtureIds ids = seedFixture(*database);

    const auto overviews = await(database->_loadStudentOverviews(kBranchA));

    // Newest registration first; the deleted student and the other branch are absent.
    ASSERT_EQ(overviews.size(), 4u);
    EXPECT_EQ(overviews[0].id, ids.ali);
    EXPECT_EQ(overviews[1].id, ids.zeynep);
    EXPECT_EQ(overviews[2].id, ids.mehmet);
    EXPECT_EQ(overviews[3].id, ids.ayse);

    {
        SCOPED_TRACE("Ali");
        expectSums(overviews[0], kAli);
    }
    {
        SCOPED_TRACE("Zeynep");
        expectSums(overviews[1], kZeynep);
    }
    {
        SCOPED_TRACE("Mehmet");
        expectSums(overviews[2], combined(kMehmetOpen, kMehmetCalendar));
    }
    {
        SCOPED_TRACE("Ayşe");
        expectSums(overviews[3], kAyse);
    }

    // The student's own fields are copied.
    const StudentOverview &ayse = overviews[3];
    EXPECT_EQ(ayse.firstName, QStringLiteral("Ayşe"));
    EXPECT_EQ(ayse.lastName, QStringLiteral("Yılmaz"));
    EXPECT_EQ(ayse.tc, std::optional<QString>(QStringLiteral("10000000001")));
    EXPECT_EQ(ayse.phone, std::optional<QString>(QStringLiteral("0532 000 00 01")));
    EXPECT_EQ(ayse.gradeLevel, std::optional<QString>(QStringLiteral("9")));
    EXPECT_EQ(ayse.email, std::nullopt);
    EXPECT_EQ(ayse.registrationDate, utcNoon(2025, 1, 1));
    EXPECT_EQ(ayse.educationStatus, QStringLiteral("continuing"));
}

TEST(StudentOverviews, ServiceKeepsOnlyThatServicesPlansAndStudents)
{
    auto database = overviewDatabase();
    const FixtureIds ids = seedFixture(*database);

    const auto ofA = await(database->_loadStudentOverviews(kBranchA, kServiceA));
    ASSERT_EQ(ofA.size(), 2u);
    EXPECT_EQ(ofA[0].id, ids.mehmet);
    EXPECT_EQ(ofA[1].id, ids.ayse);
    {
        SCOPED_TRACE("Mehmet, service A");
        expectSums(ofA[0], kMehmetCalendar);
    }
    {
        SCOPED_TRACE("Ayşe, service A");
        expectSums(ofA[1], kAyse);
    }

    // Ayşe's only plan of service B is cancelled: she is left out.
    const auto ofB = await(database->_loadStudentOverviews(kBranchA, kServiceB));
    ASSERT_EQ(ofB.size(), 1u);
    EXPECT_EQ(ofB[0].id, ids.mehmet);
    expectSums(ofB[0], kMehmetOpen);

    EXPECT_TRUE(await(database->_loadStudentOverviews(kBranchA, QStringLiteral("unknown-service"))).empty());
}

TEST(StudentOverviews, WatchFollowsTheActorAndTheTables)
{
    QTemporaryDir dir;
    auto database = fileDatabase(dir);
    const FixtureIds ids = seedFixture(*database);

    std::unique_ptr<db::LiveQuery<std::vector<StudentOverview>>> query(database->watchStudentOverviews(kBranchA));
    // Nobody signed in on the real file: an empty list, not an error.
    EXPECT_TRUE(firstResult(query.get()).empty());

    // Waits for a run begun after `before` runs to be delivered.
    auto settle = [&](int before, size_t expected) {
        EXPECT_TRUE(waitUntil(
            [&] { return query->runCount() > before && !query->isRunning() && query->value()->size() == expected; }));
        EXPECT_FALSE(query->hasError());
    };
    struct ActorCase {
        const char *name;
        QString role;
        QStringList branches;
        QStringList permissions;
        size_t listed;
    };
    const ActorCase cases[] = {
        {"staff of another branch", QStringLiteral("staff"), {kBranchB}, {QStringLiteral("view_finance")}, 0},
        {"staff of the branch without view_finance", QStringLiteral("staff"), {kBranchA}, {}, 4},
        {"staff of no branch", QStringLiteral("staff"), {}, {QStringLiteral("view_finance")}, 0},
        {"superadmin without branches", QStringLiteral("superadmin"), {}, {}, 4},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        const int before = query->runCount();
        signIn(*database, QStringLiteral("u1"), tc.role, tc.branches, tc.permissions);
        settle(before, tc.listed);
    }

    // A new payment towards Ayşe's plan reaches the same stream.
    onWorker(*database, [&](db::Connection &c) {
        const auto plan = db::EnrollmentsTable().selectOne(
            c, QStringLiteral("WHERE student_id = ? AND status = 'active'"), {ids.ayse});
        Writer{c}.payment(ids.ayse, plan->id, 4000);
    });
    EXPECT_TRUE(waitUntil([&] { return !query->isRunning() && query->value()->back().paidCents == 24000; }));
    EXPECT_EQ(query->value()->back().balanceCents, 60000);

    const int before = query->runCount();
    database->clearActor();
    settle(before, 0);
}

TEST(StudentOverviews, MalformedStoredPolicyFailsTheRunAndTheStreamRecovers)
{
    auto database = overviewDatabase();
    seedBranches(*database);
    const QString planId = onWorker(*database, [](db::Connection &c) {
        Writer w{c};
        const QString student = w.student(QStringLiteral("Ece"), QStringLiteral("Su"), 1);
        return w.plan(student, 1, 10000, 0, 24, 24, std::nullopt, std::nullopt, kActive, std::nullopt,
                      QStringLiteral("{\"version\":1"));
    });

    EXPECT_THROW(await(database->_loadStudentOverviews(kBranchA)), AppError);

    std::unique_ptr<db::LiveQuery<std::vector<StudentOverview>>> query(database->watchStudentOverviews(kBranchA));
    query->start();
    ASSERT_TRUE(waitUntil([&] { return query->hasError(); }));
    EXPECT_FALSE(query->hasValue());

    // A valid policy written later: the same stream delivers again.
    onWorker(*database, [&](db::Connection &c) {
        db::EnrollmentsCompanion fix;
        fix.educationPolicy = std::optional<QString>(EducationPolicy(3, 8, 2, QStringLiteral("days")).encode());
        db::EnrollmentsTable().update(c, fix, QStringLiteral("id = ?"), {planId});
    });
    ASSERT_TRUE(waitUntil([&] { return query->hasValue() && !query->hasError(); }));
    ASSERT_EQ(query->value()->size(), 1u);
    EXPECT_EQ(query->value()->front().totalPriceCents, 10000);
    EXPECT_EQ(query->value()->front().balanceCents, 10000);
}
