#include "core/database/database_file_error.h"

#include <sqlite3.h>

namespace kav::db {

QString notWritableForUpgradeText()
{
    return QStringLiteral("Veritabanı dosyasının bu sürüme yükseltilmesi gerekiyor, ancak dosyaya yazılamıyor. Dosya "
                          "değiştirilmedi. Dosyanın ve bulunduğu klasörün yazma iznini denetleyip Kavrion'u yeniden "
                          "başlatın; sorun sürerse dosyayı silmeden teknik desteğe başvurun.");
}

std::optional<QString> damagedFileProblem(const SqliteError &error)
{
    switch (error.code() & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return QStringLiteral("Veritabanı dosyası bozuk olduğu için açılamadı. Dosya değiştirilmedi; silmeyin ve "
                              "üzerine yazmayın. Verilerin yedekten geri alınması için teknik desteğe başvurun.");
    default:
        return std::nullopt;
    }
}

std::optional<QString> databaseFileProblem(const SqliteError &error)
{
    if (std::optional<QString> damaged = damagedFileProblem(error))
        return damaged;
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
    default:
        return std::nullopt;
    }
}

} // namespace kav::db
