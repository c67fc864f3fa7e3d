#include "core/database/app_database.h"
#include "core/database/migration.h"
#include "core/database/schema/raw_sync_tables.h"
#include "core/database/schema/schema.h"
#include "core/support/errors.h"
#include "core/support/text_util.h"

#include "support/test_util.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::db;
using kav::test::await;

namespace {

// sqlite_master in creation order, one entry per object.
QString masterDump(Connection &c)
{
    // The rowid order makes creation order part of the comparison, so creating the same objects in
    // another sequence also fails. Indexes that SQLite makes itself, for example for a UNIQUE
    // constraint, have a null sql column and are written as "(automatic)".
    QStringList out;
    for (const auto &row :
         c.select(QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid"))) {
        out << QStringLiteral("-- %1 %2 on %3")
                   .arg(row.text(QStringLiteral("type")), row.text(QStringLiteral("name")),
                        row.text(QStringLiteral("tbl_name")));
        out << (row.isNull(QStringLiteral("sql")) ? QStringLiteral("(automatic)")
                                                  : row.text(QStringLiteral("sql")) + QLatin1Char(';'));
    }
    return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString golden()
{
    return QString::fromUtf8(kav::test::readFixture(QStringLiteral("schema/new_database.sql")));
}

// Compares the whole dump as one text. On a mismatch the actual dump goes to the system's
// temporary directory under a fixed name, so a later mismatch overwrites an earlier one.
void expectMatchesGolden(const QString &actual)
{
    const QString expected = golden();
    if (actual != expected) {
        // Leaves the actual dump beside the build for a line-by-line comparison.
        QFile out(QDir::temp().filePath(QStringLiteral("kav_new_database_actual.sql")));
        if (out.open(QIODevice::WriteOnly))
            out.write(actual.toUtf8());
    }
    // Both sides become std::string so that GoogleTest can print them as readable text when they
    // differ.
    EXPECT_EQ(actual.toStdString(), expected.toStdString());
}

// The -1 defaults are values that neither expected number can equal, so an unfilled field cannot
// pass for a real reading.
struct Pragmas {
    qint64 userVersion = -1;
    QString journalMode;
    qint64 foreignKeys = -1;
};

// Has to run on the executor's own connection, because SQLite keeps foreign_keys per connection
// and does not store it in the file.
Pragmas readPragmas(Connection &c)
{
    return {c.scalarInteger(QStringLiteral("PRAGMA user_version")),
            c.selectOne(QStringLiteral("PRAGMA journal_mode"))->text(QStringLiteral("journal_mode")),
            c.scalarInteger(QStringLiteral("PRAGMA foreign_keys"))};
}

std::unique_ptr<AppDatabase> memoryDatabase()
{
    return std::make_unique<AppDatabase>(DatabaseExecutor::inMemory());
}

// The folder is captured by value, so the callback stays valid after this function has returned
// and its argument is gone.
std::unique_ptr<AppDatabase> fileDatabase(const QString &folder)
{
    return std::make_unique<AppDatabase>(std::function<QString()>([folder] { return folder; }));
}

} // namespace

TEST(SchemaCreate, NewInMemoryDatabaseMatchesTheGoldenSchema)
{
    auto db = memoryDatabase();
    const auto [dump, pragmas] =
        await(db->executor().run([](Connection &c) { return std::make_pair(masterDump(c), readPragmas(c)); }));
    expectMatchesGolden(dump);
    // The schema version is written out here and again in the file test, so raising it means
    // changing both along with the golden file.
    EXPECT_EQ(pragmas.userVersion, 8);
    EXPECT_EQ(pragmas.foreignKeys, 1);
    EXPECT_EQ(pragmas.journalMode, QStringLiteral("memory")); // SQLite keeps memory databases out of WAL
}

TEST(SchemaCreate, AStudentsPlansPaymentsAndMarksAreFoundWithoutScanningATable)
{
    auto db = memoryDatabase();
    for (const QString &table :
         {QStringLiteral("enrollments"), QStringLiteral("payments"), QStringLiteral("attendance")}) {
        // Adds the table name to any failure in this round, since the three tables share the same
        // checks.
        SCOPED_TRACE(table.toStdString());
        // The card's reads: one student's live rows, when the actor may see that student.
        const QString sql = QStringLiteral("EXPLAIN QUERY PLAN SELECT * FROM %1 WHERE deleted_at IS NULL AND "
                                           "student_id = ? AND student_id IN (SELECT id FROM students WHERE "
                                           "deleted_at IS NULL AND is_active = 1 AND (id = ?))")
                                .arg(table);
        // EXPLAIN QUERY PLAN plans the statement without running it, so the empty database is
        // enough. Both placeholders take the same student id.
        const QStringList steps = await(db->executor().run([sql](Connection &c) {
            QStringList out;
            for (const auto &row : c.select(sql, {QStringLiteral("student-1"), QStringLiteral("student-1")}))
                out << row.text(QStringLiteral("detail"));
            return out;
        }));
        const QString joined = steps.join(QLatin1Char('\n'));
        // The list is searched for a step equal to this whole text, for payments "SEARCH payments
        // USING INDEX ix_payments_student (student_id=? AND deleted_at=?)". SQLite shows the IS
        // NULL test as deleted_at=?, so both index columns must be in use. The wording is SQLite's
        // own and may change with its version.
        EXPECT_TRUE(steps.contains(
            QStringLiteral("SEARCH %1 USING INDEX ix_%1_student (student_id=? AND deleted_at=?)").arg(table)))
            << joined.toStdString();
        // This covers the subquery on students as well, because its steps are in the same list.
        EXPECT_FALSE(joined.contains(QStringLiteral("SCAN"))) << joined.toStdString();
    }
}

TEST(SchemaCreate, NewFileMatchesTheGoldenSchemaInWalModeAndReopensUnchanged)
{
    // Declared before the databases so that it is destroyed after them; its destructor removes the
    // folder with the files in it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString deviceId;
    {
        auto db = fileDatabase(dir.path());
        const auto [dump, pragmas] =
            await(db->executor().run([](Connection &c) { return std::make_pair(masterDump(c), readPragmas(c)); }));
        expectMatchesGolden(dump);
        EXPECT_EQ(pragmas.userVersion, 8);
        EXPECT_EQ(pragmas.foreignKeys, 1);
        EXPECT_EQ(pragmas.journalMode, QStringLiteral("wal"));
        deviceId = await(db->deviceId());
        // The first database is closed and destroyed before the path is opened again, so the
        // second half reads what was stored on disk and not live state.
        await(db->close());
    }
    EXPECT_TRUE(QFile::exists(QDir(dir.path()).filePath(QStringLiteral("kavrion.sqlite"))));
    // A new file holds no data to protect: no pre-update copy, no backup folder.
    EXPECT_FALSE(QDir(dir.path()).exists(QStringLiteral("database_backups")));

    // The second open must add nothing: same schema, same device id, and still one branch and one
    // profile. The foreign_keys check is repeated because a new connection has to switch it on
    // again.
    auto db = fileDatabase(dir.path());
    const auto [dump, pragmas] =
        await(db->executor().run([](Connection &c) { return std::make_pair(masterDump(c), readPragmas(c)); }));
    expectMatchesGolden(dump);
    EXPECT_EQ(pragmas.foreignKeys, 1);
    EXPECT_EQ(pragmas.journalMode, QStringLiteral("wal"));
    EXPECT_EQ(await(db->deviceId()), deviceId);
    const auto counts = await(db->executor().run([](Connection &c) {
        return std::make_pair(c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM branches")),
                              c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM device_profiles")));
    }));
    EXPECT_EQ(counts, std::make_pair(qint64(1), qint64(1)));
    await(db->close());
}

TEST(SchemaCreate, NewDatabaseHoldsTheCentralBranchAndOneDeviceProfile)
{
    auto db = memoryDatabase();
    // Three counts are added into one number. Counts cannot be negative, so a sum of 0 proves that
    // schools, professions and services are each empty.
    const auto [branches, profiles, lookups] = await(db->executor().run([&](Connection &c) {
        return std::make_tuple(db->branches().select(c), db->deviceProfiles().select(c),
                               c.scalarInteger(QStringLiteral("SELECT (SELECT COUNT(*) FROM schools) + (SELECT "
                                                              "COUNT(*) FROM professions) + (SELECT COUNT(*) FROM "
                                                              "services)")));
    }));
    // ASSERT stops the test here, because front() on an empty vector is undefined behaviour.
    ASSERT_EQ(branches.size(), 1u);
    const Branche &central = branches.front();
    EXPECT_EQ(central.id, QStringLiteral("00000000-0000-4000-8000-000000000001"));
    EXPECT_EQ(central.code, QStringLiteral("MERKEZ"));
    EXPECT_EQ(central.name, QStringLiteral("Vexa Merkez"));
    EXPECT_TRUE(central.isActive);
    EXPECT_EQ(central.createdAt, central.updatedAt);
    EXPECT_FALSE(central.legacyId || central.address || central.phone || central.deletedAt);
    EXPECT_EQ(lookups, 0);

    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_TRUE(isUuidText(profiles.front().id));
    // Asking twice and then counting the rows shows that reading the id returns the stored profile
    // and does not insert another.
    EXPECT_EQ(await(db->deviceId()), profiles.front().id);
    EXPECT_EQ(await(db->deviceId()), profiles.front().id);
    EXPECT_EQ(await(db->executor().run([](Connection &c) {
                  return c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM device_profiles"));
              })),
              1);
}

TEST(SchemaCreate, DeviceIdRecreatesALostProfileRowOnce)
{
    auto db = memoryDatabase();
    const QString original = await(db->deviceId());
    await(db->executor().run([](Connection &c) {
        // Only a hand-made change can lose the row: the guard has to go first.
        c.execute(QStringLiteral("DROP TRIGGER trg_device_profiles_prevent_delete; DELETE FROM device_profiles;"));
    }));
    // The id was already read once before the row was lost. A different value now shows that the
    // answer comes from the table and not from a remembered copy.
    const QString recreated = await(db->deviceId());
    EXPECT_TRUE(isUuidText(recreated));
    EXPECT_NE(recreated, original);
    EXPECT_EQ(await(db->deviceId()), recreated);
    EXPECT_EQ(await(db->executor().run([](Connection &c) {
                  return c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM device_profiles"));
              })),
              1);
}

TEST(SchemaCreate, AllSchemaEntitiesFollowSchemaOrder)
{
    QStringList names;
    for (const TableInfo *t : AppDatabase::allSchemaEntities())
        names << t->actualTableName();
    EXPECT_EQ(names, AppDatabase::allTableNames());
    // The fixed count catches a table that is missing from both lists, which the comparison above
    // would let through.
    EXPECT_EQ(names.size(), 17);
}

TEST(SchemaCreate, AFailedCreateLeavesTheFileUntouched)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("broken.sqlite"));
    {
        // A stray table of a raw sync name with other columns makes its index fail.
        DatabaseExecutor::Options options;
        options.resolvePath = [path] { return path; };
        // The setup step puts the stray table in place before the migration runs. It has just the
        // column x, so creating an index on owner_id fails and the error names that column.
        options.setup = [](Connection &c) { c.execute(QStringLiteral("CREATE TABLE sync_media_jobs (x TEXT)")); };
        auto ex = std::make_unique<DatabaseExecutor>(std::move(options));
        ex->setMigration([](Connection &c) { migrate(c); });
        // The job itself is empty, so the error can only come from opening and migrating the
        // database, and it reaches the caller through the first job.
        const QString error = kav::test::errorOf(ex->run([](Connection &) {}));
        EXPECT_TRUE(error.contains(QStringLiteral("owner_id"))) << error.toStdString();
        await(ex->close());
    }
    // This executor is given no migration, so it shows the state the failed create left and does
    // not start a second attempt.
    auto raw = DatabaseExecutor::onFile(path);
    const auto [version, objects] = await(raw->run([](Connection &c) {
        return std::make_pair(c.scalarInteger(QStringLiteral("PRAGMA user_version")),
                              c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")));
    }));
    // SQLite reports 0 for a user_version that was never set, so the failed create did not record
    // its version. The stray table was made by the setup step and survives the rollback of the
    // create.
    EXPECT_EQ(version, 0);
    EXPECT_EQ(objects, 1); // only the stray table: no mapped table, no central branch
}
