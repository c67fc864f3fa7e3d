/*
 * Checks how remote events are pulled page by page and how the cursor is kept between pulls. The
 * tests queue answers in a feed, the scripted pull route hands out one per request, and the tests
 * then compare the stored cursor, the table counts and the request log. Events and cursor move
 * together: a page that is malformed, refused by the store or overtaken by a session change leaves
 * both as the previous page left them, and the next pull asks again from there.
 */
#include "sync_test_env.h"

#include "core/network/http_error.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

using namespace kav;
using namespace kav::test;

namespace {

const std::string kPull = "/scripted/api/v1/sync/pull";

// The payload needs its name: the resume test erases it to get an event that the store refuses.
Json schoolEvent(const QString &eventId, const QString &schoolId, const QString &name)
{
    Json event = Json::object();
    event["id"] = toStd(eventId);
    event["aggregate_type"] = "school";
    event["aggregate_id"] = toStd(schoolId);
    event["event_type"] = "school.created";
    event["payload"] = {{"name", toStd(name)}, {"_revision", 1}};
    event["occurred_at"] = "2026-01-02T08:00:00.000Z";
    return event;
}

// A value that is not given is left out of the body instead of being sent as null. A page without
// has_more is the last one of its pull.
Json page(Json events, std::optional<std::string> cursor, std::optional<bool> hasMore = std::nullopt)
{
    Json body = Json::object();
    body["events"] = std::move(events);
    if (cursor)
        body["cursor"] = *cursor;
    if (hasMore)
        body["has_more"] = *hasMore;
    return body;
}

// Puts in values that the typed parameters of page() cannot express, such as the number 5 as
// cursor or the text "yes" as has_more.
Json with(Json body, const char *key, Json value)
{
    body[key] = std::move(value);
    return body;
}

// A scripted feed: the pages the test queued, answered in order.
struct Feed {
    // Guards the queue, which the test fills while the server's handler takes from it.
    std::mutex mutex;
    // Functions rather than bodies, so an answer can also be an error status, raw text or a wait
    // for the test.
    std::deque<std::function<void(httplib::Response &)>> answers;

    void push(const Json &body)
    {
        std::lock_guard lock(mutex);
        // The body is captured by value, because the answer runs after push() has returned.
        answers.push_back([body](httplib::Response &res) { devserver::DevServer::sendJson(res, 200, body); });
    }
    void push(std::function<void(httplib::Response &)> answer)
    {
        std::lock_guard lock(mutex);
        answers.push_back(std::move(answer));
    }
    void answer(httplib::Response &res)
    {
        // Taken out under the lock but called after its release: an answer may wait for many
        // seconds, and a push() must not wait with it.
        std::function<void(httplib::Response &)> next;
        {
            std::lock_guard lock(mutex);
            if (!answers.empty()) {
                next = std::move(answers.front());
                answers.pop_front();
            }
        }
        // With the queue empty the answer is a last page with no events and no cursor, so a
        // request beyond the queued ones still ends normally.
        if (next)
            next(res);
        else
            devserver::DevServer::sendJson(res, 200, page(Json::array(), std::nullopt));
    }
};

struct PullTest : ::testing::Test {
    void SetUp() override
    {
        device = &env.addDevice(QStringLiteral("a"));
        env.signIn(*device);
        service = env.makeService(*device, env.scriptedUrl());
        env.script.set("GET " + kPull, [this](const httplib::Request &, httplib::Response &res) { feed.answer(res); });
        // Written out instead of computed with pullCursorKey, so a change in how the key is formed
        // fails the cursor checks rather than passing unnoticed. The suffix depends on the
        // signed-in user's access scope.
        key = QStringLiteral("kavrion.sync.cursor.") + env.userId + QStringLiteral(".907e18211db6fb45");
    }

