// Every run ends, against a back-end that misbehaves, with its sentence; and the
// next run starts and succeeds once the back-end behaves.
#include "sync_test_env.h"

#include "core/network/http_error.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace kav;
using namespace kav::test;

namespace {

const std::string kPush = "/scripted/api/v1/sync/push";
const std::string kPull = "/scripted/api/v1/sync/pull";

Json schoolEvent(const std::string &padding = {})
{
    const std::string id = toStd(newUuid());
    Json payload = {{"name", "Okul " + id.substr(0, 8)}, {"_revision", 1}};
    if (!padding.empty())
        payload["note"] = padding;
    return {{"id", "srv-" + id},
            {"aggregate_type", "school"},
            {"aggregate_id", id},
            {"event_type", "school.created"},
            {"payload", std::move(payload)},
            {"occurred_at", "2026-01-02T08:00:00.000Z"}};
}

void answerJson(httplib::Response &res, const Json &body)
{
    devserver::DevServer::sendJson(res, 200, body);
}

// A back-end that behaves: every pushed event accepted, a last page with nothing.
void acceptEveryEvent(const httplib::Request &req, httplib::Response &res)
{
    Json results = Json::array();
    const Json body = Json::parse(req.body);
    for (const Json &event : body["events"])
        results.push_back({{"id", event["id"]}, {"status", "accepted"}, {"revision", 1}});
    answerJson(res, {{"results", results}});
}

void lastPage(const httplib::Request &, httplib::Response &res)
{
    answerJson(res, {{"events", Json::array()}, {"cursor", "end"}, {"has_more", false}});
}

// A body that never ends: a byte every 50 ms, until the client goes (a minute at most).
void trickle(const httplib::Request &, httplib::Response &res)
{
    auto sent = std::make_shared<int>(0);
    res.set_chunked_content_provider("application/json", [sent](std::size_t, httplib::DataSink &sink) {
        if (*sent > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return ++*sent < 1200 && sink.write(" ", 1);
    });
}

struct BoundedRunTest : ::testing::Test {
    void SetUp() override
    {
        device = &env.addDevice(QStringLiteral("a"));
        env.signIn(*device);
        key = QStringLiteral("kavrion.sync.cursor.") + env.userId + QStringLiteral(".907e18211db6fb45");
    }

    // A service on the scripted routes; limits left out are the build's.
    std::unique_ptr<SyncService> service(SyncService::Options options = {})
    {
        options.baseUrl = env.scriptedUrl();
        options.photoFolder = device->photoFolder;
        return std::make_unique<SyncService>(*device->database, options);
    }

    void behave()
    {
        env.script.set("POST " + kPush, acceptEveryEvent);
        env.script.set("GET " + kPull, lastPage);
    }

    QString runError(SyncService &sync)
    {
        try {
            await(sync.synchronize(), 60000);
        } catch (const std::exception &e) {
            return errorMessage(e);
        }
        return QStringLiteral("no error");
    }

    int schoolCount()
    {
        return int(await(device->database->executor().run(
            [](db::Connection &c) { return c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM schools")); })));
    }

    SyncEnv env;
    Device *device = nullptr;
    QString key;
};

} // namespace

TEST_F(BoundedRunTest, EachMisbehaviourEndsTheRunWithItsSentenceAndTheNextRunSucceeds)
{
    std::atomic<int> pages{0};
    const std::string self = env.server->baseUrl() + kPull;
    const std::string pushSelf = env.server->baseUrl() + kPush;
    struct Case {
        const char *name;
        SyncService::Options limits;
        std::string route;
        Script::Handler fault;
        QString sentence;
        // The pushed event keeps the sentence as its last error.
        bool pushFails = false;
    };
    SyncService::Options fewPages;
    fewPages.maxPullPages = 4;
    // Short, yet far above what a good run of the same service takes on loopback.
    SyncService::Options shortRequests;
    shortRequests.requestLimitMs = 3000;
    SyncService::Options shortRun;
    shortRun.runLimitMs = 3000;
    SyncService::Options smallReplies;
    smallReplies.maxBodyBytes = 4096;
    const Case cases[] = {
        {"pages with nothing that promise more",
         {},
         kPull,
         [&pages](const httplib::Request &, httplib::Response &res) {
             answerJson(res,
                        {{"events", Json::array()}, {"cursor", "c" + std::to_string(++pages)}, {"has_more", true}});
         },
         QStringLiteral("Sunucu olay içermeyen bir sayfanın ardından yeni sayfa bildirdi.")},
        {"pages that never end", fewPages, kPull,
         [&pages](const httplib::Request &, httplib::Response &res) {
             answerJson(res, {{"events", Json::array({schoolEvent()})},
                              {"cursor", "c" + std::to_string(++pages)},
                              {"has_more", true}});
         },
         QStringLiteral("Sunucu bir eşitlemede çok fazla sayfa gönderdi; kalan değişiklikler sonraki eşitlemede "
                        "alınır.")},
        {"a push reply that trickles", shortRequests, kPush, trickle,
         QStringLiteral("Sunucu yanıtı zaman sınırı içinde tamamlanmadı."), true},
        {"a pull reply that trickles", shortRequests, kPull, trickle,
         QStringLiteral("Sunucu yanıtı zaman sınırı içinde tamamlanmadı.")},
        // Each page comes after a while, and they never end: only the run's limit ends them.
        {"a run past its limit", shortRun, kPull,
         [&pages](const httplib::Request &, httplib::Response &res) {
             std::this_thread::sleep_for(std::chrono::milliseconds(100));
             answerJson(res, {{"events", Json::array({schoolEvent()})},
                              {"cursor", "c" + std::to_string(++pages)},
                              {"has_more", true}});
         },
         QStringLiteral("Eşitleme süre sınırını aştı; kalan değişiklikler sonraki eşitlemede aktarılır.")},
        {"a redirect loop on the pull",
         {},
         kPull,
         [self](const httplib::Request &, httplib::Response &res) { res.set_redirect(self); },
         QStringLiteral("Sunucu isteği çok fazla kez yönlendirdi (yönlendirme döngüsü).")},
        {"a redirect loop on the push",
         {},
         kPush,
         [pushSelf](const httplib::Request &, httplib::Response &res) { res.set_redirect(pushSelf, 307); },
         QStringLiteral("Sunucu isteği çok fazla kez yönlendirdi (yönlendirme döngüsü)."),
         true},
        {"a page too large even with one event", smallReplies, kPull,
         [](const httplib::Request &, httplib::Response &res) {
             answerJson(res, {{"events", Json::array({schoolEvent(std::string(8192, 'x'))})},
                              {"cursor", "big"},
                              {"has_more", false}});
         },
         QStringLiteral("Sunucudaki bir olay tek başına bile çok büyük: en fazla 4,0 kB kabul edilir.")},
    };
    int order = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto sync = service(c.limits);
        behave();
        env.script.set((c.route == kPush ? "POST " : "GET ") + c.route, c.fault);
        const QString eventId = queueSchool(*device, env.userId, ++order);

        EXPECT_EQ(runError(*sync).toStdString(), c.sentence.toStdString());
        const db::OutboxEvent event = outboxEvent(*device, eventId);
        if (c.pushFails) {
            EXPECT_FALSE(event.deliveredAt.has_value());
            EXPECT_EQ(event.lastError.value_or(QString()).toStdString(), c.sentence.toStdString());
        }

        // The failed run is over: the next one starts, and goes through.
        behave();
        const SyncResult result = await(sync->synchronize(), 60000);
        EXPECT_EQ(result.failed, 0);
        EXPECT_TRUE(outboxEvent(*device, eventId).deliveredAt.has_value());
        EXPECT_EQ(await(device->store->read(key)), QStringLiteral("end"));
    }
}

TEST_F(BoundedRunTest, APageTooLargeIsTakenInSmallerPiecesAndGrowsBack)
{
    // The back-end bounds a page by count alone; the device takes 20 KiB at most.
    std::vector<Json> feed;
    for (int i = 0; i < 12; ++i)
        feed.push_back(schoolEvent(std::string(6000, 'x')));
    std::mutex mutex;
    std::vector<int> limits;
    env.script.set("POST " + kPush, acceptEveryEvent);
    env.script.set("GET " + kPull, [&](const httplib::Request &req, httplib::Response &res) {
        const int limit = std::stoi(req.get_param_value("limit"));
        const std::size_t from = req.has_param("after") ? std::stoul(req.get_param_value("after")) : 0;
        {
            std::lock_guard lock(mutex);
            limits.push_back(limit);
        }
        Json events = Json::array();
        std::size_t at = from;
        for (; at < feed.size() && int(events.size()) < limit; ++at)
            events.push_back(feed[at]);
        answerJson(res, {{"events", events}, {"cursor", std::to_string(at)}, {"has_more", at < feed.size()}});
    });
    SyncService::Options options;
    options.maxBodyBytes = 20 * 1024;
    auto sync = service(options);

    EXPECT_EQ(await(sync->synchronize()).pulled, 12);
    EXPECT_EQ(schoolCount(), 12);
    EXPECT_EQ(await(device->store->read(key)), QStringLiteral("12"));
    // Three events fit: halved down to them, then twice as many asked for after each page
    // taken; the last three come in a page of six asked for.
    const std::vector<int> expected = {500, 250, 125, 62, 31, 15, 7, 3, 6, 3, 6, 3, 6};
    std::lock_guard lock(mutex);
    EXPECT_EQ(limits, expected);
}

TEST_F(BoundedRunTest, EventsTogetherLargerThanADeviceTakesArePulledFromTheStandIn)
{
    // As a data file kept before texts were bounded may hold them: three events of
    // 3.5 MiB, more together than the device here takes in one reply (9 MiB, just
    // above the stand-in's page budget; a real device takes 32 MiB).
    for (int i = 0; i < 3; ++i) {
        Json event = schoolEvent(std::string(3584 * 1024, 'n'));
        event["schema_version"] = 1;
        env.server->store().transaction([&](devserver::SqliteDb &db) {
            devserver::appendToSyncFeed(db, event, "cihaz-eski", env.server->nowMs());
        });
    }
    SyncService::Options options;
    options.baseUrl = env.baseUrl();
    options.photoFolder = device->photoFolder;
    options.maxBodyBytes = 9 * 1024 * 1024;
    SyncService sync(*device->database, options);
    EXPECT_EQ(await(sync.synchronize(), 60000).pulled, 3);
    EXPECT_EQ(schoolCount(), 3);
    // The stand-in cut the pages itself: none had to be asked for again in pieces.
    const auto pulls = env.requests("GET", "/api/v1/sync/pull");
    EXPECT_EQ(pulls.size(), 2u);
    for (const auto &pull : pulls)
        EXPECT_EQ(queryValue(pull, QStringLiteral("limit")), QStringLiteral("500"));
}
