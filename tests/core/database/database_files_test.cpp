#include "core/database/app_database.h"
#include "core/database/database_file_error.h"

#include "support/test_util.h"
#include "upgrade_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kav;
using namespace kav::db;
using kav::test::await;
using kav::test::RawDatabase;

namespace {

mode_t modeOf(const QString &path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

void setMode(const QString &path, mode_t mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

// Opens the real file of `folder` as the application does at its first call; the error of
// that call, or none.
std::optional<DatabaseFileError> openOnce(const QString &folder)
{
    std::optional<DatabaseFileError> failure;
    AppDatabase db([folder] { return folder; });
    try {
        await(db.executor().run([](Connection &) {}));
    } catch (const DatabaseFileError &e) {
        failure = e;
    }
    await(db.close());
    return failure;
}

// A file that not even this user may write: immutable where the system allows it (as the
// superuser, who ignores rights), otherwise read-only.
class Unwritable {
public:
    explicit Unwritable(const QString &path)
        : m_path(QFile::encodeName(path))
    {
        if (::geteuid() != 0) {
            m_made = ::chmod(m_path.constData(), 0444) == 0;
            return;
        }
        m_made = setImmutable(true);
    }
    ~Unwritable()
    {
        if (m_made && ::geteuid() == 0)
            setImmutable(false);
    }
    bool made() const { return m_made; }

private:
    bool setImmutable(bool on)
    {
        const int fd = ::open(m_path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    }

    QByteArray m_path;
    bool m_made = false;
};

const QString kPreUpdateCopies = QStringLiteral("pre-update-schema8-*.sqlite");

} // namespace

// The folder and every file the database writes are its user's alone, also for an
// installation whose files were made readable by everyone before.
TEST(DatabaseFiles, AreReadableByTheirUserAlone)
{
    const mode_t oldMask = ::umask(022);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("data/Kavrion"));
    const QString path = QDir(folder).filePath(QStringLiteral("kavrion.sqlite"));
    const QString backups = QDir(folder).filePath(QStringLiteral("database_backups"));
    const QString photos = QDir(folder).filePath(QStringLiteral("student_photos"));

    // An installation of an older release, everything created 0644 in 0755 folders.
    ASSERT_TRUE(QDir().mkpath(backups) && QDir().mkpath(photos));
    kav::test::buildFromFixture(path, QStringLiteral("schema-v7.sql"));
    const QString oldBackup = QDir(backups).filePath(QStringLiteral("kavrion-20260101000000000-old.sqlite"));
    ASSERT_TRUE(QFile::copy(path, oldBackup));
    const QString photo = QDir(photos).filePath(QStringLiteral("student.jpg"));
    {
        QFile file(photo);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("jpeg");
    }
    for (const QString &each : {path, oldBackup, photo})
        setMode(each, 0644);
    for (const QString &each : {dir.filePath(QStringLiteral("data")), folder, backups, photos})
        setMode(each, 0755);

    AppDatabase db([folder] { return folder; });
    await(db.executor().run([](Connection &conn) { conn.execute(QStringLiteral("CREATE TEMP TABLE t(x)")); }));
    const QString newBackup = QDir(backups).filePath(QStringLiteral("kavrion-20270101000000000-new.sqlite"));
    await(db.writeBackupSnapshot(newBackup));

    const QStringList copies = kav::test::filesIn(backups, kPreUpdateCopies);
    ASSERT_EQ(copies.size(), 1);
    ASSERT_TRUE(QFileInfo::exists(path + QStringLiteral("-wal")));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(backups), 0700u);
    EXPECT_EQ(modeOf(photos), 0700u);
    for (const QString &file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm"), oldBackup,
                                newBackup, QDir(backups).filePath(copies.front()), photo})
        EXPECT_EQ(modeOf(file), 0600u) << file.toStdString();
    await(db.close());

    // A new installation: the folder and the file are made private from the start.
    const QString fresh = dir.filePath(QStringLiteral("fresh/Kavrion"));
    EXPECT_FALSE(openOnce(fresh).has_value());
    EXPECT_EQ(modeOf(fresh), 0700u);
    EXPECT_EQ(modeOf(QDir(fresh).filePath(QStringLiteral("kavrion.sqlite"))), 0600u);
    ::umask(oldMask);
}

