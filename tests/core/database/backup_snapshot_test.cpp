/*
 * Tests writeBackupSnapshot, which writes a copy of an open AppDatabase to a new path and checks
 * it. Most tests share an in-memory database seeded with a few rows, take a snapshot, then open
 * the result separately to compare it with the source. They fix which results count as errors: an
 * occupied path and a reference to a missing branch do, a reference to an unknown school or
 * profession does not. The last test needs a database on disk, since it has a write transaction
 * open while the copy is made.
 */
#include "core/database/app_database.h"
#include "core/support/errors.h"

#include "support/test_util.h"
#include "upgrade_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::db;
using kav::test::await;
using kav::test::RawDatabase;

namespace {

class BackupSnapshot : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        db = std::make_unique<AppDatabase>(DatabaseExecutor::inMemory());
        // Rows in several tables, written as the application writes them.
        await(db->executor().run([](Connection &conn) {
            // No branch is inserted here, so the branch id must be one that a newly created
            // database already holds. Otherwise the student would have a broken reference and the
            // snapshots expected to succeed would be refused.
            Transaction tx(conn);
            conn.execute(QStringLiteral(
                "INSERT INTO students (id, branch_id, first_name, last_name, created_at, updated_at) VALUES "
                "('s1', '00000000-0000-4000-8000-000000000001', 'Ayşe', 'Yılmaz', 1600000000, 1600000000);"
                "INSERT INTO outbox_events (id, aggregate_type, aggregate_id, event_type, payload_json, occurred_at) "
                "VALUES ('e1', 'student', 's1', 'student.created', '{}', 1600000000);"
                "INSERT INTO sync_revisions VALUES ('student', 's1', 3);"));
            tx.commit();
        }));
    }
    void TearDown() override { await(db->close()); }

    // Reads through the executor, so the dump comes from the database's own connection and can be
    // compared with a dump of the copy.
    kav::test::TableDump liveDump()
    {
        return await(db->executor().run([](Connection &conn) { return kav::test::dumpTables(conn); }));
    }

    // Declared before db so that it is destroyed after it: members go in reverse order, and the
    // folder outlives the database object.
    QTemporaryDir dir;
    std::unique_ptr<AppDatabase> db;
};

} // namespace

TEST_F(BackupSnapshot, WritesAVerifiedCopyWithTheSameRowsVersionAndDeviceId)
{
    const QString path = dir.filePath(QStringLiteral("database_backups/snapshot.sqlite.partial"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("database_backups"))));
    const auto live = liveDump();

    await(db->writeBackupSnapshot(path));

    RawDatabase copy(path);
    EXPECT_EQ(copy.userVersion(), 8);
    EXPECT_EQ(kav::test::dumpTables(copy.conn()), live);
    // The equality above would also hold if both sides lacked a device profile. Requiring one row
    // makes it prove that the device id was carried over.
    ASSERT_EQ(live.value(QStringLiteral("device_profiles")).size(), 1u);
    EXPECT_EQ(copy.count(QStringLiteral("students")), 1);
    // The source stays usable after the copy.
    EXPECT_EQ(await(db->executor().run([](Connection &conn) {
                  return conn.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM students"));
              })),
              1);
}

TEST_F(BackupSnapshot, RefusesAnExistingPathAndLeavesItsFileAlone)
{
    const QString path = dir.filePath(QStringLiteral("existing.sqlite"));
    {
        // The inner block closes the file at its end, which flushes the text to disk before the
        // snapshot is tried.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not to be overwritten");
    }
    try {
        await(db->writeBackupSnapshot(path));
        ADD_FAILURE() << "an existing file was overwritten";
    } catch (const StateError &e) {
        // The exact message separates the refusal of an occupied path from a failure to read this
        // text as a database.
        EXPECT_EQ(e.message(), QStringLiteral("Mevcut yedek dosyasının üzerine yazılmaz."));
    }
    EXPECT_EQ(kav::test::fileBytes(path), QByteArray("not to be overwritten"));
}

