#pragma once

// Shared by the benchmark programs: running a task to completion outside any
// coroutine, seeded database files and the scopes on them, CPU of the main thread
// beside the whole process, cold runs, ratios of medians, and the usual benchmark
// main with a Qt application.

#include "core/database/app_database.h"
#include "core/database/schema/raw_sync_tables.h"
#include "core/providers/provider_scope.h"
#include "core/support/local_zone.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace kav::bench {

// Runs the event loop until the task completes; gives its result or rethrows its error.
template <typename T> T wait(QCoro::Task<T> task)
{
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> out;
    std::exception_ptr error;
    QEventLoop loop;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                out = true;
            } else {
                out.emplace(co_await std::move(task));
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto t = runner();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*out);
}

// Turns the event loop until `done` holds, sleeping while no event is due. (The
// processEvents overload with a time limit never sleeps: waiting with it spins the
// thread, and the spinning would count as the work's CPU and take a core from it.)
inline void waitUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// The longest stretch the UI thread spent without returning to its event loop while
// the probe ran: a 1 ms timer notes the time between two turns of the loop (so a
// stretch reads up to 1 ms long; a zero timer would keep the thread spinning and
// count that as the page's CPU).
class UiHold {
public:
    UiHold()
    {
        m_probe.setInterval(1);
        m_probe.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_probe, &QTimer::timeout, [this] { note(); });
    }
    void start()
    {
        m_gap.start();
        m_probe.start();
    }
    // Work done outside the loop (a constructor, a direct call) ends here too.
    void note() { m_longest = std::max(m_longest, m_gap.restart()); }
    void stop()
    {
        note();
        m_probe.stop();
    }
    qint64 longestMs() const { return m_longest; }

private:
    QTimer m_probe;
    QElapsedTimer m_gap;
    qint64 m_longest = 0;
};

// Writes a database file at `path` and fills it with `seed` in one call.
inline void seedDatabaseFile(const QString &path, const std::function<void(db::Connection &)> &seed)
{
    AppDatabase database(db::DatabaseExecutor::onFile(path));
    wait(database.executor().run([&seed](db::Connection &c) {
        seed(c);
        return 0;
    }));
    wait(database.close());
}

// A scope's overrides on the file at `path` with `clock` and a server that never answers.
inline ProviderScope::Overrides fileScopeOverrides(const QString &path, Clock *clock)
{
    ProviderScope::Overrides o;
    o.database = [path] { return std::make_unique<AppDatabase>(db::DatabaseExecutor::onFile(path)); };
    o.clock = clock;
    o.apiBaseUrl = QStringLiteral("http://127.0.0.1:9/");
    return o;
}

// Steps through the prepared statement reading every column of every row, then
// finalises it; the sum of what was read keeps the reads from being optimised away.
inline qint64 readEveryColumn(sqlite3_stmt *stmt)
{
    qint64 touched = 0;
    const int columns = sqlite3_column_count(stmt);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int i = 0; i < columns; ++i) {
            if (sqlite3_column_type(stmt, i) == SQLITE_TEXT)
                touched += sqlite3_column_bytes(stmt, i) + (sqlite3_column_text(stmt, i) != nullptr);
            else
                touched += sqlite3_column_int64(stmt, i);
        }
    }
    sqlite3_finalize(stmt);
    return touched;
}

// Runs `sql` on a raw connection; SQLite's message, with the statement, is thrown on failure.
inline void exec(sqlite3 *db, const std::string &sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(message + " in " + sql);
    }
}

// An in-memory raw database with the application's tables (mapped tables from their
// descriptions, the raw sync tables from their statements) and the branch row that
// `insertBranch` writes, for raw sqlite3 to do the same work as the store.
inline sqlite3 *rawSchemaDatabase(const std::string &insertBranch)
{
    sqlite3 *db = nullptr;
    sqlite3_open(":memory:", &db);
    exec(db, "PRAGMA foreign_keys = ON");
    for (const db::TableInfo *table : AppDatabase::allSchemaEntities())
        exec(db, table->createTableSql().toStdString());
    exec(db, insertBranch);
    for (const QString &statement : db::rawSyncSchemaStatements())
        exec(db, statement.toStdString());
    return db;
}

// CPU time of the calling thread and of the whole process (every thread), in ms.
inline double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
inline double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The benchmarks register with MeasureProcessCPUTime(), so their CPU column counts
// every thread; this keeps the main (UI) thread's own share of the timed part beside
// it as the counter `main_cpu_ms` per iteration. Made right before the timed loop;
// pause() and resume() stand for State::PauseTiming() and ResumeTiming().
class MainThreadCpu {
public:
    explicit MainThreadCpu(benchmark::State &state)
        : m_state(state)
        , m_started(threadCpuMs())
    {}
    void pause()
    {
        m_state.PauseTiming();
        m_total += threadCpuMs() - m_started;
    }
    void resume()
    {
        m_started = threadCpuMs();
        m_state.ResumeTiming();
    }
    // Right after the timed loop.
    void finish()
    {
        m_total += threadCpuMs() - m_started;
        m_state.counters["main_cpu_ms"] =
            m_total / double(std::max<benchmark::IterationCount>(m_state.iterations(), 1));
    }

private:
    benchmark::State &m_state;
    double m_started;
    double m_total = 0;
};

// Takes `--name` out of the arguments; true when it was there.
inline bool takeFlag(int &argc, char **argv, const char *name)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) {
            std::memmove(argv + i, argv + i + 1, sizeof(char *) * size_t(argc - i));
            --argc;
            return true;
        }
    return false;
}

