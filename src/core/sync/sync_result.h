#pragma once

#include "core/support/errors.h"

namespace kav {

// The outcome of one synchronisation.
struct SyncResult {
    // Outbox events the server accepted (duplicates included) and photo changes sent.
    int delivered = 0;
    // Outbox events marked failed.
    int failed = 0;
    // Server events handed to the store that came from elsewhere: the device's own
    // changes, which come back with the pull, are not counted.
    int pulled = 0;

    bool operator==(const SyncResult &other) const = default;
};

// A synchronisation met HTTP 401 while its session was still the current one:
// the server no longer accepts this device's session.
class SessionExpiredException : public AppError {
public:
    SessionExpiredException();
};

} // namespace kav
