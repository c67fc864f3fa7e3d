#include "core/database/app_database.h"

#include "core/database/database_file_error.h"
#include "core/database/private_files.h"
#include "core/support/errors.h"

#include <QFileInfo>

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

    const bool brokenReference = co_await copy.executor().run(
        [](db::Connection &conn) { return !conn.select(QStringLiteral("PRAGMA foreign_key_check")).empty(); });
    if (brokenReference)
        throw StateError(QStringLiteral("Yerel yedekte ilişki denetimi başarısız."));
}

} // namespace

QCoro::Task<> AppDatabase::writeBackupSnapshot(QString path)
{
    if (QFileInfo::exists(path))
        throw StateError(QStringLiteral("Mevcut yedek dosyasının üzerine yazılmaz."));

    // A job of its own on this connection, so it runs between transactions and
    // copies only committed data. VACUUM INTO itself also refuses a non-empty file.
    co_await m_executor->run([path](db::Connection &conn) {
        // A copy of a damaged file would pass for a good one, and the service thins out the
        // older copies behind it.
        db::throwIfDamaged(conn);
        // Made private first: VACUUM INTO fills an empty file and keeps its rights.
        createPrivateFile(path);
        conn.execute(QStringLiteral("VACUUM main INTO ?"), {path});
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
