/*
 * Checks which branch the shell selects and when that choice is written to the store. The
 * selection lives in the scope and starts at the central branch, while the stored choice outlasts
 * a scope, so the two can differ and are compared separately. Restoring, listing the branches and
 * storing all finish later through the event loop; the tests therefore wait for the expected value
 * first and then let the queue run dry, to catch a late correction. The last test drives the
 * sidebar's picker alone, without a shell.
 */
#include "features/shell/app_shell.h"
#include "features/shell/sidebar.h"

#include "shell_test_env.h"

#include <QMenu>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;

namespace {

const QString kCentral = QString::fromLatin1(db::kCentralBranchId);

// Waits until the restore and every correction it caused have settled: the branches are
// read (on the database's thread) and listed, and what followed from them has run.
void settle(AppShell &shell)
{
    // A filled list is not the end: corrections follow it as further events, and a check made
    // before they ran could pass on a value about to change.
    EXPECT_TRUE(waitUntil([&] { return !shell.branchList().empty(); }));
    drainEvents(20);
}

// Opens the picker's menu and finds the entry by its exact text. Gives null when no menu opens or
// no entry matches, so callers must check before triggering.
QAction *menuAction(SidebarBranchPicker *picker, const QString &name)
{
    picker->openMenu();
    if (!picker->menu())
        return nullptr;
    for (QAction *action : picker->menu()->actions()) {
        if (action->text() == name)
            return action;
    }
    return nullptr;
}

} // namespace

TEST(BranchSelectionTest, TheChosenBranchSurvivesARestart)
{
    ShellEnv env;
    FakeWork work;
    const QString ankara = env.addBranch(QStringLiteral("Ankara Şubesi"), QStringLiteral("ANK"));
    const QString bursa = env.addBranch(QStringLiteral("Bursa Şubesi"), QStringLiteral("BRS"));
    const AuthUser admin = shellUser(QStringLiteral("superadmin"));
    {
        auto shell = env.shell(admin, work);
        settle(*shell);
        // The notifier's central branch is listed, so it stays.
        EXPECT_EQ(env.selectedBranch(), kCentral);
        QAction *choice = menuAction(shell->sidebar()->branchPicker(), QStringLiteral("Bursa Şubesi"));
        ASSERT_NE(choice, nullptr);
        choice->trigger();
        // The selection changes within the click, while the store is written later and has to be
        // waited for.
        EXPECT_EQ(env.selectedBranch(), bursa);
        EXPECT_EQ(shell->sidebar()->branchPicker()->faceText(), QStringLiteral("Bursa Şubesi"));
        // The write must be done before the block ends and takes the shell with it, as the restart
        // below depends on the stored value.
        ASSERT_TRUE(waitUntil([&] { return env.storedBranch() == bursa; }));
    }
    // A new start: a fresh scope, the notifier back at the central branch.
    env.newScope();
    env.addBranch(QStringLiteral("Ankara Şubesi"), QStringLiteral("ANK"));
    // Bursa is saved under its former id because the store holds the id, not the name; under a new
    // one the stored choice would match no branch.
    SaveBranchInput input;
    input.id = bursa;
    input.name = QStringLiteral("Bursa Şubesi");
    input.code = QStringLiteral("BRS");
    await(env.scope->databaseProvider().saveBranch(input));
    // The new scope starts at the central branch, so a change to Bursa after this can only come
    // from the restore.
    ASSERT_EQ(env.selectedBranch(), kCentral);
    auto shell = env.shell(admin, work);
    ASSERT_TRUE(waitUntil([&] { return env.selectedBranch() == bursa; }));
    settle(*shell);
    EXPECT_EQ(env.selectedBranch(), bursa);
    EXPECT_EQ(shell->effectiveBranchId(), bursa);
    EXPECT_EQ(env.storedBranch(), bursa);
    (void)ankara;
}

TEST(BranchSelectionTest, ABranchTheUserLostIsCorrectedAndStored)
{
    ShellEnv env;
    FakeWork work;
    const QString ankara = env.addBranch(QStringLiteral("Ankara Şubesi"), QStringLiteral("ANK"));
    const QString bursa = env.addBranch(QStringLiteral("Bursa Şubesi"), QStringLiteral("BRS"));
    await(AuthRepository::saveSelectedBranch(bursa));

    // Restored from the store while the user may see it.
    auto shell = env.shell(shellUser(QStringLiteral("staff"), {ankara, bursa}), work);
    ASSERT_TRUE(waitUntil([&] { return env.selectedBranch() == bursa; }));
    settle(*shell);
    EXPECT_EQ(env.selectedBranch(), bursa);
    EXPECT_EQ(env.storedBranch(), bursa);
    // A course is opened so that the change of branch has something to close: its service id
    // belongs to the old branch's view.
    AppShellTestAccess::selectAttendance(*shell, AttendanceScope{QStringLiteral("svc-1")});

    // A refreshed user without Bursa: the first branch it still has, written back.
    shell->setUser(shellUser(QStringLiteral("staff"), {ankara}));
    ASSERT_TRUE(waitUntil([&] { return env.selectedBranch() == ankara; }));
    ASSERT_TRUE(waitUntil([&] { return env.storedBranch() == ankara; }));
    EXPECT_EQ(shell->effectiveBranchId(), ankara);
    // The attendance section went back to its course picker.
    EXPECT_EQ(shell->section(), AppSection::attendance);
    EXPECT_FALSE(shell->attendanceScope());
    // With a single branch left there is nothing to choose, so the picker is disabled.
    EXPECT_FALSE(shell->sidebar()->branchPicker()->isEnabled());
}

