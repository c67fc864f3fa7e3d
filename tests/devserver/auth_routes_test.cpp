/*
 * Sends HTTP requests to a running DevServer and checks the sign-in, session, password,
 * account-list, fault and request-log behaviour. The fixture's helpers do the sending: login and
 * token sign in, and call sends a request with an optional bearer token and returns status,
 * headers and body. Tests move the fixture's clock through now to reach an expiry, and call
 * startServer again when they need other options or a restart on the same data folder. Some look
 * past HTTP at the server's store, its options or its log.
 */
#include "route_test_fixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

using namespace kav::devserver;

using namespace kav::devserver::test;

namespace {

class AuthRoutesTest : public RouteTest {};

TEST_F(AuthRoutesTest, SignInAnswersWithTheUserATokenAndTheExpiry)
{
    // The address is sent with outer spaces and mixed case and must still find the account, whose
    // stored form comes back below.
    Reply r = login("  YONETICI@Kavrion.Test ", kAdminPassword);
    ASSERT_EQ(r.status, 200) << r.body;
    const Json &user = r.json["user"];
    // The keys are gathered in the order of the answer and compared as a list, so an added,
    // missing or moved field fails the test.
    std::vector<std::string> keys;
    for (auto it = user.begin(); it != user.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "full_name", "email", "title", "role", "branch_ids", "permissions"}));
    EXPECT_EQ(user["email"], kAdminEmail);
    EXPECT_EQ(user["full_name"], "Ayşe Yönetici");
    EXPECT_EQ(user["role"], "superadmin");
    EXPECT_TRUE(user["title"].is_null());
    // The token differs from run to run, so its length is checked and not its text.
    EXPECT_GE(r.json["access_token"].get<std::string>().size(), 40u);
    // One hour after the fixture's starting time, midnight on 1 January 2026.
    EXPECT_EQ(r.json["expires_at"], "2026-01-01T01:00:00.000Z");
}

// A wrong password and an unknown address get the same status and text, so the answer does not
// tell which accounts exist. The trailing space shows that a password, unlike the address, is not
// trimmed. The inactive account is tried with its right password and gets 403 with its own
// message.
TEST_F(AuthRoutesTest, WrongCredentialsAreRefusedWithDetail)
{
    addStaff("pasif@kavrion.test", false);
    struct Case {
        std::string email, password;
        int status;
        const char *detail;
    } cases[] = {
        {kAdminEmail, "Kurs!Merkezi2027", 401, "E-posta veya şifre hatalı."},
        {kAdminEmail, "kurs!Merkezi2026", 401, "E-posta veya şifre hatalı."},
        {kAdminEmail, std::string(kAdminPassword) + " ", 401, "E-posta veya şifre hatalı."},
        {"kimse@kavrion.test", kAdminPassword, 401, "E-posta veya şifre hatalı."},
        {"pasif@kavrion.test", "Personel!123", 403, "Hesabınız pasif durumda."},
    };
    for (const auto &tc : cases) {
        Reply r = login(tc.email, tc.password);
        EXPECT_EQ(r.status, tc.status) << tc.password;
        EXPECT_EQ(r.json.value("detail", ""), tc.detail) << tc.password;
    }
    // A body without a password and a body that is not an object are both refused as invalid,
    // before any question of right or wrong credentials.
    EXPECT_EQ(call("POST", "/api/v1/auth/login", Json{{"email", kAdminEmail}}).status, 422);
    EXPECT_EQ(call("POST", "/api/v1/auth/login", Json::array()).status, 422);
}

TEST_F(AuthRoutesTest, PasswordsAreStoredAsArgon2idHashes)
{
    auto admin = server->store().userByEmail(kAdminEmail);
    ASSERT_TRUE(admin);
    // Searching backwards from position 0 can match at the very start or not at all, which makes
    // this a prefix test.
    EXPECT_EQ(admin->passwordHash.rfind("$argon2id$", 0), 0u);
    EXPECT_EQ(admin->passwordHash.find(kAdminPassword), std::string::npos);
}

