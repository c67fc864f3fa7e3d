/*
 * Opens database files of different ages through `AppDatabase` and checks what the first call does
 * to them. `openOnce` runs one query and closes again, while `RawDatabase` prepares the file
 * beforehand and inspects it afterwards. The raw handles sit in their own blocks so that they are
 * closed before the application object opens the same file. The cases cover files that need an
 * upgrade and get one backup copy, an attendance index in two earlier forms, a file that is
 * already current, and one whose version is too high.
 */
#include "core/database/app_database.h"

#include "support/test_util.h"
#include "upgrade_support.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

#include <functional>

using namespace kav;
using namespace kav::db;
using kav::test::await;
using kav::test::RawDatabase;

namespace {

// The 8 is fixed whatever version the file had, so a copy of a version 1 file carries it too. The
// rest is a random UUID: the `4` is its version digit and `[89ab]` its variant.
const QString backupName =
    QStringLiteral("^pre-update-schema8-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.sqlite$");

struct OpenCase {
    const char *name;
    const char *fixture;
    const char *extraSql; // run after the fixture, may be empty
    // The `user_version` expected once `extraSql` has run, and again in the backup copy.
    int version;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of `OpenCase`.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const OpenCase &c, std::ostream *os)
{
    *os << c.name;
}

// Opens the real file of `folder` through a fresh database object, as the
// application does at its first call, and gives the stored version it sees.
int openOnce(const QString &folder)
{
    AppDatabase db([folder] { return folder; });
    const qint64 version = await(
        db.executor().run([](Connection &conn) { return conn.scalarInteger(QStringLiteral("PRAGMA user_version")); }));
    // Waits for the close, so the caller can open or compare the file straight away.
    await(db.close());
    return int(version);
}

// The plain `TEST`s below use the same suite name without this class. That works because the
// parameterised tests are registered under the `OlderFiles/` prefix.
class UpgradeOnOpen : public ::testing::TestWithParam<OpenCase> {};

// Lists the key columns in index order. A name with no index yields no rows and so an empty list,
// which the attendance test uses as proof of absence.
QStringList indexColumns(RawDatabase &file, const QString &index)
{
    QStringList columns;
    for (const auto &row :
         file.conn().select(QStringLiteral("SELECT name FROM pragma_index_info(?) ORDER BY seqno"), {index}))
        columns << row.text(QStringLiteral("name"));
    return columns;
}

// The order matters as much as the names: the four columns of the narrow key come first, then
// `hours`.
QStringList coveringAttendanceKey()
{
    return {QStringLiteral("branch_id"), QStringLiteral("deleted_at"), QStringLiteral("enrollment_id"),
            QStringLiteral("attendance_date"), QStringLiteral("hours")};
}

} // namespace

