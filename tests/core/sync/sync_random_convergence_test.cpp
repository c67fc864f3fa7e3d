// Random histories: superadmins change one student and make, rename and
// re-code branches offline, one installation after another, with restarts on
// the way; then all come back and every refused change is decided at random.
// The oracle, which only pulls, holds what every other installation must end
// with.
#include "convergence_centre.h"

#include <random>

using namespace kav;
using namespace kav::test;

namespace {

// The student's live payments other than the deposit.
std::vector<db::Payment> otherPayments(Centre &centre, Device &device)
{
    SyncEnv::use(device);
    std::vector<db::Payment> out;
    for (const db::Payment &p : await(device.database->readStudentForm(centre.studentId)).payments)
        if (p.note != QStringLiteral("Kayıt sırasında alınan peşinat (Kapora)"))
            out.push_back(p);
    return out;
}

// The branches of this history as the device holds them: their codes start
// with the history's own stem, so branches of earlier histories never clash
// with them and a history runs alone as it ran in its shard.
std::vector<db::Branche> historyBranches(Device &device, const QString &stem)
{
    return await(device.database->executor().run([stem](db::Connection &c) {
        return db::BranchesTable().select(c, QStringLiteral("WHERE code LIKE ? ORDER BY id"),
                                          {stem + QLatin1Char('%')});
    }));
}

// A branch made, renamed or given another code in the branch form, which
// saves what it shows. Devices make branches with one code (in the spellings
// a user types), so the server takes clashing codes.
QString branchChange(Centre &centre, Device &device, int variant)
{
    SyncEnv::use(device);
    const QString &stem = centre.branchStem;
    const QString spellings[] = {stem, QLatin1Char(' ') + stem.toLower() + QLatin1Char(' '), stem + QLatin1Char('B')};
    const std::vector<db::Branche> branches = historyBranches(device, stem);
    SaveBranchInput input;
    const int kind = variant % 4;
    if (kind == 0 || branches.empty()) {
        input.name = QStringLiteral("Şube %1-%2").arg(device.name).arg(variant);
        input.code = spellings[variant % 3];
        await(device.database->saveBranch(input));
        return QStringLiteral("branch(%1)").arg(input.code);
    }
    const db::Branche &branch = branches.at(variant % branches.size());
    input.id = branch.id;
    input.name = branch.name;
    input.code = branch.code;
    input.phone = branch.phone;
    input.address = branch.address;
    input.isActive = branch.isActive;
    if (kind == 3) {
        input.code = spellings[variant / 4 % 3];
        await(device.database->saveBranch(input));
        return QStringLiteral("recode(%1,%2)").arg(branch.code, input.code);
    }
    input.name = QStringLiteral("Şube %1-%2").arg(device.name).arg(variant);
    await(device.database->saveBranch(input));
    return QStringLiteral("rename(%1)").arg(branch.code);
}

// One change, chosen by the generator, that the device's own rules may still
// refuse (a deposit above the price, a plan deleted here): a refused change
// leaves nothing behind, as in the program.
QString randomChange(Centre &centre, Device &device, std::mt19937 &rng)
{
    const int variant = int(rng() % 1000);
    if (centre.superadmins && rng() % 3 == 0)
        return branchChange(centre, device, variant);
    if (studentRow(device, centre.studentId).deletedAt) {
        restoreStudent(centre, device);
        return QStringLiteral("restore");
    }
    const bool planLive = !planOf(centre, device).deletedAt;
    const unsigned pick = rng() % 20;
    if (!planLive && (pick == 5 || pick == 6 || pick == 9 || pick >= 12)) {
        deleteOrRestorePlan(centre, device);
        return QStringLiteral("restore-plan");
    }
    switch (pick) {
    case 0:
        editField(centre, device, variant);
        return QStringLiteral("edit");
    case 1:
        changeStatus(centre, device);
        return QStringLiteral("status");
    case 2:
        deleteStudent(centre, device);
        return QStringLiteral("delete");
    case 3:
        editGuardian(centre, device, variant);
        return QStringLiteral("guardian");
    case 4:
        removeGuardian(centre, device, variant);
        return QStringLiteral("remove-guardian");
    case 5:
        addPayment(centre, device, variant);
        return QStringLiteral("payment");
    case 6:
        if (deletePayment(centre, device, variant))
            return QStringLiteral("delete-payment");
        addPayment(centre, device, variant);
        return QStringLiteral("payment");
    case 7:
        setPhoto(centre, device, variant % 3 == 0);
        return variant % 3 == 0 ? QStringLiteral("remove-photo") : QStringLiteral("photo");
    case 9:
        markAttendance(centre, device, variant);
        return QStringLiteral("attendance");
    case 10:
        deleteOrRestorePlan(centre, device);
        return planLive ? QStringLiteral("delete-plan") : QStringLiteral("restore-plan");
    case 12: {
        // The deposit payment corrected, as the payment dialog does.
        const qint64 amounts[] = {50000, 150000, 200000, 400000};
        if (!liveDeposit(centre, device))
            return QStringLiteral("no-deposit");
        setReceipt(centre, device, [&](UpdatePaymentInput &p) { p.amountCents = amounts[variant % 4]; });
        return QStringLiteral("deposit-%1").arg(amounts[variant % 4]);
    }
    case 13: {
        // The price, or the deposit, changed in the plan editor.
        const qint64 prices[] = {120000, 170000, 300000, 500000};
        if (variant % 3 == 0) {
            savePlan(centre, device, [&](SaveEnrollmentInput &p) { p.depositCents = prices[variant % 4] / 2; });
            return QStringLiteral("plan-deposit-%1").arg(prices[variant % 4] / 2);
        }
        savePlan(centre, device, [&](SaveEnrollmentInput &p) { p.totalPriceCents = prices[variant % 4]; });
        return QStringLiteral("price-%1").arg(prices[variant % 4]);
    }
    case 14:
    case 15: {
        // The payments closed from the student list, with or without the education.
        SyncEnv::use(device);
        const bool education = pick == 15;
        await(device.database->completeStudentPayment(centre.studentId, planOf(centre, device).id, education));
        return education ? QStringLiteral("complete-all") : QStringLiteral("complete-payments");
    }
    case 16: {
        const bool completed = planOf(centre, device).status == QLatin1String("completed");
        savePlan(centre, device, [&](SaveEnrollmentInput &p) {
            p.status = completed ? QStringLiteral("active") : QStringLiteral("completed");
        });
        return completed ? QStringLiteral("plan-active") : QStringLiteral("plan-completed");
    }
    case 17:
        // The deposit taken off in the plan editor: its payment is deleted, and a
        // later deposit there is a new payment (two devices may each add one).
        savePlan(centre, device, [](SaveEnrollmentInput &p) { p.depositCents = 0; });
        return QStringLiteral("plan-no-deposit");
    case 18: {
        const auto payments = otherPayments(centre, device);
        if (payments.empty()) {
            addPayment(centre, device, variant);
            return QStringLiteral("payment");
        }
        editPaymentRow(device, payments.at(variant % payments.size()), [&](UpdatePaymentInput &p) {
            p.receiptNo = QStringLiteral("%1-%2").arg(device.name).arg(variant);
            p.amountCents += 100;
        });
        return QStringLiteral("edit-payment");
    }
    case 19:
        markAttendance(centre, device, variant);
        return QStringLiteral("attendance");
    default:
        editField(centre, device, variant);
        return QStringLiteral("edit");
    }
}

// The change, or the sentence the device's own rules refused it with.
template <typename Change> QString tryChange(const Change &change)
{
    try {
        return change();
    } catch (const AppError &error) {
        return QStringLiteral("refused(%1)").arg(error.message());
    }
}

QString tryRandomChange(Centre &centre, Device &device, std::mt19937 &rng)
{
    return tryChange([&] { return randomChange(centre, device, rng); });
}

QString tryBranchChange(Centre &centre, Device &device, int variant)
{
    return tryChange([&] { return branchChange(centre, device, variant); });
}

bool isBranchChange(const QString &change)
{
    return change.startsWith(QLatin1String("branch(")) || change.startsWith(QLatin1String("rename(")) ||
           change.startsWith(QLatin1String("recode("));
}

// Three installations change the student offline, one after another, with
// restarts on the way (some after a branch change whose run's pull failed); then all come back and every refused change
// is decided at random. Gives what went wrong, empty when every device ends as the oracle.
QStringList runHistory(Centre &centre, std::uint32_t seed, QStringList &story)
{
    std::mt19937 rng(seed * 2654435761u);
    centre.newStudent();
    centre.branchStem = QStringLiteral("S%1Z").arg(seed);
    // Now and then a device starts again while offline.
    const auto maybeRestart = [&](Device &device) {
        if (rng() % 4 != 0)
            return;
        centre.goOnline();
        centre.restart(device);
        centre.goOffline();
        story << device.name + QStringLiteral(":restart");
    };
    // Now and then a device comes online after a branch change: its run pushes,
    // a pull page fails, and the device starts again.
    const auto maybeFailedPull = [&](Device &device, const QString &change) {
        if (!isBranchChange(change) || rng() % 3 != 0)
            return;
        centre.goOnline();
        centre.env.server->setFault("GET", "/api/v1/sync/pull", {.status = 500, .times = 1});
        SyncEnv::use(device);
        const bool failed = !errorOf(device.service->synchronize()).isEmpty();
        centre.goOnline();
        centre.restart(device);
        centre.goOffline();
        story << device.name + (failed ? QStringLiteral(":pull-failed:restart") : QStringLiteral(":synced:restart"));
    };
    centre.goOffline();
    for (int step = 0; step < 2; ++step)
        for (Device *device : centre.writers) {
            const int changes = int(rng() % 3);
            for (int i = 0; i < changes; ++i) {
                const QString change = tryRandomChange(centre, *device, rng);
                story << device->name + QLatin1Char(':') + change;
                maybeFailedPull(*device, change);
            }
            maybeRestart(*device);
        }
    centre.goOnline();
    QStringList found;
    const auto settle = [&] {
        bool settled = false;
        try {
            settled = centre.settle(
                [&](Device &device, const db::OutboxEvent &event) {
                    const bool keep = rng() % 2 == 0;
                    story << device.name + (keep ? QStringLiteral(":keep:") : QStringLiteral(":server:")) +
                                 event.eventType;
                    return keep;
                },
                [&] { return rng() % 8 == 0; });
        } catch (const std::exception &error) {
            found << QStringLiteral("a synchronisation or a decision failed: ") + QString::fromUtf8(error.what());
        }
        if (found.isEmpty() && !settled)
            found << QStringLiteral("never settled");
    };
    settle();
    // Branches that clashed were given codes of their own on every device;
    // their forms now show those codes, and users go on renaming them.
    if (found.isEmpty() && !historyBranches(centre.oracle, centre.branchStem).empty()) {
        centre.goOffline();
        for (Device *device : centre.writers)
            if (rng() % 2 == 0) {
                const QString change = tryBranchChange(centre, *device, int(rng() % 1000));
                story << device->name + QLatin1Char(':') + change;
                maybeFailedPull(*device, change);
                maybeRestart(*device);
            }
        centre.goOnline();
        settle();
    }
    found << failingDevices(centre);
    if (found.isEmpty())
        found << centre.disagreements();
    return found;
}

} // namespace

