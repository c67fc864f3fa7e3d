// Pages visited again on the large centre (`writeLargeCentre`'s default: 20,000 students,
// 40,000 plans, 100,000 payments, 600,000 marks): the finance page and a course's daily
// attendance list, left and opened again in the same scope, each until it shows its
// content (the result its last visit left) and until the rows read anew replace it after
// a write meanwhile; and a course's daily list opened cold (a fresh scope on the file) and
// for the first time in a running application (what home holds from the start is there).
// The baselines are raw sqlite3 reading the rows behind each in the same run: every row
// the finance snapshot holds on one connection; the course's students, plans, payments
// and marks on one connection and on a fresh one (cold).
#include "bench/bench_centre.h"
#include "bench/bench_ui.h"
#include "bench/large_centre.h"
#include "core/database/app_database.h"
#include "core/providers/provider_scope.h"
#include "core/support/clock.h"
#include "features/attendance/attendance_card_list.h"
#include "features/attendance/attendance_page.h"
#include "features/attendance/attendance_providers.h"
#include "features/attendance/attendance_workspace.h"
#include "features/finance/finance_overview.h"
#include "features/finance/finance_page.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimeZone>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <functional>
#include <memory>

using namespace kav;

namespace {

const QString kBranch = QString::fromLatin1(db::kCentralBranchId);
const std::string kRawBranch = kBranch.toStdString();
const QDate kToday(2026, 12, 16);

using kav::bench::UiHold;
using kav::bench::wait;
using kav::bench::waitUntil;

struct Centre {
    QTemporaryDir dir;
    QString path;
    QString course;
    // The course with the next most plans.
    QString otherCourse;
    FakeClock clock{QDateTime(kToday, QTime(15, 0))};
    int nextMark = 0;

