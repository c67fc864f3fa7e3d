#pragma once

// Everything in the database file that is not a mapped table: the raw sync
// tables (read and written by raw SQL only), the indexes and the triggers that
// refuse physical deletes.

#include <QString>
#include <QStringList>

namespace kav::db {

// The abort message of the guards on the mapped tables.
QString mappedTableGuardMessage();
// The abort message of the guards on the raw sync tables.
QString rawTableGuardMessage();

// CREATE TRIGGER IF NOT EXISTS trg_<table>_prevent_delete BEFORE DELETE ON <table> ...
QString deleteGuardTriggerSql(const QString &table, const QString &message);

// The raw tables, indexes and raw-table guards of the before-open steps, in
// their order; every statement is conditional, so rerunning them changes nothing.
const QStringList &rawSyncSchemaStatements();

// The raw sync tables, in their creation order.
const QStringList &rawSyncTableNames();

} // namespace kav::db
