#include "core/database/migration.h"

#include "core/database/schema/raw_sync_tables.h"
#include "core/database/schema/schema.h"
#include "core/support/errors.h"

namespace kav::db {

namespace {
int storedVersion(Connection &conn)
{
    return int(conn.scalarInteger(QStringLiteral("PRAGMA user_version")));
}
} // namespace

void createSteps(Connection &conn)
{
    for (const TableInfo *table : allSchemaEntities())
        conn.execute(table->createTableSql());
    BranchesTable().insert(conn, BranchesCompanion::insert(QString::fromLatin1(kCentralBranchId),
                                                           QStringLiteral("Vexa Merkez"), QStringLiteral("MERKEZ")));
    _createDeviceProfile(conn);
    _createHardDeleteProtectionTriggers(conn);
}

void _createHardDeleteProtectionTriggers(Connection &conn)
{
    for (const TableInfo *table : allSchemaEntities())
        conn.execute(deleteGuardTriggerSql(table->actualTableName(), mappedTableGuardMessage()));
}

namespace {

// The attendance index kept its name when its key took the hours: a narrower one under
// that name, or the wider one under the longer name an earlier release gave it, is
// dropped, and the raw schema builds it anew.
void dropOutdatedAttendanceIndex(Connection &conn)
{
    conn.execute(QStringLiteral("DROP INDEX IF EXISTS ix_attendance_branch_enrollment_hours"));
    const QString key = QStringLiteral("FROM pragma_index_info('ix_attendance_branch_enrollment')");
    if (conn.scalarInteger(QStringLiteral("SELECT COUNT(*) ") + key) > 0 &&
        conn.scalarInteger(QStringLiteral("SELECT COUNT(*) ") + key + QStringLiteral(" WHERE name = 'hours'")) == 0)
        conn.execute(QStringLiteral("DROP INDEX ix_attendance_branch_enrollment"));
}

} // namespace

void createRawSyncSchema(Connection &conn)
{
    dropOutdatedAttendanceIndex(conn);
    for (const QString &statement : rawSyncSchemaStatements())
        conn.execute(statement);
}

void beforeOpenSteps(Connection &conn)
{
    // Neither pragma takes effect inside a transaction.
    conn.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
    conn.execute(QStringLiteral("PRAGMA journal_mode = WAL"));
    createRawSyncSchema(conn);
}

void migrate(Connection &conn)
{
    const int from = storedVersion(conn);
    // A file written by a newer release is left untouched rather than stamped down.
    if (from > kSchemaVersion)
        throw StateError(QStringLiteral("Bu veritabanı dosyası uygulamanın daha yeni bir sürümüne ait ve bu sürümle "
                                        "açılamaz. Lütfen uygulamayı güncelleyin."));
    if (from != kSchemaVersion) {
        // Table rebuilds need foreign keys off, which cannot change inside a
        // transaction; the before-open steps switch them on again.
        conn.execute(QStringLiteral("PRAGMA foreign_keys = OFF"));
        // The schema steps, the raw schema and the new version commit together:
        // a failed open leaves the file as it was, so the next open starts the
        // same steps again (the central branch would clash on a second create).
        Transaction tx(conn);
        if (from == 0)
            createSteps(conn);
        else
            upgradeSteps(conn, from);
        createRawSyncSchema(conn);
        conn.execute(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
        tx.commit();
    }
    beforeOpenSteps(conn);
}

} // namespace kav::db
