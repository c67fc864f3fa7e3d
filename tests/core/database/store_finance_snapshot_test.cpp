/*
 * Checks the finance snapshot of a branch, which brings students, plans, payments, marks and
 * overviews together in one live result. The rows are seeded through the table classes on the
 * database's worker connection, with neighbours that must be left out, such as deleted payments
 * and rows of another branch. The tests then start a query, wait for a value or an error and
 * compare the content. They also follow the query through writes and changes of user, and compare
 * its overviews with those that _loadStudentOverviews returns for the same branch.
 */
#include "store_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kav;
using namespace kav::test;

namespace {

const QString kViewFinance = QStringLiteral("view_finance");

// The deletion time is simply the creation time; what counts in these tests is whether one is set.
QString addStudent(db::Connection &c, const QString &id, const QString &branch, int day, bool active, bool deleted)
{
    const QDateTime created = utcNoon(2025, 1, day);
    auto row = db::StudentsCompanion::insert(id, branch, QStringLiteral("Öğrenci"), id, created, created);
    row.isActive = active;
    if (deleted)
        row.deletedAt = std::optional<QDateTime>(created);
    db::StudentsTable().insert(c, row);
    return id;
}

// A month count of 0 makes the plan open-ended; the default gives a plan of one month.
void addPlan(db::Connection &c, const QString &id, const QString &branch, const QString &studentId,
             const QString &status, bool deleted, int months = 1)
{
    auto row = db::EnrollmentsCompanion::insert(id, branch, studentId, months);
    row.totalPriceCents = 30000;
    // A calendar is stored on purpose. The snapshot test expects none on the plans it receives,
    // which would prove nothing if the column had been null from the start.
    row.lessonSchedule = std::optional<QString>(QStringLiteral("[]"));
    row.status = status;
    if (deleted)
        row.deletedAt = std::optional<QDateTime>(utcNoon(2025, 2, 1));
    db::EnrollmentsTable().insert(c, row);
}

// The amount is 1000 each time, so a paid sum in the tests tells directly how many of these
// payments were counted.
void addPayment(db::Connection &c, const QString &id, const QString &branch, const QString &studentId,
                const QString &planId, const QDateTime &paidAt, bool deleted = false)
{
    auto row = db::PaymentsCompanion::insert(id, studentId, branch, 1000, QStringLiteral("cash"), paidAt);
    row.enrollmentId = std::optional<QString>(planId);
    if (deleted)
        row.deletedAt = std::optional<QDateTime>(paidAt);
    db::PaymentsTable().insert(c, row);
}

// A fixed midnight in UTC, so the marks can be compared by exact time wherever the tests run.
const QDateTime kMarkDay(QDate(2025, 3, 3), QTime(0, 0), QTimeZone::utc());

// The mark is for 3 hours each time, the number that the expected marks of the snapshot repeat.
void addMark(db::Connection &c, const QString &id, const QString &branch, const QString &studentId,
             const QString &planId, bool deleted = false)
{
    auto row = db::AttendanceCompanion::insert(id, branch, studentId, kMarkDay);
    row.enrollmentId = std::optional<QString>(planId);
    row.hours = 3;
    if (deleted)
        row.deletedAt = std::optional<QDateTime>(utcNoon(2025, 3, 3));
    db::AttendanceTable().insert(c, row);
}

// Branch A: a live, an inactive and a deleted student; active, cancelled and
// deleted plans, with and without an end; live and deleted payments and marks.
// Branch B has one of each.
void seed(StoreDatabase &database)
{
    // The branches come first, as the students, plans, payments and marks below are placed in
    // them.
    seedBranches(database);
    onWorker(database, [](db::Connection &c) {
        addStudent(c, QStringLiteral("s-live"), kBranchA, 1, true, false);
        addStudent(c, QStringLiteral("s-inactive"), kBranchA, 2, false, false);
        addStudent(c, QStringLiteral("s-deleted"), kBranchA, 3, false, true);
        addStudent(c, QStringLiteral("s-other"), kBranchB, 4, true, false);
        addPlan(c, QStringLiteral("e-active"), kBranchA, QStringLiteral("s-live"), QStringLiteral("active"), false);
        addPlan(c, QStringLiteral("e-cancelled"), kBranchA, QStringLiteral("s-live"), QStringLiteral("cancelled"),
                false);
        addPlan(c, QStringLiteral("e-deleted"), kBranchA, QStringLiteral("s-live"), QStringLiteral("completed"), true);
        addPlan(c, QStringLiteral("e-archived"), kBranchA, QStringLiteral("s-deleted"), QStringLiteral("active"),
                false);
        addPlan(c, QStringLiteral("e-other"), kBranchB, QStringLiteral("s-other"), QStringLiteral("active"), false);
        addPlan(c, QStringLiteral("e-open"), kBranchA, QStringLiteral("s-live"), QStringLiteral("active"), false, 0);
        addPlan(c, QStringLiteral("e-open-deleted"), kBranchA, QStringLiteral("s-deleted"), QStringLiteral("cancelled"),
                true, 0);
        addPlan(c, QStringLiteral("e-open-other"), kBranchB, QStringLiteral("s-other"), QStringLiteral("active"), false,
                0);
        // Inserted before p-a with the same time of payment. The snapshot must list p-a first, so
        // neither the time nor the order of insertion can produce the expected result, only the
        // id.
        addPayment(c, QStringLiteral("p-b"), kBranchA, QStringLiteral("s-live"), QStringLiteral("e-active"),
                   utcNoon(2025, 3, 2));
        addPayment(c, QStringLiteral("p-a"), kBranchA, QStringLiteral("s-live"), QStringLiteral("e-active"),
                   utcNoon(2025, 3, 2));
        addPayment(c, QStringLiteral("p-old"), kBranchA, QStringLiteral("s-deleted"), QStringLiteral("e-archived"),
                   utcNoon(2025, 1, 2));
        addPayment(c, QStringLiteral("p-new"), kBranchA, QStringLiteral("s-live"), QStringLiteral("e-cancelled"),
                   utcNoon(2025, 4, 2));
        // Has the latest date of the seeded payments, so it would head the newest-first list if
        // deleted rows were let in.
        addPayment(c, QStringLiteral("p-gone"), kBranchA, QStringLiteral("s-live"), QStringLiteral("e-active"),
                   utcNoon(2025, 5, 2), true);
        // A plan's deposit and a payment on no plan count towards no plan's paid sum.
        auto deposit = db::PaymentsCompanion::insert(QStringLiteral("p-deposit"), QStringLiteral("s-live"), kBranchA,
                                                     5000, QStringLiteral("cash"), utcNoon(2025, 2, 20));
        deposit.enrollmentId = std::optional<QString>(QStringLiteral("e-active"));
        deposit.note = std::optional<QString>(kDepositPaymentNote);
        db::PaymentsTable().insert(c, deposit);
        db::PaymentsTable().insert(c, db::PaymentsCompanion::insert(QStringLiteral("p-loose"), QStringLiteral("s-live"),
                                                                    kBranchA, 700, QStringLiteral("cash"),
                                                                    utcNoon(2025, 2, 21)));
        addPayment(c, QStringLiteral("p-other"), kBranchB, QStringLiteral("s-other"), QStringLiteral("e-other"),
                   utcNoon(2025, 3, 2));
        addMark(c, QStringLiteral("m-live"), kBranchA, QStringLiteral("s-live"), QStringLiteral("e-active"));
        addMark(c, QStringLiteral("m-archived"), kBranchA, QStringLiteral("s-deleted"), QStringLiteral("e-archived"));
        addMark(c, QStringLiteral("m-gone"), kBranchA, QStringLiteral("s-live"), QStringLiteral("e-active"), true);
        addMark(c, QStringLiteral("m-other"), kBranchB, QStringLiteral("s-other"), QStringLiteral("e-other"));
        addMark(c, QStringLiteral("m-open"), kBranchA, QStringLiteral("s-live"), QStringLiteral("e-open"));
        addMark(c, QStringLiteral("m-open-gone"), kBranchA, QStringLiteral("s-live"), QStringLiteral("e-open"), true);
        // The plan is deleted but the mark is live, and the snapshot of branch A has to include
        // it.
        addMark(c, QStringLiteral("m-open-deleted-plan"), kBranchA, QStringLiteral("s-deleted"),
                QStringLiteral("e-open-deleted"));
        addMark(c, QStringLiteral("m-open-other"), kBranchB, QStringLiteral("s-other"), QStringLiteral("e-open-other"));
        // Filed under branch A but attached to an open-ended plan of branch B. It must be missing
        // from the snapshot of branch A, so the branch of the plan counts as well as that of the
        // mark.
        addMark(c, QStringLiteral("m-stray"), kBranchA, QStringLiteral("s-live"), QStringLiteral("e-open-other"));
    });
}

// Sorts the ids because the tests make no claim about the order in which students and plans
// arrive.
template <typename Row> QStringList sortedIds(const std::vector<Row> &rows)
{
    QStringList out;
    for (const auto &row : rows)
        out << row.id;
    std::sort(out.begin(), out.end());
    return out;
}

// Leaves the order alone, since the order of the payments is itself under test.
QStringList idsInOrder(const std::vector<db::Payment> &rows)
{
    QStringList out;
    for (const auto &row : rows)
        out << row.id;
    return out;
}

} // namespace

