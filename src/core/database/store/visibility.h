#pragma once

// Which students the signed-in actor may see, as SQL conditions built on the
// caller from an actor snapshot and run on the worker.

#include "core/database/actor.h"
#include "core/database/connection.h"
#include "core/database/schema/student_tables.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kav::db {

// A WHERE condition with its bound values.
struct SqlCondition {
    QString sql;
    Params params;
};

// A select over `students` limited to the visible students. Callers add their
// own conditions (an id, a branch) and an order, then run it on the worker.
class StudentSelect {
public:
    StudentSelect(QString visibility, Params params);

    // Adds "AND (condition)"; columns are those of `students`.
    StudentSelect &where(const QString &condition, const Params &params = {});
    StudentSelect &orderBy(const QString &order);

    // "WHERE ... [ORDER BY ...]" for StudentsTable::select.
    QString clause() const;
    const Params &params() const { return m_params; }
    // The visibility condition and the added ones, without ORDER BY.
    SqlCondition condition() const;

    std::vector<Student> get(Connection &c) const;
    std::optional<Student> getOne(Connection &c) const;

private:
    QStringList m_conditions;
    Params m_params;
    QString m_order;
};

} // namespace kav::db
