// The student card over the large centre's branch (20,000 students, 40,000 plans,
// 100,000 payments, 600,000 marks; --students=N for another count): the card opened
// on a fresh scope until its identity tab shows, then its "Eğitim ve Ödemeler" and
// "Yoklama Takvimi" tabs until each shows its content (cold: a new connection; the
// file stays in the OS page cache unless --drop-caches), and the same card opened
// again on the scope that has shown it, against raw sqlite3 reading the same rows
// (the student, its guardians, plans, payments and marks) from the same file in the
// same run, on a fresh connection and on one connection.
#include "bench/bench_centre.h"
#include "bench/bench_ui.h"
#include "core/database/app_database.h"
#include "core/providers/provider_scope.h"
#include "core/support/clock.h"
#include "features/students/enrollment_workspace.h"
#include "features/students/student_attendance_tab.h"
#include "features/students/student_detail_page.h"
#include "features/students/student_finance_tab.h"

#include <QTabBar>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>

using namespace kav;

namespace {

int kStudents = 20000;

using kav::bench::wait;

struct Fixture : bench::CentreFile {
    FakeClock clock{QDateTime(QDate(2026, 3, 1), QTime(12, 0))};

    Fixture()
        : CentreFile(QStringLiteral("card.sqlite"), bench::recentCentreShape(kStudents, 5))
    {}
};

bench::Lazy<Fixture> fixture;

// A different student each run, spread over the branch.
QString studentOfRun(int run)
{
    return bench::centreId('s', int((qint64(run) * 7919 + 13) % kStudents));
}

qint64 readStudentRows(sqlite3 *handle, const QString &studentId)
{
    static const char *const reads[] = {
        "SELECT * FROM students WHERE id = ?1",
        "SELECT * FROM guardians WHERE student_id = ?1 AND deleted_at IS NULL",
        "SELECT * FROM enrollments WHERE deleted_at IS NULL AND student_id = ?1 ORDER BY created_at DESC",
        "SELECT * FROM payments WHERE deleted_at IS NULL AND student_id = ?1 ORDER BY paid_at DESC",
        "SELECT * FROM attendance WHERE deleted_at IS NULL AND student_id = ?1 ORDER BY attendance_date DESC",
    };
    const QByteArray id = studentId.toUtf8();
    qint64 touched = 0;
    sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
    for (const char *sql : reads) {
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
        touched += bench::readEveryColumn(stmt);
    }
    sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
    return touched;
}

// Cold: a connection opened for each run.
void BM_RawSqliteReadStudentRowsCold(benchmark::State &state)
{
    Fixture &f = fixture();
    int run = 0;
    for (auto _ : state) {
        bench::prepareColdRun(state);
        sqlite3 *handle = nullptr;
        sqlite3_open_v2(f.path.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
        benchmark::DoNotOptimize(readStudentRows(handle, studentOfRun(run++)));
        sqlite3_close(handle);
    }
}

// Warm: one connection, its page cache kept between runs.
void BM_RawSqliteReadStudentRows(benchmark::State &state)
{
    Fixture &f = fixture();
    sqlite3 *handle = nullptr;
    sqlite3_open_v2(f.path.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
    int run = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(readStudentRows(handle, studentOfRun(run++)));
    sqlite3_close(handle);
}

// The card pushed as a page; returns once the identity tab shows.
std::unique_ptr<StudentDetailPage> openCard(ProviderScope &scope, const QString &studentId)
{
    auto page = std::make_unique<StudentDetailPage>(scope, studentId);
    page->resize(1400, 900);
    page->show();
    bench::waitUntil([&page] { return page->shown() != StudentDetailPage::Shown::Loading; });
    return page;
}

// Chooses the education tab, then the attendance tab, each until its content shows.
bool showTabs(StudentDetailPage &page)
{
    if (page.shown() != StudentDetailPage::Shown::Card)
        return false;
    page.selectTab(1);
    auto *finance = page.findChild<StudentFinanceTab *>();
    bench::waitUntil([finance] { return !finance || finance->shown() != StudentFinanceTab::Shown::Loading; });
    page.selectTab(2);
    auto *attendance = page.findChild<StudentAttendanceTab *>();
    bench::waitUntil(
        [attendance] { return !attendance || attendance->shown() != StudentAttendanceTab::Shown::Loading; });
    return finance && finance->shown() == StudentFinanceTab::Shown::Overview && attendance &&
           attendance->shown() == StudentAttendanceTab::Shown::Content;
}

// A fresh scope: the card until its identity tab shows, then both tabs until theirs do.
void BM_OpenCardAndTabsCold(benchmark::State &state)
{
    Fixture &f = fixture();
    int run = 0;
    bool shown = true;
    bench::MainThreadCpu cpu(state);
    for (auto _ : state) {
        bench::prepareColdRun(state, &cpu);
        auto scope = std::make_unique<ProviderScope>(bench::fileScopeOverrides(f.path, &f.clock));
        auto page = openCard(*scope, studentOfRun(run++));
        shown = showTabs(*page) && shown;
        cpu.pause();
        page.reset();
        wait(scope->databaseProvider().close());
        scope.reset();
        cpu.resume();
    }
    cpu.finish();
    if (!shown)
        state.SkipWithError("a tab did not show its content");
}

// The card closed and opened again on the scope that showed it: a revisit.
void BM_RevisitCardAndTabs(benchmark::State &state)
{
    Fixture &f = fixture();
    ProviderScope scope(bench::fileScopeOverrides(f.path, &f.clock));
    const QString studentId = studentOfRun(0);
    bool shown = showTabs(*openCard(scope, studentId));
    bench::MainThreadCpu cpu(state);
    for (auto _ : state) {
        auto page = openCard(scope, studentId);
        shown = showTabs(*page) && shown;
        cpu.pause();
        page.reset();
        cpu.resume();
    }
    cpu.finish();
    wait(scope.databaseProvider().close());
    if (!shown)
        state.SkipWithError("a tab did not show its content");
}

BENCHMARK(BM_RawSqliteReadStudentRowsCold)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_OpenCardAndTabsCold)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_RawSqliteReadStudentRows)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_RevisitCardAndTabs)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

} // namespace

int main(int argc, char **argv)
{
    kStudents = bench::takeNumber(argc, argv, "--students", kStudents);
    bench::BenchmarkRun run;
    run.prepare = [] { fixture(); };
    run.ratios = [](const bench::RatioReporter &reporter) {
        reporter.printRatio("BM_OpenCardAndTabsCold", "BM_RawSqliteReadStudentRowsCold",
                            "card and its tabs (cold) / raw reads on a fresh connection (goal: within 3)");
        reporter.printRatio("BM_RevisitCardAndTabs", "BM_RawSqliteReadStudentRows",
                            "card revisited / raw reads on one connection");
    };
    run.release = [] { fixture.reset(); };
    return bench::runUiBenchmarks(argc, argv, run);
}