TEST(FinanceSnapshot, HoldsTheWholeBranchAtOneMoment)
{
    auto database = std::make_unique<StoreDatabase>(db::DatabaseExecutor::inMemory());
    seed(*database);

    // No parent is passed, so the test owns the query and the smart pointer ends it.
    std::unique_ptr<db::LiveQuery<FinanceSnapshot>> query(database->watchFinanceSnapshot(kBranchA));
    query->start();
    // Also stops waiting on an error, so that a failed query is reported with its message and not
    // as a bare timeout.
    ASSERT_TRUE(waitUntil([&] { return query->hasValue() || query->hasError(); }));
    ASSERT_FALSE(query->hasError()) << query->errorMessage().toStdString();
    // Refers to the value delivered first. After the write further down, the checks ask the query
    // again and do not use this reference.
    const FinanceSnapshot &snapshot = *query->value();

    EXPECT_EQ(snapshot.branchId, kBranchA);
    // Inactive and deleted students belong to the snapshot too: the live payment p-old, for
    // example, is from the deleted student.
    EXPECT_EQ(sortedIds(snapshot.students),
              (QStringList{QStringLiteral("s-deleted"), QStringLiteral("s-inactive"), QStringLiteral("s-live")}));
    EXPECT_EQ(sortedIds(snapshot.enrollments),
              (QStringList{QStringLiteral("e-active"), QStringLiteral("e-archived"), QStringLiteral("e-cancelled"),
                           QStringLiteral("e-deleted"), QStringLiteral("e-open"), QStringLiteral("e-open-deleted")}));
    // The plans come without their lesson calendars, the rest as stored.
    for (const db::Enrollment &plan : snapshot.enrollments) {
        EXPECT_EQ(plan.lessonSchedule, std::nullopt) << plan.id.toStdString();
        EXPECT_EQ(plan.totalPriceCents, 30000);
    }
    // Live payments, newest first, equal instants by id.
    EXPECT_EQ(idsInOrder(snapshot.payments.rows()),
              (QStringList{QStringLiteral("p-new"), QStringLiteral("p-a"), QStringLiteral("p-b"),
                           QStringLiteral("p-loose"), QStringLiteral("p-deposit"), QStringLiteral("p-old")}));
    // Live marks of the branch's open-ended plans, a deleted plan's included, in plan
    // order: only these price anything.
    EXPECT_EQ(snapshot.attendance, (std::vector<OpenPlanMark>{{QStringLiteral("e-open"), kMarkDay, 3},
                                                              {QStringLiteral("e-open-deleted"), kMarkDay, 3}}));
    // The overviews are those of the branch without a service.
    EXPECT_EQ(snapshot.overviews, await(database->_loadStudentOverviews(kBranchA)));
    // The branch has three students but one overview, that of s-live; the inactive and the deleted
    // student get none.
    ASSERT_EQ(snapshot.overviews.size(), 1u);
    // p-a and p-b, 1000 each on e-active, make 2000. Left out are the deposit, the payment on no
    // plan, the deleted p-gone and p-new, which is on the cancelled plan.
    EXPECT_EQ(snapshot.overviews[0].paidCents, 2000);

    // A change of a watched table brings a new snapshot.
    onWorker(*database, [](db::Connection &c) {
        addPayment(c, QStringLiteral("p-latest"), kBranchA, QStringLiteral("s-live"), QStringLiteral("e-active"),
                   utcNoon(2025, 6, 1));
    });
    // Six live payments were seeded, so seven means that the new one has arrived. Waiting for the
    // run to end keeps the next checks from reading a value that is about to be replaced.
    ASSERT_TRUE(waitUntil([&] { return !query->isRunning() && query->value()->payments.size() == 7; }));
    EXPECT_EQ(query->value()->payments.front().id, QStringLiteral("p-latest"));
    // The added payment raises the sum from 2000 to 3000, so the overviews were made anew along
    // with the payments.
    EXPECT_EQ(query->value()->overviews[0].paidCents, 3000);
}

