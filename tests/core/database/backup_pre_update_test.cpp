/*
 * Tests the copy that preUpdateBackup makes of an old database file before migration, and what
 * happens when that copy turns out bad. A version 7 file is built on disk, and a callback handed
 * to preUpdateBackup spoils the copy before it is verified. One route goes through a
 * DatabaseExecutor, where the backup sits in the setup step and the migration follows it, so a
 * throw in setup keeps the file at its old version. The other calls preUpdateBackup directly on an
 * open connection, to look at attached databases and at which files get copied.
 */
#include "core/database/executor.h"
#include "core/database/migration.h"
#include "core/database/pre_update_backup.h"
#include "core/support/errors.h"

#include "support/test_util.h"
#include "upgrade_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <memory>

using namespace kav;
using namespace kav::db;
using kav::test::await;
using kav::test::RawDatabase;

namespace {

const QString unverified = QStringLiteral("Güncelleme öncesi yedek doğrulanamadı. Mevcut veriler korunuyor.");
const QString countMismatch = QStringLiteral("Güncelleme öncesi yedek kayıt sayısı uyuşmuyor.");

// Overwrites a page in the middle of the copy, away from its schema pages.
void damagePages(const QString &copyPath)
{
    QFile f(copyPath);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const QByteArray header = f.read(100);
    // SQLite stores the page size big-endian at offset 16 of its header: bytes 0x10 0x00 give
    // 4096. The quint8 casts stop a byte above 0x7f from being sign-extended.
    const int pageSize = (quint8(header[16]) << 8) | quint8(header[17]);
    const qint64 pages = f.size() / pageSize;
    ASSERT_GT(pages, 8);
    // Integer division lands on a page start: with 41 pages of 4096 bytes, the write begins at 20
    // * 4096 = 81920 and covers exactly one page.
    f.seek((pages / 2) * pageSize);
    f.write(QByteArray(pageSize, char(0xff)));
}

// Removes one row through SQL, so the copy remains a well-formed database and only a comparison of
// row counts can expose it. The trigger goes first because it could block the DELETE. On an empty
// table max(rowid) is NULL and nothing is removed, so the table needs at least one row.
void dropLastRow(const QString &copyPath, const QString &table)
{
    RawDatabase copy(copyPath);
    copy.conn().execute(QStringLiteral("DROP TRIGGER IF EXISTS trg_%1_prevent_delete;"
                                       "DELETE FROM %1 WHERE rowid = (SELECT max(rowid) FROM %1)")
                            .arg(table));
}

struct DamageCase {
    const char *name;
    std::function<void(const QString &)> damage;
    QString message;
};

// googletest finds this by argument-dependent lookup and prints the case name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const DamageCase &c, std::ostream *os)
{
    *os << c.name;
}

// A v7 file with enough rows to span many pages.
QString buildOldFile(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("kavrion.sqlite"));
    kav::test::buildFromFixture(path, QStringLiteral("schema-v7.sql"));
    RawDatabase file(path);
    // damagePages asserts more than 8 pages, so cutting these rows down can break the quickCheck
    // case.
    kav::test::addBulkRows(file.conn(), 300, 40);
    return path;
}

class PreUpdateBackupFailure : public ::testing::TestWithParam<DamageCase> {};

} // namespace

TEST_P(PreUpdateBackupFailure, StopsTheOpenLeavesTheFileAsItWasAndTheNextCallOpensAnew)
{
    const DamageCase &c = GetParam();
    QTemporaryDir dir;
    const QString path = buildOldFile(dir);
    const QString backups = dir.filePath(QStringLiteral("database_backups"));
    const QByteArray bytes = kav::test::fileBytes(path);

    // The same wiring as the protected connection, with the copy damaged at the first open only.
    auto armed = std::make_shared<bool>(true);
    DatabaseExecutor::Options options;
    options.resolvePath = [path] { return path; };
    // The flag is held by a shared pointer because the lambda is moved into the executor with the
    // options; the test can still switch the damage off afterwards.
    options.setup = [backups, armed, damage = c.damage](Connection &conn) {
        preUpdateBackup(conn, backups, [&](const QString &copyPath) {
            if (*armed)
                damage(copyPath);
        });
    };
    DatabaseExecutor executor(std::move(options));
    executor.setMigration([](Connection &conn) { migrate(conn); });
    auto version = [&] {
        return await(
            executor.run([](Connection &conn) { return conn.scalarInteger(QStringLiteral("PRAGMA user_version")); }));
    };

    try {
        version();
        ADD_FAILURE() << "a damaged copy was accepted";
    } catch (const StateError &e) {
        // The message tells which check refused the copy; a StateError from another cause would
        // not match.
        EXPECT_EQ(e.message(), c.message);
    }
    // Comparing bytes rather than the version also catches a partial migration or a mere header
    // write.
    EXPECT_EQ(kav::test::fileBytes(path), bytes);
    // A copy that failed its verification is no backup and is not kept.
    EXPECT_EQ(kav::test::filesIn(backups), QStringList{});

    *armed = false;
    // The same executor is used again, so the failed open must not be remembered. Version 8 shows
    // that the migration ran this time, and the single file below is the copy made by this second
    // open.
    EXPECT_EQ(version(), 8);
    EXPECT_EQ(kav::test::filesIn(backups).size(), 1);
    await(executor.close());
}

