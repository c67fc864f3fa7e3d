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

// An upgrade is due but the file cannot be written.
QString notWritableForUpgradeText();

// The sentence for an SQLite failure while the file is opened, set up or migrated; none for
// failures that are not about the file itself.
std::optional<QString> databaseFileProblem(const SqliteError &error);

// The sentence for an SQLite failure that found the file damaged, whenever it comes; none
// for any other failure.
std::optional<QString> damagedFileProblem(const SqliteError &error);

} // namespace db

} // namespace kav