TEST_F(BackupSnapshot, ReportsACopyWithABrokenReferenceAndKeepsIt)
{
    // A row whose branch does not exist, written past the foreign keys.
    await(db->executor().run([](Connection &conn) {
        conn.execute(QStringLiteral("PRAGMA foreign_keys = OFF"));
        conn.execute(QStringLiteral("INSERT INTO students (id, branch_id, first_name, last_name, created_at, "
                                    "updated_at) VALUES ('s2', 'missing-branch', 'Can', 'Demir', 1, 1)"));
        // The setting belongs to the connection, which later calls share, so it is restored.
        // Switching it on does not recheck existing rows, and s2 stays.
        conn.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
    }));
    const QString path = dir.filePath(QStringLiteral("broken.sqlite.partial"));
    try {
        await(db->writeBackupSnapshot(path));
        ADD_FAILURE() << "a copy with a broken reference passed";
    } catch (const StateError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Yerel yedekte ilişki denetimi başarısız."));
    }
    // Unlike the pre-update backup, a snapshot that fails its check stays on disk. It holds both
    // s1 from SetUp and the broken s2.
    ASSERT_TRUE(QFileInfo::exists(path));
    RawDatabase copy(path);
    EXPECT_EQ(copy.count(QStringLiteral("students")), 2);
}

// A pulled row may name a school, profession or service this device was never
// sent (filed under another branch, or refused by the server while it took the
// row): the server's reference, kept as it is. A copy with it is good.
TEST_F(BackupSnapshot, KeepsAReferenceToALookupThisDeviceWasNeverSent)
{
    await(db->executor().run([](Connection &conn) {
        conn.execute(QStringLiteral("PRAGMA foreign_keys = OFF"));
        // Two kinds of lookup are covered: the school on a student and the profession on a
        // guardian. The guardian's own student_id points to the existing s1, so no other reference
        // is broken.
        conn.execute(QStringLiteral("UPDATE students SET school_id = 'sch-away' WHERE id = 's1'"));
        conn.execute(QStringLiteral("INSERT INTO guardians (id, student_id, full_name, profession_id, created_at, "
                                    "updated_at) VALUES ('g1', 's1', 'Ali Yılmaz', 'prof-away', 1, 1)"));
        conn.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
    }));
    const QString path = dir.filePath(QStringLiteral("lookup.sqlite.partial"));
    // An empty string stands for no error, so the snapshot must succeed here.
    EXPECT_EQ(kav::test::errorOf(db->writeBackupSnapshot(path)), QString());
    RawDatabase copy(path);
    // The copy must carry the dangling id unchanged, neither cleared nor dropped with its row.
    EXPECT_EQ(copy.conn().scalarInteger(QStringLiteral("SELECT COUNT(*) FROM students WHERE school_id = 'sch-away'")),
              1);
}

// The copy is read on a connection of its own: the database's own connection stays free for
// the pages' reads and writes meanwhile (here it even holds a write transaction open), and
// the copy holds only what was committed.
TEST(BackupSnapshotOnFile, CopiesOnAConnectionOfItsOwnOnlyWhatWasCommitted)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // An in-memory database is private to its connection by default; a second connection can read
    // this one because it is a file.
    AppDatabase db(DatabaseExecutor::onFile(dir.filePath(QStringLiteral("kavrion.sqlite"))));
    const QString insert =
        QStringLiteral("INSERT INTO students (id, branch_id, first_name, last_name, created_at, updated_at) VALUES "
                       "('%1', '00000000-0000-4000-8000-000000000001', 'Ayşe', 'Yılmaz', 1600000000, 1600000000)");
    await(db.executor().run([insert](Connection &conn) {
        Transaction tx(conn);
        conn.execute(insert.arg(QStringLiteral("committed")));
        tx.commit();
    }));
    await(db.executor().run([insert](Connection &conn) {
        // BEGIN IMMEDIATE takes the write lock at once. The transaction belongs to the connection,
        // not to this call, so it remains open after run returns and through the snapshot.
        conn.execute(QStringLiteral("BEGIN IMMEDIATE"));
        conn.execute(insert.arg(QStringLiteral("open")));
    }));

    const QString path = dir.filePath(QStringLiteral("snapshot.sqlite.partial"));
    await(db.writeBackupSnapshot(path));

    // Ends the open transaction, so the connection has no pending write when it is closed below.
    await(db.executor().run([](Connection &conn) { conn.execute(QStringLiteral("ROLLBACK")); }));
    RawDatabase copy(path);
    // The connection holding the transaction would see two students. A count of one, together with
    // the id check below, shows that 'open' did not reach the copy.
    EXPECT_EQ(copy.count(QStringLiteral("students")), 1);
    EXPECT_EQ(copy.conn().scalarInteger(QStringLiteral("SELECT COUNT(*) FROM students WHERE id = 'committed'")), 1);
    await(db.close());
}
