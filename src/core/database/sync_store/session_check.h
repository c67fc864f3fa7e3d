#pragma once

// The session test of the sync store's two-step operations (private to the sync store).

#include "core/database/app_database.h"

#include <QPointer>

namespace kav::sync_store {

// Whether the signed-in actor is still the one captured when the operation
// started. The actor's fields change at once on sign-in while the generation
// grows only after the user cache is written, so both are compared.
inline bool sameSession(const QPointer<AppDatabase> &database, const ActorSnapshot &captured)
{
    if (!database)
        return false;
    const ActorSnapshot now = database->actorSnapshot();
    return now.generation == captured.generation && now.id == captured.id && now.role == captured.role &&
           now.branchIds == captured.branchIds && now.permissions == captured.permissions;
}

} // namespace kav::sync_store