TEST(BranchSelectionTest, RestoreFollowsTheUsersBranches)
{
    ShellEnv env;
    FakeWork work;
    const QString ankara = env.addBranch(QStringLiteral("Ankara Şubesi"), QStringLiteral("ANK"));
    const QString bursa = env.addBranch(QStringLiteral("Bursa Şubesi"), QStringLiteral("BRS"));
    const QString izmir = env.addBranch(QStringLiteral("İzmir Şubesi"), QStringLiteral("IZM"));
    // A stored branch the staff user no longer has: its first branch, the store untouched.
    await(AuthRepository::saveSelectedBranch(izmir));
    // Bursa stands before Ankara in the user's own list, and that order decides the fallback,
    // although the list offered below is sorted by name.
    auto shell = env.shell(shellUser(QStringLiteral("staff"), {bursa, ankara}), work);
    ASSERT_TRUE(waitUntil([&] { return env.selectedBranch() == bursa; }));
    settle(*shell);
    EXPECT_EQ(env.selectedBranch(), bursa);
    // A fallback at the restore leaves the staff user's stored choice as it was; losing a branch
    // while the shell runs, as in the test before, overwrites it.
    EXPECT_EQ(env.storedBranch(), izmir);
    // Only the user's branches are offered, in name order.
    std::vector<QString> offered;
    for (const db::Branche &b : shell->branchList())
        offered.push_back(b.id);
    EXPECT_EQ(offered, (std::vector<QString>{ankara, bursa}));

    // Choosing the branch already selected still writes it.
    AppShellTestAccess::selectAttendance(*shell, AttendanceScope{QStringLiteral("svc-1")});
    // Choosing the selected branch again stores it but is no change of branch, so the open course
    // stays.
    AppShellTestAccess::selectBranch(*shell, bursa);
    ASSERT_TRUE(waitUntil([&] { return env.storedBranch() == bursa; }));
    EXPECT_EQ(shell->attendanceScope(), AttendanceScope{QStringLiteral("svc-1")});
}

TEST(BranchSelectionTest, ASuperadminsDeletedBranchIsCorrectedOnceTheListArrives)
{
    ShellEnv env;
    FakeWork work;
    const QString ankara = env.addBranch(QStringLiteral("Ankara Şubesi"), QStringLiteral("ANK"));
    await(AuthRepository::saveSelectedBranch(QStringLiteral("deleted-branch")));
    auto shell = env.shell(shellUser(QStringLiteral("superadmin")), work);
    // The emptiness test comes first because front() on an empty list is undefined. The correction
    // can only follow the list, as a superadmin has no branch list of its own to check against.
    ASSERT_TRUE(waitUntil([&] {
        return !shell->branchList().empty() && env.selectedBranch() == shell->branchList().front().id &&
               env.storedBranch() == shell->branchList().front().id;
    }));
    EXPECT_EQ(shell->effectiveBranchId(), shell->branchList().front().id);
    // Ankara leads the list ahead of the central branch, so the correction takes the first listed
    // branch and not the default.
    EXPECT_EQ(shell->branchList().front().id, ankara);
}

TEST(BranchSelectionTest, PickerFaceAndMenu)
{
    SidebarBranchPicker picker;
    // The selected id is not among the branches, here none at all, so the face falls back to its
    // prompt.
    picker.setBranches({}, kCentral);
    EXPECT_FALSE(picker.isEnabled());
    EXPECT_EQ(picker.faceText(), QStringLiteral("Şube seçin"));
    EXPECT_EQ(picker.toolTip(), QStringLiteral("Şube seç"));
    picker.setBranches({{QStringLiteral("a"), QStringLiteral("Ankara")}}, QStringLiteral("a"));
    EXPECT_FALSE(picker.isEnabled());
    EXPECT_EQ(picker.faceText(), QStringLiteral("Ankara"));
    QString chosen;
    picker.onSelectBranch = [&](const QString &id) { chosen = id; };
    picker.setBranches(
        {{QStringLiteral("a"), QStringLiteral("Ankara")}, {QStringLiteral("b"), QStringLiteral("Bursa")}},
        QStringLiteral("b"));
    EXPECT_TRUE(picker.isEnabled());
    picker.openMenu();
    ASSERT_NE(picker.menu(), nullptr);
    const QList<QAction *> actions = picker.menu()->actions();
    ASSERT_EQ(actions.size(), 2);
    // The check mark stands before the selected branch only.
    EXPECT_TRUE(actions[0]->icon().isNull());
    EXPECT_FALSE(actions[1]->icon().isNull());
    // The callback gets the branch's id, not the text its entry shows.
    actions[0]->trigger();
    EXPECT_EQ(chosen, QStringLiteral("a"));
    picker.menu()->close();
}
