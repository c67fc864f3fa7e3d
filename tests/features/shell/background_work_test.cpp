/*
 * Moves a hand-driven clock past the shell's timers and counts what reaches a fake of its
 * background work: unforced backups, synchronisations, reads of the cached user and forced
 * backups. The tests share one pattern: an environment, the fake and a shell over both, then clock
 * steps to just before and exactly onto a due time. What a run leads to is read from the snack
 * bar, the shell's user and section, and the environment's record of logouts and refreshed users.
 * A gate or a busy database worker holds work open where a test needs a trigger, or the shell's
 * end, to fall inside it.
 */
#include "core/sync/sync_result.h"
#include "core/widgets/snack_bar.h"
#include "features/home/home_page.h"
#include "features/shell/app_shell.h"

#include "shell_test_env.h"

#include <QLabel>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;

namespace {

bool snackBarShown(AppShell &shell)
{
    auto *bar = shell.findChild<QWidget *>(QStringLiteral("shell-snackbar"));
    return bar && bar->isVisible();
}

} // namespace

TEST(BackgroundWorkTest, SilentRunsAtTwoSecondsThenEveryTwoMinutes)
{
    ShellEnv env;
    FakeWork work;
    auto shell = env.shell(shellUser(QStringLiteral("superadmin")), work);
    // The clock is stopped one millisecond short and then moved onto the due time, so a timer set
    // either too early or too late fails.
    env.clock.advance(1'999);
    EXPECT_EQ(work.syncs, 0);
    env.clock.advance(1);
    EXPECT_EQ(work.syncs, 1);
    // Each run: the unforced backup, the synchronisation, the cached user.
    EXPECT_EQ(work.backups, 1);
    EXPECT_EQ(work.cachedReads, 1);
    // The clock stands at 2,000, so this step ends at 119,999. The two-minute rhythm counts from
    // the shell's start and not from the first run, which would put the second at 122,000.
    env.clock.advance(120'000 - 2'000 - 1);
    EXPECT_EQ(work.syncs, 1);
    env.clock.advance(1);
    EXPECT_EQ(work.syncs, 2);
    // From 120,000 to 360,000 the ticks at 240,000 and 360,000 fall, which makes four runs.
    env.clock.advance(240'000);
    EXPECT_EQ(work.syncs, 4);
    EXPECT_EQ(work.backups, 4);
    EXPECT_FALSE(shell->isSyncing());

    // A resume of the application runs it too.
    shell->didChangeAppLifecycleState(Qt::ApplicationInactive);
    shell->didChangeAppLifecycleState(Qt::ApplicationActive);
    EXPECT_EQ(work.syncs, 5);
}

// The start's backup copy and synchronisation wait while home reads its first figures, so
// they do not compete with that read; they still run once the figures fail, or at the latest
// thirty seconds after the start.
TEST(BackgroundWorkTest, TheFirstRunWaitsForHomesFirstFiguresWithinABound)
{
    // The database's worker held busy: home's reads wait behind it.
    struct HeldWorker {
        // The job starts in the initialiser list, so a HeldWorker must exist before the shell is
        // built: only then do home's reads queue up behind it.
        explicit HeldWorker(AppDatabase &database)
            : job(database.executor().run([this](db::Connection &) {
                while (!released)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }))
        {}
        // Releasing here lets a failed ASSERT leave the block early: the loop reads this object's
        // flag and must have ended before the object goes.
        ~HeldWorker() { release(); }
        void release()
        {
            released = true;
            // The job can be awaited once only, as it is moved from; the exchange makes a second
            // release, such as the destructor's after an explicit one, do nothing more.
            if (!std::exchange(awaited, true))
                await(std::move(job));
        }
        std::atomic<bool> released = false;
        bool awaited = false;
        // Declared last because members are initialised in this order and the job reads `released`
        // from the worker as soon as it runs.
        QCoro::Task<> job;
    };
    const auto homePage = [](AppShell &shell) { return shell.findChild<HomePage *>(); };

    {
        ShellEnv env;
        FakeWork work;
        HeldWorker held(env.scope->databaseProvider());
        auto shell = env.shellWhileHomeReads(shellUser(QStringLiteral("superadmin")), work);
        ASSERT_NE(homePage(*shell), nullptr);
        env.clock.advance(2'000);
        EXPECT_EQ(work.syncs, 0);
        EXPECT_EQ(work.backups, 0);
        held.release();
        // The run begins once home's reads have come back through the event loop, not on a clock
        // step, so it is waited for.
        ASSERT_TRUE(waitUntil([&] { return work.syncs == 1; }));
        EXPECT_TRUE(homePage(*shell)->firstFiguresSettled());
        EXPECT_EQ(work.backups, 1);
        EXPECT_EQ(work.cachedReads, 1);
        // The rhythm goes on from the start.
        env.clock.advance(118'000);
        // 2,000 and 118,000 make 120,000: the delayed first run has not moved the next tick.
        EXPECT_EQ(work.syncs, 2);
    }
    {
        // Figures that never come: the run starts at the bound all the same, and once.
        ShellEnv env;
        FakeWork work;
        HeldWorker held(env.scope->databaseProvider());
        auto shell = env.shellWhileHomeReads(shellUser(QStringLiteral("superadmin")), work);
        // A resume during the wait must not get round it, nor add a second run when the bound is
        // reached.
        shell->didChangeAppLifecycleState(Qt::ApplicationInactive);
        shell->didChangeAppLifecycleState(Qt::ApplicationActive);
        env.clock.advance(AppShell::firstSyncLatestMs - 1);
        EXPECT_EQ(work.syncs, 0);
        env.clock.advance(1);
        EXPECT_EQ(work.syncs, 1);
        EXPECT_EQ(work.backups, 1);
        // The figures arrive after the bound has already started the run; they must not start it
        // again.
        held.release();
        drainEvents();
        EXPECT_EQ(work.syncs, 1);
    }
    {
        // Figures that fail: nothing to wait for.
        ShellEnv env;
        ProviderScope::Overrides o;
        o.database = [] {
            auto database = std::make_unique<AppDatabase>(db::DatabaseExecutor::inMemory());
            database->executor().setMigration(
                [](db::Connection &) { throw StateError(QStringLiteral("Veritabanı açılamadı.")); });
            return database;
        };
        // The replacement scope needs the environment's clock too, or the steps below would not
        // move the time its shell goes by.
        o.clock = &env.clock;
        env.scope = std::make_unique<ProviderScope>(o);
        FakeWork work;
        auto shell = env.shell(shellUser(QStringLiteral("superadmin")), work);
        ASSERT_TRUE(waitUntil([&] { return homePage(*shell) && homePage(*shell)->firstFiguresSettled(); }));
        env.clock.advance(2'000);
        EXPECT_EQ(work.syncs, 1);
        EXPECT_EQ(work.backups, 1);
    }
}

TEST(BackgroundWorkTest, ATriggerDuringARunIsDropped)
{
    ShellEnv env;
    FakeWork work;
    Gate gate;
    // The held run has already counted its synchronisation but cannot finish it, so the shell
    // stays in the syncing state until the gate opens.
    work.hold = &gate;
    auto shell = env.shell(shellUser(QStringLiteral("superadmin")), work);
    env.clock.advance(2'000);
    ASSERT_EQ(work.syncs, 1);
    EXPECT_TRUE(shell->isSyncing());
    // This reaches the tick at 120,000 inside the held run; the resume after it is a second
    // trigger to drop.
    env.clock.advance(118'000);
    shell->didChangeAppLifecycleState(Qt::ApplicationInactive);
    shell->didChangeAppLifecycleState(Qt::ApplicationActive);
    EXPECT_EQ(work.syncs, 1);
    EXPECT_EQ(work.backups, 1);

    gate.open();
    ASSERT_TRUE(waitUntil([&] { return !shell->isSyncing(); }));
    EXPECT_EQ(work.cachedReads, 1);
    env.clock.advance(120'000);
    // The clock is at 240,000. A count of 2 shows that the two dropped triggers were not kept for
    // later.
    EXPECT_EQ(work.syncs, 2);
}

TEST(BackgroundWorkTest, ForcedBackupEveryFiveMinutes)
{
    ShellEnv env;
    FakeWork work;
    auto shell = env.shell(shellUser(QStringLiteral("superadmin")), work);
    env.clock.advance(299'999);
    EXPECT_EQ(work.forcedBackups, 0);
    env.clock.advance(1);
    EXPECT_EQ(work.forcedBackups, 1);
    env.clock.advance(300'000);
    EXPECT_EQ(work.forcedBackups, 2);
    // The silent runs' backups are never forced.
    EXPECT_EQ(work.backups, work.syncs);

    // Gone with the shell: no timer keeps firing.
    shell.reset();
    env.clock.advance(900'000);
    EXPECT_EQ(work.forcedBackups, 2);
}

TEST(BackgroundWorkTest, ExpiredSessionSignsOutOtherFailuresStaySilent)
{
    ShellEnv env;
    FakeWork work;
    auto shell = env.shell(shellUser(QStringLiteral("superadmin")), work);

    work.syncFailure = std::make_exception_ptr(StateError(QStringLiteral("Sunucuya ulaşılamadı.")));
    env.clock.advance(2'000);
    EXPECT_EQ(work.syncs, 1);
    EXPECT_EQ(env.logouts, 0);
    // The cached user is read only after a synchronisation that succeeded, so a failed run leaves
    // it alone.
    EXPECT_EQ(work.cachedReads, 0);
    EXPECT_FALSE(snackBarShown(*shell));
    EXPECT_FALSE(shell->isSyncing());

    work.syncFailure = std::make_exception_ptr(SessionExpiredException());
    env.clock.advance(120'000);
    EXPECT_EQ(work.syncs, 2);
    EXPECT_EQ(env.logouts, 1);
    EXPECT_FALSE(shell->isSyncing());
}

TEST(BackgroundWorkTest, RefreshedUserIsAcceptedAndHandedToTheRoot)
{
    ShellEnv env;
    FakeWork work;
    auto shell = env.shell(shellUser(QStringLiteral("superadmin")), work);
    // The shell starts from a section the refreshed user cannot stay in, so the move back to home
    // is visible.
    AppShellTestAccess::select(*shell, AppSection::finance);
    work.cachedUser = shellUser(QStringLiteral("staff"), {}, {QStringLiteral("student_edit")});
    env.clock.advance(2'000);
    EXPECT_EQ(work.cachedReads, 1);
    EXPECT_EQ(shell->section(), AppSection::home);
    EXPECT_EQ(shell->currentUser().role.toStdString(), "staff");
    EXPECT_EQ(shell->currentUser(), *work.cachedUser);
    ASSERT_EQ(env.refreshed.size(), 1u);
    EXPECT_EQ(env.refreshed.front(), *work.cachedUser);
}

TEST(BackgroundWorkTest, BackupFailureShownOncePerText)
{
    ShellEnv env;
    FakeWork work;
    auto shell = env.shell(shellUser(QStringLiteral("superadmin")), work);
    work.backupError = QStringLiteral("disk full");
    env.clock.advance(2'000);
    ASSERT_TRUE(snackBarShown(*shell));
    EXPECT_EQ(shell->findChild<SnackBarHost *>(QStringLiteral("shell-snackbar"))->text(),
              AppShell::backupFailedMessage);
    EXPECT_EQ(shell->lastBackupError(), QStringLiteral("disk full"));
    // Shown for 4 s.
    env.clock.advance(3'999);
    EXPECT_TRUE(snackBarShown(*shell));
    env.clock.advance(1);
    EXPECT_FALSE(snackBarShown(*shell));

    // The same failure again, also after a success in between: not shown again.
    env.clock.advance(116'000);
    // The clock is at 122,000, two seconds after the second failure. A bar lasts four seconds, so
    // one shown for that failure would still be up.
    EXPECT_EQ(work.syncs, 2);
    EXPECT_FALSE(snackBarShown(*shell));
    work.backupError.reset();
    env.clock.advance(120'000);
    work.backupError = QStringLiteral("disk full");
    // Success came at 240,000 and this failure comes at 360,000: the text already shown is
    // remembered across the success.
    env.clock.advance(120'000);
    EXPECT_EQ(work.syncs, 4);
    EXPECT_FALSE(snackBarShown(*shell));

    work.backupError = QStringLiteral("permission denied");
    env.clock.advance(120'000);
    EXPECT_TRUE(snackBarShown(*shell));
}

TEST(BackgroundWorkTest, ARunOutlivingTheShellCallsNobody)
{
    ShellEnv env;
    FakeWork work;
    Gate gate;
    work.hold = &gate;
    // With both a cached user and an expired session prepared, a run that still reported to
    // someone would show in the refreshed users or in the logouts.
    work.cachedUser = shellUser(QStringLiteral("admin"));
    work.syncFailure = std::make_exception_ptr(SessionExpiredException());
    auto shell = env.shell(shellUser(QStringLiteral("superadmin")), work);
    env.clock.advance(2'000);
    ASSERT_EQ(work.syncs, 1);
    // The shell goes while its run waits at the gate, so the rest of the run resumes without it.
    shell.reset();
    gate.open();
    drainEvents(20);
    EXPECT_EQ(env.logouts, 0);
    EXPECT_TRUE(env.refreshed.empty());
}
