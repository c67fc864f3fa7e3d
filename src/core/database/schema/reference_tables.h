#pragma once

// Reference data shared by every branch: branches and the three lookup lists.

#include "core/database/table.h"

namespace kav::db {

struct Branche {
    QString id;
    std::optional<qint64> legacyId;
    QString name;
    QString code;
    std::optional<QString> address;
    std::optional<QString> phone;
    bool isActive = true;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;

    bool operator==(const Branche &o) const { return recordEquals(*this, o); }
    QString toString() const { return recordText(*this); }
    Json toJson() const { return recordJson(*this); }
};

struct BranchesCompanion {
    Value<QString> id;
    Value<std::optional<qint64>> legacyId;
    Value<QString> name;
    Value<QString> code;
    Value<std::optional<QString>> address;
    Value<std::optional<QString>> phone;
    Value<bool> isActive;
    Value<QDateTime> createdAt;
    Value<QDateTime> updatedAt;
    Value<std::optional<QDateTime>> deletedAt;
    Value<qint64> rowid;

    static BranchesCompanion insert(QString id, QString name, QString code)
    {
        BranchesCompanion c;
        c.id = std::move(id);
        c.name = std::move(name);
        c.code = std::move(code);
        return c;
    }
    bool operator==(const BranchesCompanion &o) const;
    QString toString() const;
};

template <> struct TableTraits<Branche> {
    using Record = Branche;
    using Companion = BranchesCompanion;
    static constexpr const char *recordName = "Branche";
    static constexpr const char *companionName = "BranchesCompanion";
    static constexpr auto recordFields =
        std::make_tuple(&Branche::id, &Branche::legacyId, &Branche::name, &Branche::code, &Branche::address,
                        &Branche::phone, &Branche::isActive, &Branche::createdAt, &Branche::updatedAt,
                        &Branche::deletedAt);
    static constexpr auto companionFields = std::make_tuple(
        &BranchesCompanion::id, &BranchesCompanion::legacyId, &BranchesCompanion::name, &BranchesCompanion::code,
        &BranchesCompanion::address, &BranchesCompanion::phone, &BranchesCompanion::isActive,
        &BranchesCompanion::createdAt, &BranchesCompanion::updatedAt, &BranchesCompanion::deletedAt);
    static const TableInfo &info();
};

using BranchesTable = Table<Branche>;

} // namespace kav::db
