#pragma once

#include "core/auth/auth_user.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kav {

// What the shell's background work runs: the local backup, the synchronisation and
// the read of the refreshed user. The application wires the real services; tests
// give fakes. A member left empty: the backup and the cached user fall back to the
// shell's own services, a missing synchronisation is skipped.
struct BackgroundWork {
    // Unforced it does nothing while the newest backup is under 300 s old; joins a
    // running backup; never fails.
    std::function<QCoro::Task<>(bool force)> backupIfDue;
    // The text of the backup's last failure; cleared by its next success.
    std::function<std::optional<QString>()> lastBackupError;
    // One synchronisation (joins a running one). Fails with SessionExpiredException
    // when the server no longer accepts the session.
    std::function<QCoro::Task<>()> synchronize;
    // The user stored at the last sign-in or refresh.
    std::function<QCoro::Task<std::optional<AuthUser>>()> readCachedUser;
};

} // namespace kav
