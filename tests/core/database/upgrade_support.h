#pragma once

// Helpers of the upgrade and backup tests: database files built from the DDL
// of older schema versions, raw connections, and table dumps to compare rows.

#include "core/database/connection.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

struct sqlite3;

namespace kav::test {

// A raw connection on a file, outside any executor (closed when destroyed).
class RawDatabase {
public:
    explicit RawDatabase(const QString &path);
    ~RawDatabase();
    RawDatabase(const RawDatabase &) = delete;
    RawDatabase &operator=(const RawDatabase &) = delete;
    db::Connection &conn() { return *m_conn; }
    int userVersion();
    QStringList columnNames(const QString &table);
    QStringList objectNames(const QString &type);
    qint64 count(const QString &table);
    // Names of the attached databases other than main and temp.
    QStringList attachedDatabases();

private:
    sqlite3 *m_handle = nullptr;
    std::unique_ptr<db::Connection> m_conn;
};

// Writes a new database file from a fixture under tests/fixtures/upgrade/.
void buildFromFixture(const QString &path, const QString &fixtureName);

// Adds many rows through columns that every schema version has.
void addBulkRows(db::Connection &conn, int students, int events);

// Every row of every table, by rowid, each value as tagged text.
using TableDump = QMap<QString, std::vector<QMap<QString, QString>>>;
TableDump dumpTables(db::Connection &conn);

// Empty when every row of `before` is in `after` with the same values in the
// columns `before` had; otherwise the differences found.
QStringList lostData(const TableDump &before, const TableDump &after);

QByteArray fileBytes(const QString &path);
// The files of a folder matching the name filter, sorted; empty when it is missing.
QStringList filesIn(const QString &folder, const QString &nameFilter = QStringLiteral("*"));

} // namespace kav::test
