// One record made again from the server's history stored on this device.
#include "core/database/sync_store/record_rebuild.h"

#include "core/database/schema/schema.h"
#include "core/database/store/enrollment_steps.h"
#include "core/support/errors.h"
#include "core/support/text_util.h"
#include "core/support/time_util.h"

#include <algorithm>

namespace kav::sync_store {

using namespace db;

namespace {

// A stored server event with its place in the order events were received.
struct StoredEvent {
    qint64 receivedAt = 0;
    qint64 rowid = 0;
    Json event;

    bool operator<(const StoredEvent &other) const
    {
        return std::tie(receivedAt, rowid) < std::tie(other.receivedAt, other.rowid);
    }
    std::string eventType() const { return event.value("event_type", std::string()); }
    const Json &payload() const { return event.at("payload"); }
};

std::vector<StoredEvent> historyOf(Connection &c, const QString &aggregateType, const QString &aggregateId)
{
    std::vector<StoredEvent> events;
    Statement stmt = c.prepare(QStringLiteral("SELECT received_at, rowid, server_event FROM sync_remote_events WHERE "
                                              "aggregate_type = ? AND aggregate_id = ? ORDER BY received_at, rowid"),
                               {aggregateType, aggregateId});
    while (stmt.step()) {
        Json event = Json::parse(stmt.text(2).toStdString(), nullptr, false);
        if (event.is_discarded() || !event.is_object() || !event.contains("payload") ||
            !event.at("payload").is_object())
            throw FormatError(QStringLiteral("Kayıtlı sunucu olayı bir JSON nesnesi değil."));
        events.push_back({stmt.integer(0), stmt.integer(1), std::move(event)});
    }
    return events;
}

std::optional<QString> payloadText(const Json &payload, const char *key)
{
    const auto it = payload.find(key);
    if (it == payload.end() || !it->is_string())
        return std::nullopt;
    return fromStd(it->get_ref<const std::string &>());
}

// A device's photo is the file its photo jobs or its own uploads left; the
// events alone do not name it.
bool isPhotoEvent(const std::string &type)
{
    return type == "student.photo_updated" || type == "student.photo_removed";
}

// The time a photo event writes on the student row, as the dispatch writes
// it: a removal, or an upload that names this device's file; an upload the
// photo job brings writes nothing.
std::optional<QDateTime> photoStamp(const StoredEvent &stored)
{
    const ServerEvent e = readServerEvent(stored.event, 0);
    const PayloadReader p = e.payload();
    if (stored.eventType() == "student.photo_updated" && !p.textOrNull("local_path"))
        return std::nullopt;
    return p.firstInstant({"updated_at"}, e.occurredAt);
}

bool isRegistration(const std::string &type)
{
    return type == "student.registered" || type == "student.created";
}

// The newest registration of the student in its stored history.
std::optional<StoredEvent> registrationOf(Connection &c, const QString &studentId)
{
    std::optional<StoredEvent> found;
    for (StoredEvent &event : historyOf(c, QStringLiteral("student"), studentId))
        if (isRegistration(event.eventType()))
            found = std::move(event);
    return found;
}

const Json *listOf(const Json &payload, const char *key)
{
    const auto it = payload.find(key);
    return it != payload.end() && it->is_array() ? &*it : nullptr;
}

// The element of the registration's plans that is the plan, or whose deposit is the payment.
const Json *planElement(const Json &registration, const QString &planId, const char *idKey = "id")
{
    if (const Json *plans = listOf(registration.at("payload"), "enrollments"))
        for (const Json &plan : *plans)
            if (plan.is_object() && payloadText(plan, idKey) == planId)
                return &plan;
    return nullptr;
}

// The registration's element that holds a guardian's or a plan's own fields.
const Json *registrationElement(const Json &registration, const QString &table, const QString &id)
{
    if (table == QLatin1String("guardians")) {
        if (const Json *guardians = listOf(registration.at("payload"), "guardians"))
            for (const Json &guardian : *guardians)
                if (guardian.is_object() && payloadText(guardian, "id") == id)
                    return &guardian;
        return nullptr;
    }
    if (table == QLatin1String("enrollments"))
        return planElement(registration, id);
    return nullptr;
}

// Whether the registration wrote the row itself: the student, one of its
// guardians, plans or deposit payments.
bool registrationWrites(const Json &registration, const QString &table, const QString &id)
{
    if (table == QLatin1String("payments"))
        return planElement(registration, id, "deposit_payment_id") != nullptr;
    return registrationElement(registration, table, id) != nullptr;
}

// The student a child record belongs to: its events say it, else its row.
std::optional<QString> studentOf(Connection &c, const QString &table, const QString &id,
                                 const std::vector<StoredEvent> &own)
{
    for (const StoredEvent &event : own)
        if (const auto student = payloadText(event.payload(), "student_id"))
            return student;
    const auto stored = c.scalar(QStringLiteral("SELECT student_id FROM \"%1\" WHERE id = ?").arg(table), {id});
    if (!stored || isNull(*stored))
        return std::nullopt;
    return FieldReader<QString>::read(*stored);
}

void applyStored(Connection &c, const StoredEvent &stored, const FollowUps &quiet, const RecordFilter &only)
{
    const ServerEvent e = readServerEvent(stored.event, 0);
    dispatchEvent(c, e, e.payload(), quiet, &only);
}

const TableInfo *tableInfoOf(const QString &table)
{
    for (const TableInfo *info : allSchemaEntities())
        if (info->actualTableName() == table)
            return info;
    return nullptr;
}

// What belongs to this device alone and no server event writes: its push
// state, the file it keeps a photo in, the id it had before synchronisation.
bool isDeviceColumn(const QString &column)
{
    return column == QLatin1String("sync_state") || column == QLatin1String("photo_filename") ||
           column == QLatin1String("legacy_id");
}

// The row as an insert of its required columns alone leaves it, the device's
// own columns aside: a column that no event of the history writes must not
// keep a value this device wrote (a local status, a delete, a creator).
void resetToDefaults(Connection &c, const QString &table, const QString &id)
{
    const TableInfo *info = tableInfoOf(table);
    if (!info)
        return;
    QStringList sets;
    for (const Column &column : info->columns())
        if (!info->primaryKey().contains(column.sqlName) && !column.required() && !isDeviceColumn(column.sqlName))
            sets << QStringLiteral("\"%1\" = %2")
                        .arg(column.sqlName, column.defaultValue ? column.defaultValue->sql() : QStringLiteral("NULL"));
    if (!sets.isEmpty())
        c.execute(QStringLiteral("UPDATE \"%1\" SET %2 WHERE id = ?").arg(table, sets.join(QStringLiteral(", "))),
                  {id});
    c.markChanged(table);
}

// Every record is live until an event deletes it; a branch is also active.
void resetLiveness(Connection &c, const QString &table, const QString &id)
{
    if (table == QLatin1String("students") || table == QLatin1String("branches"))
        c.execute(QStringLiteral("UPDATE \"%1\" SET is_active = 1, deleted_at = NULL WHERE id = ?").arg(table), {id});
    else if (table != QLatin1String("whatsapp_message_history") && table != QLatin1String("user_table_preferences"))
        c.execute(QStringLiteral("UPDATE \"%1\" SET deleted_at = NULL WHERE id = ?").arg(table), {id});
    c.markChanged(table);
}

// An event that writes the record from the start: its registration or an
// upsert. A history without one (events pulled before this device kept them
// are not there) can only be laid over the row as it is.
bool writesWholeRecord(const StoredEvent &stored)
{
    const std::string type = stored.eventType();
    if (isRegistration(type))
        return true;
    for (const char *verb : {".created", ".updated", ".marked", ".recorded"})
        if (type.ends_with(verb))
            return type != "student.updated";
    const std::string aggregate = stored.event.value("aggregate_type", std::string());
    return (aggregate == "branch" || aggregate == "school" || aggregate == "profession" || aggregate == "service") &&
           !type.ends_with(".deleted") && !type.ends_with(".restored");
}

// The last event (in the order received) that wrote a derived column, and the
// value it wrote; no value means a recomputation from the rows as they are.
struct LastWriter {
    std::optional<StoredEvent> event;
    std::optional<Json> value;

