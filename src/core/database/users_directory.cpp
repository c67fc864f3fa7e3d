// Users, personnel and the sync directory of branches and users.
#include "core/database/app_database.h"

#include "core/database/sync_store/branch_codes.h"
#include "core/support/errors.h"
#include "core/support/time_util.h"

namespace kav {

using namespace db;

namespace {

std::vector<User> readUsers(Connection &c, const ActorSnapshot &actor, bool activeOnly)
{
    // When access is enforced, a signed-out actor gets an empty list rather than an error, so a
    // watch simply shows nothing.
    if (actor.enforceAccess && !actor.isSignedIn())
        return {};
    return Table<User>().select(
        c, activeOnly ? QStringLiteral("WHERE deleted_at IS NULL AND is_active <> 0 ORDER BY full_name")
                      : QStringLiteral("WHERE deleted_at IS NULL ORDER BY full_name"));
}

// `where` names the failing element, as in branches[2]. Both texts go into one arg() call, so a
// percent sign inside the first is not taken for the second placeholder.
[[noreturn]] void badDirectory(const QString &where, const QString &what)
{
    throw FormatError(QStringLiteral("Eşitleme dizini geçersiz: %1: %2").arg(where, what));
}

// A JSON null counts as missing and any other non-string type is refused. An empty string passes,
// since only presence and type are checked here.
QString requiredText(const Json &element, const char *key, const QString &where)
{
    auto it = element.find(key);
    if (it == element.end() || it->is_null())
        badDirectory(where, QStringLiteral("\"%1\" eksik").arg(QLatin1String(key)));
    if (!it->is_string())
        badDirectory(where, QStringLiteral("\"%1\" metin değil").arg(QLatin1String(key)));
    return QString::fromStdString(it->get<std::string>());
}

std::optional<QString> optionalText(const Json &element, const char *key, const QString &where)
{
    auto it = element.find(key);
    if (it == element.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        badDirectory(where, QStringLiteral("\"%1\" metin değil").arg(QLatin1String(key)));
    return QString::fromStdString(it->get<std::string>());
}

// The fallback covers a missing or null key only. A number such as 0 or 1 is not converted but
// rejects the directory.
bool optionalBool(const Json &element, const char *key, bool fallback, const QString &where)
{
    auto it = element.find(key);
    if (it == element.end() || it->is_null())
        return fallback;
    if (!it->is_boolean())
        badDirectory(where, QStringLiteral("\"%1\" mantıksal değer değil").arg(QLatin1String(key)));
    return it->get<bool>();
}

// Absent or null gives no value, while text that does not parse throws instead of passing as no
// date. The result is in UTC: 10:00 at offset +03:00 becomes 07:00.
std::optional<QDateTime> optionalInstant(const Json &element, const char *key, const QString &where)
{
    const auto text = optionalText(element, key, where);
    if (!text)
        return std::nullopt;
    const auto parsed = parseIso8601(*text);
    if (!parsed)
        badDirectory(where, QStringLiteral("\"%1\" geçerli bir tarih değil").arg(QLatin1String(key)));
    return parsed->toUTC();
}

// Returns null for a missing or null list, which the caller skips, leaving that table alone. The
// pointer leads into `directory`, so it is valid only while that object lives unchanged.
const Json *listOf(const Json &directory, const char *key)
{
    if (!directory.is_object())
        badDirectory(QStringLiteral("directory"), QStringLiteral("nesne değil"));
    auto it = directory.find(key);
    if (it == directory.end() || it->is_null())
        return nullptr;
    if (!it->is_array())
        badDirectory(QString::fromLatin1(key), QStringLiteral("liste değil"));
    return &*it;
}

// Whether a directory element would store what its row already holds (a user's
// timestamps aside): `storedValue` compares date-times as the stored seconds.
template <typename Companion, typename Record> bool sameStored(const Value<Companion> &given, const Record &stored)
{
    // Reads given.value() without asking present(), so the caller must have set the slot.
    // cacheSyncDirectory() assigns each column compared below, even when the JSON leaves it out.
    return storedValue(given.value()) == storedValue(stored);
}

// The directory's branch as it is stored: with the code its events give it.
BranchesCompanion directoryBranch(Connection &c, BranchesCompanion row)
{
    // The row is taken by value, so the caller's copy keeps the code as received. The comparison
    // and the later write both derive the code from that same input.
    row.code = sync_store::directoryBranchCode(c, row.code.value(), row.id.value());
    return row;
}

// Stops at the first missing row or differing column. Stored rows that the directory does not
// mention are not looked at, and cacheSyncDirectory() does not touch them either.
bool directoryIsStored(Connection &c, const std::vector<BranchesCompanion> &branchRows,
                       const std::vector<UsersCompanion> &userRows)
{
    for (const auto &given : branchRows) {
        // Compared after the code is derived; with the raw code, a branch whose stored code
        // differs from the received one would look changed on every pull.
        const auto row = directoryBranch(c, given);
        const auto stored = Table<Branche>().findById(c, row.id.value());
        if (!stored || !sameStored(row.name, stored->name) || !sameStored(row.code, stored->code) ||
            !sameStored(row.isActive, stored->isActive) || !sameStored(row.deletedAt, stored->deletedAt))
            return false;
    }
    // createdAt and updatedAt are left out because they carry the time of this call; comparing
    // them would make nearly every directory look new.
    for (const auto &row : userRows) {
        const auto stored = Table<User>().findById(c, row.id.value());
        if (!stored || !sameStored(row.fullName, stored->fullName) || !sameStored(row.email, stored->email) ||
            !sameStored(row.title, stored->title) || !sameStored(row.role, stored->role) ||
            !sameStored(row.isActive, stored->isActive) || !sameStored(row.deletedAt, stored->deletedAt))
            return false;
    }
    return true;
}

} // namespace

db::LiveQuery<std::vector<User>> *AppDatabase::watchUsers(QObject *parent)
{
    // The query can run again after the database object is gone. The QPointer then reads null and
    // the result is an empty list.
    QPointer<AppDatabase> self(this);
    return _watchAuthorized<std::vector<User>>(
        {QStringLiteral("users")},
        [self]() -> QCoro::Task<std::vector<User>> {
            if (!self)
                co_return std::vector<User>{};
            // The actor is read on each run, not when the watch is created, and copied into the
            // job so that the job does not reach back into this object.
            const ActorSnapshot actor = self->actorSnapshot();
            co_return co_await self->executor().run([actor](Connection &c) { return readUsers(c, actor, true); });
        },
        parent);
}

db::LiveQuery<std::vector<PersonnelOverview>> *AppDatabase::watchPersonnel(QObject *parent)
{
    QPointer<AppDatabase> self(this);
    return _watchAuthorized<std::vector<PersonnelOverview>>(
        {QStringLiteral("users"), QStringLiteral("user_branches"), QStringLiteral("user_permissions")},
        [self]() -> QCoro::Task<std::vector<PersonnelOverview>> {
            if (!self)
                co_return std::vector<PersonnelOverview>{};
            const ActorSnapshot actor = self->actorSnapshot();
            // Two conditions have to hold: the view_management permission and a role other than
            // staff. A staff member who was granted the permission still gets an empty list.
            if (!actor.can(QStringLiteral("view_management")) || (actor.role && *actor.role == kRoleStaff))
                co_return std::vector<PersonnelOverview>{};
            co_return co_await self->executor().run([actor](Connection &c) {
                std::vector<PersonnelOverview> out;
                // Inactive users are included here, unlike in watchUsers(); deleted ones are not.
                const auto users = readUsers(c, actor, false);
                const auto branches = Table<UserBranche>().select(c, QStringLiteral("WHERE deleted_at IS NULL"));
                const auto permissions = Table<UserPermission>().select(c, QStringLiteral("WHERE deleted_at IS NULL"));
                for (const auto &u : users) {
                    PersonnelOverview o{u, {}, {}};
                    // The links are matched in memory, so three selects serve any number of users.
                    // A user without branches or permissions stays in the list with empty ones.
                    for (const auto &b : branches)
                        if (b.userId == u.id)
                            o.branchIds << b.branchId;
                    for (const auto &p : permissions)
                        if (p.userId == u.id)
                            o.permissions << p.permission;
                    out.push_back(std::move(o));
                }
                return out;
            });
        },
        parent);
}

// Works in two phases: the JSON is turned into rows, where any fault throws before the database is
// touched, then one executor job compares and writes them. Rows are only upserted, so leaving an
// element out of the directory does not delete its row.
QCoro::Task<> AppDatabase::cacheSyncDirectory(Json directory)
{
    // Taken once, so the users of one directory share the same timestamps.
    const QDateTime now = nowUtc();
    // Every element is checked before anything is written.
    std::vector<BranchesCompanion> branchRows;
    std::vector<UsersCompanion> userRows;
    if (const Json *branches = listOf(directory, "branches")) {
        for (size_t i = 0; i < branches->size(); ++i) {
            const Json &e = (*branches)[i];
            const QString where = QStringLiteral("branches[%1]").arg(i);
            if (!e.is_object())
                badDirectory(where, QStringLiteral("nesne değil"));
            // Stored as the branch's events store it.
            auto row = BranchesCompanion::insert(requiredText(e, "id", where), requiredText(e, "name", where).trimmed(),
                                                 requiredText(e, "code", where));
            row.isActive = optionalBool(e, "is_active", true, where);
            // Assigned even when the key is absent, so a branch stored as deleted differs from a
            // directory that no longer gives a deletion time.
            row.deletedAt = optionalInstant(e, "deleted_at", where);
            branchRows.push_back(std::move(row));
        }
    }
    if (const Json *users = listOf(directory, "users")) {
        for (size_t i = 0; i < users->size(); ++i) {
            const Json &e = (*users)[i];
            const QString where = QStringLiteral("users[%1]").arg(i);
            if (!e.is_object())
                badDirectory(where, QStringLiteral("nesne değil"));
            auto row = UsersCompanion::insert(requiredText(e, "id", where), requiredText(e, "full_name", where),
                                              requiredText(e, "email", where));
            row.title = optionalText(e, "title", where);
            row.role = requiredText(e, "role", where);
            row.isActive = optionalBool(e, "is_active", true, where);
            row.deletedAt = optionalInstant(e, "deleted_at", where);
            row.createdAt = now;
            row.updatedAt = now;
            userRows.push_back(std::move(row));
        }
    }
    // With both lists missing or empty there is nothing to compare, so no transaction is opened.
    if (branchRows.empty() && userRows.empty())
        co_return;
    co_await m_executor->run([branchRows = std::move(branchRows), userRows = std::move(userRows)](Connection &c) {
        Transaction tx(c);
        // Every pulled page carries the directory; one that brings nothing new
        // writes nothing, so no watch over the users or branches re-runs for it.
        if (directoryIsStored(c, branchRows, userRows))
            return;
        // One at a time: a branch's code depends on the codes written before it.
        for (const auto &row : branchRows)
            Table<Branche>().upsert(c, directoryBranch(c, row), Rules::Server);
        // Runs after the whole loop, when all branches of the directory are in place, and inside
        // the same transaction. A directory with users only skips it.
        if (!branchRows.empty())
            sync_store::settleBranchCodes(c);
        for (const auto &row : userRows)
            Table<User>().upsert(c, row, Rules::Server);
        // Branches, settled codes and users are committed together, so other connections do not
        // see a half-written directory.
        tx.commit();
    });
}

} // namespace kav
