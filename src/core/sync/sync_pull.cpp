// The pull of server events, the sync directory and the photo downloads.
#include "core/sync/sync_service.h"

#include "core/auth/auth_repository.h"
#include "core/auth/auth_session.h"
#include "core/database/app_database.h"
#include "core/network/http_client.h"
#include "core/support/errors.h"
#include "core/sync/photo_files.h"
#include "core/sync/pull_page.h"
#include "core/sync/sync_requests.h"
#include "credential_store/credential_store.h"

#include <QDir>
#include <QFileInfo>

namespace kav {

using sync::requireAlive;

namespace {

// Ties two constants kept in different headers: raising the budget past a quarter of the device's
// limit stops the build.
static_assert(sync::kPullPageBudgetBytes * 4 <= HttpClient::kDefaultMaxBodyBytes,
              "a page the back-end bounds must fit well within what the device takes");

FormatError malformedPage(const char *key)
{
    return FormatError(QStringLiteral("Sunucu yanıtı beklenen biçimde değil (%1).").arg(QLatin1String(key)));
}

// One pull page, checked whole before anything of it is used.
struct PullPage {
    // Empty when the page brought no directory object; the cached one is then left alone.
    std::optional<Json> directory;
    Json events = Json::array();
    // Empty when the server sent none; the caller then keeps the cursor it had.
    std::optional<QString> cursor;
    bool hasMore = false;
};

// Takes the body by value so its parts can be moved out instead of copied. Absent and null fields
// keep the defaults of PullPage, while events, cursor and has_more of a wrong type refuse the
// whole page.
PullPage readPullPage(Json body, const std::optional<QString> &previousCursor)
{
    if (!body.is_object())
        throw malformedPage("sync/pull");
    PullPage page;
    // A directory of another type is passed over, not refused, unlike the fields below.
    if (const auto directory = body.find("directory"); directory != body.end() && directory->is_object())
        page.directory = std::move(*directory);
    if (const auto events = body.find("events"); events != body.end() && !events->is_null()) {
        if (!events->is_array())
            throw malformedPage("events");
        // Each event is checked before the list is moved, so one bad entry stops the page before
        // the database sees it.
        for (const Json &event : *events)
            if (!event.is_object())
                throw malformedPage("events");
        page.events = std::move(*events);
    }
    if (const auto cursor = body.find("cursor"); cursor != body.end() && !cursor->is_null()) {
        if (!cursor->is_string())
            throw malformedPage("cursor");
        page.cursor = fromStd(cursor->get<std::string>());
    }
    if (const auto hasMore = body.find("has_more"); hasMore != body.end() && !hasMore->is_null()) {
        if (!hasMore->is_boolean())
            throw malformedPage("has_more");
        page.hasMore = hasMore->get<bool>();
    }
    // Another page without a new cursor would fetch the start of the feed (or
    // this page) again and again.
    if (page.hasMore && (!page.cursor || page.cursor == previousCursor))
        throw malformedPage("cursor");
    // Nor may it promise more while giving nothing: such pages could go on for ever.
    if (page.hasMore && page.events.empty())
        throw FormatError(QStringLiteral("Sunucu olay içermeyen bir sayfanın ardından yeni sayfa bildirdi."));
    return page;
}

// A missing key, a value that is not text and an `object` that is no object (the null Json of a
// job without payload) all end in the same FormatError.
QString jobText(const Json &object, const char *key)
{
    const auto it = object.is_object() ? object.find(key) : object.end();
    if (!object.is_object() || it == object.end() || !it->is_string())
        throw FormatError(sync::invalidPhotoIdMessage());
    return fromStd(it->get<std::string>());
}

} // namespace

// The key names the account and a hash of what it may see, so a change of role or branches looks
// up a different cursor instead of continuing the old feed. Without a user, the device id and a
// fixed scope take their place.
QString SyncService::pullCursorKey(const std::optional<AuthUser> &user, const QString &deviceId)
{
    QString scope = QStringLiteral("null|");
    if (user) {
        QStringList branchIds = user->branchIds;
        // Sorted so that the order of the list does not matter: branches b2,b1 and b1,b2 give the
        // same key.
        branchIds.sort(Qt::CaseSensitive);
        scope = user->role + QLatin1Char('|') + branchIds.join(QLatin1Char(','));
    }
    const QString scopeHash = sync::sha256Hex(scope.toUtf8()).left(16);
    return cursorKeyPrefix + QLatin1Char('.') + (user ? user->id : deviceId) + QLatin1Char('.') + scopeHash;
}

// Fetches pages one after another until the server reports no more, then tries the pending photos,
// and returns the sum of what the pages reported as pulled. The service may be destroyed during
// any co_await, so requireAlive(self) follows each wait before members are used again.
QCoro::Task<int> SyncService::pullChanges()
{
    QPointer<SyncService> self(this);
    const std::optional<QString> token = co_await AuthRepository::readToken();
    requireAlive(self);
    if (!token)
        throw StateError(sync::notSignedInMessage());
    // Taken once for the whole run and handed down; the steps below compare it after their waits,
    // before storing results, so that a reply asked for under one session is not stored under
    // another.
    const qint64 revision = session::revision();

    const std::optional<AuthUser> user = co_await AuthRepository::readCachedUser();
    requireAlive(self);
    QString deviceId;
    if (!user) {
        deviceId = co_await database().deviceId();
        requireAlive(self);
    }
    const QString cursorKey = pullCursorKey(user, deviceId);
    std::optional<QString> cursor = co_await CredentialStore::instance().read(cursorKey);
    requireAlive(self);

    int total = 0;
    bool hasMore = true;
    int requests = 0;
    // A page too large to take is asked for again in smaller pieces, down to one
    // event; after a page taken the size grows back.
    int limit = pullPageSize;
    while (hasMore) {
        // Counts requests, refused sizes included, not only pages taken. With a maximum of 10, the
        // eleventh pass throws; pages already taken keep their stored cursors, so the next run
        // goes on from there.
        if (requests++ == *m_options.maxPullPages)
            throw AppError(QStringLiteral("Sunucu bir eşitlemede çok fazla sayfa gönderdi; kalan değişiklikler "
                                          "sonraki eşitlemede alınır."));
        // Stays empty only when the reply was too large and can still be halved; other failures
        // leave the loop.
        std::optional<PageOutcome> page;
        try {
            page = co_await _pullPage(*token, revision, cursorKey, cursor, limit);
        } catch (const HttpNoReplyError &e) {
            if (e.reason() != HttpNoReplyError::Reason::TooLarge)
                throw;
            // A single event cannot be divided, so the error is thrown again with a message that
            // names the accepted size.
            if (limit == 1)
                throw HttpNoReplyError(
                    e.reason(),
                    QStringLiteral("Sunucudaki bir olay tek başına bile çok büyük: en fazla %1 kabul edilir.")
                        .arg(HttpClient::byteSizeText(
                            m_client->options().maxBodyBytes.value_or(HttpClient::kDefaultMaxBodyBytes))),
                    e.method(), e.url());
        }
        requireAlive(self);
        if (!page) {
            // Asks again from the same cursor: 5 goes to 2, then 1. It cannot reach 0, since a
            // limit of 1 has thrown above.
            limit /= 2;
            continue;
        }
        // Doubles after each page taken, so one large event does not keep the rest of the feed on
        // tiny pages; the cap is the starting size.
        limit = std::min(limit * 2, int(pullPageSize));
        total += page->pulled;
        cursor = page->cursor;
        hasMore = page->hasMore;
    }
    // Runs even when the pages brought no events, so jobs left pending by earlier runs are tried
    // again.
    co_await _retryStudentPhotos(*token, revision);
    co_return total;
}

// Fetches and stores one page in a fixed order: check the reply, cache the directory, apply the
// events, then save the cursor. Parameters are taken by value because the coroutine keeps them
// across its waits, where a reference could outlive what it refers to.
QCoro::Task<SyncService::PageOutcome> SyncService::_pullPage(QString token, qint64 revision, QString cursorKey,
                                                             std::optional<QString> cursor, int limit)
{
    QPointer<SyncService> self(this);
    QList<QPair<QString, QString>> query;
    // Without a cursor no "after" is sent, which asks for the feed from its start.
    if (cursor)
        query.append({QStringLiteral("after"), *cursor});
    query.append({QStringLiteral("limit"), QString::number(limit)});
    const HttpResponse response =
        co_await _send(HttpRequest::get(sync::withQuery(apiUrl(QStringLiteral("sync/pull")), query)).bearer(token));
    requireAlive(self);
    session::checkRevision(revision);

    // Throws on a malformed page before the database is touched.
    PullPage page = readPullPage(response.json(), cursor);
    if (page.directory) {
        co_await database().cacheSyncDirectory(std::move(*page.directory));
        requireAlive(self);
    }
    // What the user is told came in: the device's own changes coming back do not count.
    const int pulled = co_await database().applyRemoteEvents(std::move(page.events));
    requireAlive(self);
    // The session may have changed while the events were applied. Stopping here leaves the old
    // cursor, so the same page can come again and applyRemoteEvents must cope with events it
    // already holds.
    session::checkRevision(revision);
    // Only now: a page that failed half-way is fetched again by the next run.
    if (page.cursor) {
        co_await CredentialStore::instance().write(cursorKey, *page.cursor);
        requireAlive(self);
    }
    // Falls back to the old cursor when the page has none. Such a page cannot have hasMore set, as
    // readPullPage refuses that, so the loop ends there.
    co_return PageOutcome{pulled, page.cursor ? page.cursor : cursor, page.hasMore};
}

// Tries each pending job in turn. A failed photo is recorded with its message and the next one
// goes on; a changed session or an unauthorized reply ends the whole pass.
QCoro::Task<> SyncService::_retryStudentPhotos(QString token, qint64 revision)
{
    QPointer<SyncService> self(this);
    const std::vector<Json> jobs = co_await database().pendingMediaJobs();
    requireAlive(self);
    if (jobs.empty())
        co_return;
    session::checkRevision(revision);
    const QString folder = photoFolder();

    for (const Json &job : jobs) {
        session::checkRevision(revision);
        // Kept outside the handler because C++ does not allow co_await inside a catch block, and
        // recording the failure needs one.
        std::exception_ptr failure;
        try {
            co_await _downloadPhoto(job, token, revision, folder);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure)
            continue;
        // Comes before the failure is looked at, so an error caused by a session change is not
        // recorded against the photo.
        session::checkRevision(revision);
        // A refused session ends the pull and the run.
        if (sync::isUnauthorized(failure))
            std::rethrow_exception(failure);
        requireAlive(self);
        const auto id = job.find("id");
        // A missing id, or one that is not text, becomes an empty string, so reading it cannot
        // throw here.
        const QString eventId = id != job.end() && id->is_string() ? fromStd(id->get<std::string>()) : QString();
        co_await database().recordMediaFailure(eventId, errorMessage(failure));
        requireAlive(self);
    }
}

// Downloads one photo, checks it against the digest in the job, stores it and only then completes
// the job. Each failure leaves as an exception for _retryStudentPhotos to sort out.
QCoro::Task<> SyncService::_downloadPhoto(Json job, QString token, qint64 revision, QString folder)
{
    QPointer<SyncService> self(this);
    const auto payloadIt = job.find("payload");
    const Json payload = payloadIt != job.end() ? *payloadIt : Json();
    const QString studentId = jobText(job, "aggregate_id");
    const QString photoKey = jobText(payload, "photo_key");
    const QString digest = jobText(payload, "photo_sha256");
    // Checked before the request: the id becomes a path segment and, with the
    // digest, the file name.
    if (!sync::isSha256Text(digest) || !sync::isStudentIdText(studentId))
        throw FormatError(sync::invalidPhotoIdMessage());

    const QString url = apiUrl(QStringLiteral("students/") + sync::pathSegment(studentId) + QStringLiteral("/photo"));
    const HttpResponse response =
        co_await _send(HttpRequest::get(sync::withQuery(url, {{QStringLiteral("photo_key"), photoKey}})).bearer(token));
    requireAlive(self);
    session::checkRevision(revision);

    // Compared before anything is written: storeVerifiedPhoto relies on bytes and digest already
    // matching.
    if (!sync::sameDigest(sync::sha256Hex(response.body), digest))
        throw FormatError(QStringLiteral("Öğrenci fotoğrafı doğrulanamadı."));
    // With the digest in the name, a changed photo gets a new file instead of overwriting the one
    // before.
    const QString fileName =
        studentId + QLatin1Char('-') + digest + sync::photoExtension(response.header("content-type"));
    const QString path = QFileInfo(QDir(folder).filePath(fileName)).absoluteFilePath();
    sync::storeVerifiedPhoto(path, response.body, digest);

    // If this stops the job, the file stays on disk. A later attempt under the same name finds its
    // digest equal and does not write it again.
    session::checkRevision(revision);
    co_await database().completeMediaJob(std::move(job), path);
}

} // namespace kav
