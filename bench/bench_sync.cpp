// Synchronising 10,000 events between two devices through the stand-in server
// on loopback (in-memory databases): device A pushes its outbox (100 batches of
// 100: 2,000 registrations and 8,000 payments), then device B pulls them (20
// pages of 500) and applies them. In the same run:
// - BM_SyncTwoDevices: the two runs end to end; it reports events per second
//   and the share of that time which the same client database work takes on
//   its own (the store calls the runs make, replayed on fresh databases
//   without the network: pendingEvents, deviceId and markEventsDelivered on A;
//   cacheSyncDirectory, applyRemoteEvents and pendingMediaJobs on B);
// - BM_RawSqlite: that database work with raw sqlite3 and prepared statements.
#include "bench/bench_support.h"
#include "core/auth/auth_repository.h"
#include "core/database/app_database.h"
#include "core/database/schema/reference_tables.h"
#include "core/platform/data_protection.h"
#include "core/support/time_util.h"
#include "core/sync/sync_service.h"
#include "credential_store/credential_store.h"
#include "devserver/crypto.h"
#include "devserver/server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimeZone>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

using namespace kav;

namespace {

// The counts must fit together: a student and 4 payments make 5 events, so 10,000 events are 2,000
// students and 8,000 payments. kEvents must be a multiple of kPage, since Inputs stores a page
// only once it is full: 10,000 / 500 gives exactly 20.
constexpr int kEvents = 10000;
constexpr int kPage = 500;
constexpr int kPaymentsPerStudent = 4;
const std::string kBranch = db::kCentralBranchId;
// This id goes into each payload as _actor_id and is also the id of the signed-in user. rawPush
// selects on it, so a mismatch would leave its batches empty.
const std::string kUserId = "usr-bench";
const char *kEmail = "bench@example.com";
const char *kPassword = "Guclu-Sifre-2026";

// Values are held in the types the outbox insert takes, so no conversion is needed in fillOutbox.
// The raw path converts them back to std::string while its timer is not yet running.
struct OutboxRow {
    QString id, aggregateType, aggregateId, eventType, payload;
    QDateTime occurredAt;
};

// Inputs are built once, outside the measured loops, for every path.
struct Inputs {
    // Its size during construction is also the running number behind event ids, payment ids,
    // receipt numbers and timestamps.
    std::vector<OutboxRow> outbox;
    std::vector<Json> pages; // as the server relays them, for the replay
    Json directory;

