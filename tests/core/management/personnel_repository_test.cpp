/*
 * Runs the staff repository against a development server inside the test process, over real HTTP
 * and with a stored session token. `PersonnelEnv` starts the server, stores the token and records
 * every list the repository hands to its callback. Tests then compare three things: the requests
 * the server logged, the users in its store and the recorded lists. A successful change is
 * followed by a fresh GET of the whole list, which goes to the callback; a refused change hands
 * over nothing.
 */
#include "core/management/personnel_repository.h"

#include "core/auth/auth_repository.h"
#include "core/network/http_error.h"
#include "core/platform/data_protection.h"
#include "core/support/errors.h"
#include "credential_store/credential_store.h"
#include "devserver/crypto.h"
#include "devserver/server.h"

#include "support/test_util.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace kav;
using kav::test::await;
using kav::test::errorOf;

namespace {

constexpr const char *kStaffEmail = "ayse.kaya@example.com";

// A plain function and not a coroutine lambda with captures: its parameters are copied into the
// coroutine's frame, while captures would live only as long as the lambda object. The vector must
// still outlive the task.
QCoro::Task<> recordList(std::vector<Json> *lists, Json list)
{
    lists->push_back(std::move(list));
    co_return;
}

devserver::User makeUser(const std::string &email, const std::string &name, const std::string &role)
{
    devserver::User user;
    user.id = devserver::newUuid();
    user.email = email;
    user.fullName = name;
    user.role = role;
    // The minimum cost keeps hashing quick. No test signs in with this password, as sessions are
    // written straight into the server's store.
    user.passwordHash = devserver::hashPassword("Guclu-Sifre-2026", devserver::PasswordCost::TestOnlyMinimum);
    return user;
}

// A stand-in with a superadmin and a staff user, and the superadmin's session stored.
class PersonnelEnv {
public:
    PersonnelEnv()
    {
        devserver::DevServer::Options options;
        options.passwordCost = devserver::PasswordCost::TestOnlyMinimum;
        options.keepAliveTimeoutSeconds = 1;
        server = std::make_unique<devserver::DevServer>(options);
        admin = makeUser("yonetici@example.com", "Zeynep Yönetici", "superadmin");
        staff = makeUser(kStaffEmail, "Ayşe Kaya", "staff");
        staff.title = "Danışman";
        staff.branchIds = {"branch-a"};
        staff.permissions = {"student_edit"};
        // Both users are stored before the server starts, so the first request already finds them.
        server->store().insertUser(admin, server->nowMs());
        server->store().insertUser(staff, server->nowMs());
        server->start();

        CredentialStore::Options storeOptions;
        storeOptions.folder = folder.filePath(QStringLiteral("support"));
        // The key lies in the temporary folder, apart from the store it protects, so environments
        // share neither keys nor tokens.
        storeOptions.protection =
            std::make_shared<SecretBoxProtection>(folder.filePath(QStringLiteral("keys/data-protection.key")));
        // Registration is process-wide: the repository finds the token in the store registered
        // last, so two environments must not be used side by side.
        CredentialStore::registerWith(std::make_shared<CredentialStore>(storeOptions));
        signInAs(admin);
    }
    ~PersonnelEnv()
    {
        // Waiting events are handled while the server is still up. The "no reply" case has stopped
        // the server before this, so `stop` has to bear a second call.
        kav::test::drainEvents(10);
        server->stop();
    }

    // Also switches users: the token goes under the same key and replaces the former one, so later
    // requests come from `user`.
    void signInAs(const devserver::User &user)
    {
        token = devserver::newToken();
        const std::int64_t now = server->nowMs();
        // The server keeps the SHA-256 of the token while the client keeps the token itself, so
        // both must be made from the same value. The session lasts one hour, counted in
        // milliseconds.
        server->store().createSession(user.id, "device-1", std::nullopt, devserver::sha256Hex(token), now,
                                      now + 3600 * 1000);
        await(CredentialStore::instance().write(AuthRepository::tokenKey, QString::fromStdString(token)));
    }

    std::unique_ptr<PersonnelRepository> repository()
    {
        PersonnelRepository::Options options;
        // The trailing slash is deliberate: the expected paths show that it does not lead to a
        // double slash. The last test gives the address without one.
        options.baseUrl = QString::fromStdString(server->baseUrl()) + QStringLiteral("/");
        return std::make_unique<PersonnelRepository>([this](Json list) { return recordList(&lists, std::move(list)); },
                                                     options);
    }

    // "METHOD path" of every request, in order.
    std::vector<std::string> calls() const
    {
        std::vector<std::string> out;
        for (const auto &r : server->requests())
            out.push_back(r.method + " " + r.path);
        return out;
    }

