/*
 * Checks two protections of the SQLite schema on fresh in-memory databases: rows cannot be
 * physically deleted, and foreign keys are enforced. The first test fills the tables, runs an
 * unconditional DELETE on each and compares the error text and remaining row count with what is
 * expected. Filling and deleting run in one executor job on one connection, and the filling must
 * come first, because SQLite triggers fire per row and an empty table would accept the DELETE. The
 * second test inserts a student whose branch does not exist.
 */
#include "core/database/app_database.h"
#include "core/database/schema/raw_sync_tables.h"
#include "core/support/errors.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::db;
using kav::test::await;

namespace {

const QString kCentral = QString::fromLatin1(kCentralBranchId);

QDateTime at(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

// One row in every table, so that each row-level guard has something to refuse.
void fillEveryTable(AppDatabase &db, Connection &c)
{
    // Parents go in before the rows that refer to them, since foreign keys are checked during
    // these inserts. No branch is inserted: the students below point at kCentral, so a new
    // database must already hold that row.
    db.schools().insert(c, SchoolsCompanion::insert(QStringLiteral("sc1"), QStringLiteral("Okul")));
    db.professions().insert(c, ProfessionsCompanion::insert(QStringLiteral("pr1"), QStringLiteral("Mühendis")));
    db.services().insert(c, ServicesCompanion::insert(QStringLiteral("sv1"), QStringLiteral("Matematik")));
    auto student = StudentsCompanion::insert(QStringLiteral("st1"), kCentral, QStringLiteral("Ada"),
                                             QStringLiteral("Yıldız"), at(1000), at(1000));
    student.schoolId = std::optional<QString>(QStringLiteral("sc1"));
    db.students().insert(c, student);
    auto guardian =
        GuardiansCompanion::insert(QStringLiteral("g1"), QStringLiteral("st1"), QStringLiteral("Ece Yıldız"));
    guardian.professionId = std::optional<QString>(QStringLiteral("pr1"));
    db.guardians().insert(c, guardian);
    auto plan = EnrollmentsCompanion::insert(QStringLiteral("e1"), kCentral, QStringLiteral("st1"), 3);
    plan.serviceId = std::optional<QString>(QStringLiteral("sv1"));
    db.enrollments().insert(c, plan);
    // Nothing writes instalments; a raw row stands in for one.
    c.execute(QStringLiteral("INSERT INTO installments (id, enrollment_id, seq, due_date) VALUES ('i1', 'e1', 1, 0)"));
    auto payment = PaymentsCompanion::insert(QStringLiteral("p1"), QStringLiteral("st1"), kCentral, 1500,
                                             QStringLiteral("cash"), at(2000));
    payment.enrollmentId = std::optional<QString>(QStringLiteral("e1"));
    db.payments().insert(c, payment);
    db.attendance().insert(c,
                           AttendanceCompanion::insert(QStringLiteral("a1"), kCentral, QStringLiteral("st1"), at(0)));
    db.users().insert(
        c, UsersCompanion::insert(QStringLiteral("u1"), QStringLiteral("Ali Veli"), QStringLiteral("ali@example.com")));
    db.userBranches().insert(c, UserBranchesCompanion::insert(QStringLiteral("u1"), kCentral));
    db.userPermissions().insert(
        c, UserPermissionsCompanion::insert(QStringLiteral("u1"), QStringLiteral("students.read")));
    db.userTablePreferences().insert(c,
                                     UserTablePreferencesCompanion::insert(QStringLiteral("t1"), QStringLiteral("u1"),
                                                                           kCentral, QStringLiteral("students")));
    db.whatsappMessageHistory().insert(c, WhatsappMessageHistoryCompanion::insert(
                                              QStringLiteral("w1"), QStringLiteral("st1"), QStringLiteral("student"),
                                              QStringLiteral("905551112233"), QStringLiteral("Merhaba"), at(3000)));
    db.outboxEvents().insert(c, OutboxEventsCompanion::insert(QStringLiteral("o1"), QStringLiteral("student"),
                                                              QStringLiteral("st1"), QStringLiteral("student.updated"),
                                                              QStringLiteral("{}"), at(4000)));
    // Four of these inserts list no columns, so their values follow the column order of the schema
    // and a new or moved column breaks them. The ids r1, o1, st1 and u1 are shared between the
    // rows.
    c.execute(QStringLiteral(
        "INSERT INTO sync_remote_events VALUES ('r1', 'student', 'st1', '{}', 1);"
        "INSERT INTO outbox_resolutions VALUES ('o1', 'keep_local', 1);"
        "INSERT INTO sync_revisions VALUES ('student', 'st1', 4);"
        "INSERT INTO outbox_recoveries VALUES ('o1', 'u2', 'u1', '2025-01-01T00:00:00.000Z', 'izin', 'o1');"
        "INSERT INTO sync_media_jobs (event_id, student_id, owner_id, event_json) VALUES ('r1', 'st1', 'u1', '{}');"));
}

struct DeleteOutcome {
    QString table;
    QString error; // empty when the delete went through
    // COUNT(*) cannot give -1, so a table that was not counted stays distinct from an emptied one.
    qint64 rowsLeft = -1;
};

std::vector<DeleteOutcome> deleteFromEach(Connection &c, const QStringList &tables)
{
    // The error is caught per table, so one refusal does not stop the loop and each table gets its
    // own outcome. Anything other than SqliteError leaves the function and fails the whole job.
    std::vector<DeleteOutcome> out;
    for (const QString &table : tables) {
        DeleteOutcome o{table, {}, -1};
        try {
            // A table name cannot be a bound parameter in SQL, so it is joined into the text. The
            // names must come from fixed lists.
            c.execute(QStringLiteral("DELETE FROM ") + table, {});
        } catch (const SqliteError &e) {
            o.error = e.message();
        }
        o.rowsLeft = c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM ") + table);
        out.push_back(o);
    }
    return out;
}

} // namespace

TEST(SchemaGuards, DeletesAreRefusedOnEveryMappedAndGuardedRawTable)
{
    auto db = std::make_unique<AppDatabase>(DatabaseExecutor::inMemory());
    // The job's lambda captures by copy, which a unique_ptr does not allow, so it takes the plain
    // pointer. The database outlives the job because await holds the test until the result is
    // there.
    AppDatabase *raw = db.get();
    const QStringList mapped = AppDatabase::allTableNames();
    const QStringList guardedRaw{QStringLiteral("sync_remote_events"), QStringLiteral("outbox_resolutions"),
                                 QStringLiteral("outbox_recoveries"), QStringLiteral("sync_media_jobs")};
    const auto [mappedOutcomes, rawOutcomes, revisions] = await(db->executor().run([=](Connection &c) {
        fillEveryTable(*raw, c);
        auto m = deleteFromEach(c, mapped);
        auto r = deleteFromEach(c, guardedRaw);
        // This raw table is the counterexample: its DELETE must succeed and leave 0 rows.
        auto s = deleteFromEach(c, {QStringLiteral("sync_revisions")});
        return std::make_tuple(m, r, s);
    }));

    // A newly mapped table fails here first. Raise the number only together with a row for it, or
    // its guard has nothing to refuse.
    ASSERT_EQ(mappedOutcomes.size(), 17u);
    for (const auto &o : mappedOutcomes) {
        // The exact text matters: deleting a parent row could also fail on a foreign key, which
        // would not prove that the guard exists.
        EXPECT_EQ(o.error, QStringLiteral("Kavrion iş kaydı fiziksel olarak silinemez")) << o.table.toStdString();
        // At least one, not exactly one, because a table may hold rows the database created
        // itself.
        EXPECT_GE(o.rowsLeft, 1) << o.table.toStdString();
    }
    for (const auto &o : rawOutcomes) {
        EXPECT_EQ(o.error, QStringLiteral("Kavrion geçmişi silinemez")) << o.table.toStdString();
        EXPECT_EQ(o.rowsLeft, 1) << o.table.toStdString();
    }
    ASSERT_EQ(revisions.size(), 1u);
    EXPECT_TRUE(revisions.front().error.isEmpty()) << revisions.front().error.toStdString();
    EXPECT_EQ(revisions.front().rowsLeft, 0);
}

TEST(SchemaGuards, ForeignKeysAreEnforcedOnEveryOpen)
{
    auto db = std::make_unique<AppDatabase>(DatabaseExecutor::inMemory());
    AppDatabase *raw = db.get();
    const QString error = kav::test::errorOf(db->executor().run([raw](Connection &c) {
        // No school is set, so the branch is the only reference that can fail. SQLite leaves
        // foreign keys off by default on a new connection, so this error shows that opening the
        // database turned them on.
        raw->students().insert(c, StudentsCompanion::insert(QStringLiteral("st1"), QStringLiteral("no-such-branch"),
                                                            QStringLiteral("Ada"), QString(), at(1), at(1)));
    }));
    EXPECT_EQ(error, QStringLiteral("FOREIGN KEY constraint failed"));
}
