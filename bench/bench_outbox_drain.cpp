// Draining N waiting outbox events through the push path's store calls, in
// process (the stand-in's network time would hide the database's): take a
// batch with pendingEvents, record it with markEventsDelivered and repeat until
// nothing is left, as a push run does. One in ten events belongs to another
// user, so the selection must keep skipping them. In the same run, raw sqlite3
// does the same drain with the same statements (every batch chosen by one
// query over the waiting rows, then delivered). Each prints the cost per event;
// a linear drain keeps it flat from 1,000 to 100,000 events.
#include "bench/bench_support.h"
#include "core/database/app_database.h"
#include "core/database/migration.h"
#include "core/database/schema/reference_tables.h"
#include "core/support/text_util.h"

#include <QTimeZone>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>
#include <vector>

using namespace kav;

namespace {

// The same id goes into the cached user, the payloads' _actor_id and the raw query's first
// parameter. If these differed, the selections would not find the nine in ten events that both
// drains count on.
const QString kUserId = QStringLiteral("usr-drain");
const QString kOtherUserId = QStringLiteral("usr-other");

using kav::bench::wait;

AuthenticatedUserData drainUser()
{
    return {kUserId,
            QStringLiteral("Bench"),
            QStringLiteral("bench@example.com"),
            std::nullopt,
            QStringLiteral("staff"),
            {QString::fromLatin1(db::kCentralBranchId)},
            {QStringLiteral("student_create"), QStringLiteral("student_edit")}};
}

// N payment events, one second apart, every tenth of the other user.
void fillOutbox(db::Connection &c, int count)
{
    // A fixed start gives each run the same rows. Event i occurs i seconds later, so event 70 is
    // stamped 09:01:10 and time order equals insertion order.
    const QDateTime base(QDate(2025, 3, 1), QTime(9, 0), QTimeZone::utc());
    // One transaction covers the whole fill, so up to 100,000 inserts share a single commit.
    db::Transaction tx(c);
    for (int i = 0; i < count; ++i) {
        const QString payment = QStringLiteral("pay-%1").arg(i);
        // The other user gets i = 9, 19, 29 and so on: 100 of 1,000 events, spread evenly through
        // the time order rather than gathered at one end. The raw selection reads _actor_id back
        // out of this JSON.
        Json payload = {{"payment_id", toStd(payment)},
                        {"student_id", "stu-1"},
                        {"branch_id", db::kCentralBranchId},
                        {"amount_cents", 25000},
                        {"method", "cash"},
                        {"_actor_id", toStd(i % 10 == 9 ? kOtherUserId : kUserId)},
                        {"_base_revision", 0}};
        // Each event has a payment of its own as its aggregate, so delivering n events touches n
        // different revision keys.
        db::OutboxEventsTable().insert(c, db::OutboxEventsCompanion::insert(
                                              QStringLiteral("ev-%1").arg(i), QStringLiteral("payment"), payment,
                                              QStringLiteral("payment.created"), jsonText(payload), base.addSecs(i)));
    }
    tx.commit();
}

// Returns how many events were delivered. The loop ends only on an empty batch, so it relies on
// markEventsDelivered taking the recorded events out of the next pendingEvents result. The
// database is borrowed and must outlive the coroutine.
QCoro::Task<int> drain(AppDatabase *database)
{
    int delivered = 0;
    for (;;) {
        const std::vector<db::OutboxEvent> batch = co_await database->pendingEvents();
        if (batch.empty())
            break;
        QStringList ids;
        for (const db::OutboxEvent &event : batch)
            ids << event.id;
        // The whole batch shares one revision, one above the count delivered before it. It starts
        // at 1 and rises with every batch, because an empty batch never gets here.
        co_await database->markEventsDelivered(ids, qint64(delivered + 1));
        delivered += int(batch.size());
    }
    co_return delivered;
}

void BM_DrainOutbox(benchmark::State &state)
{
    const int count = int(state.range(0));
    // The integer division matches the i % 10 == 9 rule in fillOutbox exactly: 1,000 events leave
    // 900, and 15 would leave 14.
    const int mine = count - count / 10;
    bench::MainThreadCpu cpu(state);
    for (auto _ : state) {
        cpu.pause();
        // A drain uses up its events, so each iteration needs a new database. Building and filling
        // it stays between pause and resume.
        auto database = std::make_unique<AppDatabase>(db::DatabaseExecutor::inMemory());
        // pendingEvents is called without a user, so the signed-in user has to be stored before
        // the drain starts.
        wait(database->cacheAuthenticatedUser(drainUser()));
        wait(database->executor().run([count](db::Connection &c) { fillOutbox(c, count); }));
        cpu.resume();
        const int delivered = wait(drain(database.get()));
        cpu.pause();
        // An unequal count means that events were left over or that the other user's were taken
        // too; either would make the cost per event meaningless.
        if (delivered != mine)
            state.SkipWithError("the drain left events behind");
        // Destroyed while paused, so that the teardown is not charged to the drain.
        database.reset();
        cpu.resume();
    }
    cpu.finish();
    // The inverted rate is time divided by events. Twenty iterations of 900 events are 18,000, so
    // 0.9 s in total would show as 50 µs per event. Skipped events are not in the divisor, though
    // their cost is in the time.
    state.counters["per_event"] = benchmark::Counter(double(state.iterations()) * mine,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same drain with raw sqlite3: the selection query of every batch, the
// full rows of its ids, then the delivery stamp and the revision upsert.
void BM_RawSqliteDrain(benchmark::State &state)
{
    const int count = int(state.range(0));
    const int mine = count - count / 10;
    const std::string user = kUserId.toStdString();
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3 *handle = nullptr;
        sqlite3_open(":memory:", &handle);
        {
            // The wrapper is needed only for the schema and the rows. The handle stays open after
            // this block for the raw statements.
            db::Connection conn(handle);
            db::migrate(conn);
            fillOutbox(conn, count);
        }
        state.ResumeTiming();
        auto prepare = [&](const char *sql) {
            sqlite3_stmt *stmt = nullptr;
            sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr);
            return stmt;
        };
        // Compiling the four statements falls inside the timed part, once per drain. With 900
        // events of the user, LIMIT 100 gives nine full batches and a tenth, empty query that ends
        // the loop.
        sqlite3_stmt *select = prepare(
            "SELECT o.id FROM outbox_events o WHERE o.delivered_at IS NULL AND NOT EXISTS (SELECT 1 FROM "
            "outbox_resolutions r WHERE r.event_id = o.id) AND (json_extract(o.payload_json, '$._actor_id') = ?1 OR "
            "(json_extract(o.payload_json, '$._actor_id') IS NULL AND ?2 = 1) OR (?3 = 1 AND EXISTS (SELECT 1 FROM "
            "outbox_recoveries rc WHERE rc.event_id = o.id AND rc.approved_by = ?1))) ORDER BY o.occurred_at, "
            "o.rowid LIMIT 100");
        sqlite3_stmt *row = prepare("SELECT * FROM outbox_events WHERE id = ?");
        sqlite3_stmt *deliver = prepare("UPDATE outbox_events SET delivered_at = ?, last_error = NULL WHERE id = ?");
        sqlite3_stmt *revision = prepare(
            "INSERT INTO sync_revisions(aggregate_type, aggregate_id, revision) SELECT aggregate_type, aggregate_id, "
            "? FROM outbox_events WHERE id = ? ON CONFLICT(aggregate_type, aggregate_id) DO UPDATE SET revision = "
            "MAX(revision, excluded.revision)");
        int delivered = 0;
        std::vector<std::string> ids;
        for (;;) {
            ids.clear();
            sqlite3_bind_text(select, 1, user.c_str(), int(user.size()), SQLITE_STATIC);
            // Zero here and in the next parameter switches off the branches for events without an
            // actor and for approved recoveries, leaving only the match on the user's id.
            sqlite3_bind_int(select, 2, 0);
            sqlite3_bind_int(select, 3, 0);
            // The ids are copied because SQLite's text pointer is valid only until the next step
            // or reset. Collecting them all first also ends the read before the updates change the
            // rows it selects by.
            while (sqlite3_step(select) == SQLITE_ROW)
                ids.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(select, 0)));
            sqlite3_reset(select);
            if (ids.empty())
                break;
            for (const std::string &id : ids) {
                // SQLITE_STATIC makes SQLite keep the pointer without copying, so ids must stay
                // unchanged until the statement has run.
                sqlite3_bind_text(row, 1, id.c_str(), int(id.size()), SQLITE_STATIC);
                while (sqlite3_step(row) == SQLITE_ROW)
                    benchmark::DoNotOptimize(sqlite3_column_text(row, 5));
                sqlite3_reset(row);
            }
            // The stamps of a batch share one commit. The revision upserts further down run after
            // it, each in its own implicit transaction.
            sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
            for (const std::string &id : ids) {
                sqlite3_bind_int64(deliver, 1, 1756728000);
                sqlite3_bind_text(deliver, 2, id.c_str(), int(id.size()), SQLITE_STATIC);
                sqlite3_step(deliver);
                // A statement must be reset before it can be bound again; its old bindings survive
                // the reset and are overwritten in the next round.
                sqlite3_reset(deliver);
            }
            sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
            for (const std::string &id : ids) {
                // Same numbering as in drain: 1, 101, 201 for full batches, since delivered grows
                // only after the loop.
                sqlite3_bind_int64(revision, 1, delivered + 1);
                sqlite3_bind_text(revision, 2, id.c_str(), int(id.size()), SQLITE_STATIC);
                sqlite3_step(revision);
                sqlite3_reset(revision);
            }
            delivered += int(ids.size());
        }
        // sqlite3_close refuses to close a connection that still has unfinalized statements, so
        // they go first.
        for (sqlite3_stmt *stmt : {select, row, deliver, revision})
            sqlite3_finalize(stmt);
        state.PauseTiming();
        if (delivered != mine)
            state.SkipWithError("the raw drain left events behind");
        sqlite3_close(handle);
        state.ResumeTiming();
    }
    state.counters["per_event"] = benchmark::Counter(double(state.iterations()) * mine,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Median of a few drains where a drain is short.
BENCHMARK(BM_DrainOutbox)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(20);
BENCHMARK(BM_DrainOutbox)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(3);
BENCHMARK(BM_DrainOutbox)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(1);
BENCHMARK(BM_RawSqliteDrain)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(20);
// One iteration here against three for the store; per_event divides by the iterations, so the
// figures remain comparable.
BENCHMARK(BM_RawSqliteDrain)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(1);
BENCHMARK(BM_RawSqliteDrain)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return kav::bench::runBenchmarks(argc, argv, [](const kav::bench::RatioReporter &r) {
        r.printRatios({"1000", "10000", "100000"}, {{"BM_DrainOutbox", "BM_RawSqliteDrain", "drain / raw drain"}},
                      [](const std::string &n) { return " of " + n + " events"; });
        // The last argument scales for the event counts: a drain of 100,000 that takes 150 times
        // as long as one of 1,000 gives 150 × 0.01 = 1.5.
        r.printRatio("BM_DrainOutbox/100000", "BM_DrainOutbox/1000",
                     "drain per event at 100,000 / at 1,000 (1.0 is linear)", 1000.0 / 100000.0);
    });
}