    // Searches the newest list alone. The pointer leads into `lists` and may dangle once another
    // refresh adds a list, so tests ask again after each change.
    const Json *listed(const std::string &email) const
    {
        if (lists.empty())
            return nullptr;
        for (const Json &user : lists.back())
            if (user["email"] == email)
                return &user;
        return nullptr;
    }

    QTemporaryDir folder;
    std::unique_ptr<devserver::DevServer> server;
    devserver::User admin, staff;
    std::string token;
    std::vector<Json> lists;
};

// The blanks around the texts, the capitals in the e-mail and the phone made of one blank are
// there to show what `save` cleans. Without an id the input stands for a new user.
PersonnelInput newStaff()
{
    PersonnelInput input;
    input.fullName = QStringLiteral("  Can Demir ");
    input.email = QStringLiteral("  Can.Demir@Example.COM ");
    input.title = QStringLiteral(" Öğretmen ");
    input.tc = QStringLiteral("12345678901");
    input.phone = QStringLiteral(" ");
    input.password = QStringLiteral(" Yeni-Sifre-2026 ");
    input.branchIds = {QStringLiteral("branch-a"), QStringLiteral("branch-b")};
    input.permissions = {QStringLiteral("student_edit"), QStringLiteral("view_finance")};
    return input;
}

} // namespace

TEST(PersonnelRepository, RefreshHandsTheServersListToTheStore)
{
    PersonnelEnv env;
    auto repo = env.repository();
    await(repo->refresh());

    ASSERT_EQ(env.lists.size(), 1u);
    ASSERT_EQ(env.lists[0].size(), 2u);
    const Json *staff = env.listed(kStaffEmail);
    ASSERT_NE(staff, nullptr);
    // The whole object is compared, so a missing or an extra field fails as well. The title was
    // set for this user, while `tc` and `phone` were not and must arrive as null.
    Json expected = Json::object();
    expected["id"] = env.staff.id;
    expected["full_name"] = "Ayşe Kaya";
    expected["email"] = kStaffEmail;
    expected["title"] = "Danışman";
    expected["tc"] = nullptr;
    expected["phone"] = nullptr;
    expected["role"] = "staff";
    expected["is_active"] = true;
    expected["branch_ids"] = Json::array({"branch-a"});
    expected["permissions"] = Json::array({"student_edit"});
    EXPECT_EQ(*staff, expected);
    EXPECT_EQ((*env.listed("yonetici@example.com"))["role"], "superadmin");

    const auto log = env.server->requests();
    ASSERT_EQ(log.size(), 1u);
    // The token goes out as it was stored, not as the hash the server keeps.
    EXPECT_EQ(log[0].header("Authorization"), "Bearer " + env.token);
}

TEST(PersonnelRepository, CreatesUpdatesDeletesAndRestores)
{
    PersonnelEnv env;
    auto repo = env.repository();

    // Create: the typed texts trimmed, the e-mail in lower case, blanks as null; the password
    // as typed, since sign-in sends it untrimmed.
    await(repo->save(newStaff()));
    const auto createLog = env.server->requests();
    ASSERT_FALSE(createLog.empty());
    // The body is compared as text, which fixes the order of the fields along with their values.
    EXPECT_EQ(createLog[0].body,
              R"({"full_name":"Can Demir","email":"can.demir@example.com","title":"Öğretmen","tc":"12345678901",)"
              R"("phone":null,"password":" Yeni-Sifre-2026 ","branch_ids":["branch-a","branch-b"],)"
              R"("permissions":["student_edit","view_finance"],"is_active":true})");
    const Json *created = env.listed("can.demir@example.com");
    ASSERT_NE(created, nullptr);
    EXPECT_EQ((*created)["tc"], "12345678901");
    const std::string id = (*created)["id"].get<std::string>();
    // Kept so that the hash can be compared after the update.
    const std::string passwordHash = env.server->store().userById(id)->passwordHash;

    // Update with an empty password: sent as null, so the password stays.
    PersonnelInput edit = newStaff();
    // With an id set, `save` sends a PUT to that user instead of a POST.
    edit.id = QString::fromStdString(id);
    edit.title = QStringLiteral("Koordinatör");
    edit.password.clear();
    edit.isActive = false;
    await(repo->save(edit));
    // Index 2 is the PUT, after the POST and its refresh. `openedWith` is not set on this input,
    // so no list is read before the change.
    EXPECT_EQ(Json::parse(env.server->requests()[2].body)["password"], nullptr);
    EXPECT_EQ(env.server->store().userById(id)->passwordHash, passwordHash);
    EXPECT_EQ((*env.listed("can.demir@example.com"))["title"], "Koordinatör");
    EXPECT_EQ((*env.listed("can.demir@example.com"))["is_active"], false);

    await(repo->deleteUser(QString::fromStdString(id)));
    // The deleted user leaves the list but can still be restored by id below.
    EXPECT_EQ(env.listed("can.demir@example.com"), nullptr);
    EXPECT_NE(env.listed(kStaffEmail), nullptr);

    await(repo->restore(QString::fromStdString(id)));
    EXPECT_NE(env.listed("can.demir@example.com"), nullptr);

    const std::string user = "/api/v1/admin/users/" + id;
    EXPECT_EQ(env.calls(),
              (std::vector<std::string>{"POST /api/v1/admin/users", "GET /api/v1/admin/users", "PUT " + user,
                                        "GET /api/v1/admin/users", "DELETE " + user, "GET /api/v1/admin/users",
                                        "POST " + user + "/restore", "GET /api/v1/admin/users"}));
    // Four changes, and one list handed over after each of them.
    EXPECT_EQ(env.lists.size(), 4u);
}

