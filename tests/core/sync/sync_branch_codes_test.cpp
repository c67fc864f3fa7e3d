// Branch codes that clash: whatever ids and codes the server holds, every
// device stores a code of its own within the column, at a cost that does not
// grow with the id, and every device, a staff device that sees one of the two
// branches too, ends with the same codes.
#include "convergence_centre.h"

#include "core/database/sync_store/branch_codes.h"

#include <set>

using namespace kav;
using namespace kav::test;

namespace {

std::map<QString, QString> codesById(Device &device)
{
    return await(device.database->executor().run([](db::Connection &c) {
        std::map<QString, QString> codes;
        for (const auto &row : c.select(QStringLiteral("SELECT id, code FROM branches")))
            codes[row.text(QStringLiteral("id"))] = row.text(QStringLiteral("code"));
        return codes;
    }));
}

struct IdCase {
    const char *what;
    QString id;
};

std::vector<IdCase> idCases()
{
    return {{"one character", QStringLiteral("x")},
            {"three characters", QStringLiteral("a-b")},
            {"four characters", QStringLiteral("abcd")},
            {"32 characters", QStringLiteral("9f8e7d6c5b4a39281706f5e4d3c2b1a0")},
            {"400,000 characters", QString(400000, QLatin1Char('k'))}};
}

} // namespace

// Every code a branch can move to fits the column, the numbered ones never
// repeat, and the first free one is found after asking once per taken code and
// id piece at most, for ids of any length and codes up to and past the column.
TEST(BranchCodes, MovedCodesFitTheColumnAndCostNoMoreThanTheCodesTaken)
{
    const QString codes[] = {QStringLiteral("MERKEZ"), QString(29, QLatin1Char('K')), QString(30, QLatin1Char('K')),
                             QString(34, QLatin1Char('K')), QStringLiteral("A-1")};
    for (const IdCase &id : idCases())
        for (const QString &code : codes) {
            SCOPED_TRACE(std::string(id.what) + ", code of " + std::to_string(code.size()));
            const sync_store::MovedBranchCodes moved(code, id.id);
            std::set<QString> seen;
            for (int n = 0; n < 300; ++n) {
                const QString candidate = moved.at(n);
                EXPECT_LE(candidate.size(), 30) << candidate.toStdString();
                EXPECT_NE(candidate, code);
                EXPECT_TRUE(moved.contains(candidate)) << candidate.toStdString();
                seen.insert(candidate);
            }
            EXPECT_GE(seen.size(), 300u - 7u) << "only the id's pieces may repeat";
            EXPECT_FALSE(moved.contains(code));

            // The code and its first 250 moves taken.
            std::set<QString> taken{code};
            for (int n = 0; n < 250; ++n)
                taken.insert(moved.at(n));
            int asked = 0;
            const QString free = moved.firstFree([&](const QString &c) {
                ++asked;
                return taken.count(c) > 0;
            });
            EXPECT_EQ(taken.count(free), 0u);
            EXPECT_LE(free.size(), 30);
            EXPECT_LE(asked, int(taken.size()) + 8);
            int once = 0;
            EXPECT_EQ(moved.firstFree([&](const QString &) { return ++once > 10; }), moved.at(0));
            EXPECT_EQ(once, 1);
        }
}

// A back-end that holds two branches with one code, one of them with an id of
// any length, and one more with the central branch's code: every superadmin
// device, and a fresh one that starts from the directory, stores them all, each
// with a code of its own within the column, and all end alike.
TEST(BranchCodes, AnyIdTheServerHoldsGivesEveryDeviceAFreeCode)
{
    SyncEnv env;
    addSuperadmin(env);
    Device &early = env.addDevice(QStringLiteral("early"));
    env.signIn(early, kAdminEmail);
    EXPECT_EQ(syncError(early), QString());

    const QString longCode = QString(30, QLatin1Char('L'));
    for (const IdCase &id : idCases()) {
        const std::string other = toStd(newUuid());
        feedEvent(env, "branch", other, "branch.created",
                  {{"branch_id", other}, {"name", "Uzun kodlu"}, {"code", toStd(longCode)}});
        feedEvent(env, "branch", toStd(id.id), "branch.created",
                  {{"branch_id", toStd(id.id)}, {"name", id.what}, {"code", toStd(longCode)}});
        feedEvent(env, "branch", toStd(id.id) + "-2", "branch.created",
                  {{"branch_id", toStd(id.id) + "-2"}, {"name", id.what}, {"code", "merkez"}});
    }
    EXPECT_EQ(syncError(early), QString());
    Device &fresh = env.addDevice(QStringLiteral("fresh"));
    env.signIn(fresh, kAdminEmail);
    EXPECT_EQ(syncError(fresh), QString());
    EXPECT_EQ(syncError(early), QString()) << "and the next run too";

    const auto codes = codesById(early);
    EXPECT_EQ(codes.size(), 1u + 3u * idCases().size());
    std::set<QString> distinct;
    for (const auto &[id, code] : codes) {
        EXPECT_LE(code.size(), 30) << code.toStdString();
        distinct.insert(code);
    }
    EXPECT_EQ(distinct.size(), codes.size());
    EXPECT_EQ(codesById(fresh), codes);
}

