#pragma once

#include "core/database/sql_value.h"

#include <QByteArrayView>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kav::db {

class Connection;

// A prepared statement; reset and unbound when the handle goes out of scope.
class Statement {
public:
    Statement(Connection &conn, sqlite3_stmt *stmt, QString cacheKey);
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&) = delete;
    ~Statement();

    void bind(int index, const SqlValue &value); // 1-based
    void bindAll(const std::vector<SqlValue> &values);
    // Advances; true while a row is available.
    bool step();
    // Runs to completion, returning sqlite3_changes().
    qint64 run();

    int columnCount() const;
    QString columnName(int i) const;
    bool isNull(int i) const;
    qint64 integer(int i) const;
    double real(int i) const;
    QString text(int i) const;
    std::optional<QString> optionalText(int i) const;
    std::optional<qint64> optionalInteger(int i) const;
    SqlValue value(int i) const;
    // The UTF-8 bytes in place, valid until the next step, when the value is stored
    // as text; none for any other type.
    std::optional<QByteArrayView> textBytes(int i) const;

private:
    Connection *m_conn;
    sqlite3_stmt *m_stmt;
    QString m_cacheKey; // empty when the statement is not cached
};

// A fully read result row with its column names, for code that maps rows by name.
class ResultRow {
public:
    ResultRow() = default;
    ResultRow(std::shared_ptr<const QStringList> names, std::vector<SqlValue> values)
        : m_names(std::move(names))
        , m_values(std::move(values))
    {}
    int size() const { return int(m_values.size()); }
    int indexOf(const QString &name) const; // -1 when missing
    bool contains(const QString &name) const { return indexOf(name) >= 0; }
    const SqlValue &at(int i) const { return m_values.at(size_t(i)); }
    const SqlValue &value(const QString &name) const; // throws StateError when missing
    bool isNull(const QString &name) const { return db::isNull(value(name)); }
    qint64 integer(const QString &name) const;
    QString text(const QString &name) const;
    std::optional<QString> optionalText(const QString &name) const;
    std::optional<qint64> optionalInteger(const QString &name) const;
    const QStringList &names() const { return *m_names; }

private:
    std::shared_ptr<const QStringList> m_names;
    std::vector<SqlValue> m_values;
};

using Params = std::vector<SqlValue>;

// Rowids of one table written through one connection, gathered by the
// connection's update hook for one follower. Only the worker thread touches it.
struct RowJournal {
    // Written in the open transaction (or the running statement).
    std::vector<qint64> open;
    // Written in transactions that have ended, committed or rolled back.
    std::vector<qint64> settled;
    // Too many rows to keep: the follower starts over.
    bool overflowed = false;
    // The followed key columns (their index in the table) and, for each written row, their
    // text values before and after the write (NULLs left out), open and settled as above:
    // a row's keys before a change are gone from the table once it is written.
    std::vector<int> keyColumns;
    std::vector<QString> openKeys;
    std::vector<QString> settledKeys;
};

// The worker-side view of one SQLite connection. It is only ever used from the
// database worker thread; no member is thread-safe.
class Connection {
public:
    explicit Connection(sqlite3 *handle);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    sqlite3 *handle() const { return m_db; }

    // Runs one or more statements without parameters.
    void execute(const QString &sql);
    // Runs one statement with parameters; returns the number of changed rows.
    qint64 execute(const QString &sql, const Params &params);
    // Prepares (from the cache when it was prepared before) and binds.
    Statement prepare(const QString &sql, const Params &params = {});
    std::vector<ResultRow> select(const QString &sql, const Params &params = {});
    std::optional<ResultRow> selectOne(const QString &sql, const Params &params = {});
    // First column of the first row, or none.
    std::optional<SqlValue> scalar(const QString &sql, const Params &params = {});
    qint64 scalarInteger(const QString &sql, const Params &params = {});
    qint64 changes() const;

    // Transactions nest through savepoints. Prefer the Transaction guard.
    void begin();
    void commit();
    void rollback();
    int transactionDepth() const { return int(m_levels.size()); }
    bool inTransaction() const { return !m_levels.empty(); }

    // Records a table as written. Inside a transaction the name is kept until the
    // outermost commit (dropped by a rollback of its level); outside it is announced at once.
    void markChanged(const QString &table);
    void markChanged(const QSet<QString> &tables);

    // Receives the tables of each outermost commit (on the worker thread).
    void setCommitListener(std::function<void(const QSet<QString> &)> listener) { m_listener = std::move(listener); }

    // Every row written to `table` of the main database from now on is added
    // to the journal (SQLite's one update hook per connection, fanned out here).
    // With `keyColumns`, the values of those columns are journalled too (SQLite's
    // pre-update hook).
    std::shared_ptr<RowJournal> followRows(const char *table, const QStringList &keyColumns = {});
    // PRAGMA data_version: changes when another connection commits to the file.
    qint64 dataVersion();
    // Grows whenever the statement cache is dropped, which schema rebuilds do.
    quint64 schemaEpoch() const { return m_schemaEpoch; }
    // Connection-local state of type T (built on first use, kept until the connection closes).
    template <typename T> T &local()
    {
        auto &slot = m_locals[&typeTag<T>];
        if (!slot)
            slot = std::shared_ptr<void>(new T(), [](void *p) { delete static_cast<T *>(p); });
        return *static_cast<T *>(slot.get());
    }

    // Throws SqliteError for a result code that is not OK/ROW/DONE.
    void check(int rc) const;
    [[noreturn]] void raise(int rc) const;

    // Drops every cached prepared statement (before closing or schema rebuilds).
    void clearStatementCache();

private:
    friend class Statement;
    void release(sqlite3_stmt *stmt, const QString &cacheKey);
    static void onRowWritten(void *self, int op, const char *database, const char *table, long long rowid);
    static void onRowChanging(void *self, sqlite3 *db, int op, const char *database, const char *table,
                              long long oldRowid, long long newRowid);
    static int onCommit(void *self);
    static void onRollback(void *self);
    void settleJournals();
    template <typename T> static inline const char typeTag = 0;

    struct Follower {
        std::string table;
        std::weak_ptr<RowJournal> journal;
    };

    sqlite3 *m_db;
    std::vector<Follower> m_followers;
    bool m_followsKeys = false;
    std::unordered_map<const void *, std::shared_ptr<void>> m_locals;
    quint64 m_schemaEpoch = 0;
    QHash<QString, sqlite3_stmt *> m_cache;
    std::vector<QSet<QString>> m_levels;
    std::function<void(const QSet<QString> &)> m_listener;
};

// Commits on commit(); rolls back its level when destroyed without a commit.
class Transaction {
public:
    explicit Transaction(Connection &conn)
        : m_conn(conn)
    {
        m_conn.begin();
    }
    ~Transaction()
    {
        if (!m_done) {
            try {
                m_conn.rollback();
            } catch (...) {
            }
        }
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    void commit()
    {
        m_conn.commit();
        m_done = true;
    }

private:
    Connection &m_conn;
    bool m_done = false;
};

// Runs fn inside a transaction (a savepoint when one is open) and commits.
template <typename F> auto inTransaction(Connection &conn, F &&fn) -> decltype(fn())
{
    Transaction tx(conn);
    if constexpr (std::is_void_v<decltype(fn())>) {
        fn();
        tx.commit();
    } else {
        auto result = fn();
        tx.commit();
        return result;
    }
}

} // namespace kav::db
