/*
 * Defines the columns of the enrollments and installments tables and gives the records and the
 * value set their equality, text and JSON through the table layer's generic helpers. Each info()
 * builds its TableInfo at the first call and hands out that same object from then on. The columns
 * stand in the order of recordFields in the header, so a new column means changing the struct, the
 * field lists and the list here together, and for enrollments the value set as well.
 */
#include "core/database/schema/enrollment_tables.h"

#include "core/database/stored_policy.h"

namespace kav::db {

// The record keeps no decoded policy: the stored text is handed over at each call, so a change to
// educationPolicy shows at the next one. A caller that needs several rules can hold on to the
// result.
EducationPolicy Enrollment::educationRules() const
{
    return storedEducationPolicy(educationPolicy);
}

// A function-local static is initialised once, even when several threads make the first call, and
// the returned reference stays valid while the program runs.
const TableInfo &TableTraits<Enrollment>::info()
{
    // A column added here reaches existing files through _migrateTableColumns: one that is
    // nullable without default, like service_id, can be added in place, while one like
    // deposit_cents, with its default of 0, makes the whole table be rebuilt. Defaults act only on
    // an insert that leaves the column out; total_hours then becomes 24, although a record built
    // in code starts at 0.
    static const TableInfo table(
        QStringLiteral("enrollments"),
        {
            textColumn(QStringLiteral("id"), QStringLiteral("id")),
            intColumn(QStringLiteral("legacy_id"), QStringLiteral("legacyId")).nullable(),
            textColumn(QStringLiteral("branch_id"), QStringLiteral("branchId"))
                .references(QStringLiteral("branches"), QStringLiteral("id")),
            textColumn(QStringLiteral("student_id"), QStringLiteral("studentId"))
                .references(QStringLiteral("students"), QStringLiteral("id")),
            intColumn(QStringLiteral("months"), QStringLiteral("months")),
            intColumn(QStringLiteral("total_price_cents"), QStringLiteral("totalPriceCents"))
                .withDefault(SqlDefault::ofInteger(0)),
            intColumn(QStringLiteral("deposit_cents"), QStringLiteral("depositCents"))
                .withDefault(SqlDefault::ofInteger(0)),
            textColumn(QStringLiteral("service_id"), QStringLiteral("serviceId"))
                .nullable()
                .references(QStringLiteral("services"), QStringLiteral("id")),
            intColumn(QStringLiteral("advance_balance_cents"), QStringLiteral("advanceBalanceCents"))
                .withDefault(SqlDefault::ofInteger(0)),
            dateTimeColumn(QStringLiteral("start_date"), QStringLiteral("startDate")).nullable(),
            intColumn(QStringLiteral("total_hours"), QStringLiteral("totalHours"))
                .withDefault(SqlDefault::ofInteger(24)),
            intColumn(QStringLiteral("monthly_hours"), QStringLiteral("monthlyHours"))
                .withDefault(SqlDefault::ofInteger(24)),
            textColumn(QStringLiteral("monthly_days"), QStringLiteral("monthlyDays")).nullable(),
            textColumn(QStringLiteral("lesson_schedule"), QStringLiteral("lessonSchedule")).nullable(),
            textColumn(QStringLiteral("education_policy"), QStringLiteral("educationPolicy")).nullable(),
            textColumn(QStringLiteral("status"), QStringLiteral("status"))
                .withDefault(SqlDefault::ofText(QStringLiteral("active"))),
            dateTimeColumn(QStringLiteral("created_at"), QStringLiteral("createdAt")).withDefault(SqlDefault::now()),
            dateTimeColumn(QStringLiteral("updated_at"), QStringLiteral("updatedAt")).withDefault(SqlDefault::now()),
            dateTimeColumn(QStringLiteral("deleted_at"), QStringLiteral("deletedAt")).nullable(),
        },
        {QStringLiteral("id")});
    return table;
}

// The record type has to be named, as the argument is the value set and the helper cannot deduce
// the table from it. Equality is that of the two column results, not a member-by-member comparison
// written out here.
bool EnrollmentsCompanion::operator==(const EnrollmentsCompanion &o) const
{
    return companionColumns<Enrollment>(*this) == companionColumns<Enrollment>(o);
}

QString EnrollmentsCompanion::toString() const
{
    return companionText<Enrollment>(*this);
}

const TableInfo &TableTraits<Installment>::info()
{
    // The field sequence is stored in the column seq, so SQL must use the short name. The last
    // argument pairs enrollment_id with seq as a column group of its own, beside the primary key
    // id.
    static const TableInfo table(
        QStringLiteral("installments"),
        {
            textColumn(QStringLiteral("id"), QStringLiteral("id")),
            intColumn(QStringLiteral("legacy_id"), QStringLiteral("legacyId")).nullable(),
            textColumn(QStringLiteral("enrollment_id"), QStringLiteral("enrollmentId"))
                .references(QStringLiteral("enrollments"), QStringLiteral("id")),
            intColumn(QStringLiteral("seq"), QStringLiteral("sequence")),
            dateTimeColumn(QStringLiteral("due_date"), QStringLiteral("dueDate")),
            intColumn(QStringLiteral("amount_cents"), QStringLiteral("amountCents"))
                .withDefault(SqlDefault::ofInteger(0)),
            intColumn(QStringLiteral("paid_amount_cents"), QStringLiteral("paidAmountCents"))
                .withDefault(SqlDefault::ofInteger(0)),
            textColumn(QStringLiteral("status"), QStringLiteral("status"))
                .withDefault(SqlDefault::ofText(QStringLiteral("pending"))),
            dateTimeColumn(QStringLiteral("created_at"), QStringLiteral("createdAt")).withDefault(SqlDefault::now()),
            dateTimeColumn(QStringLiteral("updated_at"), QStringLiteral("updatedAt")).withDefault(SqlDefault::now()),
            dateTimeColumn(QStringLiteral("deleted_at"), QStringLiteral("deletedAt")).nullable(),
        },
        {QStringLiteral("id")}, {{QStringLiteral("enrollment_id"), QStringLiteral("seq")}});
    return table;
}

// The record functions from here on pass the whole object to a shared helper, so no member is
// named here and a new field needs no edit in them.
bool Enrollment::operator==(const Enrollment &o) const
{
    return recordEquals(*this, o);
}

QString Enrollment::toString() const
{
    return recordText(*this);
}

Json Enrollment::toJson() const
{
    return recordJson(*this);
}

bool Installment::operator==(const Installment &o) const
{
    return recordEquals(*this, o);
}

QString Installment::toString() const
{
    return recordText(*this);
}

Json Installment::toJson() const
{
    return recordJson(*this);
}

// Matches the extern template declaration in the header: other sources that include it do not
// instantiate Table<Enrollment> themselves and link against this one. Without this line their
// calls would stay unresolved.
template class Table<Enrollment>;

} // namespace kav::db
