/*
 * Checks how queued outbox events travel to the server. Each test queues changes on a signed-in
 * device and runs either pushPending(), which only pushes, or synchronize(), which first refreshes
 * the session and goes on to pull. It then compares the returned SyncResult (delivered, refused,
 * received), the requests the server logged and the state left in the outbox rows. Where an answer
 * must be partial, malformed or delayed, a second service on the same device is pointed at
 * scripted routes instead of the real server logic.
 */
#include "sync_test_env.h"

#include "core/network/http_error.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace kav;
using namespace kav::test;

namespace {

const std::string kPush = "/api/v1/sync/push";
// A prefix only: a photo request goes to this, then the student id, then "/photo".
const std::string kPhotos = "/api/v1/students/";

// A signed-in device with its events queued by the test.
struct PushTest : ::testing::Test {
    void SetUp() override
    {
        // Kept as a pointer because tests may add more devices and go on using this one, so the
        // environment must keep its devices at stable addresses.
        device = &env.addDevice(QStringLiteral("a"));
        env.signIn(*device);
    }

    SyncEnv env;
    Device *device = nullptr;
};

// Runs the task to its end and turns the outcome into text, so one EXPECT_EQ checks both the
// error's type and its sentence. An exception of another type is reported with its own message,
// and both that case and a task that succeeds give a text no test expects. The failure is not
// fatal, so the checks after it still run.
template <typename E, typename T> QString failureOf(QCoro::Task<T> task)
{
    try {
        // The task is move-only and is a named parameter here, hence the move; callers likewise
        // give up their task and cannot await it again.
        await(std::move(task));
    } catch (const E &e) {
        return errorMessage(e);
    } catch (const std::exception &e) {
        ADD_FAILURE() << "another error: " << e.what();
        return QStringLiteral("another error");
    }
    return QStringLiteral("no error");
}

// The logged requests that carry events: push POSTs and photo uploads and
// removals, in order (the pull's photo downloads left out).
std::vector<devserver::LoggedRequest> eventRequests(const SyncEnv &env)
{
    std::vector<devserver::LoggedRequest> out;
    // rfind with position 0 can match only at the start, so it tests for the prefix without
    // searching the rest of the path.
    for (const auto &r : env.server->requests())
        if ((r.method == "POST" && r.path == kPush) || (r.method != "GET" && r.path.rfind(kPhotos, 0) == 0))
            out.push_back(r);
    return out;
}

} // namespace