    void offer(const StoredEvent &candidate, std::optional<Json> written)
    {
        if (event && candidate < *event)
            return;
        event = candidate;
        value = std::move(written);
    }
};

QStringList idsOf(Connection &c, const QString &sql, const QString &key)
{
    QStringList ids;
    Statement stmt = c.prepare(sql, {key});
    while (stmt.step())
        ids << stmt.text(0);
    return ids;
}

// A student's education status is written by its own status changes, by a
// plan's payment completion, and recomputed after each change of its plans
// and of the marks counted in them; the registration inserts "continuing".
// Each of them stamps the row with its event's time, and so does every other
// event of the student: the last of all, in the order received, holds.
void deriveStudentStatus(Connection &c, const QString &studentId, const FollowUps &followUps)
{
    LastWriter last;
    std::optional<StoredEvent> lastOwn;
    for (StoredEvent &event : historyOf(c, QStringLiteral("student"), studentId)) {
        const std::string type = event.eventType();
        if (type == "student.status_changed")
            last.offer(event, event.payload().value("education_status", Json()));
        else if (isRegistration(type))
            last.offer(event, Json("continuing"));
        if (!isPhotoEvent(type) || photoStamp(event))
            lastOwn = std::move(event);
    }
    const QStringList plans = idsOf(c, QStringLiteral("SELECT id FROM enrollments WHERE student_id = ?"), studentId);
    for (const QString &plan : plans)
        for (const StoredEvent &event : historyOf(c, QStringLiteral("enrollment"), plan)) {
            const std::string type = event.eventType();
            if (type == "enrollment.payment_completed" || type == "enrollment.completed_all")
                last.offer(event, event.payload().value("student_education_status", Json()));
            else if (type == "enrollment.created" || type == "enrollment.updated" || type == "enrollment.deleted" ||
                     type == "enrollment.restored")
                last.offer(event, std::nullopt);
        }
    const QStringList marks = idsOf(c, QStringLiteral("SELECT id FROM attendance WHERE student_id = ?"), studentId);
    for (const QString &mark : marks)
        for (const StoredEvent &event : historyOf(c, QStringLiteral("attendance"), mark)) {
            const std::string type = event.eventType();
            const bool counted = payloadText(event.payload(), "enrollment_id").has_value();
            if (type == "attendance.restored" ||
                ((type == "attendance.marked" || type == "attendance.deleted") && counted))
                last.offer(event, std::nullopt);
        }
    if (!last.event)
        return;
    // A later event of the student's own keeps the time it wrote.
    const bool stamps = !lastOwn || *lastOwn < *last.event;
    const ServerEvent e = readServerEvent(last.event->event, 0);
    const std::optional<SqlValue> ownTime =
        stamps ? std::nullopt : c.scalar(QStringLiteral("SELECT updated_at FROM students WHERE id = ?"), {studentId});
    if (!last.value) {
        followUps.status(c, studentId, e.occurredAt);
    } else if (last.value->is_string()) {
        // A payment completion writes the status with the time its payload gives.
        c.execute(QStringLiteral("UPDATE students SET education_status = ?, updated_at = ? WHERE id = ?"),
                  {fromStd(last.value->get<std::string>()),
                   toStoredSeconds(e.payload().firstInstant({"updated_at"}, e.occurredAt)), studentId});
        c.markChanged(QStringLiteral("students"));
    } else {
        return;
    }
    if (ownTime) {
        c.execute(QStringLiteral("UPDATE students SET updated_at = ? WHERE id = ?"), {*ownTime, studentId});
        c.markChanged(QStringLiteral("students"));
    }
}

// A plan's deposit is written by the plan's own events and its registration,
// and recomputed after each change of one of its deposit payments.
void derivePlanDeposit(Connection &c, const QString &planId, const FollowUps &followUps)
{
    LastWriter last;
    const auto student = studentOf(c, QStringLiteral("enrollments"), planId, {});
    if (student)
        if (const auto registration = registrationOf(c, *student))
            if (const Json *plan = planElement(registration->event, planId))
                last.offer(*registration, plan->value("deposit_cents", Json(0)));
    for (const StoredEvent &event : historyOf(c, QStringLiteral("enrollment"), planId)) {
        const std::string type = event.eventType();
        if (type == "enrollment.created" || type == "enrollment.updated")
            last.offer(event, event.payload().value("deposit_cents", Json(0)));
    }
    Statement deposits = c.prepare(QStringLiteral("SELECT id FROM payments WHERE enrollment_id = ? AND note = ?"),
                                   {planId, store::kDepositNote});
    QStringList payments;
    while (deposits.step())
        payments << deposits.text(0);
    for (const QString &payment : payments)
        for (const StoredEvent &event : historyOf(c, QStringLiteral("payment"), payment))
            last.offer(event, std::nullopt);
    if (!last.event)
        return;
    if (!last.value) {
        followUps.deposit(c, planId);
        return;
    }
    if (!last.value->is_number_integer())
        return;
    c.execute(QStringLiteral("UPDATE enrollments SET deposit_cents = ? WHERE id = ?"),
              {last.value->get<qint64>(), planId});
    c.markChanged(QStringLiteral("enrollments"));
}

bool isChildTable(const QString &table)
{
    return table == QLatin1String("guardians") || table == QLatin1String("enrollments") ||
           table == QLatin1String("payments");
}

// The events that wrote one record, in the order received: its own (up to a
// revision, when given) and the registration that created it.
struct RecordHistory {
    std::vector<StoredEvent> events;
    std::optional<QString> student;
};

RecordHistory recordHistory(Connection &c, const QString &table, const QString &aggregateType,
                            const QString &aggregateId, std::optional<qint64> upToRevision = std::nullopt)
{
    RecordHistory history{historyOf(c, aggregateType, aggregateId), std::nullopt};
    if (upToRevision)
        std::erase_if(history.events, [&](const StoredEvent &event) {
            const auto revision = event.payload().find("_revision");
            return revision != event.payload().end() && revision->is_number_integer() &&
                   revision->get<qint64>() > *upToRevision;
        });
    const bool child = isChildTable(table);
    if (child || table == QLatin1String("attendance"))
        history.student = studentOf(c, table, aggregateId, history.events);
    if (child && history.student)
        if (auto registration = registrationOf(c, *history.student);
            registration && registrationWrites(registration->event, table, aggregateId))
            history.events.push_back(std::move(*registration));
    std::sort(history.events.begin(), history.events.end());
    return history;
}

} // namespace

bool rebuildRecord(Connection &c, const QString &aggregateType, const QString &aggregateId, const FollowUps &followUps,
                   std::optional<qint64> upToRevision)
{
    const QString table = tableOfAggregate(aggregateType);
    if (table.isEmpty())
        return false;
    const auto [events, student] = recordHistory(c, table, aggregateType, aggregateId, upToRevision);
    if (events.empty())
        return false;

    if (std::any_of(events.begin(), events.end(), [](const StoredEvent &e) { return writesWholeRecord(e); }))
        resetToDefaults(c, table, aggregateId);
    else
        resetLiveness(c, table, aggregateId);
    const FollowUps quiet;
    const RecordFilter only{table, aggregateId};
    for (const StoredEvent &event : events) {
        if (!isPhotoEvent(event.eventType())) {
            applyStored(c, event, quiet, only);
        } else if (const auto stamp = photoStamp(event)) {
            // The photo is the photo jobs' to set; its time counts as every device wrote it.
            c.execute(QStringLiteral("UPDATE students SET updated_at = ? WHERE id = ?"),
                      {toStoredSeconds(*stamp), aggregateId});
            c.markChanged(QStringLiteral("students"));
        }
    }

    if (table == QLatin1String("students")) {
        deriveStudentStatus(c, aggregateId, followUps);
    } else if (table == QLatin1String("enrollments")) {
        derivePlanDeposit(c, aggregateId, followUps);
        if (student)
            deriveStudentStatus(c, *student, followUps);
    } else if (table == QLatin1String("payments")) {
        // The plans it was or is a deposit of: the row says where it is now,
        // its events where it was.
        QSet<QString> plans;
        if (const auto plan = FollowUps::storedDepositPlan(c, aggregateId))
            plans.insert(*plan);
        for (const StoredEvent &event : events)
            if (const auto plan = payloadText(event.payload(), "enrollment_id");
                plan && store::isDepositNote(payloadText(event.payload(), "note")))
                plans.insert(*plan);
        for (const QString &plan : plans)
            derivePlanDeposit(c, plan, followUps);
    } else if (table == QLatin1String("attendance") && student) {
        deriveStudentStatus(c, *student, followUps);
    }
    return true;
}

namespace {

std::optional<ResultRow> storedRow(Connection &c, const TableInfo &info, const QString &id)
{
    return c.selectOne(
        QStringLiteral("SELECT %1 FROM \"%2\" WHERE id = ?").arg(info.selectColumnsSql(), info.actualTableName()),
        {id});
}

// The columns in which two reads of one row differ.
QSet<QString> changedColumns(const TableInfo &info, const ResultRow &before, const ResultRow &after)
{
    QSet<QString> changed;
    for (size_t i = 0; i < info.columns().size(); ++i)
        if (before.at(int(i)) != after.at(int(i)))
            changed.insert(info.columns()[i].sqlName);
    return changed;
}

// The record's fields as the server's events last gave them, key by key.
Json serverFields(const std::vector<StoredEvent> &events, const QString &table, const QString &id)
{
    Json fields = Json::object();
    for (const StoredEvent &event : events) {
        if (isPhotoEvent(event.eventType()))
            continue;
        const bool foreign = table != QLatin1String("students") && isRegistration(event.eventType());
        const Json *payload = foreign ? registrationElement(event.event, table, id) : &event.payload();
        if (!payload)
            continue;
        for (auto it = payload->begin(); it != payload->end(); ++it)
            fields[it.key()] = it.value();
    }
    return fields;
}

} // namespace

std::vector<Json> overServerRecord(Connection &c, const QString &aggregateType, const QString &aggregateId,
                                   const std::vector<LocalChange> &changes)
{
    std::vector<Json> payloads;
    std::optional<qint64> base;
    for (const LocalChange &change : changes) {
        payloads.push_back(change.payload);
        const auto it = change.payload.find("_base_revision");
        if (it != change.payload.end() && it->is_number_integer())
            base = std::min(base.value_or(it->get<qint64>()), it->get<qint64>());
    }
    const QString table = tableOfAggregate(aggregateType);
    const TableInfo *info = tableInfoOf(table);
    if (!info || !base)
        return payloads;

    // The record each change was made on, and what the change did to it, read
    // in a savepoint that is rolled back. Without follow-ups: a recomputation
    // would read other records as they are now, not as they were then.
    std::vector<std::optional<QSet<QString>>> changed;
    {
        Transaction probe(c);
        if (!rebuildRecord(c, aggregateType, aggregateId, FollowUps(), base))
            return payloads;
        const RecordFilter only{table, aggregateId};
        for (const LocalChange &change : changes) {
            Json event = Json::object();
            event["aggregate_type"] = toStd(aggregateType);
            event["aggregate_id"] = toStd(aggregateId);
            event["event_type"] = toStd(change.eventType);
            event["payload"] = change.payload;
            event["occurred_at"] = toStd(isoUtc(change.occurredAt));
            const auto before = storedRow(c, *info, aggregateId);
            const ServerEvent e = readServerEvent(event, 0);
            dispatchEvent(c, e, e.payload(), FollowUps(), &only);
            const auto after = storedRow(c, *info, aggregateId);
            changed.push_back(before && after ? std::optional(changedColumns(*info, *before, *after)) : std::nullopt);
        }
    }

    Json current = serverFields(recordHistory(c, table, aggregateType, aggregateId).events, table, aggregateId);
    for (size_t i = 0; i < changes.size(); ++i) {
        if (!changed[i])
            continue;
        for (auto it = changes[i].payload.begin(); it != changes[i].payload.end(); ++it) {
            const QString key = fromStd(it.key());
            if (key.startsWith(QLatin1Char('_')) || info->indexOf(key) < 0)
                continue; // the record's ids and the sync's own keys stay
            if (changed[i]->contains(key))
                current[it.key()] = it.value();
            else if (current.contains(it.key()))
                payloads[i][it.key()] = current[it.key()];
        }
    }
    return payloads;
}

void restoreServerPhoto(Connection &c, const QString &studentId, const QString &owner, qint64 nowMs)
{
    std::optional<StoredEvent> last;
    for (StoredEvent &event : historyOf(c, QStringLiteral("student"), studentId))
        if (isPhotoEvent(event.eventType()))
            last = std::move(event);
    std::optional<QString> path;
    if (last) {
        const Json &payload = last->payload();
        path = payloadText(payload, "local_path");
        const auto eventId = payloadText(last->event, "id");
        if (!path && last->eventType() == "student.photo_updated" && eventId) {
            // This device's own upload: the file it sent.
            const auto own =
                c.scalar(QStringLiteral("SELECT payload_json FROM outbox_events WHERE id = ?"), {*eventId});
            if (own) {
                const Json sent = Json::parse(FieldReader<QString>::read(*own).toStdString(), nullptr, false);
                path = sent.is_object() ? payloadText(sent, "local_path") : std::nullopt;
            } else {
                // Another device's photo: its job is opened again and the next
                // synchronisation downloads it.
                c.execute(QStringLiteral("UPDATE sync_media_jobs SET completed_at = ? WHERE student_id = ? AND "
                                         "owner_id = ? AND completed_at IS NULL AND event_id <> ?"),
                          {nowMs, studentId, owner, *eventId});
                c.execute(QStringLiteral("INSERT INTO sync_media_jobs(event_id, student_id, owner_id, event_json) "
                                         "VALUES (?, ?, ?, ?) ON CONFLICT(event_id, owner_id) DO UPDATE SET "
                                         "completed_at = NULL, attempt_count = 0, last_error = NULL"),
                          {*eventId, studentId, owner, jsonText(last->event)});
                return;
            }
        }
    }
    c.execute(QStringLiteral("UPDATE students SET photo_filename = ? WHERE id = ?"),
              {path ? SqlValue{*path} : sqlNull(), studentId});
    c.markChanged(QStringLiteral("students"));
}

} // namespace kav::sync_store