    Inputs()
    {
        // A fixed UTC start keeps the data the same on each run, whatever the clock or time zone
        // of the machine.
        const QDateTime base(QDate(2025, 3, 1), QTime(9, 0), QTimeZone::utc());
        Json page = Json::array();
        // Adds one event in both forms, to the outbox and to the current page. The payload is
        // taken by value because it is changed on the way, and the event id is the index the row
        // is about to get, so the first is ev-0.
        auto add = [&](const std::string &type, const std::string &id, const std::string &eventType, Json payload,
                       const QDateTime &at) {
            const std::string eventId = "ev-" + std::to_string(outbox.size());
            payload["_actor_id"] = kUserId;
            outbox.push_back({fromStd(eventId), fromStd(type), fromStd(id), fromStd(eventType), jsonText(payload), at});
            // Set after the outbox text has been made, so the pushed payload carries no _revision
            // while the relayed one does. rawPull reads it from there.
            payload["_revision"] = 1;
            const std::string iso = isoUtc(at).toStdString();
            page.push_back({{"id", eventId},
                            {"aggregate_type", type},
                            {"aggregate_id", id},
                            {"event_type", eventType},
                            {"payload", payload},
                            {"occurred_at", iso},
                            {"received_at", iso}});
            // A full page is moved away, so page has to be made a new empty array before the next
            // event goes in.
            if (page.size() == size_t(kPage)) {
                pages.push_back(std::move(page));
                page = Json::array();
            }
        };
        // Each pass adds one registration and up to 4 payments: s = 0 gives ev-0 to ev-4, s = 1
        // starts at ev-5. Both loops test the total, so the count stops at exactly kEvents even in
        // the middle of a student.
        for (int s = 0; int(outbox.size()) < kEvents; ++s) {
            // One second per event makes occurred_at strictly increasing, from 09:00:00 for ev-0
            // to 11:46:39 for ev-9999. Sorting by time therefore keeps a student ahead of the
            // payments that refer to it.
            const QDateTime at = base.addSecs(qint64(outbox.size()));
            const std::string iso = isoUtc(at).toStdString();
            const std::string student = "stu-" + std::to_string(s);
            add("student", student, "student.registered",
                {{"student_id", student},
                 {"branch_id", kBranch},
                 {"first_name", "Öğrenci " + std::to_string(s)},
                 {"last_name", "Yılmaz"},
                 {"tc", std::to_string(10000000000LL + s)},
                 {"grade_level", "10"},
                 {"address", "Çankaya"},
                 {"school_id", nullptr},
                 {"phone", "0532" + std::to_string(1000000 + s)},
                 {"email", "ogrenci" + std::to_string(s) + "@example.com"},
                 {"notes", nullptr},
                 {"guardians", Json::array()},
                 {"enrollments", Json::array()},
                 {"created_at", iso},
                 {"_base_revision", 0}},
                at);
            for (int k = 0; k < kPaymentsPerStudent && int(outbox.size()) < kEvents; ++k) {
                const QDateTime payAt = base.addSecs(qint64(outbox.size()));
                const std::string payIso = isoUtc(payAt).toStdString();
                // Read before add() appends the row, so the number equals the event's own index:
                // the first student is ev-0 and its payments are pay-1 to pay-4, with receipts M-1
                // to M-4.
                const std::string payment = "pay-" + std::to_string(outbox.size());
                add("payment", payment, "payment.created",
                    {{"payment_id", payment},
                     {"student_id", student},
                     {"enrollment_id", nullptr},
                     {"branch_id", kBranch},
                     {"amount_cents", 25000 + k * 100},
                     {"method", k % 2 ? "card" : "cash"},
                     {"paid_at", payIso},
                     {"note", nullptr},
                     {"receipt_no", "M-" + std::to_string(outbox.size())},
                     {"receiver_name", "Sistem"},
                     {"receiver_title", nullptr},
                     {"receiver_address", nullptr},
                     {"created_at", payIso},
                     {"_base_revision", 0}},
                    payAt);
            }
        }
        // One branch and one user, with the same values that rawPull writes by hand; change both
        // together or the two paths no longer store the same directory.
        directory = {{"branches", Json::array({{{"id", kBranch},
                                                {"name", "Vexa Merkez"},
                                                {"code", "MERKEZ"},
                                                {"is_active", true},
                                                {"deleted_at", nullptr}}})},
                     {"users", Json::array({{{"id", kUserId},
                                             {"full_name", "Bench"},
                                             {"email", kEmail},
                                             {"title", nullptr},
                                             {"role", "staff"},
                                             {"is_active", true},
                                             {"deleted_at", nullptr}}})}};
    }
};

const Inputs &inputs()
{
    // Built on the first call and kept until the program ends, so references to it can be handed
    // to work on other threads. Callers that need changeable pages must copy them.
    static const Inputs in;
    return in;
}

using kav::bench::wait;

void fillOutbox(AppDatabase &database)
{
    // The task captures this by reference, which holds because the rows live in a static and
    // wait() blocks until the task is done.
    const std::vector<OutboxRow> &rows = inputs().outbox;
    wait(database.executor().run([&rows](db::Connection &c) {
        // One transaction covers all 10,000 inserts; otherwise SQLite would commit each row
        // separately and the setup would take longer.
        db::Transaction tx(c);
        for (const OutboxRow &r : rows)
            db::OutboxEventsTable().insert(c, db::OutboxEventsCompanion::insert(r.id, r.aggregateType, r.aggregateId,
                                                                                r.eventType, r.payload, r.occurredAt));
        tx.commit();
    }));
}

AuthenticatedUserData benchUser()
{
    // Stands in for a login in the replay, which has no server. Id, e-mail, branch and permissions
    // match the user that World inserts on the server.
    return {fromStd(kUserId),
            QStringLiteral("Bench"),
            fromStd(kEmail),
            std::nullopt,
            QStringLiteral("staff"),
            {fromStd(kBranch)},
            {QStringLiteral("student_create"), QStringLiteral("student_edit")}};
}

// One installation with its own credential store.
struct Device {
    // Shared, because the same store is also handed to CredentialStore::registerWith.
    std::shared_ptr<CredentialStore> store;
    // Declared before the service, which is built on a reference to it: members are destroyed in
    // reverse order, so the service goes first.
    std::unique_ptr<AppDatabase> database;
    std::unique_ptr<SyncService> service;
};

struct World {
    // First member, hence destroyed last: the devices keep their credential stores, keys and photo
    // folders below it.
    QTemporaryDir folder;
    std::unique_ptr<devserver::DevServer> server;
    Device a, b;

