/*
 * Defines the columns of the payments and attendance tables and gives their records and value sets
 * equality, text and JSON. Both tables hang on the same parents: a row must name a student and a
 * branch, and may name an enrollment. Each info() builds its definition on first use and returns
 * that object on later calls, and the remaining functions only pass the object on to the generic
 * helpers. The Table classes for both records are instantiated at the end.
 */
#include "core/database/schema/payment_tables.h"

namespace kav::db {

const TableInfo &TableTraits<Payment>::info()
{
    // enrollment_id is nullable, so a payment can be stored for a student without a plan. When it
    // is set, it must name an existing enrollment if foreign keys are switched on. amount_cents,
    // method and paid_at have no default and have to be given with each insert, while receipt_no
    // may stay null. created_by_user_id is plain text without a reference, so the database does
    // not check that such a user exists. The receiver's name, title and address are stored in the
    // payment row itself, not looked up through a key.
    static const TableInfo table(
        QStringLiteral("payments"),
        {
            textColumn(QStringLiteral("id"), QStringLiteral("id")),
            intColumn(QStringLiteral("legacy_id"), QStringLiteral("legacyId")).nullable(),
            textColumn(QStringLiteral("receipt_no"), QStringLiteral("receiptNo")).nullable(),
            textColumn(QStringLiteral("student_id"), QStringLiteral("studentId"))
                .references(QStringLiteral("students"), QStringLiteral("id")),
            textColumn(QStringLiteral("enrollment_id"), QStringLiteral("enrollmentId"))
                .nullable()
                .references(QStringLiteral("enrollments"), QStringLiteral("id")),
            textColumn(QStringLiteral("branch_id"), QStringLiteral("branchId"))
                .references(QStringLiteral("branches"), QStringLiteral("id")),
            intColumn(QStringLiteral("amount_cents"), QStringLiteral("amountCents")),
            textColumn(QStringLiteral("method"), QStringLiteral("method")),
            dateTimeColumn(QStringLiteral("paid_at"), QStringLiteral("paidAt")),
            textColumn(QStringLiteral("note"), QStringLiteral("note")).nullable(),
            textColumn(QStringLiteral("receiver_name"), QStringLiteral("receiverName")).nullable(),
            textColumn(QStringLiteral("receiver_title"), QStringLiteral("receiverTitle")).nullable(),
            textColumn(QStringLiteral("receiver_address"), QStringLiteral("receiverAddress")).nullable(),
            textColumn(QStringLiteral("created_by_user_id"), QStringLiteral("createdByUserId")).nullable(),
            dateTimeColumn(QStringLiteral("created_at"), QStringLiteral("createdAt")).withDefault(SqlDefault::now()),
            dateTimeColumn(QStringLiteral("updated_at"), QStringLiteral("updatedAt")).withDefault(SqlDefault::now()),
            dateTimeColumn(QStringLiteral("deleted_at"), QStringLiteral("deletedAt")).nullable(),
        },
        {QStringLiteral("id")});
    return table;
}

// Compares the column results of both value sets; the record type is named because it cannot be
// deduced from a PaymentsCompanion.
bool PaymentsCompanion::operator==(const PaymentsCompanion &o) const
{
    return companionColumns<Payment>(*this) == companionColumns<Payment>(o);
}

QString PaymentsCompanion::toString() const
{
    return companionText<Payment>(*this);
}

const TableInfo &TableTraits<AttendanceData>::info()
{
    // An insert that leaves out hours stores 3, so a lesson of another length must set it.
    // attendance_date is a date-time column, so two entries for one day can differ in their time.
    // No column group besides the primary key is given, so this definition does not stop two rows
    // for the same student and day. The default of updated_at acts on insert only; a later update
    // does not move it by itself.
    static const TableInfo table(
        QStringLiteral("attendance"),
        {
            textColumn(QStringLiteral("id"), QStringLiteral("id")),
            intColumn(QStringLiteral("legacy_id"), QStringLiteral("legacyId")).nullable(),
            textColumn(QStringLiteral("branch_id"), QStringLiteral("branchId"))
                .references(QStringLiteral("branches"), QStringLiteral("id")),
            textColumn(QStringLiteral("student_id"), QStringLiteral("studentId"))
                .references(QStringLiteral("students"), QStringLiteral("id")),
            textColumn(QStringLiteral("enrollment_id"), QStringLiteral("enrollmentId"))
                .nullable()
                .references(QStringLiteral("enrollments"), QStringLiteral("id")),
            dateTimeColumn(QStringLiteral("attendance_date"), QStringLiteral("attendanceDate")),
            intColumn(QStringLiteral("hours"), QStringLiteral("hours")).withDefault(SqlDefault::ofInteger(3)),
            textColumn(QStringLiteral("created_by_user_id"), QStringLiteral("createdByUserId")).nullable(),
            dateTimeColumn(QStringLiteral("created_at"), QStringLiteral("createdAt")).withDefault(SqlDefault::now()),
            dateTimeColumn(QStringLiteral("updated_at"), QStringLiteral("updatedAt")).withDefault(SqlDefault::now()),
            dateTimeColumn(QStringLiteral("deleted_at"), QStringLiteral("deletedAt")).nullable(),
        },
        {QStringLiteral("id")});
    return table;
}

// The record is called AttendanceData and the value set AttendanceCompanion; the template argument
// is the record, as in the other tables.
bool AttendanceCompanion::operator==(const AttendanceCompanion &o) const
{
    return companionColumns<AttendanceData>(*this) == companionColumns<AttendanceData>(o);
}

QString AttendanceCompanion::toString() const
{
    return companionText<AttendanceData>(*this);
}

// Payment and AttendanceData leave comparison, text and JSON to the same helpers as the other
// records, so a change in a helper shows in all tables at once.
bool Payment::operator==(const Payment &o) const
{
    return recordEquals(*this, o);
}

QString Payment::toString() const
{
    return recordText(*this);
}

Json Payment::toJson() const
{
    return recordJson(*this);
}

bool AttendanceData::operator==(const AttendanceData &o) const
{
    return recordEquals(*this, o);
}

QString AttendanceData::toString() const
{
    return recordText(*this);
}

Json AttendanceData::toJson() const
{
    return recordJson(*this);
}

// Explicit instantiation generates the class's member functions in this source file, so an error
// in a member shows up when this file is compiled, even if nothing calls that member.
template class Table<Payment>;
template class Table<AttendanceData>;

} // namespace kav::db
