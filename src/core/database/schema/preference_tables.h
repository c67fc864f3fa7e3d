/*
 * Declares the record, companion and traits for two tables: the layout a user has chosen for a
 * table within a branch, and the messages sent about a student. Records carry full rows out of the
 * database, and companions carry partial rows in. The traits list the members of both and point to
 * the column definitions through info(), which is how Table learns about them. Neither table has a
 * deletedAt, so the trash marking used for payments and attendance does not exist here.
 */
#pragma once

// One user's own records: table layouts and the WhatsApp messages recorded as sent.

#include "core/database/table.h"

namespace kav::db {

// The combination of user, branch and table name is what a layout belongs to; id is merely the
// row's key. The same user can thus have a different layout of the same table in two branches.
struct UserTablePreference {
    QString id;
    std::optional<qint64> legacyId;
    QString userId;
    QString branchId;
    QString tableNameValue; // column "table_name"
    // The three layout parts are independent texts, and each may be empty on its own: a row can
    // hold column widths and no order, for instance.
    std::optional<QString> columnOrder;
    std::optional<QString> visibleColumns;
    std::optional<QString> columnWidths;
    QDateTime createdAt;
    QDateTime updatedAt;

    bool operator==(const UserTablePreference &o) const;
    QString toString() const;
    Json toJson() const;
};

// To clear a saved order, set columnOrder to a Value holding an empty optional; leaving the field
// untouched is a different request.
struct UserTablePreferencesCompanion {
    Value<QString> id;
    Value<std::optional<qint64>> legacyId;
    Value<QString> userId;
    Value<QString> branchId;
    Value<QString> tableNameValue;
    Value<std::optional<QString>> columnOrder;
    Value<std::optional<QString>> visibleColumns;
    Value<std::optional<QString>> columnWidths;
    Value<QDateTime> createdAt;
    Value<QDateTime> updatedAt;
    Value<qint64> rowid;

    // The layout texts are not parameters, so a companion straight from here names a table but
    // carries no layout. Callers add the parts they have before writing.
    static UserTablePreferencesCompanion insert(QString id, QString userId, QString branchId, QString tableNameValue)
    {
        UserTablePreferencesCompanion c;
        c.id = std::move(id);
        c.userId = std::move(userId);
        c.branchId = std::move(branchId);
        c.tableNameValue = std::move(tableNameValue);
        return c;
    }
    bool operator==(const UserTablePreferencesCompanion &o) const;
    QString toString() const;
};

// Links the singular record name to the plural companion name. Nothing derives one from the other,
// so both strings and both aliases are written out.
template <> struct TableTraits<UserTablePreference> {
    using Record = UserTablePreference;
    using Companion = UserTablePreferencesCompanion;
    static constexpr const char *recordName = "UserTablePreference";
    static constexpr const char *companionName = "UserTablePreferencesCompanion";
    // Ten members, matching the ten columns that info() defines and in the same order. Keep the
    // two in step when adding a layout part.
    static constexpr auto recordFields =
        fields<&UserTablePreference::id, &UserTablePreference::legacyId, &UserTablePreference::userId,
               &UserTablePreference::branchId, &UserTablePreference::tableNameValue, &UserTablePreference::columnOrder,
               &UserTablePreference::visibleColumns, &UserTablePreference::columnWidths,
               &UserTablePreference::createdAt, &UserTablePreference::updatedAt>;
    // Ten entries as well, though the companion has eleven fields: rowid is the one left out.
    static constexpr auto companionFields =
        fields<&UserTablePreferencesCompanion::id, &UserTablePreferencesCompanion::legacyId,
               &UserTablePreferencesCompanion::userId, &UserTablePreferencesCompanion::branchId,
               &UserTablePreferencesCompanion::tableNameValue, &UserTablePreferencesCompanion::columnOrder,
               &UserTablePreferencesCompanion::visibleColumns, &UserTablePreferencesCompanion::columnWidths,
               &UserTablePreferencesCompanion::createdAt, &UserTablePreferencesCompanion::updatedAt>;
    static const TableInfo &info();
};

using UserTablePreferencesTable = Table<UserTablePreference>;
// The counterpart is the explicit instantiation at the end of the source file that defines info().
extern template class Table<UserTablePreference>;

// A log entry. There is no updatedAt, so a later edit of a row would leave no trace in it.
struct WhatsappMessageHistoryData {
    QString id;
    std::optional<qint64> legacyId;
    QString studentId;
    QString recipientType;
    // The number is stored with the message, so the entry shows where it went even if the
    // student's contact details change later.
    QString phoneNumber;
    QString messageContent;
    // When the message was sent, as given by the caller; createdAt is when the row was made. The
    // two can differ if a message is recorded afterwards.
    QDateTime sentAt;
    // May name a user who has no row in this database, so a lookup by this id has to cope with
    // finding nothing.
    std::optional<QString> createdByUserId;
    QDateTime createdAt;

