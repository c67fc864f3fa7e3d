/*
 * Tests an executor that runs database jobs one after another on a worker thread and resumes the
 * awaiting coroutines on the thread that owns it, and the live queries that build on it. A job
 * marks the tables it changed inside a transaction, the outermost commit announces them, and a
 * live query that names one of them runs again. Test state shared with a running job is atomic,
 * while plain variables are touched only by the owner's thread. Results and announcements reach
 * that thread through its event loop, so the tests wait or drain events before they look.
 */
#include "core/database/executor.h"
#include "core/database/live_query.h"
#include "core/support/errors.h"

#include "support/test_util.h"

#include <QSignalSpy>

#include <QTemporaryDir>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <memory>
#include <thread>

using namespace kav;
using namespace kav::db;
using kav::test::await;

namespace {

// The migration has to be set before the first job, since that job opens the database and runs it.
std::unique_ptr<DatabaseExecutor> memoryWithTables()
{
    auto ex = DatabaseExecutor::inMemory();
    ex->setMigration([](Connection &c) {
        c.execute(QStringLiteral("CREATE TABLE a(id INTEGER PRIMARY KEY, v TEXT);"
                                 "CREATE TABLE b(id INTEGER PRIMARY KEY, v TEXT);"));
    });
    return ex;
}

// Records every announcement the executor delivers.
struct Announcements {
    explicit Announcements(DatabaseExecutor &ex)
    {
        // The context object ties the connection to this struct: once it is destroyed, the lambda
        // with its captured this is no longer called.
        QObject::connect(&ex, &DatabaseExecutor::tablesChanged, &ctx,
                         [this](const QSet<QString> &t) { received.push_back(t); });
    }
    QObject ctx;
    std::vector<QSet<QString>> received;
};

// Table and value are taken by value because a coroutine keeps its own copies across suspension,
// while the executor is a reference and must outlive the task.
QCoro::Task<> insertInto(DatabaseExecutor &ex, QString table, QString value)
{
    co_await ex.run([table, value](Connection &c) {
        Transaction tx(c);
        // A table name cannot be bound as a parameter, so it is put into the text; the value is
        // bound.
        c.execute(QStringLiteral("INSERT INTO %1(v) VALUES (?)").arg(table), {value});
        // The mark belongs inside the transaction: it is announced by the commit and dropped by a
        // rollback.
        c.markChanged(table);
        tx.commit();
    });
}

} // namespace

TEST(DatabaseExecutor, RunsJobsInSubmissionOrderAcrossInterleavedCoroutines)
{
    auto ex = memoryWithTables();
    // Filled on this thread only: each job hands its value back as its result,
    // and results arrive in the order the worker finished the jobs.
    std::vector<int> order;
    // The coroutine reaches its captures through this lambda object, so the lambda must live until
    // all three tasks are done.
    auto worker = [&](int base) -> QCoro::Task<> {
        for (int i = 0; i < 5; ++i) {
            order.push_back(co_await ex->run([v = base + i](Connection &) {
                // Uneven job lengths would expose reordering.
                std::this_thread::sleep_for(std::chrono::microseconds((v % 3) * 200));
                return v;
            }));
        }
    };
    // Each call runs up to its first co_await, so 0, 100 and 200 are queued in that order before
    // any result comes back. Their remainders by 3 are 0, 1 and 2, so they sleep 0, 200 and 400
    // microseconds.
    auto a = worker(0);
    auto b = worker(100);
    auto c = worker(200);
    ASSERT_TRUE(test::waitUntil([&] { return order.size() == 15; }));
    // Each coroutine submits its next job only after its previous one: the
    // round-robin interleave is exactly the submission order.
    const std::vector<int> expected{0, 100, 200, 1, 101, 201, 2, 102, 202, 3, 103, 203, 4, 104, 204};
    EXPECT_EQ(order, expected);
}

