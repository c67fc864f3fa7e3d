/*
 * Defines the column lists of the students and guardians tables and the out-of-line members of
 * their records and companions. Each info() builds its TableInfo once and hands out the same
 * object from then on. Comparison, text and JSON are passed to shared templates, which work from
 * the record type. The explicit instantiations at the end supply the Table code that the header
 * tells other units not to generate.
 */
#include "core/database/schema/student_tables.h"

namespace kav::db {

// Describes each column by its SQL name and its C++ member name, followed by nullability, length
// limits, references and defaults. The last argument names the key column. A new column has to be
// added here, in both structs and in both field lists of the traits.
const TableInfo &TableTraits<Student>::info()
{
    // A function-local static is initialized once, even with concurrent first calls, and does not
    // depend on the start-up order of other units. In the column list, first_name takes 1 to 80
    // characters, while last_name has only the upper limit, so an empty last name fits but an
    // empty first name does not. created_by_user_id is plain text without a reference, which suits
    // the schema order, where users are listed after students.
    static const TableInfo table(
        QStringLiteral("students"),
        {
            textColumn(QStringLiteral("id"), QStringLiteral("id")),
            intColumn(QStringLiteral("legacy_id"), QStringLiteral("legacyId")).nullable(),
            textColumn(QStringLiteral("branch_id"), QStringLiteral("branchId"))
                .references(QStringLiteral("branches"), QStringLiteral("id")),
            textColumn(QStringLiteral("first_name"), QStringLiteral("firstName")).length(1, 80),
            textColumn(QStringLiteral("last_name"), QStringLiteral("lastName")).length(std::nullopt, 80),
            textColumn(QStringLiteral("tc"), QStringLiteral("tc")).nullable().length(std::nullopt, 11),
            textColumn(QStringLiteral("school_id"), QStringLiteral("schoolId"))
                .nullable()
                .references(QStringLiteral("schools"), QStringLiteral("id")),
            textColumn(QStringLiteral("phone"), QStringLiteral("phone")).nullable(),
            textColumn(QStringLiteral("phone_area_code"), QStringLiteral("phoneAreaCode"))
                .withDefault(SqlDefault::ofText(QStringLiteral("+90"))),
            textColumn(QStringLiteral("email"), QStringLiteral("email")).nullable(),
            textColumn(QStringLiteral("grade_level"), QStringLiteral("gradeLevel")).nullable(),
            textColumn(QStringLiteral("photo_filename"), QStringLiteral("photoFilename")).nullable(),
            textColumn(QStringLiteral("address"), QStringLiteral("address")).nullable(),
            textColumn(QStringLiteral("notes"), QStringLiteral("notes")).nullable(),
            boolColumn(QStringLiteral("is_active"), QStringLiteral("isActive")).withDefault(SqlDefault::ofTrue()),
            dateTimeColumn(QStringLiteral("registration_date"), QStringLiteral("registrationDate"))
                .withDefault(SqlDefault::now()),
            textColumn(QStringLiteral("education_status"), QStringLiteral("educationStatus"))
                .withDefault(SqlDefault::ofText(QStringLiteral("continuing"))),
            textColumn(QStringLiteral("created_by_user_id"), QStringLiteral("createdByUserId")).nullable(),
            dateTimeColumn(QStringLiteral("created_at"), QStringLiteral("createdAt")),
            dateTimeColumn(QStringLiteral("updated_at"), QStringLiteral("updatedAt")),
            dateTimeColumn(QStringLiteral("deleted_at"), QStringLiteral("deletedAt")).nullable(),
            textColumn(QStringLiteral("sync_state"), QStringLiteral("syncState"))
                .withDefault(SqlDefault::ofText(QStringLiteral("pending"))),
        },
        {QStringLiteral("id")});
    return table;
}

// Compares the column sets of two companions instead of naming each member here, so a new field
// needs no change in this function.
bool StudentsCompanion::operator==(const StudentsCompanion &o) const
{
    // Student is spelled out because the argument is a companion, from which the record type that
    // selects the traits can't be deduced.
    return companionColumns<Student>(*this) == companionColumns<Student>(o);
}

QString StudentsCompanion::toString() const
{
    return companionText<Student>(*this);
}

// A guardian row belongs to one student through the required student_id, so one student can have
// several guardians. The profession is optional, and a null there means no reference.
const TableInfo &TableTraits<Guardian>::info()
{
    // full_name is required and limited to 140 characters, while first_name and last_name may be
    // null and carry no limit. Nothing here builds full_name from the two parts, so whoever writes
    // the row supplies it. Both time stamps default to the current time, and both area codes
    // default to +90 even when the phone number beside them is null.
    static const TableInfo table(
        QStringLiteral("guardians"),
        {
            textColumn(QStringLiteral("id"), QStringLiteral("id")),
            intColumn(QStringLiteral("legacy_id"), QStringLiteral("legacyId")).nullable(),
            textColumn(QStringLiteral("student_id"), QStringLiteral("studentId"))
                .references(QStringLiteral("students"), QStringLiteral("id")),
            textColumn(QStringLiteral("relation"), QStringLiteral("relation"))
                .withDefault(SqlDefault::ofText(QStringLiteral("guardian"))),
            textColumn(QStringLiteral("status"), QStringLiteral("status"))
                .withDefault(SqlDefault::ofText(QStringLiteral("active"))),
            textColumn(QStringLiteral("first_name"), QStringLiteral("firstName")).nullable(),
            textColumn(QStringLiteral("last_name"), QStringLiteral("lastName")).nullable(),
            textColumn(QStringLiteral("full_name"), QStringLiteral("fullName")).length(std::nullopt, 140),
            textColumn(QStringLiteral("phone"), QStringLiteral("phone")).nullable(),
            textColumn(QStringLiteral("phone_area_code"), QStringLiteral("phoneAreaCode"))
                .withDefault(SqlDefault::ofText(QStringLiteral("+90"))),
            textColumn(QStringLiteral("email"), QStringLiteral("email")).nullable(),
            textColumn(QStringLiteral("business_phone"), QStringLiteral("businessPhone")).nullable(),
            textColumn(QStringLiteral("business_phone_area_code"), QStringLiteral("businessPhoneAreaCode"))
                .withDefault(SqlDefault::ofText(QStringLiteral("+90"))),
            textColumn(QStringLiteral("business_address"), QStringLiteral("businessAddress")).nullable(),
            textColumn(QStringLiteral("occupation"), QStringLiteral("occupation")).nullable(),
            textColumn(QStringLiteral("tc"), QStringLiteral("tc")).nullable().length(std::nullopt, 11),
            textColumn(QStringLiteral("profession_id"), QStringLiteral("professionId"))
                .nullable()
                .references(QStringLiteral("professions"), QStringLiteral("id")),
            dateTimeColumn(QStringLiteral("created_at"), QStringLiteral("createdAt")).withDefault(SqlDefault::now()),
            dateTimeColumn(QStringLiteral("updated_at"), QStringLiteral("updatedAt")).withDefault(SqlDefault::now()),
            dateTimeColumn(QStringLiteral("deleted_at"), QStringLiteral("deletedAt")).nullable(),
        },
        {QStringLiteral("id")});
    return table;
}

// Works like the comparison of StudentsCompanion, but over the columns of Guardian.
bool GuardiansCompanion::operator==(const GuardiansCompanion &o) const
{
    return companionColumns<Guardian>(*this) == companionColumns<Guardian>(o);
}

QString GuardiansCompanion::toString() const
{
    return companionText<Guardian>(*this);
}

// The record itself is the argument here, so the helper can deduce the type and needs no explicit
// template argument.
bool Student::operator==(const Student &o) const
{
    return recordEquals(*this, o);
}

QString Student::toString() const
{
    return recordText(*this);
}

// Shares the pattern of toString(): the member is a thin entry point, and the output follows from
// the shared helper.
Json Student::toJson() const
{
    return recordJson(*this);
}

bool Guardian::operator==(const Guardian &o) const
{
    return recordEquals(*this, o);
}

QString Guardian::toString() const
{
    return recordText(*this);
}

Json Guardian::toJson() const
{
    return recordJson(*this);
}

// These two lines match the extern template declarations in the header. Without them, units that
// use Table<Student> or Table<Guardian> would fail to link. They also instantiate every member of
// the class template, so a mistake in the traits tends to show up while compiling this unit.
template class Table<Student>;
template class Table<Guardian>;

} // namespace kav::db
