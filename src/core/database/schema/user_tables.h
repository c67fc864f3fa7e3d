/*
 * Declares the record, companion and traits for three tables, built on the same pattern: the
 * record is a full row, the companion collects values to write, and the traits join both to
 * info(). User stands alone with its own id, while the other two refer to it through userId and
 * have no id of their own. Each insert() asks for just the columns that the database can't fill by
 * default or leave null.
 */
#pragma once

// The local copy of the personnel: users, their branch rights and permissions.

#include "core/database/table.h"

namespace kav::db {

// One full row of users. Rights are not part of it: branches and permissions sit in their own
// tables, so loading a User alone does not tell what the user may do.
struct User {
    QString id;
    std::optional<qint64> legacyId;
    // Null for a user without a branch of their own; check it before use.
    std::optional<QString> branchId;
    QString fullName;
    std::optional<QString> title;
    std::optional<QString> tc;
    QString email;
    std::optional<QString> phone;
    QString role;
    // Starts as true, in line with the column default, while role starts as an empty string and
    // not as the column default "staff".
    bool isActive = true;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;

    bool operator==(const User &o) const;
    QString toString() const;
    Json toJson() const;
};

// Holds user values for a write. Fields that insert() doesn't set keep their default-constructed
// Value.
struct UsersCompanion {
    Value<QString> id;
    Value<std::optional<qint64>> legacyId;
    Value<std::optional<QString>> branchId;
    Value<QString> fullName;
    Value<std::optional<QString>> title;
    Value<std::optional<QString>> tc;
    Value<QString> email;
    Value<std::optional<QString>> phone;
    Value<QString> role;
    Value<bool> isActive;
    Value<QDateTime> createdAt;
    Value<QDateTime> updatedAt;
    Value<std::optional<QDateTime>> deletedAt;
    // Left out of companionFields, and without a column in info().
    Value<qint64> rowid;

    // Needs only id, fullName and email; role, isActive and both time stamps have column defaults,
    // and the other columns are nullable.
    static UsersCompanion insert(QString id, QString fullName, QString email)
    {
        UsersCompanion c;
        c.id = std::move(id);
        c.fullName = std::move(fullName);
        c.email = std::move(email);
        return c;
    }
    bool operator==(const UsersCompanion &o) const;
    QString toString() const;
};

template <> struct TableTraits<User> {
    using Record = User;
    using Companion = UsersCompanion;
    static constexpr const char *recordName = "User";
    static constexpr const char *companionName = "UsersCompanion";
    // The 13 members stand in the same order as the columns in info() and the companion list;
    // extend all three together.
    static constexpr auto recordFields =
        fields<&User::id, &User::legacyId, &User::branchId, &User::fullName, &User::title, &User::tc, &User::email,
               &User::phone, &User::role, &User::isActive, &User::createdAt, &User::updatedAt, &User::deletedAt>;
    static constexpr auto companionFields =
        fields<&UsersCompanion::id, &UsersCompanion::legacyId, &UsersCompanion::branchId, &UsersCompanion::fullName,
               &UsersCompanion::title, &UsersCompanion::tc, &UsersCompanion::email, &UsersCompanion::phone,
               &UsersCompanion::role, &UsersCompanion::isActive, &UsersCompanion::createdAt, &UsersCompanion::updatedAt,
               &UsersCompanion::deletedAt>;
    static const TableInfo &info();
};

using UsersTable = Table<User>;
extern template class Table<User>;

// One user's link to one branch. The row is identified by the pair of ids, so changing either one
// makes it a different link.
struct UserBranche {
    QString userId;
    QString branchId;
    // Lets a link be marked as ended without removing the row, so code that reads the links has to
    // look at this field to tell the two cases apart.
    std::optional<QDateTime> deletedAt;

    bool operator==(const UserBranche &o) const;
    QString toString() const;
    Json toJson() const;
};

struct UserBranchesCompanion {
    Value<QString> userId;
    Value<QString> branchId;
    Value<std::optional<QDateTime>> deletedAt;
    Value<qint64> rowid;

    // Both key parts are required, and both are plain QString, so the compiler won't notice if
    // they are swapped.
    static UserBranchesCompanion insert(QString userId, QString branchId)
    {
        UserBranchesCompanion c;
        c.userId = std::move(userId);
        c.branchId = std::move(branchId);
        return c;
    }
    bool operator==(const UserBranchesCompanion &o) const;
    QString toString() const;
};

// The field lists hold three members each, in the order user, branch, deletion time, as in info().
template <> struct TableTraits<UserBranche> {
    using Record = UserBranche;
    using Companion = UserBranchesCompanion;
    static constexpr const char *recordName = "UserBranche";
    static constexpr const char *companionName = "UserBranchesCompanion";
    static constexpr auto recordFields = fields<&UserBranche::userId, &UserBranche::branchId, &UserBranche::deletedAt>;
    static constexpr auto companionFields =
        fields<&UserBranchesCompanion::userId, &UserBranchesCompanion::branchId, &UserBranchesCompanion::deletedAt>;
    static const TableInfo &info();
};

using UserBranchesTable = Table<UserBranche>;
extern template class Table<UserBranche>;

// One permission held by one user. A user with three permissions has three rows, and a user with
// none has no row at all.
struct UserPermission {
    QString userId;
    QString permission;
    std::optional<QDateTime> deletedAt;

    bool operator==(const UserPermission &o) const;
    QString toString() const;
    Json toJson() const;
};

// Mirrors UserPermission for writes, with rowid as the extra field.
struct UserPermissionsCompanion {
    Value<QString> userId;
    Value<QString> permission;
    Value<std::optional<QDateTime>> deletedAt;
    Value<qint64> rowid;

    // The permission text is moved in unchecked; the 1 to 50 character limit is declared on the
    // column in info().
    static UserPermissionsCompanion insert(QString userId, QString permission)
    {
        UserPermissionsCompanion c;
        c.userId = std::move(userId);
        c.permission = std::move(permission);
        return c;
    }
    bool operator==(const UserPermissionsCompanion &o) const;
    QString toString() const;
};

// Once these traits are declared, Table<UserPermission> can be used like the tables above.
template <> struct TableTraits<UserPermission> {
    using Record = UserPermission;
    using Companion = UserPermissionsCompanion;
    static constexpr const char *recordName = "UserPermission";
    static constexpr const char *companionName = "UserPermissionsCompanion";
    static constexpr auto recordFields =
        fields<&UserPermission::userId, &UserPermission::permission, &UserPermission::deletedAt>;
    static constexpr auto companionFields =
        fields<&UserPermissionsCompanion::userId, &UserPermissionsCompanion::permission,
               &UserPermissionsCompanion::deletedAt>;
    static const TableInfo &info();
};

using UserPermissionsTable = Table<UserPermission>;
// Pairs with the last explicit instantiation in the source file.
extern template class Table<UserPermission>;

} // namespace kav::db
