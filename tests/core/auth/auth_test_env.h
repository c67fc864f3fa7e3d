#pragma once

#include "core/auth/auth_repository.h"
#include "core/auth/auth_session.h"
#include "core/database/app_database.h"
#include "core/platform/data_protection.h"
#include "core/support/clock.h"
#include "credential_store/credential_store.h"

#include "support/server_fixture.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace kav::test {

inline constexpr const char *kStaffEmail = "ayse.kaya@example.com";
inline constexpr const char *kStaffPassword = "Guclu-Sifre-2026";

// One signed-out world per test: a stand-in server with one staff user, a fresh
// credential store in a temporary folder, an in-memory database and a fake clock
// standing at the real present (the server's expiries are real instants).
class AuthEnv {
public:
    AuthEnv()
        : clock(QDateTime::currentDateTimeUtc())
    {
        server = makeTestServer();
        devserver::User user;
        user.email = kStaffEmail;
        user.fullName = "Ayşe Kaya";
        user.title = "Danışman";
        user.branchIds = {"branch-a", "branch-b"};
        user.permissions = {"student_edit", "view_finance"};
        userId = insertStaffUser(*server, user, kStaffPassword);
        server->start();

        CredentialStore::Options storeOptions;
        storeOptions.folder = folder.filePath(QStringLiteral("support"));
        storeOptions.protection =
            std::make_shared<SecretBoxProtection>(folder.filePath(QStringLiteral("keys/data-protection.key")));
        CredentialStore::registerWith(std::make_shared<CredentialStore>(storeOptions));

        database = std::make_unique<AppDatabase>(db::DatabaseExecutor::inMemory());
    }

    ~AuthEnv()
    {
        expectSessionWriteLockReleased();
        await(database->executor().run([](db::Connection &) {}));
        // Closed connections reach the server before it stops.
        drainEvents(10);
        server->stop();
    }

    std::unique_ptr<AuthRepository> repository()
    {
        AuthRepository::Options options;
        options.baseUrl = QString::fromStdString(server->baseUrl());
        options.clock = &clock;
        return std::make_unique<AuthRepository>(*database, options);
    }

    // The requests the server saw for one method and path.
    int count(const std::string &method, const std::string &path) const
    {
        int n = 0;
        for (const auto &r : server->requests())
            if (r.method == method && r.path == path)
                ++n;
        return n;
    }

    static std::optional<QString> stored(const QString &key) { return await(CredentialStore::instance().read(key)); }

    QTemporaryDir folder;
    FakeClock clock;
    std::unique_ptr<devserver::DevServer> server;
    std::unique_ptr<AppDatabase> database;
    QString userId;
};

} // namespace kav::test
