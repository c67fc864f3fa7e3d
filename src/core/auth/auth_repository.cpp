/*
 * Runs the session's life: sign-in, restore, refresh, sign-out, and the account calls made with
 * the stored token. A session lives in the credential store as token, user and expiry, with a copy
 * of the user in the database. Coroutines can overlap while suspended, so session work notes the
 * revision first and checks it again after waiting; sign-in and clearing move the revision, which
 * stops older work. Session keys are written and deleted under SessionWriteLock. Guarded pointers
 * show whether the repository or the database went away during a wait.
 */
#include "core/auth/auth_repository.h"

#include "core/auth/time_limit.h"
#include "core/database/app_database.h"
#include "core/network/http_client.h"
#include "core/support/clock.h"
#include "core/support/time_util.h"
#include "credential_store/credential_store.h"

#include "build_settings.h"

#include <QSysInfo>
#include <QUrl>

namespace kav {

namespace {

constexpr qint64 kLoginStepLimitMs = 12000;
constexpr qint64 kLoginRequestLimitMs = 30000;

QString stepTimeoutMessage(const QString &label, const QString &code)
{
    // The progress label becomes the subject of the sentence: the first login step gives "Cihaz
    // veritabanı açılıyor yanıt vermedi (LOGIN-DB)". The code tells support which step hung.
    return label + QStringLiteral(" yanıt vermedi (") + code +
           QStringLiteral("). Uygulamayı kapatıp yeniden açın; bu kodu teknik desteğe iletin. Kayıtlarınız silinmez.");
}

AuthenticatedUserData databaseUser(const AuthUser &user)
{
    return AuthenticatedUserData{user.id,   user.fullName,  user.email,      user.title,
                                 user.role, user.branchIds, user.permissions};
}

// The repository (or its database) went away while the work was suspended.
void requireAlive(const QObject *object)
{
    if (!object)
        throw AuthSessionChangedException();
}

// The session R with token T: the revision, then the stored token, then the revision again.
QCoro::Task<> checkSessionToken(qint64 revision, std::optional<QString> token)
{
    session::checkRevision(revision);
    std::optional<QString> stored = co_await CredentialStore::instance().read(AuthRepository::tokenKey);
    session::checkRevision(revision);
    // Two missing tokens would compare equal, so callers rule out a missing token before they rely
    // on this.
    if (stored != token)
        throw AuthSessionChangedException();
}

// The guard is held to the end, so a clear that waits for the lock cannot delete between two
// writes. Say the revision is 7 and the token is being written when clear() moves it on: the next
// check throws, the guard is released, and clear() then deletes what was written. Parameters are
// values because a reference could dangle while the coroutine is suspended.
QCoro::Task<> storeSession(qint64 revision, QString token, QString userText, QString expiresAt)
{
    SessionWriteLock::Guard guard = co_await SessionWriteLock::instance().acquire();
    CredentialStore &store = CredentialStore::instance();
    session::checkRevision(revision);
    co_await store.write(AuthRepository::tokenKey, token);
    session::checkRevision(revision);
    co_await store.write(AuthRepository::userKey, userText);
    session::checkRevision(revision);
    co_await store.write(AuthRepository::expiresAtKey, expiresAt);
    session::checkRevision(revision);
}

QCoro::Task<> cacheUser(qint64 revision, QPointer<AppDatabase> database, AuthUser user)
{
    SessionWriteLock::Guard guard = co_await SessionWriteLock::instance().acquire();
    session::checkRevision(revision);
    requireAlive(database);
    co_await database->cacheAuthenticatedUser(databaseUser(user));
    // Catches a sign-out or a newer sign-in during the write, so login() does not return a user
    // whose session is over.
    session::checkRevision(revision);
}

// Under the write lock, while session R still has token T: the user fetched
// from the server, in the credential store and then in the database.
QCoro::Task<> storeFreshUser(qint64 revision, std::optional<QString> token, QPointer<AppDatabase> database,
                             AuthUser user)
{
    SessionWriteLock::Guard guard = co_await SessionWriteLock::instance().acquire();
    // Checked only once the lock is held, because the session can be replaced while this waits for
    // it.
    co_await checkSessionToken(revision, token);
    co_await CredentialStore::instance().write(AuthRepository::userKey, user.toJsonText());
    session::checkRevision(revision);
    requireAlive(database);
    co_await database->cacheAuthenticatedUser(databaseUser(user));
    session::checkRevision(revision);
}

QCoro::Task<QString> deviceIdOf(QPointer<AppDatabase> database)
{
    requireAlive(database);
    co_return co_await database->deviceId();
}

// Under the write lock: deletes the session keys after taking the actor away again
// (a user copy that was still queued has run by then).
QCoro::Task<> deleteSession(QPointer<AppDatabase> database)
{
    // The caller holds the write lock. A database that is already gone does not keep the keys from
    // being deleted.
    if (database)
        database->clearActor();
    CredentialStore &store = CredentialStore::instance();
    // The token goes first: if a later delete fails, restore() finds a key missing and starts no
    // session.
    co_await store.deleteKey(AuthRepository::tokenKey);
    co_await store.deleteKey(AuthRepository::userKey);
    co_await store.deleteKey(AuthRepository::expiresAtKey);
}

// The sign-out notice to the server; the local sign-out never waits for it.
QCoro::Task<> sendIgnoringFailure(QPointer<HttpClient> client, HttpRequest request)
{
    try {
        if (client)
            co_await client->send(std::move(request));
    } catch (...) {
    }
}

QString pathSegment(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString requiredReplyText(const Json &json, const char *key)
{
    auto it = json.find(key);
    // A missing key, null or a number all end here; an empty string passes.
    if (it == json.end() || !it->is_string())
        throw FormatError(QStringLiteral("Sunucu yanıtı beklenen biçimde değil (%1).").arg(QLatin1String(key)));
    return fromStd(it->get<std::string>());
}

} // namespace

AuthRepository::AuthRepository(AppDatabase &database, Options options, QObject *parent)
    : QObject(parent)
    , m_database(&database)
    , m_clock(options.clock ? options.clock : &Clock::system())
    , m_baseUrl(options.baseUrl.isEmpty() ? QString::fromUtf8(build::apiBaseUrl) : options.baseUrl)
    , m_progress(QStringLiteral("Giriş hazırlanıyor…"))
{
    if (options.client) {
        m_client = options.client;
    } else {
        HttpClient::Options clientOptions;
        // These limit single phases. Added up they would allow 52 seconds, which login() cuts to
        // 30 with its own limit on the whole request.
        clientOptions.connectTimeoutMs = 12000;
        clientOptions.sendTimeoutMs = 20000;
        clientOptions.receiveTimeoutMs = 20000;
        m_client = new HttpClient(clientOptions, this);
    }
}

AuthRepository::AuthRepository(AppDatabase &database, QObject *parent)
    : AuthRepository(database, Options{}, parent)
{}

AuthRepository::~AuthRepository() = default;

QString AuthRepository::deviceName()
{
#if defined(Q_OS_WIN)
    const QString os = QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    const QString os = QStringLiteral("macos");
#else
    const QString os = QStringLiteral("linux");
#endif
    return os + QStringLiteral(" • ") + QSysInfo::machineHostName();
}

QString AuthRepository::apiUrl(const QString &path) const
{
    // Base "host//" and path "auth/me" give "host/api/v1/auth/me"; the path must come without a
    // leading slash.
    QString base = m_baseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/api/v1/") + path;
}

void AuthRepository::setProgress(const QString &text)
{
    if (text == m_progress)
        return;
    m_progress = text;
    Q_EMIT progressChanged(m_progress);
}

qint64 AuthRepository::sessionRevision()
{
    return session::revision();
}

// ---- sign-in ----

template <typename T>
QCoro::Task<T> AuthRepository::runLoginStep(qint64 revision, QString label, QString code,
                                            std::function<QCoro::Task<T>()> action)
{
    session::checkRevision(revision);
    setProgress(label);
    // Read from the member before the wait: nothing after it uses the repository, which may be
    // gone by then.
    Clock *clock = m_clock;
    // Waiting for the write lock counts towards the limit: it is part of the action.
    auto result = co_await awaitWithin(*clock, kLoginStepLimitMs, action());
    // An empty result means the limit passed first. The revision is moved only while it is still
    // this step's own; otherwise a newer sign-in or a clear has moved it, and moving it again
    // would stop that newer work.
    if (!result) {
        // The slow action goes on; the moved revision stops it at its next check.
        if (session::revision() == revision)
            session::advanceRevision();
        throw StateError(stepTimeoutMessage(label, code));
    }
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*result);
}

QCoro::Task<AuthUser> AuthRepository::login(QString email, QString password)
{
    // Moves the revision before anything else, which ends an earlier sign-in still under way and
    // makes its late writes fail their check.
    const qint64 revision = session::advanceRevision();
    QPointer<AuthRepository> self(this);
    QPointer<AppDatabase> database = m_database;

    const QString deviceId =
        co_await runLoginStep<QString>(revision, QStringLiteral("Cihaz veritabanı açılıyor"),
                                       QStringLiteral("LOGIN-DB"), [database] { return deviceIdOf(database); });
    requireAlive(self);
    // Checked before the progress text is set, so that an overtaken sign-in does not write over
    // the text of the newer one.
    session::checkRevision(revision);
    setProgress(QStringLiteral("Sunucuda giriş doğrulanıyor…"));

    Json body = Json::object();
    body["email"] = toStd(email.trimmed().toLower());
    body["password"] = toStd(password);
    body["device_id"] = toStd(deviceId);
    body["device_name"] = toStd(deviceName());
    HttpRequest request = HttpRequest::postJson(apiUrl(QStringLiteral("auth/login")), body);
    // awaitWithin() only stops waiting; the token is kept so that the request itself can be
    // cancelled after the limit.
    auto cancel = CancelToken::create();
    request.cancelToken = cancel;

    std::optional<HttpResponse> response;
    try {
        response = co_await awaitWithin(*m_clock, kLoginRequestLimitMs, m_client->send(std::move(request)));
    } catch (const HttpStatusError &e) {
        if (std::optional<QString> detail = e.detail())
            throw StateError(*detail);
        throw StateError(QStringLiteral("Sunucuya bağlanılamadı."));
    } catch (const HttpError &) {
        throw StateError(QStringLiteral("Sunucuya bağlanılamadı."));
    }
    if (!response) {
        cancel->cancel(QStringLiteral("Giriş zaman aşımı"));
        if (session::revision() == revision)
            session::advanceRevision();
        throw StateError(
            QStringLiteral("Giriş sunucusu yanıt vermedi (LOGIN-NET). Bağlantıyı kontrol edip yeniden deneyin."));
    }
    requireAlive(self);

    // Everything the session needs is read before anything is written, so a
    // malformed reply leaves no partial session behind.
    const Json reply = response->json();
    if (!reply.is_object() || !reply.contains("user"))
        throw FormatError(QStringLiteral("Sunucu yanıtı beklenen biçimde değil (user)."));
    const AuthUser user = AuthUser::fromJson(reply["user"]);
    const QString accessToken = requiredReplyText(reply, "access_token");
    const QString expiresAt = requiredReplyText(reply, "expires_at");

    const QString userText = user.toJsonText();
    co_await runLoginStep<void>(revision, QStringLiteral("Windows güvenli oturumu kaydediliyor"),
                                QStringLiteral("LOGIN-STORE"), [revision, accessToken, userText, expiresAt] {
                                    // The lambda is no coroutine itself: it hands copies to
                                    // storeSession(), whose frame keeps them after the lambda is
                                    // gone.
                                    return storeSession(revision, accessToken, userText, expiresAt);
                                });
    requireAlive(self);
    co_await runLoginStep<void>(revision, QStringLiteral("Kullanıcı cihaz veritabanına kaydediliyor"),
                                QStringLiteral("LOGIN-CACHE"),
                                [revision, database, user] { return cacheUser(revision, database, user); });
    co_return user;
}

// ---- restore, refresh ----

QCoro::Task<std::optional<AuthUser>> AuthRepository::restore()
{
    const qint64 revision = session::revision();
    CredentialStore &store = CredentialStore::instance();
    const std::optional<QString> token = co_await store.read(tokenKey);
    const std::optional<QString> userText = co_await store.read(userKey);
    const std::optional<QString> expiresAt = co_await store.read(expiresAtKey);
    // Without all three keys there is no session to restore, and nothing is cleared.
    if (!token || !userText || !expiresAt)
        co_return std::nullopt;

    QPointer<AuthRepository> self(this);
    bool refused = false;
    std::optional<AuthUser> user;
    try {
        user = co_await restoreStored(revision, *token, *userText, *expiresAt);
        refused = !user;
    } catch (const AuthSessionChangedException &) {
        // Another sign-in or a clear has taken over, or the repository is gone; clearing now could
        // hit the newer session.
        co_return std::nullopt;
    } catch (...) {
        // An unreadable expiry or user, a malformed reply, a store or database failure.
        refused = true;
    }
    // The clearing stands outside the handlers because C++ does not allow co_await inside a catch
    // block.
    if (refused) {
        if (self)
            co_await clearIfStill(revision);
        co_return std::nullopt;
    }
    co_return user;
}

// None: the stored session is over and is to be cleared.
QCoro::Task<std::optional<AuthUser>> AuthRepository::restoreStored(qint64 revision, QString token, QString userText,
                                                                   QString expiresAt)
{
    QPointer<AuthRepository> self(this);
    std::optional<QDateTime> expiry = parseIso8601(expiresAt);
    if (!expiry)
        throw FormatError(QStringLiteral("Oturum süresi okunamadı."));
    // Checked before the network, so an expired session is refused offline too; an expiry equal to
    // now counts as over.
    if (!(*expiry > m_clock->now()))
        co_return std::nullopt;

    // Read before the request as the fallback for a start without a reply. Unreadable text throws,
    // and restore() then clears the session.
    AuthUser user = AuthUser::fromJsonText(userText);
    // A 401 ends the session, while a 503 or no reply keeps the cached user; other exceptions go
    // on to restore().
    try {
        HttpResponse response =
            co_await m_client->send(HttpRequest::get(apiUrl(QStringLiteral("auth/me"))).bearer(token));
        requireAlive(self);
        user = AuthUser::fromJson(response.json());
    } catch (const HttpStatusError &e) {
        // A passing server fault must not sign out an application that works
        // offline: like no reply, it starts with the cached user.
        if (e.status() < 500)
            co_return std::nullopt;
    } catch (const HttpNoReplyError &) {
        // Offline start with the cached user.
    }
    requireAlive(self);
    // Runs for the cached user as well: the token and the revision are confirmed before the
    // application gets it.
    co_await storeFreshUser(revision, token, m_database, user);
    co_return user;
}

// Unlike restore(), a failure here goes to the caller and leaves the stored session as it is.
QCoro::Task<AuthUser> AuthRepository::refresh()
{
    const qint64 revision = session::revision();
    QPointer<AuthRepository> self(this);
    const std::optional<QString> token = co_await readToken();
    if (!token)
        throw StateError(QStringLiteral("Oturum gerekli."));
    requireAlive(self);
    HttpResponse response = co_await m_client->send(HttpRequest::get(apiUrl(QStringLiteral("auth/me"))).bearer(*token));
    const AuthUser user = AuthUser::fromJson(response.json());
    requireAlive(self);
    co_await storeFreshUser(revision, token, m_database, user);
    co_return user;
}

// ---- sign-out, clearing ----

QCoro::Task<> AuthRepository::logout()
{
    const qint64 revision = session::revision();
    QPointer<AuthRepository> self(this);
    const std::optional<QString> token = co_await readToken();
    // If the revision moved during the read, the session to sign out is already over, and a clear
    // now would hit its successor.
    if (session::revision() != revision || !self)
        co_return;
    // Client and URL are copied out because the repository may be destroyed while clear() waits.
    QPointer<HttpClient> client = m_client;
    const QString url = apiUrl(QStringLiteral("auth/logout"));
    co_await clear();
    if (token) {
        // An empty JSON object rather than no body: a POST without a length
        // leaves the server waiting for one.
        HttpRequest request = HttpRequest::postJson(url, Json::object());
        request.bearer(*token);
        // The dropped task still runs, as a QCoro task starts at the call. The token it carries is
        // the copy read before clear() deleted it.
        sendIgnoringFailure(client, std::move(request));
    }
}

QCoro::Task<> AuthRepository::clear()
{
    // Moved without waiting for the lock, so that work holding the lock stops at its next check
    // and lets go of it.
    session::advanceRevision();
    QPointer<AppDatabase> database = m_database;
    // At once, so that every watched query loses its rights before the lock is free.
    if (database)
        database->clearActor();
    SessionWriteLock::Guard guard = co_await SessionWriteLock::instance().acquire();
    co_await deleteSession(database);
}

QCoro::Task<bool> AuthRepository::clearIfCurrent(qint64 revision)
{
    QPointer<AppDatabase> database = m_database;
    SessionWriteLock::Guard guard = co_await SessionWriteLock::instance().acquire();
    // Unlike clear(), this compares only after the wait, so a session that began meanwhile is
    // kept. Nothing suspends between the comparison and the move of the revision.
    if (session::revision() != revision)
        co_return false;
    session::advanceRevision();
    co_await deleteSession(database);
    co_return true;
}

QCoro::Task<> AuthRepository::clearIfStill(qint64 revision)
{
    // clear() moves the revision before its first suspension, so nothing can come between this
    // comparison and the move.
    if (session::revision() == revision)
        co_await clear();
}

// ---- shared helpers ----

QCoro::Task<std::optional<QString>> AuthRepository::readToken()
{
    co_return co_await CredentialStore::instance().read(tokenKey);
}

QCoro::Task<std::optional<AuthUser>> AuthRepository::readCachedUser()
{
    std::optional<QString> text = co_await CredentialStore::instance().read(userKey);
    if (!text)
        co_return std::nullopt;
    co_return AuthUser::fromJsonText(*text);
}

QCoro::Task<std::optional<QString>> AuthRepository::readSelectedBranch()
{
    co_return co_await CredentialStore::instance().read(selectedBranchKey);
}

QCoro::Task<> AuthRepository::saveSelectedBranch(QString branchId)
{
    // deleteSession() leaves this key alone, so the chosen branch outlives a sign-out.
    co_await CredentialStore::instance().write(selectedBranchKey, branchId);
}

// ---- account calls ----

QCoro::Task<> AuthRepository::changePassword(QString currentPassword, QString newPassword)
{
    const std::optional<QString> token = co_await readToken();
    if (!token)
        throw StateError(QStringLiteral("Şifre değişikliği için çevrimiçi oturum gereklidir."));
    QPointer<AuthRepository> self(this);
    requireAlive(self);
    Json body = Json::object();
    body["current_password"] = toStd(currentPassword);
    body["new_password"] = toStd(newPassword);
    try {
        co_await m_client->send(
            HttpRequest::postJson(apiUrl(QStringLiteral("auth/change-password")), body).bearer(*token));
    } catch (const HttpStatusError &e) {
        // The server's own explanation is used if the reply carries one; other HTTP failures get
        // the general text.
        if (std::optional<QString> detail = e.detail())
            throw StateError(*detail);
        throw StateError(QStringLiteral("Şifre değiştirilemedi."));
    } catch (const HttpError &) {
        throw StateError(QStringLiteral("Şifre değiştirilemedi."));
    }
}

QCoro::Task<QList<DeviceSession>> AuthRepository::listSessions()
{
    const qint64 revision = session::revision();
    QPointer<AuthRepository> self(this);
    const std::optional<QString> token = co_await readToken();
    if (!token)
        throw StateError(QStringLiteral("Cihaz listesi için çevrimiçi oturum gerekir."));
    co_await checkSessionToken(revision, token);
    requireAlive(self);
    HttpResponse response =
        co_await m_client->send(HttpRequest::get(apiUrl(QStringLiteral("auth/sessions"))).bearer(*token));
    co_await checkSessionToken(revision, token);

    const Json list = response.json();
    QList<DeviceSession> sessions;
    // A JSON null counts as an empty list, while any other non-array is refused.
    if (list.is_null())
        co_return sessions;
    if (!list.is_array())
        throw FormatError(QStringLiteral("Sunucu yanıtı beklenen biçimde değil (sessions)."));
    for (const Json &item : list)
        sessions << DeviceSession::fromJson(item);
    co_return sessions;
}

QCoro::Task<> AuthRepository::revokeSession(QString sessionId)
{
    const qint64 revision = session::revision();
    QPointer<AuthRepository> self(this);
    const std::optional<QString> token = co_await readToken();
    if (!token)
        throw StateError(QStringLiteral("Oturum iptali için internet bağlantısı gerekir."));
    co_await checkSessionToken(revision, token);
    requireAlive(self);
    // The id is one path segment: encoded, so it can never reach another path or a query.
    co_await m_client->send(
        HttpRequest::del(apiUrl(QStringLiteral("auth/sessions/") + pathSegment(sessionId))).bearer(*token));
    // The server has already answered by now; this only tells the caller that the local session
    // changed meanwhile.
    co_await checkSessionToken(revision, token);
}

// Gives three outcomes: true when the server accepts the token, false when the session is over (no
// token, an expiry that is missing, unreadable or past, or a 401), and an exception when the
// question stays open, as after no reply or a 503.
QCoro::Task<bool> AuthRepository::checkSession()
{
    const qint64 revision = session::revision();
    QPointer<AuthRepository> self(this);
    const std::optional<QString> token = co_await readToken();
    session::checkRevision(revision);
    if (!token)
        co_return false;
    const std::optional<QString> expiresAt = co_await CredentialStore::instance().read(expiresAtKey);
    // Token and expiry come from separate reads; this confirms that no other session was stored
    // between them.
    co_await checkSessionToken(revision, token);
    requireAlive(self);
    const std::optional<QDateTime> expiry = expiresAt ? parseIso8601(*expiresAt) : std::nullopt;
    if (!expiry || !(*expiry > m_clock->now()))
        co_return false;

    const QString message = QStringLiteral("Oturum kontrolü zaman aşımı.");
    HttpRequest request = HttpRequest::get(apiUrl(QStringLiteral("auth/session")));
    request.bearer(*token).header("Cache-Control", "no-store");
    request.receiveTimeoutMs = 4000;
    request.sendTimeoutMs = 4000;
    auto cancel = CancelToken::create();
    request.cancelToken = cancel;
    const QUrl url = m_client->resolve(request);

    std::exception_ptr failure;
    try {
        std::optional<HttpResponse> response = co_await awaitWithin(*m_clock, 5000, m_client->send(request));
        if (!response) {
            cancel->cancel(message);
            throw HttpNoReplyError(HttpNoReplyError::Reason::TotalTimeout, message, "GET", url);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs before the failure is looked at: a 401 for a token replaced meanwhile must not count
    // against the new session. Being a co_await, it also could not stand in the handler above.
    co_await checkSessionToken(revision, token);
    if (!failure)
        co_return true;
    bool revoked = false;
    try {
        // Rethrown to be sorted by type: a 401 becomes false, and everything else leaves the
        // function as an exception.
        std::rethrow_exception(failure);
    } catch (const HttpStatusError &e) {
        if (e.status() != 401)
            throw;
        revoked = true;
    }
    co_return !revoked;
}

} // namespace kav
