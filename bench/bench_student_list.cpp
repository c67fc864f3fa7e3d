// The student list over a branch with 20,000 students (--students=N for another count),
// two plans, four payments and thirty attendance marks each, nine plans in ten with
// lesson days and a lesson calendar of their own: the time from a change in the store
// (one student's education status) to the list's table rebuilt on screen, the list's
// own share of it (a new overview list filtered, sorted and paged into the table), one
// keystroke in the search field, and the page opened on a fresh scope until its table
// shows rows (cold: a new connection parses every calendar; the file stays in the OS
// page cache unless --drop-caches), against raw sqlite3 merely reading the rows behind
// the overviews from the same file in the same run, on one connection and on a fresh
// one; and the page opened as from home, on the overviews the scope holds, until its table
// has painted rows, with the longest turn the UI thread held.
#include "bench/bench_centre.h"
#include "bench/bench_ui.h"
#include "core/database/app_database.h"
#include "core/providers/provider_scope.h"
#include "core/support/clock.h"
#include "features/students/student_list_page.h"
#include "features/students/student_table_model.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>

using namespace kav;

namespace {

int kStudents = 20000;
const QString kBranch = QString::fromLatin1(db::kCentralBranchId);
const std::string kRawBranch = kBranch.toStdString();

using kav::bench::wait;

// A scope on the seeded file and the list page on screen with its first table.
struct Fixture : bench::CentreFile {
    FakeClock clock{QDateTime(QDate(2026, 3, 1), QTime(12, 0))};
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<StudentListPage> page;
    int resets = 0;

    Fixture()
        : CentreFile(QStringLiteral("students.sqlite"), bench::recentCentreShape(kStudents, 4))
    {
        scope = std::make_unique<ProviderScope>(bench::fileScopeOverrides(path, &clock));
        StudentListPage::Hooks hooks;
        hooks.readCachedUser = []() -> QCoro::Task<std::optional<AuthUser>> { co_return std::nullopt; };
        page = std::make_unique<StudentListPage>(*scope, std::move(hooks));
        page->resize(1400, 900);
        page->show();
        StudentTableModel *model = page->content()->table()->model();
        QObject::connect(model, &QAbstractItemModel::modelReset, [this] { ++resets; });
        bench::waitUntil([model] { return model->rowCount() > 0; });
        // Every student, so each change shows in the list.
        auto *status = page->content()->statusBox();
        status->setCurrentIndex(status->findData(QStringLiteral("all")));
    }
};

bench::Lazy<Fixture> fixture;

// Warm: one connection, its page cache kept between runs.
void BM_RawSqliteReadOverviewRows(benchmark::State &state)
{
    Fixture &f = fixture();
    sqlite3 *handle = nullptr;
    sqlite3_open_v2(f.path.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::readCentreRows(handle, kRawBranch));
    sqlite3_close(handle);
}

// Cold: a connection opened for each run.
void BM_RawSqliteReadOverviewRowsCold(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        bench::prepareColdRun(state);
        benchmark::DoNotOptimize(bench::readCentreRowsCold(f.path, kRawBranch));
    }
}

// One education status changed through the store, until the table shows the new list.
void BM_StoreChangeToRebuiltTable(benchmark::State &state)
{
    Fixture &f = fixture();
    AppDatabase &database = f.scope->databaseProvider();
    int n = 0;
    bench::MainThreadCpu cpu(state);
    for (auto _ : state) {
        const int before = f.resets;
        wait(database.setStudentEducationStatus(bench::centreId('s', n % kStudents),
                                                n % 2 ? QStringLiteral("continuing") : QStringLiteral("completed")));
        ++n;
        bench::waitUntil([&f, before] { return f.resets != before; });
    }
    cpu.finish();
    if (f.page->content()->table()->model()->rowCount() != StudentTable::rowsPerPage)
        state.SkipWithError("the table did not show a full page");
}

// The list's share: a new overview list object filtered, sorted and shown as the first page.
void BM_OverviewsToRebuiltTable(benchmark::State &state)
{
    Fixture &f = fixture();
    const std::vector<StudentOverview> overviews = *f.scope->studentOverviewsProvider().value();
    bench::MainThreadCpu cpu(state);
    for (auto _ : state) {
        f.page->content()->setStudents(std::make_shared<const std::vector<StudentOverview>>(overviews));
        benchmark::DoNotOptimize(f.page->content()->table()->model()->rowCount());
    }
    cpu.finish();
}

