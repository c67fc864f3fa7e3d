// Student overviews of one branch with 5,000 and with 20,000 students (two plans,
// four payments and thirty attendance marks each; nine plans in ten with lesson days
// and a lesson calendar of their own, about 4 KiB of text each; the second run gives
// two plans in ten one shared calendar text and the rest none): _loadStudentOverviews
// (grouped sums, lesson days, policies, calendars, the debt rules) versus raw sqlite3
// merely reading those rows, on the same file in the same run.
// - Cold: a fresh AppDatabase (a new connection, its calendars not yet parsed) opened
//   and read, as the application's first load, against a fresh raw connection
//   reading the rows. The file stays in the OS page cache unless --drop-caches.
// - Warm: the load repeated on one connection (the calendars kept from the last run),
//   against the raw reads repeated on one connection.
// Also timed: one plan's calendar changed through the store, then the overviews read
// again, and that followed by the home page's figures from the new list. Prints the
// ratios and the peak resident memory one run adds, per student.
#include "bench/bench_centre.h"
#include "bench/bench_support.h"
#include "core/database/app_database.h"
#include "features/home/home_rules.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

using namespace kav;

namespace {

const QString kBranch = QString::fromLatin1(db::kCentralBranchId);

class BenchDatabase : public AppDatabase {
public:
    using AppDatabase::_loadStudentOverviews;
    using AppDatabase::AppDatabase;
};

using kav::bench::wait;
using Calendars = bench::CentreShape::Calendars;

bench::CentreShape shapeOf(int students, int calendars)
{
    bench::CentreShape shape;
    shape.students = students;
    shape.payments = students * 4;
    shape.calendars = calendars ? Calendars::Shared : Calendars::Distinct;
    return shape;
}

struct Fixture {
    QTemporaryDir dir;
    QString path;
    bench::CentreShape shape;
    std::unique_ptr<BenchDatabase> database;

    Fixture(int students, int calendars)
        : shape(shapeOf(students, calendars))
    {
        path = dir.filePath(QStringLiteral("overviews.sqlite"));
        bench::seedDatabaseFile(path, [this](db::Connection &c) { bench::seedCentre(c, shape); });
        database = std::make_unique<BenchDatabase>(db::DatabaseExecutor::onFile(path));
    }
};

Fixture &fixture(int students, int calendars)
{
    static std::map<std::pair<int, int>, std::unique_ptr<Fixture>> fixtures;
    auto &f = fixtures[{students, calendars}];
    if (!f)
        f = std::make_unique<Fixture>(students, calendars);
    return *f;
}

// A line of /proc/self/status in KiB (Linux), -1 when unreadable.
double statusKiB(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toDouble();
    return -1;
}

// Resident memory the call adds at its peak, in KiB: freed heap is handed back
// first, so memory kept from earlier runs does not hide the call's own.
template <typename F> double peakAddedKiB(F &&call)
{
    malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    clear.close();
    const double before = statusKiB("VmRSS:");
    call();
    return statusKiB("VmHWM:") - before;
}

const std::string kRawBranch = kBranch.toStdString();

// Warm: one connection, its page cache kept between runs.
void BM_RawSqliteReadRows(benchmark::State &state)
{
    const int students = int(state.range(0));
    Fixture &f = fixture(students, int(state.range(1)));
    sqlite3 *handle = nullptr;
    sqlite3_open_v2(f.path.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::readCentreRows(handle, kRawBranch));
    state.counters["peak_KiB_per_student"] =
        peakAddedKiB([&] { bench::readCentreRows(handle, kRawBranch); }) / students;
    sqlite3_close(handle);
}

// Cold: a connection opened for each run.
void BM_RawSqliteReadRowsCold(benchmark::State &state)
{
    const int students = int(state.range(0));
    Fixture &f = fixture(students, int(state.range(1)));
    for (auto _ : state) {
        bench::prepareColdRun(state);
        benchmark::DoNotOptimize(bench::readCentreRowsCold(f.path, kRawBranch));
    }
}

// Warm: the calendars were parsed by an earlier run on the same connection.
void BM_LoadStudentOverviews(benchmark::State &state)
{
    const int students = int(state.range(0));
    Fixture &f = fixture(students, int(state.range(1)));
    wait(f.database->_loadStudentOverviews(kBranch));
    size_t listed = 0;
    bench::MainThreadCpu cpu(state);
    for (auto _ : state) {
        auto overviews = wait(f.database->_loadStudentOverviews(kBranch));
        listed = overviews.size();
        benchmark::DoNotOptimize(overviews.data());
    }
    cpu.finish();
    if (listed != size_t(students))
        state.SkipWithError("not every student was listed");
    state.counters["peak_KiB_per_student"] =
        peakAddedKiB([&] { benchmark::DoNotOptimize(wait(f.database->_loadStudentOverviews(kBranch)).size()); }) /
        students;
}

// Cold, as the application's first load: a fresh store on the file, opened and read.
void BM_LoadStudentOverviewsCold(benchmark::State &state)
{
    const int students = int(state.range(0));
    Fixture &f = fixture(students, int(state.range(1)));
    auto firstLoad = [&f] {
        BenchDatabase database(db::DatabaseExecutor::onFile(f.path));
        const size_t listed = wait(database._loadStudentOverviews(kBranch)).size();
        wait(database.close());
        return listed;
    };
    size_t listed = 0;
    bench::MainThreadCpu cpu(state);
    for (auto _ : state) {
        bench::prepareColdRun(state, &cpu);
        auto database = std::make_unique<BenchDatabase>(db::DatabaseExecutor::onFile(f.path));
        listed = wait(database->_loadStudentOverviews(kBranch)).size();
        cpu.pause();
        wait(database->close());
        database.reset();
        cpu.resume();
    }
    cpu.finish();
    if (listed != size_t(students))
        state.SkipWithError("not every student was listed");
    state.counters["peak_KiB_per_student"] = peakAddedKiB([&] { benchmark::DoNotOptimize(firstLoad()); }) / students;
}

// The n-th run's plan (one with lesson days) gets its calendar written through the
// store (a lesson cancelled or restored).
void changeOnePlan(Fixture &f, int n)
{
    int plan = (n * 7919) % f.shape.plans();
    plan += plan % 10 == 0; // not an open-ended one
    const QString planId = bench::centreId('e', plan);
    const QString text = bench::centreCalendar(plan, f.shape, n % 2 ? 5 : 4);
    wait(f.database->executor().run([planId, text](db::Connection &c) {
        db::Transaction tx(c);
        c.execute(QStringLiteral("UPDATE enrollments SET lesson_schedule = ? WHERE id = ?"), {text, planId});
        c.markChanged(QSet<QString>{QStringLiteral("enrollments")});
        tx.commit();
        return 0;
    }));
}

// One plan's calendar changed, then the overviews read again.
void BM_OverviewsAfterOnePlanChange(benchmark::State &state)
{
    const int students = int(state.range(0));
    Fixture &f = fixture(students, int(state.range(1)));
    wait(f.database->_loadStudentOverviews(kBranch));
    int n = 0;
    bench::MainThreadCpu cpu(state);
    for (auto _ : state) {
        changeOnePlan(f, n++);
        benchmark::DoNotOptimize(wait(f.database->_loadStudentOverviews(kBranch)).size());
    }
    cpu.finish();
}

// As above, and the home page's figures from the new list as the stream shares it
// (the day's payments and registrations, grades, the finished and the debtors).
// `figures_ms`: the figures' own share per run.
void BM_HomeFiguresAfterOnePlanChange(benchmark::State &state)
{
    const int students = int(state.range(0));
    Fixture &f = fixture(students, int(state.range(1)));
    const auto payments = wait(f.database->executor().run([](db::Connection &c) {
        return db::PaymentsTable().select(c, QStringLiteral("WHERE branch_id = ? AND deleted_at IS NULL"), {kBranch});
    }));
    // A day of the seeded range with registrations and no payments, as most days have few.
    const QDateTime now = QDateTime(QDate(2025, 2, 28), QTime(15, 0));
    int n = 0;
    double figuresMs = 0;
    std::size_t shown = 0;
    bench::MainThreadCpu cpu(state);
    for (auto _ : state) {
        changeOnePlan(f, n++);
        const SharedOverviews list =
            std::make_shared<const std::vector<StudentOverview>>(wait(f.database->_loadStudentOverviews(kBranch)));
        const auto started = std::chrono::steady_clock::now();
        const HomeFigures figures = homeFigures(list, payments, now);
        figuresMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        shown = figures.continuing.size() + figures.currentDebtors.size();
        benchmark::DoNotOptimize(shown);
    }
    cpu.finish();
    if (shown == 0)
        state.SkipWithError("the figures counted no one");
    state.counters["figures_ms"] = figuresMs / double(std::max<int>(n, 1));
}

constexpr int kSizes[] = {5000, 20000};

void sizesAndCalendars(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"students", "shared"});
    for (int calendars : {0, 1})
        for (int students : kSizes)
            b->Args({students, calendars});
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}

