// The finance page over a branch of 20,000 students, 40,000 plans (nine in ten with
// lesson days and a calendar of their own) and 600,000 attendance marks, with 20,000
// and 100,000 payments over the year (100,000 is the large centre): opening the
// page (a fresh scope reads the snapshot on a new connection, the page builds its
// report and shows the overview), one change of the search text (the page selects the
// matching payments in the list's order and shows the first page of the list), one
// report per snapshot (its cost per payment), and the longest time the UI thread is
// held while the page opens, while a search is applied and while a new snapshot is
// taken in. The baselines are raw sqlite3 merely reading the same rows from the same
// file in the same run: every row the snapshot holds on a fresh connection (cold, as
// the page opens; the file stays in the OS page cache unless --drop-caches), the
// payment rows on one connection.
//
// Then every view and every period chip once on a page of its own (a fresh scope,
// opened on the overview outside the timing): from the chip's click until the page
// has drawn what it chose, with the longest UI-thread hold in that span, against raw
// sqlite3 reading the rows that view or period shows on a fresh connection.
#include "bench/bench_centre.h"
#include "bench/bench_ui.h"
#include "core/database/app_database.h"
#include "core/database/store/finance_report.h"
#include "core/providers/provider_scope.h"
#include "core/support/clock.h"
#include "core/widgets/chip.h"
#include "core/widgets/row_batches.h"
#include "features/finance/finance_calendar.h"
#include "features/finance/finance_debtors.h"
#include "features/finance/finance_filter_card.h"
#include "features/finance/finance_instalments.h"
#include "features/finance/finance_overview.h"
#include "features/finance/finance_page.h"
#include "features/finance/finance_receipts.h"
#include "features/finance/finance_view_state.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

using namespace kav;

namespace {

const QString kBranch = QString::fromLatin1(db::kCentralBranchId);
const std::string kRawBranch = kBranch.toStdString();

using kav::bench::UiHold;
using kav::bench::wait;
using kav::bench::waitUntil;

// A scope on the file and the page in it; the page shows its first view once ready.
struct OpenPage {
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<FinancePage> page;

    OpenPage(const QString &path, FakeClock &clock, UiHold *hold = nullptr)
    {
        if (hold)
            hold->start();
        scope = std::make_unique<ProviderScope>(bench::fileScopeOverrides(path, &clock));
        page = std::make_unique<FinancePage>(*scope);
        bench::showPage(*page, [this] { return bench::financeFiguresShown(*page); });
        if (hold)
            hold->stop();
    }
};

// A seeded file per size, a clock at the end of the year, the page on its list.
struct Fixture : bench::CentreFile {
    int payments;
    // The number of the next payment written while the page is shown.
    int nextPayment;
    FakeClock clock{bench::financeYearEnd()};
    std::unique_ptr<OpenPage> open;

    explicit Fixture(int count)
        : CentreFile(QStringLiteral("finance.sqlite"), bench::financeYearShape(count))
        , payments(count)
        , nextPayment(count + 1000000)
    {}

