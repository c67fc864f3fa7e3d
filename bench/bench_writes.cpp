// Each kind of write a centre's staff make, on the large centre (20,000 students, 40,000
// plans, 100,000 payments, 600,000 marks), from the write until the finance page shows
// it, with the home page's streams (the branch's overviews and payments) watching as in
// the application: a payment taken, corrected and deleted, an attendance mark on an
// open-ended plan, a registration (a student with a plan), a plan saved with another
// price, a student deleted and restored, and a pulled page (50 payments and 50 marks
// in one transaction). The counter is the longest the UI thread was held meanwhile.
// The baseline is raw sqlite3 doing the same write on a copy of the file and reading
// again the rows of the students it touched (student, plans, live payments and marks),
// in the same run. A last pair measures the UI thread's share of letting go of a replaced
// snapshot that nobody else holds: freed in place, as the streams and pages once did, or
// handed to a pool thread.
#include "bench/bench_centre.h"
#include "bench/bench_ui.h"
#include "core/database/app_database.h"
#include "core/database/store/finance_report.h"
#include "core/providers/provider_scope.h"
#include "core/support/clock.h"
#include "core/support/free_heap.h"
#include "core/support/time_util.h"
#include "features/finance/finance_overview.h"
#include "features/finance/finance_page.h"

#include <QAbstractButton>
#include <QFile>
#include <QThreadPool>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace kav;

namespace {

const QString kBranch = QString::fromLatin1(db::kCentralBranchId);

using kav::bench::UiHold;
using kav::bench::wait;
using kav::bench::waitUntil;

enum class Write {
    PaymentTaken,
    PaymentCorrected,
    PaymentDeleted,
    Mark,
    Registration,
    PlanSaved,
    StudentDeleted,
    StudentRestored,
    PulledPage
};
const char *const kWriteNames[] = {"payment taken", "payment corrected", "payment deleted", "mark",
                                   "registration",  "plan saved",        "student deleted", "student restored",
                                   "pulled page"};
constexpr int kWrites = 9;

// One write as SQL statements with their values, and the students it touches.
struct Statements {
    std::vector<std::pair<QString, db::Params>> statements;
    QStringList students;
    QSet<QString> tables;
};

// The open-ended plans are every tenth (bench_centre.cpp: plan % 10 == 0).
int openPlan(int n)
{
    return (n * 10) % 40000;
}

void bindValue(sqlite3_stmt *stmt, int index, const db::SqlValue &value)
{
    if (const auto *number = std::get_if<qint64>(&value)) {
        sqlite3_bind_int64(stmt, index, *number);
    } else if (const auto *text = std::get_if<QString>(&value)) {
        const QByteArray bytes = text->toUtf8();
        sqlite3_bind_text(stmt, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
    } else {
        sqlite3_bind_null(stmt, index);
    }
}

// Every row of one student that its sums and the finance lists stand on.
qint64 readStudentRows(sqlite3 *handle, const std::string &student)
{
    static const char *const queries[] = {
        "SELECT * FROM students WHERE id = ?",
        "SELECT * FROM enrollments WHERE student_id = ?",
        "SELECT * FROM payments WHERE student_id = ? AND deleted_at IS NULL",
        "SELECT * FROM attendance WHERE student_id = ? AND deleted_at IS NULL",
    };
    qint64 read = 0;
    for (const char *sql : queries) {
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, student.c_str(), int(student.size()), SQLITE_TRANSIENT);
        read += bench::readEveryColumn(stmt);
    }
    return read;
}

struct Shared {
    bench::CentreFile file{QStringLiteral("writes.sqlite"), bench::financeYearShape()};
    QString rawPath;
    FakeClock clock{bench::financeYearEnd()};
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<FinancePage> page;
    int next = 0;