// Random histories in shards: each ctest entry runs one shard of the seeds
// (KAVRION_CONVERGENCE_SHARD of KAVRION_CONVERGENCE_SHARDS), so the histories
// spread over the cores. KAVRION_CONVERGENCE_SEEDS sets how many histories all
// shards together run; without the variables the test runs a few. A shard's
// histories follow each other on one centre, each about a student and branch
// codes of its own (set-up is most of a history's cost); a failure prints its
// whole story, and KAVRION_CONVERGENCE_ONLY runs just that seed of the shard
// again.
TEST(RandomConvergence, HistoriesOfThreeDevicesEndAsTheOracle)
{
    const int seeds = qEnvironmentVariableIsSet("KAVRION_CONVERGENCE_SEEDS")
                          ? qEnvironmentVariableIntValue("KAVRION_CONVERGENCE_SEEDS")
                          : 24;
    const int shards = std::max(1, qEnvironmentVariableIntValue("KAVRION_CONVERGENCE_SHARDS"));
    const int shard = qEnvironmentVariableIntValue("KAVRION_CONVERGENCE_SHARD");
    int run = 0;
    int disagreeing = 0;
    auto centre = std::make_unique<Centre>(3, People::Superadmins);
    const int only = qEnvironmentVariableIntValue("KAVRION_CONVERGENCE_ONLY");
    for (int seed = 1 + shard; seed <= seeds; seed += shards) {
        if (only && seed != only)
            continue;
        ++run;
        QStringList story;
        QStringList found;
        try {
            found = runHistory(*centre, std::uint32_t(seed), story);
        } catch (const std::exception &error) {
            found << QStringLiteral("the history stopped: ") + QString::fromUtf8(error.what());
        }
        if (!found.isEmpty()) {
            // The next history starts on a new centre, so one failure is counted once.
            centre = std::make_unique<Centre>(3, People::Superadmins);
            ++disagreeing;
            ADD_FAILURE() << "seed " << seed << " (" << story.join(QLatin1Char(' ')).toStdString() << "):\n"
                          << found.join(QLatin1Char('\n')).toStdString();
        }
    }
    std::cout << "[ convergence ] " << disagreeing << " of " << run << " histories disagreed\n";
    EXPECT_EQ(disagreeing, 0);
}