TEST(DatabaseExecutor, DestroyedDuringARunItStillResumesItsAwaiters)
{
    auto ex = memoryWithTables();
    // unique_ptr::reset clears its pointer before it deletes, so the coroutine resumed during the
    // destruction could not go through ex; the raw pointer still reaches the object.
    DatabaseExecutor *raw = ex.get();
    std::atomic<bool> started{false}, release{false};
    std::optional<qint64> value;
    QString laterError;
    bool finished = false;
    auto body = [&]() -> QCoro::Task<> {
        value = co_await raw->run([&](Connection &c) {
            started = true;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return c.scalarInteger(QStringLiteral("SELECT 6 * 7"));
        });
        // Work submitted after the shutdown fails at once instead of hanging.
        try {
            co_await raw->run([](Connection &) {});
        } catch (const StateError &e) {
            laterError = e.message();
        }
        finished = true;
    };
    auto task = body();
    // Waits until the job is really on the worker, so that the destruction meets a running job and
    // not a queued one.
    while (!started)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Must come before the reset. The destructor waits for the running job, and that job waits for
    // this flag, so the other order would hang.
    release = true;
    ex.reset(); // no event loop runs between the job's end and the destruction
    // As nothing pumps events after the reset, these values can only have been set by the
    // destructor resuming the coroutine.
    EXPECT_EQ(value, std::optional<qint64>(42));
    EXPECT_EQ(laterError, QStringLiteral("Veritabanı kapatıldı."));
    EXPECT_TRUE(finished);
    EXPECT_TRUE(task.isReady());
}

TEST(DatabaseExecutor, AnErrorReachesItsAwaiterAndLaterJobsStillRun)
{
    auto ex = memoryWithTables();
    auto failing = ex->run([](Connection &c) { c.execute(QStringLiteral("INSERT INTO missing VALUES (1)")); });
    // Queued before the first job's failure is seen, so it shows that an error does not take the
    // jobs behind it down.
    auto later = ex->run([](Connection &c) { return c.scalarInteger(QStringLiteral("SELECT 41 + 1")); });
    try {
        await(std::move(failing));
        FAIL() << "expected an SQLite error";
    } catch (const SqliteError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("no such table: missing"));
    }
    EXPECT_EQ(await(std::move(later)), 42);
}