    std::optional<QString> storedCursor() { return await(device->store->read(key)); }
    // Counts the whole table, which must be empty at the start for the expected numbers to hold.
    int schoolCount()
    {
        return int(await(device->database->executor().run(
            [](db::Connection &c) { return c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM schools")); })));
    }
    std::vector<devserver::LoggedRequest> pulls() { return env.requests("GET", kPull); }

    SyncEnv env;
    Device *device = nullptr;
    std::unique_ptr<SyncService> service;
    Feed feed;
    QString key;
};

// Turns the outcome of a task into text that can be compared. A task that succeeds gives "no
// error" and its result is dropped.
template <typename T> QString errorText(QCoro::Task<T> task)
{
    try {
        await(std::move(task));
    } catch (const std::exception &e) {
        return errorMessage(e);
    }
    return QStringLiteral("no error");
}

} // namespace

TEST(PullCursorKey, FollowsTheUserAndTheAccessScope)
{
    AuthUser staff;
    staff.id = QStringLiteral("user-7");
    staff.role = QStringLiteral("staff");
    staff.branchIds = {QStringLiteral("b"), QStringLiteral("a")};
    EXPECT_EQ(SyncService::pullCursorKey(staff, QStringLiteral("device-1")),
              QStringLiteral("kavrion.sync.cursor.user-7.68f68588403e15cc"));
    // The same branches in another order must give the same key, or a mere reordering would lose
    // the cursor.
    staff.branchIds = {QStringLiteral("a"), QStringLiteral("b")};
    EXPECT_EQ(SyncService::pullCursorKey(staff, QStringLiteral("device-1")),
              QStringLiteral("kavrion.sync.cursor.user-7.68f68588403e15cc"));

    // The same user id with another role and no branches gives another suffix, so a changed scope
    // does not go on from the old scope's cursor.
    AuthUser admin = staff;
    admin.role = QStringLiteral("superadmin");
    admin.branchIds.clear();
    EXPECT_EQ(SyncService::pullCursorKey(admin, QString()),
              QStringLiteral("kavrion.sync.cursor.user-7.01bf82b974fba644"));
    // Without a user the device id takes the place of the user id.
    EXPECT_EQ(SyncService::pullCursorKey(std::nullopt, QStringLiteral("device-1")),
              QStringLiteral("kavrion.sync.cursor.device-1.20869ac23f348ea4"));
}

TEST_F(PullTest, PagesFollowTheStoredCursor)
{
    // The cursor is opaque: "+", "/" and "=" must reach the server as written.
    feed.push(
        page(Json::array({schoolEvent(QStringLiteral("e1"), newUuid(), QStringLiteral("Fen Lisesi"))}), "k+1/=", true));
    // The first page has has_more set, so one pullChanges fetches both pages; this one ends the
    // pull, and the result is 1 + 0 events.
    feed.push(page(Json::array(), "k2"));
    EXPECT_EQ(await(service->pullChanges()), 1);
    EXPECT_EQ(schoolCount(), 1);
    EXPECT_EQ(storedCursor(), QStringLiteral("k2"));

    // A separate pull: it goes on from the stored "k2" and returns only its own event, not a
    // running total.
    feed.push(page(Json::array({schoolEvent(QStringLiteral("e2"), newUuid(), QStringLiteral("Anadolu Lisesi"))}), "k3",
                   false));
    EXPECT_EQ(await(service->pullChanges()), 1);
    EXPECT_EQ(storedCursor(), QStringLiteral("k3"));

    const auto log = pulls();
    ASSERT_EQ(log.size(), 3u);
    // With no cursor stored yet, "after" is left out altogether.
    EXPECT_EQ(log[0].query, "limit=500");
    // The cursor "k+1/=" has to be percent-encoded: + becomes %2B, / becomes %2F and = becomes
    // %3D. A bare + in a query is commonly read as a space.
    EXPECT_EQ(log[1].query, "after=k%2B1%2F%3D&limit=500");
    EXPECT_EQ(queryValue(log[2], QStringLiteral("after")), QStringLiteral("k2"));
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    for (const auto &r : log)
        EXPECT_EQ(r.header("Authorization").rfind("Bearer ", 0), 0u);
}

TEST_F(PullTest, AMalformedPageIsNeitherAppliedNorRemembered)
{
    struct Case {
        const char *name;
        Json body;
        QString error;
    };
    // A valid event is put into the bad pages, so applying one in part would show in the school
    // count.
    const Json school = schoolEvent(QStringLiteral("e1"), newUuid(), QStringLiteral("Fen Lisesi"));
    Json withDirectory = page(Json::array({school}), std::nullopt, true);
    // The new branch shows whether the directory of a refused page is cached; the count after the
    // loop must be 0.
    withDirectory["directory"] = {{"branches", Json::array({{{"id", "b-new"}, {"name", "Kadıköy"}, {"code", "KDK"}}})}};
    const std::vector<Case> cases = {
        // Another page without a cursor would start the feed again, forever.
        {"more without cursor", withDirectory, QStringLiteral("Sunucu yanıtı beklenen biçimde değil (cursor).")},
        {"more with the same cursor", page(Json::array({school}), "k0", true),
         QStringLiteral("Sunucu yanıtı beklenen biçimde değil (cursor).")},
        {"cursor not text", with(page(Json::array({school}), std::nullopt, false), "cursor", 5),
         QStringLiteral("Sunucu yanıtı beklenen biçimde değil (cursor).")},
        {"events not a list", Json{{"events", {{"id", "x"}}}, {"cursor", "k9"}},
         QStringLiteral("Sunucu yanıtı beklenen biçimde değil (events).")},
        {"event not an object", page(Json::array({school, "x"}), "k9"),
         QStringLiteral("Sunucu yanıtı beklenen biçimde değil (events).")},
        {"has_more not boolean", with(page(Json::array({school}), "k9"), "has_more", "yes"),
         QStringLiteral("Sunucu yanıtı beklenen biçimde değil (has_more).")},
        {"not an object", Json::array({school}), QStringLiteral("Sunucu yanıtı beklenen biçimde değil (sync/pull).")},
    };
    // A known starting cursor, needed by the case that sends "k0" again and by the check that no
    // case replaces it.
    await(device->store->write(key, QStringLiteral("k0")));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        feed.push(c.body);
        EXPECT_EQ(errorText(service->pullChanges()), c.error);
        EXPECT_EQ(storedCursor(), QStringLiteral("k0"));
        EXPECT_EQ(schoolCount(), 0);
    }
    // One request per case: a malformed page is not asked for again within the same pull.
    EXPECT_EQ(pulls().size(), cases.size());
    const auto branch = await(device->database->executor().run([](db::Connection &c) {
        return c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM branches WHERE id = 'b-new'"));
    }));
    EXPECT_EQ(branch, 0);
}

TEST_F(PullTest, AFailedPageKeepsThePreviousCursorAndTheNextRunResumes)
{
    feed.push(page(Json::array({schoolEvent(QStringLiteral("e1"), newUuid(), QStringLiteral("A"))}), "c1", true));
    // The first page is applied and its cursor stored before this one is requested, so the 503
    // costs only the second page.
    feed.push([](httplib::Response &res) { devserver::DevServer::sendDetail(res, 503, "Bakımda."); });
    EXPECT_EQ(errorText(service->pullChanges()), QStringLiteral("Sunucu hatası (HTTP 503): Bakımda."));
    EXPECT_EQ(storedCursor(), QStringLiteral("c1"));
    EXPECT_EQ(schoolCount(), 1);

    // A page the store refuses rolls back whole and leaves the cursor too.
    Json broken = schoolEvent(QStringLiteral("e3"), newUuid(), QStringLiteral("C"));
    broken["payload"].erase("name");
    // The valid e2 comes before the broken event, so an unchanged school count proves that e2 was
    // rolled back as well.
    feed.push(page(Json::array({schoolEvent(QStringLiteral("e2"), newUuid(), QStringLiteral("B")), broken}), "c2"));
    EXPECT_NE(errorText(service->pullChanges()), QStringLiteral("no error"));
    EXPECT_EQ(storedCursor(), QStringLiteral("c1"));
    EXPECT_EQ(schoolCount(), 1);

    // The rolled-back e2 comes again and counts as new, so the refused page left no trace of
    // having been seen.
    feed.push(page(Json::array({schoolEvent(QStringLiteral("e2"), newUuid(), QStringLiteral("B"))}), "c2"));
    EXPECT_EQ(await(service->pullChanges()), 1);
    EXPECT_EQ(storedCursor(), QStringLiteral("c2"));
    const auto log = pulls();
    // The four requests are the first page, the 503, the refused page and the repeat; the last two
    // both start from "c1".
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(queryValue(log[2], QStringLiteral("after")), QStringLiteral("c1"));
    EXPECT_EQ(queryValue(log[3], QStringLiteral("after")), QStringLiteral("c1"));
}

TEST_F(PullTest, TheDirectoryIsCachedWhenItIsAnObject)
{
    Json first = page(Json::array({schoolEvent(QStringLiteral("e1"), newUuid(), QStringLiteral("A"))}), "d1", true);
    // A directory of the wrong type is ignored and does not fail the page: its event still counts
    // and the pull goes on.
    first["directory"] = "not an object";
    Json second = page(Json::array(), "d2");
    // A null deleted_at must lead to an active branch, and a null title must not keep the user
    // from being stored.
    second["directory"] = {
        {"branches", Json::array({{{"id", "b-kdk"}, {"name", "Kadıköy"}, {"code", "KDK"}, {"deleted_at", nullptr}}})},
        {"users", Json::array({{{"id", "u-2"},
                                {"full_name", "Ece Su"},
                                {"email", "ece@example.com"},
                                {"title", nullptr},
                                {"role", "staff"}}})}};
    feed.push(first);
    feed.push(second);
    EXPECT_EQ(await(service->pullChanges()), 1);
    const auto counts = await(device->database->executor().run([](db::Connection &c) {
        return std::make_pair(
            c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM branches WHERE id = 'b-kdk' AND is_active = 1")),
            c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM users WHERE id = 'u-2'")));
    }));
    EXPECT_EQ(counts, std::make_pair(qint64(1), qint64(1)));
}

TEST_F(PullTest, ASessionChangeDuringAPageStopsThePullBeforeItIsApplied)
{
    std::atomic<bool> received{false}, answer{false};
    // The page is answered once the session has moved on (or after 20 s at most).
    feed.push([&received, &answer](httplib::Response &res) {
        received = true;
        for (int i = 0; i < 2000 && !answer; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        devserver::DevServer::sendJson(
            res, 200, page(Json::array({schoolEvent(QStringLiteral("e1"), newUuid(), QStringLiteral("A"))}), "s1"));
    });
    // Started but not awaited, because the session has to change while the request is still open.
    QCoro::Task<int> pull = service->pullChanges();
    ASSERT_TRUE(waitUntil([&] { return received.load(); }));
    // The revision must advance before the answer is released; otherwise the page could arrive and
    // be applied while the session still matched.
    session::advanceRevision();
    answer = true;
    EXPECT_EQ(errorText(std::move(pull)), QStringLiteral("Oturum değişti. Eski istek iptal edildi."));
    EXPECT_EQ(schoolCount(), 0);
    EXPECT_FALSE(storedCursor().has_value());
}

TEST_F(PullTest, AnUnauthorizedPageEndsTheRunWithSessionExpired)
{
    feed.push([](httplib::Response &res) { devserver::DevServer::sendDetail(res, 401, "Oturum gerekli."); });
    // The 401 surfaces as the message for an expired session, not as the server's own detail text.
    EXPECT_EQ(errorText(service->synchronize()),
              QStringLiteral("Oturum süresi doldu veya bu cihazın erişimi kapatıldı."));
    EXPECT_FALSE(storedCursor().has_value());
}

TEST_F(PullTest, PullingWithoutAStoredTokenIsRefused)
{
    // SetUp has signed the device in, so only the token is missing here. The refusal comes before
    // any request, as the empty log shows.
    await(device->store->deleteKey(AuthRepository::tokenKey));
    EXPECT_EQ(errorText(service->pullChanges()), QStringLiteral("Eşitleme için oturum açılmalıdır."));
    EXPECT_TRUE(pulls().empty());
}

TEST_F(PullTest, APageNestedPastTheDepthLimitIsRefusedWhole)
{
    // The page, its events, the event and its payload are four levels around "deep".
    const auto pageText = [](int depth) {
        // With the limit of 128 named in the message, one level too many is 129, which leaves 125
        // nested arrays inside the four outer levels.
        const int inner = depth - 4;
        const std::string deep = std::string(std::size_t(inner), '[') + std::string(std::size_t(inner), ']');
        return R"({"events":[{"id":"e-deep","aggregate_type":"school","aggregate_id":")" + toStd(newUuid()) +
               R"(","event_type":"school.created","occurred_at":"2026-01-02T08:00:00.000Z","payload":{"name":"Derin",)"
               R"("_revision":1,"deep":)" +
               deep + R"(}}],"cursor":"k1"})";
    };
    const QString refusal =
        QStringLiteral("Sunucu yanıtı okunamadı: JSON verisi 128 düzeyden daha derin iç içe geçmiş.");
    await(device->store->write(key, QStringLiteral("k0")));
    // One step past the limit checks the exact boundary, and 40000 checks nesting far beyond it.
    // Both must give the same error and leave "k0" in place.
    for (const int depth : {kMaxOutsideJsonDepth + 1, 40000}) {
        SCOPED_TRACE(depth);
        const std::string text = pageText(depth);
        // Sent as raw text, so the test need not build a Json value of that depth itself.
        feed.push([text](httplib::Response &res) { res.set_content(text, "application/json"); });
        EXPECT_EQ(errorText(service->synchronize()), refusal);
        EXPECT_EQ(storedCursor(), QStringLiteral("k0"));
        EXPECT_EQ(schoolCount(), 0);
    }

    const std::string atTheLimit = pageText(kMaxOutsideJsonDepth);
    feed.push([atTheLimit](httplib::Response &res) { res.set_content(atTheLimit, "application/json"); });
    // Exactly at the limit the page is accepted, and the extra "deep" field in the payload does
    // not keep the event from being applied.
    EXPECT_EQ(await(service->synchronize()).pulled, 1);
    EXPECT_EQ(storedCursor(), QStringLiteral("k1"));
    EXPECT_EQ(schoolCount(), 1);
}