    bool operator==(const WhatsappMessageHistoryData &o) const;
    QString toString() const;
    Json toJson() const;
};

struct WhatsappMessageHistoryCompanion {
    Value<QString> id;
    Value<std::optional<qint64>> legacyId;
    Value<QString> studentId;
    Value<QString> recipientType;
    Value<QString> phoneNumber;
    Value<QString> messageContent;
    Value<QDateTime> sentAt;
    Value<std::optional<QString>> createdByUserId;
    Value<QDateTime> createdAt;
    Value<qint64> rowid;

    // The first five parameters are all QString, so the compiler cannot catch a phone number
    // passed as the recipient type. Each is taken by value and moved, so a caller passing a
    // temporary pays for no copy.
    static WhatsappMessageHistoryCompanion insert(QString id, QString studentId, QString recipientType,
                                                  QString phoneNumber, QString messageContent, QDateTime sentAt)
    {
        WhatsappMessageHistoryCompanion c;
        c.id = std::move(id);
        c.studentId = std::move(studentId);
        c.recipientType = std::move(recipientType);
        c.phoneNumber = std::move(phoneNumber);
        c.messageContent = std::move(messageContent);
        c.sentAt = std::move(sentAt);
        return c;
    }
    bool operator==(const WhatsappMessageHistoryCompanion &o) const;
    QString toString() const;
};

template <> struct TableTraits<WhatsappMessageHistoryData> {
    using Record = WhatsappMessageHistoryData;
    using Companion = WhatsappMessageHistoryCompanion;
    static constexpr const char *recordName = "WhatsappMessageHistoryData";
    static constexpr const char *companionName = "WhatsappMessageHistoryCompanion";
    // Nine members in the order of the table's columns; createdAt closes the list because this
    // table has neither an update nor a deletion time.
    static constexpr auto recordFields =
        fields<&WhatsappMessageHistoryData::id, &WhatsappMessageHistoryData::legacyId,
               &WhatsappMessageHistoryData::studentId, &WhatsappMessageHistoryData::recipientType,
               &WhatsappMessageHistoryData::phoneNumber, &WhatsappMessageHistoryData::messageContent,
               &WhatsappMessageHistoryData::sentAt, &WhatsappMessageHistoryData::createdByUserId,
               &WhatsappMessageHistoryData::createdAt>;
    static constexpr auto companionFields =
        fields<&WhatsappMessageHistoryCompanion::id, &WhatsappMessageHistoryCompanion::legacyId,
               &WhatsappMessageHistoryCompanion::studentId, &WhatsappMessageHistoryCompanion::recipientType,
               &WhatsappMessageHistoryCompanion::phoneNumber, &WhatsappMessageHistoryCompanion::messageContent,
               &WhatsappMessageHistoryCompanion::sentAt, &WhatsappMessageHistoryCompanion::createdByUserId,
               &WhatsappMessageHistoryCompanion::createdAt>;
    static const TableInfo &info();
};

using WhatsappMessageHistoryTable = Table<WhatsappMessageHistoryData>;
extern template class Table<WhatsappMessageHistoryData>;

} // namespace kav::db
