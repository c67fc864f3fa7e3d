/*
 * Wraps one SQLite connection: it converts values between Qt and SQLite, lends out prepared
 * statements from a cache keyed by their text, nests transactions, and reports which tables and
 * rows changed. A statement leaves the cache in prepare(), is bound and stepped by its Statement
 * object, and goes back through release() when that object is destroyed, so a Statement must not
 * outlive its connection. Each transaction level collects its changed tables; levels merge
 * outward, and the listener is told after the outermost commit. SQLite's hooks separately fill the
 * followers' row journals, whose open entries become settled at a commit or rollback.
 */
#include "core/database/connection.h"

#include "core/database/database_file_error.h"
#include "core/support/errors.h"

// The pre-update hook is built into the system library; its declarations need this.
#define SQLITE_ENABLE_PREUPDATE_HOOK
#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace kav::db {

// ---- values ----

namespace {

// Toward zero, and beyond the 64-bit range its nearest end, as SQLite converts a real;
// a plain cast of such a value is undefined.
qint64 integerOfReal(double d)
{
    // NaN fails both range comparisons below and would otherwise reach the cast.
    if (std::isnan(d))
        return 0;
    if (d <= -0x1p63)
        return std::numeric_limits<qint64>::min();
    // The bound is 2^63 because a double cannot hold 2^63 - 1. The largest double below it is 2^63
    // - 1024, which the cast takes exactly.
    if (d >= 0x1p63)
        return std::numeric_limits<qint64>::max();
    return qint64(d);
}

// Its leading whole number, beyond 64 bits its nearest end, as SQLite reads a text.
qint64 integerOfText(const QString &text)
{
    // " -42abc" gives -42 and "3.9" gives 3. A text with no leading digits, empty included, gives
    // 0.
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
        ++i;
    bool negative = false;
    // Either sign is consumed by the increment; only a minus sets the flag.
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    // Counted toward the sign's end, so the most negative value fits.
    qint64 value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        const int digit = text[i].unicode() - u'0';
        // Tested before multiplying, as signed overflow is undefined. With value
        // 922337203685477580, digit 7 gives a limit of 922337203685477580 and passes, reaching the
        // maximum. Digit 8 gives a limit of ...579, so the maximum is returned at once.
        if (negative ? value < (std::numeric_limits<qint64>::min() + digit) / 10
                     : value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        value = value * 10 + (negative ? -digit : digit);
    }
    return value;
}

} // namespace

qint64 sqlInteger(const SqlValue &v)
{
    if (auto i = std::get_if<qint64>(&v))
        return *i;
    if (auto d = std::get_if<double>(&v))
        return integerOfReal(*d);
    if (auto s = std::get_if<QString>(&v))
        return integerOfText(*s);
    // Null and blob values have no number here and count as 0.
    return 0;
}

QString sqlText(const SqlValue &v)
{
    if (auto s = std::get_if<QString>(&v))
        return *s;
    if (auto i = std::get_if<qint64>(&v))
        return QString::number(*i);
    if (auto d = std::get_if<double>(&v))
        return QString::number(*d);
    // The bytes are taken as UTF-8, whatever the blob was stored as.
    if (auto b = std::get_if<QByteArray>(&v))
        return QString::fromUtf8(*b);
    return QString();
}

// ---- Statement ----

Statement::Statement(Connection &conn, sqlite3_stmt *stmt, QString cacheKey)
    : m_conn(&conn)
    , m_stmt(stmt)
    , m_cacheKey(std::move(cacheKey))
{}

Statement::Statement(Statement &&other) noexcept
    : m_conn(other.m_conn)
    , m_stmt(other.m_stmt)
    , m_cacheKey(std::move(other.m_cacheKey))
{
    // Leaves one owner: the destructor of the moved-from object then releases nothing.
    other.m_stmt = nullptr;
}

Statement::~Statement()
{
    if (m_stmt)
        m_conn->release(m_stmt, m_cacheKey);
}