// Photo changes cannot ride in a JSON batch, so each one closes the batch before it. Seven queued
// changes (three schools, an upload, two schools, a removal) must therefore become four requests:
// a push of 3, a POST, a push of 2 and a DELETE. Collecting all schools into one batch would save
// a request but break the outbox order.
TEST_F(PushTest, PhotoChangesSplitTheBatchesInOutboxOrder)
{
    const QString photo = writeFile(env.folder.filePath(QStringLiteral("pick/portrait.jpg")), "jpeg bytes");
    const QString studentA = newUuid(), studentB = newUuid();
    QStringList before, after;
    for (int i = 0; i < 3; ++i)
        before << queueSchool(*device, env.userId, i);
    const QString upload = queuePhoto(*device, env.userId, 3, studentA, photo);
    for (int i = 4; i < 6; ++i)
        after << queueSchool(*device, env.userId, i);
    const QString removal = queuePhoto(*device, env.userId, 6, studentB, std::nullopt);
    // The server knows both students: another device registered them.
    env.server->store().transaction([&](devserver::SqliteDb &db) {
        for (const QString &student : {studentA, studentB})
            devserver::appendToSyncFeed(db,
                                        {{"id", toStd(newUuid())},
                                         {"aggregate_type", "student"},
                                         {"aggregate_id", toStd(student)},
                                         {"event_type", "student.registered"},
                                         {"occurred_at", "2026-01-01T00:00:00.000Z"},
                                         {"payload",
                                          {{"student_id", toStd(student)},
                                           {"branch_id", db::kCentralBranchId},
                                           {"first_name", "Ada"},
                                           {"last_name", "Yılmaz"}}}},
                                        "elsewhere", env.server->nowMs());
    });

    // The pull brings the device's own seven changes back, none counted as received,
    // and the two registrations.
    const SyncResult result = await(device->service->synchronize());
    // Delivered is 3 + 1 + 2 + 1 = 7: photo changes count just like batched events.
    EXPECT_EQ(result, (SyncResult{7, 0, 2}));

    const auto log = eventRequests(env);
    // Fatal, unlike the checks below, because they index log[0] to log[3].
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].path, kPush);
    EXPECT_EQ(pushedIds(log[0]), before);
    EXPECT_EQ(log[1].method, "POST");
    EXPECT_EQ(log[1].path, kPhotos + studentA.toStdString() + "/photo");
    ASSERT_EQ(log[1].parts.size(), 3u);
    EXPECT_EQ(log[1].parts[0].name, "event_id");
    EXPECT_EQ(QString::fromStdString(log[1].parts[0].content), upload);
    EXPECT_EQ(log[1].parts[1].name, "device_id");
    EXPECT_EQ(QString::fromStdString(log[1].parts[1].content), await(device->database->deviceId()));
    EXPECT_EQ(log[1].parts[2].name, "file");
    // The file was picked from "pick/portrait.jpg"; only its last part is sent, not the folder on
    // the device.
    EXPECT_EQ(log[1].parts[2].fileName, "portrait.jpg");
    EXPECT_EQ(log[1].parts[2].content, "jpeg bytes");
    EXPECT_EQ(log[1].header("Authorization").rfind("Bearer ", 0), 0u);
    EXPECT_EQ(log[2].path, kPush);
    EXPECT_EQ(pushedIds(log[2]), after);
    // A removal is a DELETE with its fields in the query and no body.
    EXPECT_EQ(log[3].method, "DELETE");
    EXPECT_EQ(log[3].path, kPhotos + studentB.toStdString() + "/photo");
    EXPECT_EQ(queryValue(log[3], QStringLiteral("event_id")), removal);
    EXPECT_EQ(queryValue(log[3], QStringLiteral("device_id")), await(device->database->deviceId()));
    EXPECT_TRUE(log[3].body.empty());
    EXPECT_TRUE(log[3].parts.empty());

    // A delivery at the first try leaves the counter at 0; it goes up when an event is refused or
    // its push fails.
    for (const auto &event : outbox(*device)) {
        EXPECT_TRUE(event.deliveredAt.has_value()) << event.eventType.toStdString();
        EXPECT_EQ(event.attemptCount, 0);
    }
}

TEST_F(PushTest, TheEnvelopeCarriesEachEventWithItsParsedPayload)
{
    Json payload = Json::object();
    payload["school_id"] = "s-1";
    payload["name"] = "Fen Lisesi";
    const QString id = queueEvent(*device, env.userId, 0, QStringLiteral("school"), QStringLiteral("s-1"),
                                  QStringLiteral("school.created"), payload);
    // Push alone is enough here, so the log holds a single request to inspect.
    await(device->service->pushPending());

    const auto pushes = env.requests("POST", kPush);
    ASSERT_EQ(pushes.size(), 1u);
    const Json body = Json::parse(pushes[0].body);
    EXPECT_EQ(fromStd(body["device_id"].get<std::string>()), await(device->database->deviceId()));
    ASSERT_EQ(body["events"].size(), 1u);
    const Json &event = body["events"][0];
    // Comparing the whole key list pins the envelope in both directions: a missing field fails,
    // and so does an outbox column that leaks into the request. The expected list is not
    // alphabetical, so it also relies on Json keeping insertion order.
    std::vector<std::string> keys;
    for (auto it = event.begin(); it != event.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "aggregate_type", "aggregate_id", "event_type", "schema_version",
                                              "occurred_at", "payload"}));
    EXPECT_EQ(event["id"], id.toStdString());
    EXPECT_EQ(event["schema_version"], 1);
    EXPECT_EQ(event["occurred_at"], "2026-01-01T00:00:00.000Z");
    // The outbox stores the payload as text. It must arrive as a nested object, not as a string
    // holding JSON, or the lookups below would have nothing to read.
    ASSERT_TRUE(event["payload"].is_object());
    EXPECT_EQ(event["payload"]["name"], "Fen Lisesi");
    // The payload built above has no such field; it is added between queueing and sending.
    EXPECT_EQ(event["payload"]["_actor_id"], env.userId.toStdString());
}

