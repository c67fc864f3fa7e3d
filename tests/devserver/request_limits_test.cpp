#include "route_test_fixture.h"

#include "core/support/json.h"

#include <gtest/gtest.h>

using namespace kav::devserver;
using namespace kav::devserver::test;

namespace {

class RequestLimitsTest : public RouteTest {
protected:
    // A POST of the body as given; chunked: without an announced length.
    Reply post(const std::string &path, const std::string &body, const std::string &token = {}, bool chunked = false)
    {
        httplib::Client client("127.0.0.1", server->port());
        // Megabytes both ways and a parse of them: a loaded machine must not make the
        // client give up before the answer (the limits tested are sizes, not times).
        client.set_read_timeout(120, 0);
        client.set_write_timeout(120, 0);
        httplib::Headers headers;
        if (!token.empty())
            headers.emplace("Authorization", "Bearer " + token);
        httplib::Result r = chunked ? client.Post(
                                          path, headers,
                                          [&body](size_t offset, httplib::DataSink &sink) {
                                              const size_t piece = std::min<size_t>(body.size() - offset, 1024 * 1024);
                                              if (piece == 0)
                                                  sink.done();
                                              else
                                                  sink.write(body.data() + offset, piece);
                                              return true;
                                          },
                                          "application/json")
                                    : client.Post(path, headers, body, "application/json");
        return replyOf(r);
    }

    // A push whose one event's payload holds arrays nested so that the body is `depth` deep:
    // the body, its events, the event and its payload are four levels around them.
    static std::string pushNested(int depth)
    {
        const std::size_t inner = std::size_t(depth - 4);
        return R"({"device_id":"cihaz-1","events":[{"id":"e-deep","aggregate_type":"school","aggregate_id":"s-1",)"
               R"("event_type":"school.created","schema_version":1,"occurred_at":"2026-01-01T00:00:00.000Z",)"
               R"("payload":{"name":"Derin","deep":)" +
               std::string(inner, '[') + std::string(inner, ']') + "}}]}";
    }
};

} // namespace

TEST_F(RequestLimitsTest, JsonNestedPastTheLimitIsRefusedAndTheServerGoesOn)
{
    const std::string bearer = token();
    const struct {
        int depth;
        int status;
    } cases[] = {
        {kav::kMaxOutsideJsonDepth, 200},
        {kav::kMaxOutsideJsonDepth + 1, 422},
        {100000, 422}, // overflowed a request thread's stack
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.depth);
        const Reply r = post("/api/v1/sync/push", pushNested(c.depth), bearer);
        EXPECT_EQ(r.status, c.status) << r.body;
        if (c.status == 422)
            EXPECT_EQ(r.json["detail"], "Geçersiz istek gövdesi.");
    }
    const Reply pulled = call("GET", "/api/v1/sync/pull", std::nullopt, bearer);
    ASSERT_EQ(pulled.status, 200) << pulled.body;
    ASSERT_EQ(pulled.json["events"].size(), 1u);
    EXPECT_EQ(pulled.json["events"][0]["payload"]["name"], "Derin");

    const std::string deepLogin = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(post("/api/v1/auth/login", deepLogin).status, 422);
}

TEST_F(RequestLimitsTest, ABodyAboveTheLargestLegitimateOneIsRefusedAndNotKept)
{
    const std::string bearer = token();
    const std::string atTheLimit = "{\"email\":\"" + std::string(kMaxRequestBodyBytes - 12, 'x') + "\"}";
    ASSERT_EQ(atTheLimit.size(), kMaxRequestBodyBytes);
    const std::string past = atTheLimit + " ";
    const struct {
        const char *name;
        const char *path;
        const std::string &body;
        bool chunked;
        int status;
    } cases[] = {
        {"sign-in at the limit", "/api/v1/auth/login", atTheLimit, false, 422},
        {"sign-in past it", "/api/v1/auth/login", past, false, 413},
        {"push without a token past it", "/api/v1/sync/push", past, false, 413},
        {"push without a token past it, unannounced", "/api/v1/sync/push", past, true, 413},
        {"unknown route past it", "/api/v1/elsewhere", past, false, 413},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server->clearRequests();
        const Reply r = post(c.path, c.body, {}, c.chunked);
        EXPECT_EQ(r.status, c.status) << r.body.substr(0, 200);
        if (c.status == 413)
            EXPECT_EQ(r.json["detail"], "İstek gövdesi çok büyük.");
        const auto log = server->requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].status, c.status);
        EXPECT_EQ(log[0].body.size(), c.status == 413 ? 0u : c.body.size());
    }
    EXPECT_EQ(call("GET", "/api/v1/auth/me", std::nullopt, bearer).status, 200);
}

TEST_F(RequestLimitsTest, TheRequestLogKeepsTheLatestBodiesWithinItsBudget)
{
    server->clearRequests();
    const std::size_t size = 8 * 1024 * 1024;
    const int count = int(kRequestLogBudgetBytes / size) + 2;
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(post("/api/v1/auth/login", std::string(size, char('a' + i))).status, 422);
    const auto log = server->requests();
    std::size_t kept = 0;
    for (const LoggedRequest &entry : log)
        kept += entry.body.size();
    EXPECT_LE(kept, kRequestLogBudgetBytes);
    ASSERT_EQ(log.size(), kRequestLogBudgetBytes / size);
    EXPECT_EQ(log.back().body, std::string(size, char('a' + count - 1)));
}
