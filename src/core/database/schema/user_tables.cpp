/*
 * Defines the column lists for users and for two tables that hang off them, user_branches and
 * user_permissions. Each info() returns a static TableInfo built on first use, and the record and
 * companion members pass their work to shared templates keyed by the record type. The two
 * dependent tables use composite keys that start with user_id, whereas users has a single id.
 */
#include "core/database/schema/user_tables.h"

namespace kav::db {

// The branch is optional here, unlike in students: a user may have a null branch_id and still be
// linked to branches through user_branches.
const TableInfo &TableTraits<User>::info()
{
    // full_name must have 1 to 140 characters. email is required but has no length limit and is
    // not marked unique here. A row inserted without a role becomes "staff", and one without
    // is_active becomes active.
    static const TableInfo table(
        QStringLiteral("users"),
        {
            textColumn(QStringLiteral("id"), QStringLiteral("id")),
            intColumn(QStringLiteral("legacy_id"), QStringLiteral("legacyId")).nullable(),
            textColumn(QStringLiteral("branch_id"), QStringLiteral("branchId"))
                .nullable()
                .references(QStringLiteral("branches"), QStringLiteral("id")),
            textColumn(QStringLiteral("full_name"), QStringLiteral("fullName")).length(1, 140),
            textColumn(QStringLiteral("title"), QStringLiteral("title")).nullable(),
            textColumn(QStringLiteral("tc"), QStringLiteral("tc")).nullable().length(std::nullopt, 11),
            textColumn(QStringLiteral("email"), QStringLiteral("email")),
            textColumn(QStringLiteral("phone"), QStringLiteral("phone")).nullable(),
            textColumn(QStringLiteral("role"), QStringLiteral("role"))
                .withDefault(SqlDefault::ofText(QStringLiteral("staff"))),
            boolColumn(QStringLiteral("is_active"), QStringLiteral("isActive")).withDefault(SqlDefault::ofTrue()),
            dateTimeColumn(QStringLiteral("created_at"), QStringLiteral("createdAt")).withDefault(SqlDefault::now()),
            dateTimeColumn(QStringLiteral("updated_at"), QStringLiteral("updatedAt")).withDefault(SqlDefault::now()),
            dateTimeColumn(QStringLiteral("deleted_at"), QStringLiteral("deletedAt")).nullable(),
        },
        {QStringLiteral("id")});
    return table;
}

bool UsersCompanion::operator==(const UsersCompanion &o) const
{
    // The explicit User picks the traits, since the companion type alone doesn't name its record.
    return companionColumns<User>(*this) == companionColumns<User>(o);
}

QString UsersCompanion::toString() const
{
    return companionText<User>(*this);
}

// Links users to branches, many to many, with one row for each pair.
const TableInfo &TableTraits<UserBranche>::info()
{
    // Both columns together form the key, so user A can have branches 1 and 2, but the pair A and
    // 1 can exist only once. deleted_at is outside the key: a row marked as deleted still occupies
    // its pair, and granting the branch again means updating that row instead of inserting a
    // second one.
    static const TableInfo table(
        QStringLiteral("user_branches"),
        {
            textColumn(QStringLiteral("user_id"), QStringLiteral("userId"))
                .references(QStringLiteral("users"), QStringLiteral("id")),
            textColumn(QStringLiteral("branch_id"), QStringLiteral("branchId"))
                .references(QStringLiteral("branches"), QStringLiteral("id")),
            dateTimeColumn(QStringLiteral("deleted_at"), QStringLiteral("deletedAt")).nullable(),
        },
        {QStringLiteral("user_id"), QStringLiteral("branch_id")});
    return table;
}

bool UserBranchesCompanion::operator==(const UserBranchesCompanion &o) const
{
    return companionColumns<UserBranche>(*this) == companionColumns<UserBranche>(o);
}

QString UserBranchesCompanion::toString() const
{
    return companionText<UserBranche>(*this);
}

// Stores one permission per row, as text of 1 to 50 characters. The text is not a reference to
// another table, so this schema does not check that the permission name is a known one.
const TableInfo &TableTraits<UserPermission>::info()
{
    // The key is the user with the permission name. As in user_branches, a row with deleted_at set
    // still holds its key.
    static const TableInfo table(
        QStringLiteral("user_permissions"),
        {
            textColumn(QStringLiteral("user_id"), QStringLiteral("userId"))
                .references(QStringLiteral("users"), QStringLiteral("id")),
            textColumn(QStringLiteral("permission"), QStringLiteral("permission")).length(1, 50),
            dateTimeColumn(QStringLiteral("deleted_at"), QStringLiteral("deletedAt")).nullable(),
        },
        {QStringLiteral("user_id"), QStringLiteral("permission")});
    return table;
}

bool UserPermissionsCompanion::operator==(const UserPermissionsCompanion &o) const
{
    return companionColumns<UserPermission>(*this) == companionColumns<UserPermission>(o);
}

QString UserPermissionsCompanion::toString() const
{
    return companionText<UserPermission>(*this);
}

// The remaining record members follow one pattern: the type of *this tells the shared helper which
// traits to use.
bool User::operator==(const User &o) const
{
    return recordEquals(*this, o);
}

QString User::toString() const
{
    return recordText(*this);
}

Json User::toJson() const
{
    return recordJson(*this);
}

bool UserBranche::operator==(const UserBranche &o) const
{
    return recordEquals(*this, o);
}

QString UserBranche::toString() const
{
    return recordText(*this);
}

Json UserBranche::toJson() const
{
    return recordJson(*this);
}

bool UserPermission::operator==(const UserPermission &o) const
{
    return recordEquals(*this, o);
}

QString UserPermission::toString() const
{
    return recordText(*this);
}

Json UserPermission::toJson() const
{
    return recordJson(*this);
}

// Every extern template line in the header needs its partner here. A new table in this group needs
// both, or its Table code is either duplicated across units or missing at link time.
template class Table<User>;
template class Table<UserBranche>;
template class Table<UserPermission>;

} // namespace kav::db
