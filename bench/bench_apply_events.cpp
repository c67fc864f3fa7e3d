// Applying 10,000 pulled server events in pages of 500 (one transaction per
// page): 2,000 registrations of a student and 8,000 payments, each event with an
// id and a revision. Against raw sqlite3 with prepared statements inserting the
// same rows (student or payment, history row, revision) in the same run.
#include "bench/bench_support.h"
#include "core/database/app_database.h"
#include "core/database/schema/payment_tables.h"
#include "core/database/schema/reference_tables.h"
#include "core/database/schema/student_tables.h"
#include "core/support/time_util.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimeZone>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>
#include <vector>

using namespace kav;

namespace {
// Has to be a multiple of kPage, here 20 full pages. Inputs moves a page into `pages` once it is
// full, so the events of a shorter last page would be inserted by the raw path but not applied by
// the application.
constexpr int kEvents = 10000;
constexpr int kPage = 500;
// A registration and its payments take five event numbers, so 10,000 events make 10,000 / 5
// groups.
constexpr int kPaymentsPerStudent = 4;
const std::string kBranch = db::kCentralBranchId;

// `at` is in stored seconds and fills the registration, creation and update columns of the raw
// insert alike.
struct StudentRow {
    std::string id, first, last, tc, phone, email;
    qint64 at;
};
// `amount` is in cents. `paidAt` and `at` hold the same moment here but are bound to separate
// columns.
struct PaymentRow {
    std::string id, studentId, method;
    qint64 amount, paidAt, at;
};
// One event's rows, in page order.
struct EventRows {
    bool student;
    size_t index; // into students or payments
    // `json` stays empty until add() fills it with the event's text.
    std::string eventId, aggregateType, aggregateId, json;
    // `receivedMs` is in milliseconds, unlike the seconds in StudentRow and PaymentRow.
    qint64 revision, receivedMs;
};

// Inputs are built once, outside the measured loops, for both paths.
struct Inputs {
    // What applyRemoteEvents() is given: JSON arrays of kPage events. `events` lists the same
    // events flat and in the same order, so both paths do their work in one sequence.
    std::vector<Json> pages;
    std::vector<StudentRow> students;
    std::vector<PaymentRow> payments;
    std::vector<EventRows> events;

