#include "auth_test_env.h"

#include "core/auth/session_watchdog.h"

using namespace kav;
using namespace kav::test;

namespace {

const char *kSessionPath = "/api/v1/auth/session";

// A signed-in application with its watchdog, as the application root wires it:
// a revoked session makes the root inactive.
struct WatchedSession {
    AuthEnv env;
    std::unique_ptr<AuthRepository> repo = env.repository();
    std::unique_ptr<SessionWatchdog> watchdog;
    QList<qint64> revoked;
    int started = 0;

    WatchedSession()
    {
        await(repo->login(QString::fromLatin1(kStaffEmail), QString::fromLatin1(kStaffPassword)));
        env.server->clearRequests();
        watchdog = std::make_unique<SessionWatchdog>(*repo, false, &env.clock);
        QObject::connect(watchdog.get(), &SessionWatchdog::sessionRevoked, [this](qint64 revision) {
            revoked << revision;
            watchdog->setActive(false);
        });
        QObject::connect(watchdog.get(), &SessionWatchdog::checkingChanged, [this](bool on) { started += on; });
    }

    // Session checks that reached the server.
    int checks() const { return env.count("GET", kSessionPath); }

    // Lets the clock run `ms`, then waits for a check that started to end.
    void advance(qint64 ms)
    {
        env.clock.advance(ms);
        ASSERT_TRUE(waitUntil([&] { return !watchdog->isChecking(); }));
        drainEvents();
    }

    // The next check comes exactly `ms` after the previous one ended.
    void expectNextCheckAfter(qint64 ms)
    {
        const int before = started;
        const int requests = checks();
        advance(ms - 1);
        EXPECT_EQ(started, before) << "a check came before " << ms << " ms";
        advance(1);
        EXPECT_EQ(started, before + 1) << "no check at " << ms << " ms";
        // At least one request per check: Qt sends an idempotent GET once more
        // when the server drops a reused connection, which the dropped-connection
        // fault does.
        EXPECT_TRUE(waitUntil([&] { return checks() > requests; }));
    }

    void fail(std::optional<int> status, int delayMs = 0)
    {
        devserver::Fault fault;
        fault.status = status;
        fault.delayMs = delayMs;
        fault.dropConnection = !status;
        env.server->setFault("GET", kSessionPath, fault);
    }
};

} // namespace

TEST(SessionWatchdog, ChecksAtOnceWhenActiveThenThreeSecondsAfterEachCheck)
{
    WatchedSession s;
    s.advance(60000);
    EXPECT_EQ(s.started, 0) << "an inactive watchdog checked";

    s.watchdog->setActive(true);
    s.advance(0);
    EXPECT_EQ(s.started, 1);
    EXPECT_EQ(s.watchdog->failures(), 0);
    for (int i = 0; i < 3; ++i)
        s.expectNextCheckAfter(3000);
    EXPECT_FALSE(s.watchdog->notice().has_value());
    EXPECT_TRUE(s.revoked.isEmpty());
}

TEST(SessionWatchdog, BacksOffAfterFailuresAndNeverSignsOutForThem)
{
    for (std::optional<int> status : {std::optional<int>(), std::optional<int>(403), std::optional<int>(503)}) {
        SCOPED_TRACE(status ? *status : 0);
        WatchedSession s;
        s.fail(status);
        s.watchdog->setActive(true);
        s.advance(0);
        EXPECT_EQ(s.watchdog->failures(), 1);
        for (qint64 delay : {3000, 6000, 9000, 12000, 15000, 15000})
            s.expectNextCheckAfter(delay);
        EXPECT_EQ(s.watchdog->failures(), 7);
        EXPECT_TRUE(s.revoked.isEmpty());
        EXPECT_FALSE(s.watchdog->notice().has_value());
        EXPECT_TRUE(AuthEnv::stored(AuthRepository::tokenKey).has_value());
        EXPECT_TRUE(s.env.database->actorId().has_value());

        // The first definite answer brings the pace back to 3 s.
        s.env.server->clearFaults();
        s.expectNextCheckAfter(15000);
        EXPECT_EQ(s.watchdog->failures(), 0);
        s.expectNextCheckAfter(3000);
    }
}

TEST(SessionWatchdog, ARevokedSessionEndsWithTheLoginNotice)
{
    WatchedSession s;
    s.watchdog->setActive(true);
    s.advance(0);
    // Ended from this device's session list; the next check finds it revoked.
    const QList<DeviceSession> sessions = await(s.repo->listSessions());
    ASSERT_EQ(sessions.size(), 1);
    await(s.repo->revokeSession(sessions.front().id));
    const qint64 revision = AuthRepository::sessionRevision();

    s.expectNextCheckAfter(3000);

    EXPECT_EQ(s.revoked, QList<qint64>{revision});
    EXPECT_EQ(AuthRepository::sessionRevision(), revision + 1);
    EXPECT_EQ(s.watchdog->notice(),
              QStringLiteral("Bu cihazın oturumu kapatıldı veya süresi doldu. Yeniden giriş yapabilirsiniz."));
    EXPECT_FALSE(AuthEnv::stored(AuthRepository::tokenKey).has_value());
    EXPECT_FALSE(AuthEnv::stored(AuthRepository::userKey).has_value());
    EXPECT_FALSE(s.env.database->actorId().has_value());
    EXPECT_FALSE(s.watchdog->isActive());
    s.advance(60000);
    EXPECT_EQ(s.started, 2);
}

