/*
 * Turns SQLite failures into Turkish sentences for the user, and stops a connection from writing
 * once its file is found damaged. That state lives in the connection's FileWrites: refuseWrites
 * sets it, while isRefusedWrite and throwIfDamaged only read it. The sentence functions keep no
 * state, so the caller has to pass in whether anything was written.
 */
#include "core/database/database_file_error.h"

#include "core/database/connection.h"

#include <sqlite3.h>

namespace kav::db {

QString notWritableForUpgradeText()
{
    return QStringLiteral("Veritabanı dosyasının bu sürüme yükseltilmesi gerekiyor, ancak dosyaya yazılamıyor. Dosya "
                          "değiştirilmedi. Dosyanın ve bulunduğu klasörün yazma iznini denetleyip Kavrion'u yeniden "
                          "başlatın; sorun sürerse dosyayı silmeden teknik desteğe başvurun.");
}

bool isDamage(const SqliteError &error)
{
    // The low byte of a result code is its primary code, so extended codes match too:
    // SQLITE_CORRUPT_INDEX is 779, and 779 & 0xff is 11, SQLITE_CORRUPT.
    const int code = error.code() & 0xff;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

void refuseWrites(Connection &conn, const QString &damage)
{
    FileWrites &writes = conn.local<FileWrites>();
    // The first damage reported wins; a later call leaves its text as it is.
    if (writes.refused)
        return;
    writes.refused = true;
    writes.damage = damage;
    // In WAL mode the last connection to close would otherwise copy the log into the database
    // file.
    sqlite3_db_config(conn.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // Runs between jobs; were it to fail, the commit hook still refuses every commit.
    sqlite3_exec(conn.handle(), "PRAGMA query_only = 1", nullptr, nullptr, nullptr);
}

bool isRefusedWrite(Connection &conn, const SqliteError &error)
{
    // query_only refuses a write as a read-only file; the commit hook, as a constraint.
    return conn.local<FileWrites>().refused &&
           ((error.code() & 0xff) == SQLITE_READONLY || error.code() == SQLITE_CONSTRAINT_COMMITHOOK ||
            error.extendedCode() == SQLITE_CONSTRAINT_COMMITHOOK);
}

void throwIfDamaged(Connection &conn)
{
    // A connection with no FileWrites yet gets a default one here, with refused false, so it
    // passes.
    const FileWrites &writes = conn.local<FileWrites>();
    if (writes.refused)
        throw SqliteError(writes.damage, SQLITE_CORRUPT);
}

QString damagedFileText(bool written)
{
    if (written)
        return QStringLiteral("Veritabanı dosyası bozuk olduğu için açılamadı. Silmeyin ve üzerine yazmayın. Verilerin "
                              "yedekten geri alınması için teknik desteğe başvurun.");
    return QStringLiteral("Veritabanı dosyası bozuk olduğu için açılamadı. Dosya değiştirilmedi; silmeyin ve üzerine "
                          "yazmayın. Verilerin yedekten geri alınması için teknik desteğe başvurun.");
}

std::optional<QString> damagedFileProblem(const SqliteError &error, bool written)
{
    if (isDamage(error))
        return damagedFileText(written);
    return std::nullopt;
}

std::optional<QString> databaseFileProblem(const SqliteError &error, bool written)
{
    if (std::optional<QString> damaged = damagedFileProblem(error, written))
        return damaged;
    // Masked for the same reason as in isDamage: SQLITE_READONLY_DIRECTORY, 1544, becomes 8,
    // SQLITE_READONLY.
    switch (error.code() & 0xff) {
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
        return QStringLiteral("Veritabanı dosyası açılamadı. Dosya değiştirilmedi. Dosyanın ve bulunduğu klasörün bu "
                              "kullanıcı tarafından okunup yazılabildiğini denetleyin; sorun sürerse dosyayı silmeden "
                              "teknik desteğe başvurun.");
    case SQLITE_READONLY:
        return QStringLiteral("Veritabanı dosyasına yazılamıyor. Dosya değiştirilmedi. Dosyanın ve bulunduğu klasörün "
                              "yazma iznini denetleyip Kavrion'u yeniden başlatın; sorun sürerse dosyayı silmeden "
                              "teknik desteğe başvurun.");
    // Failures such as SQLITE_BUSY or SQLITE_FULL get no sentence, so the caller must be ready for
    // none.
    default:
        return std::nullopt;
    }
}

} // namespace kav::db
