/*
 * Gives a test its own local back end, credential store folder and clock, so that nothing has to
 * be shared between tests. The constructor fills the server's user store, starts the server and
 * then registers a credential store over the temporary folder. A test passes overrides() to the
 * scope under test, which ties that scope to this server and clock, and afterwards asks count()
 * what the server received. The destructor runs pending events before it stops the server, so the
 * environment has to outlive the scopes built from it.
 */
#pragma once

#include "core/database/app_database.h"
#include "core/platform/data_protection.h"
#include "core/providers/provider_scope.h"
#include "core/support/clock.h"
#include "credential_store/credential_store.h"
#include "devserver/crypto.h"
#include "devserver/server.h"

#include "support/test_util.h"

#include <QApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace kav::test {

inline constexpr const char *kAdminEmail = "mert.demir@example.com";
inline constexpr const char *kAdminPassword = "Kurs-Yonetimi-2026";
inline constexpr const char *kStaffEmail = "ayse.kaya@example.com";
inline constexpr const char *kStaffPassword = "Guclu-Sifre-2026";

// One signed-out world per test: the stand-in with two accounts, a fresh credential
// store in a temporary folder and a fake clock at the real present (the stand-in's
// expiries are real instants). Screens get a scope with an in-memory database.
class AppEnv {
public:
    // With false the server starts without users, and adminId and staffId stay null strings.
    explicit AppEnv(bool withAccounts = true)
        : clock(QDateTime::currentDateTimeUtc())
    {
        devserver::DevServer::Options options;
        options.passwordCost = devserver::PasswordCost::TestOnlyMinimum;
        options.keepAliveTimeoutSeconds = 1;
        server = std::make_unique<devserver::DevServer>(options);
        if (withAccounts) {
            adminId = addUser(kAdminEmail, kAdminPassword, "Mert Demir", "superadmin", {}, {});
            staffId = addUser(kStaffEmail, kStaffPassword, "Ayşe Kaya", "staff", {"branch-a", "branch-b"},
                              {"student_edit", "view_finance"});
        }
        server->start();
        registerStore();
    }

    ~AppEnv()
    {
        // Lets detached session work (an unawaited sign-out request) reach the server.
        drainEvents(10);
        server->stop();
    }

    // Writes straight into the server's store without a request, so count() sees nothing of it.
    // The password is hashed at the same minimum cost that the server is configured with. Returns
    // the new id.
    QString addUser(const std::string &email, const std::string &password, const std::string &name,
                    const std::string &role, std::vector<std::string> branches, std::vector<std::string> permissions)
    {
        devserver::User user;
        user.id = devserver::newUuid();
        user.email = email;
        user.fullName = name;
        user.role = role;
        user.passwordHash = devserver::hashPassword(password, devserver::PasswordCost::TestOnlyMinimum);
        user.branchIds = std::move(branches);
        user.permissions = std::move(permissions);
        server->store().insertUser(user, server->nowMs());
        return QString::fromStdString(user.id);
    }

    // May be called again: each call registers a new store object over the same folder. A null
    // protection selects the default one.
    void registerStore(std::shared_ptr<DataProtection> protection = nullptr)
    {
        CredentialStore::Options storeOptions;
        storeOptions.folder = storeFolder();
        storeOptions.protection = protection ? protection : defaultProtection();
        CredentialStore::registerWith(std::make_shared<CredentialStore>(storeOptions));
    }

    // Each call makes a new object, but the key path stays the same, beside the store's folder and
    // not inside it.
    std::shared_ptr<DataProtection> defaultProtection()
    {
        return std::make_shared<SecretBoxProtection>(folder.filePath(QStringLiteral("keys/data-protection.key")));
    }

    QString storeFolder() const { return folder.filePath(QStringLiteral("support")); }
    QString baseUrl() const { return QString::fromStdString(server->baseUrl()); }

    ProviderScope::Overrides overrides()
    {
        ProviderScope::Overrides o;
        // A factory: each call opens a new, empty in-memory database.
        o.database = [] { return std::make_unique<AppDatabase>(db::DatabaseExecutor::inMemory()); };
        o.clock = &clock;
        o.apiBaseUrl = baseUrl();
        return o;
    }

    // The requests the stand-in saw for one method and path.
    int count(const std::string &method, const std::string &path) const
    {
        int n = 0;
        for (const auto &r : server->requests())
            if (r.method == method && r.path == path)
                ++n;
        return n;
    }

    // Members are destroyed in reverse order, so the server goes before the clock and the folder.
    QTemporaryDir folder;
    FakeClock clock;
    std::unique_ptr<devserver::DevServer> server;
    QString adminId;
    QString staffId;
};

} // namespace kav::test