// One keystroke: the search text grows or shrinks by a letter, until the table shows
// the result (the real time includes what the event loop then has to do).
void BM_SearchKeystroke(benchmark::State &state)
{
    Fixture &f = fixture();
    static const char *const typed[] = {"a", "ay", "ayş", "ayşe", "ayş", "ay", "a",
                                        "",  "ö",  "öğ",  "öğr",  "öğ",  "ö",  ""};
    QLineEdit *search = f.page->content()->searchField();
    size_t n = 0;
    bench::MainThreadCpu cpu(state);
    for (auto _ : state) {
        search->setText(QString::fromUtf8(typed[n++ % std::size(typed)]));
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(f.page->content()->table()->model()->rowCount());
    }
    cpu.finish();
    search->clear();
    QCoreApplication::processEvents();
}

// The page opened on a fresh scope (its overviews read anew) until the table shows rows.
void BM_OpenPage(benchmark::State &state)
{
    Fixture &f = fixture();
    bench::MainThreadCpu cpu(state);
    for (auto _ : state) {
        bench::prepareColdRun(state, &cpu);
        auto scope = std::make_unique<ProviderScope>(bench::fileScopeOverrides(f.path, &f.clock));
        StudentListPage::Hooks hooks;
        hooks.readCachedUser = []() -> QCoro::Task<std::optional<AuthUser>> { co_return std::nullopt; };
        auto page = std::make_unique<StudentListPage>(*scope, std::move(hooks));
        page->resize(1400, 900);
        page->show();
        StudentTableModel *model = page->content()->table()->model();
        bench::waitUntil([model] { return model->rowCount() > 0; });
        cpu.pause();
        page.reset();
        wait(scope->databaseProvider().close());
        scope.reset();
        cpu.resume();
    }
    cpu.finish();
}

// The page opened as the shell opens it from home, whose overviews are already there: built,
// filled and painted until its table shows rows, with the longest turn the UI thread held.
void BM_OpenPageOnLoadedOverviews(benchmark::State &state)
{
    Fixture &f = fixture();
    bench::UiHold hold;
    bench::MainThreadCpu cpu(state);
    for (auto _ : state) {
        hold.start();
        StudentListPage::Hooks hooks;
        hooks.readCachedUser = []() -> QCoro::Task<std::optional<AuthUser>> { co_return std::nullopt; };
        auto page = std::make_unique<StudentListPage>(*f.scope, std::move(hooks));
        page->resize(1400, 900);
        page->show();
        QWidget *rows = page->content()->table()->view()->viewport();
        bool painted = false;
        bench::EventSpy spy(rows, QEvent::Paint, [&] { painted = page->content()->table()->model()->rowCount() > 0; });
        bench::waitUntil([&] { return painted; });
        hold.stop();
        cpu.pause();
        page.reset();
        QCoreApplication::processEvents();
        cpu.resume();
    }
    cpu.finish();
    state.counters["longest_ui_ms"] = double(hold.longestMs());
}

BENCHMARK(BM_RawSqliteReadOverviewRowsCold)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_OpenPage)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_OpenPageOnLoadedOverviews)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_RawSqliteReadOverviewRows)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_StoreChangeToRebuiltTable)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_OverviewsToRebuiltTable)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

} // namespace

int main(int argc, char **argv)
{
    // --hold=S keeps the seeded page on screen for S seconds first (for a look in a real
    // window: run it with QT_QPA_PLATFORM=xcb).
    const int holdSeconds = bench::takeNumber(argc, argv, "--hold", 0);
    kStudents = bench::takeNumber(argc, argv, "--students", kStudents);
    bench::BenchmarkRun run;
    run.prepare = [holdSeconds] {
        fixture();
        if (holdSeconds > 0) {
            QTimer::singleShot(holdSeconds * 1000, QCoreApplication::instance(), &QCoreApplication::quit);
            QApplication::exec();
        }
    };
    run.ratios = [](const bench::RatioReporter &reporter) {
        reporter.printRatio("BM_OpenPage", "BM_RawSqliteReadOverviewRowsCold",
                            "page opened (cold) / raw reads on a fresh connection (goal: within 3)");
        reporter.printRatio("BM_StoreChangeToRebuiltTable", "BM_RawSqliteReadOverviewRows",
                            "store change to rebuilt table / raw reads on one connection (goal: within 2)");
        reporter.printRatio("BM_OverviewsToRebuiltTable", "BM_RawSqliteReadOverviewRows",
                            "list filter, sort and table page / raw reads on one connection");
    };
    run.release = [] { fixture.reset(); };
    return bench::runUiBenchmarks(argc, argv, run);
}
