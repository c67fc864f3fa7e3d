/*
 * Declares the record, companion and traits for branches, schools, professions and services. A
 * record is a full row read from the database; a companion is a set of column values to write,
 * started with insert() and extended field by field. TableTraits ties the pair to its member lists
 * and to the column definitions returned by info(), and Table is instantiated from that. Schools
 * and professions have the same shape, and a service adds a stored education policy that
 * educationRules() turns into usable rules.
 */
#pragma once

// Reference data shared by every branch: branches and the three lookup lists.

#include "core/database/table.h"
#include "core/education/education_policy.h"

namespace kav::db {

// The branch that every new database starts with.
inline constexpr const char *kCentralBranchId = "00000000-0000-4000-8000-000000000001";

// The record name is spelled this way throughout, including in the recordName string, so renaming
// the struct means changing that string by hand as well.
struct Branche {
    QString id;
    std::optional<qint64> legacyId;
    QString name;
    // Unique among all branches and 1 to 30 characters long. The limits belong to the column
    // definition; nothing in this struct checks them.
    QString code;
    std::optional<QString> address;
    std::optional<QString> phone;
    // Separate from deletedAt: an inactive branch is still a live row, whereas a deleted one has a
    // time in deletedAt.
    bool isActive = true;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;

    bool operator==(const Branche &o) const;
    QString toString() const;
    Json toJson() const;
};

// Values for writing a branch. Clearing a phone number takes a Value that holds an empty optional,
// since an untouched field means that the column is not part of the write.
struct BranchesCompanion {
    Value<QString> id;
    Value<std::optional<qint64>> legacyId;
    Value<QString> name;
    Value<QString> code;
    Value<std::optional<QString>> address;
    Value<std::optional<QString>> phone;
    // Left alone by insert(), in which case the column's default of true applies.
    Value<bool> isActive;
    Value<QDateTime> createdAt;
    Value<QDateTime> updatedAt;
    Value<std::optional<QDateTime>> deletedAt;
    // Not a member of Branche and not in companionFields, so it is set and read directly or not at
    // all.
    Value<qint64> rowid;

    // Three texts in a row, so a swapped name and code compile without complaint. The result is
    // not checked here: an empty code is accepted at this point and conflicts with the column's
    // range later.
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

// Code that works on any table takes its types and names from here, so it needs no knowledge of
// branches as such.
template <> struct TableTraits<Branche> {
    using Record = Branche;
    using Companion = BranchesCompanion;
    static constexpr const char *recordName = "Branche";
    static constexpr const char *companionName = "BranchesCompanion";
    // Ten members in column order. A pointer to a member that was renamed fails to compile, but a
    // new member that is not listed goes unnoticed.
    static constexpr auto recordFields =
        fields<&Branche::id, &Branche::legacyId, &Branche::name, &Branche::code, &Branche::address, &Branche::phone,
               &Branche::isActive, &Branche::createdAt, &Branche::updatedAt, &Branche::deletedAt>;
    static constexpr auto companionFields =
        fields<&BranchesCompanion::id, &BranchesCompanion::legacyId, &BranchesCompanion::name, &BranchesCompanion::code,
               &BranchesCompanion::address, &BranchesCompanion::phone, &BranchesCompanion::isActive,
               &BranchesCompanion::createdAt, &BranchesCompanion::updatedAt, &BranchesCompanion::deletedAt>;
    static const TableInfo &info();
};

using BranchesTable = Table<Branche>;
// Placed after the specialisation, since instantiating Table<Branche> needs these traits.
extern template class Table<Branche>;

// Has the same members as Profession but is a type of its own, so a school cannot be passed where
// a profession is expected and each gets its own Table.
struct School {
    QString id;
    std::optional<qint64> legacyId;
    QString name;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;

    bool operator==(const School &o) const;
    QString toString() const;
    Json toJson() const;
};

struct SchoolsCompanion {
    Value<QString> id;
    Value<std::optional<qint64>> legacyId;
    Value<QString> name;
    Value<QDateTime> createdAt;
    Value<QDateTime> updatedAt;
    Value<std::optional<QDateTime>> deletedAt;
    Value<qint64> rowid;

    // The id comes from the caller and is the text primary key; nothing here generates one.
    static SchoolsCompanion insert(QString id, QString name)
    {
        SchoolsCompanion c;
        c.id = std::move(id);
        c.name = std::move(name);
        return c;
    }
    bool operator==(const SchoolsCompanion &o) const;
    QString toString() const;
};

// The strings are plain literals, so they can be used at compile time and do not depend on the
// initialisation order of other static objects.
template <> struct TableTraits<School> {
    using Record = School;
    using Companion = SchoolsCompanion;
    static constexpr const char *recordName = "School";
    static constexpr const char *companionName = "SchoolsCompanion";
    static constexpr auto recordFields = fields<&School::id, &School::legacyId, &School::name, &School::createdAt,
                                                &School::updatedAt, &School::deletedAt>;
    static constexpr auto companionFields =
        fields<&SchoolsCompanion::id, &SchoolsCompanion::legacyId, &SchoolsCompanion::name,
               &SchoolsCompanion::createdAt, &SchoolsCompanion::updatedAt, &SchoolsCompanion::deletedAt>;
    static const TableInfo &info();
};

using SchoolsTable = Table<School>;
extern template class Table<School>;

struct Profession {
    QString id;
    std::optional<qint64> legacyId;
    QString name;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;

