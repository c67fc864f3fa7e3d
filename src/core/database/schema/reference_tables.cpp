/*
 * Defines the columns of the branches, schools, professions and services tables and the functions
 * declared for their records and companions. Branches have their own column list, while the other
 * three get theirs from one shared builder, so a change there reaches all three tables. Services
 * alone carry an education policy, stored as text and decoded on request by educationRules().
 * Comparison, text and JSON output forward to the generic helpers.
 */
#include "core/database/schema/reference_tables.h"

#include "core/database/stored_policy.h"

namespace kav::db {

// Decodes the current text on each call and caches nothing, so a changed educationPolicy takes
// effect at the next call, and a caller in a loop pays for the decoding each time.
EducationPolicy Service::educationRules() const
{
    return storedEducationPolicy(educationPolicy);
}

const TableInfo &TableTraits<Branche>::info()
{
    // A code is unique across the whole table, and that counts branches with deleted_at set: a
    // code used by a branch in the trash is still taken. The length ranges start at 1, so an empty
    // name or code falls outside them. A branch is active unless the insert says otherwise.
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

QString BranchesCompanion::toString() const
{
    return companionText<Branche>(*this);
}

namespace {
// The three lookup lists share their columns; only the name and the policy differ.
std::vector<Column> lookupColumns(bool withEducationPolicy)
{
    // Returns a fresh vector per call, so each table owns its columns. With false it yields six
    // columns and with true seven, matching the six members listed for School and Profession and
    // the seven for Service.
    std::vector<Column> cols{
        textColumn(QStringLiteral("id"), QStringLiteral("id")),
        intColumn(QStringLiteral("legacy_id"), QStringLiteral("legacyId")).nullable(),
    };
    // Inserted at this point, not at the end, so that the column sits between legacy_id and name,
    // just as educationPolicy does in the field lists of Service.
    if (withEducationPolicy)
        cols.push_back(textColumn(QStringLiteral("education_policy"), QStringLiteral("educationPolicy")).nullable());
    // Names are limited in length but not unique, so two schools may share one; code that needs a
    // single row should go by id.
    cols.push_back(textColumn(QStringLiteral("name"), QStringLiteral("name")).length(1, 190));
    cols.push_back(
        dateTimeColumn(QStringLiteral("created_at"), QStringLiteral("createdAt")).withDefault(SqlDefault::now()));
    cols.push_back(
        dateTimeColumn(QStringLiteral("updated_at"), QStringLiteral("updatedAt")).withDefault(SqlDefault::now()));
    // Null marks a live entry, and rows stay in the table after deletion, so older records can
    // still show the school, profession or service they name.
    cols.push_back(dateTimeColumn(QStringLiteral("deleted_at"), QStringLiteral("deletedAt")).nullable());
    return cols;
}
} // namespace

const TableInfo &TableTraits<School>::info()
{
    // The builder runs only on the first call, when the static is initialised; C++ makes that
    // initialisation safe across threads.
    static const TableInfo table(QStringLiteral("schools"), lookupColumns(false), {QStringLiteral("id")});
    return table;
}

bool SchoolsCompanion::operator==(const SchoolsCompanion &o) const
{
    return companionColumns<School>(*this) == companionColumns<School>(o);
}

QString SchoolsCompanion::toString() const
{
    return companionText<School>(*this);
}

const TableInfo &TableTraits<Profession>::info()
{
    static const TableInfo table(QStringLiteral("professions"), lookupColumns(false), {QStringLiteral("id")});
    return table;
}

bool ProfessionsCompanion::operator==(const ProfessionsCompanion &o) const
{
    return companionColumns<Profession>(*this) == companionColumns<Profession>(o);
}

QString ProfessionsCompanion::toString() const
{
    return companionText<Profession>(*this);
}

const TableInfo &TableTraits<Service>::info()
{
    // The only call that passes true. Passing false would leave Service with a member that has no
    // column behind it.
    static const TableInfo table(QStringLiteral("services"), lookupColumns(true), {QStringLiteral("id")});
    return table;
}

bool ServicesCompanion::operator==(const ServicesCompanion &o) const
{
    // Compares the columns built from each companion, not the structs member by member, so rowid,
    // which is missing from companionFields, is not a field to rely on here.
    return companionColumns<Service>(*this) == companionColumns<Service>(o);
}

QString ServicesCompanion::toString() const
{
    return companionText<Service>(*this);
}

bool Branche::operator==(const Branche &o) const
{
    return recordEquals(*this, o);
}

QString Branche::toString() const
{
    return recordText(*this);
}

Json Branche::toJson() const
{
    return recordJson(*this);
}

bool School::operator==(const School &o) const
{
    return recordEquals(*this, o);
}

QString School::toString() const
{
    return recordText(*this);
}

Json School::toJson() const
{
    return recordJson(*this);
}

bool Profession::operator==(const Profession &o) const
{
    return recordEquals(*this, o);
}

QString Profession::toString() const
{
    return recordText(*this);
}

Json Profession::toJson() const
{
    return recordJson(*this);
}

bool Service::operator==(const Service &o) const
{
    return recordEquals(*this, o);
}

QString Service::toString() const
{
    return recordText(*this);
}

Json Service::toJson() const
{
    // Writes out the stored record. The policy goes through as the text held in educationPolicy;
    // educationRules() is not called, so a text that fails to decode does not raise its error
    // here.
    return recordJson(*this);
}

// One line per table declared extern in the header. A new lookup list needs its own line here, or
// files using its Table fail at link time.
template class Table<Branche>;
template class Table<School>;
template class Table<Profession>;
template class Table<Service>;

} // namespace kav::db