// The index counts from 1, as SQLite numbers its parameters.
void Statement::bind(int index, const SqlValue &value)
{
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(value)) {
        rc = sqlite3_bind_null(m_stmt, index);
    } else if (auto i = std::get_if<qint64>(&value)) {
        rc = sqlite3_bind_int64(m_stmt, index, *i);
    } else if (auto d = std::get_if<double>(&value)) {
        rc = sqlite3_bind_double(m_stmt, index, *d);
    } else if (auto s = std::get_if<QString>(&value)) {
        // Short ASCII text (ids, dates, codes) is narrowed on the stack; the
        // rest goes through Qt's UTF-8 encoder, faster than SQLite's
        // translation of UTF-16 text. SQLite copies either.
        constexpr qsizetype kNarrow = 128;
        char narrow[kNarrow];
        const qsizetype size = s->size();
        // A longer text starts as not ASCII, so the loop does not run and cannot write past the
        // buffer. Exactly 128 characters still fit, since the length is passed on and no
        // terminator is needed.
        bool ascii = size <= kNarrow;
        for (qsizetype i = 0; ascii && i < size; ++i) {
            const char16_t unit = s->constData()[i].unicode();
            ascii = unit < 0x80;
            // The unit that ends the loop is written truncated too, which does no harm: the buffer
            // is then ignored.
            narrow[i] = char(unit);
        }
        if (ascii) {
            // An empty text comes this way with size 0. The pointer is not null, so SQLite stores
            // empty text and not NULL.
            rc = sqlite3_bind_text(m_stmt, index, narrow, int(size), SQLITE_TRANSIENT);
        } else {
            const QByteArray utf8 = s->toUtf8();
            // SQLite binds NULL when given a null pointer, hence the literal.
            rc = sqlite3_bind_text(m_stmt, index, utf8.isNull() ? "" : utf8.constData(), int(utf8.size()),
                                   SQLITE_TRANSIENT);
        }
    } else if (auto b = std::get_if<QByteArray>(&value)) {
        rc = sqlite3_bind_blob(m_stmt, index, b->constData(), int(b->size()), SQLITE_TRANSIENT);
    }
    m_conn->check(rc);
}

void Statement::bindAll(const std::vector<SqlValue> &values)
{
    // The count must match exactly. SQLite reads an unbound parameter as NULL, so a short list
    // would otherwise run quietly with the wrong values.
    const int expected = sqlite3_bind_parameter_count(m_stmt);
    if (expected != int(values.size()))
        throw SqliteError(
            QStringLiteral("Parameter count mismatch: expected %1, got %2").arg(expected).arg(values.size()),
            SQLITE_RANGE);
    // values[0] goes to parameter 1.
    for (size_t i = 0; i < values.size(); ++i)
        bind(int(i + 1), values[i]);
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // raise() always throws, so no value is returned on this path.
    m_conn->raise(rc);
}

qint64 Statement::run()
{
    // Any rows are discarded, but the statement has to reach its end for its work to be complete.
    while (step()) {
    }
    // SQLite counts the rows of the latest INSERT, UPDATE or DELETE. After a statement of another
    // kind, such as BEGIN, this is still the count of an earlier write.
    return sqlite3_changes64(m_conn->handle());
}

int Statement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

QString Statement::columnName(int i) const
{
    return QString::fromUtf8(sqlite3_column_name(m_stmt, i));
}

bool Statement::isNull(int i) const
{
    return sqlite3_column_type(m_stmt, i) == SQLITE_NULL;
}

qint64 Statement::integer(int i) const
{
    // A value of another storage class is read as the record reader reads it.
    if (sqlite3_column_type(m_stmt, i) == SQLITE_INTEGER)
        return sqlite3_column_int64(m_stmt, i);
    // A real 2.9 gives 2, a text "42abc" gives 42, and NULL or a blob gives 0, the same as
    // ResultRow::integer().
    return sqlInteger(value(i));
}

double Statement::real(int i) const
{
    // SQLite does the conversion here: NULL reads as 0.0.
    return sqlite3_column_double(m_stmt, i);
}

QString Statement::text(int i) const
{
    // The text is fetched before its byte count, because this call may convert the value and the
    // count must be that of the converted UTF-8.
    auto data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, i));
    if (!data)
        return QString();
    // With the length given, a zero character inside the text does not cut it short.
    return QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, i));
}

// Avoids a copy: the view points into SQLite's own memory and holds only until the next step, a
// conversion of the same column, or the end of the statement. A value that is not text gives
// nullopt instead of being converted.
std::optional<QByteArrayView> Statement::textBytes(int i) const
{
    if (sqlite3_column_type(m_stmt, i) != SQLITE_TEXT)
        return std::nullopt;
    auto data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, i));
    return QByteArrayView(data, sqlite3_column_bytes(m_stmt, i));
}