TEST(FinanceSnapshot, ErrorsWithoutTheRightAndDeliversOnceGranted)
{
    QTemporaryDir dir;
    auto database = fileDatabase(dir);
    seed(*database);

    // This one query stays open through all the sign-ins below, so it has to run again by itself
    // when the user changes.
    std::unique_ptr<db::LiveQuery<FinanceSnapshot>> query(database->watchFinanceSnapshot(kBranchA));
    query->start();
    // Nobody signed in on the real file.
    ASSERT_TRUE(waitUntil([&] { return query->hasError(); }));
    EXPECT_EQ(query->errorMessage(), QStringLiteral("Bu işlem için yetkiniz yok."));

    struct Step {
        const char *name;
        QStringList branches;
        QStringList permissions;
        QString error; // empty: a snapshot is delivered
    };
    // The steps go from refusal to delivery and back, so a result left over from the step before
    // would be the wrong one.
    const Step steps[] = {
        {"branch without the right",
         {kBranchA},
         {QStringLiteral("student_edit")},
         QStringLiteral("Bu işlem için yetkiniz yok.")},
        {"right granted", {kBranchA}, {QStringLiteral("student_edit"), kViewFinance}, {}},
        {"right on another branch", {kBranchB}, {kViewFinance}, QStringLiteral("Bu şube için yetkiniz yok.")},
        {"branch given back", {kBranchA, kBranchB}, {kViewFinance}, {}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        // Read before signing in. Without it the wait below could end at once on the finished run
        // of the previous step and check an old result.
        const int before = query->runCount();
        signIn(*database, QStringLiteral("u1"), QStringLiteral("staff"), step.branches, step.permissions);
        ASSERT_TRUE(waitUntil([&] { return query->runCount() > before && !query->isRunning(); }));
        if (step.error.isEmpty()) {
            // A delivery must also clear the error of the step before.
            ASSERT_FALSE(query->hasError()) << query->errorMessage().toStdString();
            // The three students of branch A, the inactive and the deleted one included.
            EXPECT_EQ(query->value()->students.size(), 3u);
            EXPECT_EQ(query->value()->overviews.size(), 1u);
        } else {
            ASSERT_TRUE(query->hasError());
            EXPECT_EQ(query->errorMessage(), step.error);
        }
    }
}

// The overview stream and the snapshot share the branch's overviews while nothing they sum
// is written: a write to any of their tables shows in the next ones, whichever reads first.
TEST(FinanceSnapshot, OverviewsMadeForTheStreamServeTheSnapshotUntilTheirTablesAreWritten)
{
    auto database = std::make_unique<StoreDatabase>(db::DatabaseExecutor::inMemory());
    seed(*database);
    // Opens a new query on each call, so it tests a first read and not the update of a running
    // one. If no value comes it returns an empty list, and the comparison fails without touching a
    // missing value.
    const auto snapshotOverviews = [&] {
        std::unique_ptr<db::LiveQuery<FinanceSnapshot>> query(database->watchFinanceSnapshot(kBranchA));
        query->start();
        EXPECT_TRUE(waitUntil([&] { return query->hasValue() || query->hasError(); }));
        return query->hasValue() ? query->value()->overviews : std::vector<StudentOverview>{};
    };
    // The table name is just the label in a failure message. The check receives the overview from
    // before and after the write and looks at the one field that the write must have changed.
    struct Write {
        const char *table;
        std::function<void(db::Connection &)> write;
        std::function<void(const StudentOverview &before, const StudentOverview &after)> check;
    };
    const Write writes[] = {
        {"payments",
         [](db::Connection &c) {
             addPayment(c, QStringLiteral("p-later"), kBranchA, QStringLiteral("s-live"), QStringLiteral("e-active"),
                        utcNoon(2025, 6, 1));
         },
         [](const StudentOverview &before, const StudentOverview &after) {
             EXPECT_EQ(after.paidCents - before.paidCents, 1000);
         }},
        {"attendance",
         [](db::Connection &c) {
             auto row = db::AttendanceCompanion::insert(QStringLiteral("m-later"), kBranchA, QStringLiteral("s-live"),
                                                        kMarkDay.addDays(1));
             row.enrollmentId = std::optional<QString>(QStringLiteral("e-active"));
             // Two hours on the day after the seeded mark, so the attended hours must rise by
             // exactly 2.
             row.hours = 2;
             db::AttendanceTable().insert(c, row);
         },
         [](const StudentOverview &before, const StudentOverview &after) {
             EXPECT_EQ(after.attendedHours - before.attendedHours, 2);
         }},
        {"enrollments",
         [](db::Connection &c) {
             c.execute(QStringLiteral("UPDATE enrollments SET total_price_cents = 45000 WHERE id = 'e-active'"));
             // Raw SQL is followed by a call that names the written table. The inserts through the
             // table classes in these tests get by without it.
             c.markChanged(QStringLiteral("enrollments"));
         },
         [](const StudentOverview &before, const StudentOverview &after) {
             // The price goes from the seeded 30000 to 45000, a difference of 15000.
             EXPECT_EQ(after.totalPriceCents - before.totalPriceCents, 15000);
         }},
        {"students",
         [](db::Connection &c) {
             c.execute(QStringLiteral("UPDATE students SET first_name = 'Deniz' WHERE id = 's-live'"));
             c.markChanged(QStringLiteral("students"));
         },
         [](const StudentOverview &, const StudentOverview &after) {
             // The overview carries the student's name, so a write to the students table must
             // renew it although no sum changes.
             EXPECT_EQ(after.firstName, QStringLiteral("Deniz"));
         }},
    };
    for (const Write &w : writes) {
        SCOPED_TRACE(w.table);
        // Before the write the overviews are loaded directly first and then through the snapshot;
        // after it the snapshot comes first. Both orders of reading are covered this way.
        const auto before = await(database->_loadStudentOverviews(kBranchA));
        ASSERT_EQ(before.size(), 1u);
        EXPECT_EQ(snapshotOverviews(), before);
        onWorker(*database, w.write);
        const auto snapshotAfter = snapshotOverviews();
        const auto after = await(database->_loadStudentOverviews(kBranchA));
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(snapshotAfter, after);
        // The comparison above would also pass if both readers returned the same outdated
        // overviews. This check rules that out. It mostly compares differences, because the writes
        // of earlier rounds stay in the database.
        w.check(before[0], after[0]);
    }
}
