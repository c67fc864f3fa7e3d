/*
 * Decides what a captured actor may do, from the snapshot's own fields alone. An unrestricted
 * snapshot passes every check and a superadmin skips the permission and branch sets; anyone else
 * needs an entry in them.
 */
#include "core/database/actor.h"

#include "core/support/errors.h"

namespace kav {

bool ActorSnapshot::can(const QString &permission) const
{
    if (unrestricted())
        return true;
    if (isSuperadmin())
        return true;
    return permissions.contains(permission);
}

bool ActorSnapshot::canReadBranch(const std::optional<QString> &branchId) const
{
    if (unrestricted())
        return true;
    if (isSuperadmin())
        return true;
    if (!id)
        return false;
    return branchId && branchIds.contains(*branchId);
}

// Permission is tested before branch, so an actor lacking both gets the permission message.
void ActorSnapshot::requireAccess(const QString &permission, const std::optional<QString> &branchId) const
{
    if (unrestricted())
        return;
    if (!id || !can(permission))
        throw StateError(QStringLiteral("Bu işlem için yetkiniz yok."));
    if (isSuperadmin())
        return;
    // A missing branch id falls through to the throw.
    if (branchId && branchIds.contains(*branchId))
        return;
    throw StateError(QStringLiteral("Bu şube için yetkiniz yok."));
}

} // namespace kav
