/*
 * Runs the account calls of AuthRepository, from password change to session check, against a
 * development server and judges them by both their outcome and the requests the server logged. The
 * tests that need a session go through signIn, which empties that log, so later assertions see
 * only what followed. Faults are set on the server by method and path after the sign-in, just
 * before the call they should hit. Where the wording matters a failure is read as text; where only
 * its kind matters it is caught by type.
 */
#include "auth_test_env.h"

#include "core/network/http_error.h"

using namespace kav;
using namespace kav::test;

namespace {

// The log is emptied last, so that the login request itself cannot satisfy or upset a later check
// such as requests().empty() or log.front().
void signIn(AuthEnv &env, AuthRepository &repo)
{
    await(repo.login(QString::fromLatin1(kStaffEmail), QString::fromLatin1(kStaffPassword)));
    env.server->clearRequests();
}

// A second session of the same user, on another device.
QString otherDeviceSession(AuthEnv &env)
{
    // The session runs for one hour (3600 * 1000 ms) from the server's own time. The new token is
    // hashed and then dropped, so nothing can sign in with this session; it exists to be listed
    // and ended.
    const std::int64_t now = env.server->nowMs();
    devserver::Session s =
        env.server->store().createSession(env.userId.toStdString(), "other-device", std::string("windows • OFIS-2"),
                                          devserver::sha256Hex(devserver::newToken()), now, now + 3600 * 1000);
    return QString::fromStdString(s.id);
}

// Catches the failure inside the coroutine, so a test can keep the unfinished task, move the clock
// and only then read the text. An empty text means the check answered, whether with true or false.
// The repository is held by plain pointer and must outlive the task.
QCoro::Task<QString> checkMessage(AuthRepository *repo)
{
    try {
        co_await repo->checkSession();
    } catch (const std::exception &e) {
        co_return QString::fromUtf8(e.what());
    }
    co_return QString();
}

} // namespace

TEST(AccountCalls, WithoutAStoredTokenEachCallSaysWhatItNeeds)
{
    AuthEnv env;
    auto repo = env.repository();
    EXPECT_EQ(errorOf(repo->changePassword(QStringLiteral("a"), QStringLiteral("b"))),
              QStringLiteral("Şifre değişikliği için çevrimiçi oturum gereklidir."));
    EXPECT_EQ(errorOf(repo->listSessions()), QStringLiteral("Cihaz listesi için çevrimiçi oturum gerekir."));
    EXPECT_EQ(errorOf(repo->revokeSession(QStringLiteral("s1"))),
              QStringLiteral("Oturum iptali için internet bağlantısı gerekir."));
    // Unlike the three calls above, the check treats a missing token as a plain "no" and does not
    // throw.
    EXPECT_FALSE(await(repo->checkSession()));
    EXPECT_TRUE(env.server->requests().empty());
}

TEST(AccountCalls, PasswordChange)
{
    AuthEnv env;
    auto repo = env.repository();
    signIn(env, *repo);

    // Refused with a detail: that text; refused without one: the fixed sentence.
    EXPECT_EQ(errorOf(repo->changePassword(QString::fromLatin1(kStaffPassword), QStringLiteral("kisa"))),
              QStringLiteral("En az 8 karakter, büyük harf, sayı ve sembol kullanın."));
    devserver::Fault bare;
    bare.status = 500;
    // Used up after one request, so the identical call further down gets the server's real answer.
    bare.times = 1;
    env.server->setFault("POST", "/api/v1/auth/change-password", bare);
    EXPECT_EQ(errorOf(repo->changePassword(QString::fromLatin1(kStaffPassword), QStringLiteral("Yeni-Sifre-2027"))),
              QStringLiteral("Şifre değiştirilemedi."));

    await(repo->changePassword(QString::fromLatin1(kStaffPassword), QStringLiteral("Yeni-Sifre-2027")));
    const auto log = env.server->requests();
    const Json body = Json::parse(log.back().body);
    EXPECT_EQ(body["current_password"], kStaffPassword);
    EXPECT_EQ(body["new_password"], "Yeni-Sifre-2027");
    // The stored session is untouched.
    EXPECT_TRUE(await(repo->checkSession()));
    // Signing in again with the new password shows that the server really took it; a refused login
    // would throw and fail the test.
    await(repo->logout());
    await(repo->login(QString::fromLatin1(kStaffEmail), QStringLiteral("Yeni-Sifre-2027")));
}

TEST(AccountCalls, ListsAndEndsDeviceSessions)
{
    AuthEnv env;
    auto repo = env.repository();
    signIn(env, *repo);
    const QString other = otherDeviceSession(env);

    // Two entries are expected: the session from signIn and the one made directly in the store.
    QList<DeviceSession> sessions = await(repo->listSessions());
    ASSERT_EQ(sessions.size(), 2);
    const auto current = std::find_if(sessions.begin(), sessions.end(), [](const auto &s) { return s.isCurrent; });
    ASSERT_NE(current, sessions.end());
    EXPECT_EQ(current->deviceId, await(env.database->deviceId()));
    EXPECT_EQ(current->deviceName, AuthRepository::deviceName());
    const auto log = env.server->requests();
    EXPECT_EQ(log.back().header("Authorization"), "Bearer " + AuthEnv::stored(AuthRepository::tokenKey)->toStdString());

    await(repo->revokeSession(other));
    sessions = await(repo->listSessions());
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_TRUE(sessions.front().isCurrent);

    // Ending this device's own session is not refused; the next check finds it over.
    EXPECT_TRUE(await(repo->checkSession()));
    await(repo->revokeSession(sessions.front().id));
    EXPECT_FALSE(await(repo->checkSession()));
}

