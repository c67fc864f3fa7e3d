#include "core/database/executor.h"
#include "core/database/live_query.h"
#include "core/providers/stream_provider.h"
#include "core/support/free_heap.h"

#include "support/test_util.h"

#include <QMutex>
#include <QThread>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

using namespace kav;
using namespace kav::db;

namespace {

// Where each value died, by the row count it was read with.
struct Deaths {
    std::optional<QThread *> threadOf(qint64 rows)
    {
        QMutexLocker lock(&mutex);
        const auto it = threads.find(rows);
        return it == threads.end() ? std::nullopt : std::optional<QThread *>(it->second);
    }
    QMutex mutex;
    std::map<qint64, QThread *> threads;
};

// A stream value that records the thread it is destroyed on (a moved-from one records nothing).
struct Recorded {
    Recorded(std::shared_ptr<Deaths> deaths, qint64 rows)
        : deaths(std::move(deaths))
        , rows(rows)
    {}
    Recorded(Recorded &&) = default;
    Recorded(const Recorded &) = delete;
    ~Recorded()
    {
        if (!deaths)
            return;
        QMutexLocker lock(&deaths->mutex);
        deaths->threads[rows] = QThread::currentThread();
    }
    std::shared_ptr<Deaths> deaths;
    qint64 rows = 0;
};

std::unique_ptr<DatabaseExecutor> memoryWithTable()
{
    auto ex = DatabaseExecutor::inMemory();
    ex->setMigration([](Connection &c) { c.execute(QStringLiteral("CREATE TABLE a(id INTEGER PRIMARY KEY);")); });
    return ex;
}

void insertRow(DatabaseExecutor &ex)
{
    test::await(ex.run([](Connection &c) {
        Transaction tx(c);
        c.execute(QStringLiteral("INSERT INTO a DEFAULT VALUES"));
        c.markChanged(QStringLiteral("a"));
        tx.commit();
    }));
}

bool diedOffUiThread(Deaths &deaths, qint64 rows)
{
    if (!test::waitUntil([&] { return deaths.threadOf(rows).has_value(); }))
        return false;
    return *deaths.threadOf(rows) != QThread::currentThread();
}

} // namespace

// A replaced value dies on a pool thread, whoever held it last (the stream, a reader letting
// go through the pool, the provider itself), and never while a reader still holds it.
TEST(StreamProviderTest, AReplacedValueDiesOffTheUiThreadOnceNobodyHoldsIt)
{
    auto ex = memoryWithTable();
    DatabaseExecutor *source = ex.get();
    auto deaths = std::make_shared<Deaths>();
    auto provider = std::make_unique<StreamProvider<Recorded>>([source, deaths] {
        return new LiveQuery<Recorded>(source, {QStringLiteral("a")}, [source, deaths]() -> QCoro::Task<Recorded> {
            const qint64 rows = co_await source->run(
                [](Connection &c) { return c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM a")); });
            co_return Recorded(deaths, rows);
        });
    });
    const auto shows = [&](qint64 rows) {
        return test::waitUntil([&] { return provider->hasData() && provider->value()->rows == rows; });
    };
    ASSERT_TRUE(shows(0));

    // A reader keeps the first value through the write.
    std::shared_ptr<const Recorded> reader = provider->value();
    insertRow(*ex);
    ASSERT_TRUE(shows(1));
    workPool()->waitForDone();
    test::drainEvents();
    EXPECT_FALSE(deaths->threadOf(0).has_value()) << "freed while a reader held it";
    EXPECT_EQ(reader->rows, 0);
    letGoOnPool(std::move(reader));
    EXPECT_TRUE(diedOffUiThread(*deaths, 0));

    // Held by the stream alone: the next write frees it off the UI thread.
    insertRow(*ex);
    ASSERT_TRUE(shows(2));
    EXPECT_TRUE(diedOffUiThread(*deaths, 1));

    // Replaced in several places within one step, the last holder going last.
    std::shared_ptr<const Recorded> page = provider->value();
    std::shared_ptr<const void> inputs = page;
    {
        const LetGoOnPoolAfter previous{page};
        insertRow(*ex);
        ASSERT_TRUE(shows(3));
        page = provider->value();
        inputs = page;
    }
    EXPECT_TRUE(diedOffUiThread(*deaths, 2));

    // The provider's own value goes with it, off the UI thread too.
    page.reset();
    inputs.reset();
    provider.reset();
    EXPECT_TRUE(diedOffUiThread(*deaths, 3));
}