// Takes `--name=N` out of the arguments; `fallback` when it was not there.
inline int takeNumber(int &argc, char **argv, const char *name, int fallback)
{
    const size_t size = std::strlen(name);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], name, size) == 0 && argv[i][size] == '=') {
            const int value = std::atoi(argv[i] + size + 1);
            std::memmove(argv + i, argv + i + 1, sizeof(char *) * size_t(argc - i));
            --argc;
            return value;
        }
    return fallback;
}

// Cold first loads open a fresh connection each run, so SQLite's own page cache is
// empty; the files stay in the OS page cache unless `--drop-caches` was given (root
// only), which writes back and drops that cache before each cold run.
inline bool g_dropPageCache = false;

// Drops the OS page cache when asked; true when it was dropped.
inline bool dropPageCacheIfAsked()
{
    if (!g_dropPageCache)
        return false;
    ::sync();
    QFile control(QStringLiteral("/proc/sys/vm/drop_caches"));
    return control.open(QIODevice::WriteOnly) && control.write("1\n") == 2;
}

// Before a cold run, outside the timing: the counter `page_cache_dropped` tells which
// kind of cold the run was.
inline void prepareColdRun(benchmark::State &state, MainThreadCpu *cpu = nullptr)
{
    cpu ? cpu->pause() : state.PauseTiming();
    state.counters["page_cache_dropped"] = dropPageCacheIfAsked() ? 1 : 0;
    cpu ? cpu->resume() : state.ResumeTiming();
}

// Keeps every repetition's real time per benchmark (its name with the arguments), for
// the ratios of medians a program prints at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0)
                m_samples[keyOf(run)].push_back(run.real_accumulated_time / double(run.iterations) * 1e3);
        ConsoleReporter::ReportRuns(runs);
    }

    // "BM_Name" or "BM_Name/arg:1/other:2", without the timing suffixes.
    static std::string keyOf(const Run &run)
    {
        return run.run_name.args.empty() ? run.run_name.function_name
                                         : run.run_name.function_name + "/" + run.run_name.args;
    }

    // The median real time in ms over the repetitions; negative when it did not run.
    double medianMs(const std::string &key) const
    {
        const auto found = m_samples.find(key);
        if (found == m_samples.end() || found->second.empty())
            return -1;
        std::vector<double> values = found->second;
        std::sort(values.begin(), values.end());
        const size_t mid = values.size() / 2;
        return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
    }

    // Prints "<label>: <ours / raw × scale> (ours <median> ms [min–max], raw ...; n runs)"
    // when both ran.
    void printRatio(const std::string &ours, const std::string &raw, const std::string &label, double scale = 1.0) const
    {
        const double o = medianMs(ours);
        const double r = medianMs(raw);
        if (o < 0 || r <= 0)
            return;
        std::printf("%s: %.2f (medians: %s, %s)\n", label.c_str(), o / r * scale, spread(ours).c_str(),
                    spread(raw).c_str());
    }

    struct Ratio {
        std::string ours, raw, label;
    };
    // Each ratio at each argument: "/<argument>" follows both names, and the label ends
    // with `where(argument)`.
    void printRatios(const std::vector<std::string> &arguments, const std::vector<Ratio> &ratios,
                     const std::function<std::string(const std::string &)> &where) const
    {
        for (const std::string &argument : arguments)
            for (const Ratio &ratio : ratios)
                printRatio(ratio.ours + "/" + argument, ratio.raw + "/" + argument, ratio.label + where(argument));
    }

private:
    std::string spread(const std::string &key) const
    {
        const std::vector<double> &values = m_samples.at(key);
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        auto ms = [](double value) {
            char text[32];
            std::snprintf(text, sizeof text, value >= 100 ? "%.0f" : "%.3g", value);
            return std::string(text);
        };
        return ms(medianMs(key)) + " ms [" + ms(*low) + "-" + ms(*high) + "] of " + std::to_string(values.size());
    }

    std::map<std::string, std::vector<double>> m_samples;
};

// A fixture made at its first use, so that seeding stays out of the timing, and let
// go by reset() while the application still stands.
template <typename T> class Lazy {
public:
    T &operator()()
    {
        if (!m_value)
            m_value = std::make_unique<T>();
        return *m_value;
    }
    void reset() { m_value.reset(); }

private:
    std::unique_ptr<T> m_value;
};

// What a program adds to the usual run of its benchmarks.
struct BenchmarkRun {
    // Before the runs: seeding that is not to be measured.
    std::function<void()> prepare;
    // After the runs, with the repetitions' times.
    std::function<void(const RatioReporter &)> ratios;
    // After benchmark::Shutdown, while the application still stands: fixtures let go.
    std::function<void()> release;
};

// The part of main after the application is made; `argc` is the one it was made with.
inline int runUnderApplication(int &argc, char **argv, const BenchmarkRun &run)
{
    benchmark::Initialize(&argc, argv);
    if (run.prepare)
        run.prepare();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (run.ratios)
        run.ratios(reporter);
    benchmark::Shutdown();
    if (run.release)
        run.release();
    return 0;
}

// Runs every registered benchmark under a QCoreApplication, then `ratios` with the
// repetitions' times. `--drop-caches` is taken for the cold runs.
inline int runBenchmarks(int argc, char **argv, const std::function<void(const RatioReporter &)> &ratios = {})
{
    // As the application's host program does.
    pinLocalZoneFile();
    g_dropPageCache = takeFlag(argc, argv, "--drop-caches");
    QCoreApplication app(argc, argv);
    return runUnderApplication(argc, argv, {.ratios = ratios});
}

} // namespace kav::bench
