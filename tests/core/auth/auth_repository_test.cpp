/*
 * Drives sign-in, restore, refresh, sign-out and clearing through AuthRepository and checks the
 * traces they leave: the three stored credential entries, the database's actor, the session
 * revision and the server's request log. The credential store and the revision are reached without
 * a repository object, so one repository can sign in and another restore, and revisions are
 * compared with a value taken beforehand. Tests of slow steps hold a step open, wait for its
 * progress text and then move the test clock by hand, so long limits cost no real time.
 */
#include "auth_test_env.h"

#include "core/auth/auth_session.h"
#include "core/network/http_client.h"

#include <future>

using namespace kav;
using namespace kav::test;

namespace {

// Progress texts, used both to tell which step a sign-in has reached and, for the first three, as
// the beginning of the expected time-out message. They must match the repository's texts exactly,
// or waitUntil never sees the step.
const QString kDbLabel = QStringLiteral("Cihaz veritabanı açılıyor");
const QString kStoreLabel = QStringLiteral("Windows güvenli oturumu kaydediliyor");
const QString kCacheLabel = QStringLiteral("Kullanıcı cihaz veritabanına kaydediliyor");
const QString kVerifying = QStringLiteral("Sunucuda giriş doğrulanıyor…");

// True only when the task throws E or a type derived from it. Success and any other exception both
// give false, so a failed expectation does not tell which of the two happened.
template <typename E, typename T> bool failsWith(QCoro::Task<T> task)
{
    try {
        await(std::move(task));
    } catch (const E &) {
        return true;
    } catch (...) {
        return false;
    }
    return false;
}

// One remaining entry is enough for true. Expecting false therefore demands that token, user and
// expiry are all gone, while expecting true does not prove that all three are present.
bool sessionStored()
{
    return AuthEnv::stored(AuthRepository::tokenKey) || AuthEnv::stored(AuthRepository::userKey) ||
           AuthEnv::stored(AuthRepository::expiresAtKey);
}

// Searches from the newest entry backwards. The result points into the caller's vector, so the log
// has to be kept in a variable for as long as the pointer is used; it is null when nothing
// matches.
const devserver::LoggedRequest *lastRequest(const std::vector<devserver::LoggedRequest> &log, const char *method,
                                            const char *path)
{
    for (auto it = log.rbegin(); it != log.rend(); ++it)
        if (it->method == method && it->path == path)
            return &*it;
    return nullptr;
}

// Holds the database worker until released, so the next query waits.
struct DatabaseGate {
    // Each member's initial value needs the one before it: released comes from promise, and the
    // job copies released. Members are initialised in the order they are declared, so promise,
    // released and job must stay in that order. The job occupies the worker until the promise is
    // fulfilled.
    explicit DatabaseGate(AppDatabase &database)
        : released(promise.get_future().share())
        , job(database.executor().run([f = released](db::Connection &) { f.wait(); }))
    {}
    // Lets the worker go even when a failed assertion leaves the test early; otherwise it would
    // wait forever. The gate must be destroyed before the environment that owns the database.
    ~DatabaseGate() { release(); }
    // May be called more than once: a second set_value on the same promise would throw, so done
    // guards it. Waiting for the job afterwards makes sure that the worker has left the gate
    // before this returns.
    void release()
    {
        if (!done) {
            done = true;
            promise.set_value();
            await(std::move(job));
        }
    }
    std::promise<void> promise;
    std::shared_future<void> released;
    QCoro::Task<> job;
    bool done = false;
};

// A sign-in as a plain task (the test moves the clock while it waits): its
// failure's message, or an empty text.
QCoro::Task<QString> loginMessage(AuthRepository *repo)
{
    try {
        co_await repo->login(QString::fromLatin1(kStaffEmail), QString::fromLatin1(kStaffPassword));
    } catch (const std::exception &e) {
        co_return QString::fromUtf8(e.what());
    }
    co_return QString();
}

} // namespace

