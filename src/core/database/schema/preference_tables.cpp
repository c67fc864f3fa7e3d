/*
 * Supplies the column definitions, comparison, text and JSON functions for saved table layouts and
 * for the WhatsApp message history. Each info() builds its TableInfo on the first call and then
 * hands out the same object. The other functions are thin forwards to generic helpers, so the
 * behaviour of a table is changed in its definition or its traits, not here function by function.
 * The explicit instantiations at the end provide the Table code that the header tells other files
 * not to generate.
 */
#include "core/database/schema/preference_tables.h"

namespace kav::db {

// Callers may keep the returned reference, since the object behind it lives until the program
// ends.
const TableInfo &TableTraits<UserTablePreference>::info()
{
    // Each column pairs its SQL name with its C++ member name; table_name maps to tableNameValue,
    // so the two cannot be derived from each other. After the columns come the primary key and
    // then the set of user, branch and table name that together identify one layout. The defaults
    // for the two times act when a row is inserted; a SQL default does not refresh updated_at on a
    // later update.
    static const TableInfo table(
        QStringLiteral("user_table_preferences"),
        {
            textColumn(QStringLiteral("id"), QStringLiteral("id")),
            intColumn(QStringLiteral("legacy_id"), QStringLiteral("legacyId")).nullable(),
            textColumn(QStringLiteral("user_id"), QStringLiteral("userId"))
                .references(QStringLiteral("users"), QStringLiteral("id")),
            textColumn(QStringLiteral("branch_id"), QStringLiteral("branchId"))
                .references(QStringLiteral("branches"), QStringLiteral("id")),
            textColumn(QStringLiteral("table_name"), QStringLiteral("tableNameValue")),
            textColumn(QStringLiteral("column_order"), QStringLiteral("columnOrder")).nullable(),
            textColumn(QStringLiteral("visible_columns"), QStringLiteral("visibleColumns")).nullable(),
            textColumn(QStringLiteral("column_widths"), QStringLiteral("columnWidths")).nullable(),
            dateTimeColumn(QStringLiteral("created_at"), QStringLiteral("createdAt")).withDefault(SqlDefault::now()),
            dateTimeColumn(QStringLiteral("updated_at"), QStringLiteral("updatedAt")).withDefault(SqlDefault::now()),
        },
        {QStringLiteral("id")},
        {{QStringLiteral("user_id"), QStringLiteral("branch_id"), QStringLiteral("table_name")}});
    return table;
}

bool UserTablePreferencesCompanion::operator==(const UserTablePreferencesCompanion &o) const
{
    // The record type is spelled out because it selects the traits, while the argument is the
    // companion. Both sides must name the same record.
    return companionColumns<UserTablePreference>(*this) == companionColumns<UserTablePreference>(o);
}

QString UserTablePreferencesCompanion::toString() const
{
    return companionText<UserTablePreference>(*this);
}

const TableInfo &TableTraits<WhatsappMessageHistoryData>::info()
{
    // Unlike created_at, sent_at has no default, which is why insert() asks for it. The student is
    // a real reference, so with foreign keys enforced a message needs an existing student.
    static const TableInfo table(
        QStringLiteral("whatsapp_message_history"),
        {
            textColumn(QStringLiteral("id"), QStringLiteral("id")),
            intColumn(QStringLiteral("legacy_id"), QStringLiteral("legacyId")).nullable(),
            textColumn(QStringLiteral("student_id"), QStringLiteral("studentId"))
                .references(QStringLiteral("students"), QStringLiteral("id")),
            textColumn(QStringLiteral("recipient_type"), QStringLiteral("recipientType")),
            textColumn(QStringLiteral("phone_number"), QStringLiteral("phoneNumber")),
            textColumn(QStringLiteral("message_content"), QStringLiteral("messageContent")),
            dateTimeColumn(QStringLiteral("sent_at"), QStringLiteral("sentAt")),
            // No reference: a message may name a user that is not stored here.
            textColumn(QStringLiteral("created_by_user_id"), QStringLiteral("createdByUserId")).nullable(),
            dateTimeColumn(QStringLiteral("created_at"), QStringLiteral("createdAt")).withDefault(SqlDefault::now()),
        },
        {QStringLiteral("id")});
    return table;
}

bool WhatsappMessageHistoryCompanion::operator==(const WhatsappMessageHistoryCompanion &o) const
{
    return companionColumns<WhatsappMessageHistoryData>(*this) == companionColumns<WhatsappMessageHistoryData>(o);
}

QString WhatsappMessageHistoryCompanion::toString() const
{
    return companionText<WhatsappMessageHistoryData>(*this);
}

bool UserTablePreference::operator==(const UserTablePreference &o) const
{
    // The helper gets the record type from its arguments, so no template argument is needed,
    // unlike in the companion functions.
    return recordEquals(*this, o);
}

QString UserTablePreference::toString() const
{
    return recordText(*this);
}

Json UserTablePreference::toJson() const
{
    return recordJson(*this);
}

bool WhatsappMessageHistoryData::operator==(const WhatsappMessageHistoryData &o) const
{
    return recordEquals(*this, o);
}

QString WhatsappMessageHistoryData::toString() const
{
    return recordText(*this);
}

Json WhatsappMessageHistoryData::toJson() const
{
    return recordJson(*this);
}

// These must stay below the info() definitions and in one source file only: a second explicit
// instantiation of the same class elsewhere breaks the one-definition rule.
template class Table<UserTablePreference>;
template class Table<WhatsappMessageHistoryData>;

} // namespace kav::db