// A batch holds at most 100 events, and the push repeats until nothing is pending. With 150
// queued, the first request carries ids 0 to 99 and the second ids 100 to 149, still in queue
// order.
TEST_F(PushTest, OneHundredFiftyEventsGoAsOneHundredThenFifty)
{
    QStringList ids;
    for (int i = 0; i < 150; ++i)
        ids << queueSchool(*device, env.userId, i);

    const SyncResult result = await(device->service->synchronize());
    EXPECT_EQ(result, (SyncResult{150, 0, 0}));
    const auto pushes = env.requests("POST", kPush);
    ASSERT_EQ(pushes.size(), 2u);
    EXPECT_EQ(pushedIds(pushes[0]), ids.mid(0, 100));
    EXPECT_EQ(pushedIds(pushes[1]), ids.mid(100));
    // The third push found nothing and the run went on to the pull.
    EXPECT_EQ(env.requests("GET", "/api/v1/sync/pull").size(), 1u);
    EXPECT_TRUE(await(device->database->pendingEvents()).empty());
}

TEST_F(PushTest, TwoCallersShareOneRunAndALaterCallStartsAnother)
{
    for (int i = 0; i < 3; ++i)
        queueSchool(*device, env.userId, i);
    // A second service on the same database joins the same run.
    auto second = env.makeService(*device, env.baseUrl());
    // Both calls are made before either is awaited. Awaiting the first one at once would let its
    // run finish, and the second call would then start a run of its own.
    QCoro::Task<SyncResult> first = device->service->synchronize();
    QCoro::Task<SyncResult> joined = second->synchronize();
    const SyncResult a = await(std::move(first));
    const SyncResult b = await(std::move(joined));
    EXPECT_EQ(a, (SyncResult{3, 0, 0}));
    EXPECT_EQ(a, b);
    // One session refresh and one push for two callers is the proof of sharing; equal results
    // alone could also come from two runs.
    EXPECT_EQ(env.requests("GET", "/api/v1/auth/me").size(), 1u);
    EXPECT_EQ(env.requests("POST", kPush).size(), 1u);

    // The later call refreshes the session again, so that count rises to 2, but the push count
    // stays at 1 because an empty outbox sends no push request.
    EXPECT_EQ(await(device->service->synchronize()), (SyncResult{0, 0, 0}));
    EXPECT_EQ(env.requests("GET", "/api/v1/auth/me").size(), 2u);
    EXPECT_EQ(env.requests("POST", kPush).size(), 1u);
}

TEST_F(PushTest, CallersOfOneRunShareItsFailure)
{
    queueSchool(*device, env.userId, 0);
    // The delay keeps the refresh open while the second caller joins. The fault applies once, so
    // the last synchronize() of this test meets a working server.
    env.server->setFault("GET", "/api/v1/auth/me", {.delayMs = 200, .status = 503, .times = 1});
    QCoro::Task<SyncResult> first = device->service->synchronize();
    QCoro::Task<SyncResult> joined = device->service->synchronize();
    EXPECT_EQ(failureOf<HttpStatusError>(std::move(first)), QStringLiteral("Sunucu hatası (HTTP 503)"));
    EXPECT_EQ(failureOf<HttpStatusError>(std::move(joined)), QStringLiteral("Sunucu hatası (HTTP 503)"));
    // Unreachable at the refresh: nothing is pushed or pulled.
    EXPECT_TRUE(env.requests("POST", kPush).empty());
    EXPECT_TRUE(env.requests("GET", "/api/v1/sync/pull").empty());
    // A failed run must not linger as the one to join: this call starts afresh and delivers the
    // event the failed run never sent.
    EXPECT_EQ(await(device->service->synchronize()), (SyncResult{1, 0, 0}));
}

