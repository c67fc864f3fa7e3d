#pragma once

#include <QSet>
#include <QString>

#include <optional>

namespace kav {

inline const QString kRoleSuperadmin = QStringLiteral("superadmin");
inline const QString kRoleStaff = QStringLiteral("staff");

// The signed-in actor as it was when a store operation was called. Operations
// capture it on the caller's thread and hand it to their job, so code on the
// database worker never reads the live fields of AppDatabase.
struct ActorSnapshot {
    bool enforceAccess = true;
    qint64 generation = 0;
    std::optional<QString> id;
    std::optional<QString> role;
    QSet<QString> branchIds;
    QSet<QString> permissions;

    bool isSignedIn() const { return id.has_value(); }
    bool isSuperadmin() const { return role && *role == kRoleSuperadmin; }
    // Nobody signed in on a database built with an explicit executor: every check passes.
    bool unrestricted() const { return !enforceAccess && !id; }

    bool can(const QString &permission) const;
    bool canReadBranch(const std::optional<QString> &branchId) const;
    // Throws StateError "Bu işlem için yetkiniz yok." or "Bu şube için yetkiniz yok.".
    void requireAccess(const QString &permission, const std::optional<QString> &branchId) const;
};

} // namespace kav
