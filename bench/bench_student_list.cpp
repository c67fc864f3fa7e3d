// The student list over a branch with 20,000 students (--students=N for another count),
// two plans, four payments and thirty attendance marks each: the time from a change in
// the store (one student's education status) to the list's table rebuilt on screen, the
// list's own share of it (a new overview list filtered, sorted and paged into the
// table), one keystroke in the search field, and the page opened on a fresh scope until
// its table shows rows, against raw sqlite3 merely reading the rows behind the overviews
// from the same file in the same run.
#include "bench/bench_support.h"
#include "core/database/app_database.h"
#include "core/education/education_policy.h"
#include "core/providers/provider_scope.h"
#include "core/support/clock.h"
#include "core/widgets/theme.h"
#include "features/students/student_list_page.h"
#include "features/students/student_table_model.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <memory>

using namespace kav;

namespace {

int kStudents = 20000;
constexpr int kPlansPerStudent = 2;
constexpr int kPaymentsPerPlan = 2;
constexpr int kMarksPerPlan = 15;
const QString kBranch = QString::fromLatin1(db::kCentralBranchId);

using kav::bench::wait;

QString id(char kind, int n)
{
    return QStringLiteral("%1%2-0000-4000-8000-000000000000").arg(QLatin1Char(kind)).arg(n, 7, 10, QLatin1Char('0'));
}

void seed(db::Connection &c)
{
    static const char *const first[] = {"Ayşe", "Işık", "Çağan", "Öykü", "Şule", "Ümit", "Gökçe", "İlker"};
    const QString policy = EducationPolicy().encode();
    const qint64 firstDay = QDateTime(QDate(2026, 1, 5), QTime(9, 0)).toSecsSinceEpoch();
    db::Transaction tx(c);
    for (const char *service : {"svc-math", "svc-physics"})
        c.execute(QStringLiteral("INSERT INTO services(id, name) VALUES (?, ?)"),
                  {QString::fromLatin1(service), QString::fromLatin1(service)});
    const QString studentSql = QStringLiteral(
        "INSERT INTO students(id, branch_id, first_name, last_name, tc, phone, email, grade_level, registration_date, "
        "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    const QString planSql = QStringLiteral(
        "INSERT INTO enrollments(id, branch_id, student_id, months, total_price_cents, deposit_cents, service_id, "
        "start_date, total_hours, monthly_hours, monthly_days, lesson_schedule, education_policy, status) "
        "VALUES (?, ?, ?, 3, 900000, 100000, ?, ?, 72, 24, '8,8,8', '[]', ?, 'active')");
    const QString paymentSql = QStringLiteral(
        "INSERT INTO payments(id, student_id, enrollment_id, branch_id, amount_cents, method, paid_at, note, "
        "receiver_name) VALUES (?, ?, ?, ?, ?, 'cash', ?, 'Taksit', 'Sistem')");
    const QString markSql =
        QStringLiteral("INSERT INTO attendance(id, branch_id, student_id, enrollment_id, attendance_date, hours) "
                       "VALUES (?, ?, ?, ?, ?, ?)");
    int plan = 0, payment = 0, mark = 0;
    for (int s = 0; s < kStudents; ++s) {
        const QString student = id('s', s);
        const qint64 created = firstDay - qint64(kStudents - s) * 600;
        c.execute(studentSql, {student, kBranch, QString::fromUtf8(first[s % 8]), QStringLiteral("Öğrenci %1").arg(s),
                               QString::number(10000000000LL + s), QStringLiteral("+90532%1").arg(1000000 + s),
                               QStringLiteral("ogrenci%1@example.com").arg(s),
                               QStringLiteral("%1. Sınıf").arg(s % 12 + 1), created, created, created});
        for (int p = 0; p < kPlansPerStudent; ++p, ++plan) {
            const QString planId = id('e', plan);
            c.execute(planSql, {planId, kBranch, student, QString::fromLatin1(p == 0 ? "svc-math" : "svc-physics"),
                                firstDay, policy});
            for (int k = 0; k < kPaymentsPerPlan; ++k, ++payment)
                c.execute(paymentSql, {id('p', payment), student, planId, kBranch, qint64(150000 + k),
                                       firstDay + qint64(k) * 86400 + 43200});
            for (int d = 0; d < kMarksPerPlan; ++d, ++mark)
                c.execute(markSql, {id('a', mark), kBranch, student, planId, firstDay + qint64(d) * 86400,
                                    qint64(d % 7 == 6 ? 0 : 3)});
        }
    }
    c.markChanged(QSet<QString>{QStringLiteral("students"), QStringLiteral("enrollments"), QStringLiteral("payments"),
                                QStringLiteral("attendance")});
    tx.commit();
}

// A scope on the seeded file and the list page on screen with its first table.
struct Fixture {
    QTemporaryDir dir;
    QString path;
    FakeClock clock{QDateTime(QDate(2026, 3, 1), QTime(12, 0))};
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<StudentListPage> page;
    int resets = 0;