    World()
    {
        devserver::DevServer::Options options;
        // The lowest cost keeps password hashing from dominating the setup. The stored hash below
        // is made with the same cost.
        options.passwordCost = devserver::PasswordCost::TestOnlyMinimum;
        options.keepAliveTimeoutSeconds = 1;
        server = std::make_unique<devserver::DevServer>(options);
        devserver::User user;
        user.id = kUserId;
        user.email = kEmail;
        user.fullName = "Bench";
        user.passwordHash = devserver::hashPassword(kPassword, devserver::PasswordCost::TestOnlyMinimum);
        user.branchIds = {kBranch};
        user.permissions = {"student_create", "student_edit"};
        // The user has to exist and the server has to run before setUp(), because setUp() logs in
        // over the network.
        server->store().insertUser(user, server->nowMs());
        server->start();
        setUp(a, QStringLiteral("a"));
        setUp(b, QStringLiteral("b"));
        // setUp(b) has left b's store registered. Switching back to a lets the first synchronize()
        // run with the credentials of the device that pushes.
        use(a);
        fillOutbox(*a.database);
    }

    ~World()
    {
        for (Device *d : {&a, &b}) {
            // The service goes first because it refers to the database and talks to the server;
            // both are still there at this point. The empty task then makes the destructor wait
            // for the database executor before the server is stopped.
            d->service.reset();
            wait(d->database->executor().run([](db::Connection &) {}));
        }
        server->stop();
    }

    void setUp(Device &d, const QString &name)
    {
        CredentialStore::Options storeOptions;
        // Store, key file and photos all lie under the device's name, so the two devices share
        // nothing on disk.
        storeOptions.folder = folder.filePath(name);
        storeOptions.protection = std::make_shared<SecretBoxProtection>(folder.filePath(name + "-keys/k.key"));
        d.store = std::make_shared<CredentialStore>(storeOptions);
        d.database = std::make_unique<AppDatabase>(db::DatabaseExecutor::inMemory());
        SyncService::Options syncOptions;
        syncOptions.baseUrl = QString::fromStdString(server->baseUrl());
        syncOptions.photoFolder = folder.filePath(name + "/student_photos");
        d.service = std::make_unique<SyncService>(*d.database, syncOptions);
        // Has to come before the login below, so that the session is created while this device's
        // store is the registered one.
        use(d);
        AuthRepository::Options authOptions;
        authOptions.baseUrl = syncOptions.baseUrl;
        // Needed just for the login, so it is local; wait() finishes the login before it is
        // destroyed.
        AuthRepository repository(*d.database, authOptions);
        wait(repository.login(QString::fromLatin1(kEmail), QString::fromLatin1(kPassword)));
    }