    Inputs()
    {
        const QDateTime base(QDate(2025, 3, 1), QTime(9, 0), QTimeZone::utc());
        Json page = Json::array();
        // Puts one event into both forms. The text is taken first, because the event is then moved
        // into the page.
        auto add = [&](Json event, EventRows rows) {
            rows.json = event.dump();
            events.push_back(std::move(rows));
            page.push_back(std::move(event));
            // The full array is moved out, so a new one has to be assigned before the next push.
            if (page.size() == size_t(kPage)) {
                pages.push_back(std::move(page));
                page = Json::array();
            }
        };
        // Counts events of both kinds and numbers their ids, so payment ids have gaps: stu-0 comes
        // with ev-0, its payments are pay-1 to pay-4, and stu-1 comes with ev-5.
        int n = 0;
        while (n < kEvents) {
            // Read before the push below, so it is both the student's number and its index in
            // `students`.
            const int s = int(students.size());
            // Events lie one second apart from a fixed start, so the inputs are the same in every
            // run.
            const QDateTime at = base.addSecs(n);
            const std::string iso = isoUtc(at).toStdString();
            // The large offsets keep the number of digits constant: student 7 gets tc 10000000007
            // and phone 05321000007.
            StudentRow st{"stu-" + std::to_string(s),
                          "Öğrenci " + std::to_string(s),
                          "Yılmaz",
                          std::to_string(10000000000LL + s),
                          "0532" + std::to_string(1000000 + s),
                          "ogrenci" + std::to_string(s) + "@example.com",
                          toStoredSeconds(at)};
            // Carries the values of `st` plus constants such as grade "10" and the address. The
            // raw student INSERT spells those constants out in its SQL, so a change here has to be
            // made there too.
            Json payload = {{"_actor_id", "usr-1"},
                            {"student_id", st.id},
                            {"branch_id", kBranch},
                            {"first_name", st.first},
                            {"last_name", st.last},
                            {"tc", st.tc},
                            {"grade_level", "10"},
                            {"address", "Çankaya"},
                            {"school_id", nullptr},
                            {"phone", st.phone},
                            {"email", st.email},
                            {"notes", nullptr},
                            {"guardians", Json::array()},
                            {"enrollments", Json::array()},
                            {"created_at", iso},
                            {"_base_revision", 0},
                            {"_revision", 1}};
            Json event = {{"id", "ev-" + std::to_string(n)},    {"aggregate_type", "student"}, {"aggregate_id", st.id},
                          {"event_type", "student.registered"}, {"payload", payload},          {"occurred_at", iso}};
            // Copied, not moved: the event row and the payments below still read st.id.
            students.push_back(st);
            add(std::move(event),
                EventRows{true, size_t(s), "ev-" + std::to_string(n), "student", st.id, {}, 1, at.toMSecsSinceEpoch()});
            ++n;
            // `n` advances with each payment, and its bound is checked again so that a group cut
            // short by kEvents ends in the middle.
            for (int k = 0; k < kPaymentsPerStudent && n < kEvents; ++k, ++n) {
                const QDateTime payAt = base.addSecs(n);
                const std::string payIso = isoUtc(payAt).toStdString();
                // The four payments of a student are cash 25000, card 25100, cash 25200 and card
                // 25300.
                PaymentRow p{"pay-" + std::to_string(n), st.id,
                             k % 2 ? "card" : "cash",    25000 + k * 100,
                             toStoredSeconds(payAt),     toStoredSeconds(payAt)};
                Json pp = {{"_actor_id", "usr-1"},
                           {"payment_id", p.id},
                           {"student_id", st.id},
                           {"enrollment_id", nullptr},
                           {"branch_id", kBranch},
                           {"amount_cents", p.amount},
                           {"method", p.method},
                           {"paid_at", payIso},
                           {"note", nullptr},
                           {"receipt_no", "M-" + std::to_string(n)},
                           {"receiver_name", "Sistem"},
                           {"receiver_title", nullptr},
                           {"receiver_address", nullptr},
                           {"created_at", payIso},
                           {"_base_revision", 0},
                           {"_revision", 1}};
                Json pe = {{"id", "ev-" + std::to_string(n)},
                           {"aggregate_type", "payment"},
                           {"aggregate_id", p.id},
                           {"event_type", "payment.created"},
                           {"payload", pp},
                           {"occurred_at", payIso}};
                // Pushed before add(), whose row takes payments.size() - 1 as this payment's
                // index.
                payments.push_back(p);
                add(std::move(pe), EventRows{false,
                                             payments.size() - 1,
                                             "ev-" + std::to_string(n),
                                             "payment",
                                             p.id,
                                             {},
                                             1,
                                             payAt.toMSecsSinceEpoch()});
            }
        }
    }
};

// Built on the first call and shared by both benchmarks. They call it ahead of their loops, so
// building is not timed.
const Inputs &inputs()
{
    static const Inputs in;
    return in;
}

using kav::bench::wait;

// The first job opens the file and migrates it.
QCoro::Task<> openDatabase(AppDatabase *database)
{
    // The id is dropped. Awaiting it puts opening and migration before the first page.
    co_await database->deviceId();
}

using kav::bench::exec;

// The same tables as the application's schema.
sqlite3 *rawDatabase()
{
    // Adds the branch row that the students and payments name in branch_id.
    return bench::rawSchemaDatabase("INSERT INTO branches(id, name, code) VALUES ('" + kBranch +
                                    "', 'Merkez', 'MERKEZ')");
}

// SQLITE_STATIC makes SQLite keep the pointer without copying, so `text` must stay alive and
// unchanged until the statement has run. The callers pass strings of the static inputs or kBranch,
// never a temporary.
void bindText(sqlite3_stmt *stmt, int i, const std::string &text)
{
    sqlite3_bind_text(stmt, i, text.c_str(), int(text.size()), SQLITE_STATIC);
}

// The baseline writes revision, history row and then the student or payment for each event, with
// one transaction per page as on the measured path.
void BM_RawSqlite(benchmark::State &state)
{
    const Inputs &in = inputs();
    for (auto _ : state) {
        // Every iteration inserts the same ids, so it needs a database of its own. Creating it is
        // not timed, while preparing the four statements is.
        state.PauseTiming();
        sqlite3 *db = rawDatabase();
        state.ResumeTiming();
        sqlite3_stmt *student = nullptr, *payment = nullptr, *history = nullptr, *revision = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO students(id, branch_id, first_name, last_name, tc, school_id, phone, email, "
                           "grade_level, address, notes, registration_date, created_at, updated_at, sync_state) "
                           "VALUES (?, ?, ?, ?, ?, NULL, ?, ?, '10', 'Çankaya', NULL, ?, ?, ?, 'synced')",
                           -1, &student, nullptr);
        sqlite3_prepare_v2(db,
                           "INSERT INTO payments(id, student_id, enrollment_id, branch_id, amount_cents, method, "
                           "paid_at, note, receipt_no, receiver_name, receiver_title, receiver_address, created_at, "
                           "updated_at) VALUES (?, ?, NULL, ?, ?, ?, ?, NULL, ?, 'Sistem', NULL, NULL, ?, ?)",
                           -1, &payment, nullptr);
        sqlite3_prepare_v2(db,
                           "INSERT OR IGNORE INTO sync_remote_events(id, aggregate_type, aggregate_id, server_event, "
                           "received_at) VALUES (?, ?, ?, ?, ?)",
                           -1, &history, nullptr);
        // The aggregate ids in the inputs are all different, so the plain insert is taken each
        // time and the MAX branch does not run.
        sqlite3_prepare_v2(db,
                           "INSERT INTO sync_revisions(aggregate_type, aggregate_id, revision) VALUES (?, ?, ?) ON "
                           "CONFLICT(aggregate_type, aggregate_id) DO UPDATE SET revision = MAX(revision, "
                           "excluded.revision)",
                           -1, &revision, nullptr);
        for (size_t i = 0; i < in.events.size(); ++i) {
            // Opens a transaction at events 0, 500, 1000 and so on.
            if (i % kPage == 0)
                exec(db, "BEGIN");
            const EventRows &e = in.events[i];
            bindText(revision, 1, e.aggregateType);
            bindText(revision, 2, e.aggregateId);
            sqlite3_bind_int64(revision, 3, e.revision);
            sqlite3_step(revision);
            // A reset makes the statement ready to run again but keeps its old bindings, so every
            // parameter is bound anew for each event.
            sqlite3_reset(revision);
            bindText(history, 1, e.eventId);
            bindText(history, 2, e.aggregateType);
            bindText(history, 3, e.aggregateId);
            bindText(history, 4, e.json);
            sqlite3_bind_int64(history, 5, e.receivedMs);
            sqlite3_step(history);
            sqlite3_reset(history);
            if (e.student) {
                const StudentRow &s = in.students[e.index];
                bindText(student, 1, s.id);
                bindText(student, 2, kBranch);
                bindText(student, 3, s.first);
                bindText(student, 4, s.last);
                bindText(student, 5, s.tc);
                bindText(student, 6, s.phone);
                bindText(student, 7, s.email);
                // Parameters 8 to 10 are registration_date, created_at and updated_at.
                for (int col = 8; col <= 10; ++col)
                    sqlite3_bind_int64(student, col, s.at);
                // A refused row ends the run with SQLite's message, so a failed insert is not
                // timed as a successful one.
                if (sqlite3_step(student) != SQLITE_DONE)
                    throw std::runtime_error(sqlite3_errmsg(db));
                sqlite3_reset(student);
            } else {
                const PaymentRow &p = in.payments[e.index];
                bindText(payment, 1, p.id);
                bindText(payment, 2, p.studentId);
                bindText(payment, 3, kBranch);
                sqlite3_bind_int64(payment, 4, p.amount);
                bindText(payment, 5, p.method);
                sqlite3_bind_int64(payment, 6, p.paidAt);
                // Rebuilds the payload's receipt number from the event id: "ev-17" without its
                // first three characters gives "M-17".
                const std::string receipt = "M-" + e.eventId.substr(3);
                // `receipt` ends with this block while the binding outlasts the reset, so SQLite
                // is told to take a copy.
                sqlite3_bind_text(payment, 7, receipt.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int64(payment, 8, p.at);
                sqlite3_bind_int64(payment, 9, p.at);
                if (sqlite3_step(payment) != SQLITE_DONE)
                    throw std::runtime_error(sqlite3_errmsg(db));
                sqlite3_reset(payment);
            }
            // Commits after events 499, 999 and so on. The second condition closes a last page
            // that is not full.
            if (i % kPage == kPage - 1 || i + 1 == in.events.size())
                exec(db, "COMMIT");
        }
        // sqlite3_close() refuses to close a connection that still has unfinalized statements, so
        // these go first.
        for (sqlite3_stmt *stmt : {student, payment, history, revision})
            sqlite3_finalize(stmt);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}

// Hands the pages to the application's own entry point. Opening the database, copying the pages
// and destroying the database fall between pause() and resume().
void BM_ApplyRemoteEvents(benchmark::State &state)
{
    const Inputs &in = inputs();
    bench::MainThreadCpu cpu(state);
    for (auto _ : state) {
        cpu.pause();
        auto database = std::make_unique<AppDatabase>(db::DatabaseExecutor::inMemory());
        wait(openDatabase(database.get()));
        // A fresh copy for each iteration, because the loop below moves the pages away and the
        // shared inputs have to stay whole.
        std::vector<Json> pages = in.pages;
        cpu.resume();
        // Each page is waited for before the next is handed over, so pages are applied in order
        // and do not overlap.
        for (Json &page : pages)
            wait(database->applyRemoteEvents(std::move(page)));
        cpu.pause();
        database.reset();
        cpu.resume();
    }
    cpu.finish();
    // Counts events, not pages, so the reported rate is events per second and compares directly
    // with the baseline.
    state.SetItemsProcessed(state.iterations() * kEvents);
}

// Wall time decides the iteration count, and CPU time is taken for the whole process, so work done
// on other threads is counted too.
BENCHMARK(BM_RawSqlite)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_ApplyRemoteEvents)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
} // namespace

int main(int argc, char **argv)
{
    // The names have to match the benchmark functions registered above, so renaming one means
    // changing it here.
    return kav::bench::runBenchmarks(argc, argv, [](const kav::bench::RatioReporter &r) {
        r.printRatio("BM_ApplyRemoteEvents", "BM_RawSqlite", "applied events / raw inserts of the same rows");
    });
}
