/*
 * Opens test databases through a bare SQLite handle, fills them from a fixture plus generated
 * rows, and turns their content into comparable text. The upgrade test builds a file, opens it
 * again, takes a dumpTables() result before and after the change, and gives both to lostData().
 * The comparison rests on taggedText(), which keeps the storage class beside the value.
 */
#include "upgrade_support.h"

#include "support/test_util.h"

#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include <stdexcept>

namespace kav::test {

RawDatabase::RawDatabase(const QString &path)
{
    // The create flag lets buildFromFixture() start from a path that has no file yet.
    if (sqlite3_open_v2(path.toUtf8().constData(), &m_handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
        throw std::runtime_error("cannot open " + path.toStdString());
    m_conn = std::make_unique<db::Connection>(m_handle);
}

RawDatabase::~RawDatabase()
{
    // The wrapper has to go before the handle it was built on. Left to the member destructors, it
    // would still exist after sqlite3_close_v2().
    m_conn.reset();
    sqlite3_close_v2(m_handle);
}

int RawDatabase::userVersion()
{
    return int(m_conn->scalarInteger(QStringLiteral("PRAGMA user_version")));
}

QStringList RawDatabase::columnNames(const QString &table)
{
    QStringList names;
    for (const auto &row : m_conn->select(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table}))
        names << row.text(QStringLiteral("name"));
    return names;
}

QStringList RawDatabase::objectNames(const QString &type)
{
    QStringList names;
    for (const auto &row : m_conn->select(
             QStringLiteral("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' ORDER BY name"),
             {type}))
        names << row.text(QStringLiteral("name"));
    return names;
}

qint64 RawDatabase::count(const QString &table)
{
    // A table name cannot be bound, so it is quoted into the text and must not contain a double
    // quote itself.
    return m_conn->scalarInteger(QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(table));
}

QStringList RawDatabase::attachedDatabases()
{
    QStringList names;
    for (const auto &row : m_conn->select(QStringLiteral("PRAGMA database_list"))) {
        const QString name = row.text(QStringLiteral("name"));
        if (name != QLatin1String("main") && name != QLatin1String("temp"))
            names << name;
    }
    return names;
}

void buildFromFixture(const QString &path, const QString &fixtureName)
{
    // The connection closes on return, so the caller can open the finished file. The path should
    // be new, because the script would run on top of an existing database.
    RawDatabase file(path);
    file.conn().execute(QString::fromUtf8(readFixture(QStringLiteral("upgrade/") + fixtureName)));
}

void addBulkRows(db::Connection &conn, int students, int events)
{
    // One transaction covers the whole set; without it SQLite would commit after each insert.
    db::Transaction tx(conn);
    // The branch with this fixed id has to come from the fixture. The counter is padded to five
    // digits, so student 7 gets the phone 5300000007.
    for (int i = 0; i < students; ++i)
        conn.execute(QStringLiteral("INSERT INTO students (id, branch_id, first_name, last_name, phone, created_at, "
                                    "updated_at) VALUES (?, '00000000-0000-4000-8000-000000000001', ?, ?, ?, ?, ?)"),
                     {QStringLiteral("bulk-student-%1").arg(i), QStringLiteral("Öğrenci %1").arg(i),
                      QStringLiteral("Soyad"), QStringLiteral("53000%1").arg(i, 5, 10, QLatin1Char('0')),
                      qint64(1600000000 + i), qint64(1600000000 + i)});
    // Events reuse students 0 to 6, and three in a row share a second: events 3, 4 and 5 are all
    // stamped 1600000001.
    for (int i = 0; i < events; ++i)
        conn.execute(QStringLiteral("INSERT INTO outbox_events (id, aggregate_type, aggregate_id, event_type, "
                                    "payload_json, occurred_at) VALUES (?, 'student', ?, 'student.updated', ?, ?)"),
                     {QStringLiteral("bulk-event-%1").arg(i), QStringLiteral("bulk-student-%1").arg(i % 7),
                      QStringLiteral("{\"n\":%1}").arg(i), qint64(1600000000 + i / 3)});
    tx.commit();
}

namespace {
// Integer 1 becomes int:1 and text 1 becomes text:1, so a value that changed its storage class
// shows up as a difference.
QString taggedText(const db::SqlValue &v)
{
    if (db::isNull(v))
        return QStringLiteral("null");
    if (auto i = std::get_if<qint64>(&v))
        return QStringLiteral("int:%1").arg(*i);
    if (auto d = std::get_if<double>(&v))
        return QStringLiteral("real:%1").arg(*d);
    if (auto s = std::get_if<QString>(&v))
        return QStringLiteral("text:") + *s;
    return QStringLiteral("blob:") + QString::fromLatin1(std::get<QByteArray>(v).toHex());
}
} // namespace

TableDump dumpTables(db::Connection &conn)
{
    TableDump dump;
    for (const auto &t : conn.select(
             QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"))) {
        const QString table = t.text(QStringLiteral("name"));
        // Taking the reference creates the entry, so an empty table is in the dump too and
        // lostData() can tell it from a missing one.
        auto &rows = dump[table];
        // The star does not bring an implicit rowid, so it is selected under its own name. A row
        // that was renumbered then counts as changed.
        for (const auto &row :
             conn.select(QStringLiteral("SELECT rowid AS kav_rowid, * FROM \"%1\" ORDER BY rowid").arg(table))) {
            QMap<QString, QString> values;
            for (int i = 0; i < row.size(); ++i)
                values.insert(row.names().at(i), taggedText(row.at(i)));
            rows.push_back(values);
        }
    }
    return dump;
}

QStringList lostData(const TableDump &before, const TableDump &after)
{
    QStringList problems;
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (!after.contains(it.key())) {
            problems << QStringLiteral("table %1 is gone").arg(it.key());
            continue;
        }
        const auto &old = it.value();
        const auto &now = after.value(it.key());
        // Rows are matched by position, so unequal counts end the comparison of this table;
        // indexing now[r] could otherwise run past the end.
        if (old.size() != now.size()) {
            problems << QStringLiteral("%1: %2 rows became %3").arg(it.key()).arg(old.size()).arg(now.size());
            continue;
        }
        // A column that is gone reads as <missing>, which carries no tag and so cannot equal a
        // dumped value.
        for (size_t r = 0; r < old.size(); ++r)
            for (auto c = old[r].begin(); c != old[r].end(); ++c)
                if (now[r].value(c.key(), QStringLiteral("<missing>")) != c.value())
                    problems << QStringLiteral("%1 row %2 %3: %4 became %5")
                                    .arg(it.key())
                                    .arg(r)
                                    .arg(c.key(), c.value(), now[r].value(c.key(), QStringLiteral("<missing>")));
    }
    return problems;
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    // An unreadable file gives the same empty array as an empty file.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QStringList filesIn(const QString &folder, const QString &nameFilter)
{
    QDir dir(folder);
    if (!dir.exists())
        return {};
    return dir.entryList({nameFilter}, QDir::Files, QDir::Name);
}

} // namespace kav::test
