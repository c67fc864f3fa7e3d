// The sync log over an outbox of 10,000 events: the watched history with the
// resolved flags read for the page and the list model filled from it, versus raw
// sqlite3 reading the same rows from the same file in the same run. Also the
// model's merge of a following history (one new event, one refused) and one
// frame of the list at 20 scroll positions.
#include "bench/bench_ui.h"
#include "core/database/app_database.h"
#include "core/support/json.h"
#include "features/sync/sync_log_delegate.h"
#include "features/sync/sync_log_model.h"

#include <QApplication>
#include <QEventLoop>
#include <QListView>
#include <QPixmap>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>

using namespace kav;

namespace {

constexpr int kEvents = 10000;

struct Fixture {
    QTemporaryDir folder;
    QString path;
    std::unique_ptr<AppDatabase> database;

    Fixture()
    {
        path = folder.filePath(QStringLiteral("kavrion.sqlite"));
        database = std::make_unique<AppDatabase>(AppDatabase::openProtectedConnection(folder.path(), path));
        bench::wait(database->executor().run([](db::Connection &c) {
            db::Transaction tx(c);
            const QDateTime base = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
            for (int i = 0; i < kEvents; ++i) {
                const QString id = QStringLiteral("ev-%1").arg(i, 5, 10, QLatin1Char('0'));
                Json payload = {{"payment_id", "pay-" + std::to_string(i)},
                                {"student_id", "stu-" + std::to_string(i % 700)},
                                {"amount_cents", 25000 + i},
                                {"method", i % 2 ? "card" : "cash"},
                                {"note", "Şubat taksiti"},
                                {"_actor_id", "usr-1"},
                                {"_base_revision", i % 3}};
                auto row = db::OutboxEventsCompanion::insert(
                    id, QStringLiteral("payment"), QStringLiteral("pay-%1").arg(i), QStringLiteral("payment.created"),
                    jsonText(payload), base.addSecs(i));
                // Half delivered, one in ten refused, one in a hundred resolved.
                if (i % 2 == 0)
                    row.deliveredAt = std::optional<QDateTime>(base.addSecs(i + 60));
                else if (i % 10 == 1)
                    row.lastError = std::optional<QString>(QStringLiteral("Sunucu olayı reddetti."));
                db::OutboxEventsTable().insert(c, row);
                if (i % 100 == 3)
                    c.execute(QStringLiteral("INSERT INTO outbox_resolutions(event_id, action, resolved_at) VALUES "
                                             "(?, 'keep_local', 1)"),
                              {id});
            }
            tx.commit();
            return 0;
        }));
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

// The history's first value, as the page receives it from the watch.
std::vector<db::OutboxEvent> history(AppDatabase &database)
{
    std::unique_ptr<db::LiveQuery<std::vector<db::OutboxEvent>>> query(database.watchOutboxHistory(kEvents));
    QEventLoop loop;
    QObject::connect(query.get(), &db::LiveQueryBase::changed, &loop, &QEventLoop::quit);
    QObject::connect(query.get(), &db::LiveQueryBase::failed, &loop, &QEventLoop::quit);
    query->start();
    loop.exec();
    return db::orEmpty(query->value());
}

// The page's rows: the history, the resolved flags of its events, the model.
std::vector<SyncLogEntry> logEntries(AppDatabase &database)
{
    std::vector<db::OutboxEvent> events = history(database);
    QStringList ids;
    ids.reserve(qsizetype(events.size()));
    for (const db::OutboxEvent &event : events)
        ids << event.id;
    const QSet<QString> resolved = bench::wait(database.resolvedEventIds(ids));
    return syncLogEntries(std::move(events), resolved);
}

// Reads every column of the newest 10,000 events and whether each is resolved.
qint64 readRows(sqlite3 *handle)
{
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(handle,
                       "SELECT o.*, r.event_id IS NOT NULL FROM outbox_events o LEFT JOIN outbox_resolutions r ON "
                       "r.event_id = o.id ORDER BY o.occurred_at DESC, o.rowid DESC LIMIT ?",
                       -1, &stmt, nullptr);
    sqlite3_bind_int(stmt, 1, kEvents);
    return bench::readEveryColumn(stmt);
}

void BM_RawSqliteReadRows(benchmark::State &state)
{
    Fixture &f = fixture();
    sqlite3 *handle = nullptr;
    sqlite3_open_v2(f.path.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(readRows(handle));
    sqlite3_close(handle);
}

void BM_BuildLogModel(benchmark::State &state)
{
    Fixture &f = fixture();
    int rows = 0;
    for (auto _ : state) {
        SyncLogModel model;
        model.setEntries(logEntries(*f.database));
        rows = model.rowCount();
        benchmark::DoNotOptimize(rows);
    }
    if (rows != kEvents)
        state.SkipWithError("not every event was listed");
}

// The next history during a sync: one new event on top, one event refused.
void BM_MergeFollowingHistory(benchmark::State &state)
{
    Fixture &f = fixture();
    const std::vector<SyncLogEntry> first = logEntries(*f.database);
    std::vector<SyncLogEntry> next = first;
    next.pop_back();
    next[5000].event.lastError = QStringLiteral("Sunucu olayı reddetti.");
    SyncLogEntry fresh = next.front();
    fresh.event.id = QStringLiteral("ev-new");
    next.insert(next.begin(), fresh);
    for (auto _ : state) {
        state.PauseTiming();
        SyncLogModel model;
        model.setEntries(first);
        std::vector<SyncLogEntry> copy = next;
        state.ResumeTiming();
        model.setEntries(std::move(copy));
        benchmark::DoNotOptimize(model.rowCount());
    }
}

// One painted frame of the list, at 20 positions from top to bottom.
void BM_ScrollFrames(benchmark::State &state)
{
    Fixture &f = fixture();
    SyncLogModel model;
    model.setEntries(logEntries(*f.database));
    QListView view;
    view.setUniformItemSizes(true);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.setModel(&model);
    view.setItemDelegate(new SyncLogDelegate(&view));
    view.resize(1100, 700);
    view.show();
    QApplication::processEvents();
    QScrollBar *bar = view.verticalScrollBar();
    QPixmap frame(view.viewport()->size());
    for (auto _ : state) {
        for (int step = 0; step < 20; ++step) {
            bar->setValue(bar->maximum() * step / 19);
            view.viewport()->render(&frame);
        }
    }
    state.counters["frames"] = benchmark::Counter(double(state.iterations() * 20), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_RawSqliteReadRows)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_BuildLogModel)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_MergeFollowingHistory)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_ScrollFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

} // namespace

int main(int argc, char **argv)
{
    bench::BenchmarkRun run;
    run.prepare = [] { fixture(); };
    run.ratios = [](const bench::RatioReporter &reporter) {
        reporter.printRatio("BM_BuildLogModel", "BM_RawSqliteReadRows", "log model / raw reads");
    };
    // The list is painted off screen.
    return bench::runUiBenchmarks(argc, argv, run);
}
