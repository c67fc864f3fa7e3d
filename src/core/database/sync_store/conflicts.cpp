// Settling waiting local changes against the server, and superadmin take-overs.
#include "core/database/app_database.h"

#include "core/database/foreign_keys_off.h"
#include "core/database/sync_store/record_rebuild.h"
#include "core/database/sync_store/session_check.h"
#include "core/support/errors.h"
#include "core/support/text_util.h"
#include "core/support/time_util.h"

#include <QPointer>

namespace kav {

using namespace db;

namespace {

// A photo change is treated apart twice in resolveSyncConflict: a kept one takes no base revision,
// and a given-up one makes the server's photo come back after the rebuild.
const QString kPhotoChanged = QStringLiteral("student.photo_changed");
// A waiting event of this type can neither be kept nor taken over from another user; choosing the
// server's record is the way to settle it.
const QString kAttendanceRestored = QStringLiteral("attendance.restored");

// Shared by the early check and the check inside the transaction of resolveSyncConflict, so the
// user reads the same message whichever of them finds nothing left.
QString nothingToResolve()
{
    return QStringLiteral("Bu bekleyen işlem farklı bir kullanıcıya ait veya zaten çözümlenmiş.");
}

QString resolutionSessionChanged()
{
    return QStringLiteral("Oturum değişti. İşlem korunuyor.");
}

QString noLongerRecoverable()
{
    return QStringLiteral("Bu işlem artık devralınabilir durumda değil.");
}

// Parses with exceptions turned off, so malformed text comes back as a discarded value. That case
// and valid JSON that is no object, such as an array, both end in one FormatError that names
// `what`.
Json decodeObject(const QString &text, const QString &what)
{
    Json decoded = Json::parse(text.toStdString(), nullptr, false);
    if (decoded.is_discarded() || !decoded.is_object())
        throw FormatError(QStringLiteral("%1 bir JSON nesnesi değil.").arg(what));
    return decoded;
}

// The payload's `_actor_id` when it is text; `present` tells whether the key holds anything.
std::optional<QString> payloadActor(const Json &payload, bool *present = nullptr)
{
    const auto it = payload.find("_actor_id");
    if (present)
        *present = it != payload.end() && !it->is_null();
    // A null actor counts as no actor, with `present` false. A value that is not text, such as a
    // number, sets `present` but returns nothing, so actorsWaitingRows sees a row with an owner
    // that matches nobody.
    if (it == payload.end() || !it->is_string())
        return std::nullopt;
    return fromStd(it->get_ref<const std::string &>());
}

// Decides whether the actor may take the event over. The payload must name an actor as text, and a
// different one: own events need no approval, and a superadmin may settle events without an actor
// directly. An unreadable payload gives false here, where decodeObject would throw.
bool canApprove(const ActorSnapshot &actor, const OutboxEvent &event)
{
    if (!actor.isSuperadmin() || !actor.isSignedIn() || event.deliveredAt ||
        event.aggregateType == QLatin1String("user_table_preference") || event.eventType == kAttendanceRestored)
        return false;
    const Json payload = Json::parse(event.payloadJson.toStdString(), nullptr, false);
    if (payload.is_discarded() || !payload.is_object())
        return false;
    const auto original = payloadActor(payload);
    return original && *original != *actor.id;
}

// A resolution with either action counts. The outbox row itself stays and may still have no
// delivery time, so a check for waiting events has to ask for both.
bool isResolved(Connection &c, const QString &eventId)
{
    return c.scalar(QStringLiteral("SELECT event_id FROM outbox_resolutions WHERE event_id = ?"), {eventId})
        .has_value();
}

// The signed-in superadmin's own approval of the event.
std::optional<Json> approvalOf(Connection &c, const ActorSnapshot &actor, const QString &eventId)
{
    if (!actor.isSuperadmin() || !actor.isSignedIn())
        return std::nullopt;
    // The approver is part of the lookup, so an approval given by one superadmin does not let
    // another one settle the event.
    const auto row = c.selectOne(QStringLiteral("SELECT original_actor_id, approved_at, reason, source_event_id FROM "
                                                "outbox_recoveries WHERE event_id = ? AND approved_by = ?"),
                                 {eventId, *actor.id});
    if (!row)
        return std::nullopt;
    Json approval = Json::object();
    for (const char *key : {"original_actor_id", "approved_at", "reason", "source_event_id"})
        approval[key] = toStd(row->text(QLatin1String(key)));
    return approval;
}

// Returns the record's stored server events in the order they were received, with rowid deciding
// between equal times. One stored event that is not a JSON object fails the whole read.
Json historyOf(Connection &c, const QString &aggregateType, const QString &aggregateId)
{
    Json history = Json::array();
    Statement stmt = c.prepare(QStringLiteral("SELECT server_event FROM sync_remote_events WHERE aggregate_type = ? "
                                              "AND aggregate_id = ? ORDER BY received_at, rowid"),
                               {aggregateType, aggregateId});
    while (stmt.step())
        history.push_back(decodeObject(stmt.text(0), QStringLiteral("Kayıtlı sunucu olayı")));
    return history;
}

// One event to settle, with its payload already decoded. `approval` is filled only when the
// current superadmin approved this event, and resolveSyncConflict then carries it over to the
// copy.
struct WaitingRow {
    OutboxEvent event;
    Json payload;
    std::optional<Json> approval;
};

// The record's waiting events that the actor may settle, oldest first (ties in
// insertion order, so copies keep the order in which the changes were made).
std::vector<WaitingRow> actorsWaitingRows(Connection &c, const ActorSnapshot &actor, const QString &aggregateType,
                                          const QString &aggregateId)
{
    std::vector<WaitingRow> kept;
    const auto rows = OutboxEventsTable().select(
        c,
        QStringLiteral("WHERE aggregate_type = ? AND aggregate_id = ? AND delivered_at IS NULL ORDER BY occurred_at, "
                       "rowid"),
        {aggregateType, aggregateId});
    for (const OutboxEvent &row : rows) {
        Json payload = decodeObject(row.payloadJson, QStringLiteral("Bekleyen işlemin verisi"));
        bool hasActor = false;
        const auto rowActor = payloadActor(payload, &hasActor);
        auto approval = approvalOf(c, actor, row.id);
        // With user A signed in, a payload naming A is their own and one naming B is not. A
        // payload without an actor is their own only for a session that has no user id either.
        const bool own = hasActor ? (rowActor && actor.id && *rowActor == *actor.id) : !actor.id;
        // Rows that name nobody may also be settled by a superadmin, or by anyone while access is
        // not enforced.
        const bool anonymousAllowed = !hasActor && (actor.isSuperadmin() || !actor.enforceAccess);
        // Ownership is not enough: an event settled before is left out, so a second decision
        // cannot make another copy of it.
        if (!(own || approval || anonymousAllowed) || isResolved(c, row.id))
            continue;
        kept.push_back({row, std::move(payload), std::move(approval)});
    }
    return kept;
}

// A kept local change applied on top of the server's record, as every device
// applies it once the copy comes back from the server.
void applyCopy(Connection &c, const QString &type, const QString &id, const QString &eventType, const Json &payload,
               const std::string &decidedText, const sync_store::FollowUps &followUps)
{
    Json event = Json::object();
    event["aggregate_type"] = toStd(type);
    event["aggregate_id"] = toStd(id);
    event["event_type"] = toStd(eventType);
    event["payload"] = payload;
    // The caller has put the same time into the payload's `updated_at`, so handlers that read that
    // field and handlers that use the event's own time both stamp the moment of the decision.
    event["occurred_at"] = decidedText;
    const sync_store::ServerEvent e = sync_store::readServerEvent(event, 0);
    sync_store::dispatchEvent(c, e, e.payload(), followUps);
}

} // namespace

bool AppDatabase::canApproveRecovery(const OutboxEvent &event) const
{
    return canApprove(actorSnapshot(), event);
}

// Settles all waiting events of the record that the actor may settle, not just the one passed in.
// Each is marked resolved, and with `keepLocal` a copy under a new id takes its place in the
// outbox. The record is then rebuilt from the server's events and the copies are applied on top,
// all in one transaction.
QCoro::Task<> AppDatabase::resolveSyncConflict(OutboxEvent event, bool keepLocal)
{
    if (keepLocal && event.eventType == kAttendanceRestored)
        throw StateError(QStringLiteral("Silinen yoklama geri yüklenemez. Bu eski işlem için Sunucu Kaydını Kullan "
                                        "seçeneğini kullanın; gerekiyorsa ilgili günü Yoklama sayfasından yeniden "
                                        "işaretleyin."));
    // Taken before the first wait, so both database runs judge ownership by the same user, and
    // sameSession has something to compare the current session with.
    const ActorSnapshot actor = actorSnapshot();
    const QString type = event.aggregateType;
    const QString id = event.aggregateId;
    // The database object may be destroyed while the coroutine waits. A QPointer turns null then,
    // where a plain pointer would dangle.
    QPointer<AppDatabase> self(this);

    // The reads first: a sign-out or sign-in while they wait ends the decision.
    co_await executor().run([actor, type, id](Connection &c) {
        if (actorsWaitingRows(c, actor, type, id).empty())
            throw StateError(nothingToResolve());
    });
    if (!sync_store::sameSession(self, actor))
        throw StateError(resolutionSessionChanged());

    // One time for the whole decision: the resolutions, the copies, their `updated_at` and a
    // restored photo all carry it.
    const QDateTime decided = nowUtc();
    co_await executor().run([actor, type, id, keepLocal, decided](Connection &c) {
        // The record is made again from the server's events, whose references
        // are kept as the server holds them, as a pulled page keeps them.
        const ForeignKeysOff foreignKeys(c, QStringLiteral("Çakışma bir işlemin içinde çözülemez."));
        // Begun after the foreign keys are switched off, because SQLite ignores that switch inside
        // an open transaction.
        Transaction tx(c);
        // Read again inside the transaction: a push may have delivered rows meanwhile.
        const std::vector<WaitingRow> kept = actorsWaitingRows(c, actor, type, id);
        if (kept.empty())
            throw StateError(nothingToResolve());
        // The server revision this device knows, or 0 when none is stored. Copies count up from
        // it, since each builds on the one before: with revision 7, an edit, a photo change and
        // another edit, the edits get 7 and 8 and the photo change does not use up a number.
        qint64 nextBase = FieldReader<qint64>::read(
            c.scalar(
                 QStringLiteral("SELECT revision FROM sync_revisions WHERE aggregate_type = ? AND aggregate_id = ?"),
                 {type, id})
                .value_or(SqlValue{qint64(0)}));
        const std::string decidedText = toStd(isoUtc(decided));
        std::vector<std::pair<QString, Json>> copies;
        bool givesUpPhoto = false;
        // A kept change carries the whole record; only what this device changed goes over the server's.
        std::vector<Json> reapplied;
        // `changes` is filled in the order of `kept`, because the loop below pairs `reapplied[i]`
        // with `kept[i]`.
        if (keepLocal) {
            std::vector<sync_store::LocalChange> changes;
            for (const WaitingRow &row : kept)
                changes.push_back({row.event.eventType, row.payload, row.event.occurredAt});
            reapplied = sync_store::overServerRecord(c, type, id, changes);
        }

        for (size_t i = 0; i < kept.size(); ++i) {
            const WaitingRow &row = kept[i];
            // From here the original no longer counts as waiting, although it stays undelivered.
            // Its copy, if there is one, stands for the change.
            c.execute(QStringLiteral(
                          "INSERT OR IGNORE INTO outbox_resolutions(event_id, action, resolved_at) VALUES (?, ?, ?)"),
                      {row.event.id, keepLocal ? QStringLiteral("keep_local") : QStringLiteral("use_server"),
                       toStoredMillis(decided)});
            // Taking the server's record needs no copy. Only a given-up photo change is
            // remembered, because the photo is put back in a step of its own.
            if (!keepLocal) {
                givesUpPhoto = givesUpPhoto || row.event.eventType == kPhotoChanged;
                continue;
            }
            Json payload = std::move(reapplied[i]);
            // The old revision is not carried along; the copy states what it builds on through
            // `_base_revision` instead.
            payload.erase("_revision");
            // A photo change does not count towards the base revision of the others.
            if (row.event.eventType != kPhotoChanged)
                payload["_base_revision"] = nextBase++;
            payload["updated_at"] = decidedText;
            // The copy needs an id of its own, since the original's id now has a resolution and
            // would be skipped as settled.
            const QString copyId = newUuid();
            // All copies share the time of the decision, so only their insertion order keeps them
            // in sequence when the waiting rows are read again.
            OutboxEventsTable().insert(
                c, OutboxEventsCompanion::insert(copyId, type, id, row.event.eventType, jsonText(payload), decided));
            copies.emplace_back(row.event.eventType, payload);
            // Approvals are looked up by event id, so without this row the copy would need a new
            // one. The original actor, the reason and the first approved event's id are carried
            // over, while the time is that of this decision.
            if (row.approval) {
                const Json &a = *row.approval;
                c.execute(QStringLiteral("INSERT INTO outbox_recoveries(event_id, original_actor_id, approved_by, "
                                         "approved_at, reason, source_event_id) VALUES (?, ?, ?, ?, ?, ?)"),
                          {copyId, fromStd(a["original_actor_id"].get<std::string>()), *actor.id, fromStd(decidedText),
                           fromStd(a["reason"].get<std::string>()), fromStd(a["source_event_id"].get<std::string>())});
            }
        }
        // Either way the record starts from what the server's history makes it,
        // so it matches a device that never changed it; kept changes then go on
        // top, as the other devices will apply them once the copies arrive.
        const sync_store::FollowUps followUps{&AppDatabase::_refreshEnrollmentStartAndStudentStatus,
                                              &sync_store::serverDeposit};
        // Has to run before the copies are applied, or the rebuild would overwrite them. The photo
        // is restored only when the rebuild reports the record as known.
        const bool known = sync_store::rebuildRecord(c, type, id, followUps);
        if (known && givesUpPhoto && type == QLatin1String("student"))
            sync_store::restoreServerPhoto(c, id, actor.id.value_or(QString()), toStoredMillis(decided));
        for (const auto &[eventType, payload] : copies)
            applyCopy(c, type, id, eventType, payload, decidedText, followUps);
        // Applying a student copy marks the row as synced, as a server event does. The copies
        // still wait to be pushed, so the state is set back to pending afterwards.
        if (!copies.empty() && type == QLatin1String("student")) {
            c.execute(QStringLiteral("UPDATE students SET sync_state = 'pending' WHERE id = ?"), {id});
            c.markChanged(QStringLiteral("students"));
        }
        c.markChanged(QStringLiteral("outbox_events"));
        tx.commit();
    });
}

// Records a superadmin's approval to settle another user's event; the event itself is not changed.
// The conditions are checked on the event passed in, on the row as stored, and partly again inside
// the transaction, because delivery, settlement or a change of session can happen during each
// wait.
QCoro::Task<> AppDatabase::approveOutboxRecovery(OutboxEvent event, QString reason)
{
    const ActorSnapshot actor = actorSnapshot();
    const QString trimmed = reason.trimmed();
    // The length is counted in code points after trimming, so spaces at the ends do not help and
    // an emoji outside the basic plane counts once, not twice as in a QString.
    if (!canApprove(actor, event) || trimmed.toUcs4().size() < 10)
        throw StateError(QStringLiteral("Yönetici onayı ve en az 10 karakter açıklama gerekir."));
    const QString eventId = event.id;
    QPointer<AppDatabase> self(this);

    const auto [current, resolved] = co_await executor().run([eventId](Connection &c) {
        return std::make_pair(OutboxEventsTable().findById(c, eventId), isResolved(c, eventId));
    });
    if (!current || !canApprove(actor, *current) || resolved)
        throw StateError(noLongerRecoverable());
    if (!sync_store::sameSession(self, actor) || !self->canApproveRecovery(*current))
        throw StateError(QStringLiteral("Oturum değişti. Devralma onayı verilmedi."));

    // The actor is there to unwrap because canApprove has just accepted this same row, which
    // requires a textual `_actor_id`.
    const QString originalActor =
        payloadActor(decodeObject(current->payloadJson, QStringLiteral("Bekleyen işlemin verisi"))).value();
    const QDateTime now = nowUtc();
    co_await executor().run([actor, eventId, originalActor, trimmed, now](Connection &c) {
        Transaction tx(c);
        // The event may have been delivered or settled between the first read and this run, so the
        // row is read once more where the approval is written.
        const auto row = OutboxEventsTable().findById(c, eventId);
        if (!row || row->deliveredAt || isResolved(c, eventId))
            throw StateError(noLongerRecoverable());
        // A repeated approval by the same superadmin keeps the first reason.
        c.execute(QStringLiteral("INSERT OR IGNORE INTO outbox_recoveries(event_id, original_actor_id, approved_by, "
                                 "approved_at, reason, source_event_id) VALUES (?, ?, ?, ?, ?, ?)"),
                  {eventId, originalActor, *actor.id, isoUtc(now), trimmed, eventId});
        c.markChanged(QStringLiteral("outbox_events"));
        tx.commit();
    });
}

// Anyone but a signed-in superadmin gets an empty answer without a database run. An approval given
// by a different superadmin is not returned either.
QCoro::Task<std::optional<Json>> AppDatabase::recoveryApproval(QString eventId)
{
    const ActorSnapshot actor = actorSnapshot();
    if (!actor.isSuperadmin() || !actor.isSignedIn())
        co_return std::nullopt;
    co_return co_await executor().run([actor, eventId](Connection &c) { return approvalOf(c, actor, eventId); });
}

QCoro::Task<bool> AppDatabase::isEventResolved(QString eventId)
{
    co_return co_await executor().run([eventId](Connection &c) { return isResolved(c, eventId); });
}

QCoro::Task<std::vector<Json>> AppDatabase::remoteHistory(QString aggregateType, QString aggregateId)
{
    // Both the query and the decoding happen on the executor, and the JSON array is unpacked there
    // into one element per event, oldest first.
    co_return co_await executor().run([aggregateType, aggregateId](Connection &c) {
        const Json history = historyOf(c, aggregateType, aggregateId);
        return std::vector<Json>(history.begin(), history.end());
    });
}

} // namespace kav
