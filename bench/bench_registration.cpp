// Registering 1,000 students with one plan and a deposit each, one transaction
// per student, on an in-memory database with the full schema and 1,000 or
// 20,000 students already in the branch (the argument), in the same run:
// - registerStudentFull awaited one by one (as a user registers) and all
//   submitted at once (the worker's own work, without thread hand-overs);
// - raw sqlite3 with prepared statements inserting the same rows, and raw
//   sqlite3 also making the same reads (the duplicate scan of the branch, which
//   has no index on the national id or phone, and the outbox writer's reads);
// - the same bare inserts, each registration one job on the executor awaited
//   before the next (the floor of any store built on the executor);
// - 1,000 empty jobs awaited one by one: the hand-overs alone.
// The CPU column counts every thread of the process; the store's runs also count
// the worker thread's CPU time (`worker_cpu_ms`, which includes the worker's short
// wait for a next job before it sleeps) and the main thread's (`main_cpu_ms`).
// Prints the store's one-by-one registration against the executor's own floor (the
// bare inserts as jobs awaited one by one) and the other ratios, from the medians.
#include "bench/bench_support.h"
#include "core/database/app_database.h"
#include "core/database/migration.h"
#include "core/support/text_util.h"
#include "core/support/time_util.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimeZone>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <time.h>
#include <vector>

using namespace kav;

