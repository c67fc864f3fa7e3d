#include "core/database/app_database.h"

#include "core/database/database_file_error.h"
#include "core/database/private_files.h"
#include "core/support/errors.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <exception>

namespace kav {

namespace {

QCoro::Task<> verifySnapshot(AppDatabase &copy)
{
    // The first call opens the copy, which runs the migration strategy on it.
    const std::vector<db::ResultRow> check = co_await copy.executor().run(
        [](db::Connection &conn) { return conn.select(QStringLiteral("PRAGMA quick_check")); });
    if (check.size() != 1 || check.front().size() < 1 || check.front().at(0) != db::SqlValue{QStringLiteral("ok")})
        throw StateError(QStringLiteral("Yerel yedek doğrulanamadı."));

    // A pulled row may name a school, profession or service this device was
    // never sent (filed under another branch, or refused by the server while it
    // took the row): that reference is the server's and kept as it is. Any
    // other broken reference is damage.
    const bool brokenReference = co_await copy.executor().run([](db::Connection &conn) {
        return conn
            .scalar(QStringLiteral("SELECT 1 FROM pragma_foreign_key_check WHERE \"parent\" NOT IN ('schools', "
                                   "'professions', 'services') LIMIT 1"))
            .has_value();
    });
    if (brokenReference)
        throw StateError(QStringLiteral("Yerel yedekte ilişki denetimi başarısız."));
}

// Writes the compacted copy in a job of its own, so it runs between transactions. VACUUM
// INTO itself also refuses a non-empty file.
void copyInto(db::Connection &conn, const QString &path)
{
    // Made private first: VACUUM INTO fills an empty file and keeps its rights.
    createPrivateFile(path);
    conn.execute(QStringLiteral("VACUUM main INTO ?"), {path});
}

} // namespace

QCoro::Task<> AppDatabase::writeBackupSnapshot(QString path)
{
    if (QFileInfo::exists(path))
        throw StateError(QStringLiteral("Mevcut yedek dosyasının üzerine yazılmaz."));

    // The file this connection reads (none for a private in-memory database).
    const QString source = co_await m_executor->run([](db::Connection &conn) {
        // A copy of a damaged file would pass for a good one, and the service thins out the
        // older copies behind it.
        db::throwIfDamaged(conn);
        const char *file = sqlite3_db_filename(conn.handle(), "main");
        return file ? QString::fromUtf8(file) : QString();
    });
    // The copy reads on a connection of its own: in write-ahead mode its one read transaction
    // sees only committed data, and this connection goes on serving the pages' reads and the
    // user's writes (a large centre's copy took seconds). Damage met there is met again on
    // this connection, which then refuses writes as for any job that finds it.
    bool copied = false;
    if (!source.isEmpty()) {
        auto reader = db::DatabaseExecutor::onFile(source);
        std::exception_ptr failure;
        try {
            co_await reader->run([path](db::Connection &conn) { copyInto(conn, path); });
            copied = true;
        } catch (const SqliteError &e) {
            if (!db::isDamage(e))
                failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }
        co_await reader->close();
        if (failure)
            std::rethrow_exception(failure);
        if (!copied)
            QFile::remove(path);
    }
    if (!copied)
        co_await m_executor->run([path](db::Connection &conn) {
            db::throwIfDamaged(conn);
            copyInto(conn, path);
        });

    // `this` is not touched from here on: the copy has its own worker and connection.
    auto copy = std::make_unique<AppDatabase>(db::DatabaseExecutor::onFile(path));
    std::exception_ptr failure;
    try {
        co_await verifySnapshot(*copy);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await copy->close();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace kav
