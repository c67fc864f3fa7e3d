/*
 * Brings the tables of an older database up to the current schema while keeping their rows. The
 * upgrade compares the stored version with a series of thresholds, and each step looks at the file
 * before it creates a table or adds columns. Columns that cannot simply be appended lead to a
 * rebuild, which copies the rows into a new table and puts that in the old one's place. Tables are
 * made from their current definitions, so later steps often find their columns already there. The
 * caller supplies the surrounding transaction and stamps the version.
 */
#include "core/database/migration_upgrade.h"

#include "core/database/foreign_keys_off.h"
#include "core/database/migration.h"
#include "core/database/schema/schema.h"
#include "core/support/errors.h"

#include <QSet>

namespace kav::db {

namespace {

// Doubles embedded quotes so a name stays one SQL identifier: a"b becomes "a""b".
QString quoted(const QString &name)
{
    QString escaped = name;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QSet<QString> existingColumns(Connection &conn, const QString &table)
{
    QSet<QString> names;
    for (const auto &row : conn.select(QStringLiteral("PRAGMA table_info(") + quoted(table) + QLatin1Char(')')))
        names.insert(row.text(QStringLiteral("name")));
    return names;
}

} // namespace

void rebuildTable(Connection &conn, const TableInfo &table)
{
    const QString name = table.actualTableName();
    const QString temporary = QStringLiteral("_kav_rebuild_") + name;

    ForeignKeysOff foreignKeys(
        conn, QStringLiteral("A table cannot be rebuilt inside a transaction while foreign keys are on."));
    // Cached statements on the old table must not outlive it.
    conn.clearStatementCache();

    Transaction tx(conn);
    const QSet<QString> oldColumns = existingColumns(conn, name);
    if (oldColumns.isEmpty())
        throw StateError(QStringLiteral("Table %1 does not exist.").arg(name));
    // Rows pulled as the server holds them may name a record this device was
    // never sent (see AppDatabase::_applyRemoteEventsStep): only a reference
    // the rebuild itself broke counts.
    const auto brokenReferences = [&] {
        return conn.select(QStringLiteral("PRAGMA foreign_key_check(") + quoted(name) + QLatin1Char(')')).size();
    };
    // The count is taken only if this call switched the keys off. With 3 broken references before,
    // 3 afterwards pass and 4 undo the rebuild by throwing before the commit.
    const size_t brokenBefore = foreignKeys.wasOn() ? brokenReferences() : 0;

    // Indexes and triggers go with the dropped table; they are made again from their stored SQL.
    QStringList dependents;
    // Indexes that SQLite makes itself for primary key and unique constraints have null SQL; the
    // new CREATE TABLE brings them back, so they are left out here.
    for (const auto &row : conn.select(QStringLiteral("SELECT sql FROM sqlite_master WHERE tbl_name = ? AND type IN "
                                                      "('index', 'trigger') AND sql IS NOT NULL ORDER BY rowid"),
                                       {name}))
        dependents << row.text(QStringLiteral("sql"));

    conn.execute(QStringLiteral("DROP TABLE IF EXISTS ") + quoted(temporary));
    conn.execute(TableInfo(temporary, table.columns(), table.primaryKey(), table.uniqueKeys()).createTableSql());

    // Only columns found in both layouts are copied. If the old table has id and name and the new
    // one adds deleted_at, the list is rowid, "id", "name", and deleted_at takes its default or
    // null. An old column that the definition no longer has is lost with its data.
    QStringList kept;
    for (const auto &column : table.columns())
        if (oldColumns.contains(column.sqlName))
            kept << quoted(column.sqlName);
    // Row ids are kept too: the outbox is read in row id order within a second.
    const QString list = QStringLiteral("rowid, ") + kept.join(QStringLiteral(", "));
    conn.execute(QStringLiteral("INSERT INTO ") + quoted(temporary) + QStringLiteral(" (") + list +
                 QStringLiteral(") SELECT ") + list + QStringLiteral(" FROM ") + quoted(name));

    // The old table is dropped before the new one takes its name. Renaming the old one out of the
    // way instead would make SQLite rewrite the references in other tables to follow it.
    conn.execute(QStringLiteral("DROP TABLE ") + quoted(name));
    conn.execute(QStringLiteral("ALTER TABLE ") + quoted(temporary) + QStringLiteral(" RENAME TO ") + quoted(name));
    for (const QString &sql : std::as_const(dependents))
        conn.execute(sql);

    if (foreignKeys.wasOn() && brokenReferences() > brokenBefore)
        throw StateError(QStringLiteral("Rebuilding table %1 broke a foreign key.").arg(name));
    tx.commit();
    conn.clearStatementCache();
}

// Adds whichever of the named columns the table lacks, and does nothing when all are present, so
// it can be repeated. The names are looked up in the table's definition, while presence is judged
// by the SQL name.
void _migrateTableColumns(Connection &conn, const TableInfo &table, const QStringList &columns)
{
    const QSet<QString> present = existingColumns(conn, table.actualTableName());
    std::vector<const Column *> missing;
    for (const QString &name : columns) {
        const Column &column = table.column(name);
        if (!present.contains(column.sqlName))
            missing.push_back(&column);
    }
    if (missing.empty())
        return;

    // SQLite refuses to add a NOT NULL column without a default, so one missing column that is not
    // nullable, or that has a default, sends the whole table through a single rebuild. That adds
    // the other missing columns too, even those not named by the caller.
    const bool addInPlace =
        std::all_of(missing.begin(), missing.end(), [](const Column *c) { return c->nullable && !c->defaultValue; });
    if (!addInPlace) {
        rebuildTable(conn, table);
        return;
    }
    for (const Column *column : missing)
        conn.execute(table.addColumnSql(*column));
}

// Only the name is checked: an existing table with older columns is left as it is, and its columns
// need a step of their own.
void _createTableIfMissing(Connection &conn, const QString &name, const std::function<void()> &createStep)
{
    if (!conn.selectOne(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? LIMIT 1"),
                        {name}))
        createStep();
}

} // namespace kav::db

namespace kav::db {

namespace {

void createMappedTable(Connection &conn, const TableInfo &table)
{
    _createTableIfMissing(conn, table.actualTableName(), [&] { conn.execute(table.createTableSql()); });
}

} // namespace

// The thresholds are independent, so a file passes through each block above its version: from 7
// only the block below 8 runs, from 5 those below 8, 7 and 6. A rebuild started here finds foreign
// keys already off, since migrate() switches them off before its transaction.
void upgradeSteps(Connection &conn, int fromVersion)
{
    // Every step checks before it acts, so an upgrade repeated after a partial
    // failure completes what is missing and repeats nothing.
    if (fromVersion < 2) {
        createMappedTable(conn, TableTraits<DeviceProfile>::info());
        _createDeviceProfile(conn);
    }
    if (fromVersion < 3) {
        _migrateTableColumns(conn, TableTraits<Branche>::info(),
                             {QStringLiteral("legacy_id"), QStringLiteral("address"), QStringLiteral("phone"),
                              QStringLiteral("created_at"), QStringLiteral("updated_at"),
                              QStringLiteral("deleted_at")});
        createMappedTable(conn, TableTraits<School>::info());
        createMappedTable(conn, TableTraits<Profession>::info());
        createMappedTable(conn, TableTraits<Service>::info());
        _migrateTableColumns(conn, TableTraits<Student>::info(),
                             {QStringLiteral("legacy_id"), QStringLiteral("tc"), QStringLiteral("school_id"),
                              QStringLiteral("phone_area_code"), QStringLiteral("photo_filename"),
                              QStringLiteral("address"), QStringLiteral("registration_date"),
                              QStringLiteral("education_status"), QStringLiteral("created_by_user_id"),
                              QStringLiteral("deleted_at")});
        createMappedTable(conn, TableTraits<Guardian>::info());
        createMappedTable(conn, TableTraits<Enrollment>::info());
        createMappedTable(conn, TableTraits<Installment>::info());
        createMappedTable(conn, TableTraits<Payment>::info());
        createMappedTable(conn, TableTraits<AttendanceData>::info());
        createMappedTable(conn, TableTraits<User>::info());
        createMappedTable(conn, TableTraits<UserBranche>::info());
        createMappedTable(conn, TableTraits<UserPermission>::info());
        createMappedTable(conn, TableTraits<UserTablePreference>::info());
        createMappedTable(conn, TableTraits<WhatsappMessageHistoryData>::info());
    }
    if (fromVersion < 4) {
        _migrateTableColumns(conn, TableTraits<UserBranche>::info(), {QStringLiteral("deleted_at")});
        _migrateTableColumns(conn, TableTraits<UserPermission>::info(), {QStringLiteral("deleted_at")});
    }
    if (fromVersion < 8) {
        _migrateTableColumns(conn, TableTraits<Service>::info(), {QStringLiteral("education_policy")});
        _migrateTableColumns(conn, TableTraits<Enrollment>::info(), {QStringLiteral("education_policy")});
    }
    if (fromVersion < 7)
        _migrateTableColumns(conn, TableTraits<Enrollment>::info(), {QStringLiteral("lesson_schedule")});
    // Comes last because a trigger can only be made on an existing table, and the blocks above
    // create the missing ones. Files from version 6 or 7 skip this; if one of their tables is
    // rebuilt, its triggers return from their stored SQL.
    if (fromVersion < 6)
        _createHardDeleteProtectionTriggers(conn);
}

} // namespace kav::db