    // The page of the fixture, on the list over the whole year.
    FinancePage &page()
    {
        if (!open) {
            open = std::make_unique<OpenPage>(path, clock);
            open->page->findChild<QAbstractButton *>(QStringLiteral("finance-view-1"))->click();
            open->page->findChild<QAbstractButton *>(QStringLiteral("finance-period-this-year"))->click();
        }
        return *open->page;
    }
    ProviderScope &scope()
    {
        page();
        return *open->scope;
    }
};

// Made at first use, dropped before the application ends (the pages are widgets).
std::map<int, std::unique_ptr<Fixture>> g_fixtures;

Fixture &fixture(const benchmark::State &state)
{
    auto &f = g_fixtures[int(state.range(0))];
    if (!f)
        f = std::make_unique<Fixture>(int(state.range(0)));
    return *f;
}

// Reads every column of the branch's live payments, newest first, on one connection.
void BM_RawSqliteReadPayments(benchmark::State &state)
{
    Fixture &f = fixture(state);
    sqlite3 *handle = nullptr;
    sqlite3_open_v2(f.path.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
    for (auto _ : state) {
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(
            handle, "SELECT * FROM payments WHERE branch_id = ? AND deleted_at IS NULL ORDER BY paid_at DESC, id", -1,
            &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, kRawBranch.c_str(), int(kRawBranch.size()), SQLITE_STATIC);
        benchmark::DoNotOptimize(bench::readEveryColumn(stmt));
    }
    state.counters["payments"] = f.payments;
    sqlite3_close(handle);
}

// Opens the file and reads, in one transaction, every row the finance snapshot holds.
void BM_RawSqliteReadSnapshotRowsCold(benchmark::State &state)
{
    Fixture &f = fixture(state);
    for (auto _ : state) {
        bench::prepareColdRun(state);
        benchmark::DoNotOptimize(bench::readCentreRowsCold(f.path, kRawBranch));
    }
    state.counters["payments"] = f.payments;
}

// The store's share of the page open: a fresh scope on the file until its finance
// snapshot is in (read on a new connection), no page.
void BM_FinanceSnapshotCold(benchmark::State &state)
{
    Fixture &f = fixture(state);
    bench::MainThreadCpu cpu(state);
    for (auto _ : state) {
        bench::prepareColdRun(state, &cpu);
        auto scope = std::make_unique<ProviderScope>(bench::fileScopeOverrides(f.path, &f.clock));
        auto &snapshot = scope->financeSnapshotProvider();
        waitUntil([&snapshot] { return snapshot.hasData() || snapshot.hasError(); });
        cpu.pause();
        if (!snapshot.hasData())
            state.SkipWithError("the snapshot was not read");
        wait(scope->databaseProvider().close());
        scope.reset();
        cpu.resume();
    }
    cpu.finish();
    state.counters["payments"] = f.payments;
}

// A fresh scope on the file and the page in it, until the overview shows the report.
void BM_FinancePageOpen(benchmark::State &state)
{
    Fixture &f = fixture(state);
    UiHold hold;
    bench::MainThreadCpu cpu(state);
    for (auto _ : state) {
        bench::prepareColdRun(state, &cpu);
        auto open = std::make_unique<OpenPage>(f.path, f.clock, &hold);
        cpu.pause();
        open.reset();
        QCoreApplication::processEvents();
        cpu.resume();
    }
    cpu.finish();
    state.counters["longest_ui_ms"] = double(hold.longestMs());
    state.counters["payments"] = f.payments;
}

// One applied search text: filter all payments, order them, show the first page.
void BM_FinancePageFilterAndRender(benchmark::State &state)
{
    Fixture &f = fixture(state);
    FinancePage &page = f.page();
    QLineEdit *search = page.filterCard()->searchField();
    const QString texts[] = {QStringLiteral("ışık"), QString(), QStringLiteral("selin"), QStringLiteral("mk-1")};
    std::size_t shown = 0;
    int n = 0;
    // Typing and the applied search run on the UI thread from start to end.
    UiHold hold;
    bench::MainThreadCpu cpu(state);
    for (auto _ : state) {
        hold.start();
        search->setText(texts[n++ % 4]);
        f.clock.advance(FinancePage::searchDebounceMs);
        hold.stop();
        shown = page.filteredPayments().size();
        benchmark::DoNotOptimize(page.receipts()->pageRows().data());
    }
    cpu.finish();
    if (page.view() != 1 || shown == 0)
        state.SkipWithError("the list did not show the payments");
    state.counters["longest_ui_ms"] = double(hold.longestMs());
    state.counters["payments"] = f.payments;
}

// The data part of one applied search text alone: the list's payments in its order, nothing shown.
void BM_FinanceFilterAndSortOnly(benchmark::State &state)
{
    Fixture &f = fixture(state);
    const FinanceReport report(f.scope().financeSnapshotProvider().value());
    const FinanceDateRange year(QDateTime(QDate(2026, 1, 1), QTime(0, 0)), QDateTime(QDate(2026, 12, 31), QTime(0, 0)));
    const QString texts[] = {QStringLiteral("ışık"), QString(), QStringLiteral("selin"), QStringLiteral("mk-1")};
    const FinancePaymentOrder newestFirst{financeSortKey(0), false};
    int n = 0;
    for (auto _ : state) {
        const FinancePayments payments =
            report.selectPayments(std::nullopt, texts[n++ % 4], year, std::nullopt, newestFirst);
        benchmark::DoNotOptimize(payments.size());
    }
}

// What the page builds once per snapshot the store emits; items are payments, so the
// rate compares the cost per payment between sizes.
void BM_FinanceReportPerSnapshot(benchmark::State &state)
{
    Fixture &f = fixture(state);
    // The store's own value, shared as the page shares it.
    const std::shared_ptr<const FinanceSnapshot> snapshot = f.scope().financeSnapshotProvider().value();
    for (auto _ : state) {
        FinanceReport report(snapshot);
        benchmark::DoNotOptimize(report.totalCollectedCents());
    }
    state.SetItemsProcessed(state.iterations() * qint64(snapshot->payments.size()));
}

// One payment written through the store while the list is shown, until the page shows
// it; the counter is the longest the UI thread was held between two turns of its loop.
void BM_FinancePageNewSnapshot(benchmark::State &state)
{
    Fixture &f = fixture(state);
    FinancePage &page = f.page();
    AppDatabase &database = f.scope().databaseProvider();
    UiHold hold;
    bench::MainThreadCpu cpu(state);
    for (auto _ : state) {
        const std::size_t before = page.report()->snapshot().payments.size();
        hold.start();
        wait(database.executor().run([&shape = f.shape, number = f.nextPayment++](db::Connection &c) {
            db::Transaction tx(c);
            bench::insertCentrePayment(c, shape, number);
            c.markChanged(QSet<QString>{QStringLiteral("payments")});
            tx.commit();
            return 0;
        }));
        waitUntil([&] { return page.report()->snapshot().payments.size() > before; });
        hold.stop();
    }
    cpu.finish();
    state.counters["longest_ui_ms"] = double(hold.longestMs());
    state.counters["payments"] = f.payments;
}

// The fixtures' today: the clock stands at its evening.
const QDate kToday(2026, 12, 31);

// The chips in the order of the views and of the period chips.
const FinanceView kViewOrder[] = {FinanceView::overview, FinanceView::receipts, FinanceView::dues,
                                  FinanceView::calendar, FinanceView::debtors};

// Whether the chosen view shows what it was given.
bool viewShown(FinancePage &page, FinanceView view)
{
    switch (view) {
    case FinanceView::overview:
        return page.overview() && page.overview()->isVisible();
    case FinanceView::receipts:
        return page.receipts() && page.receipts()->isVisible();
    case FinanceView::dues:
        return page.dues() && page.dues()->isVisible() && !page.dues()->pageDues().empty() &&
               !page.dues()->rows()->pending();
    case FinanceView::calendar:
        return page.calendar() && page.calendar()->isVisible();
    case FinanceView::debtors:
        return page.debtors() && page.debtors()->isVisible() && !page.debtors()->shownIds().isEmpty() &&
               !page.debtors()->rows()->pending();
    }
    return false;
}

// Clicks the chip on a page of its own, opened on the overview before the timing, and
// times until the page has laid out and drawn what the chip chose; none of it is kept
// for the next run.
template <typename Shown>
void chooseOnFreshPage(benchmark::State &state, const QString &chipName, Shown shown,
                       const std::function<void(FinancePage &)> &prepare = {})
{
    Fixture &f = fixture(state);
    UiHold hold;
    bench::MainThreadCpu cpu(state);
    for (auto _ : state) {
        bench::prepareColdRun(state, &cpu);
        cpu.pause();
        auto open = std::make_unique<OpenPage>(f.path, f.clock);
        FinancePage &page = *open->page;
        QCoreApplication::processEvents();
        auto *chip = page.findChild<QAbstractButton *>(chipName);
        if (prepare)
            prepare(page);
        cpu.resume();
        hold.start();
        chip->click();
        waitUntil([&] { return shown(page); });
        // What the window would do in the turns after: lay the page out and draw it.
        QCoreApplication::sendPostedEvents();
        benchmark::DoNotOptimize(page.grab().cacheKey());
        hold.stop();
        cpu.pause();
        open.reset();
        QCoreApplication::processEvents();
        cpu.resume();
    }
    cpu.finish();
    state.counters["longest_ui_ms"] = double(hold.longestMs());
    state.counters["payments"] = f.payments;
}

void BM_FinanceViewChosen(benchmark::State &state)
{
    const FinanceView view = kViewOrder[state.range(1)];
    // The overview is the page's first view: it is chosen again from the list.
    const bool overview = view == FinanceView::overview;
    chooseOnFreshPage(state, QStringLiteral("finance-view-%1").arg(int(overview ? FinanceView::receipts : view)),
                      [view, overview](FinancePage &page) {
                          if (!overview)
                              return viewShown(page, view);
                          if (!viewShown(page, FinanceView::receipts))
                              return false;
                          page.viewChip(FinanceView::overview)->click();
                          return viewShown(page, FinanceView::overview);
                      });
}

void BM_FinancePeriodChosen(benchmark::State &state)
{
    const FinancePeriodChip chip = kFinancePeriodChips[std::size_t(state.range(1))];
    // The range the chip gives, worked out outside the span it times.
    std::pair<QDate, QDate> range;
    chooseOnFreshPage(
        state, QStringLiteral("finance-period-") + financePeriodChipKey(chip),
        [&](FinancePage &page) {
            return page.periodStart() == range.first && page.periodEnd() == range.second &&
                   viewShown(page, FinanceView::overview);
        },
        [&](FinancePage &page) {
            range = financePeriodFor(chip, QDateTime(kToday, QTime(18, 0)), page.report()->snapshot().payments.rows());
        });
}

// Local midnight of the day as stored seconds.
qint64 storedDay(const QDate &day)
{
    return QDateTime(day, QTime(0, 0)).toSecsSinceEpoch();
}

// Raw sqlite3 on a fresh connection reading, in one transaction, the rows one view shows
// or counts from: the payments of the period and of the one before with their students'
// names (overview), the period's payments newest first with the names (list), every
// plan with its student and what was paid on it (plan), the month's payments (calendar),
// every student with their plans' prices and payments (debtors).
qint64 readViewRowsCold(const QString &path, FinanceView view, qint64 from, qint64 to)
{
    std::vector<const char *> queries;
    const char *periodPayments = "SELECT p.*, s.first_name, s.last_name FROM payments p JOIN students s ON s.id = "
                                 "p.student_id WHERE p.branch_id = ?1 AND p.deleted_at IS NULL AND p.paid_at >= ?2 "
                                 "AND p.paid_at < ?3 ORDER BY p.paid_at DESC, p.id";
    switch (view) {
    case FinanceView::overview:
        queries = {periodPayments,
                   "SELECT p.* FROM payments p WHERE p.branch_id = ?1 AND p.deleted_at IS NULL AND p.paid_at >= "
                   "?2 - (?3 - ?2) AND p.paid_at < ?2"};
        break;
    case FinanceView::receipts:
        queries = {periodPayments};
        break;
    case FinanceView::dues:
        queries = {"SELECT e.*, s.first_name, s.last_name, s.phone, paid.cents FROM enrollments e JOIN students s ON "
                   "s.id = e.student_id LEFT JOIN (SELECT enrollment_id, sum(amount_cents) AS cents FROM payments "
                   "WHERE branch_id = ?1 AND deleted_at IS NULL GROUP BY enrollment_id) paid ON paid.enrollment_id = "
                   "e.id WHERE e.branch_id = ?1 AND e.deleted_at IS NULL AND s.deleted_at IS NULL AND e.start_date IS "
                   "NOT NULL AND e.months > 0"};
        break;
    case FinanceView::calendar:
        queries = {"SELECT * FROM payments WHERE branch_id = ?1 AND deleted_at IS NULL AND paid_at >= ?2 AND "
                   "paid_at < ?3"};
        break;
    case FinanceView::debtors:
        queries = {"SELECT * FROM students WHERE branch_id = ?1 AND deleted_at IS NULL",
                   "SELECT * FROM enrollments WHERE branch_id = ?1 AND deleted_at IS NULL",
                   "SELECT student_id, sum(amount_cents) FROM payments WHERE branch_id = ?1 AND deleted_at IS NULL "
                   "GROUP BY student_id"};
        break;
    }
    sqlite3 *handle = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
    qint64 touched = 0;
    for (const char *sql : queries) {
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, kRawBranch.c_str(), int(kRawBranch.size()), SQLITE_STATIC);
        if (sqlite3_bind_parameter_count(stmt) >= 3) {
            sqlite3_bind_int64(stmt, 2, from);
            sqlite3_bind_int64(stmt, 3, to);
        }
        touched += bench::readEveryColumn(stmt);
    }
    sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(handle);
    return touched;
}

void BM_RawSqliteViewRowsCold(benchmark::State &state)
{
    Fixture &f = fixture(state);
    const FinanceView view = kViewOrder[state.range(1)];
    const QDate month(kToday.year(), kToday.month(), 1);
    for (auto _ : state) {
        bench::prepareColdRun(state);
        benchmark::DoNotOptimize(readViewRowsCold(f.path, view, storedDay(month), storedDay(kToday.addDays(1))));
    }
}

void BM_RawSqlitePeriodRowsCold(benchmark::State &state)
{
    Fixture &f = fixture(state);
    const FinancePeriodChip chip = kFinancePeriodChips[std::size_t(state.range(1))];
    QDate start;
    QDate end;
    if (chip == FinancePeriodChip::allDates) {
        start = QDate(2000, 1, 1);
        end = kToday;
    } else {
        std::tie(start, end) = financePeriodFor(chip, QDateTime(kToday, QTime(18, 0)), {});
    }
    for (auto _ : state) {
        bench::prepareColdRun(state);
        benchmark::DoNotOptimize(
            readViewRowsCold(f.path, FinanceView::overview, storedDay(start), storedDay(end.addDays(1))));
    }
}

void views(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"payments", "view"});
    for (int view = 0; view < int(std::size(kViewOrder)); ++view)
        b->Args({100000, view});
    // Each run opens a page of its own first (seconds, outside the timing): a few runs suffice.
    b->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}