namespace {
constexpr int kStudents = 1000;
const QString kBranch = QString::fromLatin1(db::kCentralBranchId);

// Inputs are built once, outside the measured loops, for both paths.
struct Inputs {
    std::vector<StudentRegistrationDraft> drafts;
    std::vector<std::string> studentIds, planIds, paymentIds, eventIds, tcs, phones, payloads;
    std::string policy, note, branch;
    Inputs()
    {
        const QDateTime registered(QDate(2025, 9, 1), QTime(12, 0), QTimeZone::utc());
        policy = EducationPolicy().encode().toStdString();
        note = "Kayıt sırasında alınan peşinat (Kapora)";
        branch = kBranch.toStdString();
        for (int i = 0; i < kStudents; ++i) {
            StudentRegistrationDraft d;
            d.branchId = kBranch;
            d.firstName = QStringLiteral("Öğrenci %1").arg(i);
            d.lastName = QStringLiteral("Yılmaz");
            d.tc = QStringLiteral("%1").arg(10000000000LL + i);
            d.gradeLevel = QStringLiteral("10");
            d.phone = QStringLiteral("0532 %1").arg(1000000 + i);
            d.email = QStringLiteral("ogrenci%1@example.com").arg(i);
            d.address = QStringLiteral("Çankaya, Ankara");
            d.registrationDate = registered;
            EnrollmentDraft plan;
            plan.months = 3;
            plan.monthlyDays = {8, 8, 8};
            plan.totalPriceCents = 900000;
            plan.depositCents = 100000;
            d.enrollments = {plan};
            drafts.push_back(d);
            studentIds.push_back(newUuid().toStdString());
            planIds.push_back(newUuid().toStdString());
            paymentIds.push_back(newUuid().toStdString());
            eventIds.push_back(newUuid().toStdString());
            tcs.push_back(d.tc.toStdString());
            phones.push_back(d.phone->toStdString());
            // A payload of the same shape and size as the store writes.
            Json p = Json::object();
            p["student_id"] = studentIds.back();
            p["branch_id"] = branch;
            p["first_name"] = d.firstName.toStdString();
            p["last_name"] = "Yılmaz";
            p["tc"] = tcs.back();
            p["grade_level"] = "10";
            p["address"] = "Çankaya, Ankara";
            p["school_id"] = nullptr;
            p["phone"] = phones.back();
            p["email"] = d.email->toStdString();
            p["notes"] = nullptr;
            p["registration_date"] = "2025-09-01";
            p["guardians"] = Json::array();
            p["enrollments"] = Json::array({Json{{"id", planIds.back()},
                                                 {"service_id", nullptr},
                                                 {"months", 3},
                                                 {"monthly_days", {8, 8, 8}},
                                                 {"education_policy", EducationPolicy().toJson()},
                                                 {"lesson_schedule", Json::array()},
                                                 {"total_price_cents", 900000},
                                                 {"deposit_cents", 100000},
                                                 {"deposit_payment_id", paymentIds.back()},
                                                 {"start_date", "2025-09-01"},
                                                 {"deposit_paid_at", "2025-09-01T12:00:00.000Z"},
                                                 {"total_hours", 72},
                                                 {"monthly_hours", 24},
                                                 {"deposit_method", "cash"},
                                                 {"deposit_receipt_no", nullptr},
                                                 {"deposit_receiver_name", nullptr}}});
            p["created_at"] = "2025-09-01T12:00:00.000Z";
            p["_base_revision"] = 0;
            payloads.push_back(p.dump());
        }
    }
};
const Inputs &inputs()
{
    static const Inputs in;
    return in;
}

using kav::bench::threadCpuMs;
using kav::bench::wait;

// The students already in the branch, with national ids and phones of their own.
void seedExisting(sqlite3 *handle, int count)
{
    sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(handle,
                       "INSERT INTO students(id, branch_id, first_name, last_name, tc, phone, created_at, updated_at) "
                       "VALUES (?, ?, 'Kayıtlı', 'Öğrenci', ?, ?, 0, 0)",
                       -1, &stmt, nullptr);
    const std::string branch = kBranch.toStdString();
    for (int i = 0; i < count; ++i) {
        const std::string id = "existing-" + std::to_string(i);
        const std::string tc = std::to_string(20000000000LL + i);
        const std::string phone = "0533 " + std::to_string(1000000 + i);
        sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, branch.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 3, tc.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 4, phone.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
}

// One at a time, as a user registers: each waits for the previous one.
QCoro::Task<int> registerOneByOne(AppDatabase *database)
{
    for (const auto &draft : inputs().drafts)
        co_await database->registerStudentFull(draft);
    co_return kStudents;
}

// All submitted at once: the worker runs the jobs back to back, so this
// measures the store's own work without the hand-over between threads.
QCoro::Task<int> registerPipelined(AppDatabase *database)
{
    std::vector<QCoro::Task<QString>> tasks;
    tasks.reserve(kStudents);
    for (const auto &draft : inputs().drafts)
        tasks.push_back(database->registerStudentFull(draft));
    for (auto &task : tasks)
        co_await std::move(task);
    co_return kStudents;
}

// Whether a UTF-8 phone text has one of the tokens, normalised as the store
// does it, without allocating.
bool rawSharesPhoneToken(const unsigned char *text, const std::vector<std::string> &tokens)
{
    char buffer[64];
    size_t count = 0;
    auto flush = [&] {
        const char *start = buffer + 2;
        size_t size = count;
        if (count == 11 && buffer[2] == '0') {
            buffer[1] = '9';
            start = buffer + 1;
            size = 12;
        } else if (count == 10) {
            buffer[0] = '9';
            buffer[1] = '0';
            start = buffer;
            size = 12;
        }
        count = 0;
        for (const auto &t : tokens)
            if (size > 0 && t.size() == size && std::memcmp(t.data(), start, size) == 0)
                return true;
        return false;
    };
    for (const unsigned char *p = text; p && *p; ++p) {
        if (*p == ',' || *p == ';') {
            if (flush())
                return true;
        } else if (*p >= '0' && *p <= '9' && count < sizeof(buffer) - 2) {
            buffer[2 + count++] = char(*p);
        }
    }
    return flush();
}

std::vector<std::string> rawPhoneTokens(const std::string &phone)
{
    // The inputs are single numbers with a leading 0.
    std::string digits;
    for (char ch : phone)
        if (ch >= '0' && ch <= '9')
            digits.push_back(ch);
    return {"9" + digits};
}

// The raw statements of one registration, prepared once per database.
struct RawStatements {
    sqlite3 *handle;
    sqlite3_stmt *student, *plan, *payment, *event, *duplicates, *revision, *waiting;
    explicit RawStatements(sqlite3 *h)
        : handle(h)
    {
        student = prepare(
            "INSERT INTO students(id, branch_id, first_name, last_name, tc, grade_level, phone, email, address, "
            "registration_date, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        plan = prepare(
            "INSERT INTO enrollments(id, branch_id, student_id, months, total_price_cents, deposit_cents, start_date, "
            "total_hours, monthly_hours, monthly_days, lesson_schedule, education_policy, created_at, updated_at) "
            "VALUES (?, ?, ?, 3, 900000, 100000, ?, 72, 24, '8,8,8', '[]', ?, ?, ?)");
        payment = prepare(
            "INSERT INTO payments(id, student_id, enrollment_id, branch_id, amount_cents, method, paid_at, note, "
            "receiver_name, created_at, updated_at) VALUES (?, ?, ?, ?, 100000, 'cash', ?, ?, 'Sistem', ?, ?)");
        event = prepare("INSERT INTO outbox_events(id, aggregate_type, aggregate_id, event_type, "
                        "payload_json, occurred_at) VALUES (?, 'student', ?, 'student.registered', ?, ?)");
        duplicates = prepare("SELECT rowid, tc = ?2, phone FROM students WHERE branch_id = ?1 AND is_active = 1 AND "
                             "deleted_at IS NULL AND (tc = ?2 OR phone IS NOT NULL)");
        revision = prepare("SELECT revision FROM sync_revisions WHERE aggregate_type = 'student' AND aggregate_id = ?");
        waiting = prepare(
            "SELECT COUNT(*) FROM outbox_events o WHERE o.aggregate_type = 'student' AND o.aggregate_id = ? AND "
            "o.delivered_at IS NULL AND o.event_type <> 'student.photo_changed' AND NOT EXISTS (SELECT 1 FROM "
            "outbox_resolutions r WHERE r.event_id = o.id)");
    }
    ~RawStatements()
    {
        for (sqlite3_stmt *stmt : {student, plan, payment, event, duplicates, revision, waiting})
            sqlite3_finalize(stmt);
    }
    RawStatements(const RawStatements &) = delete;
    RawStatements &operator=(const RawStatements &) = delete;

    sqlite3_stmt *prepare(const char *sql)
    {
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr);
        return stmt;
    }

    // Registration i in its own transaction; false when a duplicate was found.
    // withReads: also the reads the store makes (the duplicate scan of the branch
    // and the outbox writer's revision and count), so the ratio shows the layers'
    // own cost; without them, the inserts alone.
    template <bool withReads> bool registerOne(const Inputs &in, int i)
    {
        const sqlite3_int64 now = 1756728000;
        auto text = [](sqlite3_stmt *stmt, int k, const std::string &value) {
            sqlite3_bind_text(stmt, k, value.c_str(), int(value.size()), SQLITE_STATIC);
        };
        auto done = [](sqlite3_stmt *stmt) {
            sqlite3_step(stmt);
            sqlite3_reset(stmt);
        };
        sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
        bool taken = false;
        if constexpr (withReads) {
            const std::vector<std::string> mine = rawPhoneTokens(in.phones[i]);
            text(duplicates, 1, in.branch);
            text(duplicates, 2, in.tcs[i]);
            while (sqlite3_step(duplicates) == SQLITE_ROW) {
                taken = taken || sqlite3_column_int(duplicates, 1) != 0;
                taken = taken || rawSharesPhoneToken(sqlite3_column_text(duplicates, 2), mine);
            }
            sqlite3_reset(duplicates);
            text(revision, 1, in.studentIds[i]);
            sqlite3_step(revision);
            sqlite3_reset(revision);
            text(waiting, 1, in.studentIds[i]);
            sqlite3_step(waiting);
            sqlite3_reset(waiting);
        }
        text(student, 1, in.studentIds[i]);
        text(student, 2, in.branch);
        sqlite3_bind_text(student, 3, "Öğrenci", -1, SQLITE_STATIC);
        sqlite3_bind_text(student, 4, "Yılmaz", -1, SQLITE_STATIC);
        text(student, 5, in.tcs[i]);
        sqlite3_bind_text(student, 6, "10", -1, SQLITE_STATIC);
        text(student, 7, in.phones[i]);
        sqlite3_bind_text(student, 8, "ogrenci@example.com", -1, SQLITE_STATIC);
        sqlite3_bind_text(student, 9, "Çankaya, Ankara", -1, SQLITE_STATIC);
        for (int k = 10; k <= 12; ++k)
            sqlite3_bind_int64(student, k, now);
        done(student);
        text(plan, 1, in.planIds[i]);
        text(plan, 2, in.branch);
        text(plan, 3, in.studentIds[i]);
        sqlite3_bind_int64(plan, 4, now);
        text(plan, 5, in.policy);
        sqlite3_bind_int64(plan, 6, now);
        sqlite3_bind_int64(plan, 7, now);
        done(plan);
        text(payment, 1, in.paymentIds[i]);
        text(payment, 2, in.studentIds[i]);
        text(payment, 3, in.planIds[i]);
        text(payment, 4, in.branch);
        sqlite3_bind_int64(payment, 5, now);
        text(payment, 6, in.note);
        sqlite3_bind_int64(payment, 7, now);
        sqlite3_bind_int64(payment, 8, now);
        done(payment);
        text(event, 1, in.eventIds[i]);
        text(event, 2, in.studentIds[i]);
        text(event, 3, in.payloads[i]);
        sqlite3_bind_int64(event, 4, now);
        done(event);
        sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
        return !taken;
    }
};

bool holdsAllEvents(sqlite3 *handle)
{
    sqlite3_stmt *check = nullptr;
    sqlite3_prepare_v2(handle, "SELECT COUNT(*) FROM outbox_events", -1, &check, nullptr);
    sqlite3_step(check);
    const bool all = sqlite3_column_int64(check, 0) == kStudents;
    sqlite3_finalize(check);
    return all;
}

template <bool withReads> void BM_RawSqlite(benchmark::State &state)
{
    const Inputs &in = inputs();
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3 *handle = nullptr;
        sqlite3_open(":memory:", &handle);
        {
            db::Connection schema(handle);
            db::migrate(schema);
        }
        seedExisting(handle, int(state.range(0)));
        state.ResumeTiming();
        {
            RawStatements raw(handle);
            for (int i = 0; i < kStudents; ++i)
                if (!raw.registerOne<withReads>(in, i))
                    state.SkipWithError("unexpected duplicate");
        }
        state.PauseTiming();
        if (!holdsAllEvents(handle))
            state.SkipWithError("raw inserts failed");
        sqlite3_close(handle);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kStudents);
}

