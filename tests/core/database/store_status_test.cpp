/*
 * Checks how a student's education status is worked out from the student's plans and attendance
 * marks. Each case writes plans and marks straight into the tables, runs the refresh step inside a
 * transaction on the database worker, then reads the student back. A second test leaves that
 * transaction by an exception, to show that the status change lasts only if the caller commits.
 * The refresh step has to run after the plans are stored, since its result comes from those rows.
 */
#include "store_test_support.h"

#include "core/support/errors.h"
#include "core/support/text_util.h"

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;

namespace {

// A plan with months and totalHours both 0 is open-ended, as in {active, 0, 0, {3}}: no number of
// attended hours completes it. The last two fields have defaults, so a case can stop after
// liveHours.
struct PlanSpec {
    QString status;
    qint64 months;
    qint64 totalHours;
    QList<qint64> liveHours; // live attendance marks
    qint64 deletedHours = 0; // one soft-deleted mark, when above 0
    bool deleted = false;    // the plan itself soft-deleted
};

struct StatusCase {
    const char *name;
    std::vector<PlanSpec> plans;
    QString expected;
};

// Inserts through the table classes and not through a store operation, so the rows appear without
// any queued event and the status stays as it was until a test calls the refresh step.
void addPlan(db::Connection &c, const QString &studentId, const PlanSpec &spec, const QDateTime &now)
{
    const QString planId = newUuid();
    auto plan = db::EnrollmentsCompanion::insert(planId, kBranchA, studentId, spec.months);
    plan.status = spec.status;
    plan.totalHours = spec.totalHours;
    if (spec.deleted)
        plan.deletedAt = std::optional<QDateTime>(now);
    db::EnrollmentsTable().insert(c, plan);
    // Each mark carries the plan's id, which ties its hours to this plan and not just to the
    // student.
    auto mark = [&](qint64 hours, bool deleted) {
        auto row = db::AttendanceCompanion::insert(newUuid(), kBranchA, studentId, now);
        row.enrollmentId = std::optional<QString>(planId);
        row.hours = hours;
        if (deleted)
            row.deletedAt = std::optional<QDateTime>(now);
        db::AttendanceTable().insert(c, row);
    };
    for (qint64 hours : spec.liveHours)
        mark(hours, false);
    // Kept apart from liveHours so that a case can hold enough hours in all but not enough live
    // ones: {active, 2, 9, {3, 3}, 3} stores 9 hours, of which 6 count.
    if (spec.deletedHours > 0)
        mark(spec.deletedHours, true);
}

} // namespace