    bool operator==(const Profession &o) const;
    QString toString() const;
    Json toJson() const;
};

// Kept separate from SchoolsCompanion despite equal fields, because the traits link each companion
// to exactly one record.
struct ProfessionsCompanion {
    Value<QString> id;
    Value<std::optional<qint64>> legacyId;
    Value<QString> name;
    Value<QDateTime> createdAt;
    Value<QDateTime> updatedAt;
    Value<std::optional<QDateTime>> deletedAt;
    Value<qint64> rowid;

    // Sets id and name and leaves the times untouched, so the column defaults fill in the moment
    // of the insert.
    static ProfessionsCompanion insert(QString id, QString name)
    {
        ProfessionsCompanion c;
        c.id = std::move(id);
        c.name = std::move(name);
        return c;
    }
    bool operator==(const ProfessionsCompanion &o) const;
    QString toString() const;
};

template <> struct TableTraits<Profession> {
    using Record = Profession;
    using Companion = ProfessionsCompanion;
    static constexpr const char *recordName = "Profession";
    static constexpr const char *companionName = "ProfessionsCompanion";
    static constexpr auto recordFields = fields<&Profession::id, &Profession::legacyId, &Profession::name,
                                                &Profession::createdAt, &Profession::updatedAt, &Profession::deletedAt>;
    static constexpr auto companionFields =
        fields<&ProfessionsCompanion::id, &ProfessionsCompanion::legacyId, &ProfessionsCompanion::name,
               &ProfessionsCompanion::createdAt, &ProfessionsCompanion::updatedAt, &ProfessionsCompanion::deletedAt>;
    static const TableInfo &info();
};

using ProfessionsTable = Table<Profession>;
extern template class Table<Profession>;

// Holds the policy as raw text, so reading a row does not fail on a bad policy; the error appears
// when educationRules() is called.
struct Service {
    QString id;
    std::optional<qint64> legacyId;
    // JSON text of the service's education policy; none reads as the default policy.
    std::optional<QString> educationPolicy;
    QString name;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;

    // The rules new plans of the service take over; the default policy when none is
    // stored. Throws the decoding errors of a stored text that is not a valid policy.
    EducationPolicy educationRules() const;

    bool operator==(const Service &o) const;
    QString toString() const;
    Json toJson() const;
};

struct ServicesCompanion {
    Value<QString> id;
    Value<std::optional<qint64>> legacyId;
    // Three states matter: untouched keeps the stored policy, an empty optional removes it so that
    // the service falls back to the default, and a text replaces it.
    Value<std::optional<QString>> educationPolicy;
    Value<QString> name;
    Value<QDateTime> createdAt;
    Value<QDateTime> updatedAt;
    Value<std::optional<QDateTime>> deletedAt;
    Value<qint64> rowid;

    // A service made this way has no policy text, so its educationRules() gives the default policy
    // until one is stored.
    static ServicesCompanion insert(QString id, QString name)
    {
        ServicesCompanion c;
        c.id = std::move(id);
        c.name = std::move(name);
        return c;
    }
    bool operator==(const ServicesCompanion &o) const;
    QString toString() const;
};

template <> struct TableTraits<Service> {
    using Record = Service;
    using Companion = ServicesCompanion;
    static constexpr const char *recordName = "Service";
    static constexpr const char *companionName = "ServicesCompanion";
    // Seven members, one more than the other lookup lists; educationPolicy stands third, where the
    // shared column builder puts its column.
    static constexpr auto recordFields =
        fields<&Service::id, &Service::legacyId, &Service::educationPolicy, &Service::name, &Service::createdAt,
               &Service::updatedAt, &Service::deletedAt>;
    static constexpr auto companionFields =
        fields<&ServicesCompanion::id, &ServicesCompanion::legacyId, &ServicesCompanion::educationPolicy,
               &ServicesCompanion::name, &ServicesCompanion::createdAt, &ServicesCompanion::updatedAt,
               &ServicesCompanion::deletedAt>;
    // Defined in the source file beside the shared column builder, which is local to that file.
    static const TableInfo &info();
};

using ServicesTable = Table<Service>;
extern template class Table<Service>;

} // namespace kav::db