TEST(SessionWatchdog, AnExpiredSessionEndsWithoutARequest)
{
    WatchedSession s;
    const auto expiry = QDateTime::fromString(*AuthEnv::stored(AuthRepository::expiresAtKey), Qt::ISODateWithMs);
    s.env.clock.setNow(expiry.addSecs(1));
    s.watchdog->setActive(true);
    s.advance(0);
    EXPECT_EQ(s.started, 1);
    EXPECT_EQ(s.checks(), 0);
    EXPECT_EQ(s.revoked.size(), 1);
    EXPECT_TRUE(s.watchdog->notice().has_value());
    EXPECT_FALSE(AuthEnv::stored(AuthRepository::tokenKey).has_value());
}

TEST(SessionWatchdog, AResumeDuringACheckRunsExactlyOneMoreCheck)
{
    WatchedSession s;
    s.watchdog->setActive(true);
    s.advance(0);
    ASSERT_EQ(s.started, 1);

    devserver::Fault slow;
    slow.delayMs = 300;
    slow.times = 1;
    s.env.server->setFault("GET", kSessionPath, slow);
    s.env.clock.advance(3000);
    ASSERT_TRUE(s.watchdog->isChecking());
    s.watchdog->applicationStateChanged(SessionWatchdog::Lifecycle::Resumed);
    s.watchdog->applicationStateChanged(SessionWatchdog::Lifecycle::Resumed);
    EXPECT_TRUE(s.watchdog->blocksInput());
    EXPECT_TRUE(s.watchdog->isRecheckPending());

    ASSERT_TRUE(waitUntil([&] { return !s.watchdog->isChecking(); }));
    EXPECT_EQ(s.started, 2);
    // The cover stays until the check after the resume has answered.
    EXPECT_TRUE(s.watchdog->blocksInput());
    s.advance(0);
    EXPECT_EQ(s.started, 3);
    EXPECT_FALSE(s.watchdog->blocksInput());
    EXPECT_FALSE(s.watchdog->isRecheckPending());
    s.expectNextCheckAfter(3000);
}

TEST(SessionWatchdog, AResumeWhileWaitingChecksAtOnceBehindTheCover)
{
    WatchedSession s;
    s.watchdog->setActive(true);
    s.advance(0);
    QList<bool> cover;
    QObject::connect(s.watchdog.get(), &SessionWatchdog::blocksInputChanged, [&](bool on) { cover << on; });
    s.advance(1000);
    s.watchdog->applicationStateChanged(SessionWatchdog::Lifecycle::Resumed);
    EXPECT_TRUE(s.watchdog->blocksInput());
    s.advance(0);
    EXPECT_EQ(s.started, 2);
    EXPECT_EQ(cover, (QList<bool>{true, false}));
    // Other states leave the pace alone.
    s.watchdog->applicationStateChanged(SessionWatchdog::Lifecycle::Hidden);
    s.expectNextCheckAfter(3000);
}

TEST(SessionWatchdog, AnAnswerForAnOldGenerationChangesNothing)
{
    WatchedSession s;
    // The answer is held back, so the check is still on its way when the session changes.
    s.fail(503, 300);
    s.watchdog->setActive(true);
    s.env.clock.advance(0);
    ASSERT_TRUE(s.watchdog->isChecking());
    const qint64 generation = s.watchdog->generation();
    // Signed out and in again while the check was on its way.
    s.watchdog->setActive(false);
    s.watchdog->setActive(true);
    EXPECT_EQ(s.watchdog->generation(), generation + 2);
    ASSERT_TRUE(waitUntil([&] { return !s.watchdog->isChecking(); }));
    EXPECT_EQ(s.watchdog->failures(), 0);
}

TEST(SessionWatchdog, DetachedStartsNoTimer)
{
    WatchedSession s;
    s.watchdog->setActive(true);
    s.advance(0);
    s.watchdog->applicationStateChanged(SessionWatchdog::Lifecycle::Detached);
    EXPECT_EQ(s.env.clock.activeTimerCount(), 0);
    s.advance(60000);
    EXPECT_EQ(s.started, 1);
    // Coming back checks at once.
    s.watchdog->applicationStateChanged(SessionWatchdog::Lifecycle::Resumed);
    s.advance(0);
    EXPECT_EQ(s.started, 2);
}