    Shared()
    {
        // The baseline writes to a copy: its commits would otherwise make every kept list
        // of ours start over.
        rawPath = file.path + QStringLiteral(".raw");
        QFile::copy(file.path, rawPath);
        scope = std::make_unique<ProviderScope>(bench::fileScopeOverrides(file.path, &clock));
        // Home's streams, as the application keeps them from its first page on.
        scope->studentOverviewsProvider();
        scope->allPaymentsProvider();
        page = std::make_unique<FinancePage>(*scope);
        bench::showPage(*page, [this] {
            return bench::financeFiguresShown(*page) && scope->studentOverviewsProvider().hasData() &&
                   scope->allPaymentsProvider().hasData();
        });
    }

    // The statements of write `kind`, number `n` of its kind.
    Statements statements(Write kind, int n) const
    {
        const qint64 now = toStoredSeconds(clock.now());
        const QString payment = bench::centreId('p', 5000000 + n);
        const int plan = openPlan(n);
        const QString student = bench::centreId('s', plan / 2);
        Statements s;
        const auto add = [&](QString sql, db::Params params) { s.statements.push_back({sql, params}); };
        switch (kind) {
        case Write::PaymentTaken:
            add(QStringLiteral("INSERT INTO payments(id, student_id, enrollment_id, branch_id, amount_cents, method, "
                               "paid_at, note) VALUES (?, ?, ?, ?, 123400, 'cash', ?, 'Taksit')"),
                {payment, student, bench::centreId('e', plan), kBranch, now});
            s.tables = {QStringLiteral("payments")};
            break;
        case Write::PaymentCorrected:
            add(QStringLiteral("UPDATE payments SET amount_cents = amount_cents + 100, updated_at = ? WHERE id = ?"),
                {now, payment});
            s.tables = {QStringLiteral("payments")};
            break;
        case Write::PaymentDeleted:
            add(QStringLiteral("UPDATE payments SET deleted_at = ? WHERE id = ?"), {now, payment});
            s.tables = {QStringLiteral("payments")};
            break;
        case Write::Mark:
            add(QStringLiteral("INSERT INTO attendance(id, branch_id, student_id, enrollment_id, attendance_date, "
                               "hours, created_at, updated_at) VALUES (?, ?, ?, ?, ?, 2, ?, ?)"),
                {bench::centreId('a', 9000000 + n), kBranch, student, bench::centreId('e', plan),
                 now - now % 86400 - 86400 * (n % 300), now, now});
            s.tables = {QStringLiteral("attendance")};
            break;
        case Write::Registration: {
            const QString id = bench::centreId('s', 900000 + n);
            add(QStringLiteral("INSERT INTO students(id, branch_id, first_name, last_name, registration_date, "
                               "created_at, updated_at) VALUES (?, ?, 'Yeni', 'Öğrenci', ?, ?, ?)"),
                {id, kBranch, now, now, now});
            add(QStringLiteral("INSERT INTO enrollments(id, branch_id, student_id, months, total_price_cents, "
                               "deposit_cents, start_date, created_at, updated_at) VALUES (?, ?, ?, 0, 0, 0, ?, ?, ?)"),
                {bench::centreId('e', 900000 + n), kBranch, id, now, now, now});
            s.students = {id};
            s.tables = {QStringLiteral("students"), QStringLiteral("enrollments")};
            return s;
        }
        case Write::PlanSaved: {
            const int lessonPlan = (n * 10 + 3) % 40000;
            add(QStringLiteral("UPDATE enrollments SET total_price_cents = total_price_cents + 100, updated_at = ? "
                               "WHERE id = ?"),
                {now, bench::centreId('e', lessonPlan)});
            s.students = {bench::centreId('s', lessonPlan / 2)};
            s.tables = {QStringLiteral("enrollments")};
            return s;
        }
        case Write::StudentDeleted:
        case Write::StudentRestored:
            add(QStringLiteral("UPDATE students SET deleted_at = ?, updated_at = ? WHERE id = ?"),
                {kind == Write::StudentDeleted ? db::SqlValue(now) : db::SqlValue(), now,
                 bench::centreId('s', (n * 37) % 20000)});
            s.students = {bench::centreId('s', (n * 37) % 20000)};
            s.tables = {QStringLiteral("students")};
            return s;
        case Write::PulledPage:
            for (int k = 0; k < 50; ++k) {
                const int p = openPlan(n * 50 + k);
                const QString st = bench::centreId('s', p / 2);
                add(QStringLiteral("INSERT INTO payments(id, student_id, enrollment_id, branch_id, amount_cents, "
                                   "method, paid_at, note) VALUES (?, ?, ?, ?, 5000, 'card', ?, 'Taksit')"),
                    {bench::centreId('p', 7000000 + n * 50 + k), st, bench::centreId('e', p), kBranch, now - k});
                add(QStringLiteral("INSERT INTO attendance(id, branch_id, student_id, enrollment_id, attendance_date, "
                                   "hours, created_at, updated_at) VALUES (?, ?, ?, ?, ?, 1, ?, ?)"),
                    {bench::centreId('a', 8000000 + n * 50 + k), kBranch, st, bench::centreId('e', p),
                     now - now % 86400 - 86400 * k, now, now});
                s.students << st;
            }
            s.tables = {QStringLiteral("payments"), QStringLiteral("attendance")};
            return s;
        }
        s.students = {student};
        return s;
    }
};

bench::Lazy<Shared> shared;

// Whether the page shows what write `kind` number `n` changed.
bool shown(const FinanceSnapshot &snapshot, Write kind, int n, const FinanceSnapshot &before)
{
    const QString payment = bench::centreId('p', 5000000 + n);
    const auto paymentRow = [&]() -> const db::Payment * {
        for (const db::Payment &p : snapshot.payments)
            if (p.id == payment)
                return &p;
        return nullptr;
    };
    const auto hasOverview = [&](const QString &id) {
        return std::any_of(snapshot.overviews.begin(), snapshot.overviews.end(),
                           [&](const StudentOverview &o) { return o.id == id; });
    };
    switch (kind) {
    case Write::PaymentTaken:
        return paymentRow() != nullptr;
    case Write::PaymentCorrected: {
        const db::Payment *row = paymentRow();
        return row && row->amountCents == 123500;
    }
    case Write::PaymentDeleted:
        return paymentRow() == nullptr;
    case Write::Mark:
        return snapshot.attendance.size() > before.attendance.size();
    case Write::Registration:
        return snapshot.students.size() > before.students.size();
    case Write::PlanSaved:
        return &snapshot != &before;
    case Write::StudentDeleted:
        return !hasOverview(bench::centreId('s', (n * 37) % 20000));
    case Write::StudentRestored:
        return hasOverview(bench::centreId('s', (n * 37) % 20000));
    case Write::PulledPage:
        return snapshot.payments.size() >= before.payments.size() + 50;
    }
    return false;
}

// The statements in one transaction on the database's worker, their tables announced.
void writeThrough(AppDatabase &database, const Statements &write)
{
    wait(database.executor().run([write](db::Connection &c) {
        db::Transaction tx(c);
        for (const auto &[sql, params] : write.statements)
            c.execute(sql, params);
        c.markChanged(write.tables);
        tx.commit();
        return 0;
    }));
}

// One write through the database's executor, until the finance page's report is of a
// snapshot that shows it and home's streams have taken it in.
void BM_WriteUntilShown(benchmark::State &state)
{
    Shared &s = shared();
    const auto kind = Write(state.range(0));
    AppDatabase &database = s.scope->databaseProvider();
    UiHold hold;
    bench::MainThreadCpu cpu(state);
    int n = 0;
    for (auto _ : state) {
        cpu.pause();
        // A correction and a deletion need their payment; a restore its deleted student.
        if (kind == Write::PaymentCorrected || kind == Write::PaymentDeleted || kind == Write::StudentRestored) {
            n = s.next++;
            const Write before = kind == Write::StudentRestored ? Write::StudentDeleted : Write::PaymentTaken;
            const Statements first = s.statements(before, n);
            writeThrough(database, first);
            const auto report = s.page->report();
            waitUntil([&] {
                return s.page->report() && s.page->report() != report &&
                       shown(s.page->report()->snapshot(), before, n, report->snapshot()) &&
                       !s.scope->studentOverviewsProvider().isLoading();
            });
        } else {
            n = s.next++;
        }
        const auto report = s.page->report();
        const Statements write = s.statements(kind, n);
        cpu.resume();
        hold.start();
        writeThrough(database, write);
        waitUntil([&] {
            return s.page->report() != report && shown(s.page->report()->snapshot(), kind, n, report->snapshot());
        });
        hold.stop();
    }
    cpu.finish();
    state.counters["longest_ui_ms"] = double(hold.longestMs());
    state.SetLabel(kWriteNames[int(kind)]);
}

// The same write with raw sqlite3 on a copy of the file, then every row of the students
// it touched read again (student, plans, live payments, live marks), on one connection.
void BM_RawSqliteWriteAndRead(benchmark::State &state)
{
    Shared &s = shared();
    const auto kind = Write(state.range(0));
    sqlite3 *handle = nullptr;
    sqlite3_open_v2(s.rawPath.toUtf8().constData(), &handle, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(handle, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    const auto run = [&](const Statements &write) {
        sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (const auto &[sql, params] : write.statements) {
            sqlite3_stmt *stmt = nullptr;
            const QByteArray text = sql.toUtf8();
            sqlite3_prepare_v2(handle, text.constData(), -1, &stmt, nullptr);
            for (size_t i = 0; i < params.size(); ++i)
                bindValue(stmt, int(i) + 1, params[i]);
            sqlite3_step(stmt);
            sqlite3_finalize(stmt);
        }
        sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
        qint64 read = 0;
        for (const QString &student : write.students)
            read += readStudentRows(handle, student.toStdString());
        benchmark::DoNotOptimize(read);
    };
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        n = s.next++;
        if (kind == Write::PaymentCorrected || kind == Write::PaymentDeleted || kind == Write::StudentRestored)
            run(s.statements(kind == Write::StudentRestored ? Write::StudentDeleted : Write::PaymentTaken, n));
        const Statements write = s.statements(kind, n);
        state.ResumeTiming();
        run(write);
    }
    sqlite3_close(handle);
    state.SetLabel(kWriteNames[int(kind)]);
}

// A copy of the page's snapshot (made outside the timing) let go on the UI thread: freed in
// place (pool 0) or handed to a pool thread (pool 1).
void BM_LetGoOfReplacedSnapshot(benchmark::State &state)
{
    Shared &s = shared();
    const bool onPool = state.range(0) == 1;
    StreamProvider<FinanceSnapshot> &snapshot = s.scope->financeSnapshotProvider();
    waitUntil([&] { return snapshot.hasData(); });
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = std::make_shared<const FinanceSnapshot>(*snapshot.value());
        QThreadPool::globalInstance()->waitForDone();
        state.ResumeTiming();
        if (onPool)
            letGoOnPool(std::move(copy));
        else
            copy.reset();
    }
    QThreadPool::globalInstance()->waitForDone();
}

void writes(benchmark::internal::Benchmark *b)
{
    b->ArgName("write");
    for (int kind = 0; kind < kWrites; ++kind)
        b->Arg(kind);
    b->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}

BENCHMARK(BM_RawSqliteWriteAndRead)->Apply(writes);
BENCHMARK(BM_WriteUntilShown)->Apply(writes);
BENCHMARK(BM_LetGoOfReplacedSnapshot)->ArgName("pool")->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    bench::BenchmarkRun run;
    run.ratios = [](const bench::RatioReporter &reporter) {
        for (int kind = 0; kind < kWrites; ++kind) {
            const std::string args = "/write:" + std::to_string(kind);
            reporter.printRatio("BM_WriteUntilShown" + args, "BM_RawSqliteWriteAndRead" + args,
                                std::string(kWriteNames[kind]) +
                                    " until the page shows it / raw write and the touched students' rows");
        }
    };
    run.ratios = [previous = run.ratios](const bench::RatioReporter &reporter) {
        previous(reporter);
        reporter.printRatio("BM_LetGoOfReplacedSnapshot/pool:1", "BM_LetGoOfReplacedSnapshot/pool:0",
                            "UI thread letting go of a replaced snapshot: handed to a pool thread / freed in place");
    };
    run.release = [] { shared.reset(); };
    return bench::runUiBenchmarks(argc, argv, run, bench::Screen::Offscreen);
}
