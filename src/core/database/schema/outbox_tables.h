/*
 * Declares the row types, write values and traits for outbox_events and device_profiles. A writer
 * starts from a companion's insert(), which asks for the columns that must be given, and may then
 * fill further slots; reading yields the plain records. The traits connect both types with the
 * column definitions, and their field lists must stay in the order of the columns.
 */
#pragma once

// The local outbox of changes to push, and the profile of this installation.

#include "core/database/table.h"

namespace kav::db {

// One event: which object it concerns, by type and id, what happened, and the payload as JSON
// text. The payload is a plain string here, so nothing in this type checks that it is valid JSON.
struct OutboxEvent {
    QString id;
    QString aggregateType;
    QString aggregateId;
    QString eventType;
    QString payloadJson;
    // The start values 1 and 0 of schemaVersion and attemptCount equal the column defaults, so a
    // record built in code and a row inserted without these columns agree. Change them in both
    // places.
    qint64 schemaVersion = 1;
    QDateTime occurredAt;
    // Empty in a new event, since insert() does not set it and the column is nullable without
    // default; lastError behaves the same way.
    std::optional<QDateTime> deliveredAt;
    qint64 attemptCount = 0;
    std::optional<QString> lastError;

    bool operator==(const OutboxEvent &o) const;
    QString toString() const;
    Json toJson() const;
};

struct OutboxEventsCompanion {
    Value<QString> id;
    Value<QString> aggregateType;
    Value<QString> aggregateId;
    Value<QString> eventType;
    Value<QString> payloadJson;
    Value<qint64> schemaVersion;
    Value<QDateTime> occurredAt;
    Value<std::optional<QDateTime>> deliveredAt;
    Value<qint64> attemptCount;
    Value<std::optional<QString>> lastError;
    // Left out of companionFields, as the table declares no such column.
    Value<qint64> rowid;

    // The four strings after id are all QString, so the compiler does not notice swapped
    // arguments: the order is type, id, event, payload. The parameters are taken by value and
    // moved, so a caller passing temporaries pays for no copy.
    static OutboxEventsCompanion insert(QString id, QString aggregateType, QString aggregateId, QString eventType,
                                        QString payloadJson, QDateTime occurredAt)
    {
        OutboxEventsCompanion c;
        c.id = std::move(id);
        c.aggregateType = std::move(aggregateType);
        c.aggregateId = std::move(aggregateId);
        c.eventType = std::move(eventType);
        c.payloadJson = std::move(payloadJson);
        c.occurredAt = std::move(occurredAt);
        return c;
    }
    bool operator==(const OutboxEventsCompanion &o) const;
    QString toString() const;
};

template <> struct TableTraits<OutboxEvent> {
    using Record = OutboxEvent;
    using Companion = OutboxEventsCompanion;
    static constexpr const char *recordName = "OutboxEvent";
    static constexpr const char *companionName = "OutboxEventsCompanion";
    static constexpr auto recordFields =
        fields<&OutboxEvent::id, &OutboxEvent::aggregateType, &OutboxEvent::aggregateId, &OutboxEvent::eventType,
               &OutboxEvent::payloadJson, &OutboxEvent::schemaVersion, &OutboxEvent::occurredAt,
               &OutboxEvent::deliveredAt, &OutboxEvent::attemptCount, &OutboxEvent::lastError>;
    // One entry per declared column, in the same order as recordFields.
    static constexpr auto companionFields =
        fields<&OutboxEventsCompanion::id, &OutboxEventsCompanion::aggregateType, &OutboxEventsCompanion::aggregateId,
               &OutboxEventsCompanion::eventType, &OutboxEventsCompanion::payloadJson,
               &OutboxEventsCompanion::schemaVersion, &OutboxEventsCompanion::occurredAt,
               &OutboxEventsCompanion::deliveredAt, &OutboxEventsCompanion::attemptCount,
               &OutboxEventsCompanion::lastError>;
    static const TableInfo &info();
};

using OutboxEventsTable = Table<OutboxEvent>;
extern template class Table<OutboxEvent>;

struct DeviceProfile {
    QString id;
    QDateTime createdAt;

    bool operator==(const DeviceProfile &o) const;
    QString toString() const;
    Json toJson() const;
};

// Both columns are required, so insert() fills everything except rowid.
struct DeviceProfilesCompanion {
    Value<QString> id;
    Value<QDateTime> createdAt;
    Value<qint64> rowid;

    static DeviceProfilesCompanion insert(QString id, QDateTime createdAt)
    {
        DeviceProfilesCompanion c;
        c.id = std::move(id);
        c.createdAt = std::move(createdAt);
        return c;
    }
    bool operator==(const DeviceProfilesCompanion &o) const;
    QString toString() const;
};

template <> struct TableTraits<DeviceProfile> {
    using Record = DeviceProfile;
    using Companion = DeviceProfilesCompanion;
    static constexpr const char *recordName = "DeviceProfile";
    static constexpr const char *companionName = "DeviceProfilesCompanion";
    // The order, id before createdAt, is that of the columns in info().
    static constexpr auto recordFields = fields<&DeviceProfile::id, &DeviceProfile::createdAt>;
    static constexpr auto companionFields = fields<&DeviceProfilesCompanion::id, &DeviceProfilesCompanion::createdAt>;
    static const TableInfo &info();
};

using DeviceProfilesTable = Table<DeviceProfile>;
// Keeps including sources from instantiating the class; the cpp file holds the one instantiation.
extern template class Table<DeviceProfile>;

} // namespace kav::db
