// Student overviews of one branch with 5,000 and with 20,000 students (two plans,
// four payments and thirty attendance marks each): _loadStudentOverviews (grouped
// sums, lesson days, policies, calendars, the debt rules) versus raw sqlite3 merely
// reading those rows, on the same file in the same run. By default every plan has a
// lesson calendar of its own (24 lessons, about 4 KiB of text); the second run gives
// two plans in ten one shared calendar text. Also timed: one plan's calendar changed
// through the store, then the overviews read again, and that followed by the home
// page's figures from the new list. Prints the ratios and the peak resident memory
// one run adds, per student.
#include "bench/bench_support.h"
#include "core/database/app_database.h"
#include "core/education/education_policy.h"
#include "core/education/lesson_schedule.h"
#include "core/support/time_util.h"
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

constexpr int kPlansPerStudent = 2;
constexpr int kPaymentsPerPlan = 2;
constexpr int kMarksPerPlan = 15;
const QString kBranch = QString::fromLatin1(db::kCentralBranchId);

class BenchDatabase : public AppDatabase {
public:
    using AppDatabase::_loadStudentOverviews;
    using AppDatabase::AppDatabase;
};

using kav::bench::wait;

QString id(char kind, int n)
{
    return QStringLiteral("%1%2-0000-4000-8000-000000000000").arg(QLatin1Char(kind)).arg(n, 7, 10, QLatin1Char('0'));
}

enum Calendars { kDistinct = 0, kShared = 1 };

// 24 lessons over three months from the start day; cancelled ones as asked.
QString calendarText(const QString &planId, int startOffset, int cancelledEvery)
{
    QList<LessonSlot> lessons;
    for (int k = 0; k < 24; ++k) {
        const QString date = QDate(2025, 3, 1).addDays(startOffset + k).toString(Qt::ISODate);
        lessons << LessonSlot(QStringLiteral("%1-l%2").arg(planId).arg(k), k / 8 + 1, date, date, {},
                              cancelledEvery > 0 && k % cancelledEvery == 0);
    }
    return encodeLessonSchedule(lessons);
}

