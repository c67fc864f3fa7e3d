// The finance page over a branch of 2,000 students with 20,000, 50,000 and 100,000
// payments: opening the page (a fresh scope reads the snapshot, the page builds its
// report and shows the overview), one change of the search text (the page selects the
// matching payments in the list's order and shows the first page of the list), one
// report per snapshot (its cost per payment), and the longest time the UI thread is
// held while the page opens, while a search is applied and while a new snapshot is
// taken in. The baselines are raw sqlite3 merely reading the same rows from the same
// file in the same run.
#include "bench/bench_support.h"
#include "core/database/app_database.h"
#include "core/database/store/finance_report.h"
#include "core/providers/provider_scope.h"
#include "core/support/clock.h"
#include "core/widgets/theme.h"
#include "features/finance/finance_filter_card.h"
#include "features/finance/finance_overview.h"
#include "features/finance/finance_page.h"
#include "features/finance/finance_receipts.h"
#include "features/finance/finance_view_state.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

using namespace kav;

namespace {

constexpr int kStudents = 2000;
const QString kBranch = QString::fromLatin1(db::kCentralBranchId);

using kav::bench::wait;

QString id(char kind, int n)
{
    return QStringLiteral("%1%2-0000-4000-8000-000000000000").arg(QLatin1Char(kind)).arg(n, 7, 10, QLatin1Char('0'));
}

const QString kPaymentSql = QStringLiteral(
    "INSERT INTO payments(id, student_id, enrollment_id, branch_id, amount_cents, method, paid_at, note, "
    "receiver_name, receipt_no) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

qint64 firstDay()
{
    return QDateTime(QDate(2026, 1, 1), QTime(9, 0)).toSecsSinceEpoch();
}

// Payment `n` of the branch, k-th of its student, spread over the year.
void insertPayment(db::Connection &c, int n, int k)
{
    static const char *const methods[] = {"cash", "card", "eft_havale"};
    static const char *const receivers[] = {"Mert Kaya", "Selin Tan", "Ali Veli", "Ece Su"};
    const int s = n % kStudents;
    c.execute(kPaymentSql, {id('p', n), id('s', s), id('e', s), kBranch, qint64(100000 + n % 997),
                            QString::fromLatin1(methods[n % 3]), firstDay() + qint64(n % 365) * 86400 + n % 3600,
                            QStringLiteral("Taksit %1").arg(k + 1), QString::fromUtf8(receivers[n % 4]),
                            QStringLiteral("MK-%1").arg(n)});
}

void seed(db::Connection &c, int payments)
{
    static const char *const first[] = {"Ayşe", "Işık", "Çağan", "Öykü", "Şule", "Ümit", "Gökçe", "İlker"};
    db::Transaction tx(c);
    const QString studentSql = QStringLiteral(
        "INSERT INTO students(id, branch_id, first_name, last_name, registration_date, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)");
    const QString planSql = QStringLiteral(
        "INSERT INTO enrollments(id, branch_id, student_id, months, total_price_cents, start_date, total_hours, "
        "monthly_hours, status) VALUES (?, ?, ?, 12, 1200000, ?, 288, 24, 'active')");
    for (int s = 0; s < kStudents; ++s) {
        c.execute(studentSql, {id('s', s), kBranch, QString::fromUtf8(first[s % 8]),
                               QStringLiteral("Öğrenci %1").arg(s), firstDay(), firstDay(), firstDay()});
        c.execute(planSql, {id('e', s), kBranch, id('s', s), firstDay()});
    }
    for (int n = 0; n < payments; ++n)
        insertPayment(c, n, n / kStudents);
    c.markChanged(QSet<QString>{QStringLiteral("students"), QStringLiteral("enrollments"), QStringLiteral("payments")});
    tx.commit();
}

void waitUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// The longest stretch the UI thread spent without returning to its event loop while
// the probe ran: a zero timer notes the time between two turns of the loop.
class UiHold {
public:
    UiHold()
    {
        m_probe.setInterval(0);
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
        page->resize(1280, 900);
        page->show();
        waitUntil([this] { return page->report() && page->overview() && page->overview()->isVisible(); });
        if (hold)
            hold->stop();
    }
};

// A seeded file per size, a clock at the end of the year, the page on its list.
struct Fixture {
    QTemporaryDir dir;
    QString path;
    int payments;
    // The number of the next payment written while the page is shown.
    int nextPayment;
    FakeClock clock{QDateTime(QDate(2026, 12, 31), QTime(18, 0))};
    std::unique_ptr<OpenPage> open;

    explicit Fixture(int count)
        : payments(count)
        , nextPayment(count + 1000000)
    {
        path = dir.filePath(QStringLiteral("finance.sqlite"));
        bench::seedDatabaseFile(path, [count](db::Connection &c) { seed(c, count); });
    }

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

sqlite3_stmt *branchStatement(sqlite3 *handle, const char *sql, const std::string &branch)
{
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, branch.c_str(), int(branch.size()), SQLITE_STATIC);
    return stmt;
}

// Reads every column of the branch's live payments, newest first.
qint64 readPayments(sqlite3 *handle, const std::string &branch)
{
    return bench::readEveryColumn(branchStatement(
        handle, "SELECT * FROM payments WHERE branch_id = ? AND deleted_at IS NULL ORDER BY paid_at DESC, id", branch));
}

void BM_RawSqliteReadPayments(benchmark::State &state)
{
    Fixture &f = fixture(state);
    sqlite3 *handle = nullptr;
    sqlite3_open_v2(f.path.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
    const std::string branch = kBranch.toStdString();
    for (auto _ : state)
        benchmark::DoNotOptimize(readPayments(handle, branch));
    state.counters["payments"] = f.payments;
    sqlite3_close(handle);
}

// Opens the file and reads, in one transaction, every row the finance snapshot holds.
void BM_RawSqliteReadSnapshotRows(benchmark::State &state)
{
    Fixture &f = fixture(state);
    const std::string branch = kBranch.toStdString();
    for (auto _ : state) {
        sqlite3 *handle = nullptr;
        sqlite3_open_v2(f.path.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
        qint64 touched =
            bench::readEveryColumn(branchStatement(handle, "SELECT * FROM students WHERE branch_id = ?", branch));
        touched +=
            bench::readEveryColumn(branchStatement(handle, "SELECT * FROM enrollments WHERE branch_id = ?", branch));
        touched += readPayments(handle, branch);
        touched += bench::readEveryColumn(
            branchStatement(handle, "SELECT * FROM attendance WHERE branch_id = ? AND deleted_at IS NULL", branch));
        sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(handle);
        benchmark::DoNotOptimize(touched);
    }
    state.counters["payments"] = f.payments;
}

// A fresh scope on the file and the page in it, until the overview shows the report.
void BM_FinancePageOpen(benchmark::State &state)
{
    Fixture &f = fixture(state);
    UiHold hold;
    for (auto _ : state) {
        auto open = std::make_unique<OpenPage>(f.path, f.clock, &hold);
        state.PauseTiming();
        open.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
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
    for (auto _ : state) {
        hold.start();
        search->setText(texts[n++ % 4]);
        f.clock.advance(FinancePage::searchDebounceMs);
        hold.stop();
        shown = page.filteredPayments().size();
        benchmark::DoNotOptimize(page.receipts()->pageRows().data());
    }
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
    for (auto _ : state) {
        const std::size_t before = page.report()->snapshot().payments.size();
        hold.start();
        wait(database.executor().run([number = f.nextPayment++](db::Connection &c) {
            db::Transaction tx(c);
            insertPayment(c, number, 0);
            c.markChanged(QSet<QString>{QStringLiteral("payments")});
            tx.commit();
            return 0;
        }));
        waitUntil([&] { return page.report()->snapshot().payments.size() > before; });
        hold.stop();
    }
    state.counters["longest_ui_ms"] = double(hold.longestMs());
    state.counters["payments"] = f.payments;
}

// Keeps each run's real time by its full name (with the size), for the ratios at the end.
class SizedRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints "<label>: ours / raw × scale" when both ran.
    void printRatio(const std::string &ours, const std::string &raw, const std::string &label, double scale = 1.0) const
    {
        const auto o = times.find(ours);
        const auto r = times.find(raw);
        if (o != times.end() && r != times.end() && r->second > 0)
            std::printf("%s: %.2f\n", label.c_str(), o->second / r->second * scale);
    }

private:
    std::map<std::string, double> times;
};

void sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(20000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_RawSqliteReadPayments)->Apply(sizes);
BENCHMARK(BM_RawSqliteReadSnapshotRows)->Apply(sizes);
BENCHMARK(BM_FinancePageOpen)->Apply(sizes)->UseRealTime();
BENCHMARK(BM_FinancePageFilterAndRender)->Apply(sizes);
BENCHMARK(BM_FinanceFilterAndSortOnly)->Apply(sizes);
BENCHMARK(BM_FinanceReportPerSnapshot)->Apply(sizes);
BENCHMARK(BM_FinancePageNewSnapshot)->Apply(sizes)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Theme::apply(app);
    benchmark::Initialize(&argc, argv);
    SizedRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char *size : {"20000", "50000", "100000"}) {
        const std::string n = std::string("/") + size;
        reporter.printRatio("BM_FinancePageOpen" + n + "/real_time", "BM_RawSqliteReadSnapshotRows" + n,
                            std::string("page open / raw snapshot rows at ") + size);
        reporter.printRatio("BM_FinancePageFilterAndRender" + n, "BM_RawSqliteReadPayments" + n,
                            std::string("applied search / raw payment rows at ") + size);
    }
    reporter.printRatio("BM_FinanceReportPerSnapshot/100000", "BM_FinanceReportPerSnapshot/20000",
                        "report per payment at 100,000 / at 20,000 (1.0 is linear)", 20000.0 / 100000.0);
    benchmark::Shutdown();
    g_fixtures.clear();
    return 0;
}