TEST(AccountCalls, ASessionIdStaysOnePathSegment)
{
    AuthEnv env;
    auto repo = env.repository();
    signIn(env, *repo);
    const QString other = otherDeviceSession(env);

    // Unencoded, "?" would end the path and end the session named before it.
    EXPECT_NE(errorOf(repo->revokeSession(other + QStringLiteral("?all=1"))), QString());
    const auto log = env.server->requests();
    EXPECT_EQ(log.back().method, "DELETE");
    // The "?" has arrived inside the path and the query is empty. Had it split the address, the
    // path would stop at the id and the query would hold "all=1".
    EXPECT_EQ(log.back().path, "/api/v1/auth/sessions/" + other.toStdString() + "?all=1");
    EXPECT_EQ(log.back().query, "");
    // Both sessions are still there, so the odd id matched neither of them.
    EXPECT_EQ(await(repo->listSessions()).size(), 2);
}

TEST(AccountCalls, AMalformedDeviceListFailsWhole)
{
    AuthEnv env;
    auto repo = env.repository();
    signIn(env, *repo);
    otherDeviceSession(env);
    devserver::Fault malformed;
    malformed.malformedBody = true;
    env.server->setFault("GET", "/api/v1/auth/sessions", malformed);
    // Only FormatError is swallowed. Returning a list records a failure, and an exception of
    // another type leaves the test and fails it too.
    try {
        await(repo->listSessions());
        ADD_FAILURE() << "a malformed list was accepted";
    } catch (const FormatError &) {
    }
}

// The check has three outcomes: true, false, or an HttpError. Only 401 counts as the server saying
// the session is over; 403, 500 and a dropped connection leave the question open and must not be
// read as "signed out".
TEST(AccountCalls, TheSessionCheckTellsAnswersFromFailures)
{
    struct Case {
        const char *name;
        std::optional<int> status;
        bool drop;
        std::optional<bool> answer; // none: the check fails
    };
    const Case cases[] = {
        {"valid", std::nullopt, false, true},
        {"401", 401, false, false},
        {"403", 403, false, std::nullopt},
        {"500", 500, false, std::nullopt},
        {"no reply", std::nullopt, true, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AuthEnv env;
        auto repo = env.repository();
        signIn(env, *repo);
        // The "valid" case sets no fault, so the server's own handler answers it.
        if (c.status || c.drop) {
            devserver::Fault fault;
            fault.status = c.status;
            fault.dropConnection = c.drop;
            env.server->setFault("GET", "/api/v1/auth/session", fault);
        }
        if (c.answer) {
            EXPECT_EQ(await(repo->checkSession()), *c.answer);
        } else {
            try {
                await(repo->checkSession());
                ADD_FAILURE() << "the check answered";
            } catch (const HttpError &) {
            }
        }
        // (Qt may send a request again once when the connection drops.)
        const auto log = env.server->requests();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.front().path, "/api/v1/auth/session");
        EXPECT_EQ(log.front().header("Cache-Control"), "no-store");
        // The check itself never changes the stored session.
        EXPECT_TRUE(AuthEnv::stored(AuthRepository::tokenKey).has_value());
    }
}

TEST(AccountCalls, TheSessionCheckAnswersLocallyWhenTheExpiryHasPassed)
{
    AuthEnv env;
    auto repo = env.repository();
    signIn(env, *repo);
    // One expiry lies in the past and the other is not a date at all; both must give false. The
    // log is read once after the loop, so it covers both rounds.
    for (const QString &expiry : {QStringLiteral("2020-01-01T00:00:00Z"), QStringLiteral("bozuk")}) {
        await(CredentialStore::instance().write(AuthRepository::expiresAtKey, expiry));
        EXPECT_FALSE(await(repo->checkSession()));
    }
    EXPECT_TRUE(env.server->requests().empty());
}

TEST(AccountCalls, TheSessionCheckGivesUpAfterFiveSeconds)
{
    AuthEnv env;
    auto repo = env.repository();
    signIn(env, *repo);
    devserver::Fault silent;
    // Ten minutes, far beyond the limit under test, so the reply cannot be what ends the call.
    silent.delayMs = 600000;
    env.server->setFault("GET", "/api/v1/auth/session", silent);
    auto task = checkMessage(repo.get());
    // The clock may only move once the check has started its timer; time advanced earlier would
    // not count towards the limit. Then 4999 ms leave the task waiting and 1 ms more, 5000 in
    // total, ends it.
    ASSERT_TRUE(waitUntil([&] { return env.clock.activeTimerCount() == 1; }));
    env.clock.advance(4999);
    EXPECT_FALSE(task.isReady());
    env.clock.advance(1);
    EXPECT_EQ(await(std::move(task)), QStringLiteral("Oturum kontrolü zaman aşımı."));
}

TEST(AccountCalls, AStaleDeviceListIsDropped)
{
    AuthEnv env;
    auto repo = env.repository();
    signIn(env, *repo);
    // The server holds the list until the session has changed.
    auto asking = env.repository(QStringLiteral("/held"));
    auto list = asking->listSessions();
    // Clearing before the server has the request would test a call made without a session, not a
    // reply that arrives too late.
    ASSERT_TRUE(waitUntil([&] { return env.heldListAsked.load(); }));
    ASSERT_FALSE(list.isReady());
    // The stored session is cleared (by another repository) while the list is on its way.
    auto other = env.repository();
    await(other->clear());
    // Released only after the clear, so the list reaches a repository whose session has changed
    // since it asked.
    env.releaseHeldList = true;
    try {
        await(std::move(list));
        ADD_FAILURE() << "a stale list was delivered";
    } catch (const AuthSessionChangedException &) {
    }
}