// The floor of any store on this executor: the bare inserts above, each
// registration one job awaited before the next is submitted.
void BM_RawSqliteOneByOneJobs(benchmark::State &state)
{
    const Inputs &in = inputs();
    auto oneByOne = [&in](db::DatabaseExecutor *executor, RawStatements *raw) -> QCoro::Task<int> {
        for (int i = 0; i < kStudents; ++i)
            co_await executor->run([raw, &in, i](db::Connection &) { return raw->registerOne<false>(in, i); });
        co_return kStudents;
    };
    for (auto _ : state) {
        state.PauseTiming();
        auto executor = db::DatabaseExecutor::inMemory();
        const int existing = int(state.range(0));
        auto raw = wait(executor->run([existing](db::Connection &c) {
            db::migrate(c);
            seedExisting(c.handle(), existing);
            return std::make_shared<RawStatements>(c.handle());
        }));
        state.ResumeTiming();
        benchmark::DoNotOptimize(wait(oneByOne(executor.get(), raw.get())));
        state.PauseTiming();
        // The statements end on the worker, before the connection closes.
        if (!wait(executor->run([r = std::move(raw)](db::Connection &c) mutable {
                const bool all = holdsAllEvents(c.handle());
                r.reset();
                return all;
            })))
            state.SkipWithError("raw inserts failed");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kStudents);
}

