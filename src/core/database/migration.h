#pragma once

#include "core/database/connection.h"

namespace kav::db {

// The migration strategy driven by PRAGMA user_version: the create steps for a
// new file, the upgrade steps from an older version, the before-open steps on
// every open; then the version is stamped.
void migrate(Connection &conn);

// Setup step on the raw connection, before any migration: writes and verifies a
// copy of a file that is about to be upgraded.
void preUpdateBackup(Connection &conn, const QString &backupFolder);

} // namespace kav::db