// Offline, a superadmin gives branch B the code "ist" while another makes
// "İstanbul" with "IST". B's staff device never sees İstanbul, so only the
// server can settle the clash: B's code, and every code, is one on every device.
TEST(BranchCodes, AClashAStaffDeviceCannotSeeEndsWithOneCodeOnEveryDevice)
{
    SyncEnv env;
    addBranchB(env);
    addSuperadmin(env);
    Device &a = env.addDevice(QStringLiteral("a"));
    Device &c = env.addDevice(QStringLiteral("c"));
    Device &staff = env.addDevice(QStringLiteral("staff"));
    env.signIn(a, kAdminEmail);
    env.signIn(c, kAdminEmail);
    env.signIn(staff, kOtherEmail);
    for (Device *device : {&a, &c, &staff})
        EXPECT_EQ(syncError(*device), QString());

    const QString b = QString::fromStdString(kBranchB);
    SyncEnv::use(a);
    SaveBranchInput recode;
    recode.id = b;
    recode.name = QStringLiteral("Batı Şube");
    recode.code = QStringLiteral("ist");
    await(a.database->saveBranch(recode));
    SyncEnv::use(c);
    SaveBranchInput istanbul;
    istanbul.name = QStringLiteral("İstanbul");
    istanbul.code = QStringLiteral("IST");
    await(c.database->saveBranch(istanbul));

    for (Device *device : {&a, &c, &staff, &a, &c})
        EXPECT_EQ(syncError(*device), QString());
    const auto codes = codesById(a);
    EXPECT_EQ(codesById(c), codes);
    EXPECT_EQ(codesById(staff).at(b).toStdString(), codes.at(b).toStdString());
    EXPECT_EQ(codes.at(b).toStdString(), "IST") << "the branch that held the code first keeps it";
    EXPECT_EQ(branchNamesAndCodes(c).filter(QStringLiteral("=İstanbul/IST-")).size(), 1)
        << branchNamesAndCodes(c).join(' ').toStdString();
    for (Device *device : {&a, &c, &staff})
        EXPECT_EQ(waitingOutboxEvents(*device->database), 0) << device->name.toStdString();
}

namespace {

// The branch form saved: a new branch, or a stored one with a new name and the code it shows.
QString saveBranchForm(Device &device, const std::optional<QString> &id, const QString &name,
                       const QString &code = QString())
{
    SyncEnv::use(device);
    SaveBranchInput input;
    input.id = id;
    input.name = name;
    input.code = code;
    if (id) {
        const db::Branche branch = await(device.database->executor().run(
            [id](db::Connection &c) { return db::BranchesTable().findById(c, *id).value(); }));
        input.code = branch.code;
        input.phone = branch.phone;
        input.address = branch.address;
        input.isActive = branch.isActive;
    }
    return await(device.database->saveBranch(input));
}

} // namespace

// Superadmins a and b each make a branch "ANK" offline and a renames its own;
// all synchronise, a starting again on the way. Then d renames b's branch, its
// next pull page fails and it starts again. Once every device has synchronised
// until quiet, each holds every branch as the device that only pulls does.
TEST(BranchCodes, ARenameBeforeAFailedPullPageAndARestartReachesEveryDevice)
{
    Centre centre(3, People::Superadmins);
    Device &a = centre.a;
    Device &b = centre.b;
    Device &d = *centre.writers.at(2);
    centre.goOffline();
    const QString ofA = saveBranchForm(a, std::nullopt, QStringLiteral("Ankara a"), QStringLiteral("ANK"));
    const QString ofB = saveBranchForm(b, std::nullopt, QStringLiteral("Ankara b"), QStringLiteral("ANK"));
    saveBranchForm(a, ofA, QStringLiteral("Ankara a Merkez"));
    centre.goOnline();

    centre.sync(a);
    centre.restart(a);
    for (Device *device : centre.everyDevice())
        centre.sync(*device);

    saveBranchForm(d, ofB, QStringLiteral("Ankara Yenimahalle"));
    centre.env.server->setFault("GET", "/api/v1/sync/pull", {.status = 500, .times = 1});
    EXPECT_NE(syncError(d), QString()) << "the pull page fails";
    centre.restart(d);

    ASSERT_TRUE(centre.settle([](Device &, const db::OutboxEvent &) { return false; }));
    const QStringList rows = Centre::branchesOf(centre.oracle);
    EXPECT_EQ(rows.filter(QStringLiteral("name=Ankara Yenimahalle")).size(), 1) << rows.join('\n').toStdString();
    for (Device *device : centre.writers)
        EXPECT_EQ(Centre::branchesOf(*device), rows) << device->name.toStdString();
}
