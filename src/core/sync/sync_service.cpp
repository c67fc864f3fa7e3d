// The synchronisation run and the push of the outbox.
#include "core/sync/sync_service.h"

#include "build_settings.h"
#include "core/auth/auth_repository.h"
#include "core/auth/auth_session.h"
#include "core/database/app_database.h"
#include "core/platform/known_folders.h"
#include "core/support/errors.h"
#include "core/support/time_util.h"
#include "core/sync/photo_files.h"
#include "core/sync/sync_requests.h"
#include "core/sync/sync_run.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <map>

namespace kav {

// The database address serves only as a key and is not dereferenced through this map. Ownership is
// shared: removing an entry leaves the run alive for the waiters that still hold it.
QHash<const AppDatabase *, std::shared_ptr<SyncRun>> SyncService::_running;

using sync::requireAlive;

namespace {

constexpr int kConnectTimeoutMs = 15000;
constexpr int kTransferTimeoutMs = 45000;

const QString kPhotoChanged = QStringLiteral("student.photo_changed");
const QString kPhotoMissing = QStringLiteral("Öğrenci fotoğrafı cihazda bulunamadı.");
const QString kRefused = QStringLiteral("Sunucu olayı reddetti.");
const QString kUnanswered = QStringLiteral("Sunucu işlem için sonuç döndürmedi.");
const QString kRequestLimit = QStringLiteral("Sunucu yanıtı zaman sınırı içinde tamamlanmadı.");
const QString kRunLimit =
    QStringLiteral("Eşitleme süre sınırını aştı; kalan değişiklikler sonraki eşitlemede aktarılır.");

FormatError malformedReply(const char *key)
{
    return FormatError(QStringLiteral("Sunucu yanıtı beklenen biçimde değil (%1).").arg(QLatin1String(key)));
}

// Text that is not JSON throws from the parser and JSON that is not an object throws below, so
// either one stops the event before its request is sent.
Json parsePayload(const db::OutboxEvent &event)
{
    Json payload = Json::parse(event.payloadJson.toStdString());
    if (!payload.is_object())
        throw FormatError(QStringLiteral("Olay verisi bir JSON nesnesi değil."));
    return payload;
}

// The recorded text of a refusal: the reason as text, any other value as JSON.
QString refusalText(const Json &result)
{
    const auto reason = result.find("reason");
    if (reason == result.end() || reason->is_null())
        return kRefused;
    if (reason->is_string())
        return fromStd(reason->get<std::string>());
    return jsonText(*reason);
}

} // namespace

// ---- service ----

SyncService::SyncService(AppDatabase &database, QObject *parent)
    : SyncService(database, Options(), parent)
{}

SyncService::SyncService(AppDatabase &database, Options options, QObject *parent)
    : QObject(parent)
    , m_database(&database)
    , m_options(std::move(options))
{
    // Unset options are filled in here once, which is why later code dereferences the request and
    // run limits without checking them. An explicit zero counts as set and is kept.
    if (m_options.baseUrl.isEmpty())
        m_options.baseUrl = QString::fromUtf8(build::apiBaseUrl);
    if (!m_options.requestLimitMs)
        m_options.requestLimitMs = build::syncRequestLimitMs;
    if (!m_options.runLimitMs)
        m_options.runLimitMs = build::syncRunLimitMs;
    if (!m_options.maxPullPages)
        m_options.maxPullPages = maxPullPages;
    HttpClient::Options clientOptions;
    clientOptions.connectTimeoutMs = kConnectTimeoutMs;
    clientOptions.sendTimeoutMs = kTransferTimeoutMs;
    clientOptions.receiveTimeoutMs = kTransferTimeoutMs;
    // The idle limits let a body that trickles a byte now and then go on for ever.
    clientOptions.totalTimeoutMs = m_options.requestLimitMs;
    clientOptions.totalTimeoutMessage = kRequestLimit;
    clientOptions.maxBodyBytes = m_options.maxBodyBytes;
    // The client is a child of the service and is destroyed with it, so a coroutine must check
    // that the service is alive before using it after a suspension.
    m_client = new HttpClient(clientOptions, this);
}

SyncService::~SyncService() = default;

AppDatabase &SyncService::database() const
{
    // The guarded pointer turns null when the database is destroyed; callers then get an exception
    // instead of a dangling reference.
    requireAlive(m_database);
    return *m_database;
}

QString SyncService::apiUrl(const QString &path) const
{
    QString base = m_options.baseUrl;
    // Removes every trailing slash, so a base ending in "/" or "//" still gives exactly one slash
    // before "api".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/api/v1/") + path;
}

QString SyncService::photoFolder() const
{
    if (!m_options.photoFolder.isEmpty())
        return m_options.photoFolder;
    return QDir(applicationSupportFolder()).filePath(QStringLiteral("student_photos"));
}

QCoro::Task<SyncResult> SyncService::synchronize()
{
    // Throws when the database is already gone, before anything is registered.
    const AppDatabase *key = &database();
    std::shared_ptr<SyncRun> run = _running.value(key);
    if (!run) {
        // Registered before the run starts, so a run that ends at once still
        // removes its own entry.
        run = std::make_shared<SyncRun>();
        _running.insert(key, run);
        // The coroutine runs at once up to its first suspension and then continues on its own,
        // although the returned task is dropped. Its errors do not get lost: they are stored in
        // the run, which is what the callers wait for.
        _drive(this, run, key);
    }
    co_return co_await awaitRun(run);
}

// Static, with a guarded service pointer and a shared run, so that it can still remove the entry
// and publish an outcome when the service is destroyed during the run. Without that, the waiters
// of other services on the same database would hang.
QCoro::Task<> SyncService::_drive(QPointer<SyncService> self, std::shared_ptr<SyncRun> run, const AppDatabase *key)
{
    std::optional<SyncResult> result;
    std::exception_ptr error;
    try {
        // Inside the try block, so that a service already gone becomes the run's error like any
        // other failure.
        requireAlive(self);
        result = co_await self->_synchronize();
    } catch (...) {
        error = std::current_exception();
    }
    // Gone before the waiters resume: one of them may start the next run.
    if (_running.value(key) == run)
        _running.remove(key);
    if (error)
        run->fail(error);
    else
        run->succeed(*result);
}

QCoro::Task<SyncResult> SyncService::_synchronize()
{
    // Taken before the first suspension; later steps compare the current revision with it to
    // notice a session change during the run.
    const qint64 revision = session::revision();
    QPointer<SyncService> self(this);
    // A run limit of zero or less sets no deadline, which leaves the requests with only the
    // client's own limits.
    if (*m_options.runLimitMs > 0)
        m_runDeadline = QDeadlineTimer(*m_options.runLimitMs);
    // Clears the deadline on success and on error alike, so that a later direct push or pull is
    // not cut short by the limit of a finished run. The service may be gone by then, hence the
    // guarded pointer.
    const auto runOver = qScopeGuard([self] {
        if (self)
            self->m_runDeadline.reset();
    });
    try {
        // Awaited inside the try block; handing the task back unawaited would let its HTTP errors
        // bypass the handler below.
        co_return co_await _runSteps(revision);
    } catch (const HttpError &e) {
        // The session is compared before the status is looked at. If the run began at revision 7
        // and the session is now at 8, a 401 belongs to the old session and is reported as a
        // change, not as an expiry of the new one.
        if (session::revision() != revision)
            throw AuthSessionChangedException();
        if (const auto *status = dynamic_cast<const HttpStatusError *>(&e); status && status->status() == 401)
            throw SessionExpiredException();
        throw;
    }
}

QCoro::Task<SyncResult> SyncService::_runSteps(qint64 revision)
{
    QPointer<SyncService> self(this);
    {
        // The refresh also makes the store's actor current, which selects the pending events.
        AuthRepository::Options authOptions;
        authOptions.client = m_client;
        authOptions.baseUrl = m_options.baseUrl;
        auto auth = std::make_unique<AuthRepository>(database(), authOptions);
        co_await auth->refresh();
    }
    requireAlive(self);
    session::checkRevision(revision);

    SyncResult total;
    QSet<QString> failed;
    PushCounts push;
    // Repeats until a push delivers nothing. With 250 pending events that are all accepted, the
    // pushes deliver 100, 100 and 50, and a fourth finds none and ends the loop. Progress is
    // measured by deliveries alone, because refused events are offered again and would otherwise
    // keep the loop going for ever.
    do {
        push = co_await _push();
        requireAlive(self);
        session::checkRevision(revision);
        total.delivered += push.delivered;
        failed.unite(push.failed);
    } while (push.delivered > 0);
    // The size of the united set, so an event refused in three pushes adds one and not three.
    total.failed = int(failed.size());

    // The pull starts only after the push loop has ended normally; an exception from a push skips
    // it.
    total.pulled = co_await pullChanges();
    requireAlive(self);
    session::checkRevision(revision);
    co_return total;
}

QCoro::Task<HttpResponse> SyncService::_send(HttpRequest request)
{
    // Set only while a run is in progress; without it the request goes out under the client's own
    // limits.
    if (m_runDeadline) {
        const qint64 left = m_runDeadline->remainingTime();
        // With no time left the request is not started at all, and the error carries the run's
        // text.
        if (left == 0)
            throw HttpNoReplyError(HttpNoReplyError::Reason::TotalTimeout, kRunLimit, request.method,
                                   QUrl(request.url));
        // The tighter limit wins and brings its own message. With a request limit of 60000 ms and
        // 12000 ms left, the request gets 12000 ms and the run's text; with 90000 ms left the
        // client's limit stays. A request limit of zero or less sets no bound here, so the rest of
        // the run applies.
        if (*m_options.requestLimitMs <= 0 || left < *m_options.requestLimitMs) {
            // The cast cannot overflow: what is left never exceeds the run limit, which is an int
            // itself.
            request.totalTimeoutMs = int(left);
            request.totalTimeoutMessage = kRunLimit;
        }
    }
    co_return co_await m_client->send(std::move(request));
}

// ---- push ----

QCoro::Task<SyncResult> SyncService::pushPending()
{
    // Uses the same push as a full run but makes a single pass, without the refresh or the pull.
    const PushCounts counts = co_await _push();
    co_return SyncResult{counts.delivered, int(counts.failed.size()), 0};
}

QCoro::Task<SyncService::PushCounts> SyncService::_push()
{
    QPointer<SyncService> self(this);
    std::vector<db::OutboxEvent> events = co_await database().pendingEvents();
    requireAlive(self);
    // Returns before the token is read, so an empty outbox needs no signed-in user.
    if (events.empty())
        co_return PushCounts{};
    const std::optional<QString> token = co_await AuthRepository::readToken();
    requireAlive(self);
    if (!token)
        throw StateError(sync::notSignedInMessage());
    // Handed to each step below, which compares it after suspensions so that nothing is recorded
    // under another session.
    const qint64 revision = session::revision();

    PushCounts counts;
    auto add = [&counts](const PushCounts &more) {
        counts.delivered += more.delivered;
        counts.failed.unite(more.failed);
    };
    // Collects consecutive ordinary events so that the outbox order survives batching. The events
    // A, B, photo P, C leave as the batch [A, B], then P, then the batch [C]. The exchange below
    // empties the list for the next group, and two photo changes in a row merely flush an empty
    // one.
    std::vector<db::OutboxEvent> gathering;
    for (db::OutboxEvent &event : events) {
        if (event.eventType != kPhotoChanged) {
            gathering.push_back(std::move(event));
            continue;
        }
        // The events before a photo change leave before it.
        add(co_await _flush(std::exchange(gathering, {}), *token, revision));
        requireAlive(self);
        add(co_await _pushPhotoChange(std::move(event), *token, revision));
        requireAlive(self);
    }
    // Sends what follows the last photo change, or everything when there was none.
    add(co_await _flush(std::move(gathering), *token, revision));
    co_return counts;
}

// Sends one batch and, if that throws, records the failure on its events before passing the error
// on. The rethrow ends the whole push, so later events are not sent after a failed batch.
QCoro::Task<SyncService::PushCounts> SyncService::_flush(std::vector<db::OutboxEvent> batch, QString token,
                                                         qint64 revision)
{
    if (batch.empty())
        co_return PushCounts{};
    QPointer<SyncService> self(this);
    // The ids are copied first because the batch is moved into the send and is no longer usable
    // when a failure has to be recorded.
    QStringList ids;
    for (const db::OutboxEvent &event : batch)
        ids << event.id;
    // A coroutine cannot suspend inside a catch handler, so the exception is kept here and the
    // database call follows after the block.
    std::exception_ptr failure;
    try {
        co_return co_await _sendBatch(std::move(batch), token, revision);
    } catch (...) {
        failure = std::current_exception();
    }
    // A changed session replaces the original failure and leaves the events untouched, as the
    // error then says nothing about them.
    session::checkRevision(revision);
    requireAlive(self);
    // Events already marked delivered keep that; they only get the attempt and the text.
    co_await database().markEventsFailed(ids, errorMessage(failure));
    std::rethrow_exception(failure);
}

// Builds one request from the batch, matches the answers to its events by id and writes the
// outcome. Exceptions are left to the caller, which marks the events failed.
QCoro::Task<SyncService::PushCounts> SyncService::_sendBatch(std::vector<db::OutboxEvent> batch, QString token,
                                                             qint64 revision)
{
    QPointer<SyncService> self(this);
    Json items = Json::array();
    for (const db::OutboxEvent &event : batch) {
        const std::optional<Json> approval = co_await database().recoveryApproval(event.id);
        requireAlive(self);
        Json item = Json::object();
        item["id"] = toStd(event.id);
        item["aggregate_type"] = toStd(event.aggregateType);
        item["aggregate_id"] = toStd(event.aggregateId);
        item["event_type"] = toStd(event.eventType);
        item["schema_version"] = event.schemaVersion;
        item["occurred_at"] = toStd(isoUtc(event.occurredAt));
        item["payload"] = parsePayload(event);
        if (approval)
            item["recovery"] = *approval;
        items.push_back(std::move(item));
    }
    // The loop above may have suspended once per event, so the session is checked again before the
    // token is used.
    session::checkRevision(revision);
    const QString deviceId = co_await database().deviceId();
    requireAlive(self);
    Json envelope = Json::object();
    envelope["device_id"] = toStd(deviceId);
    envelope["events"] = std::move(items);
    const HttpResponse response =
        co_await _send(HttpRequest::postJson(apiUrl(QStringLiteral("sync/push")), envelope).bearer(token));
    requireAlive(self);
    session::checkRevision(revision);

    const Json reply = response.json();
    if (!reply.is_object())
        throw malformedReply("results");
    const auto found = reply.find("results");
    // A missing or null list is read as empty, so every event of the batch ends up as unanswered;
    // a value of another type is an error.
    const Json results = found == reply.end() || found->is_null() ? Json::array() : *found;
    if (!results.is_array())
        throw malformedReply("results");

    // The answers are read in the response's order up to a malformed one; the
    // bookkeeping is then written in a few grouped calls with the same effect.
    QHash<QString, qsizetype> position;
    // Maps each id to its index in the batch, which is also its index in the answered flags.
    for (qsizetype i = 0; i < qsizetype(batch.size()); ++i)
        position.insert(batch[size_t(i)].id, i);
    std::vector<bool> answered(batch.size(), false);
    // Grouped by server revision, with one database call per group. If e1 and e2 come back with
    // revision 41 and e3 without one, there are two calls: e3 with no revision first, since an
    // empty optional sorts lowest, then e1 and e2 with 41.
    std::map<std::optional<qint64>, QStringList> delivered;
    std::map<QString, QStringList> refused;
    // Held back instead of thrown at once, so that the answers read before the malformed one are
    // still written.
    std::exception_ptr malformed;
    for (const Json &result : results) {
        // For an answer that is not an object the iterator is only a placeholder; the test below
        // checks the type first and never dereferences it.
        const auto id = result.is_object() ? result.find("id") : result.end();
        if (!result.is_object() || id == result.end() || !id->is_string()) {
            malformed = std::make_exception_ptr(malformedReply("results"));
            break;
        }
        const QString eventId = fromStd(id->get<std::string>());
        const auto at = position.constFind(eventId);
        // An answer for another event is none of this batch's business; a
        // second answer for the same event changes nothing.
        if (at == position.constEnd() || answered[size_t(*at)])
            continue;
        answered[size_t(*at)] = true;
        const auto status = result.find("status");
        // Only these two strings count as delivered. A missing status, one that is not text or an
        // unknown word is taken as a refusal.
        const bool accepted =
            status != result.end() && status->is_string() && (*status == "accepted" || *status == "duplicate");
        if (accepted) {
            const auto serverRevision = result.find("revision");
            std::optional<qint64> revisionValue;
            // A revision that is absent or not an integer does not undo the acceptance; the event
            // is delivered without one.
            if (serverRevision != result.end() && serverRevision->is_number_integer())
                revisionValue = serverRevision->get<qint64>();
            delivered[revisionValue] << eventId;
        } else {
            refused[refusalText(result)] << eventId;
        }
    }

    PushCounts counts;
    for (const auto &[serverRevision, eventIds] : delivered) {
        co_await database().markEventsDelivered(eventIds, serverRevision);
        requireAlive(self);
        counts.delivered += int(eventIds.size());
    }
    for (const auto &[reason, eventIds] : refused) {
        co_await database().markEventsFailed(eventIds, reason);
        requireAlive(self);
        for (const QString &id : eventIds)
            counts.failed.insert(id);
    }
    // Thrown before the unanswered events are collected: the caller then marks the batch failed
    // with this error's text instead.
    if (malformed)
        std::rethrow_exception(malformed);
    // Events the server passed over are marked failed too, so they do not count as delivered and
    // show up in the result.
    QStringList unanswered;
    for (size_t i = 0; i < batch.size(); ++i)
        if (!answered[i])
            unanswered << batch[i].id;
    if (!unanswered.isEmpty()) {
        co_await database().markEventsFailed(unanswered, kUnanswered);
        requireAlive(self);
        for (const QString &id : unanswered)
            counts.failed.insert(id);
    }
    co_return counts;
}

// Unlike a failed batch, a failed photo change is recorded and returned as a count, so the push
// goes on with the next events. A changed session, a destroyed service and a 401 are the
// exceptions: they are thrown and end the push.
QCoro::Task<SyncService::PushCounts> SyncService::_pushPhotoChange(db::OutboxEvent event, QString token,
                                                                   qint64 revision)
{
    QPointer<SyncService> self(this);
    // Copied before the event is moved away; the failure path still needs it.
    const QString eventId = event.id;
    std::exception_ptr failure;
    try {
        co_await _sendPhotoChange(std::move(event), token, revision);
        co_return PushCounts{1, {}};
    } catch (...) {
        failure = std::current_exception();
    }
    session::checkRevision(revision);
    // A refused session ends the run; the event is left as it was.
    if (sync::isUnauthorized(failure))
        std::rethrow_exception(failure);
    requireAlive(self);
    co_await database().markEventsFailed({eventId}, errorMessage(failure));
    co_return PushCounts{0, {eventId}};
}

QCoro::Task<> SyncService::_sendPhotoChange(db::OutboxEvent event, QString token, qint64 revision)
{
    QPointer<SyncService> self(this);
    session::checkRevision(revision);
    const std::optional<Json> approval = co_await database().recoveryApproval(event.id);
    requireAlive(self);
    const Json payload = parsePayload(event);
    // Chooses the request: a text path uploads that file, while an absent or null path leaves this
    // empty and deletes the photo on the server. A path of another type is an error and does not
    // turn into a deletion.
    std::optional<QString> localPath;
    if (const auto path = payload.find("local_path"); path != payload.end() && !path->is_null()) {
        if (!path->is_string())
            throw StateError(kPhotoMissing);
        localPath = fromStd(path->get<std::string>());
    }
    // The id becomes a path segment: only the form of a student id goes out, encoded.
    if (!sync::isStudentIdText(event.aggregateId))
        throw FormatError(sync::invalidPhotoIdMessage());
    const QString url =
        apiUrl(QStringLiteral("students/") + sync::pathSegment(event.aggregateId) + QStringLiteral("/photo"));
    const QString deviceId = co_await database().deviceId();
    requireAlive(self);
    // Both request forms carry the approval as text, so the JSON is serialised once here.
    const std::optional<QString> recoveryJson = approval ? std::optional<QString>(jsonText(*approval)) : std::nullopt;

    if (localPath) {
        // Checked before the request is built, so a file that has vanished gives its own message
        // and nothing is sent.
        if (!QFileInfo(*localPath).isFile())
            throw StateError(kPhotoMissing);
        HttpRequest request;
        request.method = "POST";
        request.url = url;
        request.bearer(token);
        request.multipart.push_back(MultipartField::text("event_id", event.id));
        request.multipart.push_back(MultipartField::text("device_id", deviceId));
        if (recoveryJson)
            request.multipart.push_back(MultipartField::text("recovery_json", *recoveryJson));
        request.multipart.push_back(MultipartField::file("file", *localPath));
        // The reply is not examined: a send that returns without throwing counts as success.
        co_await _send(std::move(request));
    } else {
        // The deletion carries in its query the same fields that the upload sends as form parts.
        QList<QPair<QString, QString>> query{{QStringLiteral("event_id"), event.id},
                                             {QStringLiteral("device_id"), deviceId}};
        if (recoveryJson)
            query.append({QStringLiteral("recovery_json"), *recoveryJson});
        co_await _send(HttpRequest::del(sync::withQuery(url, query)).bearer(token));
    }
    requireAlive(self);
    // The event is marked delivered only if the session is still the one that sent it.
    session::checkRevision(revision);
    co_await database().markEventsDelivered({event.id});
}

} // namespace kav