std::optional<QString> Statement::optionalText(int i) const
{
    if (isNull(i))
        return std::nullopt;
    return text(i);
}

std::optional<qint64> Statement::optionalInteger(int i) const
{
    if (isNull(i))
        return std::nullopt;
    return integer(i);
}

SqlValue Statement::value(int i) const
{
    switch (sqlite3_column_type(m_stmt, i)) {
    case SQLITE_INTEGER:
        return SqlValue{qint64(sqlite3_column_int64(m_stmt, i))};
    case SQLITE_FLOAT:
        return SqlValue{sqlite3_column_double(m_stmt, i)};
    case SQLITE_TEXT:
        return SqlValue{text(i)};
    case SQLITE_BLOB: {
        const void *data = sqlite3_column_blob(m_stmt, i);
        // SQLite returns a null pointer for a zero-length blob. That makes an empty QByteArray,
        // still a blob value and distinct from NULL.
        return SqlValue{QByteArray(static_cast<const char *>(data), sqlite3_column_bytes(m_stmt, i))};
    }
    default:
        return SqlValue{};
    }
}

// ---- ResultRow ----

int ResultRow::indexOf(const QString &name) const
{
    // A row without a name list has no columns to find.
    if (!m_names)
        return -1;
    // Names compare case-sensitively, and of two columns with the same name the first is found.
    return int(m_names->indexOf(name));
}

const SqlValue &ResultRow::value(const QString &name) const
{
    const int i = indexOf(name);
    // A misspelt column fails loudly here instead of reading as NULL. The reference returned below
    // points into this row and lives no longer than it.
    if (i < 0)
        throw StateError(QStringLiteral("Column not found in result: ") + name);
    return m_values[size_t(i)];
}

qint64 ResultRow::integer(const QString &name) const
{
    return sqlInteger(value(name));
}

QString ResultRow::text(const QString &name) const
{
    return sqlText(value(name));
}

std::optional<QString> ResultRow::optionalText(const QString &name) const
{
    if (isNull(name))
        return std::nullopt;
    return text(name);
}

std::optional<qint64> ResultRow::optionalInteger(const QString &name) const
{
    if (isNull(name))
        return std::nullopt;
    return integer(name);
}

// ---- Connection ----

Connection::Connection(sqlite3 *handle)
    : m_db(handle)
{
    // Always: it keeps what was written to the file (FileWrites).
    sqlite3_commit_hook(m_db, &Connection::onCommit, this);
}

Connection::~Connection()
{
    // The hooks carry a pointer to this object and the handle is not closed here, so they must be
    // taken off before the object is gone.
    if (m_followsKeys)
        sqlite3_preupdate_hook(m_db, nullptr, nullptr);
    // The list is never emptied again once followRows() has added to it, so it also tells whether
    // these two hooks were set.
    if (!m_followers.empty()) {
        sqlite3_update_hook(m_db, nullptr, nullptr);
        sqlite3_rollback_hook(m_db, nullptr, nullptr);
    }
    sqlite3_commit_hook(m_db, nullptr, nullptr);
    // SQLite will not fully close a handle that still has unfinalized statements.
    clearStatementCache();
}

namespace {
// Beyond this a follower rebuilds instead of re-reading row by row.
constexpr size_t kJournalLimit = 1 << 16;
} // namespace

// SQLite calls this in the middle of a write, when the connection must not be used for other
// statements. It therefore only notes the rowid and leaves the reading for later.
void Connection::onRowWritten(void *self, int, const char *database, const char *table, long long rowid)
{
    auto *conn = static_cast<Connection *>(self);
    // Writes to temporary or attached databases are not followed, even if a table there has the
    // same name.
    if (std::strcmp(database, "main") != 0)
        return;
    for (const Follower &f : conn->m_followers) {
        if (f.table != table)
            continue;
        // The follower owns the journal; a failed lock means it has let go of it.
        const auto journal = f.journal.lock();
        if (!journal || journal->overflowed)
            continue;
        // Both lists count toward the limit, and a row written twice counts twice. With 65536
        // rowids held, the next one drops them all and sets the flag, after which nothing is added
        // while the flag stays set.
        if (journal->open.size() + journal->settled.size() >= kJournalLimit) {
            journal->overflowed = true;
            // Swapped out: `= {}` would keep the lists' memory.
            std::vector<qint64>().swap(journal->open);
            std::vector<qint64>().swap(journal->settled);
            std::vector<QString>().swap(journal->openKeys);
            std::vector<QString>().swap(journal->settledKeys);
        } else {
            journal->open.push_back(rowid);
        }
    }
}