// A database file that cannot be used is refused with a sentence that says what is wrong
// and what to do, SQLite's text beside it as the detail; it stays as it was, and repeated
// starts do not pile up copies of it.
TEST(DatabaseFiles, UnusableFilesAreExplainedAndLeftAsTheyWere)
{
    struct Case {
        const char *what;
        // Prepares kavrion.sqlite in the folder; false when this system cannot.
        std::function<bool(const QString &path, std::unique_ptr<Unwritable> &guard)> prepare;
        QString message;
        QString detail;
    };
    const auto damagedText = [] { return *databaseFileProblem(SqliteError(QString(), SQLITE_CORRUPT)); };
    const Case cases[] = {
        {"damaged",
         [](const QString &path, std::unique_ptr<Unwritable> &) {
             kav::test::buildFromFixture(path, QStringLiteral("schema-v7.sql"));
             // The type byte of the schema table's first page.
             QFile file(path);
             if (!file.open(QIODevice::ReadWrite) || !file.seek(100))
                 return false;
             return file.write(QByteArray(1, char(0x07))) == 1;
         },
         damagedText(), QStringLiteral("database disk image is malformed")},
        {"cannot be opened", [](const QString &path, std::unique_ptr<Unwritable> &) { return QDir().mkpath(path); },
         QStringLiteral("Veritabanı dosyası açılamadı. Dosya değiştirilmedi. Dosyanın ve bulunduğu klasörün bu "
                        "kullanıcı tarafından okunup yazılabildiğini denetleyin; sorun sürerse dosyayı silmeden teknik "
                        "desteğe başvurun."),
         QStringLiteral("unable to open database file")},
        {"cannot be written while an upgrade is due",
         [](const QString &path, std::unique_ptr<Unwritable> &guard) {
             kav::test::buildFromFixture(path, QStringLiteral("schema-v7.sql"));
             guard = std::make_unique<Unwritable>(path);
             return guard->made();
         },
         QStringLiteral("Veritabanı dosyasının bu sürüme yükseltilmesi gerekiyor, ancak dosyaya yazılamıyor. Dosya "
                        "değiştirilmedi. Dosyanın ve bulunduğu klasörün yazma iznini denetleyip Kavrion'u yeniden "
                        "başlatın; sorun sürerse dosyayı silmeden teknik desteğe başvurun."),
         QStringLiteral("attempt to write a readonly database")},
    };
    EXPECT_EQ(damagedText(), QStringLiteral("Veritabanı dosyası bozuk olduğu için açılamadı. Dosya değiştirilmedi; "
                                            "silmeyin ve üzerine yazmayın. Verilerin yedekten geri alınması için "
                                            "teknik desteğe başvurun."));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("kavrion.sqlite"));
        std::unique_ptr<Unwritable> guard;
        if (!c.prepare(path, guard)) {
            ADD_FAILURE() << "this system cannot prepare the case";
            continue;
        }
        const QByteArray bytes = kav::test::fileBytes(path);
        const auto folderEntries = [&dir] {
            return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
        };
        const QStringList entries = folderEntries();

        for (int start = 0; start < 3; ++start) {
            const std::optional<DatabaseFileError> failure = openOnce(dir.path());
            ASSERT_TRUE(failure.has_value()) << "start " << start;
            EXPECT_EQ(failure->message(), c.message);
            EXPECT_EQ(failure->detail(), c.detail);
        }
        EXPECT_EQ(kav::test::fileBytes(path), bytes);
        QStringList after = folderEntries();
        after.removeAll(QStringLiteral("database_backups"));
        EXPECT_EQ(after, entries);
        EXPECT_LE(kav::test::filesIn(dir.filePath(QStringLiteral("database_backups")), kPreUpdateCopies).size(), 1);
    }
}

// A file damaged past the pages that opening it reads opens; the first query that meets the
// damage, a read or a write, gets the sentence of a damaged file with SQLite's text as the
// detail, and the file stays as it was.
TEST(DatabaseFiles, DamageFoundByAQueryIsExplainedAndChangesNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kavrion.sqlite"));
    EXPECT_FALSE(openOnce(dir.path()).has_value());
    qint64 pageSize = 0;
    qint64 studentsPage = 0;
    {
        RawDatabase raw(path);
        kav::test::addBulkRows(raw.conn(), 400, 0);
        raw.conn().execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        pageSize = raw.conn().select(QStringLiteral("PRAGMA page_size")).front().integer(QStringLiteral("page_size"));
        studentsPage = raw.conn()
                           .select(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'students'"))
                           .front()
                           .integer(QStringLiteral("rootpage"));
    }
    ASSERT_GT(studentsPage, 1);
    {
        // The type byte of the students table's root page.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek((studentsPage - 1) * pageSize));
        ASSERT_EQ(file.write(QByteArray(1, char(0x07))), 1);
    }
    const QByteArray bytes = kav::test::fileBytes(path);
    const QString damaged = *databaseFileProblem(SqliteError(QString(), SQLITE_CORRUPT));

    AppDatabase db([folder = dir.path()] { return folder; });
    // What the open reads is intact.
    EXPECT_EQ(
        await(db.executor().run([](Connection &c) {
            return c.select(QStringLiteral("PRAGMA user_version")).front().integer(QStringLiteral("user_version"));
        })),
        8);
    const struct {
        const char *what;
        std::function<void(Connection &)> query;
    } queries[] = {
        {"a read", [](Connection &c) { c.select(QStringLiteral("SELECT first_name FROM students")); }},
        {"a write",
         [](Connection &c) {
             Transaction tx(c);
             c.execute(QStringLiteral("UPDATE students SET first_name = 'x'"));
             tx.commit();
         }},
    };
    for (const auto &q : queries) {
        SCOPED_TRACE(q.what);
        try {
            await(db.executor().run(q.query));
            ADD_FAILURE() << "the damage went unnoticed";
        } catch (const DatabaseFileError &e) {
            EXPECT_EQ(e.message(), damaged);
            EXPECT_EQ(e.detail(), QStringLiteral("database disk image is malformed"));
        }
    }
    // Other failures keep their own text.
    EXPECT_THROW(await(db.executor().run([](Connection &c) { c.select(QStringLiteral("SELECT * FROM nowhere")); })),
                 SqliteError);
    await(db.close());
    EXPECT_EQ(kav::test::fileBytes(path), bytes);
}