template <QCoro::Task<int> (*Register)(AppDatabase *)> void BM_RegisterStudentFull(benchmark::State &state)
{
    inputs();
    double workerMs = 0;
    bench::MainThreadCpu cpu(state);
    for (auto _ : state) {
        cpu.pause();
        auto database = std::make_unique<AppDatabase>(db::DatabaseExecutor::inMemory());
        // Opens the connection and migrates before the clock runs.
        const int existing = int(state.range(0));
        wait(database->executor().run([existing](db::Connection &c) {
            seedExisting(c.handle(), existing);
            return 0;
        }));
        const double workerBefore = wait(database->executor().run([](db::Connection &) { return threadCpuMs(); }));
        cpu.resume();
        benchmark::DoNotOptimize(wait(Register(database.get())));
        cpu.pause();
        workerMs += wait(database->executor().run([](db::Connection &) { return threadCpuMs(); })) - workerBefore;
        database.reset();
        cpu.resume();
    }
    cpu.finish();
    state.SetItemsProcessed(state.iterations() * kStudents);
    // The worker thread's CPU per run: the rest of the wall time is the caller's
    // share and the waits between the two threads.
    state.counters["worker_cpu_ms"] = workerMs / double(state.iterations());
}

// The floor of the one-by-one mode: 1,000 empty jobs, each awaited before the
// next is submitted (two hand-overs between the threads each).
void BM_EmptyJobsOneByOne(benchmark::State &state)
{
    AppDatabase database(db::DatabaseExecutor::inMemory());
    wait(database.executor().run([](db::Connection &) { return 0; }));
    auto roundTrips = [](AppDatabase *d) -> QCoro::Task<int> {
        int sum = 0;
        for (int i = 0; i < kStudents; ++i)
            sum += co_await d->executor().run([i](db::Connection &) { return i & 1; });
        co_return sum;
    };
    for (auto _ : state)
        benchmark::DoNotOptimize(wait(roundTrips(&database)));
    state.SetItemsProcessed(state.iterations() * kStudents);
}
BENCHMARK(BM_EmptyJobsOneByOne)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

