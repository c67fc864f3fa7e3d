// The finance page over a branch with 2,000 students and 20,000 payments: one
// change of the search text (the page filters every payment, orders them and shows
// the first page of the list) and one report per snapshot, against raw sqlite3
// merely reading those payment rows from the same file in the same run.
#include "bench/bench_support.h"
#include "core/database/app_database.h"
#include "core/database/store/finance_report.h"
#include "core/providers/provider_scope.h"
#include "core/support/clock.h"
#include "core/widgets/theme.h"
#include "features/finance/finance_filter_card.h"
#include "features/finance/finance_page.h"
#include "features/finance/finance_receipts.h"
#include "features/finance/finance_view_state.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>

using namespace kav;

namespace {

constexpr int kStudents = 2000;
constexpr int kPaymentsPerStudent = 10;
const QString kBranch = QString::fromLatin1(db::kCentralBranchId);

using kav::bench::wait;

QString id(char kind, int n)
{
    return QStringLiteral("%1%2-0000-4000-8000-000000000000").arg(QLatin1Char(kind)).arg(n, 7, 10, QLatin1Char('0'));
}

void seed(db::Connection &c)
{
    static const char *const first[] = {"Ayşe", "Işık", "Çağan", "Öykü", "Şule", "Ümit", "Gökçe", "İlker"};
    static const char *const methods[] = {"cash", "card", "eft_havale"};
    static const char *const receivers[] = {"Mert Kaya", "Selin Tan", "Ali Veli", "Ece Su"};
    const qint64 firstDay = QDateTime(QDate(2026, 1, 1), QTime(9, 0)).toSecsSinceEpoch();
    db::Transaction tx(c);
    const QString studentSql = QStringLiteral(
        "INSERT INTO students(id, branch_id, first_name, last_name, registration_date, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)");
    const QString planSql = QStringLiteral(
        "INSERT INTO enrollments(id, branch_id, student_id, months, total_price_cents, start_date, total_hours, "
        "monthly_hours, status) VALUES (?, ?, ?, 12, 1200000, ?, 288, 24, 'active')");
    const QString paymentSql = QStringLiteral(
        "INSERT INTO payments(id, student_id, enrollment_id, branch_id, amount_cents, method, paid_at, note, "
        "receiver_name, receipt_no) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    int payment = 0;
    for (int s = 0; s < kStudents; ++s) {
        const QString student = id('s', s);
        const QString plan = id('e', s);
        c.execute(studentSql, {student, kBranch, QString::fromUtf8(first[s % 8]), QStringLiteral("Öğrenci %1").arg(s),
                               firstDay, firstDay, firstDay});
        c.execute(planSql, {plan, kBranch, student, firstDay});
        for (int k = 0; k < kPaymentsPerStudent; ++k, ++payment)
            c.execute(paymentSql, {id('p', payment), student, plan, kBranch, qint64(100000 + payment % 997),
                                   QString::fromLatin1(methods[payment % 3]),
                                   firstDay + qint64(payment % 365) * 86400 + payment % 3600,
                                   QStringLiteral("Taksit %1").arg(k + 1), QString::fromUtf8(receivers[payment % 4]),
                                   QStringLiteral("MK-%1").arg(payment)});
    }
    c.markChanged(QSet<QString>{QStringLiteral("students"), QStringLiteral("enrollments"), QStringLiteral("payments")});
    tx.commit();
}

// A scope on the seeded file, a clock at the end of the year, the page on its list.
struct Fixture {
    QTemporaryDir dir;
    QString path;
    FakeClock clock{QDateTime(QDate(2026, 12, 31), QTime(18, 0))};
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<FinancePage> page;

    Fixture()
    {
        path = dir.filePath(QStringLiteral("finance.sqlite"));
        bench::seedDatabaseFile(path, seed);
        scope = std::make_unique<ProviderScope>(bench::fileScopeOverrides(path, &clock));
        page = std::make_unique<FinancePage>(*scope);
        page->resize(1280, 900);
        page->show();
        auto &snapshot = scope->financeSnapshotProvider();
        while (!snapshot.hasData() || !page->receipts())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        // The list view, over the whole year.
        page->findChild<QAbstractButton *>(QStringLiteral("finance-view-1"))->click();
        page->findChild<QAbstractButton *>(QStringLiteral("finance-period-this-year"))->click();
    }
};

// Made at first use, dropped before the application ends (the page is a widget).
std::unique_ptr<Fixture> g_fixture;

Fixture &fixture()
{
    if (!g_fixture)
        g_fixture = std::make_unique<Fixture>();
    return *g_fixture;
}

// Reads every column of the branch's live payments, newest first.
qint64 readPayments(sqlite3 *handle, const std::string &branch)
{
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(handle,
                       "SELECT * FROM payments WHERE branch_id = ? AND deleted_at IS NULL ORDER BY paid_at DESC, id",
                       -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, branch.c_str(), int(branch.size()), SQLITE_STATIC);
    return bench::readEveryColumn(stmt);
}

void BM_RawSqliteReadPayments(benchmark::State &state)
{
    Fixture &f = fixture();
    sqlite3 *handle = nullptr;
    sqlite3_open_v2(f.path.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
    const std::string branch = kBranch.toStdString();
    for (auto _ : state)
        benchmark::DoNotOptimize(readPayments(handle, branch));
    state.counters["payments"] = kStudents * kPaymentsPerStudent;
    sqlite3_close(handle);
}

// One applied search text: filter all payments, order them, show the first page.
void BM_FinancePageFilterAndRender(benchmark::State &state)
{
    Fixture &f = fixture();
    QLineEdit *search = f.page->filterCard()->searchField();
    const QString texts[] = {QStringLiteral("ışık"), QString(), QStringLiteral("selin"), QStringLiteral("mk-1")};
    std::size_t shown = 0;
    int n = 0;
    for (auto _ : state) {
        search->setText(texts[n++ % 4]);
        f.clock.advance(FinancePage::searchDebounceMs);
        shown = f.page->filteredPayments().size();
        benchmark::DoNotOptimize(f.page->receipts()->pageRows().data());
    }
    if (f.page->view() != 1 || shown == 0)
        state.SkipWithError("the list did not show the payments");
    state.counters["payments"] = kStudents * kPaymentsPerStudent;
}

// The data part of one applied search text alone: filter and order, nothing shown.
void BM_FinanceFilterAndSortOnly(benchmark::State &state)
{
    Fixture &f = fixture();
    const FinanceReport report(*f.scope->financeSnapshotProvider().value());
    const FinanceDateRange year(QDateTime(QDate(2026, 1, 1), QTime(0, 0)), QDateTime(QDate(2026, 12, 31), QTime(0, 0)));
    const QString texts[] = {QStringLiteral("ışık"), QString(), QStringLiteral("selin"), QStringLiteral("mk-1")};
    int n = 0;
    for (auto _ : state) {
        std::vector<db::Payment> payments = report.filterPayments(std::nullopt, texts[n++ % 4], year, std::nullopt);
        sortFinancePayments(payments, report, 0, false);
        benchmark::DoNotOptimize(payments.data());
    }
}

// What the page does once per snapshot the store emits.
void BM_FinanceReportPerSnapshot(benchmark::State &state)
{
    Fixture &f = fixture();
    const FinanceSnapshot snapshot = *f.scope->financeSnapshotProvider().value();
    for (auto _ : state) {
        FinanceReport report(snapshot);
        benchmark::DoNotOptimize(report.paymentSearchKeys().size());
    }
}

BENCHMARK(BM_RawSqliteReadPayments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FinancePageFilterAndRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FinanceFilterAndSortOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FinanceReportPerSnapshot)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Theme::apply(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_fixture.reset();
    return 0;
}
