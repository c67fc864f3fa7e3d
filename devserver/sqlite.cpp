/*
 * Wraps one SQLite connection and its prepared statements, turning SQLite's error codes into
 * SqlError. A Statement is prepared and bound as it is constructed, then stepped row by row, with
 * its columns read between steps; execute() does the whole round for callers that need no rows. A
 * Statement borrows the connection's handle, so it must be destroyed before its SqliteDb.
 */
#include "devserver/sqlite.h"

namespace kav::devserver {

namespace {
[[noreturn]] void fail(sqlite3 *db, const std::string &what)
{
    throw SqlError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}
} // namespace

SqliteDb::SqliteDb(const std::string &path)
{
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message: copy the text
        // first, then close. The destructor does not run when the constructor throws.
        std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw SqlError("cannot open " + path + ": " + message);
    }
    sqlite3_busy_timeout(m_db, 5000);
    // SQLite enforces REFERENCES clauses per connection and by default not at all.
    exec("PRAGMA foreign_keys = ON");
}

SqliteDb::~SqliteDb()
{
    sqlite3_close(m_db);
}

void SqliteDb::exec(const std::string &sql)
{
    char *error = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw SqlError(message);
    }
}

int SqliteDb::changes() const
{
    return sqlite3_changes(m_db);
}

Statement::Statement(SqliteDb &db, const std::string &sql, const std::vector<SqlValue> &params)
    : m_db(db.handle())
{
    if (sqlite3_prepare_v2(m_db, sql.c_str(), int(sql.size()), &m_stmt, nullptr) != SQLITE_OK)
        fail(m_db, "prepare");
    for (size_t i = 0; i < params.size(); ++i) {
        // SQLite numbers parameters from 1: params[0] fills the first "?".
        int index = int(i) + 1;
        int rc = SQLITE_OK;
        // SQLITE_TRANSIENT makes SQLite copy the text, as params is often a temporary gone before
        // the first step().
        if (auto *n = std::get_if<std::int64_t>(&params[i]))
            rc = sqlite3_bind_int64(m_stmt, index, *n);
        else if (auto *s = std::get_if<std::string>(&params[i]))
            rc = sqlite3_bind_text(m_stmt, index, s->data(), int(s->size()), SQLITE_TRANSIENT);
        else
            rc = sqlite3_bind_null(m_stmt, index);
        if (rc != SQLITE_OK)
            fail(m_db, "bind");
    }
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

bool Statement::step()
{
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(m_db, "step");
}

std::string Statement::text(int column) const
{
    auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    return p ? std::string(p, size_t(sqlite3_column_bytes(m_stmt, column))) : std::string();
}

std::optional<std::string> Statement::optionalText(int column) const
{
    // Asked before text(), since SQLite leaves a column's type undefined once a read has converted
    // it.
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

std::int64_t Statement::integer(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

int execute(SqliteDb &db, const std::string &sql, const std::vector<SqlValue> &params)
{
    Statement st(db, sql, params);
    while (st.step()) {
    }
    // Counts the latest INSERT, UPDATE or DELETE: 0 when an UPDATE matched no row.
    return db.changes();
}

} // namespace kav::devserver
