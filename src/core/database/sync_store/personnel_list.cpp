// The back-end's personnel list copied into the local user tables.
#include "core/database/app_database.h"

#include "core/database/schema/user_tables.h"
#include "core/database/table_changes.h"
#include "core/support/errors.h"
#include "core/support/time_util.h"

namespace kav {

using namespace db;

namespace {

// Replaces the local staff accounts, with their branch and permission rights, by the list the
// back-end sent. The JSON is first turned whole into ListedUser values, so a bad entry fails
// before the database is touched. One transaction then compares the list with the stored rows and
// stops if nothing would change; otherwise it retires the users who are not listed and writes the
// listed ones with their rights. Users and rights are retired by a deletion time, never removed,
// and stored superadmins survive being left out of the list.
struct ListedUser {
    UsersCompanion row;
    QStringList branchIds;
    QStringList permissions;
};

// Never returns, which lets the readers below use a value right after its check. The place is the
// element's index counted from zero, so a fourth user without an email is reported at "[3]".
[[noreturn]] void badList(const QString &where, const QString &problem)
{
    throw FormatError(QStringLiteral("Personel listesi geçersiz: %1: %2").arg(where, problem));
}

// Null counts as absent, but a value of another type fails instead of being taken for a missing
// one.
std::optional<QString> textOrNull(const Json &e, const char *key, const QString &where)
{
    const auto it = e.find(key);
    if (it == e.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        badList(where, QStringLiteral("\"%1\" metin değil").arg(QLatin1String(key)));
    return fromStd(it->get_ref<const std::string &>());
}

// Refuses only an absent or null value; an empty text passes.
QString text(const Json &e, const char *key, const QString &where)
{
    const auto value = textOrNull(e, key, where);
    if (!value)
        badList(where, QStringLiteral("\"%1\" eksik").arg(QLatin1String(key)));
    return *value;
}

// A missing list is an error, because reading it as empty would take all of the user's rights
// away. An empty array is accepted and does exactly that.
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
        // An absent or null flag means active; the type was checked just above, so get cannot fail
        // here.
        u.row.isActive = active == e.end() || active->is_null() || active->get<bool>();
        u.row.createdAt = now;
        u.row.updatedAt = now;
        // Set to NULL on purpose: it brings back a listed user who was retired earlier, which an
        // unset field would not do.
        u.row.deletedAt = std::optional<QDateTime>();
        u.branchIds = texts(e, "branch_ids", where);
        u.permissions = texts(e, "permissions", where);
        users.push_back(std::move(u));
    }
    return users;
}

// The live values of `column` in a rights table, by user.
QHash<QString, QSet<QString>> liveRightsByUser(Connection &c, const QString &table, const QString &column)
{
    // Table and column names cannot be bound as parameters, so they are put into the statement's
    // text and must be fixed names from the code. A user without live rights has no entry, and a
    // lookup then yields an empty set, equal to an empty list.
    QHash<QString, QSet<QString>> out;
    for (const auto &row :
         c.select(QStringLiteral("SELECT user_id, %1 FROM %2 WHERE deleted_at IS NULL").arg(column, table)))
        out[sqlText(row.at(0))].insert(sqlText(row.at(1)));
    return out;
}

// Whether the stored rows are already what the replacement would leave, its timestamps
// aside (the user refresh skips on the same terms): a personnel tab opened again must not
// make every authorized watch re-read the branch.
bool personnelIsStored(Connection &c, const std::vector<ListedUser> &users, const QSet<QString> &listed)
{
    // Retired users are loaded too, so that a listed one is found and its deletion time shows up
    // as a difference.
    QHash<QString, User> stored;
    for (User &user : UsersTable().select(c))
        stored.insert(user.id, std::move(user));
    for (const User &user : std::as_const(stored))
        if (!user.deletedAt && user.role != kRoleSuperadmin && !listed.contains(user.id))
            return false; // would be deactivated
    const auto branches = liveRightsByUser(c, QStringLiteral("user_branches"), QStringLiteral("branch_id"));
    const auto permissions = liveRightsByUser(c, QStringLiteral("user_permissions"), QStringLiteral("permission"));
    for (const auto &u : users) {
        const QString &userId = u.row.id.value();
        UsersCompanion row = u.row;
        // The new row carries the time of this call, which would differ from the stored one on
        // every run, so both stamps are taken out of the comparison.
        row.createdAt = Value<QDateTime>::absent();
        row.updatedAt = Value<QDateTime>::absent();
        const auto it = stored.constFind(userId);
        // Rights are compared as sets, so neither order nor repeats count: a list of B, A, A
        // matches the live rights A and B.
        if (it == stored.cend() || writeChanges(*it, row) ||
            branches.value(userId) != QSet<QString>(u.branchIds.begin(), u.branchIds.end()) ||
            permissions.value(userId) != QSet<QString>(u.permissions.begin(), u.permissions.end()))
            return false;
    }
    return true;
}

} // namespace

// The list is taken by value because the coroutine may outlive its caller's argument. The single
// time read here stamps every row of the replacement.
QCoro::Task<> AppDatabase::replacePersonnelFromServer(Json personnel)
{
    const QDateTime now = nowUtc();
    const std::vector<ListedUser> users = readList(personnel, now);
    co_await executor().run([users, now](Connection &c) {
        Transaction tx(c);
        QSet<QString> listed;
        for (const auto &u : users)
            listed.insert(u.row.id.value());
        // Leaves before any write and without reporting changed tables, so nothing that watches
        // them is woken.
        if (personnelIsStored(c, users, listed))
            return;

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
            // All rights of the user are retired first and the listed ones revived after; the
            // other way round would retire what was just written. With A and B stored and B and C
            // listed, A stays retired, B is live again and C is new.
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
        // Whichever rows it touched, a replacement reports all three personnel tables.
        c.markChanged(QSet<QString>{QStringLiteral("users"), QStringLiteral("user_branches"),
                                    QStringLiteral("user_permissions")});
        tx.commit();
    });
}

} // namespace kav