// One plan in ten is open-ended, one in fifty is cancelled. Distinct: every plan has a
// calendar of its own; shared: two in ten have the same calendar text.
void seed(db::Connection &c, int students, Calendars calendars)
{
    const QString policy = EducationPolicy().encode();
    const QString shared = calendarText(QStringLiteral("l"), 0, 0);
    const qint64 firstDay = QDateTime(QDate(2025, 3, 1), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch();
    db::Transaction tx(c);
    for (const char *service : {"svc-math", "svc-physics"})
        c.execute(QStringLiteral("INSERT INTO services(id, name) VALUES (?, ?)"),
                  {QString::fromLatin1(service), QString::fromLatin1(service)});
    const QString studentSql =
        QStringLiteral("INSERT INTO students(id, branch_id, first_name, last_name, tc, phone, grade_level, "
                       "registration_date, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, '10', ?, ?, ?)");
    const QString planSql = QStringLiteral(
        "INSERT INTO enrollments(id, branch_id, student_id, months, total_price_cents, deposit_cents, service_id, "
        "start_date, total_hours, monthly_hours, monthly_days, lesson_schedule, education_policy, status) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    const QString paymentSql = QStringLiteral(
        "INSERT INTO payments(id, student_id, enrollment_id, branch_id, amount_cents, method, paid_at, note, "
        "receiver_name) VALUES (?, ?, ?, ?, ?, 'cash', ?, ?, 'Sistem')");
    const QString markSql =
        QStringLiteral("INSERT INTO attendance(id, branch_id, student_id, enrollment_id, attendance_date, hours) "
                       "VALUES (?, ?, ?, ?, ?, ?)");
    int plan = 0, payment = 0, mark = 0;
    for (int s = 0; s < students; ++s) {
        const QString student = id('s', s);
        const qint64 created = firstDay - qint64(students - s) * 600;
        c.execute(studentSql, {student, kBranch, QStringLiteral("Öğrenci %1").arg(s), QStringLiteral("Yılmaz"),
                               QString::number(10000000000LL + s), QStringLiteral("0532 %1").arg(1000000 + s), created,
                               created, created});
        for (int p = 0; p < kPlansPerStudent; ++p, ++plan) {
            const QString planId = id('e', plan);
            const bool open = plan % 10 == 0;
            const QString calendar = calendars == kDistinct             ? calendarText(planId, plan % 7, 5)
                                     : plan % 10 == 1 || plan % 10 == 2 ? shared
                                                                        : QStringLiteral("[]");
            c.execute(planSql,
                      {planId, kBranch, student, qint64(open ? 0 : 3), qint64(open ? 25000 : 900000),
                       qint64(open ? 0 : 100000), QString::fromLatin1(p == 0 ? "svc-math" : "svc-physics"), firstDay,
                       qint64(open ? 0 : 72), qint64(open ? 3 : 24), open ? QString() : QStringLiteral("8,8,8"),
                       calendar, policy, QString::fromLatin1(plan % 50 == 7 ? "cancelled" : "active")});
            for (int k = 0; k < kPaymentsPerPlan; ++k, ++payment) {
                const bool deposit = k == 0 && !open;
                c.execute(paymentSql,
                          {id('p', payment), student, planId, kBranch, qint64(deposit ? 100000 : 150000 + k),
                           firstDay + qint64(k) * 86400 + 43200,
                           deposit ? db::SqlValue(kDepositPaymentNote) : db::SqlValue(QStringLiteral("Taksit"))});
            }
            for (int d = 0; d < kMarksPerPlan; ++d, ++mark)
                c.execute(markSql, {id('a', mark), kBranch, student, planId, firstDay + qint64(d) * 86400,
                                    qint64(d % 7 == 6 ? 0 : 3)});
        }
    }
    c.markChanged(QSet<QString>{QStringLiteral("students"), QStringLiteral("enrollments"), QStringLiteral("payments"),
                                QStringLiteral("attendance")});
    tx.commit();
}

struct Fixture {
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<BenchDatabase> database;

    Fixture(int students, Calendars calendars)
    {
        path = dir.filePath(QStringLiteral("overviews.sqlite"));
        database = std::make_unique<BenchDatabase>(db::DatabaseExecutor::onFile(path));
        wait(database->executor().run([students, calendars](db::Connection &c) {
            seed(c, students, calendars);
            return 0;
        }));
    }
};

constexpr int kSizes[] = {5000, 20000};

Fixture &fixture(int students, int calendars)
{
    static std::map<std::pair<int, int>, std::unique_ptr<Fixture>> fixtures;
    auto &f = fixtures[{students, calendars}];
    if (!f)
        f = std::make_unique<Fixture>(students, Calendars(calendars));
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

// Reads every column of the branch's rows of the four tables.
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

void BM_RawSqliteReadRows(benchmark::State &state)
{
    const int students = int(state.range(0));
    Fixture &f = fixture(students, int(state.range(1)));
    sqlite3 *handle = nullptr;
    sqlite3_open_v2(f.path.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
    const std::string branch = kBranch.toStdString();
    for (auto _ : state)
        benchmark::DoNotOptimize(readRows(handle, branch));
    state.counters["peak_KiB_per_student"] = peakAddedKiB([&] { readRows(handle, branch); }) / students;
    sqlite3_close(handle);
}

void BM_LoadStudentOverviews(benchmark::State &state)
{
    const int students = int(state.range(0));
    Fixture &f = fixture(students, int(state.range(1)));
    size_t listed = 0;
    for (auto _ : state) {
        auto overviews = wait(f.database->_loadStudentOverviews(kBranch));
        listed = overviews.size();
        benchmark::DoNotOptimize(overviews.data());
    }
    if (listed != size_t(students))
        state.SkipWithError("not every student was listed");
    state.counters["peak_KiB_per_student"] =
        peakAddedKiB([&] { benchmark::DoNotOptimize(wait(f.database->_loadStudentOverviews(kBranch)).size()); }) /
        students;
}

// The n-th run's plan gets its calendar written through the store (a lesson
// cancelled or restored).
void changeOnePlan(Fixture &f, int students, int n)
{
    const int plan = (n * 7919) % (students * kPlansPerStudent);
    const QString planId = id('e', plan);
    const QString text = calendarText(planId, plan % 7, n % 2 ? 5 : 4);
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
    for (auto _ : state) {
        changeOnePlan(f, students, n++);
        benchmark::DoNotOptimize(wait(f.database->_loadStudentOverviews(kBranch)).size());
    }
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
    for (auto _ : state) {
        changeOnePlan(f, students, n++);
        const SharedOverviews list =
            std::make_shared<const std::vector<StudentOverview>>(wait(f.database->_loadStudentOverviews(kBranch)));
        const auto started = std::chrono::steady_clock::now();
        const HomeFigures figures = homeFigures(list, payments, now);
        figuresMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        shown = figures.continuing.size() + figures.currentDebtors.size();
        benchmark::DoNotOptimize(shown);
    }
    if (shown == 0)
        state.SkipWithError("the figures counted no one");
    state.counters["figures_ms"] = figuresMs / double(std::max<int>(n, 1));
}

void sizesAndCalendars(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"students", "shared"});
    for (int calendars : {kDistinct, kShared})
        for (int students : kSizes)
            b->Args({students, calendars});
    b->MinWarmUpTime(0.5)->MinTime(2)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_RawSqliteReadRows)->Apply(sizesAndCalendars);
BENCHMARK(BM_LoadStudentOverviews)->Apply(sizesAndCalendars);
BENCHMARK(BM_OverviewsAfterOnePlanChange)->Apply(sizesAndCalendars);
BENCHMARK(BM_HomeFiguresAfterOnePlanChange)->Apply(sizesAndCalendars);

// Keeps the mean real time of each benchmark and size.
class SizedRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "mean")
                times[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const
    {
        for (int calendars : {kDistinct, kShared})
            for (int students : kSizes) {
                const std::string args =
                    "/students:" + std::to_string(students) + "/shared:" + std::to_string(calendars);
                const auto raw = times.find("BM_RawSqliteReadRows" + args);
                for (const char *ours : {"BM_LoadStudentOverviews", "BM_OverviewsAfterOnePlanChange",
                                         "BM_HomeFiguresAfterOnePlanChange"}) {
                    const auto found = times.find(ours + args);
                    if (found != times.end() && raw != times.end() && raw->second > 0)
                        std::printf("%s / raw reads at %d students, %s calendars (goal: within 2.5): %.2f\n", ours,
                                    students, calendars == kDistinct ? "distinct" : "shared",
                                    found->second / raw->second);
                }
            }
    }

private:
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Each file is seeded at its first benchmark, outside the timed loop.
    SizedRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
