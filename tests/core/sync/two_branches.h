#pragma once

// A second branch on the server with a staff user of it, and a superadmin: the
// people of the branch-scope and accepted-feed tests.
#include "sync_test_env.h"

#include "devserver/change_access.h"

namespace kav::test {

inline const std::string kBranchB = "00000000-0000-4000-8000-0000000000b2";
inline constexpr const char *kOtherEmail = "bora.tan@example.com";
inline constexpr const char *kAdminEmail = "selin.yonetici@example.com";

// An event the server took, put straight into its feed.
inline void feedEvent(SyncEnv &env, const std::string &aggregateType, const std::string &aggregateId,
                      const std::string &eventType, Json payload)
{
    env.server->store().transaction([&](devserver::SqliteDb &db) {
        devserver::appendToSyncFeed(db,
                                    {{"id", toStd(newUuid())},
                                     {"aggregate_type", aggregateType},
                                     {"aggregate_id", aggregateId},
                                     {"event_type", eventType},
                                     {"occurred_at", "2026-01-01T00:00:00.000Z"},
                                     {"payload", std::move(payload)}},
                                    "server", env.server->nowMs());
    });
}

// The server's branch B (a superadmin created it) and a staff user of it with the same rights.
inline void addBranchB(SyncEnv &env)
{
    feedEvent(env, "branch", kBranchB, "branch.created",
              {{"branch_id", kBranchB}, {"name", "Batı Şube"}, {"code", "BATI"}});
    devserver::User user;
    user.email = kOtherEmail;
    user.fullName = "Bora Tan";
    user.branchIds = {kBranchB};
    user.permissions = {"student_create", "student_edit", "student_delete", "view_finance"};
    insertStaffUser(*env.server, user, kSyncPassword);
}

inline void addSuperadmin(SyncEnv &env, const char *email = kAdminEmail, const char *fullName = "Selin Yönetici")
{
    devserver::User user;
    user.id = devserver::newUuid();
    user.email = email;
    user.fullName = fullName;
    user.role = "superadmin";
    user.passwordHash = devserver::hashPassword(kSyncPassword, devserver::PasswordCost::TestOnlyMinimum);
    env.server->store().insertUser(user, env.server->nowMs());
}

// The error of one synchronisation of the device, empty when it went through.
inline QString syncError(Device &device)
{
    SyncEnv::use(device);
    return errorOf(device.service->synchronize());
}

// "id=name/code" of every branch, by id.
inline QStringList branchNamesAndCodes(Device &device)
{
    return await(device.database->executor().run([](db::Connection &c) {
        QStringList rows;
        for (const auto &row : c.select(QStringLiteral("SELECT id, name, code FROM branches ORDER BY id")))
            rows << row.text(QStringLiteral("id")) + QLatin1Char('=') + row.text(QStringLiteral("name")) +
                        QLatin1Char('/') + row.text(QStringLiteral("code"));
        return rows;
    }));
}

} // namespace kav::test
