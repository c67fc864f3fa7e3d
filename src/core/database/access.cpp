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

namespace {

QSet<QString> liveRights(Connection &c, const QString &table, const QString &column, const QString &userId)
{
    QSet<QString> out;
    for (const auto &row : c.select(
             QStringLiteral("SELECT %1 FROM %2 WHERE user_id = ? AND deleted_at IS NULL").arg(column, table), {userId}))
        out.insert(sqlText(row.at(0)));
    return out;
}

// Whether the cache write would change nothing that a query reads: the user row's
// name, e-mail, role and title, and its live branch rights and permissions, are
// already what the write would leave (only timestamps would move).
bool userCacheIsCurrent(Connection &c, const AuthenticatedUserData &user)
{
    const auto stored = Table<User>().findById(c, user.id);
    if (!stored || stored->fullName != user.fullName || stored->email != user.email || stored->role != user.role ||
        stored->title != user.title)
        return false;
    QSet<QString> known;
    for (const auto &row : c.select(QStringLiteral("SELECT id FROM branches")))
        known.insert(sqlText(row.at(0)));
    QSet<QString> branches;
    for (const auto &branchId : user.branchIds)
        if (known.contains(branchId))
            branches.insert(branchId);
    return liveRights(c, QStringLiteral("user_branches"), QStringLiteral("branch_id"), user.id) == branches &&
           liveRights(c, QStringLiteral("user_permissions"), QStringLiteral("permission"), user.id) ==
               QSet<QString>(user.permissions.begin(), user.permissions.end());
}

} // namespace

QCoro::Task<> AppDatabase::cacheAuthenticatedUser(AuthenticatedUserData user)
{
    QSet<QString> branchIds(user.branchIds.begin(), user.branchIds.end());
    QSet<QString> permissions(user.permissions.begin(), user.permissions.end());
    // A refresh that brings back the actor as it is (every sync starts with one)
    // must not make every watch re-run: the write is skipped when it would change
    // nothing stored either.
    const bool sameActor = m_actorId == user.id && m_actorRole == user.role && m_actorBranchIds == branchIds &&
                           m_actorPermissions == permissions;
    // The actor is set at once, before any database work.
    m_actorId = user.id;
    m_actorRole = user.role;
    m_actorBranchIds = std::move(branchIds);
    m_actorPermissions = std::move(permissions);
    const QDateTime now = nowUtc();
    QPointer<AppDatabase> self(this);
    std::exception_ptr failure;
    bool written = true;
    try {
        written = co_await m_executor->run([user, now, sameActor](Connection &c) {
            Transaction tx(c);
            if (sameActor && userCacheIsCurrent(c, user))
                return false;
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
            return true;
        });
    } catch (...) {
        failure = std::current_exception();
    }
    // The actor changed whether or not the cache write succeeded: every watch
    // must re-run under the new rights.
    if (self && written)
        _authorizationChanged();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace kav
