// A database file damaged past the pages that opening it reads: from the moment a query
// meets the damage, nothing more is written to the file in that run, and the sentence says
// the file was not changed only when nothing was written to it before.
#include "sync_test_env.h"

#include "core/database/database_file_error.h"
#include "core/management/local_backup_service.h"

#include <sqlite3.h>

using namespace kav;
using namespace kav::test;

namespace {

const QString kUnchanged = QStringLiteral(
    "Veritabanı dosyası bozuk olduğu için açılamadı. Dosya değiştirilmedi; silmeyin ve üzerine yazmayın. Verilerin "
    "yedekten geri alınması için teknik desteğe başvurun.");
const QString kWrittenBefore = QStringLiteral(
    "Veritabanı dosyası bozuk olduğu için açılamadı. Silmeyin ve üzerine yazmayın. Verilerin yedekten geri alınması "
    "için teknik desteğe başvurun.");

// The file and its write-ahead journal, as they are on disk.
struct FileState {
    QByteArray file;
    QByteArray journal;
    friend bool operator==(const FileState &, const FileState &) = default;
};

FileState fileState(const QString &path)
{
    return {readFile(path), readFile(path + QStringLiteral("-wal"))};
}

// Fills a leaf page of the students table that is not its first page with bytes that are no
// page at all: the root page, which the open does not read either, stays intact.
void damageStudentsPastTheirFirstPage(const QString &path)
{
    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    qint64 pageSize = 0;
    qint64 root = 0;
    {
        // Gone before the handle closes: its destructor still calls on the handle.
        db::Connection conn(raw);
        pageSize = conn.scalarInteger(QStringLiteral("PRAGMA page_size"));
        root = conn.scalarInteger(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'students'"));
    }
    sqlite3_close_v2(raw);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek((root - 1) * pageSize));
    const QByteArray rootPage = file.read(12);
    // An interior table page (0x05) names its right-most child in bytes 8 to 11.
    ASSERT_EQ(rootPage.at(0), char(0x05)) << "the students table fits one page";
    const auto byte = [&rootPage](int i) { return qint64(quint8(rootPage.at(i))); };
    const qint64 child = byte(8) << 24 | byte(9) << 16 | byte(10) << 8 | byte(11);
    ASSERT_GT(child, root);
    ASSERT_TRUE(file.seek((child - 1) * pageSize));
    ASSERT_EQ(file.write(QByteArray(int(pageSize), char(0xA5))), pageSize);
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// The sentence of the file error that the attempt fails with.
QString fileErrorOf(const std::function<void()> &attempt)
{
    try {
        attempt();
    } catch (const DatabaseFileError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QStringLiteral("another error: ") + errorMessage(e);
    }
    return QStringLiteral("no error");
}

} // namespace

TEST(DamagedFile, NothingIsWrittenToItOnceTheDamageIsMet)
{
    const struct {
        const char *what;
        // Whether the run's user refresh writes before a query meets the damage.
        bool refreshFirst;
        QString message;
    } cases[] = {
        {"damage met first", false, kUnchanged},
        {"user refresh written first", true, kWrittenBefore},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SyncEnv env;
        Device &other = env.addDevice(QStringLiteral("other"));
        env.signIn(other);
        const QString folder = env.folder.filePath(QStringLiteral("damaged/support"));
        const QString path = QDir(folder).filePath(QStringLiteral("kavrion.sqlite"));
        const QString backups = QDir(folder).filePath(QStringLiteral("database_backups"));
        Device device;
        CredentialStore::Options storeOptions;
        storeOptions.folder = folder;
        storeOptions.protection =
            std::make_shared<SecretBoxProtection>(folder + QStringLiteral("/keys/protection.key"));
        device.store = std::make_shared<CredentialStore>(storeOptions);
        device.photoFolder = QDir(folder).filePath(QStringLiteral("student_photos"));
        const auto start = [&] {
            device.database = std::make_unique<AppDatabase>([folder] { return folder; });
            device.service = env.makeService(device, env.baseUrl());
        };
        const auto stop = [&] {
            device.service.reset();
            await(device.database->close());
            device.database.reset();
        };

        // An earlier run: signed in, students over many pages, synchronised, a good copy kept.
        start();
        env.signIn(device);
        await(device.database->executor().run([](db::Connection &conn) {
            db::Transaction tx(conn);
            for (int i = 0; i < 400; ++i)
                conn.execute(QStringLiteral("INSERT INTO students (id, branch_id, first_name, last_name, phone, "
                                            "created_at, updated_at) VALUES (?, ?, ?, 'Soyad', ?, ?, ?)"),
                             {QStringLiteral("student-%1").arg(i), kCentral, QStringLiteral("Öğrenci %1").arg(i),
                              QStringLiteral("53000%1").arg(i, 5, 10, QLatin1Char('0')), qint64(1600000000 + i),
                              qint64(1600000000 + i)});
            tx.commit();
        }));
        await(device.service->synchronize());
        LocalBackupService::Options backupOptions;
        backupOptions.resolveSupportFolder = [folder] { return folder; };
        await(LocalBackupService(*device.database, backupOptions).backupIfDue(true));
        const QStringList goodCopies = filesIn(backups);
        ASSERT_EQ(goodCopies.size(), 1);
        stop();
        damageStudentsPastTheirFirstPage(path);

        // Meanwhile another installation made a change this one is yet to pull.
        SyncEnv::use(other);
        SaveLookupInput school;
        school.name = QStringLiteral("Atatürk Lisesi");
        school.type = QStringLiteral("school");
        school.branchId = kCentral;
        await(other.database->saveLookup(school));
        await(other.service->synchronize());

        // This run.
        SyncEnv::use(device);
        start();
        AuthRepository::Options authOptions;
        authOptions.baseUrl = env.baseUrl();
        AuthRepository auth(*device.database, authOptions);
        if (c.refreshFirst)
            await(auth.refresh());
        const auto readStudents = [&] {
            await(device.database->executor().run(
                [](db::Connection &conn) { conn.select(QStringLiteral("SELECT first_name FROM students")); }));
        };
        ASSERT_EQ(fileErrorOf(readStudents).toStdString(), c.message.toStdString());
        const FileState met = fileState(path);

        const struct {
            const char *what;
            std::function<void()> attempt;
        } attempts[] = {
            {"user refresh",
             [&] {
                 // The user changed on the server: the refresh has something to write.
                 env.server->store().transaction(
                     [](devserver::SqliteDb &db) { db.exec("UPDATE users SET title = 'Koordinatör'"); });
                 await(auth.refresh());
             }},
            {"edit",
             [&] {
                 SaveLookupInput profession;
                 profession.name = QStringLiteral("Mühendis");
                 profession.type = QStringLiteral("profession");
                 profession.branchId = kCentral;
                 await(device.database->saveLookup(profession));
             }},
            {"synchronisation", [&] { await(device.service->synchronize()); }},
            {"pull", [&] { await(device.service->pullChanges()); }},
            {"read", readStudents},
        };
        for (const auto &a : attempts) {
            SCOPED_TRACE(a.what);
            EXPECT_EQ(fileErrorOf(a.attempt).toStdString(), c.message.toStdString());
            EXPECT_TRUE(fileState(path) == met);
        }
        LocalBackupService backup(*device.database, backupOptions);
        await(backup.backupIfDue(true));
        EXPECT_EQ(backup.lastError().value_or(QString()).toStdString(), c.message.toStdString());
        EXPECT_EQ(filesIn(backups), goodCopies);

        stop();
        EXPECT_TRUE(fileState(path) == met);
    }
}
