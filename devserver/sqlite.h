#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace kav::devserver {

struct SqlNull {};
using SqlValue = std::variant<SqlNull, std::int64_t, std::string>;

class SqlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A small owner of one sqlite3 connection; callers serialise access.
class SqliteDb {
public:
    explicit SqliteDb(const std::string &path);
    ~SqliteDb();
    SqliteDb(const SqliteDb &) = delete;
    SqliteDb &operator=(const SqliteDb &) = delete;

    void exec(const std::string &sql);
    int changes() const;
    sqlite3 *handle() const { return m_db; }

private:
    sqlite3 *m_db = nullptr;
};

class Statement {
public:
    Statement(SqliteDb &db, const std::string &sql, const std::vector<SqlValue> &params = {});
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // True while a row is available.
    bool step();
    std::string text(int column) const;
    std::optional<std::string> optionalText(int column) const;
    std::int64_t integer(int column) const;
    bool isNull(int column) const;

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
};

// Runs a statement that returns no rows; answers the number of changed rows.
int execute(SqliteDb &db, const std::string &sql, const std::vector<SqlValue> &params = {});

inline SqlValue optionalValue(const std::optional<std::string> &text)
{
    return text ? SqlValue(*text) : SqlValue(SqlNull{});
}

} // namespace kav::devserver