    Centre()
    {
        path = dir.filePath(QStringLiteral("centre.sqlite"));
        bench::LargeCentreOptions options;
        options.today = kToday;
        bench::writeLargeCentre(path, options);
        // The course with the most plans: the longest daily list.
        sqlite3 *handle = nullptr;
        sqlite3_open_v2(path.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(handle,
                           "SELECT service_id FROM enrollments WHERE service_id IS NOT NULL AND deleted_at IS NULL "
                           "GROUP BY service_id ORDER BY COUNT(*) DESC LIMIT 2",
                           -1, &stmt, nullptr);
        for (QString *into : {&course, &otherCourse})
            if (sqlite3_step(stmt) == SQLITE_ROW)
                *into = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
        sqlite3_close(handle);
    }

    // Writes one mark and one payment of the course's first plan, as a user elsewhere would.
    void writeSomething(AppDatabase &database)
    {
        const int n = nextMark++;
        wait(database.executor().run([course = course, n](db::Connection &c) {
            db::Transaction tx(c);
            db::Statement row = c.prepare(QStringLiteral("SELECT id, student_id FROM enrollments WHERE service_id = ? "
                                                         "AND deleted_at IS NULL ORDER BY id LIMIT 1"),
                                          {course});
            row.step();
            const QString planId = row.text(0);
            const QString studentId = row.text(1);
            const qint64 day = QDateTime(kToday.addDays(-400 - n), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch();
            c.execute(QStringLiteral("INSERT INTO attendance(id, branch_id, student_id, enrollment_id, "
                                     "attendance_date, hours) VALUES (?, ?, ?, ?, ?, 2)"),
                      {QStringLiteral("bench-a-%1").arg(n), kBranch, studentId, planId, day});
            c.execute(QStringLiteral("INSERT INTO payments(id, student_id, enrollment_id, branch_id, amount_cents, "
                                     "method, paid_at) VALUES (?, ?, ?, ?, 1000, 'cash', ?)"),
                      {QStringLiteral("bench-p-%1").arg(n), studentId, planId, kBranch, day});
            c.markChanged(QSet<QString>{QStringLiteral("attendance"), QStringLiteral("payments")});
            tx.commit();
            return 0;
        }));
    }
};

bench::Lazy<Centre> centre;

// The course's rows as the daily list stands on them: the branch's students, the
// course's plans, their live payments and live marks.
qint64 readCourseRows(sqlite3 *handle, const std::string &course)
{
    sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
    qint64 touched = 0;
    const char *const queries[] = {
        "SELECT * FROM students WHERE branch_id = ?1",
        "SELECT * FROM enrollments WHERE branch_id = ?1 AND service_id = ?2",
        "SELECT * FROM payments WHERE branch_id = ?1 AND deleted_at IS NULL AND enrollment_id IN "
        "(SELECT id FROM enrollments WHERE branch_id = ?1 AND service_id = ?2)",
        "SELECT * FROM attendance WHERE branch_id = ?1 AND deleted_at IS NULL AND enrollment_id IN "
        "(SELECT id FROM enrollments WHERE branch_id = ?1 AND service_id = ?2)",
    };
    for (const char *sql : queries) {
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, kRawBranch.c_str(), int(kRawBranch.size()), SQLITE_STATIC);
        if (sqlite3_bind_parameter_count(stmt) > 1)
            sqlite3_bind_text(stmt, 2, course.c_str(), int(course.size()), SQLITE_TRANSIENT);
        touched += bench::readEveryColumn(stmt);
    }
    sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
    return touched;
}

// ---- finance ----

void BM_RawSqliteReadSnapshotRows(benchmark::State &state)
{
    Centre &c = centre();
    sqlite3 *handle = nullptr;
    sqlite3_open_v2(c.path.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::readCentreRows(handle, kRawBranch));
    sqlite3_close(handle);
}

// Visits again, one per iteration: `leave` ends the last visit and `meanwhile` happens
// while it is away (neither timed), `open` returns once the new visit shows its content
// (timed), and `fresh` returns once it shows what was read anew (`fresh_ms`, from the
// open); `longest_ui_ms` is the longest hold of the UI thread while it opens.
void timeRevisits(benchmark::State &state, const std::function<void()> &leave, const std::function<void()> &meanwhile,
                  const std::function<void()> &open, const std::function<void()> &fresh)
{
    UiHold gaps;
    double freshMs = 0;
    bench::MainThreadCpu cpu(state);
    for (auto _ : state) {
        cpu.pause();
        leave();
        meanwhile();
        QCoreApplication::processEvents();
        cpu.resume();

        QElapsedTimer sinceOpen;
        sinceOpen.start();
        gaps.start();
        open();
        gaps.stop();
        cpu.pause();
        fresh();
        freshMs += double(sinceOpen.elapsed());
        cpu.resume();
    }
    cpu.finish();
    state.counters["fresh_ms"] = freshMs / double(state.iterations());
    state.counters["longest_ui_ms"] = double(gaps.longestMs());
}

// The finance page left and opened again in one scope, until it shows its figures.
// range(0): 1 when a mark and a payment are written while it is away (`fresh_ms` then
// runs until a report of the snapshot read anew is shown; with nothing written, the
// snapshot the last report kept is current).
void BM_FinancePageRevisit(benchmark::State &state)
{
    Centre &c = centre();
    const bool written = state.range(0) == 1;
    ProviderScope scope(bench::fileScopeOverrides(c.path, &c.clock));
    std::unique_ptr<FinancePage> page;
    const auto open = [&] {
        page = std::make_unique<FinancePage>(scope);
        bench::showPage(*page, [&] { return bench::financeFiguresShown(*page); });
    };
    open();
    const FinanceReport *shown = nullptr;
    timeRevisits(
        state,
        [&] {
            shown = page->report();
            page.reset();
            waitUntil([&] { return scope.financeSnapshotProvider().isReleased(); });
        },
        [&] {
            if (written)
                c.writeSomething(scope.databaseProvider());
        },
        open,
        [&] {
            auto &snapshot = scope.financeSnapshotProvider();
            waitUntil([&] {
                return snapshot.hasData() && &page->report()->snapshot() == snapshot.value().get() &&
                       (!written || page->report() != shown);
            });
        });
    page.reset();
}

// ---- a course's daily attendance list ----

void BM_RawSqliteReadCourseRows(benchmark::State &state)
{
    Centre &c = centre();
    const std::string course = c.course.toStdString();
    sqlite3 *handle = nullptr;
    sqlite3_open_v2(c.path.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(readCourseRows(handle, course));
    sqlite3_close(handle);
}

void BM_RawSqliteReadCourseRowsCold(benchmark::State &state)
{
    Centre &c = centre();
    const std::string course = c.course.toStdString();
    for (auto _ : state) {
        bench::prepareColdRun(state);
        sqlite3 *handle = nullptr;
        sqlite3_open_v2(c.path.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
        benchmark::DoNotOptimize(readCourseRows(handle, course));
        sqlite3_close(handle);
    }
}

struct DailyList {
    std::unique_ptr<AttendanceWorkspace> workspace;
    int shown = 0;

    DailyList(ProviderScope &scope, const QString &course)
    {
        workspace = std::make_unique<AttendanceWorkspace>(scope, AttendanceScope{course}, [](auto) {});
        bench::showPage(*workspace, [this] { return page() != nullptr; });
        QObject::connect(page(), &AttendancePage::rowsShown, [this] { ++shown; });
    }
    AttendancePage *page() const { return workspace->page(); }
    bool rowsShown() const { return page()->rowsDate().isValid() && page()->list()->count() > 0; }
};

// A fresh scope on the file and the section opened on the course, until its rows show.
void BM_AttendanceDailyListCold(benchmark::State &state)
{
    Centre &c = centre();
    UiHold gaps;
    bench::MainThreadCpu cpu(state);
    for (auto _ : state) {
        bench::prepareColdRun(state, &cpu);
        gaps.start();
        auto scope = std::make_unique<ProviderScope>(bench::fileScopeOverrides(c.path, &c.clock));
        auto list = std::make_unique<DailyList>(*scope, c.course);
        waitUntil([&] { return list->rowsShown(); });
        gaps.stop();
        cpu.pause();
        list.reset();
        wait(scope->databaseProvider().close());
        scope.reset();
        QCoreApplication::processEvents();
        cpu.resume();
    }
    cpu.finish();
    state.counters["longest_ui_ms"] = double(gaps.longestMs());
}

// A course opened for the first time in a running application: the streams home and the
// sidebar's course menu hold from the start (the overviews, the branch's plans and
// payments, the services) are there, the course's own marks and payments are not. Another
// course visited in between holds the rows a page keeps, so none are shown early.
void BM_AttendanceDailyListFirstOpen(benchmark::State &state)
{
    Centre &c = centre();
    ProviderScope scope(bench::fileScopeOverrides(c.path, &c.clock));
    auto &services = AttendanceProviders::of(scope).attendanceServicesProvider();
    const std::initializer_list<StreamProviderBase *> held = {&scope.studentOverviewsProvider(),
                                                              &scope.allEnrollmentsProvider(),
                                                              &scope.allPaymentsProvider(), &services};
    waitUntil([&] { return std::all_of(held.begin(), held.end(), [](auto *p) { return p->hasData(); }); });
    UiHold gaps;
    bench::MainThreadCpu cpu(state);
    bool opened = false;
    for (auto _ : state) {
        cpu.pause();
        {
            DailyList other(scope, c.otherCourse);
            waitUntil([&] { return other.rowsShown(); });
        }
        // Both courses' marks let go (the measured one's only exists after its first open).
        waitUntil([&] {
            return scope.courseAttendanceProvider(c.otherCourse).isReleased() &&
                   (!opened || scope.courseAttendanceProvider(c.course).isReleased());
        });
        state.counters["page_cache_dropped"] = bench::dropPageCacheIfAsked() ? 1 : 0;
        cpu.resume();
        gaps.start();
        auto list = std::make_unique<DailyList>(scope, c.course);
        waitUntil([&] { return list->rowsShown(); });
        gaps.stop();
        opened = true;
        cpu.pause();
        list.reset();
        QCoreApplication::processEvents();
        cpu.resume();
    }
    cpu.finish();
    state.counters["longest_ui_ms"] = double(gaps.longestMs());
}

// The section left and opened again on the course in one scope, a mark and a payment
// written meanwhile: until the list shows rows, and `fresh_ms` until the rows made from
// the marks read anew replace them.
void BM_AttendanceDailyListRevisit(benchmark::State &state)
{
    Centre &c = centre();
    ProviderScope scope(bench::fileScopeOverrides(c.path, &c.clock));
    std::unique_ptr<DailyList> list;
    const auto open = [&] {
        list = std::make_unique<DailyList>(scope, c.course);
        waitUntil([&] { return list->rowsShown(); });
    };
    open();
    timeRevisits(
        state,
        [&] {
            list.reset();
            waitUntil([&] { return scope.courseAttendanceProvider(c.course).isReleased(); });
        },
        [&] { c.writeSomething(scope.databaseProvider()); }, open,
        [&] { waitUntil([&] { return list->shown > 0 && scope.courseAttendanceProvider(c.course).hasData(); }); });
    list.reset();
}

void timed(benchmark::internal::Benchmark *b)
{
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}

BENCHMARK(BM_RawSqliteReadSnapshotRows)->Apply(timed);
BENCHMARK(BM_FinancePageRevisit)->Arg(0)->Arg(1)->Apply(timed);
BENCHMARK(BM_RawSqliteReadCourseRows)->Apply(timed);
BENCHMARK(BM_RawSqliteReadCourseRowsCold)->Apply(timed);
BENCHMARK(BM_AttendanceDailyListCold)->Apply(timed);
BENCHMARK(BM_AttendanceDailyListFirstOpen)->Apply(timed);
BENCHMARK(BM_AttendanceDailyListRevisit)->Apply(timed);

} // namespace

int main(int argc, char **argv)
{
    bench::BenchmarkRun run;
    run.ratios = [](const bench::RatioReporter &reporter) {
        reporter.printRatio("BM_FinancePageRevisit/0", "BM_RawSqliteReadSnapshotRows",
                            "finance revisit, nothing written / raw snapshot rows on one connection");
        reporter.printRatio("BM_FinancePageRevisit/1", "BM_RawSqliteReadSnapshotRows",
                            "finance revisit, written meanwhile / raw snapshot rows on one connection");
        reporter.printRatio("BM_AttendanceDailyListRevisit", "BM_RawSqliteReadCourseRows",
                            "daily list revisit / raw course rows on one connection");
        reporter.printRatio("BM_AttendanceDailyListCold", "BM_RawSqliteReadCourseRowsCold",
                            "daily list cold / raw course rows on a fresh connection");
        reporter.printRatio("BM_AttendanceDailyListFirstOpen", "BM_RawSqliteReadCourseRowsCold",
                            "daily list opened first in a running application / raw course rows on a fresh "
                            "connection");
    };
    run.release = [] { centre.reset(); };
    return bench::runUiBenchmarks(argc, argv, run, bench::Screen::Offscreen);
}