TEST_F(AuthRoutesTest, BearerTokenIdentifiesTheCaller)
{
    addStaff("ogretmen@kavrion.test", true);
    std::string staff = login("ogretmen@kavrion.test", "Personel!123").json["access_token"];
    Reply me = call("GET", "/api/v1/auth/me", {}, staff);
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.json["email"], "ogretmen@kavrion.test");
    EXPECT_EQ(me.json["title"], "Öğretmen");
    EXPECT_EQ(me.json["branch_ids"], Json::array({"b-1", "b-2"}));
    EXPECT_EQ(me.json["permissions"], Json::array({"view_finance"}));

    Reply session = call("GET", "/api/v1/auth/session", {}, staff);
    EXPECT_EQ(session.status, 200);
    EXPECT_EQ(session.header("Cache-Control"), "no-store");

    // No token, a made-up one, and a real one with a character added: the last shows that the
    // whole token must match, not just its beginning.
    for (const std::string &bad : {std::string(), std::string("bozuk-jeton"), staff + "x"}) {
        for (const char *path : {"/api/v1/auth/me", "/api/v1/auth/session", "/api/v1/auth/sessions"}) {
            Reply r = call("GET", path, {}, bad);
            EXPECT_EQ(r.status, 401) << path;
            EXPECT_TRUE(r.json.contains("detail")) << path;
        }
    }
}

TEST_F(AuthRoutesTest, SessionsEndByLogoutExpiryRevocationAndNewSignInOnTheSameDevice)
{
    // Signing in again with the same device id ends the earlier session, so the first token stops
    // working while the second goes on.
    std::string first = token("cihaz-1");
    std::string again = token("cihaz-1");
    EXPECT_EQ(call("GET", "/api/v1/auth/me", {}, first).status, 401); // one session per device
    EXPECT_EQ(call("GET", "/api/v1/auth/me", {}, again).status, 200);

    EXPECT_EQ(call("POST", "/api/v1/auth/logout", {}, again).status, 204);
    EXPECT_EQ(call("GET", "/api/v1/auth/session", {}, again).status, 401);

    std::string later = token("cihaz-2");
    // Moves the clock to exactly the moment of expiry. The session is already refused then, so it
    // is good until that time but not at it.
    now += kLifetime;
    EXPECT_EQ(call("GET", "/api/v1/auth/session", {}, later).status, 401);
}