TEST_F(PushTest, ADuplicateCountsAsDeliveredAndRecordsTheRevision)
{
    Device &other = env.addDevice(QStringLiteral("b"));
    env.signIn(other);
    const QString id = queueSchool(other, env.userId, 0);
    const QString aggregate = outboxEvent(other, id).aggregateId;
    // Puts the event on the server first, so that the same id sent from the other device is a
    // repeat.
    ASSERT_EQ(await(other.service->synchronize()).delivered, 1);

    // The same event id again, from another device: the server knows it.
    env.use(*device);
    const QString payload = QStringLiteral("{\"_actor_id\":\"%1\"}").arg(env.userId);
    // Inserted straight into the table because the row must carry the other device's event id and
    // aggregate id, while queueing normally would give it a new id.
    await(device->database->executor().run([id, aggregate, payload](db::Connection &c) {
        db::OutboxEventsTable().insert(c, db::OutboxEventsCompanion::insert(
                                              id, QStringLiteral("school"), aggregate, QStringLiteral("school.created"),
                                              payload, QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC)));
    }));
    EXPECT_EQ(await(device->service->pushPending()), (SyncResult{1, 0, 0}));
    EXPECT_TRUE(outboxEvent(*device, id).deliveredAt.has_value());
    // pushPending() does not pull, so a revision for this aggregate on this device can only have
    // come from the answer to the push, even though that answer was "duplicate".
    const auto revision = await(device->database->executor().run([aggregate](db::Connection &c) {
        return c.scalarInteger(
            QStringLiteral("SELECT revision FROM sync_revisions WHERE aggregate_type = 'school' AND aggregate_id = ?"),
            {aggregate});
    }));
    EXPECT_EQ(revision, 1);
}

TEST_F(PushTest, RefusedEventsWaitAndEndTheRepetition)
{
    // An empty aggregate id is refused by the server with a reason.
    const QString refused =
        queueEvent(*device, env.userId, 0, QStringLiteral("school"), QString(), QStringLiteral("school.created"));
    // A refused event stays pending, so a loop that ran until the outbox was empty would send it
    // forever. The single POST checked below shows that the repetition stops instead.
    const SyncResult result = await(device->service->synchronize());
    EXPECT_EQ(result, (SyncResult{0, 1, 0}));
    EXPECT_EQ(env.requests("POST", kPush).size(), 1u);
    const db::OutboxEvent event = outboxEvent(*device, refused);
    EXPECT_FALSE(event.deliveredAt.has_value());
    EXPECT_EQ(event.attemptCount, 1);
    EXPECT_EQ(event.lastError, QStringLiteral("Eksik veya geçersiz alan: aggregate_id"));
    // Still pending, so a later run will offer it again.
    EXPECT_EQ(await(device->database->pendingEvents()).size(), 1u);
}

// Answers scripted by the test: partial, foreign and refused results.
TEST_F(PushTest, AnswersAreMatchedToTheBatchByEventId)
{
    QStringList ids;
    for (int i = 0; i < 4; ++i)
        ids << queueSchool(*device, env.userId, i);
    // Five situations in one answer: an id that is not in the batch, a duplicate, a rejection
    // without a reason, an unfamiliar status whose reason is an object, and ids[3] left out
    // altogether. The list of ids is captured by copy because the handler runs on a server thread.
    env.script.set("POST /scripted/api/v1/sync/push", [ids](const httplib::Request &, httplib::Response &res) {
        Json results = Json::array();
        results.push_back({{"id", "someone-else"}, {"status", "accepted"}, {"revision", 9}});
        results.push_back({{"id", ids[0].toStdString()}, {"status", "duplicate"}, {"revision", 4}});
        results.push_back({{"id", ids[1].toStdString()}, {"status", "rejected"}});
        results.push_back({{"id", ids[2].toStdString()}, {"status", "conflict"}, {"reason", {{"code", 7}}}});
        devserver::DevServer::sendJson(res, 200, {{"results", results}});
    });
    auto service = env.makeService(*device, env.scriptedUrl());
    // Only ids[0] counts as delivered. ids[1], ids[2] and ids[3] count as refused, and the foreign
    // entry counts as neither, so the two numbers add up to the 4 events sent.
    EXPECT_EQ(await(service->pushPending()), (SyncResult{1, 3, 0}));

    EXPECT_TRUE(outboxEvent(*device, ids[0]).deliveredAt.has_value());
    struct Expected {
        int index;
        QString error;
    };
    // Without a reason the device writes a general sentence, a reason that is not text is kept as
    // compact JSON, and an event with no result gets a sentence of its own. A missing result must
    // never pass for a delivery.
    for (const Expected &e :
         {Expected{1, QStringLiteral("Sunucu olayı reddetti.")}, Expected{2, QStringLiteral("{\"code\":7}")},
          Expected{3, QStringLiteral("Sunucu işlem için sonuç döndürmedi.")}}) {
        const db::OutboxEvent event = outboxEvent(*device, ids[e.index]);
        EXPECT_FALSE(event.deliveredAt.has_value()) << e.index;
        EXPECT_EQ(event.attemptCount, 1) << e.index;
        EXPECT_EQ(event.lastError, e.error) << e.index;
    }
}