    // Both devices live in one process and take turns with the registered store, so call this
    // before a device logs in or synchronises.
    static void use(Device &d) { CredentialStore::registerWith(d.store); }
};

struct Split {
    // Both in seconds.
    double push = 0, pull = 0;
};

// The store calls of A's pushes and B's pulls, on fresh signed-in databases.
Split replayClientDatabaseWork()
{
    auto a = std::make_unique<AppDatabase>(db::DatabaseExecutor::inMemory());
    auto b = std::make_unique<AppDatabase>(db::DatabaseExecutor::inMemory());
    for (AppDatabase *d : {a.get(), b.get()})
        wait(d->cacheAuthenticatedUser(benchUser()));
    fillOutbox(*a);
    // Copied before the timer starts, because applyRemoteEvents is given each page by move and the
    // shared inputs must stay intact for the next iteration.
    std::vector<Json> pages = inputs().pages;

    QElapsedTimer timer;
    timer.start();
    // Each round marks its events delivered, so the next pendingEvents() returns the following
    // batch. With batches of 100 that is 100 rounds and one last empty query, which ends the loop
    // and is timed too.
    for (;;) {
        const std::vector<db::OutboxEvent> events = wait(a->pendingEvents());
        if (events.empty())
            break;
        // The result is dropped; the call is here for its cost, once per batch.
        wait(a->deviceId());
        QStringList ids;
        for (const auto &e : events)
            ids << e.id;
        wait(a->markEventsDelivered(ids, 1));
    }
    Split split;
    split.push = timer.nsecsElapsed() / 1e9;
    for (Json &page : pages) {
        // The directory is stored again for each page, 20 times in all, so its cost belongs to the
        // pull.
        wait(b->cacheSyncDirectory(inputs().directory));
        wait(b->applyRemoteEvents(std::move(page)));
    }
    wait(b->pendingMediaJobs());
    // The timer was not restarted, so the push part is taken off: 1.2 s elapsed with 0.4 s of push
    // leaves 0.8 s of pull.
    split.pull = timer.nsecsElapsed() / 1e9 - split.push;
    return split;
}

void BM_SyncTwoDevices(benchmark::State &state)
{
    // Builds the inputs up front, so that the first iteration does not differ from the later ones.
    inputs();
    double pushSeconds = 0, pullSeconds = 0, dbPushSeconds = 0, dbPullSeconds = 0, cpuMs = 0, mainCpuMs = 0;
    for (auto _ : state) {
        // Servers, logins and the filled outbox are made anew per iteration, since a run uses up
        // the outbox. None of it is timed: the clock starts below and the time is reported by
        // hand.
        World world;
        QElapsedTimer timer;
        const double cpuBefore = bench::processCpuMs();
        const double mainBefore = bench::threadCpuMs();
        timer.start();
        const SyncResult pushed = wait(world.a.service->synchronize());
        const qint64 afterPush = timer.nsecsElapsed();
        // Must stand between the two runs, or B would synchronise with A's store registered. It
        // falls after afterPush, so its small cost counts as pull.
        World::use(world.b);
        const SyncResult pulled = wait(world.b.service->synchronize());
        const qint64 total = timer.nsecsElapsed();
        cpuMs += bench::processCpuMs() - cpuBefore;
        mainCpuMs += bench::threadCpuMs() - mainBefore;
        // A run that moved fewer events would look faster than it is, so it ends the benchmark
        // with an error before its time is recorded.
        if (pushed.delivered != kEvents || pulled.pulled != kEvents) {
            state.SkipWithError("not every event travelled");
            break;
        }
        state.SetIterationTime(total / 1e9);
        pushSeconds += afterPush / 1e9;
        pullSeconds += (total - afterPush) / 1e9;
        // Runs after the time and CPU readings have been taken, so the replay adds nothing to the
        // figures of the synchronisation.
        const Split db = replayClientDatabaseWork();
        dbPushSeconds += db.push;
        dbPullSeconds += db.pull;
    }
    const double n = double(state.iterations());
    // Average seconds per iteration for both directions. If it is 2 s, events_per_s comes to
    // 10,000 / 2 = 5,000.
    const double syncSeconds = (pushSeconds + pullSeconds) / n;
    state.counters["events_per_s"] = kEvents / syncSeconds;
    state.counters["push_ms"] = pushSeconds / n * 1e3;
    state.counters["pull_ms"] = pullSeconds / n * 1e3;
    state.counters["db_push_ms"] = dbPushSeconds / n * 1e3;
    state.counters["db_pull_ms"] = dbPullSeconds / n * 1e3;
    // The replay's average time over the synchronisation's average time: 0.6 s of replay summed
    // over 3 iterations is 0.2 s each, and against 1 s of synchronising the share is 0.2.
    state.counters["db_share"] = (dbPushSeconds + dbPullSeconds) / n / syncSeconds;
    // CPU of the two runs: every thread (both devices, the stand-in server), and the main thread.
    state.counters["cpu_all_ms"] = cpuMs / n;
    state.counters["main_cpu_ms"] = mainCpuMs / n;
}

// ---- raw sqlite3: the same database work ----

using kav::bench::exec;

sqlite3 *rawDatabase()
{
    // The caller owns the connection and closes it. The branch is already in place, so the branch
    // upsert in rawPull takes its conflict path from the first page on.
    return bench::rawSchemaDatabase("INSERT INTO branches(id, name, code, created_at, updated_at) VALUES ('" +
                                    kBranch + "', 'Vexa Merkez', 'MERKEZ', 0, 0)");
}

// Owns one prepared statement. The bind methods return the object so that calls can be chained,
// and parameter numbers start at 1. Pass it by reference, as a copy would finalise the same handle
// again, and let it go out of scope before its connection is closed.
struct Stmt {
    sqlite3_stmt *s = nullptr;
    Stmt(sqlite3 *db, const char *sql)
    {
        // On failure SQLite leaves the handle null, so nothing leaks although the destructor does
        // not run after a throwing constructor.
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }
    ~Stmt() { sqlite3_finalize(s); }
    Stmt &text(int i, const std::string &v)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes. Callers bind temporaries such as e.dump(),
        // which are gone before the statement is stepped.
        sqlite3_bind_text(s, i, v.c_str(), int(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt &integer(int i, qint64 v)
    {
        sqlite3_bind_int64(s, i, v);
        return *this;
    }
    Stmt &null(int i)
    {
        sqlite3_bind_null(s, i);
        return *this;
    }
    bool step()
    {
        // True means a row is ready to be read, false that the statement has finished; any other
        // result is thrown with the connection's message.
        const int rc = sqlite3_step(s);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(s)));
        return rc == SQLITE_ROW;
    }
    void done()
    {
        while (step()) {
        }
        // Reset lets the statement be bound again, which SQLite refuses while it is still active.
        // Clearing the bindings turns each parameter back to NULL, so no value carries over to the
        // next use.
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
};

std::string textOf(const Json &payload, const char *key)
{
    // A null value becomes an empty string, whereas a missing key or a value that is not a string
    // throws.
    const Json &v = payload.at(key);
    return v.is_null() ? std::string() : v.get<std::string>();
}

qint64 secondsOf(const std::string &iso)
{
    // The parse result is dereferenced without a check, so the text must be a valid ISO 8601 time.
    // The inputs meet this, as isoUtc wrote them.
    return toStoredSeconds(*parseIso8601(fromStd(iso)));
}

void rawPush(sqlite3 *db)
{
    // Picks the oldest 100 events of this user that are neither delivered nor resolved; rowid
    // settles equal times. There is no offset: a batch drops out once delivered_at is set, so the
    // same query finds the next one.
    Stmt pending(db, "SELECT o.id, o.aggregate_type, o.aggregate_id FROM outbox_events o WHERE o.delivered_at IS NULL "
                     "AND NOT EXISTS (SELECT 1 FROM outbox_resolutions r WHERE r.event_id = o.id) AND "
                     "json_extract(o.payload_json, '$._actor_id') = ? ORDER BY o.occurred_at, o.rowid LIMIT 100");
    Stmt delivered(db, "UPDATE outbox_events SET delivered_at = ?, last_error = NULL WHERE id = ?");
    // MAX keeps a revision from going backwards: with 3 stored and 1 arriving, 3 stays.
    Stmt revision(db,
                  "INSERT INTO sync_revisions(aggregate_type, aggregate_id, revision) VALUES (?, ?, ?) ON "
                  "CONFLICT(aggregate_type, aggregate_id) DO UPDATE SET revision = MAX(revision, excluded.revision)");
    for (;;) {
        // The whole batch is copied into strings before anything is updated, because the text
        // pointers SQLite returns are valid only until the next step.
        std::vector<std::array<std::string, 3>> batch;
        pending.text(1, kUserId);
        while (pending.step())
            batch.push_back({reinterpret_cast<const char *>(sqlite3_column_text(pending.s, 0)),
                             reinterpret_cast<const char *>(sqlite3_column_text(pending.s, 1)),
                             reinterpret_cast<const char *>(sqlite3_column_text(pending.s, 2))});
        pending.done();
        if (batch.empty())
            break;
        // One transaction per batch, so 100 events with two writes each share a single commit.
        exec(db, "BEGIN");
        for (const auto &e : batch) {
            // A fixed time will do, as the query above only asks whether delivered_at is NULL.
            delivered.integer(1, 1767225600).text(2, e[0]).done();
            // Revision 1 is also what the relayed pages carry for each event.
            revision.text(1, e[1]).text(2, e[2]).integer(3, 1).done();
        }
        exec(db, "COMMIT");
    }
}

void rawPull(sqlite3 *db, const std::vector<Json> &pages)
{
    Stmt branch(db, "INSERT INTO branches(id, name, code, is_active, created_at, updated_at, deleted_at) VALUES (?, ?, "
                    "?, 1, 0, 0, NULL) ON CONFLICT(id) DO UPDATE SET name = excluded.name, code = excluded.code, "
                    "is_active = excluded.is_active, deleted_at = excluded.deleted_at");
    Stmt user(db, "INSERT INTO users(id, full_name, email, title, role, is_active, created_at, updated_at, deleted_at) "
                  "VALUES (?, ?, ?, NULL, ?, 1, 0, 0, NULL) ON CONFLICT(id) DO UPDATE SET full_name = "
                  "excluded.full_name, email = excluded.email, role = excluded.role, is_active = excluded.is_active");
    Stmt revision(db,
                  "INSERT INTO sync_revisions(aggregate_type, aggregate_id, revision) VALUES (?, ?, ?) ON "
                  "CONFLICT(aggregate_type, aggregate_id) DO UPDATE SET revision = MAX(revision, excluded.revision)");
    // An event id that is already stored is skipped without an error, so a page applied twice
    // leaves one history row per event.
    Stmt history(db, "INSERT OR IGNORE INTO sync_remote_events(id, aggregate_type, aggregate_id, server_event, "
                     "received_at) VALUES (?, ?, ?, ?, ?)");
    // Looks for a local change to the same record that is still waiting to be sent. B's outbox is
    // empty in this benchmark, so it finds nothing and only the cost of the lookup counts.
    Stmt holdBack(db, "SELECT id FROM outbox_events WHERE aggregate_type = ? AND aggregate_id = ? AND delivered_at IS "
                      "NULL AND id NOT IN (SELECT event_id FROM outbox_resolutions) LIMIT 1");
    // For a student that already exists only the names are updated; the other columns keep their
    // stored values.
    Stmt student(db, "INSERT INTO students(id, branch_id, first_name, last_name, tc, school_id, phone, email, "
                     "grade_level, address, notes, registration_date, created_at, updated_at, sync_state) VALUES (?, "
                     "?, ?, ?, ?, NULL, ?, ?, ?, ?, NULL, ?, ?, ?, 'synced') ON CONFLICT(id) DO UPDATE SET "
                     "first_name = excluded.first_name, last_name = excluded.last_name");
    Stmt payment(db, "INSERT INTO payments(id, student_id, enrollment_id, branch_id, amount_cents, method, paid_at, "
                     "note, receipt_no, receiver_name, receiver_title, receiver_address, created_at, updated_at) "
                     "VALUES (?, ?, NULL, ?, ?, ?, ?, NULL, ?, ?, NULL, NULL, ?, ?) ON CONFLICT(id) DO UPDATE SET "
                     "amount_cents = excluded.amount_cents");
    for (const Json &page : pages) {
        // Directory and events get a transaction each, as the replay also stores them with two
        // separate calls per page.
        exec(db, "BEGIN");
        branch.text(1, kBranch).text(2, "Vexa Merkez").text(3, "MERKEZ").done();
        user.text(1, kUserId).text(2, "Bench").text(3, kEmail).text(4, "staff").done();
        exec(db, "COMMIT");
        exec(db, "BEGIN");
        for (const Json &e : page) {
            const std::string type = e["aggregate_type"].get<std::string>();
            const std::string id = e["aggregate_id"].get<std::string>();
            const Json &p = e["payload"];
            // Revision and history are written before the hold-back check, so both are recorded
            // even for an event whose data is then not applied.
            revision.text(1, type).text(2, id).integer(3, p["_revision"].get<qint64>()).done();
            history.text(1, e["id"].get<std::string>()).text(2, type).text(3, id).text(4, e.dump());
            // History keeps received_at in milliseconds, while the student and payment rows below
            // use the result of toStoredSeconds. The bindings from the line above are still in
            // place, since only done() clears them.
            history.integer(5, parseIso8601(fromStd(e["received_at"].get<std::string>()))->toMSecsSinceEpoch()).done();
            holdBack.text(1, type).text(2, id);
            // Kept in a variable because the statement has to be reset before the next event, also
            // when the loop continues early.
            const bool held = holdBack.step();
            holdBack.done();
            if (held)
                continue;
            if (type == "student") {
                // One value fills registration_date, created_at and updated_at, parameters 10 to
                // 12.
                const qint64 at = secondsOf(textOf(p, "created_at"));
                student.text(1, id).text(2, textOf(p, "branch_id")).text(3, textOf(p, "first_name"));
                student.text(4, textOf(p, "last_name")).text(5, textOf(p, "tc")).text(6, textOf(p, "phone"));
                student.text(7, textOf(p, "email")).text(8, textOf(p, "grade_level")).text(9, textOf(p, "address"));
                student.integer(10, at).integer(11, at).integer(12, at).done();
            } else {
                // Anything that is not a student is taken for a payment, which holds as Inputs
                // makes just these two types. A new type there needs its own branch here.
                const qint64 at = secondsOf(textOf(p, "created_at"));
                payment.text(1, id).text(2, textOf(p, "student_id")).text(3, textOf(p, "branch_id"));
                payment.integer(4, p["amount_cents"].get<qint64>()).text(5, textOf(p, "method"));
                payment.integer(6, secondsOf(textOf(p, "paid_at"))).text(7, textOf(p, "receipt_no"));
                payment.text(8, textOf(p, "receiver_name")).integer(9, at).integer(10, at).done();
            }
        }
        exec(db, "COMMIT");
    }
}

void BM_RawSqlite(benchmark::State &state)
{
    const Inputs &in = inputs();
    double pushSeconds = 0, pullSeconds = 0;
    for (auto _ : state) {
        // Creating the databases and filling the outbox is setup and stays out of the measured
        // time.
        state.PauseTiming();
        sqlite3 *a = rawDatabase();
        sqlite3 *b = rawDatabase();
        {
            // The inner block finalises this statement before the connection is closed below;
            // sqlite3_close refuses a connection that still has open statements.
            Stmt insert(a, "INSERT INTO outbox_events(id, aggregate_type, aggregate_id, event_type, payload_json, "
                           "schema_version, occurred_at, attempt_count) VALUES (?, ?, ?, ?, ?, 1, ?, 0)");
            exec(a, "BEGIN");
            for (const OutboxRow &r : in.outbox)
                insert.text(1, toStd(r.id))
                    .text(2, toStd(r.aggregateType))
                    .text(3, toStd(r.aggregateId))
                    .text(4, toStd(r.eventType))
                    .text(5, toStd(r.payload))
                    .integer(6, toStoredSeconds(r.occurredAt))
                    .done();
            exec(a, "COMMIT");
        }
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        rawPush(a);
        pushSeconds += timer.nsecsElapsed() / 1e9;
        rawPull(b, in.pages);
        // The timer runs on from the push, so this sum holds push and pull together. The push sum
        // is subtracted for pull_ms: 0.5 s in total with 0.1 s of push gives 400 ms.
        pullSeconds += timer.nsecsElapsed() / 1e9;
        state.PauseTiming();
        sqlite3_close(a);
        sqlite3_close(b);
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["push_ms"] = pushSeconds / n * 1e3;
    state.counters["pull_ms"] = (pullSeconds - pushSeconds) / n * 1e3;
}

// Manual time means that only the value passed to SetIterationTime counts, not the setup or the
// replay. The count is fixed at 3 because each iteration also builds two devices and a server; the
// raw benchmark leaves its count to the library.
BENCHMARK(BM_SyncTwoDevices)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawSqlite)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

} // namespace

int main(int argc, char **argv)
{
    return kav::bench::runBenchmarks(argc, argv, [](const kav::bench::RatioReporter &r) {
        // The first two strings repeat the names of the benchmark functions, so a renamed function
        // has to be renamed here as well.
        r.printRatio("BM_SyncTwoDevices", "BM_RawSqlite", "two devices through the stand-in / raw database work");
    });
}