TEST_F(AuthRoutesTest, DeviceSessionsAreListedAndEnded)
{
    std::string mine = token("cihaz-1");
    now += 1000;
    std::string other = token("cihaz-2");
    now += 1000;
    // The clock has moved twice by 1000 ms since the first sign-in, so this request marks the
    // session as last used at 00:00:02. The expiry stays at 01:00:00, one hour after sign-in:
    // using a session does not prolong it.
    Reply list = call("GET", "/api/v1/auth/sessions", {}, mine);
    ASSERT_EQ(list.status, 200);
    ASSERT_EQ(list.json.size(), 2u);
    const Json &current = list.json[0];
    EXPECT_EQ(current["device_id"], "cihaz-1");
    EXPECT_EQ(current["device_name"], "linux • pc");
    EXPECT_EQ(current["is_current"], true);
    EXPECT_EQ(current["created_at"], "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(current["last_used_at"], "2026-01-01T00:00:02.000Z");
    EXPECT_EQ(current["expires_at"], "2026-01-01T01:00:00.000Z");
    EXPECT_EQ(list.json[1]["is_current"], false);
    std::string otherId = list.json[1]["id"];

    addStaff("ogretmen@kavrion.test", true);
    std::string stranger = login("ogretmen@kavrion.test", "Personel!123").json["access_token"];
    // Another user's session answers 404 like one that does not exist, so a caller cannot find out
    // that the id is in use. The owner's request with the same id succeeds afterwards, which shows
    // the refused one ended nothing.
    Reply foreign = call("DELETE", "/api/v1/auth/sessions/" + otherId, {}, stranger);
    EXPECT_EQ(foreign.status, 404);
    EXPECT_EQ(foreign.json["detail"], "Oturum bulunamadı.");

    EXPECT_EQ(call("DELETE", "/api/v1/auth/sessions/" + otherId, {}, mine).status, 204);
    EXPECT_EQ(call("GET", "/api/v1/auth/me", {}, other).status, 401);
    // Ending the same session twice gives 404 the second time, since it is gone.
    EXPECT_EQ(call("DELETE", "/api/v1/auth/sessions/" + otherId, {}, mine).status, 404);
    EXPECT_EQ(call("GET", "/api/v1/auth/sessions", {}, mine).json.size(), 1u);
}

// Each refused case breaks one thing. The first has a wrong current password with an acceptable
// new one; the others have the right current password, and a new one with seven characters, no
// symbol, or no capital letter. The wrong current password is 400, a broken rule 422.
TEST_F(AuthRoutesTest, PasswordChangeChecksTheCurrentPasswordAndTheRule)
{
    std::string t = token();
    struct Case {
        const char *current, *next;
        int status;
        const char *detail;
    } cases[] = {
        {"Yanlis!2026", "Yeni!Sifre2026", 400, "Mevcut şifre hatalı."},
        {kAdminPassword, "Kisa!1a", 422, "En az 8 karakter, büyük harf, sayı ve sembol kullanın."},
        {kAdminPassword, "Sembolsuz2026", 422, "En az 8 karakter, büyük harf, sayı ve sembol kullanın."},
        {kAdminPassword, "ışıklı!2026", 422, "En az 8 karakter, büyük harf, sayı ve sembol kullanın."},
    };
    for (const auto &tc : cases) {
        Reply r = call("POST", "/api/v1/auth/change-password",
                       Json{{"current_password", tc.current}, {"new_password", tc.next}}, t);
        EXPECT_EQ(r.status, tc.status) << tc.next;
        EXPECT_EQ(r.json.value("detail", ""), tc.detail) << tc.next;
    }
    // The spaces are the only characters here that can count as the symbol, so this also shows
    // that a space satisfies the rule.
    Reply ok = call("POST", "/api/v1/auth/change-password",
                    Json{{"current_password", kAdminPassword}, {"new_password", "Şifre Yeni 2026"}}, t);
    EXPECT_EQ(ok.status, 204);
    // Both logins are needed: the old password must stop working and the new one must start to.
    EXPECT_EQ(login(kAdminEmail, kAdminPassword).status, 401);
    EXPECT_EQ(login(kAdminEmail, "Şifre Yeni 2026").status, 200);
}

TEST_F(AuthRoutesTest, AccountListNeedsNoSignInAndShowsOnlyActiveNamesAndAddresses)
{
    addStaff("ogretmen@kavrion.test", true);
    addStaff("pasif@kavrion.test", false);
    Reply r = call("GET", "/api/v1/auth/accounts");
    ASSERT_EQ(r.status, 200);
    // The whole array is compared, so the order, the absence of the inactive account and the
    // absence of further fields are all checked at once.
    EXPECT_EQ(r.json, Json::parse(R"([{"email":"yonetici@kavrion.test","full_name":"Ayşe Yönetici"},
        {"email":"ogretmen@kavrion.test","full_name":"Personel ogretmen@kavrion.test"}])"));
}

TEST_F(AuthRoutesTest, UnknownRouteIsNotFoundWithDetail)
{
    Reply r = call("GET", "/api/v1/yok");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json["detail"], "Bulunamadı.");
}

TEST_F(AuthRoutesTest, FaultsReplaceTheAnswerOfOneRoute)
{
    // The faults differ in how much of the answer they replace: status and body, status with an
    // empty body, a 200 whose JSON breaks off, no answer at all, and a mere delay. For a dropped
    // connection the call helper reports status 0 and an empty body.
    Fault withDetail;
    withDetail.status = 409;
    withDetail.detail = "Çakışma var.";
    Fault bare;
    bare.status = 502;
    Fault malformed;
    malformed.malformedBody = true;
    Fault dropped;
    dropped.dropConnection = true;
    Fault slow;
    slow.delayMs = 50;

    struct Case {
        const char *name;
        Fault fault;
        int status;
        std::string body;
    } cases[] = {
        {"status with detail", withDetail, 409, R"({"detail":"Çakışma var."})"},
        {"status alone", bare, 502, ""},
        {"malformed", malformed, 200, R"({"detail": "yar)"},
        {"dropped", dropped, 0, ""},
    };
    for (const auto &tc : cases) {
        // Takes away the previous case's fault, so that each case runs with its own alone.
        server->clearFaults();
        server->setFault("GET", "/api/v1/auth/accounts", tc.fault);
        Reply r = call("GET", "/api/v1/auth/accounts");
        EXPECT_EQ(r.status, tc.status) << tc.name;
        EXPECT_EQ(r.body, tc.body) << tc.name;
    }
    server->clearFaults();
    server->setFault("GET", "/api/v1/auth/accounts", slow);
    // A delay by itself leaves the route's normal answer in place.
    EXPECT_EQ(call("GET", "/api/v1/auth/accounts").status, 200);
    // Faults match the route's pattern as well as the concrete path.
    server->setFault("DELETE", R"(/api/v1/auth/sessions/([^/]+))", withDetail);
    // No session has the id abc, and the route itself would answer 404, so a 409 can only come
    // from the fault.
    EXPECT_EQ(call("DELETE", "/api/v1/auth/sessions/abc", {}, token()).status, 409);
}

