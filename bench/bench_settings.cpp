// The settings page on a large centre (20,000 students with their guardians, 40,000 plans,
// 40 schools, 20 professions, 8 services and some 630 deleted students and plans; marks
// and payments play no part here and are left out, --students=N for another count): each
// heavy tab opened on a fresh scope until its cards are laid out (a lookup tab with every
// entry's member count, the trash with every deleted record), with the longest hold of the
// UI thread meanwhile, against raw sqlite3 reading the rows the tab is made from on a fresh
// connection in the same run. The file stays in the OS page cache unless --drop-caches.
#include "bench/bench_ui.h"
#include "bench/large_centre.h"
#include "core/database/app_database.h"
#include "core/providers/provider_scope.h"
#include "core/support/clock.h"
#include "features/management/management_list.h"
#include "features/management/management_page.h"

#include <QElapsedTimer>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>

using namespace kav;

namespace {

int kStudents = 20000;
const std::string kRawBranch = db::kCentralBranchId;

struct Fixture {
    QTemporaryDir dir;
    QString path;
    FakeClock clock{QDateTime(QDate(2026, 3, 1), QTime(12, 0))};

    Fixture()
    {
        path = dir.filePath(QStringLiteral("centre.sqlite"));
        bench::LargeCentreOptions options;
        options.students = kStudents;
        options.plans = kStudents * 2;
        options.payments = 0;
        options.marks = 0;
        options.today = QDate(2026, 3, 1);
        bench::writeLargeCentre(path, options);
    }
};

bench::Lazy<Fixture> fixture;

// The longest stretch the UI thread went without turning its event loop, from a 1-ms timer.
class HoldProbe {
public:
    HoldProbe()
    {
        m_clock.start();
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_timer.start();
    }
    qint64 longest() const { return m_longest; }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// The open tab's cards are all in place: a lookup's entries with their counts, every
// record of the trash laid out.
bool tabShown(ManagementPage &page, int rows)
{
    auto *view = page.currentView()->findChild<ManagementListView *>();
    if (!view || !view->isVisible() || view->listModel()->rowCount() != rows)
        return false;
    return view->visualRect(view->listModel()->index(rows - 1)).isValid();
}

int entriesOf(int tab)
{
    return tab == ManagementPage::Schools ? 40 : tab == ManagementPage::Professions ? 20 : 8;
}

int deletedRecords(const QString &path)
{
    sqlite3 *handle = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(handle,
                       "SELECT (SELECT count(*) FROM students WHERE deleted_at IS NOT NULL)"
                       " + (SELECT count(*) FROM enrollments WHERE deleted_at IS NOT NULL)",
                       -1, &stmt, nullptr);
    sqlite3_step(stmt);
    const int count = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(handle);
    return count;
}

// A fresh scope and page on the file, the tab chosen, until its cards are in place.
void BM_OpenTab(benchmark::State &state)
{
    Fixture &f = fixture();
    const int tab = int(state.range(0));
    const int rows = tab == ManagementPage::Trash ? deletedRecords(f.path) : entriesOf(tab);
    qint64 longest = 0;
    bench::MainThreadCpu cpu(state);
    for (auto _ : state) {
        bench::prepareColdRun(state, &cpu);
        auto scope = std::make_unique<ProviderScope>(bench::fileScopeOverrides(f.path, &f.clock));
        HoldProbe probe;
        auto page = std::make_unique<ManagementPage>(*scope);
        page->resize(1152, 640);
        page->show();
        page->tabBar()->setCurrentIndex(tab);
        bench::waitUntil([&] { return tabShown(*page, rows); });
        longest = std::max(longest, probe.longest());
        cpu.pause();
        page.reset();
        bench::wait(scope->databaseProvider().close());
        scope.reset();
        cpu.resume();
    }
    cpu.finish();
    state.counters["longest_hold_ms"] = double(longest);
}

// What a lookup tab is made from: the lookup rows, and every column of the branch's live
// students, their guardians and the branch's live plans, on a fresh connection.
void BM_RawLookupRowsCold(benchmark::State &state)
{
    Fixture &f = fixture();
    const char *const sql[] = {
        "SELECT * FROM schools WHERE deleted_at IS NULL ORDER BY name",
        "SELECT * FROM students WHERE branch_id = ?1 AND is_active = 1 AND deleted_at IS NULL"
        " ORDER BY first_name, last_name",
        "SELECT * FROM guardians WHERE deleted_at IS NULL AND student_id IN (SELECT id FROM students WHERE"
        " deleted_at IS NULL AND is_active = 1 AND branch_id = ?1) ORDER BY first_name",
        "SELECT * FROM enrollments WHERE deleted_at IS NULL AND branch_id = ?1 ORDER BY created_at DESC",
    };
    for (auto _ : state) {
        bench::prepareColdRun(state);
        sqlite3 *handle = nullptr;
        sqlite3_open_v2(f.path.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
        qint64 sum = 0;
        for (const char *text : sql) {
            sqlite3_stmt *stmt = nullptr;
            sqlite3_prepare_v2(handle, text, -1, &stmt, nullptr);
            if (sqlite3_bind_parameter_count(stmt) > 0)
                sqlite3_bind_text(stmt, 1, kRawBranch.c_str(), -1, SQLITE_STATIC);
            sum += bench::readEveryColumn(stmt);
        }
        sqlite3_close(handle);
        benchmark::DoNotOptimize(sum);
    }
}

// What the trash is made from: every deleted record's type, id and label, by label.
void BM_RawTrashRowsCold(benchmark::State &state)
{
    Fixture &f = fixture();
    const char *sql = "SELECT record_type, id, label FROM ("
                      "SELECT 'student' AS record_type, id, first_name || ' ' || last_name AS label FROM students"
                      " WHERE deleted_at IS NOT NULL"
                      " UNION ALL SELECT 'branch', id, name FROM branches WHERE deleted_at IS NOT NULL"
                      " UNION ALL SELECT 'school', id, name FROM schools WHERE deleted_at IS NOT NULL"
                      " UNION ALL SELECT 'profession', id, name FROM professions WHERE deleted_at IS NOT NULL"
                      " UNION ALL SELECT 'service', id, name FROM services WHERE deleted_at IS NOT NULL"
                      " UNION ALL SELECT 'payment', id, 'Ödeme • ' || amount_cents || ' kuruş' FROM payments"
                      " WHERE deleted_at IS NOT NULL"
                      " UNION ALL SELECT 'enrollment', id, 'Eğitim planı • ' || months || ' ay' FROM enrollments"
                      " WHERE deleted_at IS NOT NULL"
                      " UNION ALL SELECT 'attendance', id, 'Yoklama • ' || hours || ' saat' FROM attendance"
                      " WHERE deleted_at IS NOT NULL"
                      " UNION ALL SELECT 'guardian', id, full_name FROM guardians WHERE deleted_at IS NOT NULL"
                      " UNION ALL SELECT 'personnel', id, full_name FROM users WHERE deleted_at IS NOT NULL"
                      ") ORDER BY label COLLATE NOCASE";
    for (auto _ : state) {
        bench::prepareColdRun(state);
        sqlite3 *handle = nullptr;
        sqlite3_open_v2(f.path.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr);
        benchmark::DoNotOptimize(bench::readEveryColumn(stmt));
        sqlite3_close(handle);
    }
}

BENCHMARK(BM_RawLookupRowsCold)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_OpenTab)
    ->ArgName("tab")
    ->Arg(ManagementPage::Schools)
    ->Arg(ManagementPage::Professions)
    ->Arg(ManagementPage::Services)
    ->Arg(ManagementPage::Trash)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_RawTrashRowsCold)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

} // namespace

int main(int argc, char **argv)
{
    kStudents = bench::takeNumber(argc, argv, "--students", kStudents);
    bench::BenchmarkRun run;
    run.prepare = [] { fixture(); };
    run.ratios = [](const bench::RatioReporter &reporter) {
        for (const char *tab : {"BM_OpenTab/tab:2", "BM_OpenTab/tab:3", "BM_OpenTab/tab:4"})
            reporter.printRatio(tab, "BM_RawLookupRowsCold",
                                "lookup tab opened (cold) / raw reads on a fresh connection");
        reporter.printRatio("BM_OpenTab/tab:5", "BM_RawTrashRowsCold",
                            "trash opened (cold) / raw read on a fresh connection");
    };
    run.release = [] { fixture.reset(); };
    return bench::runUiBenchmarks(argc, argv, run);
}
