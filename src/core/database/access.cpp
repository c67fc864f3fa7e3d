// The signed-in actor: its changes, the authorized watches, the user cache.
#include "core/database/app_database.h"

#include "core/support/errors.h"
#include "core/support/time_util.h"

#include <algorithm>

namespace kav {

using namespace db;

QSet<QString> AppDatabase::authorizedWatchSet(const QStringList &tables)
{
    QSet<QString> set(tables.begin(), tables.end());
    set << QStringLiteral("users") << QStringLiteral("user_branches") << QStringLiteral("user_permissions");
    return set;
}

QString AppDatabase::authorizedMarker(const QStringList &tables)
{
    QStringList names = authorizedWatchSet(tables).values();
    std::sort(names.begin(), names.end()); // code-unit order: "_" sorts before letters
    return QStringLiteral("SELECT 1 /* authorized:") + names.join(QLatin1Char(',')) + QStringLiteral(" */");
}

void AppDatabase::_authorizationChanged()
{
    ++m_authorizationGeneration;
    const QStringList &all = allTableNames();
    notifyUpdates(QSet<QString>(all.begin(), all.end()));
}

void AppDatabase::clearActor()
{
    m_actorId.reset();
    m_actorRole.reset();
    m_actorBranchIds = QSet<QString>();
    m_actorPermissions = QSet<QString>();
    _authorizationChanged();
}

QCoro::Task<> AppDatabase::cacheAuthenticatedUser(AuthenticatedUserData user)
{
    // The actor is set at once, before any database work.
    m_actorId = user.id;
    m_actorRole = user.role;
    m_actorBranchIds = QSet<QString>(user.branchIds.begin(), user.branchIds.end());
    m_actorPermissions = QSet<QString>(user.permissions.begin(), user.permissions.end());
    const QDateTime now = nowUtc();
    QPointer<AppDatabase> self(this);
    std::exception_ptr failure;
    try {
        co_await m_executor->run([user, now](Connection &c) {
            Transaction tx(c);
            auto row = UsersCompanion::insert(user.id, user.fullName, user.email);
            row.role = user.role;
            row.title = user.title;
            row.createdAt = now;
            row.updatedAt = now;
            Table<User>().upsert(c, row);

            UserBranchesCompanion retireBranch;
            retireBranch.deletedAt = std::optional<QDateTime>(now);
            Table<UserBranche>().update(c, retireBranch, QStringLiteral("user_id = ?"), {user.id});
            UserPermissionsCompanion retirePermission;
            retirePermission.deletedAt = std::optional<QDateTime>(now);
            Table<UserPermission>().update(c, retirePermission, QStringLiteral("user_id = ?"), {user.id});

            QSet<QString> known;
            for (const auto &b : Table<Branche>().select(c))
                known.insert(b.id);
            for (const auto &branchId : user.branchIds) {
                if (!known.contains(branchId))
                    continue; // arrives later through the directory; the actor already allows it
                UserBranchesCompanion live;
                live.userId = user.id;
                live.branchId = branchId;
                live.deletedAt = std::optional<QDateTime>();
                Table<UserBranche>().upsert(c, live);
            }
            for (const auto &permission : user.permissions) {
                UserPermissionsCompanion live;
                live.userId = user.id;
                live.permission = permission;
                live.deletedAt = std::optional<QDateTime>();
                Table<UserPermission>().upsert(c, live);
            }
            tx.commit();
        });
    } catch (...) {
        failure = std::current_exception();
    }
    // The actor changed whether or not the cache write succeeded: every watch
    // must re-run under the new rights.
    if (self)
        _authorizationChanged();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace kav
