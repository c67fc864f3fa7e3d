// Inserting 10,000 rows in one transaction: through the database executor and
// the access layer versus raw sqlite3 prepared statements, in the same run.
#include "bench/bench_support.h"
#include "core/database/executor.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

using namespace kav::db;

namespace {
// Each iteration of either benchmark opens an empty in-memory database, creates the table and
// fills it in one transaction, so setup is timed along with the inserts. Both paths draw on one
// shared set of inputs and use the same SQL and numbers. The ratio printed at the end compares
// like with like only while these stay in step.
constexpr int kRows = 10000;
const char *kCreate = "CREATE TABLE t(id TEXT NOT NULL, name TEXT NOT NULL, amount INTEGER NOT NULL, "
                      "created_at INTEGER NOT NULL, PRIMARY KEY(id))";

// Inputs are built once, outside the measured loops, for both paths.
struct Inputs {
    std::vector<std::string> ids, names;
    std::vector<QString> qids, qnames;
    Inputs()
    {
        // Index i names the same row in all four vectors: 42 gives "id-42" and "Öğrenci 42", as
        // UTF-8 and as QString.
        for (int i = 0; i < kRows; ++i) {
            ids.push_back("id-" + std::to_string(i));
            names.push_back("Öğrenci " + std::to_string(i));
            qids.push_back(QString::fromStdString(ids.back()));
            qnames.push_back(QString::fromStdString(names.back()));
        }
    }
};
const Inputs &inputs()
{
    static const Inputs in;
    return in;
}

using kav::bench::wait;

void BM_RawSqlite(benchmark::State &state)
{
    for (auto _ : state) {
        sqlite3 *db = nullptr;
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr);
        // Without an open transaction, SQLite would commit after every insert.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t(id, name, amount, created_at) VALUES (?, ?, ?, ?)", -1, &stmt, nullptr);
        const Inputs &in = inputs();
        for (int i = 0; i < kRows; ++i) {
            sqlite3_bind_text(stmt, 1, in.ids[i].c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 2, in.names[i].c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(stmt, 3, i * 100);
            // The last row gives 1700009999, which still fits a 32-bit int.
            sqlite3_bind_int64(stmt, 4, 1700000000 + i);
            sqlite3_step(stmt);
            // A stepped statement must be reset before it can be bound again.
            sqlite3_reset(stmt);
        }
        // sqlite3_close refuses with SQLITE_BUSY while a statement is still unfinalized.
        sqlite3_finalize(stmt);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Executor(benchmark::State &state)
{
    kav::bench::MainThreadCpu cpu(state);
    for (auto _ : state) {
        auto ex = DatabaseExecutor::inMemory();
        ex->setMigration([](Connection &c) { c.execute(QString::fromUtf8(kCreate)); });
        // Waiting inside the loop keeps the whole job, commit included, within its iteration.
        wait(ex->run([](Connection &c) {
            Transaction tx(c);
            const QString sql = QStringLiteral("INSERT INTO t(id, name, amount, created_at) VALUES (?, ?, ?, ?)");
            const Inputs &in = inputs();
            for (int i = 0; i < kRows; ++i)
                c.execute(sql, {in.qids[i], in.qnames[i], qint64(i) * 100, qint64(1700000000 + i)});
            // The raw path has no counterpart to this call, so its cost counts towards the ratio.
            c.markChanged(QStringLiteral("t"));
            tx.commit();
            return 0;
        }));
    }
    cpu.finish();
    state.SetItemsProcessed(state.iterations() * kRows);
}

// Process CPU time covers every thread, so work done off the main thread is counted too.
BENCHMARK(BM_RawSqlite)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_Executor)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
} // namespace

int main(int argc, char **argv)
{
    return kav::bench::runBenchmarks(argc, argv, [](const kav::bench::RatioReporter &r) {
        r.printRatio("BM_Executor", "BM_RawSqlite", "executor / raw inserts");
    });
}