TEST_F(PushTest, AMalformedAnswerFailsTheBatchButKeepsEarlierDeliveries)
{
    QStringList ids;
    for (int i = 0; i < 3; ++i)
        ids << queueSchool(*device, env.userId, i);
    // The first entry is valid and the second has a number for its id. Entries are applied in
    // order, so ids[0] is already delivered when the answer turns out to be malformed.
    env.script.set("POST /scripted/api/v1/sync/push", [ids](const httplib::Request &, httplib::Response &res) {
        Json results = Json::array();
        results.push_back({{"id", ids[0].toStdString()}, {"status", "accepted"}});
        results.push_back({{"id", 42}, {"status", "accepted"}});
        devserver::DevServer::sendJson(res, 200, {{"results", results}});
    });
    auto service = env.makeService(*device, env.scriptedUrl());
    const QString message = QStringLiteral("Sunucu yanıtı beklenen biçimde değil (results).");
    EXPECT_EQ(failureOf<FormatError>(service->pushPending()), message);

    // The failure is counted on the whole batch, including this event, hence a delivered row with
    // one attempt. What matters is that its delivery is not taken back.
    const db::OutboxEvent first = outboxEvent(*device, ids[0]);
    EXPECT_TRUE(first.deliveredAt.has_value());
    EXPECT_EQ(first.attemptCount, 1);
    for (const QString &id : ids.mid(1)) {
        const db::OutboxEvent event = outboxEvent(*device, id);
        EXPECT_FALSE(event.deliveredAt.has_value());
        EXPECT_EQ(event.attemptCount, 1);
        EXPECT_EQ(event.lastError, message);
    }
}

TEST_F(PushTest, AFailedBatchMarksEveryEventAndEndsTheRun)
{
    QStringList ids;
    for (int i = 0; i < 2; ++i)
        ids << queueSchool(*device, env.userId, i);
    // The server's detail is appended after a colon; the 503 above had no detail and gives the
    // bare sentence.
    env.server->setFault("POST", kPush, {.status = 500, .detail = "Bakımda.", .times = 1});
    EXPECT_EQ(failureOf<HttpStatusError>(device->service->synchronize()),
              QStringLiteral("Sunucu hatası (HTTP 500): Bakımda."));
    for (const QString &id : ids) {
        const db::OutboxEvent event = outboxEvent(*device, id);
        EXPECT_FALSE(event.deliveredAt.has_value());
        EXPECT_EQ(event.lastError, QStringLiteral("Sunucu hatası (HTTP 500): Bakımda."));
    }
    // A failed batch throws out of synchronize(), so the run never reaches its pull.
    EXPECT_TRUE(env.requests("GET", "/api/v1/sync/pull").empty());
}

TEST_F(PushTest, AnUnauthorizedSecondBatchEndsTheRunWithSessionExpired)
{
    QStringList ids;
    for (int i = 0; i < 150; ++i)
        ids << queueSchool(*device, env.userId, i);
    // Atomic because the handler counts on a server thread. The first call accepts whatever it is
    // sent, and the second one answers 401.
    std::atomic<int> calls{0};
    env.script.set("POST /scripted/api/v1/sync/push", [&calls](const httplib::Request &req, httplib::Response &res) {
        if (++calls == 2) {
            devserver::DevServer::sendDetail(res, 401, "Oturum geçersiz veya süresi dolmuş.");
            return;
        }
        Json results = Json::array();
        const Json body = Json::parse(req.body);
        for (const Json &event : body["events"])
            results.push_back({{"id", event["id"]}, {"status", "accepted"}, {"revision", 1}});
        devserver::DevServer::sendJson(res, 200, {{"results", results}});
    });
    auto service = env.makeService(*device, env.scriptedUrl());
    EXPECT_EQ(failureOf<SessionExpiredException>(service->synchronize()),
              QStringLiteral("Oturum süresi doldu veya bu cihazın erişimi kapatıldı."));

    for (int i = 0; i < 150; ++i) {
        const db::OutboxEvent event = outboxEvent(*device, ids[i]);
        // The first batch, 0 to 99, stays delivered although the run failed later; only the 50
        // events of the second batch remain pending.
        EXPECT_EQ(event.deliveredAt.has_value(), i < 100) << i;
        // The rows keep the plain HTTP error, while the caller gets the session-expired sentence.
        if (i >= 100)
            EXPECT_EQ(event.lastError, QStringLiteral("Sunucu hatası (HTTP 401): Oturum geçersiz veya süresi dolmuş."));
    }
}

