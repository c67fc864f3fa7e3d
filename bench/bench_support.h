#pragma once

// Shared by the benchmark programs: running a task to completion outside any
// coroutine, seeded database files and the scopes on them, and the usual benchmark
// main with a Qt application.

#include "core/database/app_database.h"
#include "core/providers/provider_scope.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>
#include <sqlite3.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>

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

// Keeps each benchmark's mean real time, for the ratios a program prints at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            // With repetitions the mean stands for the benchmark.
            if (run.run_type == Run::RT_Iteration && !times.count(run.run_name.function_name))
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean")
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints "<label>: ours / raw" when both benchmarks ran.
    void printRatio(const std::string &ours, const std::string &raw, const char *label) const
    {
        const auto o = times.find(ours);
        const auto r = times.find(raw);
        if (o != times.end() && r != times.end() && r->second > 0)
            std::printf("%s: %.2f\n", label, o->second / r->second);
    }

    std::map<std::string, double> times;
};

// Runs every registered benchmark under a QCoreApplication.
inline int runBenchmarks(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace kav::bench
