#pragma once

#include "core/database/connection.h"

#include <QString>

#include <functional>

namespace kav::db {

// The pre-update copy with a hook that runs on the written copy before it is
// verified; tests use it to damage the copy. preUpdateBackup (migration.h) is
// this without a hook.
void preUpdateBackup(Connection &conn, const QString &backupFolder,
                     const std::function<void(const QString &copyPath)> &beforeVerify);

} // namespace kav::db