// With a photo change between two schools, a 401 on the upload must stop everything behind it: the
// first school is delivered and the last is never sent.
TEST_F(PushTest, AnUnauthorizedPhotoRequestEndsTheRunWithoutMarkingIt)
{
    const QString photo = writeFile(env.folder.filePath(QStringLiteral("p.jpg")), "x");
    const QString before = queueSchool(*device, env.userId, 0);
    const QString upload = queuePhoto(*device, env.userId, 1, newUuid(), photo);
    const QString after = queueSchool(*device, env.userId, 2);
    env.server->setFault("POST", R"(/api/v1/students/([^/]+)/photo)", {.status = 401, .times = 1});

    EXPECT_EQ(failureOf<SessionExpiredException>(device->service->synchronize()),
              QStringLiteral("Oturum süresi doldu veya bu cihazın erişimi kapatıldı."));
    EXPECT_TRUE(outboxEvent(*device, before).deliveredAt.has_value());
    const db::OutboxEvent photoEvent = outboxEvent(*device, upload);
    EXPECT_FALSE(photoEvent.deliveredAt.has_value());
    // Unlike a batch that meets a 401, the photo event is left untouched, with no attempt counted
    // and no error stored, so it simply waits for the next sign-in.
    EXPECT_EQ(photoEvent.attemptCount, 0);
    EXPECT_FALSE(photoEvent.lastError.has_value());
    EXPECT_EQ(outboxEvent(*device, after).attemptCount, 0);
    EXPECT_EQ(env.requests("POST", kPush).size(), 1u);
}

