// Pulled server events: bookkeeping, hold-back and the dispatch over event types.
#include "core/database/app_database.h"

#include "core/database/foreign_keys_off.h"
#include "core/database/sync_store/event_dispatch.h"
#include "core/database/sync_store/server_event.h"
#include "core/support/errors.h"
#include "core/support/time_util.h"

namespace kav {

using namespace db;
using sync_store::PayloadReader;
using sync_store::ServerEvent;

namespace {

const QString kPhotoUpdated = QStringLiteral("student.photo_updated");
const QString kPhotoRemoved = QStringLiteral("student.photo_removed");

// A photo event with an id becomes a job of the owner; a newer one closes the
// owner's older open jobs of the same student. The server's form of this
// device's own upload needs no download: the device holds the file it sent.
void recordPhotoJob(Connection &c, const ServerEvent &e, const PayloadReader &p, const QString &owner,
                    const QString &eventJson, qint64 nowMs, bool ownChange)
{
    if (c.scalar(QStringLiteral("SELECT 1 FROM sync_media_jobs WHERE event_id = ? AND owner_id = ?"), {*e.id, owner}))
        return;
    c.execute(QStringLiteral("UPDATE sync_media_jobs SET completed_at = ? WHERE student_id = ? AND owner_id = ? AND "
                             "completed_at IS NULL"),
              {nowMs, e.aggregateId, owner});
    const bool closed = e.eventType == kPhotoRemoved || p.has("local_path") || ownChange;
    c.execute(QStringLiteral("INSERT OR IGNORE INTO sync_media_jobs(event_id, student_id, owner_id, event_json, "
                             "completed_at) VALUES (?, ?, ?, ?, ?)"),
              {*e.id, e.aggregateId, owner, eventJson, closed ? SqlValue{nowMs} : sqlNull()});
}

// Whether a waiting local change keeps a pulled event of its record out until
// the user settles the conflict that change will meet. A change checked against
// its base revision (any but a photo change) conflicts with an event that raised
// the record's revision, as every event but a photo one does. A photo event
// keeps the revision and meets no conflict: only a waiting photo change, which
// the server takes after it and which replaces it, keeps it out. Held back
// behind any other change, an event would never be applied, and its recorded
// revision would pass for the base of the next local change.
bool heldBack(Connection &c, const ServerEvent &e)
{
    const bool photo =
        e.aggregateType == QLatin1String("student") && (e.eventType == kPhotoUpdated || e.eventType == kPhotoRemoved);
    return c
        .scalar(QStringLiteral("SELECT 1 FROM outbox_events WHERE aggregate_type = ? AND aggregate_id = ? AND "
                               "delivered_at IS NULL AND id NOT IN (SELECT event_id FROM outbox_resolutions) AND "
                               "(event_type = 'student.photo_changed') = ? LIMIT 1"),
                {e.aggregateType, e.aggregateId, qint64(photo ? 1 : 0)})
        .has_value();
}

} // namespace

bool AppDatabase::_hasPendingLocalChange(Connection &c, const QString &aggregateType, const QString &aggregateId)
{
    return c
        .scalar(QStringLiteral("SELECT id FROM outbox_events WHERE aggregate_type = ? AND aggregate_id = ? AND "
                               "delivered_at IS NULL AND id NOT IN (SELECT event_id FROM outbox_resolutions) LIMIT 1"),
                {aggregateType, aggregateId})
        .has_value();
}

int AppDatabase::_applyRemoteEventsStep(Connection &c, const QString &jobOwner, const Json &events,
                                        const QDateTime &now)
{
    if (!events.is_array())
        throw FormatError(QStringLiteral("Sunucu olayları bir liste olmalıdır."));
    const sync_store::FollowUps followUps{&AppDatabase::_refreshEnrollmentStartAndStudentStatus,
                                          &sync_store::serverDeposit};
    const qint64 nowMs = toStoredMillis(now);

    // A pulled row names other records as the server holds it, and may name one
    // this device was never sent: a school or profession filed under another
    // branch, a service the server refused while it took the registration that
    // names it. The row is kept with that reference, so the page is written with
    // foreign keys off (set before the transaction: SQLite ignores the setting
    // inside one); readers show a record they cannot find as blank. Placeholder
    // rows would make the references hold, but they would be records the server
    // does not have, listed among the deleted ones and sent back as changes once
    // a user restored or edited them.
    const ForeignKeysOff foreignKeys(c, QStringLiteral("Sunucu olayları bir işlemin içinde uygulanamaz."));
    Transaction tx(c);
    int fromElsewhere = 0;
    // Only an event malformed in itself stops the page, and its error reaches
    // the caller as it is: this device's own rules (lengths, education policy
    // bounds, references, and those that two accepted changes may break
    // together) are not checked here.
    for (size_t i = 0; i < events.size(); ++i) {
        const ServerEvent e = sync_store::readServerEvent(events[i], i);
        const PayloadReader p = e.payload();
        const bool ownChange = e.id && c.scalar(QStringLiteral("SELECT 1 FROM outbox_events WHERE id = ?"), {*e.id});
        if (!ownChange)
            ++fromElsewhere;

        const auto revision = p.json().find("_revision");
        if (revision != p.json().end() && revision->is_number_integer())
            c.execute(QStringLiteral("INSERT INTO sync_revisions(aggregate_type, aggregate_id, revision) VALUES (?, ?, "
                                     "?) ON CONFLICT(aggregate_type, aggregate_id) DO UPDATE SET revision = "
                                     "MAX(revision, excluded.revision)"),
                      {e.aggregateType, e.aggregateId, revision->get<qint64>()});

        if (e.id) {
            const QString eventJson = jsonText(*e.raw);
            if (e.aggregateType == QLatin1String("student") &&
                (e.eventType == kPhotoUpdated || e.eventType == kPhotoRemoved))
                recordPhotoJob(c, e, p, jobOwner, eventJson, nowMs, ownChange);

            QDateTime receivedAt = e.occurredAt;
            const auto received = e.raw->find("received_at");
            if (received != e.raw->end() && !received->is_null()) {
                const QString text = sync_store::valueText(*received);
                const auto parsed = sync_store::parseEventInstant(text);
                if (!parsed)
                    throw FormatError(QStringLiteral("Sunucu olayı geçersiz (%1): \"received_at\" geçerli bir tarih "
                                                     "değil (%2).")
                                          .arg(e.context, text));
                receivedAt = *parsed;
            }
            c.execute(QStringLiteral("INSERT OR IGNORE INTO sync_remote_events(id, aggregate_type, aggregate_id, "
                                     "server_event, received_at) VALUES (?, ?, ?, ?, ?)"),
                      {*e.id, e.aggregateType, e.aggregateId, eventJson, toStoredMillis(receivedAt)});
        }

        // A waiting local change keeps the server's change out until the user settles the conflict.
        if (heldBack(c, e))
            continue;
        sync_store::dispatchEvent(c, e, p, followUps);
    }
    tx.commit();
    return fromElsewhere;
}

QCoro::Task<int> AppDatabase::applyRemoteEvents(Json events)
{
    if (!events.is_array())
        throw FormatError(QStringLiteral("Sunucu olayları bir liste olmalıdır."));
    const ActorSnapshot actor = actorSnapshot();
    const QString owner = actor.id.value_or(QString());
    const QDateTime now = nowUtc();
    co_return co_await executor().run([owner, events = std::move(events), now](Connection &c) {
        return _applyRemoteEventsStep(c, owner, events, now);
    });
}

} // namespace kav