TEST(DatabaseExecutor, AnnouncesOncePerOutermostCommitAndNeverAfterRollback)
{
    auto ex = memoryWithTables();
    Announcements seen(*ex);

    // Nested savepoint: nothing before the outer commit, then one notice naming both.
    await(ex->run([](Connection &c) {
        // The inner transaction becomes a savepoint of this one. Its commit only hands its table
        // over to the outer one, which is why a single notice names both a and b.
        Transaction outer(c);
        c.execute(QStringLiteral("INSERT INTO a(v) VALUES ('x')"), {});
        c.markChanged(QStringLiteral("a"));
        {
            Transaction inner(c);
            c.execute(QStringLiteral("INSERT INTO b(v) VALUES ('y')"), {});
            c.markChanged(QStringLiteral("b"));
            inner.commit();
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}); // nothing may be posted yet
        outer.commit();
    }));
    test::drainEvents();
    ASSERT_EQ(seen.received.size(), 1u);
    EXPECT_EQ(seen.received[0], (QSet<QString>{QStringLiteral("a"), QStringLiteral("b")}));

    // A rolled-back transaction announces nothing and keeps nothing.
    seen.received.clear();
    // The exception leaves the job without a commit, so the transaction's destructor rolls back
    // before the error reaches the awaiter.
    EXPECT_THROW(await(ex->run([](Connection &c) {
                     Transaction tx(c);
                     c.execute(QStringLiteral("INSERT INTO a(v) VALUES ('gone')"), {});
                     c.markChanged(QStringLiteral("a"));
                     throw StateError(QStringLiteral("boom"));
                 })),
                 StateError);
    test::drainEvents();
    EXPECT_TRUE(seen.received.empty());
    EXPECT_EQ(await(ex->run([](Connection &c) {
                  return c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM a WHERE v = 'gone'"));
              })),
              0);

    // A rolled-back inner savepoint drops its tables; the outer commit names only its own.
    seen.received.clear();
    await(ex->run([](Connection &c) {
        Transaction outer(c);
        c.execute(QStringLiteral("INSERT INTO a(v) VALUES ('kept')"), {});
        c.markChanged(QStringLiteral("a"));
        {
            // Leaves its scope without a commit, which undoes the insert into b and its mark but
            // nothing of the outer transaction.
            Transaction inner(c);
            c.execute(QStringLiteral("INSERT INTO b(v) VALUES ('dropped')"), {});
            c.markChanged(QStringLiteral("b"));
        }
        outer.commit();
    }));
    test::drainEvents();
    ASSERT_EQ(seen.received.size(), 1u);
    EXPECT_EQ(seen.received[0], QSet<QString>{QStringLiteral("a")});
    // The one row left in b is 'y' from the first part; 'dropped' would have made it two.
    EXPECT_EQ(await(ex->run([](Connection &c) { return c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM b")); })),
              1);
}

TEST(DatabaseExecutor, AnnouncementArrivesBeforeTheJobResumesItsAwaiter)
{
    auto ex = memoryWithTables();
    Announcements seen(*ex);
    // A value no run can produce, so a coroutine that never got past its await is told apart from
    // one that saw 0 or 1 notices.
    size_t seenWhenResumed = 99;
    auto flow = [&]() -> QCoro::Task<> {
        co_await insertInto(*ex, QStringLiteral("a"), QStringLiteral("v"));
        // Counts at the moment of resumption, without draining events first: code that continues
        // after a write can rely on the notice having been delivered.
        seenWhenResumed = seen.received.size();
    };
    await(flow());
    EXPECT_EQ(seenWhenResumed, 1u);
}

// ---- open failures ----

TEST(DatabaseExecutor, AFailedSetupStepIsRetriedAtTheNextCall)
{
    QTemporaryDir dir;
    int attempts = 0;
    // The first function gives the file's path, the second is the setup step run while opening.
    DatabaseExecutor ex({[&] { return dir.filePath(QStringLiteral("x.sqlite")); },
                         [&](Connection &) {
                             if (++attempts == 1)
                                 throw StateError(QStringLiteral("setup failed"));
                         }});
    EXPECT_EQ(test::errorOf(ex.run([](Connection &) { return 1; })), QStringLiteral("setup failed"));
    EXPECT_EQ(await(ex.run([](Connection &c) { return c.scalarInteger(QStringLiteral("SELECT 7")); })), 7);
    // One failed and one successful attempt. The failure was not remembered, unlike that of a
    // migration or of the folder in the next two tests.
    EXPECT_EQ(attempts, 2);
}

TEST(DatabaseExecutor, AFailedMigrationFailsEveryLaterCall)
{
    auto ex = DatabaseExecutor::inMemory();
    int migrations = 0;
    ex->setMigration([&](Connection &) {
        ++migrations;
        throw SqliteError(QStringLiteral("migration broke"), 1);
    });
    EXPECT_EQ(test::errorOf(ex->run([](Connection &) { return 1; })), QStringLiteral("migration broke"));
    EXPECT_EQ(test::errorOf(ex->run([](Connection &) { return 2; })), QStringLiteral("migration broke"));
    // The second call got the stored error: the migration was not started again on a database it
    // may have left half changed.
    EXPECT_EQ(migrations, 1);
}

TEST(DatabaseExecutor, AnUnresolvableFolderFailsEveryLaterCall)
{
    int resolves = 0;
    DatabaseExecutor ex({[&]() -> QString {
                             ++resolves;
                             throw StateError(QStringLiteral("no application folder"));
                         },
                         {}});
    EXPECT_EQ(test::errorOf(ex.run([](Connection &) { return 1; })), QStringLiteral("no application folder"));
    EXPECT_EQ(test::errorOf(ex.run([](Connection &) { return 1; })), QStringLiteral("no application folder"));
    // The folder is asked for once, and its error is kept for the later calls.
    EXPECT_EQ(resolves, 1);
}

TEST(DatabaseExecutor, ClosedExecutorRefusesJobs)
{
    auto ex = memoryWithTables();
    EXPECT_EQ(await(ex->run([](Connection &) { return 1; })), 1);
    await(ex->close());
    // Only asks for some error. What matters is that the call fails instead of waiting for a
    // worker that is gone.
    EXPECT_FALSE(test::errorOf(ex->run([](Connection &) { return 1; })).isEmpty());
}

TEST(DatabaseExecutor, AJobSubmittedWhileTheWorkerGoesToSleepStillRuns)
{
    auto ex = memoryWithTables();
    // The worker waits briefly for a next job before it sleeps: submissions
    // right after a result, around the end of that wait and long after it
    // must all wake it.
    const int pausesMicros[] = {0, 5, 30, 55, 60, 65, 90, 200, 1000};
    int done = 0;
    auto caller = [&]() -> QCoro::Task<> {
        for (int round = 0; round < 40; ++round) {
            for (const int pause : pausesMicros) {
                // Blocks the owner's thread on purpose, so that the next submission comes this
                // long after the last result.
                std::this_thread::sleep_for(std::chrono::microseconds(pause));
                done += co_await ex->run([](Connection &) { return 1; });
            }
        }
    };
    auto task = caller();
    ASSERT_TRUE(test::waitUntil([&] { return task.isReady(); }));
    // 40 rounds of 9 pauses make 360 jobs, each adding 1, so a lost job would show in the sum.
    EXPECT_EQ(done, 40 * int(std::size(pausesMicros)));
}

TEST(DatabaseExecutor, FreesAJobAfterItsResultOnTheThreadThatWouldWait)
{
    // Records the thread that destroys the last copy of a job's capture.
    struct Capture {
        // Held apart from the mark so that it can still be read after the mark is gone. A default
        // thread id means that nothing has been freed yet.
        std::shared_ptr<std::atomic<std::thread::id>> freedOn = std::make_shared<std::atomic<std::thread::id>>();
        struct Mark {
            explicit Mark(std::shared_ptr<std::atomic<std::thread::id>> on)
                : freedOn(std::move(on))
            {}
            // Runs when the last shared copy goes, on whichever thread drops it.
            ~Mark() { *freedOn = std::this_thread::get_id(); }
            std::shared_ptr<std::atomic<std::thread::id>> freedOn;
        };
        std::shared_ptr<Mark> mark = std::make_shared<Mark>(freedOn);
    };
    auto ex = memoryWithTables();
    // A job that returns its own thread id is how the test learns which thread is the worker.
    const std::thread::id worker = await(ex->run([](Connection &) { return std::this_thread::get_id(); }));
    const std::thread::id owner = std::this_thread::get_id();

    // Nothing else queued: the worker frees it, once the caller has its result.
    Capture alone;
    // The exchange empties the test's own pointer, leaving the job as the only holder. With a copy
    // kept here the mark would not be destroyed with the job.
    EXPECT_EQ(await(ex->run([mark = std::exchange(alone.mark, {})](Connection &) { return mark != nullptr; })), true);
    // The result may arrive before the job is freed, so this has to be waited for.
    ASSERT_TRUE(test::waitUntil([&] { return *alone.freedOn == worker; }));

    // Another job already waiting: the owner's thread frees it, after the result.
    std::atomic<bool> release{false};
    Capture first;
    bool firstHadItsCapture = false;
    auto firstCaller = [&]() -> QCoro::Task<> {
        firstHadItsCapture = co_await ex->run([mark = std::exchange(first.mark, {}), &release](Connection &) {
            // Holds the first job on the worker until the second is queued, so the worker surely
            // finds another job waiting when this one ends.
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return mark != nullptr;
        });
        // Checked right at the resumption: the id is still the default one, so the capture
        // outlives the delivery of the result.
        EXPECT_EQ(*first.freedOn, std::thread::id());
    };
    auto a = firstCaller();
    auto b = ex->run([](Connection &) { return 2; });
    release = true;
    // Results come in submission order, so once b is here the first caller has been resumed and
    // its job freed as well.
    EXPECT_EQ(await(std::move(b)), 2);
    EXPECT_TRUE(a.isReady());
    EXPECT_TRUE(firstHadItsCapture);
    EXPECT_EQ(*first.freedOn, owner);
}

// ---- watched queries ----

namespace {
// The pointer, the table and the other arguments are copied into the coroutine and from there into
// the job, so neither refers back to the caller's temporaries. A nonzero sleepMs keeps the worker
// busy for that long.
QCoro::Task<qint64> countRows(DatabaseExecutor *ex, QString table, std::atomic<int> *running = nullptr,
                              std::atomic<int> *maxRunning = nullptr, int sleepMs = 0)
{
    co_return co_await ex->run([=](Connection &c) {
        if (running) {
            int now = ++*running;
            int prev = maxRunning->load();
            while (now > prev && !maxRunning->compare_exchange_weak(prev, now)) {
            }
        }
        if (sleepMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
        auto n = c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM ") + table);
        if (running)
            --*running;
        return n;
    });
}
} // namespace

TEST(LiveQuery, DeliversOnStartAndAfterCommitsNamingItsTablesOnly)
{
    auto ex = memoryWithTables();
    auto *exp = ex.get();
    // Takes the executor, the tables that trigger a new run, and the function that starts one run.
    LiveQuery<qint64> q(exp, {QStringLiteral("a")}, [exp] { return countRows(exp, QStringLiteral("a")); });
    std::vector<qint64> delivered;
    // Connected before start, so the first result cannot be missed.
    QObject::connect(&q, &LiveQueryBase::changed, [&] { delivered.push_back(*q.value()); });
    q.start();
    // The first delivery needs no commit: start itself runs the query, which finds an empty table.
    ASSERT_TRUE(test::waitUntil([&] { return delivered.size() == 1; }));
    EXPECT_EQ(delivered[0], 0);

    await(insertInto(*ex, QStringLiteral("b"), QStringLiteral("other")));
    // Gives an unwanted run the chance to deliver before the count is checked.
    test::drainEvents();
    EXPECT_EQ(delivered.size(), 1u) << "a commit naming only b must not re-run the query";

    await(insertInto(*ex, QStringLiteral("a"), QStringLiteral("mine")));
    ASSERT_TRUE(test::waitUntil([&] { return delivered.size() == 2; }));
    EXPECT_EQ(delivered[1], 1);
}

TEST(LiveQuery, ABurstOfCommitsDuringASlowRunYieldsOneMoreRun)
{
    auto ex = memoryWithTables();
    auto *exp = ex.get();
    // Plain integers are enough, because this query function runs on the test's thread and only
    // its count goes to the worker.
    int running = 0, maxRunning = 0;
    bool commitsLanded = false;
    // The slow part of the run is on the caller's side, so commits can land meanwhile: the
    // first run lasts until they have.
    LiveQuery<qint64> q(exp, {QStringLiteral("a")}, [&, exp]() -> QCoro::Task<qint64> {
        // Would reach 2 if the query were started again before its current run had ended.
        maxRunning = std::max(maxRunning, ++running);
        // This job is queued by start, ahead of the five inserts, so the first run reads 0 rows.
        const qint64 n = co_await countRows(exp, QStringLiteral("a"));
        while (!commitsLanded)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        --running;
        co_return n;
    });
    std::vector<qint64> delivered;
    QObject::connect(&q, &LiveQueryBase::changed, [&] { delivered.push_back(*q.value()); });
    q.start();
    for (int i = 0; i < 5; ++i)
        await(insertInto(*ex, QStringLiteral("a"), QString::number(i)));
    EXPECT_TRUE(q.isRunning()) << "the five commits must land during the first run";
    commitsLanded = true;
    ASSERT_TRUE(test::waitUntil([&] { return !q.isRunning() && delivered.size() >= 2; }));
    // Leaves time for a surplus third run to show up before the runs are counted.
    test::drainEvents(20);
    // The first run delivers 0, and the five commits during it are merged into one more run, which
    // delivers 5. A run per commit would have made six.
    EXPECT_EQ(q.runCount(), 2);
    EXPECT_EQ(delivered, (std::vector<qint64>{0, 5}));
    EXPECT_EQ(maxRunning, 1);
}

TEST(LiveQuery, DeliversAnErrorAndKeepsWorking)
{
    auto ex = memoryWithTables();
    auto *exp = ex.get();
    bool fail = true;
    // Throws before any job is submitted, so this covers an error of the query function itself and
    // not one of the database.
    LiveQuery<qint64> q(exp, {QStringLiteral("a")}, [&, exp]() -> QCoro::Task<qint64> {
        if (fail)
            throw StateError(QStringLiteral("Bu işlem için yetkiniz yok."));
        co_return co_await countRows(exp, QStringLiteral("a"));
    });
    QStringList errors;
    int values = 0;
    QObject::connect(&q, &LiveQueryBase::failed, [&](const QString &m) { errors << m; });
    QObject::connect(&q, &LiveQueryBase::changed, [&] { ++values; });
    q.start();
    ASSERT_TRUE(test::waitUntil([&] { return errors.size() == 1; }));
    EXPECT_EQ(errors[0], QStringLiteral("Bu işlem için yetkiniz yok."));
    EXPECT_TRUE(q.hasError());
    // Changing the flag alone starts nothing; it takes the commit on the next line to run the
    // query again.
    fail = false;
    await(insertInto(*ex, QStringLiteral("a"), QStringLiteral("v")));
    ASSERT_TRUE(test::waitUntil([&] { return values == 1; }));
    // A successful run clears the error that the earlier one left.
    EXPECT_FALSE(q.hasError());
    EXPECT_EQ(*q.value(), 1);
}

TEST(LiveQuery, NeverDeliversAResultComputedUnderAnOlderGeneration)
{
    auto ex = memoryWithTables();
    auto *exp = ex.get();
    // Read by the query through its fourth argument, which lets it compare the generation before
    // and after a run.
    qint64 generation = 0;
    int runs = 0;
    // The first run sees the generation change while it is on the worker.
    LiveQuery<qint64> q(
        exp, {QStringLiteral("a")},
        [&, exp]() -> QCoro::Task<qint64> {
            const int run = ++runs;
            const qint64 seen = generation;
            co_await exp->run([](Connection &) {});
            // The first run has read 0 and raises the generation to 1 before it returns, so its
            // result is already outdated when it arrives.
            if (run == 1)
                ++generation;
            co_return seen;
        },
        [&] { return generation; });
    std::vector<qint64> delivered;
    QObject::connect(&q, &LiveQueryBase::changed, [&] { delivered.push_back(*q.value()); });
    q.start();
    ASSERT_TRUE(test::waitUntil([&] { return !delivered.empty(); }));
    test::drainEvents();
    // The 0 of the first run is discarded and the query runs again by itself; the second run reads
    // 1, and that is the only value delivered.
    EXPECT_EQ(delivered, std::vector<qint64>{1});
    EXPECT_EQ(runs, 2);
}

TEST(LiveQuery, MayBeDestroyedWhileARunIsOnTheWorker)
{
    auto ex = memoryWithTables();
    auto *exp = ex.get();
    auto q = std::make_unique<LiveQuery<qint64>>(exp, QSet<QString>{QStringLiteral("a")}, [exp] {
        // The 50 milliseconds keep the job on the worker or in its queue while the query is
        // destroyed.
        return countRows(exp, QStringLiteral("a"), nullptr, nullptr, 50);
    });
    q->start();
    // Only the query goes. The executor lives on and still has to finish the job and resume a run
    // whose query no longer exists.
    q.reset();
    // Later work still completes normally.
    EXPECT_EQ(await(ex->run([](Connection &) { return 5; })), 5);
    // Lets whatever the abandoned run still has queued for this thread arrive while the executor
    // exists.
    test::drainEvents();
}