TEST(AuthRepositoryLogin, StoresTheSessionAndCachesTheUser)
{
    AuthEnv env;
    auto repo = env.repository();
    // The revision is shared by all repositories and carries over between tests in one process, so
    // only the difference from this value means anything.
    const qint64 before = AuthRepository::sessionRevision();

    // The address has blanks, a tab and capitals around and in it; the request body below must
    // carry it trimmed and in lower case.
    AuthUser user =
        await(repo->login(QStringLiteral("  Ayse.KAYA@Example.COM \t"), QString::fromLatin1(kStaffPassword)));

    EXPECT_EQ(user.id, env.userId);
    EXPECT_EQ(user.fullName, QStringLiteral("Ayşe Kaya"));
    EXPECT_EQ(user.branchIds, (QStringList{QStringLiteral("branch-a"), QStringLiteral("branch-b")}));
    EXPECT_EQ(AuthRepository::sessionRevision(), before + 1);

    const auto log = env.server->requests();
    const auto *request = lastRequest(log, "POST", "/api/v1/auth/login");
    ASSERT_NE(request, nullptr);
    const Json body = Json::parse(request->body);
    EXPECT_EQ(body["email"], "ayse.kaya@example.com");
    EXPECT_EQ(body["password"], kStaffPassword);
    EXPECT_EQ(fromStd(body["device_id"].get<std::string>()), await(env.database->deviceId()));
    EXPECT_EQ(fromStd(body["device_name"].get<std::string>()), AuthRepository::deviceName());
    EXPECT_TRUE(AuthRepository::deviceName().contains(QStringLiteral(" • ")));

    // A missing token becomes an empty text of size 0 and fails the check, where reading the
    // optional directly would be undefined.
    EXPECT_TRUE(AuthEnv::stored(AuthRepository::tokenKey).value_or(QString()).size() > 20);
    EXPECT_EQ(AuthEnv::stored(AuthRepository::userKey), user.toJsonText());
    const auto expiresAt = AuthEnv::stored(AuthRepository::expiresAtKey);
    ASSERT_TRUE(expiresAt.has_value());
    EXPECT_GT(QDateTime::fromString(*expiresAt, Qt::ISODateWithMs), env.clock.now());
    EXPECT_EQ(await(AuthRepository::readCachedUser()), user);

    // Signing in also sets who acts on the database. The role and permissions come from the
    // server's user, and can() must follow them: a granted permission gives true, one not in the
    // set false.
    EXPECT_EQ(env.database->actorId(), user.id);
    EXPECT_EQ(env.database->actorRole(), QStringLiteral("staff"));
    EXPECT_EQ(env.database->actorPermissions(),
              (QSet<QString>{QStringLiteral("student_edit"), QStringLiteral("view_finance")}));
    EXPECT_TRUE(env.database->can(QStringLiteral("view_finance")));
    EXPECT_FALSE(env.database->can(QStringLiteral("manage_records")));
    // Progress keeps the text of the last step after the sign-in has finished.
    EXPECT_EQ(repo->progress(), kCacheLabel);
}