void periods(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"payments", "period"});
    for (int period = 0; period < int(kFinancePeriodChips.size()); ++period)
        b->Args({100000, period});
    b->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}

void sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}

BENCHMARK(BM_RawSqliteReadSnapshotRowsCold)->Apply(sizes);
BENCHMARK(BM_FinanceSnapshotCold)->Apply(sizes);
BENCHMARK(BM_FinancePageOpen)->Apply(sizes);
BENCHMARK(BM_RawSqliteReadPayments)->Apply(sizes);
BENCHMARK(BM_FinancePageFilterAndRender)->Apply(sizes);
BENCHMARK(BM_FinanceFilterAndSortOnly)->Apply(sizes);
BENCHMARK(BM_FinanceReportPerSnapshot)->Apply(sizes);
BENCHMARK(BM_FinancePageNewSnapshot)->Apply(sizes);
BENCHMARK(BM_RawSqliteViewRowsCold)->Apply(views);
BENCHMARK(BM_FinanceViewChosen)->Apply(views);
BENCHMARK(BM_RawSqlitePeriodRowsCold)->Apply(periods);
BENCHMARK(BM_FinancePeriodChosen)->Apply(periods);

} // namespace

int main(int argc, char **argv)
{
    bench::BenchmarkRun run;
    run.ratios = [](const bench::RatioReporter &reporter) {
        reporter.printRatios({"20000", "100000"},
                             {{"BM_FinancePageOpen", "BM_RawSqliteReadSnapshotRowsCold",
                               "page open (cold) / raw snapshot rows on a fresh connection (goal: within 3)"},
                              {"BM_FinanceSnapshotCold", "BM_RawSqliteReadSnapshotRowsCold",
                               "snapshot read (cold) / raw snapshot rows on a fresh connection"},
                              {"BM_FinanceReportPerSnapshot", "BM_RawSqliteReadSnapshotRowsCold",
                               "report per snapshot / raw snapshot rows on a fresh connection"},
                              {"BM_FinancePageFilterAndRender", "BM_RawSqliteReadPayments",
                               "applied search / raw payment rows on one connection"}},
                             [](const std::string &n) { return " at " + n + " payments"; });
        reporter.printRatio("BM_FinanceReportPerSnapshot/100000", "BM_FinanceReportPerSnapshot/20000",
                            "report per payment at 100,000 / at 20,000 (1.0 is linear)", 20000.0 / 100000.0);
        const char *viewNames[] = {"overview", "receipts", "dues", "calendar", "debtors"};
        for (std::size_t view = 0; view < std::size(kViewOrder); ++view) {
            const std::string args = "/payments:100000/view:" + std::to_string(view);
            reporter.printRatio("BM_FinanceViewChosen" + args, "BM_RawSqliteViewRowsCold" + args,
                                std::string("view chosen (") + viewNames[view] +
                                    ") / raw rows it shows on a fresh connection (goal: within 3)");
        }
        for (std::size_t period = 0; period < kFinancePeriodChips.size(); ++period) {
            const std::string args = "/payments:100000/period:" + std::to_string(period);
            reporter.printRatio("BM_FinancePeriodChosen" + args, "BM_RawSqlitePeriodRowsCold" + args,
                                "period chosen (" + financePeriodChipKey(kFinancePeriodChips[period]).toStdString() +
                                    ") / raw payments of the period on a fresh connection");
        }
    };
    run.release = [] { g_fixtures.clear(); };
    return bench::runUiBenchmarks(argc, argv, run, bench::Screen::Offscreen);
}