TEST_F(AuthRoutesTest, RequestLogKeepsMethodPathQueryHeadersBodyAndStatus)
{
    // Drops whatever was logged before, so that the sign-in done by token() becomes entry 0 and
    // the query request entry 1.
    server->clearRequests();
    std::string t = token();
    call("GET", "/api/v1/auth/me?x=1", {}, t);
    auto log = server->requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].path, "/api/v1/auth/login");
    EXPECT_EQ(Json::parse(log[0].body)["device_id"], "cihaz-1");
    EXPECT_EQ(log[0].status, 200);
    EXPECT_EQ(log[1].query, "x=1");
    // The header is looked up in lower case here and with a capital in the redaction test, so the
    // lookup does not depend on case.
    EXPECT_EQ(log[1].header("authorization"), "Bearer " + t);
    EXPECT_EQ(log[1].status, 200);
}

TEST_F(AuthRoutesTest, ARedactedRequestLogKeepsNoPasswordOrToken)
{
    // Must be set before startServer, which builds the server that is to redact its log.
    redactLog = true;
    startServer({});
    // The first superadmin is kept as its hash alone.
    EXPECT_TRUE(server->options().firstAdmin->password.empty());

    // From here to the end, seven requests are logged in this order: sign-in, password change,
    // user created, user updated, broken sign-in, second sign-in, sign-in with the escaped key.
    // The indexes into the log further down rely on that order, so a request added in between
    // shifts them.
    const std::string first = token();
    const std::string renewed = "Degisti!2027";
    ASSERT_EQ(call("POST", "/api/v1/auth/change-password",
                   Json{{"current_password", kAdminPassword}, {"new_password", renewed}}, first)
                  .status,
              204);
    const Json staff = {{"full_name", "Ali Veli"},
                        {"email", "ali@kavrion.test"},
                        {"password", "Personel!456"},
                        {"branch_ids", Json::array({"b-1"})},
                        {"permissions", Json::array()}};
    // Uses the token from before the password change: the session that made the change stays
    // signed in.
    const Reply created = call("POST", "/api/v1/admin/users", staff, first);
    ASSERT_EQ(created.status, 201) << created.body;
    // A client of its own, because the bodies below must go out exactly as spelt, broken JSON and
    // escapes included.
    httplib::Client client("127.0.0.1", server->port());
    Json changed = staff;
    changed["password"] = "Personel!789";
    const auto put = client.Put("/api/v1/admin/users/" + created.json["id"].get<std::string>(),
                                {{"Authorization", "Bearer " + first}}, changed.dump(), "application/json");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 200);
    // A body cut short, where no password can be told apart from the rest.
    EXPECT_EQ(client
                  .Post("/api/v1/auth/login", R"({"email": "ali@kavrion.test", "password": "Kesik!Sifre1)",
                        "application/json")
                  ->status,
              422);
    const Reply second = login(kAdminEmail, renewed, "cihaz-2");
    ASSERT_EQ(second.status, 200);
    // A key spelt with an escape is read as the password, and is one.
    const auto escaped = client.Post("/api/v1/auth/login",
                                     R"({"email": "yonetici@kavrion.test", "p\u0061ssword": ")" + renewed +
                                         R"(", "device_id": "cihaz-3"})",
                                     "application/json");
    ASSERT_TRUE(escaped);
    ASSERT_EQ(escaped->status, 200) << escaped->body;

    // The values that were sent or handed out in clear above and must not turn up in the log.
    const std::vector<std::string> secrets = {kAdminPassword,
                                              renewed,
                                              "Personel!456",
                                              "Personel!789",
                                              "Kesik!Sifre1",
                                              first,
                                              second.json["access_token"].get<std::string>()};
    const auto log = server->requests();
    // Fatal, because the checks below index entries up to 6.
    ASSERT_EQ(log.size(), 7u);
    for (const LoggedRequest &entry : log) {
        SCOPED_TRACE(entry.method + " " + entry.path);
        // Collects the places where a logged request can hold text, namely path, query, body,
        // headers and multipart contents, so that a secret is searched for in all of them.
        std::vector<std::string> kept = {entry.path, entry.query, entry.body};
        for (const auto &[name, value] : entry.headers)
            kept.push_back(name + ": " + value);
        for (const LoggedPart &part : entry.parts)
            kept.push_back(part.content);
        for (const std::string &text : kept)
            for (const std::string &secret : secrets)
                EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
    // What is no secret stays, as do the schemes of the tokens.
    EXPECT_EQ(Json::parse(log[0].body)["email"], kAdminEmail);
    EXPECT_EQ(Json::parse(log[0].body)["password"], "[gizli]");
    EXPECT_EQ(log[1].header("Authorization"), "Bearer [gizli]");
    EXPECT_EQ(Json::parse(log[2].body)["full_name"], "Ali Veli");
    // The body that broke off could not be parsed, so nothing of it is kept, not even the address.
    EXPECT_EQ(log[4].body, "");
    EXPECT_EQ(Json::parse(log[6].body)["password"], "[gizli]");
}