BENCHMARK(BM_RawSqlite<false>)
    ->Name("BM_RawSqlite/inserts")
    ->Arg(1000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_RawSqlite<true>)
    ->Name("BM_RawSqlite/same_reads_and_inserts")
    ->Arg(1000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_RawSqliteOneByOneJobs)
    ->Name("BM_RawSqlite/inserts_one_by_one_jobs")
    ->Arg(1000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_RegisterStudentFull<registerOneByOne>)
    ->Name("BM_RegisterStudentFull/one_by_one")
    ->Arg(1000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_RegisterStudentFull<registerPipelined>)
    ->Name("BM_RegisterStudentFull/pipelined")
    ->Arg(1000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void printRatios(const bench::RatioReporter &reporter)
{
    reporter.printRatios({"1000", "20000"},
                         {{"BM_RegisterStudentFull/one_by_one", "BM_RawSqlite/inserts_one_by_one_jobs",
                           "one by one / bare inserts as jobs one by one (the executor's floor)"},
                          {"BM_RegisterStudentFull/one_by_one", "BM_RawSqlite/inserts", "one by one / bare inserts"},
                          {"BM_RegisterStudentFull/pipelined", "BM_RawSqlite/inserts", "pipelined / bare inserts"},
                          {"BM_RawSqlite/inserts_one_by_one_jobs", "BM_RawSqlite/inserts",
                           "bare inserts as jobs one by one / bare inserts"}},
                         [](const std::string &n) { return " with " + n + " students already there"; });
}
} // namespace

int main(int argc, char **argv)
{
    return kav::bench::runBenchmarks(argc, argv, printRatios);
}