TEST(StudentEducationStatus, FollowsThePlansAndTheirAttendance)
{
    const QString active = QStringLiteral("active");
    const QString completed = QStringLiteral("completed");
    const QString cancelled = QStringLiteral("cancelled");
    const QString cont = QStringLiteral("continuing");
    // With a total of 9, marks of 3 + 3 + 3 complete the plan, while 3 + 3 + 2 = 8 do not. A plan
    // already marked completed needs no attendance. Cancelled and deleted plans are skipped, but
    // one completed plan must remain: a cancelled plan alone leaves the student continuing. A
    // single unfinished plan among those that count also keeps the student continuing.
    const std::vector<StatusCase> cases = {
        {"no plans at all", {}, cont},
        {"only a cancelled plan", {{cancelled, 2, 6, {6}}}, cont},
        {"a completed plan", {{completed, 2, 48, {}}}, completed},
        {"fixed months, all hours attended", {{active, 2, 9, {3, 3, 3}}}, completed},
        {"fixed months, one hour short", {{active, 2, 9, {3, 3, 2}}}, cont},
        {"a deleted mark does not count", {{active, 2, 9, {3, 3}, 3}}, cont},
        {"an open-ended active plan never finishes", {{active, 0, 0, {3}}}, cont},
        {"completed plus open-ended active", {{completed, 3, 72, {}}, {active, 0, 0, {}}}, cont},
        {"a deleted unfinished plan is left out", {{completed, 1, 24, {}}, {active, 2, 48, {}, 0, true}}, completed},
        {"cancelled plans are left out", {{completed, 1, 24, {}}, {cancelled, 2, 48, {}}}, completed},
    };

    // One database serves all the cases, so the students and plans of earlier cases are still
    // there. The step must look only at the rows of the student it is given.
    auto database = memoryDatabase();
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        // The opposite of the expected status, so the step must write it.
        const QString studentId = insertStudent(*database, kBranchA, QStringLiteral("Ece"), QStringLiteral("Su"));
        const QString opposite = tc.expected == cont ? completed : cont;
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1760000000, QTimeZone::utc());
        onWorker(*database, [&](db::Connection &c) {
            db::StudentsCompanion status;
            status.educationStatus = opposite;
            // Starting from synced means that the pending found later comes from the step.
            status.syncState = QStringLiteral("synced");
            db::StudentsTable().update(c, status, QStringLiteral("id = ?"), {studentId});
            for (const auto &plan : tc.plans)
                addPlan(c, studentId, plan, now);
        });
        // Counted after the setup and just before the step, so the comparison covers the step
        // alone.
        const auto eventsBefore = rowCounts(*database).value(QStringLiteral("outbox_events"));
        onWorker(*database, [&](db::Connection &c) {
            db::Transaction tx(c);
            StoreDatabase::_refreshEnrollmentStartAndStudentStatus(c, studentId, now);
            tx.commit();
        });
        const auto student =
            onWorker(*database, [&](db::Connection &c) { return *db::StudentsTable().findById(c, studentId); });
        EXPECT_EQ(student.educationStatus, tc.expected);
        EXPECT_EQ(student.syncState, QStringLiteral("pending"));
        // The stored time is the now handed to the step, not the clock's time.
        EXPECT_EQ(toStoredSeconds(student.updatedAt), 1760000000);
        EXPECT_EQ(rowCounts(*database).value(QStringLiteral("outbox_events")), eventsBefore) << "no event is queued";
    }
}

TEST(StudentEducationStatus, UpdatesASoftDeletedStudentAndRollsBackWithTheCaller)
{
    // Declared before the database, so it is destroyed after it; QTemporaryDir removes its
    // directory when it is destroyed.
    QTemporaryDir dir;
    auto database = fileDatabase(dir); // no actor: the step makes no access check
    const QString studentId = insertStudent(*database, kBranchA, QStringLiteral("Ece"), QStringLiteral("Su"),
                                            std::nullopt, std::nullopt, false, true);
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1760000000, QTimeZone::utc());
    onWorker(*database, [&](db::Connection &c) {
        addPlan(c, studentId, {QStringLiteral("completed"), 1, 24, {}}, now);
    });

    // A failure later in the caller's transaction undoes the status change.
    const QString error = errorOf(database->executor().run([&](db::Connection &c) {
        // The exception leaves this scope before any commit, so the end of tx takes back the
        // status the step has just written.
        db::Transaction tx(c);
        StoreDatabase::_refreshEnrollmentStartAndStudentStatus(c, studentId, now);
        throw StateError(QStringLiteral("later step failed"));
    }));
    EXPECT_EQ(error, QStringLiteral("later step failed"));
    // Reads the row again at each call, so the same check serves before and after the committed
    // run.
    auto stored = [&] {
        return onWorker(*database, [&](db::Connection &c) { return *db::StudentsTable().findById(c, studentId); });
    };
    EXPECT_EQ(stored().educationStatus, QStringLiteral("continuing"));

    onWorker(*database, [&](db::Connection &c) {
        db::Transaction tx(c);
        StoreDatabase::_refreshEnrollmentStartAndStudentStatus(c, studentId, now);
        tx.commit();
    });
    EXPECT_EQ(stored().educationStatus, QStringLiteral("completed"));
    EXPECT_TRUE(stored().deletedAt.has_value());
    EXPECT_EQ(toStoredSeconds(stored().updatedAt), 1760000000);
    EXPECT_EQ(rowCounts(*database).value(QStringLiteral("outbox_events")), 0);
    await(database->close());
}