// Starts the server three times on one folder: with the usual first admin, with the same address
// but another name, and with none.
TEST_F(AuthRoutesTest, DataFolderKeepsAccountsAndTheFirstAdminIsNeverReset)
{
    QTemporaryDir dir;
    std::string folder = dir.path().toStdString();
    startServer(folder);
    std::string t = token();
    EXPECT_EQ(call("POST", "/api/v1/auth/change-password",
                   Json{{"current_password", kAdminPassword}, {"new_password", "Degisti!2026"}}, t)
                  .status,
              204);

    // Offers the original password and a new name for an account that already exists. The changed
    // password and the old name must both survive, so these settings count just when the account
    // is first made.
    startServer(folder, FirstAdmin{kAdminEmail, kAdminPassword, "Yeni Ad"});
    EXPECT_EQ(login(kAdminEmail, kAdminPassword).status, 401);
    Reply r = login(kAdminEmail, "Degisti!2026");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json["user"]["full_name"], "Ayşe Yönetici");

    // With no first admin given, the account can only come from the folder.
    startServer(folder, std::nullopt);
    EXPECT_EQ(call("GET", "/api/v1/auth/accounts").json.size(), 1u);
}

TEST_F(AuthRoutesTest, FirstAdminNeedsAnAddressAndAStrongPassword)
{
    DevServer::Options o;
    o.passwordCost = PasswordCost::TestOnlyMinimum;
    // Each refused case has one fault: first an address without an @ beside a good password, then
    // a valid address with a weak password. The exception comes from the constructor, so no server
    // is left half set up.
    o.firstAdmin = FirstAdmin{"adres-yok", kAdminPassword, "X"};
    EXPECT_THROW(DevServer{o}, std::invalid_argument);
    o.firstAdmin = FirstAdmin{"a@b.test", "zayif", "X"};
    EXPECT_THROW(DevServer{o}, std::invalid_argument);
    // Having no first admin at all is allowed and gives a server without users.
    o.firstAdmin.reset();
    DevServer empty(o);
    EXPECT_TRUE(empty.store().activeUsers().empty());
}

TEST_F(AuthRoutesTest, APortInUseIsRefusedRatherThanShared)
{
    DevServer::Options o;
    // The fixture's server is already listening on this port. Building the second server succeeds;
    // it is start that must throw, since that is where the port is taken.
    o.port = server->port();
    DevServer second(o);
    EXPECT_THROW(second.start(), std::runtime_error);
}

TEST_F(AuthRoutesTest, ListensOnLoopbackOnly)
{
    EXPECT_EQ(server->baseUrl(), "http://127.0.0.1:" + std::to_string(server->port()));
    // Connecting through another local address of this machine's loopback range fails.
    httplib::Client other("127.0.0.2", server->port());
    // Limits the wait to one second, in case the attempt is left unanswered instead of being
    // refused at once.
    other.set_connection_timeout(1, 0);
    // The result converts to false when no response came at all; an error status from the server
    // would still count as true.
    EXPECT_FALSE(other.Get("/api/v1/auth/accounts"));
}

} // namespace