// The last argument turns each case name into part of the test name, so names must be unique and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    DamagedCopies, PreUpdateBackupFailure,
    ::testing::Values(
        DamageCase{"quickCheck", damagePages, unverified},
        DamageCase{"studentCount", [](const QString &p) { dropLastRow(p, QStringLiteral("students")); }, countMismatch},
        DamageCase{"outboxCount", [](const QString &p) { dropLastRow(p, QStringLiteral("outbox_events")); },
                   countMismatch}),
    [](const ::testing::TestParamInfo<DamageCase> &info) { return std::string(info.param.name); });

TEST(PreUpdateBackup, AFailedVerificationDetachesTheCopy)
{
    QTemporaryDir dir;
    const QString path = buildOldFile(dir);
    const QString backups = dir.filePath(QStringLiteral("database_backups"));
    RawDatabase file(path);
    EXPECT_THROW(
        preUpdateBackup(file.conn(), backups, [](const QString &p) { dropLastRow(p, QStringLiteral("students")); }),
        StateError);
    // The second call below reuses this connection, so an attachment left behind here would still
    // be present then.
    EXPECT_EQ(file.attachedDatabases(), QStringList{});
    EXPECT_EQ(kav::test::filesIn(backups), QStringList{});

    // A sound copy is verified, detached and kept.
    preUpdateBackup(file.conn(), backups);
    EXPECT_EQ(file.attachedDatabases(), QStringList{});
    EXPECT_EQ(kav::test::filesIn(backups).size(), 1);
    // The backup step does not migrate by itself: the source is still at version 7 after a
    // successful copy.
    EXPECT_EQ(file.userVersion(), 7);
}

TEST(PreUpdateBackup, CopiesOnlyAFileThatIsAboutToBeUpgraded)
{
    struct Case {
        const char *name;
        const char *fixture; // none: an empty file
        const char *extraSql;
        bool copied;
    };
    // The version number alone does not decide. At 8 the file is copied while outbox_recoveries is
    // missing and left alone once that table exists; at 3 without a students table there is no
    // copy either.
    const Case cases[] = {
        {"empty file", nullptr, "", false},
        {"no students table", nullptr, "CREATE TABLE branches (id TEXT PRIMARY KEY); PRAGMA user_version = 3;", false},
        {"version 7", "schema-v7.sql", "", true},
        {"version 8 without outbox_recoveries", "schema-v7.sql", "PRAGMA user_version = 8;", true},
        {"version 8 with outbox_recoveries", "schema-v7.sql",
         "CREATE TABLE outbox_recoveries (event_id TEXT); PRAGMA user_version = 8;", false},
        // Refused by the migration rather than upgraded: nothing to protect.
        {"version 9", "schema-v7.sql", "PRAGMA user_version = 9;", false},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("kavrion.sqlite"));
        const QString backups = dir.filePath(QStringLiteral("database_backups"));
        if (c.fixture)
            kav::test::buildFromFixture(path, QString::fromLatin1(c.fixture));
        RawDatabase file(path);
        // An empty string means no extra SQL. Unlike fixture, extraSql is dereferenced here and
        // must not be null.
        if (*c.extraSql)
            file.conn().execute(QString::fromUtf8(c.extraSql));
        preUpdateBackup(file.conn(), backups);
        EXPECT_EQ(kav::test::filesIn(backups).size(), c.copied ? 1 : 0) << c.name;
        // Without a copy, even the backup folder must not be created, which the file count alone
        // may not show.
        EXPECT_EQ(QFileInfo::exists(backups), c.copied) << c.name;
    }
}