// Runs before the row changes, while the old and new values can both be read. An update that moves
// a row from key A to key B records both, so that neither side is missed.
void Connection::onRowChanging(void *self, sqlite3 *db, int op, const char *database, const char *table, long long,
                               long long)
{
    auto *conn = static_cast<Connection *>(self);
    if (std::strcmp(database, "main") != 0)
        return;
    const auto keep = [](std::vector<QString> &keys, sqlite3_value *value) {
        // Keys that are not text, NULL included, are left out.
        if (value && sqlite3_value_type(value) == SQLITE_TEXT)
            keys.push_back(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_value_text(value)),
                                             sqlite3_value_bytes(value)));
    };
    for (const Follower &f : conn->m_followers) {
        if (f.table != table)
            continue;
        const auto journal = f.journal.lock();
        if (!journal || journal->overflowed || journal->keyColumns.empty())
            continue;
        for (const int column : journal->keyColumns) {
            sqlite3_value *value = nullptr;
            // An inserted row has no old values and a deleted one has no new values; SQLite must
            // not be asked for them.
            if (op != SQLITE_INSERT && sqlite3_preupdate_old(db, column, &value) == SQLITE_OK)
                keep(journal->openKeys, value);
            value = nullptr;
            if (op != SQLITE_DELETE && sqlite3_preupdate_new(db, column, &value) == SQLITE_OK)
                keep(journal->openKeys, value);
        }
    }
}

void Connection::settleJournals()
{
    for (const Follower &f : m_followers) {
        const auto journal = f.journal.lock();
        if (!journal)
            continue;
        // Appended, so settled entries not yet taken by the follower stay: settled {3} and open
        // {7, 7} become {3, 7, 7}.
        journal->settled.insert(journal->settled.end(), journal->open.begin(), journal->open.end());
        journal->open.clear();
        journal->settledKeys.insert(journal->settledKeys.end(), std::make_move_iterator(journal->openKeys.begin()),
                                    std::make_move_iterator(journal->openKeys.end()));
        journal->openKeys.clear();
    }
}

// SQLite calls this as the outermost transaction commits. Releasing a nested savepoint does not
// come here, so its rows stay open until then.
int Connection::onCommit(void *self)
{
    auto *conn = static_cast<Connection *>(self);
    FileWrites &writes = conn->local<FileWrites>();
    // Non-zero turns the commit into a rollback: a damaged file is not written to.
    if (writes.refused)
        return 1;
    writes.committed = true;
    conn->settleJournals();
    return 0;
}

void Connection::onRollback(void *self)
{
    // Rolled-back rows are re-read like committed ones: the table then tells the truth.
    static_cast<Connection *>(self)->settleJournals();
}

// The caller holds the only lasting reference to the journal; dropping it ends the following.
std::shared_ptr<RowJournal> Connection::followRows(const char *table, const QStringList &keyColumns)
{
    auto journal = std::make_shared<RowJournal>();
    if (!keyColumns.isEmpty()) {
        // The hook addresses columns by number, so the names are turned into column numbers once,
        // here.
        Statement info =
            prepare(QStringLiteral("SELECT cid, name FROM pragma_table_info(?)"), {QString::fromUtf8(table)});
        QHash<QString, int> columns;
        while (info.step())
            columns.insert(info.text(1), int(info.integer(0)));
        for (const QString &name : keyColumns) {
            const auto found = columns.constFind(name);
            // Thrown before any hook is set or follower added, so a failed call leaves the
            // connection as it was.
            if (found == columns.constEnd())
                throw StateError(QStringLiteral("No column ") + name + QStringLiteral(" in ") +
                                 QString::fromUtf8(table));
            journal->keyColumns.push_back(*found);
        }
        // One hook serves all followers, and it stays set until the connection is destroyed.
        if (!m_followsKeys) {
            sqlite3_preupdate_hook(m_db, &Connection::onRowChanging, this);
            m_followsKeys = true;
        }
    }
    // Checked before expired followers are removed below, so these hooks are set once only.
    if (m_followers.empty()) {
        sqlite3_update_hook(m_db, &Connection::onRowWritten, this);
        sqlite3_rollback_hook(m_db, &Connection::onRollback, this);
    }
    // The hooks walk this list for each written row, so dead entries are cleared out whenever a
    // follower is added.
    std::erase_if(m_followers, [](const Follower &f) { return f.journal.expired(); });
    m_followers.push_back(Follower{table, journal});
    return journal;
}