// An edit from the management form sends whole lists, made from the ones the back-end holds
// at the save: what the user ticked is added, what they cleared removed, and nothing else
// moves, whatever the local copy held (a colleague known from the sync directory alone has
// no branches or rights there).
TEST(PersonnelRepository, AnEditChangesOnlyTheRightsTheUserTickedOrCleared)
{
    using Lists = std::vector<std::string>;
    // In the second case the form opened with student_edit and manage_records and saves
    // manage_records and view_finance: view_finance is added, student_edit removed. In the third
    // the form saves what it opened with, so there is nothing to apply and the back-end's branch-b
    // stays, although the form holds branch-a.
    const struct {
        const char *name;
        Lists serverBranches, serverPermissions; // on the back-end at the save
        PersonnelInput::Rights opened;           // as the form opened
        QStringList branches, permissions;       // as the form saves
        Lists keptBranches, keptPermissions;
    } cases[] = {
        {"a rename from a copy without the user's rights",
         {"branch-a"},
         {"student_edit"},
         {},
         {},
         {},
         {"branch-a"},
         {"student_edit"}},
        {"a tick and a clear",
         {"branch-a"},
         {"student_edit", "manage_records"},
         {{QStringLiteral("branch-a")}, {QStringLiteral("student_edit"), QStringLiteral("manage_records")}},
         {QStringLiteral("branch-a"), QStringLiteral("branch-b")},
         {QStringLiteral("manage_records"), QStringLiteral("view_finance")},
         {"branch-a", "branch-b"},
         {"manage_records", "view_finance"}},
        {"rights given and taken on the back-end meanwhile",
         {"branch-b"},
         {"student_edit", "student_create"},
         {{QStringLiteral("branch-a")}, {QStringLiteral("student_edit")}},
         {QStringLiteral("branch-a")},
         {QStringLiteral("student_edit")},
         {"branch-b"},
         {"student_edit", "student_create"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PersonnelEnv env;
        // Written straight into the table, where both lists are JSON text. This is no request, so
        // the log still starts empty.
        env.server->store().transaction([&](devserver::SqliteDb &db) {
            devserver::execute(db, "UPDATE users SET branch_ids = ?, permissions = ? WHERE id = ?",
                               {Json(c.serverBranches).dump(), Json(c.serverPermissions).dump(), env.staff.id});
        });
        auto repo = env.repository();
        PersonnelInput edit;
        edit.id = QString::fromStdString(env.staff.id);
        edit.fullName = QStringLiteral("Ayşe Kaya Demir");
        edit.email = QString::fromLatin1(kStaffEmail);
        edit.branchIds = c.branches;
        edit.permissions = c.permissions;
        // Setting this makes `save` work by difference: it reads the current list first, then
        // applies what changed between `openedWith` and the saved lists.
        edit.openedWith = c.opened;
        await(repo->save(edit));

        const auto stored = env.server->store().userById(env.staff.id);
        EXPECT_EQ(stored->fullName, "Ayşe Kaya Demir");
        // The order counts in this comparison: rights already held come first and added ones
        // follow.
        EXPECT_EQ(stored->branchIds, c.keptBranches);
        EXPECT_EQ(stored->permissions, c.keptPermissions);
        const std::string user = "/api/v1/admin/users/" + env.staff.id;
        // The first GET supplies the lists to change, the last one refreshes the local copy.
        EXPECT_EQ(env.calls(),
                  (std::vector<std::string>{"GET /api/v1/admin/users", "PUT " + user, "GET /api/v1/admin/users"}));
    }

    // The list unreadable before the edit: nothing is sent.
    PersonnelEnv env;
    devserver::Fault fault;
    fault.status = 502;
    // One failure is enough, since the GET before the edit is the first request made.
    fault.times = 1;
    env.server->setFault("GET", "/api/v1/admin/users", fault);
    auto repo = env.repository();
    PersonnelInput edit;
    edit.id = QString::fromStdString(env.staff.id);
    edit.fullName = QStringLiteral("Ayşe Kaya Demir");
    edit.email = QString::fromLatin1(kStaffEmail);
    // Empty rights still count as set, so the list is read before anything is sent.
    edit.openedWith = PersonnelInput::Rights{};
    // The sentence is the one for saving, although it was the reading of the list that failed.
    EXPECT_EQ(errorOf(repo->save(edit)), QStringLiteral("Personel kaydedilemedi."));
    EXPECT_EQ(env.calls(), std::vector<std::string>{"GET /api/v1/admin/users"});
    EXPECT_EQ(env.server->store().userById(env.staff.id)->permissions, std::vector<std::string>{"student_edit"});
}

TEST(PersonnelRepository, WithoutAStoredTokenNothingIsSent)
{
    PersonnelEnv env;
    // Removes the token that the environment stored; the server and its session stay as they were.
    await(CredentialStore::instance().deleteKey(AuthRepository::tokenKey));
    auto repo = env.repository();
    const QString needed = QStringLiteral("Personel yönetimi için çevrimiçi oturum gereklidir.");
    EXPECT_EQ(errorOf(repo->refresh()), needed);
    EXPECT_EQ(errorOf(repo->save(newStaff())), needed);
    EXPECT_EQ(errorOf(repo->deleteUser(QString::fromStdString(env.staff.id))), needed);
    EXPECT_EQ(errorOf(repo->restore(QString::fromStdString(env.staff.id))), needed);
    // The empty log shows that the token is checked before any request goes out, for reading as
    // well as for changes.
    EXPECT_TRUE(env.server->requests().empty());
    EXPECT_TRUE(env.lists.empty());
}

TEST(PersonnelRepository, AFailedChangeShowsTheServersDetailOrTheOperationsSentence)
{
    struct Case {
        const char *name;
        // May be left empty, in which case the loop skips it and the server stays as it was set
        // up.
        std::function<void(PersonnelEnv &)> arrange;
        std::function<QCoro::Task<>(PersonnelRepository &, PersonnelEnv &)> act;
        QString message;
    };
    // Makes an `arrange` step that fails the next matching request once. The inner lambda copies
    // the pointers, which is enough because they lead to string literals. A null `detail` leaves
    // the fault without a detail, so the operation's own sentence is expected.
    auto fault = [](const char *method, const char *path, int status, const char *detail) {
        return [=](PersonnelEnv &env) {
            devserver::Fault f;
            f.status = status;
            if (detail)
                f.detail = detail;
            f.times = 1;
            env.server->setFault(method, path, f);
        };
    };
    const char *users = "/api/v1/admin/users";
    // A pattern and not a fixed path, because the staff user gets a new id in each environment.
    const char *oneUser = R"(/api/v1/admin/users/([^/]+))";
    auto saveNew = [](PersonnelRepository &repo, PersonnelEnv &) { return repo.save(newStaff()); };
    auto deleteStaff = [](PersonnelRepository &repo, PersonnelEnv &env) {
        return repo.deleteUser(QString::fromStdString(env.staff.id));
    };
    const Case cases[] = {
        {"duplicate e-mail",
         {},
         [](PersonnelRepository &repo, PersonnelEnv &) {
             PersonnelInput input = newStaff();
             // Trimmed and in lower case this is the staff user's address, so it must count as a
             // duplicate despite the blank and the capitals.
             input.email = QStringLiteral(" AYSE.KAYA@example.com");
             return repo.save(input);
         },
         QStringLiteral("Bu e-posta adresi başka bir personele ait.")},
        {"new user without a password",
         {},
         [](PersonnelRepository &repo, PersonnelEnv &) {
             PersonnelInput input = newStaff();
             input.password.clear();
             return repo.save(input);
         },
         QStringLiteral("Yeni personel için şifre gereklidir.")},
        {"save: 500 without a body", fault("POST", users, 500, nullptr), saveNew,
         QStringLiteral("Personel kaydedilemedi.")},
        {"save: no reply", [](PersonnelEnv &env) { env.server->stop(); }, saveNew,
         QStringLiteral("Personel kaydedilemedi.")},
        {"delete: refused with a detail", fault("DELETE", oneUser, 409, "Bu personelin açık kayıtları var."),
         deleteStaff, QStringLiteral("Bu personelin açık kayıtları var.")},
        {"delete: 500 without a body", fault("DELETE", oneUser, 500, nullptr), deleteStaff,
         QStringLiteral("Personel silinemedi.")},
        {"list: 502 without a body", fault("GET", users, 502, nullptr),
         [](PersonnelRepository &repo, PersonnelEnv &) { return repo.refresh(); },
         QStringLiteral("Personel listesi alınamadı.")},
        {"not a superadmin", [](PersonnelEnv &env) { env.signInAs(env.staff); }, saveNew,
         QStringLiteral("Bu işlem için yetkiniz yok.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new environment per case, so a stopped server, a fault or another user's session does
        // not reach the next one.
        PersonnelEnv env;
        if (c.arrange)
            c.arrange(env);
        auto repo = env.repository();
        try {
            await(c.act(*repo, env));
            // Records a failure without throwing, so the checks after the block still run.
            ADD_FAILURE() << "no failure";
        } catch (const StateError &e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.prefixedMessage(), QStringLiteral("Bad state: ") + c.message);
        }
        // A failed change never refreshes the local copy.
        EXPECT_TRUE(env.lists.empty());
        // `rfind` at position 0 asks whether the text begins with GET. Any GET in the log must be
        // the one for the list.
        for (const std::string &call : env.calls())
            EXPECT_TRUE(call == "GET /api/v1/admin/users" || call.rfind("GET", 0) != 0) << call;
        // A change followed by its refresh would make two requests, so at most one shows that the
        // refresh was left out.
        EXPECT_LE(env.calls().size(), 1u);
    }
}

TEST(PersonnelRepository, AChangeWhoseRefreshFailsReportsTheListsSentence)
{
    PersonnelEnv env;
    devserver::Fault f;
    f.status = 500;
    f.times = 1;
    // The fault is set for GET alone: the POST goes through and the refresh behind it fails.
    env.server->setFault("GET", "/api/v1/admin/users", f);
    auto repo = env.repository();
    try {
        await(repo->save(newStaff()));
        ADD_FAILURE() << "the failed refresh was not reported";
    } catch (const PersonnelRefreshError &e) {
        // Told apart from a refused save, so the screen does not invite a second POST.
        EXPECT_EQ(e.message(), QStringLiteral("Personel listesi alınamadı."));
    }
    // The change itself was made.
    EXPECT_TRUE(env.server->store().userByEmail("can.demir@example.com").has_value());
    // The user is on the server, yet no list was handed over, so the local copy lags until a later
    // refresh succeeds.
    EXPECT_TRUE(env.lists.empty());
}

TEST(PersonnelRepository, OtherFailuresPassUnchanged)
{
    PersonnelEnv env;
    auto repo = env.repository();

    // Restore: the HTTP client's own error.
    try {
        // Unlike a refused save or delete, a refused restore is not turned into a StateError: the
        // status and the detail reach the caller as they came.
        await(repo->restore(QStringLiteral("no-such-user")));
        ADD_FAILURE() << "an unknown user was restored";
    } catch (const HttpStatusError &e) {
        EXPECT_EQ(e.status(), 404);
        EXPECT_EQ(e.detail(), std::optional<QString>(QStringLiteral("Personel bulunamadı.")));
    }

    // A list that is not JSON: the reading error, not the list's sentence.
    devserver::Fault malformed;
    malformed.malformedBody = true;
    // Used up by the next refresh, so the last check in this test gets a whole list again.
    malformed.times = 1;
    env.server->setFault("GET", "/api/v1/admin/users", malformed);
    try {
        await(repo->refresh());
        ADD_FAILURE() << "a malformed list was taken";
    } catch (const FormatError &e) {
        EXPECT_NE(e.message(), QStringLiteral("Personel listesi alınamadı."));
    }
    EXPECT_TRUE(env.lists.empty());

    // The store's refusal.
    PersonnelRepository::Options options;
    options.baseUrl = QString::fromStdString(env.server->baseUrl());
    // The callback throws after the list has arrived, in place of storing it.
    PersonnelRepository refusing([](Json) -> QCoro::Task<> { throw StateError(QStringLiteral("Şube bulunamadı.")); },
                                 options);
    // The callback's own sentence must come through, not the one for a list that could not be
    // fetched.
    EXPECT_EQ(errorOf(refusing.refresh()), QStringLiteral("Şube bulunamadı."));
}
