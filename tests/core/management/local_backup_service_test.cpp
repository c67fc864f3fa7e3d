/*
 * Exercises the service that copies the live database into a backup folder, decides whether a copy
 * is due, thins old copies and clears unfinished ones. The fixture supplies a temporary folder, an
 * in-memory database and a fake clock; tests plant files of chosen names and ages, run
 * `backupIfDue` and compare what the folder then holds. Failures are read from `lastError`, since
 * a failed run does not throw. Age is measured against the fake clock, so planted files must be
 * dated from it and not from the real time.
 */
#include "core/management/local_backup_service.h"

#include "core/database/app_database.h"
#include "core/support/clock.h"
#include "core/support/text_util.h"

#include "support/test_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kav;
using kav::test::await;

namespace {

// The services get the address of `clock` and a lambda holding `this`, so they must not outlive
// the fixture. Tests keep them as locals, which are gone before `TearDown` closes the database.
class LocalBackups : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        database = std::make_unique<AppDatabase>(db::DatabaseExecutor::inMemory());
        // This one student is the row later counted in the copy. Its branch has to exist already,
        // or the foreign key would refuse the insert.
        await(database->executor().run([](db::Connection &conn) {
            conn.execute(QStringLiteral(
                "INSERT INTO students (id, branch_id, first_name, last_name, created_at, updated_at) VALUES "
                "('s1', '00000000-0000-4000-8000-000000000001', 'Ayşe', 'Yılmaz', 1600000000, 1600000000)"));
        }));
    }
    void TearDown() override { await(database->close()); }

    // Builds a new service on the same folder, clock and database, so it meets whatever the test
    // has planted before.
    std::unique_ptr<LocalBackupService> service()
    {
        LocalBackupService::Options options;
        options.resolveSupportFolder = [this] { return dir.path(); };
        options.clock = &clock;
        return std::make_unique<LocalBackupService>(*database, options);
    }

    QString folder() const { return dir.filePath(QStringLiteral("database_backups")); }

    // A file in the backup folder written `ageSeconds` before the clock's now.
    QString place(const QString &name, qint64 ageSeconds)
    {
        // The service makes the folder during a run, so files planted before that need it made
        // here.
        QDir().mkpath(folder());
        const QString path = QDir(folder()).filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier copy");
        f.close();
        // The text is written and the file closed before the time is set, because a later write
        // would move the modification time to the real now. ReadWrite keeps the content, where
        // WriteOnly alone would empty the file.
        EXPECT_TRUE(f.open(QIODevice::ReadWrite));
        EXPECT_TRUE(f.setFileTime(clock.now().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
        return name;
    }
    // An earlier backup named after its own time.
    QString placeBackup(qint64 ageSeconds)
    {
        // The name and the modification time tell the same age, so the test holds whichever of the
        // two is consulted.
        return place(LocalBackupService::backupFileName(clock.now().addSecs(-ageSeconds), newUuid()), ageSeconds);
    }

    QStringList files() const
    {
        // Reversed name order puts the newest backup first, as the names begin with the time in
        // digits of equal length. Hidden files are listed too, so a leftover with a leading dot
        // would show up.
        return QDir(folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::Reversed);
    }
    // This looks at the prefix and the ending only, so "kavrion-x.sqlite" passes as well. Tests
    // that plant such names must ask `isBackupFileName` instead.
    QStringList backups() const { return files().filter(QRegularExpression(QStringLiteral("^kavrion-.*\\.sqlite$"))); }

    // Enforcement is off for the insert alone, since the database would refuse a student of a
    // missing branch. Turning it on again does not check rows already stored, so the broken one
    // stays for the backup's own check to find.
    void breakAReference()
    {
        await(database->executor().run([](db::Connection &conn) {
            conn.execute(QStringLiteral("PRAGMA foreign_keys = OFF"));
            conn.execute(QStringLiteral("INSERT INTO students (id, branch_id, first_name, last_name, created_at, "
                                        "updated_at) VALUES ('s2', 'missing-branch', 'Can', 'Demir', 1, 1)"));
            conn.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
        }));
    }

    // Declared first and so destroyed last, after the database.
    QTemporaryDir dir;
    // 2026-01-15T12:00:00.250Z
    FakeClock clock{QDateTime::fromMSecsSinceEpoch(1768478400250, Qt::UTC)};
    std::unique_ptr<AppDatabase> database;
};

} // namespace

