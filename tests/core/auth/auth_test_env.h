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

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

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
        // The device list under "/held": answered (empty) once the test lets it go.
        server->route("GET", "/held/api/v1/auth/sessions", [this](const httplib::Request &, httplib::Response &res) {
            heldListAsked = true;
            for (int i = 0; i < 2000 && !releaseHeldList; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            devserver::DevServer::sendJson(res, 200, Json::array());
        });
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
        releaseHeldList = true;
        // Closed connections reach the server before it stops.
        drainEvents(10);
        server->stop();
    }

    std::unique_ptr<AuthRepository> repository(const QString &path = {})
    {
        AuthRepository::Options options;
        options.baseUrl = QString::fromStdString(server->baseUrl()) + path;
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
    std::atomic<bool> heldListAsked = false;
    std::atomic<bool> releaseHeldList = false;
};

} // namespace kav::test
