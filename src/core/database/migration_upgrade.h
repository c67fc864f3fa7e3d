#pragma once

// The building blocks of the upgrade steps, shared with their tests.

#include "core/database/connection.h"
#include "core/database/table.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace kav::db {

// Adds the listed columns that the table lacks: one ADD COLUMN each when every
// missing column is nullable without default, otherwise one table rebuild.
void _migrateTableColumns(Connection &conn, const TableInfo &table, const QStringList &columns);

// Runs createStep only when no table of that name exists.
void _createTableIfMissing(Connection &conn, const QString &name, const std::function<void()> &createStep);

// Rebuilds the table in its current definition and keeps its rows, indexes and
// triggers. Foreign keys are switched off around it, so it must run outside
// any transaction when they are on.
void rebuildTable(Connection &conn, const TableInfo &table);

} // namespace kav::db
