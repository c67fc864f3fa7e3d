#include "core/database/schema/reference_tables.h"

namespace kav::db {

const TableInfo &TableTraits<Branche>::info()
{
    static const TableInfo table(
        QStringLiteral("branches"),
        {
            textColumn(QStringLiteral("id"), QStringLiteral("id")),
            intColumn(QStringLiteral("legacy_id"), QStringLiteral("legacyId")).nullable(),
            textColumn(QStringLiteral("name"), QStringLiteral("name")).length(1, 120),
            textColumn(QStringLiteral("code"), QStringLiteral("code")).unique().length(1, 30),
            textColumn(QStringLiteral("address"), QStringLiteral("address")).nullable(),
            textColumn(QStringLiteral("phone"), QStringLiteral("phone")).nullable(),
            boolColumn(QStringLiteral("is_active"), QStringLiteral("isActive")).withDefault(SqlDefault::ofTrue()),
            dateTimeColumn(QStringLiteral("created_at"), QStringLiteral("createdAt")).withDefault(SqlDefault::now()),
            dateTimeColumn(QStringLiteral("updated_at"), QStringLiteral("updatedAt")).withDefault(SqlDefault::now()),
            dateTimeColumn(QStringLiteral("deleted_at"), QStringLiteral("deletedAt")).nullable(),
        },
        {QStringLiteral("id")});
    return table;
}

bool BranchesCompanion::operator==(const BranchesCompanion &o) const
{
    return companionColumns<Branche>(*this) == companionColumns<Branche>(o);
}

QString BranchesCompanion::toString() const { return companionText<Branche>(*this); }

} // namespace kav::db