// Any failure here other than an expired session belongs to the one photo change: it is marked
// with its error, and the school queued behind it is still delivered.
TEST_F(PushTest, AFailedPhotoChangeIsMarkedAndThePushGoesOn)
{
    const QString studentId = newUuid();
    struct Case {
        const char *name;
        // Empty for a removal; otherwise the file to upload.
        std::optional<QString> localPath;
        QString studentId;
        QString error;
        bool requestSent;
    };
    const QString photo = writeFile(env.folder.filePath(QStringLiteral("ok.png")), "png");
    // Only the first case reaches the server. The others must be refused on the device, because
    // the student id becomes part of the request path: "../../admin/users?x=1&" would climb out of
    // the students' path and turn the rest into a query.
    const std::vector<Case> cases = {
        {"server error", photo, studentId, QStringLiteral("Sunucu hatası (HTTP 500)"), true},
        {"missing file", env.folder.filePath(QStringLiteral("gone.jpg")), studentId,
         QStringLiteral("Öğrenci fotoğrafı cihazda bulunamadı."), false},
        {"id with a path", photo, QStringLiteral("../../admin/users?x=1&"),
         QStringLiteral("Öğrenci fotoğraf kimliği geçersiz."), false},
        {"id with a path, removal", std::nullopt, QStringLiteral("a/b"),
         QStringLiteral("Öğrenci fotoğraf kimliği geçersiz."), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The log runs on across cases, and the counts below are meant for one case only.
        env.server->clearRequests();
        env.server->setFault("POST", R"(/api/v1/students/([^/]+)/photo)", {.status = 500, .times = 1});
        const QString change = queuePhoto(*device, env.userId, 0, c.studentId, c.localPath);
        const QString next = queueSchool(*device, env.userId, 1);
        // One delivered, the school, and one refused, the photo change.
        EXPECT_EQ(await(device->service->pushPending()), (SyncResult{1, 1, 0}));
        const db::OutboxEvent event = outboxEvent(*device, change);
        EXPECT_FALSE(event.deliveredAt.has_value());
        EXPECT_EQ(event.lastError, c.error);
        EXPECT_TRUE(outboxEvent(*device, next).deliveredAt.has_value());
        EXPECT_EQ(env.requests("POST", kPhotos, true).size() + env.requests("DELETE", kPhotos, true).size(),
                  c.requestSent ? 1u : 0u);
        // Nothing reached any other path either.
        for (const auto &r : env.server->requests())
            EXPECT_TRUE(r.path == kPush || r.path.rfind(kPhotos, 0) == 0) << r.path;
        // The cases that send no photo request leave their fault unused; without this it would
        // still be waiting when the next case begins.
        env.server->clearFaults();
        // Settled, so the next case starts from an empty outbox.
        await(device->database->markEventsDelivered({change}));
    }
}

TEST_F(PushTest, ASessionChangeDuringAPushStopsTheRunAndMarksNothing)
{
    const QString id = queueSchool(*device, env.userId, 0);
    // A handshake between the server thread and the test: the handler sets the first when the
    // batch has arrived and holds its reply until the test sets the second.
    std::atomic<bool> received{false}, answer{false};
    // The batch is answered once the session has moved on (or after 20 s at most).
    env.script.set("POST /scripted/api/v1/sync/push",
                   [&received, &answer](const httplib::Request &req, httplib::Response &res) {
                       received = true;
                       for (int i = 0; i < 2000 && !answer; ++i)
                           std::this_thread::sleep_for(std::chrono::milliseconds(10));
                       Json results = Json::array();
                       const Json body = Json::parse(req.body);
                       for (const Json &event : body["events"])
                           results.push_back({{"id", event["id"]}, {"status", "accepted"}});
                       devserver::DevServer::sendJson(res, 200, {{"results", results}});
                   });
    auto service = env.makeService(*device, env.scriptedUrl());
    QCoro::Task<SyncResult> run = service->synchronize();
    // The session may change only once the request is under way; changed earlier, it would test a
    // push that had not been sent yet.
    ASSERT_TRUE(waitUntil([&] { return received.load(); }));
    // The server accepts the batch while a sign-in elsewhere moves the session on.
    session::advanceRevision();
    // Released after the revision has moved, so the reply is certain to reach a device whose
    // session is no longer the one that asked.
    answer = true;
    EXPECT_EQ(failureOf<AuthSessionChangedException>(std::move(run)),
              QStringLiteral("Oturum değişti. Eski istek iptal edildi."));
    // The server accepted the event, yet the device records nothing for it. The event stays
    // pending and can be sent again, which does no harm because a repeated id is answered as a
    // duplicate and counted as delivered.
    const db::OutboxEvent event = outboxEvent(*device, id);
    EXPECT_FALSE(event.deliveredAt.has_value());
    EXPECT_EQ(event.attemptCount, 0);
    EXPECT_FALSE(event.lastError.has_value());
    EXPECT_TRUE(env.requests("GET", "/scripted/api/v1/sync/pull").empty());
}

TEST_F(PushTest, PushingWithoutAStoredTokenIsRefused)
{
    queueSchool(*device, env.userId, 0);
    // Removes just the token, so the device otherwise still looks signed in.
    await(device->store->deleteKey(AuthRepository::tokenKey));
    EXPECT_EQ(failureOf<StateError>(device->service->pushPending()),
              QStringLiteral("Eşitleme için oturum açılmalıdır."));
    // The sentence differs from the one above because synchronize() is stopped at its session
    // step, before the push makes its own check.
    EXPECT_EQ(failureOf<StateError>(device->service->synchronize()), QStringLiteral("Oturum gerekli."));
    EXPECT_TRUE(env.requests("POST", kPush).empty());
}

TEST_F(PushTest, ARevokedSessionAtTheRefreshEndsTheRunWithSessionExpired)
{
    queueSchool(*device, env.userId, 0);
    // Revoked only on the server: the device still holds its token and learns of the change when
    // the refresh is turned down. That must read as an expired session, not as a plain server
    // error like the 503 case, and nothing may be pushed.
    for (const auto &session : env.server->store().activeSessions(env.userId.toStdString(), env.server->nowMs()))
        env.server->store().revokeSession(session.id, env.userId.toStdString(), env.server->nowMs());
    EXPECT_EQ(failureOf<SessionExpiredException>(device->service->synchronize()),
              QStringLiteral("Oturum süresi doldu veya bu cihazın erişimi kapatıldı."));
    EXPECT_TRUE(env.requests("POST", kPush).empty());
}
