// The back-end's personnel list copied into the local user tables.
#include "core/database/app_database.h"

#include "core/database/schema/user_tables.h"
#include "core/support/errors.h"
#include "core/support/time_util.h"

namespace kav {

using namespace db;

namespace {

struct ListedUser {
    UsersCompanion row;
    QStringList branchIds;
    QStringList permissions;
};

[[noreturn]] void badList(const QString &where, const QString &problem)
{
    throw FormatError(QStringLiteral("Personel listesi geçersiz: %1: %2").arg(where, problem));
}

std::optional<QString> textOrNull(const Json &e, const char *key, const QString &where)
{
    const auto it = e.find(key);
    if (it == e.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        badList(where, QStringLiteral("\"%1\" metin değil").arg(QLatin1String(key)));
    return fromStd(it->get_ref<const std::string &>());
}

QString text(const Json &e, const char *key, const QString &where)
{
    const auto value = textOrNull(e, key, where);
    if (!value)
        badList(where, QStringLiteral("\"%1\" eksik").arg(QLatin1String(key)));
    return *value;
}

QStringList texts(const Json &e, const char *key, const QString &where)
{
    const auto it = e.find(key);
    if (it == e.end() || it->is_null())
        badList(where, QStringLiteral("\"%1\" eksik").arg(QLatin1String(key)));
    if (!it->is_array())
        badList(where, QStringLiteral("\"%1\" liste değil").arg(QLatin1String(key)));
    QStringList out;
    for (const Json &item : *it) {
        if (!item.is_string())
            badList(where, QStringLiteral("\"%1\" metin listesi değil").arg(QLatin1String(key)));
        out << fromStd(item.get_ref<const std::string &>());
    }
    return out;
}

// Every element is read before anything is written.
std::vector<ListedUser> readList(const Json &personnel, const QDateTime &now)
{
    if (!personnel.is_array())
        badList(QStringLiteral("liste"), QStringLiteral("liste değil"));
    std::vector<ListedUser> users;
    for (size_t i = 0; i < personnel.size(); ++i) {
        const Json &e = personnel[i];
        const QString where = QStringLiteral("[%1]").arg(i);
        if (!e.is_object())
            badList(where, QStringLiteral("nesne değil"));
        ListedUser u;
        u.row = UsersCompanion::insert(text(e, "id", where), text(e, "full_name", where), text(e, "email", where));
        u.row.title = textOrNull(e, "title", where);
        u.row.tc = textOrNull(e, "tc", where);
        u.row.phone = textOrNull(e, "phone", where);
        u.row.role = textOrNull(e, "role", where).value_or(kRoleStaff);
        const auto active = e.find("is_active");
        if (active != e.end() && !active->is_null() && !active->is_boolean())
            badList(where, QStringLiteral("\"is_active\" mantıksal değer değil"));
        u.row.isActive = active == e.end() || active->is_null() || active->get<bool>();
        u.row.createdAt = now;
        u.row.updatedAt = now;
        u.row.deletedAt = std::optional<QDateTime>();
        u.branchIds = texts(e, "branch_ids", where);
        u.permissions = texts(e, "permissions", where);
        users.push_back(std::move(u));
    }
    return users;
}

} // namespace

QCoro::Task<> AppDatabase::replacePersonnelFromServer(Json personnel)
{
    const QDateTime now = nowUtc();
    const std::vector<ListedUser> users = readList(personnel, now);
    co_await executor().run([users, now](Connection &c) {
        Transaction tx(c);
        QSet<QString> listed;
        for (const auto &u : users)
            listed.insert(u.row.id.value());

        UsersCompanion retired;
        retired.isActive = false;
        retired.updatedAt = now;
        retired.deletedAt = std::optional<QDateTime>(now);
        for (const User &stored :
             UsersTable().select(c, QStringLiteral("WHERE role <> ? AND deleted_at IS NULL"), {kRoleSuperadmin}))
            if (!listed.contains(stored.id))
                UsersTable().update(c, retired, QStringLiteral("id = ?"), {stored.id});

        UserBranchesCompanion retiredBranch;
        retiredBranch.deletedAt = std::optional<QDateTime>(now);
        UserPermissionsCompanion retiredPermission;
        retiredPermission.deletedAt = std::optional<QDateTime>(now);
        for (const auto &u : users) {
            const QString &userId = u.row.id.value();
            UsersTable().upsert(c, u.row);
            UserBranchesTable().update(c, retiredBranch, QStringLiteral("user_id = ?"), {userId});
            UserPermissionsTable().update(c, retiredPermission, QStringLiteral("user_id = ?"), {userId});
            for (const QString &branchId : u.branchIds) {
                auto live = UserBranchesCompanion::insert(userId, branchId);
                live.deletedAt = std::optional<QDateTime>();
                UserBranchesTable().upsert(c, live);
            }
            for (const QString &permission : u.permissions) {
                auto live = UserPermissionsCompanion::insert(userId, permission);
                live.deletedAt = std::optional<QDateTime>();
                UserPermissionsTable().upsert(c, live);
            }
        }
        // A replacement that changes no row still reports the personnel tables,
        // so a refreshed list is shown even when nothing moved.
        c.markChanged(QSet<QString>{QStringLiteral("users"), QStringLiteral("user_branches"),
                                    QStringLiteral("user_permissions")});
        tx.commit();
    });
}

} // namespace kav