    Fixture()
    {
        path = dir.filePath(QStringLiteral("students.sqlite"));
        bench::seedDatabaseFile(path, seed);
        scope = std::make_unique<ProviderScope>(bench::fileScopeOverrides(path, &clock));
        StudentListPage::Hooks hooks;
        hooks.readCachedUser = []() -> QCoro::Task<std::optional<AuthUser>> { co_return std::nullopt; };
        page = std::make_unique<StudentListPage>(*scope, std::move(hooks));
        page->resize(1400, 900);
        page->show();
        StudentTableModel *model = page->content()->table()->model();
        QObject::connect(model, &QAbstractItemModel::modelReset, [this] { ++resets; });
        while (model->rowCount() == 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        // Every student, so each change shows in the list.
        auto *status = page->content()->statusBox();
        status->setCurrentIndex(status->findData(QStringLiteral("all")));
    }
};

std::unique_ptr<Fixture> g_fixture;

Fixture &fixture()
{
    if (!g_fixture)
        g_fixture = std::make_unique<Fixture>();
    return *g_fixture;
}

// Reads every column of the branch's rows of the four tables behind the overviews.
qint64 readRows(sqlite3 *handle, const std::string &branch)
{
    qint64 touched = 0;
    for (const char *table : {"students", "enrollments", "payments", "attendance"}) {
        const std::string sql = std::string("SELECT * FROM ") + table + " WHERE branch_id = ?";
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, branch.c_str(), int(branch.size()), SQLITE_STATIC);
        touched += bench::readEveryColumn(stmt);
    }
    return touched;
}

void BM_RawSqliteReadOverviewRows(benchmark::State &state)
{
    Fixture &f = fixture();
    sqlite3 *handle = nullptr;
    sqlite3_open_v2(f.path.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
    const std::string branch = kBranch.toStdString();
    for (auto _ : state)
        benchmark::DoNotOptimize(readRows(handle, branch));
    sqlite3_close(handle);
}

// One education status changed through the store, until the table shows the new list.
void BM_StoreChangeToRebuiltTable(benchmark::State &state)
{
    Fixture &f = fixture();
    AppDatabase &database = f.scope->databaseProvider();
    int n = 0;
    for (auto _ : state) {
        const int before = f.resets;
        wait(database.setStudentEducationStatus(id('s', n % kStudents),
                                                n % 2 ? QStringLiteral("continuing") : QStringLiteral("completed")));
        ++n;
        while (f.resets == before)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    if (f.page->content()->table()->model()->rowCount() != StudentTable::rowsPerPage)
        state.SkipWithError("the table did not show a full page");
}

// The list's share: a new overview list object filtered, sorted and shown as the first page.
void BM_OverviewsToRebuiltTable(benchmark::State &state)
{
    Fixture &f = fixture();
    const std::vector<StudentOverview> overviews = *f.scope->studentOverviewsProvider().value();
    for (auto _ : state) {
        f.page->content()->setStudents(std::make_shared<const std::vector<StudentOverview>>(overviews));
        benchmark::DoNotOptimize(f.page->content()->table()->model()->rowCount());
    }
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
    for (auto _ : state) {
        search->setText(QString::fromUtf8(typed[n++ % std::size(typed)]));
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(f.page->content()->table()->model()->rowCount());
    }
    search->clear();
    QCoreApplication::processEvents();
}

// The page opened on a fresh scope (its overviews read anew) until the table shows rows.
void BM_OpenPage(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        auto scope = std::make_unique<ProviderScope>(bench::fileScopeOverrides(f.path, &f.clock));
        StudentListPage::Hooks hooks;
        hooks.readCachedUser = []() -> QCoro::Task<std::optional<AuthUser>> { co_return std::nullopt; };
        auto page = std::make_unique<StudentListPage>(*scope, std::move(hooks));
        page->resize(1400, 900);
        page->show();
        StudentTableModel *model = page->content()->table()->model();
        while (model->rowCount() == 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        page.reset();
        wait(scope->databaseProvider().close());
        scope.reset();
    }
}

BENCHMARK(BM_RawSqliteReadOverviewRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenPage)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_StoreChangeToRebuiltTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverviewsToRebuiltTable)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // --hold=S keeps the seeded page on screen for S seconds first (for a look in a real
    // window: run it with QT_QPA_PLATFORM=xcb).
    int holdSeconds = 0;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--hold=", 7) == 0) {
            holdSeconds = std::atoi(argv[i] + 7);
            std::memmove(argv + i, argv + i + 1, sizeof(char *) * size_t(argc - i));
            --argc;
            --i;
        }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--students=", 11) == 0) {
            kStudents = std::atoi(argv[i] + 11);
            std::memmove(argv + i, argv + i + 1, sizeof(char *) * size_t(argc - i));
            --argc;
            --i;
        }
    QApplication app(argc, argv);
    Theme::apply(app);
    benchmark::Initialize(&argc, argv);
    fixture(); // seeding is not measured
    if (holdSeconds > 0) {
        QTimer::singleShot(holdSeconds * 1000, &app, &QCoreApplication::quit);
        app.exec();
    }
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_StoreChangeToRebuiltTable", "BM_RawSqliteReadOverviewRows",
                        "store change to rebuilt table / raw reads (goal: within 2)");
    reporter.printRatio("BM_OverviewsToRebuiltTable", "BM_RawSqliteReadOverviewRows",
                        "list filter, sort and table page / raw reads");
    reporter.printRatio("BM_OpenPage", "BM_RawSqliteReadOverviewRows", "page opened / raw reads (goal: within 2)");
    benchmark::Shutdown();
    g_fixture.reset();
    return 0;
}
