#pragma once

#include "core/database/connection.h"

namespace kav::db {

// The schema version that the migrations lead to, kept in PRAGMA user_version.
inline constexpr int kSchemaVersion = 8;

// The migration strategy driven by PRAGMA user_version: the create steps for a
// new file (0), the upgrade steps from any other version than the current one,
// the before-open steps on every open; then the version is stamped.
void migrate(Connection &conn);

// A new database: the mapped tables in schema order, the central branch, the
// device profile and the guards of the mapped tables.
void createSteps(Connection &conn);

// An older file, from the stored version on.
void upgradeSteps(Connection &conn, int fromVersion);

// Every open: the pragmas, then the raw sync tables, indexes and raw-table guards.
void beforeOpenSteps(Connection &conn);
// The conditional DDL part of the before-open steps (no pragmas).
void createRawSyncSchema(Connection &conn);

// The guard of each mapped table, one statement per table, in schema order.
void _createHardDeleteProtectionTriggers(Connection &conn);

// Inserts the device profile row when the table is empty.
void _createDeviceProfile(Connection &conn);

// Setup step on the raw connection, before any migration: writes and verifies a
// copy of a file that is about to be upgraded.
void preUpdateBackup(Connection &conn, const QString &backupFolder);

} // namespace kav::db