void warm(benchmark::internal::Benchmark *b)
{
    sizesAndCalendars(b);
    b->MinWarmUpTime(0.5)->MinTime(2);
}

// A cold run is a first load: nothing to warm up.
void cold(benchmark::internal::Benchmark *b)
{
    sizesAndCalendars(b);
    b->MinTime(1);
}

BENCHMARK(BM_RawSqliteReadRowsCold)->Apply(cold);
BENCHMARK(BM_LoadStudentOverviewsCold)->Apply(cold);
BENCHMARK(BM_RawSqliteReadRows)->Apply(warm);
BENCHMARK(BM_LoadStudentOverviews)->Apply(warm);
BENCHMARK(BM_OverviewsAfterOnePlanChange)->Apply(warm);
BENCHMARK(BM_HomeFiguresAfterOnePlanChange)->Apply(warm);

void printRatios(const bench::RatioReporter &reporter)
{
    reporter.printRatios(
        {"students:5000/shared:0", "students:20000/shared:0", "students:5000/shared:1", "students:20000/shared:1"},
        {{"BM_LoadStudentOverviewsCold", "BM_RawSqliteReadRowsCold",
          "first load (cold) / raw reads on a fresh connection"},
         {"BM_LoadStudentOverviews", "BM_RawSqliteReadRows", "load (warm) / raw reads on one connection"},
         {"BM_OverviewsAfterOnePlanChange", "BM_RawSqliteReadRows",
          "load after one plan's calendar changed / raw reads on one connection"},
         {"BM_HomeFiguresAfterOnePlanChange", "BM_RawSqliteReadRows",
          "home figures after one plan's calendar changed / raw reads on one connection"}},
        [](const std::string &args) { return " at " + args; });
}

} // namespace

int main(int argc, char **argv)
{
    // Each file is seeded at its first benchmark, outside the timed loop.
    return bench::runBenchmarks(argc, argv, printRatios);
}