// The number changes when another connection commits to the file, not when this one does.
qint64 Connection::dataVersion()
{
    return scalarInteger(QStringLiteral("PRAGMA data_version"));
}

void Connection::clearStatementCache()
{
    ++m_schemaEpoch;
    // An entry is null while its statement is in use, and finalizing null does nothing. When such
    // a statement comes back, release() finds no entry and finalizes it, unless the same text was
    // prepared again meanwhile.
    for (sqlite3_stmt *stmt : std::as_const(m_cache))
        sqlite3_finalize(stmt);
    m_cache.clear();
}

void Connection::check(int rc) const
{
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        raise(rc);
}

// Must follow the failed call directly: the code and message belong to the connection, and another
// call on it would replace them.
void Connection::raise(int rc) const
{
    const int extended = sqlite3_extended_errcode(m_db);
    const char *msg = sqlite3_errmsg(m_db);
    throw SqliteError(QString::fromUtf8(msg ? msg : sqlite3_errstr(rc)), rc, extended);
}

// Takes no parameters and skips the cache, but runs several statements separated by semicolons,
// which rollback() relies on.
void Connection::execute(const QString &sql)
{
    char *err = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    const int rc = sqlite3_exec(m_db, utf8.constData(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const QString message = QString::fromUtf8(err ? err : sqlite3_errstr(rc));
        // The message is SQLite's allocation and has to be freed before the throw; its text has
        // been copied by then.
        sqlite3_free(err);
        throw SqliteError(message, rc, sqlite3_extended_errcode(m_db));
    }
}

qint64 Connection::execute(const QString &sql, const Params &params)
{
    return prepare(sql, params).run();
}

Statement Connection::prepare(const QString &sql, const Params &params)
{
    sqlite3_stmt *stmt = nullptr;
    QString cacheKey;
    // A text is in one of three states: not in the cache, cached and idle, or cached as null
    // because its statement is in use. In the last case the key stays empty below, and the extra
    // statement is finalized after use.
    auto it = m_cache.find(sql);
    if (it != m_cache.end() && it.value()) {
        // Taken out while in use, so a nested use of the same text prepares its own.
        stmt = it.value();
        it.value() = nullptr;
        cacheKey = sql;
    } else {
        // The length is in bytes, two for each UTF-16 unit.
        const int rc =
            sqlite3_prepare16_v3(m_db, sql.utf16(), int(sql.size() * 2), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(stmt);
            raise(rc);
        }
        if (it == m_cache.end()) {
            // Reserves the place as in use; release() fills it when the statement comes back.
            m_cache.insert(sql, nullptr);
            cacheKey = sql;
        }
    }
    // Wrapped before binding, so a bindAll() that throws still gives the statement back.
    Statement s(*this, stmt, std::move(cacheKey));
    // Also entered with no values when the statement expects some, so that the mismatch throws.
    if (!params.empty() || sqlite3_bind_parameter_count(stmt) != 0)
        s.bindAll(params);
    return s;
}

void Connection::release(sqlite3_stmt *stmt, const QString &cacheKey)
{
    // A statement that is not reset can keep its read transaction open. The return code is ignored
    // because it only repeats an error step() has already raised.
    sqlite3_reset(stmt);
    // Reset keeps the bound values, so they are cleared separately and do not leak into the next
    // use.
    sqlite3_clear_bindings(stmt);
    if (!cacheKey.isEmpty()) {
        auto it = m_cache.find(cacheKey);
        // Only an empty place takes the statement back; if another already sits there, this one is
        // finalized.
        if (it != m_cache.end() && !it.value()) {
            it.value() = stmt;
            return;
        }
    }
    sqlite3_finalize(stmt);
}

std::vector<ResultRow> Connection::select(const QString &sql, const Params &params)
{
    Statement stmt = prepare(sql, params);
    std::vector<ResultRow> rows;
    std::shared_ptr<QStringList> names;
    while (stmt.step()) {
        const int n = stmt.columnCount();
        // The names are read once, at the first row, and shared by the rows of the result.
        if (!names) {
            names = std::make_shared<QStringList>();
            for (int i = 0; i < n; ++i)
                names->append(stmt.columnName(i));
        }
        std::vector<SqlValue> values;
        values.reserve(size_t(n));
        for (int i = 0; i < n; ++i)
            values.push_back(stmt.value(i));
        rows.emplace_back(names, std::move(values));
    }
    return rows;
}

// Reads the whole result before keeping its first row, so a LIMIT in the query saves work.
std::optional<ResultRow> Connection::selectOne(const QString &sql, const Params &params)
{
    auto rows = select(sql, params);
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

std::optional<SqlValue> Connection::scalar(const QString &sql, const Params &params)
{
    Statement stmt = prepare(sql, params);
    // No row gives nullopt, while a row holding NULL gives an optional with a null value inside.
    if (!stmt.step())
        return std::nullopt;
    return stmt.value(0);
}

qint64 Connection::scalarInteger(const QString &sql, const Params &params)
{
    Statement stmt = prepare(sql, params);
    // Here no row and NULL both read as 0.
    if (!stmt.step())
        return 0;
    return stmt.integer(0);
}

qint64 Connection::changes() const
{
    return sqlite3_changes64(m_db);
}

void Connection::begin()
{
    // The outermost begin and commit come with every write: prepared once.
    if (m_levels.empty())
        prepare(QStringLiteral("BEGIN")).run();
    else
        execute(QStringLiteral("SAVEPOINT kav_sp%1").arg(m_levels.size()));
    // Added only after SQLite accepted the statement, so a failed begin leaves the levels
    // unchanged.
    m_levels.emplace_back();
}

void Connection::commit()
{
    if (m_levels.empty())
        throw StateError(QStringLiteral("No transaction to commit"));
    if (m_levels.size() == 1) {
        // If this throws, the level is still there and rollback() can end the transaction.
        prepare(QStringLiteral("COMMIT")).run();
        // Taken out and the levels cleared before the listener runs, so a transaction it begins is
        // an outermost one again.
        QSet<QString> tables = std::move(m_levels.back());
        m_levels.clear();
        if (!tables.isEmpty() && m_listener)
            m_listener(tables);
        return;
    }
    // With two levels open this releases kav_sp1, the name begin() gave when one level was open.
    execute(QStringLiteral("RELEASE kav_sp%1").arg(m_levels.size() - 1));
    QSet<QString> inner = std::move(m_levels.back());
    m_levels.pop_back();
    // The outer level takes over the tables: they are announced if it commits and forgotten if it
    // rolls back.
    m_levels.back().unite(inner);
}

void Connection::rollback()
{
    // Harmless without a transaction, so it can be called on any error path.
    if (m_levels.empty())
        return;
    // Autocommit being on means no transaction is open, and a ROLLBACK would itself fail.
    if (sqlite3_get_autocommit(m_db)) {
        // SQLite already rolled the whole transaction back (e.g. after SQLITE_FULL).
        m_levels.clear();
        return;
    }
    if (m_levels.size() == 1) {
        // Cleared first, so the levels are empty even if the statement throws. The collected
        // tables go with them and the listener hears nothing.
        m_levels.clear();
        execute(QStringLiteral("ROLLBACK"));
        return;
    }
    const auto name = QStringLiteral("kav_sp%1").arg(m_levels.size() - 1);
    m_levels.pop_back();
    // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE then removes it,
    // keeping SQLite's nesting in step with the levels.
    execute(QStringLiteral("ROLLBACK TO ") + name + QStringLiteral("; RELEASE ") + name);
}

void Connection::markChanged(const QString &table)
{
    // Inside a transaction the name waits in the innermost level, where repeats merge; outside one
    // the listener is called at once.
    if (!m_levels.empty()) {
        m_levels.back().insert(table);
        return;
    }
    if (m_listener)
        m_listener(QSet<QString>{table});
}

void Connection::markChanged(const QSet<QString> &tables)
{
    // An empty set would otherwise wake the listener for nothing.
    if (tables.isEmpty())
        return;
    if (!m_levels.empty()) {
        m_levels.back().unite(tables);
        return;
    }
    if (m_listener)
        m_listener(tables);
}

} // namespace kav::db