TEST_P(UpgradeOnOpen, WritesOneVerifiedCopyThenUpgradesKeepingEveryRow)
{
    const OpenCase &c = GetParam();
    QTemporaryDir dir;
    const QString folder = dir.path();
    const QString path = QDir(folder).filePath(QStringLiteral("kavrion.sqlite"));
    const QString backups = QDir(folder).filePath(QStringLiteral("database_backups"));
    kav::test::buildFromFixture(path, QString::fromLatin1(c.fixture));
    kav::test::TableDump before;
    qint64 students = 0, events = 0;
    {
        RawDatabase file(path);
        if (*c.extraSql)
            file.conn().execute(QString::fromUtf8(c.extraSql));
        kav::test::addBulkRows(file.conn(), 250, 60);
        // Stops here if the fixture and `extraSql` did not give the intended version, as the
        // upgrade would then start from the wrong state.
        ASSERT_EQ(file.userVersion(), c.version);
        // Taken after the bulk rows are in, so they count as data that the copy and the upgraded
        // file must both hold.
        before = kav::test::dumpTables(file.conn());
        students = file.count(QStringLiteral("students"));
        events = file.count(QStringLiteral("outbox_events"));
    }

    EXPECT_EQ(openOnce(folder), 8);

    const QStringList copies = kav::test::filesIn(backups);
    ASSERT_EQ(copies.size(), 1) << copies.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QRegularExpression(backupName).match(copies.front()).hasMatch()) << copies.front().toStdString();
    {
        // The copy is the file as it was before the upgrade, and sound.
        RawDatabase copy(QDir(backups).filePath(copies.front()));
        EXPECT_EQ(copy.conn().select(QStringLiteral("PRAGMA quick_check")).front().text(QStringLiteral("quick_check")),
                  QStringLiteral("ok"));
        EXPECT_EQ(copy.count(QStringLiteral("students")), students);
        EXPECT_EQ(copy.count(QStringLiteral("outbox_events")), events);
        EXPECT_EQ(copy.userVersion(), c.version);
        // The copy must match exactly, new columns included: it has to be taken before the first
        // upgrade step.
        EXPECT_EQ(kav::test::dumpTables(copy.conn()), before);
    }
    {
        RawDatabase file(path);
        EXPECT_EQ(file.userVersion(), 8);
        // For the case that already says 8, this shows that the version number alone does not
        // decide whether to upgrade.
        EXPECT_TRUE(file.objectNames(QStringLiteral("table")).contains(QStringLiteral("outbox_recoveries")));
        // The older attendance index gives way to the one that covers the hours.
        EXPECT_EQ(indexColumns(file, QStringLiteral("ix_attendance_branch_enrollment")), coveringAttendanceKey());
        EXPECT_FALSE(file.objectNames(QStringLiteral("index"))
                         .contains(QStringLiteral("ix_attendance_branch_enrollment_hours")));
        // The upgrade adds tables and columns, so the dumps are not compared for equality here;
        // only what got lost counts.
        EXPECT_EQ(kav::test::lostData(before, kav::test::dumpTables(file.conn())), QStringList{});
    }

    // Up to date now: the next open takes no copy.
    EXPECT_EQ(openOnce(folder), 8);
    // Copies have random names, so a second one would appear as an extra entry instead of
    // replacing the first.
    EXPECT_EQ(kav::test::filesIn(backups), copies);
}

// The third case turns the version 7 fixture into one that claims version 8 by adding two columns
// and setting the number. It still has to be copied and upgraded. The last argument names the
// tests, so each `name` must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(OlderFiles, UpgradeOnOpen,
                         ::testing::Values(OpenCase{"v1", "schema-v1.sql", "", 1},
                                           OpenCase{"v7", "schema-v7.sql", "", 7},
                                           // Says version 8 but predates outbox_recoveries.
                                           OpenCase{"v8WithoutRecoveries", "schema-v7.sql",
                                                    "ALTER TABLE services ADD COLUMN \"education_policy\" TEXT NULL;"
                                                    "ALTER TABLE enrollments ADD COLUMN \"education_policy\" TEXT NULL;"
                                                    "PRAGMA user_version = 8;",
                                                    8}),
                         [](const ::testing::TestParamInfo<OpenCase> &info) { return std::string(info.param.name); });

struct IndexCase {
    const char *name;
    const char *sql; // turns a new file's attendance index into the one an earlier release left
};

void PrintTo(const IndexCase &c, std::ostream *os)
{
    *os << c.name;
}

class AttendanceIndexOnOpen : public ::testing::TestWithParam<IndexCase> {};

// Starts from a new file, swaps its index for an earlier form and opens it again. Both forms must
// end as one five-column index under the shorter name.
TEST_P(AttendanceIndexOnOpen, EndsUnderItsOwnNameWithTheCoveringKey)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("kavrion.sqlite"));
    EXPECT_EQ(openOnce(dir.path()), 8);
    {
        RawDatabase file(path);
        // Both names are dropped so that the statement of the case leaves the only index in
        // question.
        file.conn().execute(QStringLiteral("DROP INDEX IF EXISTS ix_attendance_branch_enrollment"));
        file.conn().execute(QStringLiteral("DROP INDEX IF EXISTS ix_attendance_branch_enrollment_hours"));
        file.conn().execute(QString::fromLatin1(GetParam().sql));
    }

    // The first pass has to convert the index; the second shows that another open leaves the
    // result alone.
    for (int open = 0; open < 2; ++open) {
        EXPECT_EQ(openOnce(dir.path()), 8);
        RawDatabase file(path);
        EXPECT_EQ(indexColumns(file, QStringLiteral("ix_attendance_branch_enrollment")), coveringAttendanceKey());
        EXPECT_TRUE(indexColumns(file, QStringLiteral("ix_attendance_branch_enrollment_hours")).isEmpty());
    }
}

