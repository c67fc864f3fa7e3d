/*
 * Defines the columns of outbox_events and device_profiles and gives their records and value sets
 * equality, text and JSON through the shared helpers. Each info() builds its definition once and
 * returns the same object afterwards. Both Table classes are instantiated at the end for the
 * sources that include the header.
 */
#include "core/database/schema/outbox_tables.h"

namespace kav::db {

const TableInfo &TableTraits<OutboxEvent>::info()
{
    // The aggregate columns carry no foreign key, so an event does not depend on the row it names
    // and can outlast it. The table name is also written out in the check of the pre-update
    // backup, which compares the row counts of outbox_events in the file and its copy; a rename
    // has to reach both places.
    static const TableInfo table(
        QStringLiteral("outbox_events"),
        {
            textColumn(QStringLiteral("id"), QStringLiteral("id")),
            textColumn(QStringLiteral("aggregate_type"), QStringLiteral("aggregateType")),
            textColumn(QStringLiteral("aggregate_id"), QStringLiteral("aggregateId")),
            textColumn(QStringLiteral("event_type"), QStringLiteral("eventType")),
            textColumn(QStringLiteral("payload_json"), QStringLiteral("payloadJson")),
            intColumn(QStringLiteral("schema_version"), QStringLiteral("schemaVersion"))
                .withDefault(SqlDefault::ofInteger(1)),
            dateTimeColumn(QStringLiteral("occurred_at"), QStringLiteral("occurredAt")),
            dateTimeColumn(QStringLiteral("delivered_at"), QStringLiteral("deliveredAt")).nullable(),
            intColumn(QStringLiteral("attempt_count"), QStringLiteral("attemptCount"))
                .withDefault(SqlDefault::ofInteger(0)),
            textColumn(QStringLiteral("last_error"), QStringLiteral("lastError")).nullable(),
        },
        {QStringLiteral("id")});
    return table;
}

bool OutboxEventsCompanion::operator==(const OutboxEventsCompanion &o) const
{
    return companionColumns<OutboxEvent>(*this) == companionColumns<OutboxEvent>(o);
}

QString OutboxEventsCompanion::toString() const
{
    return companionText<OutboxEvent>(*this);
}

const TableInfo &TableTraits<DeviceProfile>::info()
{
    // created_at has no default here, unlike in enrollments and payments, so an insert must supply
    // it.
    static const TableInfo table(QStringLiteral("device_profiles"),
                                 {
                                     textColumn(QStringLiteral("id"), QStringLiteral("id")),
                                     dateTimeColumn(QStringLiteral("created_at"), QStringLiteral("createdAt")),
                                 },
                                 {QStringLiteral("id")});
    return table;
}

bool DeviceProfilesCompanion::operator==(const DeviceProfilesCompanion &o) const
{
    return companionColumns<DeviceProfile>(*this) == companionColumns<DeviceProfile>(o);
}

QString DeviceProfilesCompanion::toString() const
{
    return companionText<DeviceProfile>(*this);
}

// These functions hand the whole record to the helpers, so a new field has to be entered in
// recordFields, not here.
bool OutboxEvent::operator==(const OutboxEvent &o) const
{
    return recordEquals(*this, o);
}

QString OutboxEvent::toString() const
{
    return recordText(*this);
}

Json OutboxEvent::toJson() const
{
    return recordJson(*this);
}

bool DeviceProfile::operator==(const DeviceProfile &o) const
{
    return recordEquals(*this, o);
}

QString DeviceProfile::toString() const
{
    return recordText(*this);
}

Json DeviceProfile::toJson() const
{
    return recordJson(*this);
}

// Both lines pair with the extern template declarations in the header; removing one leaves the
// including sources without the code they link against.
template class Table<OutboxEvent>;
template class Table<DeviceProfile>;

} // namespace kav::db