TEST(AuthRepositoryLogin, RefusalsShowTheServersDetailOrAFixedSentence)
{
    struct Case {
        const char *name;
        QString password;
        std::optional<devserver::Fault> fault;
        QString message;
    };
    // A detail sent by the server is shown even with a 503. The 500 without one and the dropped
    // connection share the same fixed sentence.
    devserver::Fault unavailableWithDetail;
    unavailableWithDetail.status = 503;
    unavailableWithDetail.detail = "Sunucu bakımda.";
    devserver::Fault bareError;
    bareError.status = 500;
    devserver::Fault dropped;
    dropped.dropConnection = true;
    const Case cases[] = {
        // The password goes out untouched: a leading space makes it wrong.
        {"wrong password", QStringLiteral(" ") + QString::fromLatin1(kStaffPassword), std::nullopt,
         QStringLiteral("E-posta veya şifre hatalı.")},
        {"detail", QString::fromLatin1(kStaffPassword), unavailableWithDetail, QStringLiteral("Sunucu bakımda.")},
        {"no detail", QString::fromLatin1(kStaffPassword), bareError, QStringLiteral("Sunucuya bağlanılamadı.")},
        {"no reply", QString::fromLatin1(kStaffPassword), dropped, QStringLiteral("Sunucuya bağlanılamadı.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AuthEnv env;
        if (c.fault)
            env.server->setFault("POST", "/api/v1/auth/login", *c.fault);
        auto repo = env.repository();
        EXPECT_EQ(errorOf(repo->login(QString::fromLatin1(kStaffEmail), c.password)), c.message);
        // A refusal must leave no trace: no stored entry and no actor on the database.
        EXPECT_FALSE(sessionStored());
        EXPECT_FALSE(env.database->actorId().has_value());
        // Only the case without a fault checks the body. Its password must arrive with the leading
        // space intact, which shows that the trimming done for the address is not applied here.
        if (!c.fault) {
            const auto log = env.server->requests();
            const auto *request = lastRequest(log, "POST", "/api/v1/auth/login");
            ASSERT_NE(request, nullptr);
            EXPECT_EQ(Json::parse(request->body)["password"], c.password.toStdString());
        }
    }
}

TEST(AuthRepositoryLogin, AMalformedReplyWritesNothing)
{
    AuthEnv env;
    devserver::Fault malformed;
    malformed.malformedBody = true;
    env.server->setFault("POST", "/api/v1/auth/login", malformed);
    auto repo = env.repository();
    // The error's type is checked, not its text: an unreadable reply is a FormatError and not a
    // connection failure.
    EXPECT_TRUE(
        failsWith<FormatError>(repo->login(QString::fromLatin1(kStaffEmail), QString::fromLatin1(kStaffPassword))));
    EXPECT_FALSE(sessionStored());
}

TEST(AuthRepositoryLogin, TheClientsOwnTimeOutIsAConnectionFailure)
{
    AuthEnv env;
    devserver::Fault slow;
    slow.delayMs = 10000;
    env.server->setFault("POST", "/api/v1/auth/login", slow);
    HttpClient::Options clientOptions;
    // The client gives up after 150 ms while the reply takes 10000 ms. The test clock is never
    // moved here, so the repository's own limit cannot be what ends the request.
    clientOptions.receiveTimeoutMs = 150;
    HttpClient client(clientOptions);
    AuthRepository::Options options;
    options.baseUrl = QString::fromStdString(env.server->baseUrl());
    options.clock = &env.clock;
    // The repository gets the client and the clock as pointers. Both are declared before it and so
    // are destroyed after it.
    options.client = &client;
    AuthRepository repo(*env.database, options);
    EXPECT_EQ(errorOf(repo.login(QString::fromLatin1(kStaffEmail), QString::fromLatin1(kStaffPassword))),
              QStringLiteral("Sunucuya bağlanılamadı."));
}

TEST(AuthRepositoryLogin, ARequestWithoutAnswerEndsAfterThirtySeconds)
{
    AuthEnv env;
    devserver::Fault silent;
    silent.delayMs = 600000;
    env.server->setFault("POST", "/api/v1/auth/login", silent);
    auto repo = env.repository();
    const qint64 before = AuthRepository::sessionRevision();
    auto task = loginMessage(repo.get());
    // The thirty seconds belong to the request, so the clock waits until the sign-in has reached
    // it. Then 29999 ms must leave it waiting, and 1 ms more makes the full 30000.
    ASSERT_TRUE(waitUntil([&] { return repo->progress() == kVerifying; }));
    env.clock.advance(29999);
    drainEvents();
    EXPECT_FALSE(task.isReady());
    env.clock.advance(1);
    const QString message = await(std::move(task));
    EXPECT_EQ(message,
              QStringLiteral("Giriş sunucusu yanıt vermedi (LOGIN-NET). Bağlantıyı kontrol edip yeniden deneyin."));
    // The sign-in's own revision moved on once more.
    EXPECT_EQ(AuthRepository::sessionRevision(), before + 2);
    EXPECT_FALSE(sessionStored());
}

// Each case blocks a different step: opening the database, storing the session or caching the
// user. Each limit is measured on its own, and the message names the step by its label and code.
TEST(AuthRepositoryLogin, AStepWithoutAnswerEndsAfterTwelveSeconds)
{
    struct Case {
        QString label;
        QString code;
        bool sessionWritten; // the slow step came after the session was stored
    };
    const Case cases[] = {
        {kDbLabel, QStringLiteral("LOGIN-DB"), false},
        {kStoreLabel, QStringLiteral("LOGIN-STORE"), false},
        {kCacheLabel, QStringLiteral("LOGIN-CACHE"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code.toStdString());
        AuthEnv env;
        auto repo = env.repository();
        std::unique_ptr<DatabaseGate> databaseGate;
        std::optional<SessionWriteLock::Guard> lockHeld;
        // With the worker already occupied, the sign-in's first query waits and nothing has been
        // sent yet.
        if (c.code == QLatin1String("LOGIN-DB"))
            databaseGate = std::make_unique<DatabaseGate>(*env.database);
        // Holding the session write lock stops the sign-in at the point where it wants to store
        // its result, after the server has already answered.
        if (c.code == QLatin1String("LOGIN-STORE"))
            lockHeld.emplace(await(SessionWriteLock::instance().acquire()));
        if (c.code == QLatin1String("LOGIN-CACHE")) {
            await(env.database->deviceId()); // opened before the gate closes
            // The gate must not close at the start, or the database step would hang instead. The
            // store label appears after that step and before the caching one, so closing it there
            // blocks only the last step.
            QObject::connect(repo.get(), &AuthRepository::progressChanged, [&](const QString &text) {
                if (text == kStoreLabel)
                    databaseGate = std::make_unique<DatabaseGate>(*env.database);
            });
        }
        const qint64 before = AuthRepository::sessionRevision();

        auto task = loginMessage(repo.get());
        ASSERT_TRUE(waitUntil([&] { return repo->progress() == c.label; }));
        drainEvents();
        // 11999 ms must not end the step; 1 ms more reaches 12000.
        env.clock.advance(11999);
        EXPECT_FALSE(task.isReady());
        env.clock.advance(1);
        EXPECT_EQ(await(std::move(task)),
                  c.label + QStringLiteral(" yanıt vermedi (") + c.code +
                      QStringLiteral("). Uygulamayı kapatıp yeniden açın; bu kodu teknik desteğe iletin. "
                                     "Kayıtlarınız silinmez."));
        EXPECT_EQ(AuthRepository::sessionRevision(), before + 2);

        // The slow step goes on, finds the session changed and writes nothing more.
        lockHeld.reset();
        if (databaseGate)
            databaseGate->release();
        drainEvents(20);
        // Blocked at the database, the sign-in never got as far as the server, and once released
        // it must not send the request late. In the other two cases the request had gone out
        // before the step that hung.
        EXPECT_EQ(env.count("POST", "/api/v1/auth/login"), c.code == QLatin1String("LOGIN-DB") ? 0 : 1);
        // In the LOGIN-CACHE case the token and expiry were written before the time-out and stay
        // stored. In the other two nothing may appear, even after the blocked step is let go.
        EXPECT_EQ(AuthEnv::stored(AuthRepository::tokenKey).has_value(), c.sessionWritten);
        EXPECT_EQ(AuthEnv::stored(AuthRepository::expiresAtKey).has_value(), c.sessionWritten);
    }
}

TEST(AuthRepositoryLogin, ASignOutDuringSignInStopsItBeforeItWrites)
{
    AuthEnv env;
    devserver::Fault slow;
    // Leaves 300 ms in which the sign-out can run while the login request is still on its way.
    slow.delayMs = 300;
    env.server->setFault("POST", "/api/v1/auth/login", slow);
    auto repo = env.repository();
    auto signIn = repo->login(QString::fromLatin1(kStaffEmail), QString::fromLatin1(kStaffPassword));
    ASSERT_TRUE(waitUntil([&] { return repo->progress() == kVerifying; }));

    await(repo->logout());

    // The server accepts the login, yet the sign-in has to fail: the sign-out moved the revision
    // on, so its result belongs to an old session.
    EXPECT_TRUE(failsWith<AuthSessionChangedException>(std::move(signIn)));
    EXPECT_EQ(env.count("POST", "/api/v1/auth/login"), 1);
    EXPECT_FALSE(sessionStored());
    EXPECT_FALSE(env.database->actorId().has_value());
}

TEST(AuthRepositoryLogin, ASecondSignInAbandonsTheFirst)
{
    AuthEnv env;
    devserver::Fault slow;
    // Only the first request is slow, so the second sign-in can overtake it.
    slow.delayMs = 300;
    slow.times = 1;
    env.server->setFault("POST", "/api/v1/auth/login", slow);
    auto repo = env.repository();
    auto first = repo->login(QString::fromLatin1(kStaffEmail), QString::fromLatin1(kStaffPassword));
    ASSERT_TRUE(waitUntil([&] { return repo->progress() == kVerifying; }));
    auto second = repo->login(QString::fromLatin1(kStaffEmail), QString::fromLatin1(kStaffPassword));

    try {
        await(std::move(first));
        ADD_FAILURE() << "the first sign-in went through";
    } catch (const AuthSessionChangedException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Oturum değişti. Eski istek iptal edildi."));
    }
    // The second sign-in must be complete in both places, the database's actor and the stored
    // user, and the abandoned one must not have overwritten or cleared either. The count of 2
    // shows that both requests really reached the server.
    const AuthUser user = await(std::move(second));
    EXPECT_EQ(env.database->actorId(), user.id);
    EXPECT_EQ(AuthEnv::stored(AuthRepository::userKey), user.toJsonText());
    EXPECT_EQ(env.count("POST", "/api/v1/auth/login"), 2);
}

// ---- restore ----

namespace {

// Uses a repository of its own that is gone when this returns. The stored session survives it, so
// the test's repository starts with nothing but what a restart would leave behind.
void signIn(AuthEnv &env)
{
    auto repo = env.repository();
    await(repo->login(QString::fromLatin1(kStaffEmail), QString::fromLatin1(kStaffPassword)));
    // As after a restart: nobody is signed in until the restore.
    env.database->clearActor();
    env.server->clearRequests();
}

} // namespace

// A 401, 403 or 404 ends the stored session. A 500, a 503 or no reply at all says nothing about
// it, so the user stays signed in with the cached copy.
TEST(AuthRepositoryRestore, KeepsTheSessionUnlessTheServerRefusesIt)
{
    struct Case {
        const char *name;
        std::optional<int> status;
        bool drop;
        bool kept;
    };
    const Case cases[] = {
        {"fresh", std::nullopt, false, true},
        {"no reply", std::nullopt, true, true},
        {"500", 500, false, true},
        {"503", 503, false, true},
        {"401", 401, false, false},
        {"403", 403, false, false},
        {"404", 404, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AuthEnv env;
        signIn(env);
        const auto cachedText = AuthEnv::stored(AuthRepository::userKey);
        // The server's copy of the user changed since the sign-in.
        env.server->store().transaction([&](devserver::SqliteDb &db) {
            devserver::execute(db, "UPDATE users SET full_name = ? WHERE id = ?",
                               {std::string("Ayşe Demir"), env.userId.toStdString()});
        });
        if (c.status || c.drop) {
            devserver::Fault fault;
            fault.status = c.status;
            fault.dropConnection = c.drop;
            env.server->setFault("GET", "/api/v1/auth/me", fault);
        }
        const qint64 before = AuthRepository::sessionRevision();
        auto repo = env.repository();

        std::optional<AuthUser> user = await(repo->restore());

        // (Qt may send a request again once when the connection drops.)
        EXPECT_GE(env.count("GET", "/api/v1/auth/me"), 1);
        EXPECT_EQ(user.has_value(), c.kept);
        EXPECT_EQ(sessionStored(), c.kept);
        // Restoring a session does not count as a change, even when the user's data is renewed;
        // only clearing it moves the revision, by one.
        EXPECT_EQ(AuthRepository::sessionRevision(), c.kept ? before : before + 1);
        if (!c.kept) {
            EXPECT_FALSE(env.database->actorId().has_value());
            continue;
        }
        const bool fresh = !c.status && !c.drop;
        EXPECT_EQ(user->fullName, fresh ? QStringLiteral("Ayşe Demir") : QStringLiteral("Ayşe Kaya"));
        // A failed request must leave the cached text exactly as it was, while a fresh answer
        // replaces it.
        EXPECT_EQ(AuthEnv::stored(AuthRepository::userKey), fresh ? user->toJsonText() : cachedText);
        EXPECT_EQ(env.database->actorId(), env.userId);
    }
}

TEST(AuthRepositoryRestore, AnExpiredSessionIsClearedWithoutARequest)
{
    AuthEnv env;
    signIn(env);
    const auto expiry = QDateTime::fromString(*AuthEnv::stored(AuthRepository::expiresAtKey), Qt::ISODateWithMs);
    // Set to the very moment of expiry, not past it: the session already counts as expired when
    // the two are equal.
    env.clock.setNow(expiry);
    auto repo = env.repository();
    EXPECT_FALSE(await(repo->restore()).has_value());
    EXPECT_EQ(env.count("GET", "/api/v1/auth/me"), 0);
    EXPECT_FALSE(sessionStored());
}

TEST(AuthRepositoryRestore, AnIncompleteOrUnreadableSession)
{
    AuthEnv env;
    signIn(env);
    auto repo = env.repository();
    const QString token = *AuthEnv::stored(AuthRepository::tokenKey);

    // Without its expiry the stored session does not count, and is left alone.
    await(CredentialStore::instance().deleteKey(AuthRepository::expiresAtKey));
    EXPECT_FALSE(await(repo->restore()).has_value());
    EXPECT_EQ(AuthEnv::stored(AuthRepository::tokenKey), token);

    // An unreadable expiry clears it.
    await(CredentialStore::instance().write(AuthRepository::expiresAtKey, QStringLiteral("yarın")));
    EXPECT_FALSE(await(repo->restore()).has_value());
    EXPECT_FALSE(sessionStored());
    // Covers both attempts above: neither the missing nor the unreadable expiry led to a request.
    EXPECT_EQ(env.count("GET", "/api/v1/auth/me"), 0);
}

// ---- refresh, sign-out, clearing ----

TEST(AuthRepositorySession, RefreshStoresTheServersUser)
{
    AuthEnv env;
    auto repo = env.repository();
    // With no session stored, refresh fails with a sentence of its own where restore would just
    // return no user.
    EXPECT_EQ(errorOf(repo->refresh()), QStringLiteral("Oturum gerekli."));
    signIn(env);
    env.server->store().transaction([&](devserver::SqliteDb &db) {
        devserver::execute(db, "UPDATE users SET permissions = ? WHERE id = ?",
                           {std::string(R"(["manage_records"])"), env.userId.toStdString()});
    });
    const AuthUser user = await(repo->refresh());
    EXPECT_EQ(user.permissions, QStringList{QStringLiteral("manage_records")});
    EXPECT_EQ(await(AuthRepository::readCachedUser()), user);
    // The new permissions must replace the old set in the database, not be added to it:
    // manage_records is gained and view_finance, held since the sign-in, is lost.
    EXPECT_TRUE(env.database->can(QStringLiteral("manage_records")));
    EXPECT_FALSE(env.database->can(QStringLiteral("view_finance")));
}

TEST(AuthRepositorySession, SignOutClearsLocallyAndTellsTheServer)
{
    AuthEnv env;
    auto repo = env.repository();
    await(repo->login(QString::fromLatin1(kStaffEmail), QString::fromLatin1(kStaffPassword)));
    // Read beforehand, because the sign-out deletes it and the request must still carry it.
    const QString token = *AuthEnv::stored(AuthRepository::tokenKey);
    const qint64 before = AuthRepository::sessionRevision();

    await(repo->logout());
    EXPECT_EQ(AuthRepository::sessionRevision(), before + 1);
    EXPECT_FALSE(sessionStored());
    EXPECT_FALSE(env.database->actorId().has_value());
    // The sign-out returns without waiting for this request, so it may reach the server a little
    // later.
    ASSERT_TRUE(waitUntil([&] { return env.count("POST", "/api/v1/auth/logout") == 1; }));
    const auto log = env.server->requests();
    EXPECT_EQ(lastRequest(log, "POST", "/api/v1/auth/logout")->header("Authorization"),
              "Bearer " + token.toStdString());

    // Without a stored token nothing is sent.
    await(repo->logout());
    // Gives a request sent by mistake the chance to show up before the count is read.
    drainEvents(10);
    EXPECT_EQ(env.count("POST", "/api/v1/auth/logout"), 1);
    // The second sign-out moves the revision too, although there was nothing left to clear.
    EXPECT_EQ(AuthRepository::sessionRevision(), before + 2);
}

TEST(AuthRepositorySession, SignOutDoesNotWaitForTheServer)
{
    AuthEnv env;
    auto repo = env.repository();
    await(repo->login(QString::fromLatin1(kStaffEmail), QString::fromLatin1(kStaffPassword)));
    // With the server gone the logout request cannot succeed. The sign-out must still finish
    // without an error and clear the local session.
    env.server->stop();
    await(repo->logout());
    EXPECT_FALSE(sessionStored());
}

TEST(AuthRepositorySession, ClearIfCurrentOnlyClearsItsOwnRevision)
{
    AuthEnv env;
    auto repo = env.repository();
    await(repo->login(QString::fromLatin1(kStaffEmail), QString::fromLatin1(kStaffPassword)));
    // The revision from before this sign-in, as a late caller from the previous session would hold
    // it. Clearing with it must return false and leave both the stored session and the actor
    // alone.
    const qint64 old = AuthRepository::sessionRevision() - 1;
    EXPECT_FALSE(await(repo->clearIfCurrent(old)));
    EXPECT_TRUE(sessionStored());
    EXPECT_TRUE(env.database->actorId().has_value());

    const qint64 current = AuthRepository::sessionRevision();
    EXPECT_TRUE(await(repo->clearIfCurrent(current)));
    // A clear that takes effect moves the revision on, so calling again with the same number would
    // no longer match.
    EXPECT_EQ(AuthRepository::sessionRevision(), current + 1);
    EXPECT_FALSE(sessionStored());
    EXPECT_FALSE(env.database->actorId().has_value());
}

TEST(AuthRepositorySession, TheSelectedBranchOutlivesSignOut)
{
    AuthEnv env;
    auto repo = env.repository();
    // Nothing is selected at the start, so the value read at the end can only come from the save
    // below.
    EXPECT_FALSE(await(AuthRepository::readSelectedBranch()).has_value());
    await(repo->login(QString::fromLatin1(kStaffEmail), QString::fromLatin1(kStaffPassword)));
    await(AuthRepository::saveSelectedBranch(QStringLiteral("branch-b")));
    await(repo->logout());
    // The branch choice is kept apart from the session's entries, so the sign-out that removes
    // those leaves it in place.
    EXPECT_EQ(await(AuthRepository::readSelectedBranch()), QStringLiteral("branch-b"));
}
