// Whatever the server accepted reaches every device as the server holds it,
// through the real pull: this device's own rules (lengths, policy bounds,
// references, unique codes) never refuse a pulled change or stop the changes
// after it.
#include "sync_test_env.h"

#include "devserver/change_access.h"

#include "support/student_sync_helpers.h"

#include <QRegularExpression>

using namespace kav;
using namespace kav::test;

namespace {

const std::string kBranchB = "00000000-0000-4000-8000-0000000000b2";
constexpr const char *kOtherEmail = "bora.tan@example.com";
constexpr const char *kAdminEmail = "selin.yonetici@example.com";

// An event the server took, put straight into its feed.
void feedEvent(SyncEnv &env, const std::string &aggregateType, const std::string &aggregateId,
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

// The server's branch B and a staff user of it.
void addBranchB(SyncEnv &env)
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

void addSuperadmin(SyncEnv &env)
{
    devserver::User user;
    user.id = devserver::newUuid();
    user.email = kAdminEmail;
    user.fullName = "Selin Yönetici";
    user.role = "superadmin";
    user.passwordHash = devserver::hashPassword(kSyncPassword, devserver::PasswordCost::TestOnlyMinimum);
    env.server->store().insertUser(user, env.server->nowMs());
}

QString syncError(Device &device)
{
    SyncEnv::use(device);
    return errorOf(device.service->synchronize());
}

QString text(Device &device, const QString &sql, const QString &id)
{
    return await(device.database->executor().run([sql, id](db::Connection &c) {
        const auto value = c.scalar(sql, {id});
        return value ? db::FieldReader<std::optional<QString>>::read(*value).value_or(QStringLiteral("null"))
                     : QStringLiteral("none");
    }));
}

qint64 schools(Device &device)
{
    return await(device.database->executor().run(
        [](db::Connection &c) { return c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM schools")); }));
}

// "id=code" of every branch, by id.
QStringList branchCodes(Device &device)
{
    return await(device.database->executor().run([](db::Connection &c) {
        QStringList codes;
        for (const auto &row : c.select(QStringLiteral("SELECT id, code FROM branches ORDER BY id")))
            codes << row.text(QStringLiteral("id")) + QLatin1Char('=') + row.text(QStringLiteral("code"));
        return codes;
    }));
}

} // namespace

// Two devices each made a branch "ANK" offline; the server took both. Every page
// carries the directory with both: every device takes it, the later changes
// still arrive, and all end with the same codes.
TEST(AcceptedFeed, ABranchCodeMadeOnTwoDevicesReachesEveryDevice)
{
    SyncEnv env;
    addSuperadmin(env);
    Device &a = env.addDevice(QStringLiteral("a"));
    Device &b = env.addDevice(QStringLiteral("b"));
    Device &c = env.addDevice(QStringLiteral("c"));
    for (Device *device : {&a, &b, &c})
        env.signIn(*device, kAdminEmail);

    SyncEnv::use(a);
    SaveBranchInput first;
    first.name = QStringLiteral("Ankara");
    first.code = QStringLiteral("ANK");
    await(a.database->saveBranch(first));
    EXPECT_EQ(syncError(a), QString());

    SyncEnv::use(b); // b has not pulled a's branch yet
    SaveBranchInput second;
    second.name = QStringLiteral("Ankara Yenimahalle");
    second.code = QStringLiteral("ank");
    await(b.database->saveBranch(second));
    EXPECT_EQ(syncError(b), QString());

    SyncEnv::use(a);
    SaveLookupInput school;
    school.name = QStringLiteral("Fen Lisesi");
    school.type = QStringLiteral("school");
    await(a.database->saveLookup(school));
    EXPECT_EQ(syncError(a), QString());
    EXPECT_EQ(syncError(c), QString());
    EXPECT_EQ(schools(c), 1) << "the change after the branches arrives";

    EXPECT_EQ(syncError(b), QString());
    EXPECT_EQ(syncError(c), QString()) << "and every later run goes through";
    const QStringList codes = branchCodes(c);
    EXPECT_EQ(branchCodes(a), codes);
    EXPECT_EQ(branchCodes(b), codes);
    EXPECT_EQ(codes.filter(QRegularExpression(QStringLiteral("=ANK$"))).size(), 1) << codes.join(' ').toStdString();
    EXPECT_EQ(codes.filter(QRegularExpression(QStringLiteral("=ANK-"))).size(), 1) << codes.join(' ').toStdString();
}
