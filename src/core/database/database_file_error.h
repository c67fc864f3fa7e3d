#pragma once

#include "core/support/errors.h"

#include <optional>

namespace kav {

// A database file that cannot be used as it is: the Turkish sentence says what is wrong and
// what to do; SQLite's own text stays a detail beside it.
class DatabaseFileError : public StateError {
public:
    DatabaseFileError(QString message, QString detail)
        : StateError(std::move(message))
        , m_detail(std::move(detail))
    {}
    const QString &detail() const noexcept { return m_detail; }

private:
    QString m_detail;
};

namespace db {

class Connection;

// What a connection did to its file in this run, kept on the connection
// (Connection::local): its commit hook counts commits and refuses them once the file
// was found damaged.
struct FileWrites {
    // A write transaction committed on this connection.
    bool committed = false;
    // The file was found damaged: nothing more is written to it.
    bool refused = false;
    // SQLite's text of the damage found.
    QString damage;
};

// Whether SQLite found the file damaged.
bool isDamage(const SqliteError &error);
// From now on nothing is written to the connection's file, found `damage`d: a statement that
// would write fails, a commit becomes a rollback, and closing does not checkpoint into it.
void refuseWrites(Connection &conn, const QString &damage);
// Whether `error` is a write that the connection refused so.
bool isRefusedWrite(Connection &conn, const SqliteError &error);
// Fails with the damage once the connection refuses writes, for work that must not go on
// from a damaged file (a backup copy of it).
void throwIfDamaged(Connection &conn);

// An upgrade is due but the file cannot be written.
QString notWritableForUpgradeText();

// The sentence for an SQLite failure while the file is opened, set up or migrated; none for
// failures that are not about the file itself.
std::optional<QString> databaseFileProblem(const SqliteError &error, bool written = false);

// The sentence for an SQLite failure that found the file damaged, whenever it comes; none
// for any other failure.
std::optional<QString> damagedFileProblem(const SqliteError &error, bool written = false);
// The sentence for a damaged file: it says the file was not changed only when nothing was
// `written` to it in this run.
QString damagedFileText(bool written);

} // namespace db

} // namespace kav
