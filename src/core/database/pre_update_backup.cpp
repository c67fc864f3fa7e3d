#include "core/database/pre_update_backup.h"

#include "core/database/database_file_error.h"
#include "core/database/migration.h"
#include "core/database/private_files.h"
#include "core/support/errors.h"
#include "core/support/text_util.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <sqlite3.h>

namespace kav::db {

namespace {

qint64 tableCount(Connection &conn, const QString &schema, const QString &table)
{
    const auto rows = conn.select(QStringLiteral("SELECT COUNT(*) AS total FROM ") + schema + QLatin1Char('.') + table);
    if (rows.size() != 1)
        throw StateError(QStringLiteral("Güncelleme öncesi yedek kayıt sayısı uyuşmuyor."));
    return rows.front().integer(QStringLiteral("total"));
}

void verifyAttachedCopy(Connection &conn)
{
    const QString unverified = QStringLiteral("Güncelleme öncesi yedek doğrulanamadı. Mevcut veriler korunuyor.");
    std::vector<ResultRow> check;
    try {
        check = conn.select(QStringLiteral("PRAGMA pre_update_backup.quick_check"));
    } catch (const SqliteError &) {
        // A copy too damaged to be checked at all.
        throw StateError(unverified);
    }
    if (check.size() != 1 || check.front().size() < 1 || check.front().at(0) != SqlValue{QStringLiteral("ok")})
        throw StateError(unverified);
    for (const QString &table : {QStringLiteral("students"), QStringLiteral("outbox_events")}) {
        if (tableCount(conn, QStringLiteral("main"), table) !=
            tableCount(conn, QStringLiteral("pre_update_backup"), table))
            throw StateError(QStringLiteral("Güncelleme öncesi yedek kayıt sayısı uyuşmuyor."));
    }
}

} // namespace

void preUpdateBackup(Connection &conn, const QString &backupFolder)
{
    preUpdateBackup(conn, backupFolder, {});
}

void preUpdateBackup(Connection &conn, const QString &backupFolder,
                     const std::function<void(const QString &copyPath)> &beforeVerify)
{
    QSet<QString> names;
    for (const auto &row : conn.select(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name IN "
                                                      "('students', 'outbox_recoveries')")))
        names.insert(row.text(QStringLiteral("name")));
    const qint64 storedVersion = conn.scalarInteger(QStringLiteral("PRAGMA user_version"));

    // A new or empty file holds nothing to protect.
    if (!names.contains(QStringLiteral("students")))
        return;
    if (names.contains(QStringLiteral("outbox_recoveries")) && storedVersion >= kSchemaVersion)
        return;
    // A file of a newer release is refused by the migration, never upgraded: no copy is due.
    if (storedVersion > kSchemaVersion)
        return;

    // The upgrade would fail on a file that cannot be written, at every start and each time
    // after a new copy: such a file is refused before anything is copied. Taking the write
    // lock alone succeeds on a file opened read-only; writing a page and undoing it does not.
    try {
        conn.execute(QStringLiteral("BEGIN IMMEDIATE"));
        try {
            conn.execute(QStringLiteral("PRAGMA user_version = ") + QString::number(storedVersion));
        } catch (...) {
            if (!sqlite3_get_autocommit(conn.handle()))
                conn.execute(QStringLiteral("ROLLBACK"));
            throw;
        }
        conn.execute(QStringLiteral("ROLLBACK"));
    } catch (const SqliteError &e) {
        if ((e.code() & 0xff) == SQLITE_READONLY)
            throw DatabaseFileError(notWritableForUpgradeText(), e.message());
        throw;
    }

    if (!makePrivateFolder(backupFolder))
        throw StateError(QStringLiteral("Yedek klasörü oluşturulamadı: ") + backupFolder);
    const QString copyPath =
        QDir(backupFolder).filePath(QStringLiteral("pre-update-schema8-") + newUuid() + QStringLiteral(".sqlite"));

    // A copy that was not verified is no backup: it is removed, so retried opens
    // after a persistent failure do not pile up full copies on the disk.
    auto discardCopy = [&copyPath] { QFile::remove(copyPath); };

    try {
        // Made private first: VACUUM INTO fills an empty file and keeps its rights.
        createPrivateFile(copyPath);
        conn.execute(QStringLiteral("VACUUM main INTO ?"), {copyPath});
        if (beforeVerify)
            beforeVerify(copyPath);
        conn.execute(QStringLiteral("ATTACH DATABASE ? AS pre_update_backup"), {copyPath});
    } catch (...) {
        discardCopy();
        throw;
    }

    std::exception_ptr failure;
    try {
        verifyAttachedCopy(conn);
    } catch (...) {
        failure = std::current_exception();
    }
    // The statements that read the copy hold it open; they must go before the detach.
    conn.clearStatementCache();
    try {
        conn.execute(QStringLiteral("DETACH DATABASE pre_update_backup"));
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure) {
        discardCopy();
        std::rethrow_exception(failure);
    }
}

} // namespace kav::db