// The first case has the right name but lacks `hours`; the second has the right columns under the
// wrong name. A check of the name or of the columns alone would miss one of them.
INSTANTIATE_TEST_SUITE_P(
    EarlierIndexes, AttendanceIndexOnOpen,
    ::testing::Values(IndexCase{"narrowKey", "CREATE INDEX ix_attendance_branch_enrollment ON attendance (branch_id, "
                                             "deleted_at, enrollment_id, attendance_date)"},
                      IndexCase{"coveringKeyUnderTheLongerName",
                                "CREATE INDEX ix_attendance_branch_enrollment_hours ON attendance (branch_id, "
                                "deleted_at, enrollment_id, attendance_date, hours)"}),
    [](const ::testing::TestParamInfo<IndexCase> &info) { return std::string(info.param.name); });

TEST(UpgradeOnOpen, AnUpToDateFileNeverCreatesTheBackupFolder)
{
    QTemporaryDir dir;
    const QString backups = QDir(dir.path()).filePath(QStringLiteral("database_backups"));
    EXPECT_EQ(openOnce(dir.path()), 8); // a new file: the create steps
    EXPECT_EQ(openOnce(dir.path()), 8);
    EXPECT_FALSE(QFileInfo::exists(backups));
    RawDatabase file(QDir(dir.path()).filePath(QStringLiteral("kavrion.sqlite")));
    // A new file starts with one branch. Still finding one after two opens shows that the create
    // steps did not run again.
    EXPECT_EQ(file.count(QStringLiteral("branches")), 1);
}

TEST(UpgradeOnOpen, ANewerFileFailsEveryCallAndStaysUntouched)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("kavrion.sqlite"));
    kav::test::buildFromFixture(path, QStringLiteral("schema-v7.sql"));
    {
        RawDatabase file(path);
        // One above the 8 that the other tests end at. The tables are still those of version 7, so
        // the number alone must cause the refusal.
        file.conn().execute(QStringLiteral("PRAGMA user_version = 9"));
    }
    // Read once the raw handle is closed, so its own writes are already part of the bytes.
    const QByteArray bytes = kav::test::fileBytes(path);

    AppDatabase db([folder = dir.path()] { return folder; });
    // The second call must fail like the first, and not run on a connection left over from the
    // failed open.
    for (int call = 0; call < 2; ++call) {
        try {
            await(db.executor().run([](Connection &) {}));
            ADD_FAILURE() << "a file of a newer release was opened";
        } catch (const StateError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Bu veritabanı dosyası uygulamanın daha yeni bir sürümüne ait ve bu "
                                                  "sürümle açılamaz. Lütfen uygulamayı güncelleyin."));
        }
    }
    await(db.close());
    EXPECT_EQ(kav::test::fileBytes(path), bytes);
    // No folder means that the version is refused before any copy is made.
    EXPECT_FALSE(QFileInfo::exists(QDir(dir.path()).filePath(QStringLiteral("database_backups"))));
}

TEST(UpgradeOnOpen, TheRealFileOpensAtTheFirstCallWithAccessEnforced)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("kavrion.sqlite"));
    // Counts how often the folder is asked for. It is declared before `db` because the callback
    // holds a reference to it.
    int resolved = 0;
    AppDatabase db([&resolved, folder = dir.path()] {
        ++resolved;
        return folder;
    });
    EXPECT_TRUE(db.enforceAccess());
    // Neither constructing the object nor asking for `enforceAccess` may look up the folder or
    // create the file.
    EXPECT_EQ(resolved, 0);
    EXPECT_FALSE(QFileInfo::exists(path));

    await(db.executor().run([](Connection &) {}));
    await(db.executor().run([](Connection &) {}));
    // Two calls but one lookup: the file is opened by the first and reused by the second.
    EXPECT_EQ(resolved, 1);
    EXPECT_TRUE(QFileInfo::exists(path));
    await(db.close());

    // Handing over a ready executor turns access enforcement off, unlike the folder callback
    // above.
    AppDatabase given(DatabaseExecutor::inMemory());
    EXPECT_FALSE(given.enforceAccess());
    await(given.close());
}
