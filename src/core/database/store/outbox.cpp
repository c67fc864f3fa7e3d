// The outbox writer and the push bookkeeping of the synchronisation.
#include "core/database/app_database.h"

#include "core/database/event_contract.h"

#include "core/database/store/pushable_events.h"
#include "core/database/store/touched_keys.h"

#include "core/support/errors.h"
#include "core/support/text_util.h"
#include "core/support/time_util.h"

#include <QPointer>

namespace kav {

namespace {

const QString kOutboxTable = QStringLiteral("outbox_events");
// The most events one call of pendingEvents returns; later ones come up once earlier ones are
// delivered or resolved.
constexpr int kPushBatch = 100;
// Stays well below SQLite's bound-parameter limit.
constexpr int kIdChunk = 500;

bool isStudentEvent(const QString &aggregateType)
{
    return aggregateType == QStringLiteral("student");
}

// A user who may register but not edit may attach the first photo to a student
// that they registered on this device.
bool firstPhotoOfOwnRegistration(db::Connection &c, const ActorSnapshot &actor, const QString &aggregateId,
                                 const Json &payload)
{
    if (!actor.id)
        return false;
    // A photo change without a local_path, or with null there, attaches no picture and does not
    // qualify.
    const auto it = payload.find("local_path");
    if (it == payload.end() || it->is_null())
        return false;
    // A student without a recorded creator, or created by someone else, does not qualify.
    const auto creator =
        c.scalar(QStringLiteral("SELECT created_by_user_id FROM students WHERE id = ?"), {aggregateId});
    if (!creator || db::isNull(*creator) || db::FieldReader<QString>::read(*creator) != *actor.id)
        return false;
    // The registration event counts whether it is still waiting or already delivered.
    const bool registeredHere =
        c.scalar(QStringLiteral("SELECT 1 FROM outbox_events WHERE aggregate_type = 'student' AND "
                                "aggregate_id = ? AND event_type = 'student.registered' LIMIT 1"),
                 {aggregateId})
            .has_value();
    // The event being checked is not in the outbox yet, since the right is tested before the
    // insert. So this finds earlier photo events only, and one is enough to end the exception.
    const bool hasPhotoEvent =
        c.scalar(QStringLiteral("SELECT 1 FROM outbox_events WHERE aggregate_type = 'student' AND "
                                "aggregate_id = ? AND event_type = 'student.photo_changed' LIMIT 1"),
                 {aggregateId})
            .has_value();
    return registeredHere && !hasPhotoEvent;
}

// The right a change needs; none for table preferences.
std::optional<QString> permissionFor(db::Connection &c, const ActorSnapshot &actor, const QString &aggregateId,
                                     const QString &aggregateType, const QString &eventType, const Json &payload)
{
    const QString create = QStringLiteral("student_create");
    const QString edit = QStringLiteral("student_edit");
    if (aggregateType == QStringLiteral("user_table_preference"))
        return std::nullopt;
    const bool lookup = aggregateType == QStringLiteral("school") || aggregateType == QStringLiteral("profession");
    // Adding a school or profession is part of registering a student, so the create right is
    // enough; an actor without it needs the edit right. Other changes to these need more:
    // "school.created" can pass with student_create, "school.updated" asks for manage_records.
    if (lookup && eventType == aggregateType + QStringLiteral(".created"))
        return actor.can(create) ? create : edit;
    if (lookup || aggregateType == QStringLiteral("branch") || aggregateType == QStringLiteral("service"))
        return QStringLiteral("manage_records");
    if (isStudentEvent(aggregateType)) {
        if (eventType.endsWith(QStringLiteral(".deleted")) || eventType.endsWith(QStringLiteral(".restored")))
            return QStringLiteral("student_delete");
        if (eventType.endsWith(QStringLiteral(".created")) || eventType.endsWith(QStringLiteral(".registered")))
            return create;
        // The edit right is tested first, so the queries run only for an actor who lacks it. If
        // the exception does not hold, the photo change falls through to student_edit.
        if (eventType == QStringLiteral("student.photo_changed") && !actor.can(edit) &&
            firstPhotoOfOwnRegistration(c, actor, aggregateId, payload))
            return create;
    }
    // The default for the remaining types. "guardian.deleted" ends here and needs student_edit,
    // not student_delete, because the endings above are looked at for the student aggregate alone.
    return edit;
}

// The payload's branch, else the branch of the payload's student (deleted or not).
std::optional<QString> branchOfChange(db::Connection &c, const Json &payload)
{
    const auto branch = payload.find("branch_id");
    // A branch that is not a JSON string is taken as its JSON text: the number 7 becomes "7".
    if (branch != payload.end() && !branch->is_null())
        return branch->is_string() ? fromStd(branch->get<std::string>()) : fromStd(branch->dump());
    const auto student = payload.find("student_id");
    if (student != payload.end() && student->is_string()) {
        const auto id = c.scalar(QStringLiteral("SELECT branch_id FROM students WHERE id = ?"),
                                 {fromStd(student->get<std::string>())});
        // An unknown student, or one without a branch, leaves the change without a branch, and the
        // right is then asked for with none.
        if (id && !db::isNull(*id))
            return db::FieldReader<QString>::read(*id);
    }
    return std::nullopt;
}

// Returns the full rows in the order of the ids, which SQL's IN does not promise. Ids without a
// row are left out. Each id takes one bound parameter, so the list must fit SQLite's limit.
std::vector<db::OutboxEvent> eventsByIds(db::Connection &c, const QStringList &ids)
{
    if (ids.isEmpty())
        return {};
    db::Params params(ids.begin(), ids.end());
    const auto rows = db::OutboxEventsTable().select(
        c, QStringLiteral("WHERE id IN (") + store::placeholders(int(ids.size())) + QLatin1Char(')'), params);
    // The map points into the selected rows, which must stay unchanged until the ordered copy is
    // made.
    QHash<QString, const db::OutboxEvent *> byId;
    for (const auto &row : rows)
        byId.insert(row.id, &row);
    std::vector<db::OutboxEvent> ordered;
    ordered.reserve(rows.size());
    for (const auto &id : ids)
        if (const auto *row = byId.value(id))
            ordered.push_back(*row);
    return ordered;
}

// The full rows in the order of the given rowids.
std::vector<db::OutboxEvent> eventsByRowids(db::Connection &c, const std::vector<qint64> &rowids)
{
    if (rowids.empty())
        return {};
    // The rowids are first turned into ids, again through a map, because this select returns them
    // in no fixed order. A rowid whose event no longer exists is skipped.
    QHash<qint64, QString> idOf;
    db::Statement stmt = c.prepare(QStringLiteral("SELECT rowid, id FROM outbox_events WHERE rowid IN (") +
                                       store::placeholders(int(rowids.size())) + QLatin1Char(')'),
                                   db::Params(rowids.begin(), rowids.end()));
    while (stmt.step())
        idOf.insert(stmt.integer(0), stmt.text(1));
    QStringList ids;
    for (const qint64 rowid : rowids)
        if (const auto id = idOf.constFind(rowid); id != idOf.constEnd())
            ids << *id;
    return eventsByIds(c, ids);
}

// Collects the first column of each row in the order of the query, so an ORDER BY in the SQL
// carries through to eventsByIds.
QStringList selectIds(db::Connection &c, const QString &sql, const db::Params &params)
{
    QStringList ids;
    db::Statement stmt = c.prepare(sql, params);
    while (stmt.step())
        ids << stmt.text(0);
    return ids;
}

// The events that the actor may push: waiting, unresolved, and their own, or
// without an actor for a superadmin or an unenforced database, or taken over.
const QString kPushableCondition = QStringLiteral(
    "o.delivered_at IS NULL"
    " AND NOT EXISTS (SELECT 1 FROM outbox_resolutions r WHERE r.event_id = o.id)"
    " AND (json_extract(o.payload_json, '$._actor_id') = ?1"
    " OR (json_extract(o.payload_json, '$._actor_id') IS NULL AND ?2 = 1)"
    " OR (?3 = 1 AND EXISTS (SELECT 1 FROM outbox_recoveries rc WHERE rc.event_id = o.id AND rc.approved_by = ?1)))");

// The values for ?1, ?2 and ?3 of kPushableCondition, in that order; ?1 is used twice there but
// bound once. A superadmin gets 1 and 1, another user gets 0 and 0 when access is enforced, and 1
// and 0 when it is not.
db::Params pushableParams(const ActorSnapshot &actor)
{
    const bool anonymousAllowed = actor.isSuperadmin() || !actor.enforceAccess;
    return {actor.id.value_or(QString()), qint64(anonymousAllowed ? 1 : 0), qint64(actor.isSuperadmin() ? 1 : 0)};
}

} // namespace

std::optional<QString> AppDatabase::_nullableText(const std::optional<QString> &text)
{
    return nullableText(text);
}

QString AppDatabase::_civilDateText(const QDateTime &instant)
{
    return civilDateText(instant);
}

// Puts one change into the outbox as part of the caller's transaction. The right is checked first,
// then the payload gets its actor and base revision, then the finished payload is held against the
// contract, and only then is the row inserted. Each refusal throws, and the caller must let the
// exception leave its transaction so that its own rows are undone too.
void AppDatabase::_queueEntityEvent(db::Connection &c, const ActorSnapshot &actor, const QString &aggregateId,
                                    const QString &aggregateType, const QString &eventType, Json &&payload,
                                    const QDateTime &now, const Json &keptPolicy)
{
    // Outside a transaction a refused check could not take the caller's rows back.
    if (!c.inTransaction())
        throw StateError(QStringLiteral("An outbox event is queued only inside the change's transaction"));
    if (!payload.is_object())
        throw StateError(QStringLiteral("Outbox payload must be a JSON object"));

    // Must stay before the insert: the rule for a first photo looks for earlier photo events and
    // would otherwise find this one.
    if (const auto permission = permissionFor(c, actor, aggregateId, aggregateType, eventType, payload))
        actor.requireAccess(*permission, branchOfChange(c, payload));

    // The last server revision recorded for this record by markEventsDelivered, or 0 when there is
    // none yet.
    const qint64 revision =
        db::FieldReader<qint64>::read(c.scalar(QStringLiteral("SELECT revision FROM sync_revisions WHERE "
                                                              "aggregate_type = ? AND aggregate_id = ?"),
                                               {aggregateType, aggregateId})
                                          .value_or(db::SqlValue{qint64(0)}));
    // Counts the record's events that are neither delivered nor resolved. Photo changes are left
    // out, so they do not move the base revision of later events.
    const qint64 waiting = c.scalarInteger(
        QStringLiteral("SELECT COUNT(*) FROM outbox_events o WHERE o.aggregate_type = ? AND o.aggregate_id = ?"
                       " AND o.delivered_at IS NULL AND o.event_type <> 'student.photo_changed'"
                       " AND NOT EXISTS (SELECT 1 FROM outbox_resolutions r WHERE r.event_id = o.id)"),
        {aggregateType, aggregateId});

    // operator[] keeps the place of a key the operation already put in.
    if (actor.id)
        payload["_actor_id"] = toStd(*actor.id);
    // The revision the server should have reached once the earlier waiting events have arrived:
    // with revision 4 stored and two events waiting, this one is based on 6.
    payload["_base_revision"] = revision + waiting;

    // Checked as the push will carry it: an event the back-end would refuse would wait for good.
    if (const auto path =
            contract::queuedEventRefusal(aggregateType, aggregateId, eventType, payload, contract::Kept{keptPolicy}))
        throw ArgumentError(QString::fromStdString(contract::refusalSentence(*path)));

    db::OutboxEventsTable().insert(
        c, db::OutboxEventsCompanion::insert(newUuid(), aggregateType, aggregateId, eventType, jsonText(payload), now));
}

// For callers that still need their payload: it is copied, and the copy, being a temporary,
// selects the overload above instead of calling this one again.
void AppDatabase::_queueEntityEvent(db::Connection &c, const ActorSnapshot &actor, const QString &aggregateId,
                                    const QString &aggregateType, const QString &eventType, const Json &payload,
                                    const QDateTime &now)
{
    _queueEntityEvent(c, actor, aggregateId, aggregateType, eventType, Json(payload), now);
}

// The next events that the current actor may push, oldest first. Nothing is marked here, so the
// same events come back until they are delivered or resolved.
QCoro::Task<std::vector<db::OutboxEvent>> AppDatabase::pendingEvents()
{
    const ActorSnapshot actor = actorSnapshot();
    co_return co_await executor().run([actor](db::Connection &c) {
        // When the index kept on this connection can be refreshed it answers; otherwise the SQL
        // below does. Both have to give the same events in the same order, so a change to the push
        // condition belongs in both.
        auto &pushable = c.local<store::PushableEvents>();
        if (pushable.refresh(c))
            return eventsByRowids(c, pushable.first(actor, kPushBatch));
        // Events of the same time go by rowid, which keeps the order in which they were queued.
        const QStringList ids =
            selectIds(c,
                      QStringLiteral("SELECT o.id FROM outbox_events o WHERE ") + kPushableCondition +
                          QStringLiteral(" ORDER BY o.occurred_at, o.rowid LIMIT %1").arg(kPushBatch),
                      pushableParams(actor));
        return eventsByIds(c, ids);
    });
}

// Records that the server took these events and, if it named a revision, stores that revision for
// each record they belong to.
QCoro::Task<> AppDatabase::markEventsDelivered(QStringList eventIds, std::optional<qint64> serverRevision)
{
    if (eventIds.isEmpty())
        co_return;
    const QDateTime now = nowUtc();
    co_await executor().run([eventIds, serverRevision, now](db::Connection &c) {
        // One transaction: a failure or a kill leaves the whole batch waiting,
        // and watchers hear of it once.
        db::Transaction tx(c);
        db::OutboxEventsCompanion delivered;
        delivered.deliveredAt = std::optional<QDateTime>(now);
        // An empty value that is set, not a field left out: it clears the error of an earlier
        // failed attempt.
        delivered.lastError = std::optional<QString>();
        // 1200 ids are updated in three statements of 500, 500 and 200.
        for (qsizetype from = 0; from < eventIds.size(); from += kIdChunk) {
            const QStringList chunk = eventIds.mid(from, kIdChunk);
            db::OutboxEventsTable().update(
                c, delivered, QStringLiteral("id IN (") + store::placeholders(int(chunk.size())) + QLatin1Char(')'),
                db::Params(chunk.begin(), chunk.end()));
        }
        // Without a revision only the delivery is recorded, and the stored revisions stay as they
        // are.
        if (!serverRevision) {
            tx.commit();
            return;
        }
        for (const QString &id : eventIds) {
            const auto row = c.selectOne(
                QStringLiteral("SELECT aggregate_type, aggregate_id FROM outbox_events WHERE id = ?"), {id});
            // An id that is not in the outbox has no record to store a revision for.
            if (!row)
                continue;
            // The revision never goes back: with 9 stored, a late answer of 7 leaves 9. It is
            // written in the same transaction as the delivery because a delivered event no longer
            // counts as waiting; a new event queued between the two would get a base revision that
            // is too low.
            c.execute(QStringLiteral("INSERT INTO sync_revisions(aggregate_type, aggregate_id, revision) VALUES (?, "
                                     "?, ?) ON CONFLICT(aggregate_type, aggregate_id) DO UPDATE SET revision = "
                                     "MAX(revision, excluded.revision)"),
                      {row->text(QStringLiteral("aggregate_type")), row->text(QStringLiteral("aggregate_id")),
                       *serverRevision});
        }
        tx.commit();
    });
}

// Notes a failed push on each event. The delivery time is not touched, so the events stay in line
// for the next attempt.
QCoro::Task<> AppDatabase::markEventsFailed(QStringList eventIds, QString error)
{
    if (eventIds.isEmpty())
        co_return;
    co_await executor().run([eventIds, error](db::Connection &c) {
        db::Transaction tx(c);
        const db::OutboxEventsTable outbox;
        for (const QString &id : eventIds) {
            // The counts differ between events, so each is read and raised on its own; the shared
            // transaction keeps the whole batch together. Unknown ids are skipped.
            const auto count = c.scalar(QStringLiteral("SELECT attempt_count FROM outbox_events WHERE id = ?"), {id});
            if (!count)
                continue;
            db::OutboxEventsCompanion failed;
            failed.attemptCount = db::FieldReader<qint64>::read(*count) + 1;
            failed.lastError = std::optional<QString>(error);
            outbox.update(c, failed, QStringLiteral("id = ?"), {id});
        }
        tx.commit();
    });
}

namespace {

// Counts with the same condition as pendingEvents but without its batch limit, so the figure can
// be above 100.
QCoro::Task<qint64> countPending(QPointer<AppDatabase> self)
{
    // The database object may be gone when a watch runs again. The pointer is tested before its
    // first use and not used after the wait.
    if (!self)
        co_return 0;
    const ActorSnapshot actor = self->actorSnapshot();
    // While access is enforced and nobody is signed in, the count is 0 without a query.
    if (actor.enforceAccess && !actor.isSignedIn())
        co_return 0;
    co_return co_await self->executor().run([actor](db::Connection &c) {
        auto &pushable = c.local<store::PushableEvents>();
        if (pushable.refresh(c))
            return pushable.count(actor);
        return c.scalarInteger(QStringLiteral("SELECT COUNT(*) AS pending_count FROM outbox_events o WHERE ") +
                                   kPushableCondition,
                               pushableParams(actor));
    });
}

// The newest events first, whether waiting, delivered or resolved. Nobody signed in under enforced
// access gets an empty list.
QCoro::Task<std::vector<db::OutboxEvent>> loadHistory(QPointer<AppDatabase> self, int limit)
{
    if (!self)
        co_return std::vector<db::OutboxEvent>{};
    const ActorSnapshot actor = self->actorSnapshot();
    if (actor.enforceAccess && !actor.isSignedIn())
        co_return std::vector<db::OutboxEvent>{};
    co_return co_await self->executor().run([actor, limit](db::Connection &c) {
        // A superadmin or unrestricted actor sees everyone's events; others see those that carry
        // their own id as `_actor_id`. The flag is bound to the first question mark, so one
        // statement serves both cases.
        const bool all = actor.isSuperadmin() || actor.unrestricted();
        const QStringList ids = selectIds(c,
                                          QStringLiteral("SELECT id FROM outbox_events WHERE ? = 1 OR "
                                                         "json_extract(payload_json, '$._actor_id') = ? ORDER BY "
                                                         "occurred_at DESC, rowid DESC LIMIT ?"),
                                          {qint64(all ? 1 : 0), actor.id.value_or(QString()), qint64(limit)});
        // The ids come newest first and eventsByIds keeps that order. Each id becomes a parameter
        // there, so the limit also decides how many are bound.
        return eventsByIds(c, ids);
    });
}

} // namespace

// The count is made again when the outbox table changes, which covers new events, deliveries and
// failed attempts.
db::LiveQuery<qint64> *AppDatabase::watchPendingEventCount(QObject *parent)
{
    QPointer<AppDatabase> self(this);
    return _watchAuthorized<qint64>(
        {kOutboxTable}, [self] { return countPending(self); }, parent);
}

// The limit is captured once and holds for the life of the query.
db::LiveQuery<std::vector<db::OutboxEvent>> *AppDatabase::watchOutboxHistory(int limit, QObject *parent)
{
    QPointer<AppDatabase> self(this);
    return _watchAuthorized<std::vector<db::OutboxEvent>>(
        {kOutboxTable}, [self, limit] { return loadHistory(self, limit); }, parent);
}

} // namespace kav