TEST_F(LocalBackups, AnEmptyFolderGetsANamedVerifiedBackupAtOnce)
{
    auto backupService = service();
    // Made private from the start, whatever the process's mask lets through.
    const mode_t oldMask = ::umask(022);
    await(backupService->backupIfDue());
    ::umask(oldMask);
    EXPECT_FALSE(backupService->lastError().has_value());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder()).constData(), &st), 0);
    // Under the mask 022 an ordinary new folder would be 0755 and an ordinary file 0644, so 0700
    // and 0600 show that the service sets the rights itself.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    const QStringList names = files();
    // `files` lists everything in the folder, so a single name also means that no partial copy or
    // SQLite side file remains.
    ASSERT_EQ(names.size(), 1);
    ASSERT_EQ(::stat(QFile::encodeName(QDir(folder()).filePath(names[0])).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The time has 17 digits down to milliseconds or 20 down to microseconds. A lower-case version
    // 4 UUID follows, hence the fixed 4 and the [89ab].
    const QRegularExpression pattern(QStringLiteral(
        "^kavrion-(\\d{17}|\\d{20})-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.sqlite$"));
    ASSERT_TRUE(pattern.match(names[0]).hasMatch()) << names[0].toStdString();
    // The clock's 2026-01-15 12:00:00.250 in UTC becomes 20260115, 120000 and 250.
    EXPECT_TRUE(names[0].startsWith(QStringLiteral("kavrion-20260115120000250-")));

    // The copy holds the live rows.
    AppDatabase copy(db::DatabaseExecutor::onFile(QDir(folder()).filePath(names[0])));
    // The copy is opened as a database of its own; the count of 1 is the student from `SetUp`.
    EXPECT_EQ(await(copy.executor().run([](db::Connection &conn) {
                  return conn.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM students"));
              })),
              1);
    await(copy.close());
}

TEST_F(LocalBackups, AnUnforcedRunWithin300SecondsOfTheNewestIsSkipped)
{
    // The bound itself is already due: 299 seconds skips the run, 300 writes. Force ignores the
    // age, so 299 gives a second backup.
    const struct {
        qint64 newestAgeSeconds;
        bool force;
        int backupsAfter;
    } cases[] = {{299, false, 1}, {299, true, 2}, {300, false, 2}, {3600, false, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.newestAgeSeconds << " s, force " << c.force);
        // The cases share one folder, so the backups of the case before must go or they would be
        // counted here.
        QDir(folder()).removeRecursively();
        const QString newest = placeBackup(c.newestAgeSeconds);
        auto backupService = service();
        await(backupService->backupIfDue(c.force));
        EXPECT_FALSE(backupService->lastError().has_value());
        EXPECT_EQ(backups().size(), c.backupsAfter);
        EXPECT_TRUE(backups().contains(newest));
    }
}

TEST_F(LocalBackups, TwentyBackupsOfTodayKeepTheElevenNewest)
{
    QStringList earlier;
    // The ages run from 3600 to 4740 seconds, from 11:00 back to 10:41, so all twenty fall on the
    // clock's own UTC day and no other day can save one.
    for (int i = 0; i < 20; ++i)
        earlier << placeBackup(3600 + i * 60); // newest first
    auto backupService = service();
    await(backupService->backupIfDue());
    ASSERT_FALSE(backupService->lastError().has_value()) << backupService->lastError()->toStdString();

    const QStringList remaining = backups();
    // The new backup comes on top of the eleven, which makes twelve; the nine oldest are thinned.
    ASSERT_EQ(remaining.size(), 12);
    EXPECT_TRUE(remaining[0].startsWith(QStringLiteral("kavrion-20260115120000250-")));
    EXPECT_EQ(remaining.mid(1), earlier.mid(0, 11));
}

TEST_F(LocalBackups, OneBackupPerDayKeepsTheFirstElevenAndTheKeepersOfFourteenDays)
{
    QStringList earlier;
    // One backup a day at 11:00 UTC, from 15 January back thirty days.
    for (int i = 0; i < 30; ++i)
        earlier << placeBackup(3600 + qint64(i) * 24 * 3600);
    // Never a backup to this service: a pre-update copy.
    const QString preUpdate =
        place(QStringLiteral("pre-update-schema8-") + newUuid() + QStringLiteral(".sqlite"), 40LL * 24 * 3600);

    auto backupService = service();
    await(backupService->backupIfDue());
    ASSERT_FALSE(backupService->lastError().has_value()) << backupService->lastError()->toStdString();

    const QStringList remaining = backups();
    // The eleven newest earlier ones stay by count. The next three, down to 2 January, stay as the
    // keepers of their days, and the sixteen before them go.
    ASSERT_EQ(remaining.size(), 1 + 14);
    EXPECT_EQ(remaining.mid(1), earlier.mid(0, 14));
    // At forty days old this copy would have been thinned had it counted. `backups` does not match
    // its name, so the full listing is asked.
    EXPECT_TRUE(files().contains(preUpdate));
}

// Only the service's own names are backups: a user's copy beside them, however close its
// name, is never counted among the kept, never thinned and never taken for the newest.
TEST_F(LocalBackups, FilesNamedLikeBackupsButNotOfItsOwnNamingAreLeftAlone)
{
    const QString uuid = newUuid();
    // Each name breaks the pattern somewhere: 4 or 18 digits for the time, a UUID in capitals,
    // text behind the UUID, or a prefix or ending in the wrong case.
    const QStringList nearMisses{
        QStringLiteral("kavrion-x.sqlite"),
        QStringLiteral("kavrion-.sqlite"),
        QStringLiteral("kavrion-1.sqlite"),
        QStringLiteral("kavrion-2026-") + uuid + QStringLiteral(".sqlite"),
        QStringLiteral("kavrion-202601010800001234-") + uuid + QStringLiteral(".sqlite"),
        QStringLiteral("kavrion-20260101080000123-not-a-uuid.sqlite"),
        QStringLiteral("kavrion-20260101080000123-") + uuid.toUpper() + QStringLiteral(".sqlite"),
        QStringLiteral("kavrion-20260101080000123-") + uuid + QStringLiteral("-copy.sqlite"),
        QStringLiteral("kavrion-20260101080000123-") + uuid + QStringLiteral(" (1).sqlite"),
        QStringLiteral("kavrion-20260101080000123-") + uuid + QStringLiteral(".SQLITE"),
        QStringLiteral("Kavrion-20260101080000123-") + uuid + QStringLiteral(".sqlite"),
    };
    // One name with 17 digits and one with 20. These are checked as names and never written to the
    // folder.
    const QStringList ownNames{
        LocalBackupService::backupFileName(clock.now().addDays(-40), newUuid()),
        QStringLiteral("kavrion-20251201080000123456-") + newUuid() + QStringLiteral(".sqlite"),
    };
    for (const QString &name : nearMisses + ownNames)
        EXPECT_EQ(LocalBackupService::isBackupFileName(name), ownNames.contains(name)) << name.toStdString();

    // Eleven backups of today beside them, each near-miss old enough to be thinned if it counted.
    QStringList earlier;
    for (int i = 0; i < LocalBackupService::alwaysKept; ++i)
        earlier << placeBackup(3600 + i * 60);
    for (const QString &name : nearMisses)
        place(name, 40LL * 24 * 3600);
    auto backupService = service();
    await(backupService->backupIfDue(true));
    ASSERT_FALSE(backupService->lastError().has_value()) << backupService->lastError()->toStdString();
    for (const QString &name : nearMisses)
        EXPECT_TRUE(files().contains(name)) << name.toStdString();
    QStringList own = files();
    // The service's own check picks the names here, because the looser filter in `backups` would
    // count several near-misses.
    own.removeIf([](const QString &name) { return !LocalBackupService::isBackupFileName(name); });
    ASSERT_EQ(own.size(), 1 + LocalBackupService::alwaysKept);
    EXPECT_EQ(own.mid(1), earlier);

    // A user's file saved a moment ago is not a recent backup: an unforced run still writes one.
    QDir(folder()).removeRecursively();
    // Ten seconds is well inside the 300, so if this file counted, the run would be skipped and
    // one file would remain instead of two.
    place(QStringLiteral("kavrion-x.sqlite"), 10);
    auto fresh = service();
    await(fresh->backupIfDue());
    EXPECT_FALSE(fresh->lastError().has_value());
    EXPECT_EQ(files().size(), 2);
    EXPECT_TRUE(files().contains(QStringLiteral("kavrion-x.sqlite")));
}

TEST_F(LocalBackups, AFailedRunKeepsItsErrorAndLeavesNoPartialCopy)
{
    const QString older = placeBackup(3600);
    const QString notes = place(QStringLiteral("notes.txt"), 3600);
    // The broken row is copied along with the rest, so the run fails at its check of relations,
    // after a copy has been started.
    breakAReference();
    auto backupService = service();
    await(backupService->backupIfDue(true));
    EXPECT_EQ(backupService->lastError(),
              std::optional<QString>(QStringLiteral("Yerel yedekte ilişki denetimi başarısız.")));
    // Only the earlier files: the run's own partial copy is gone.
    QStringList expected{older, notes};
    expected.sort();
    // `files` lists in reverse name order, so both lists are sorted before they are compared.
    QStringList actual = files();
    actual.sort();
    EXPECT_EQ(actual, expected);

    // A run that writes its copy clears the error.
    await(database->executor().run([](db::Connection &conn) {
        // Gives the broken student the same branch as the one from `SetUp`, so the next copy
        // passes the check.
        conn.execute(
            QStringLiteral("UPDATE students SET branch_id = '00000000-0000-4000-8000-000000000001' WHERE id = 's2'"));
    }));
    await(backupService->backupIfDue(true));
    EXPECT_FALSE(backupService->lastError().has_value());
    // The earlier backup and the one from the second run; the failed run adds none.
    EXPECT_EQ(backups().size(), 2);
}

// A process cut short while it wrote or checked a copy left it behind under its ".partial"
// name: the service's first run removes those, and nothing else.
TEST_F(LocalBackups, TheFirstRunRemovesTheUnfinishedCopiesOfItsOwnNamingOnly)
{
    const QString uuid = newUuid();
    const QString cutShort =
        LocalBackupService::backupFileName(clock.now().addDays(-3), uuid) + QStringLiteral(".partial");
    const QString withMicroseconds =
        QStringLiteral("kavrion-20260110080000123456-") + newUuid() + QStringLiteral(".sqlite.partial");
    // SQLite keeps its -wal, -shm and -journal files beside a database under the same name, so
    // those of an unfinished copy go with it.
    const QStringList removed{cutShort, withMicroseconds, cutShort + QStringLiteral("-wal"),
                              cutShort + QStringLiteral("-shm"), cutShort + QStringLiteral("-journal")};
    const QStringList kept{
        placeBackup(60),
        QStringLiteral("pre-update-schema8-") + newUuid() + QStringLiteral(".sqlite"),
        QStringLiteral("notes.partial"),
        QStringLiteral("kavrion-2026-") + uuid + QStringLiteral(".sqlite.partial"),
        QStringLiteral("kavrion-20260112080000123-not-a-uuid.sqlite.partial"),
        QStringLiteral("kavrion-20260112080000123-") + uuid.toUpper() + QStringLiteral(".sqlite.partial"),
        cutShort + QStringLiteral(".bak"),
        QStringLiteral("x") + cutShort,
    };
    // The first of `kept` is already on disk. Placing it again would make it three days old, and
    // the run below would then be due.
    for (const QString &name : removed + kept.mid(1))
        place(name, 3 * 24 * 3600);
    // A folder of that name is not a file this service wrote.
    const QString folderNamedLikeOne =
        QStringLiteral("kavrion-20260111080000123-") + newUuid() + QStringLiteral(".sqlite.partial");
    ASSERT_TRUE(QDir(folder()).mkpath(folderNamedLikeOne + QStringLiteral("/inner")));

    // Even a run that writes nothing (the newest backup is a minute old).
    auto backupService = service();
    await(backupService->backupIfDue());
    EXPECT_FALSE(backupService->lastError().has_value());
    QStringList expected = kept;
    expected.sort();
    QStringList actual = files();
    actual.sort();
    EXPECT_EQ(actual, expected);
    // `files` leaves folders out, so the folder needs a check of its own. The inner one shows that
    // its content survived too.
    EXPECT_TRUE(QFileInfo::exists(QDir(folder()).filePath(folderNamedLikeOne + QStringLiteral("/inner"))));

    // Once, when the service starts: later runs leave what this process has not written alone.
    const QString later =
        place(LocalBackupService::backupFileName(clock.now(), newUuid()) + QStringLiteral(".partial"), 0);
    // The same service runs again, forced past the minute-old backup, so the clearing at the start
    // is not repeated for `later`.
    await(backupService->backupIfDue(true));
    EXPECT_FALSE(backupService->lastError().has_value());
    EXPECT_TRUE(files().contains(later));
    EXPECT_EQ(backups().size(), 2);
}

TEST_F(LocalBackups, AFolderThatCannotBeMadeIsReportedNotThrown)
{
    // A plain file where the folder belongs makes creating the folder fail.
    QFile blocker(dir.filePath(QStringLiteral("database_backups")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto backupService = service();
    await(backupService->backupIfDue(true));
    ASSERT_TRUE(backupService->lastError().has_value());
    EXPECT_TRUE(backupService->lastError()->contains(QStringLiteral("database_backups")));
}

TEST_F(LocalBackups, ACallDuringARunJoinsIt)
{
    auto backupService = service();
    auto first = backupService->backupIfDue();
    // The run begins with the call itself, before anything is awaited, which is what lets the
    // second call find it.
    EXPECT_TRUE(backupService->isRunning());
    // Forced, yet it starts nothing of its own.
    auto second = backupService->backupIfDue(true);
    // The second task is awaited first on purpose: when a joined call ends, the run it joined must
    // be over. A forced run of its own would have left two backups.
    await(std::move(second));
    EXPECT_FALSE(backupService->isRunning());
    await(std::move(first));
    EXPECT_EQ(backups().size(), 1);
    EXPECT_FALSE(backupService->lastError().has_value());
}
