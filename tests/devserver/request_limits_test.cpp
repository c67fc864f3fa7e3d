#include "route_test_fixture.h"

#include "core/support/json.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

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

namespace {

// What a log entry keeps, counted apart from the server's own count.
std::size_t keptBytes(const LoggedRequest &entry)
{
    std::size_t bytes = entry.method.size() + entry.path.size() + entry.query.size() + entry.body.size();
    for (const auto &[name, value] : entry.headers)
        bytes += name.size() + value.size();
    for (const LoggedPart &part : entry.parts)
        bytes += part.name.size() + part.fileName.size() + part.contentType.size() + part.content.size();
    return bytes;
}

std::size_t keptBytes(const std::vector<LoggedRequest> &log)
{
    std::size_t bytes = 0;
    for (const LoggedRequest &entry : log)
        bytes += keptBytes(entry);
    return bytes;
}

} // namespace

TEST_F(RequestLimitsTest, TheRequestLogKeepsTheLatestRequestsWithinItsBudget)
{
    const std::size_t size = 8 * 1024 * 1024;
    const int count = int(kRequestLogBudgetBytes / size) + 2;
    // Bodies, and requests without one whose heads, paths and queries fill the budget alike
    // (each head line within what the server reads).
    httplib::Headers head;
    for (std::size_t i = 0; i * 8000 < size; ++i)
        head.emplace("X-Dolgu-" + std::to_string(i), std::string(8000 - 20, 'h'));
    const std::string path = "/api/v1/auth/accounts?" + std::string(4000, 'q');
    for (bool bodies : {true, false}) {
        SCOPED_TRACE(bodies ? "bodies" : "heads");
        server->clearRequests();
        for (int i = 0; i < count; ++i) {
            if (bodies) {
                EXPECT_EQ(post("/api/v1/auth/login", std::string(size, char('a' + i))).status, 422);
                continue;
            }
            httplib::Client client("127.0.0.1", server->port());
            httplib::Headers marked = head;
            marked.emplace("X-Sira", std::to_string(i));
            const httplib::Result r = client.Get(path, marked);
            EXPECT_TRUE(r && r->status == 200);
        }
        const auto log = server->requests();
        ASSERT_FALSE(log.empty());
        // As many of the latest as fit, and not one more.
        EXPECT_LE(keptBytes(log), kRequestLogBudgetBytes);
        EXPECT_GT(keptBytes(log) + keptBytes(log.front()), kRequestLogBudgetBytes);
        EXPECT_LT(log.size(), std::size_t(count));
        if (bodies)
            EXPECT_EQ(log.back().body, std::string(size, char('a' + count - 1)));
        else
            EXPECT_EQ(log.back().header("X-Sira"), std::to_string(count - 1));
    }
}

namespace {

// A connection that sent a request's head and then trickles its body.
int openTrickle(int port, const std::string &method)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    const std::string head = method +
                             " /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Type: application/json\r\nContent-Length: " +
                             std::to_string(kMaxRequestBodyBytes) + "\r\n\r\n{";
    EXPECT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
    return fd;
}

// Whether the server ended the connection (after any answer) before the deadline.
bool endedByServer(int fd, std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return false;
    timeval limit{time_t(left.count() / 1000), suseconds_t(left.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
        if (n < 0)
            return false; // the wait ran out
    }
}

} // namespace

TEST_F(RequestLimitsTest, TrickledBodiesAreGivenUpOnAndOtherRequestsAreServed)
{
    // More connections than the server has workers, each announcing the largest legitimate
    // body and sending a byte a second; some on a route that takes no body at all.
    std::vector<int> trickles;
    for (int i = 0; i < 32; ++i)
        trickles.push_back(openTrickle(server->port(), i % 4 == 3 ? "GET" : "POST"));
    std::atomic<bool> stop{false};
    std::thread trickler([&] {
        for (int tick = 0; !stop; ++tick) {
            if (tick % 10 == 0)
                for (int fd : trickles)
                    ::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    // A plain request meanwhile is answered (the client waits as long as it takes).
    httplib::Client client("127.0.0.1", server->port());
    client.set_connection_timeout(120, 0);
    client.set_read_timeout(120, 0);
    const httplib::Result accounts = client.Get("/api/v1/auth/accounts");
    EXPECT_TRUE(accounts && accounts->status == 200);
    // Every trickling connection is given up on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int ended = 0;
    for (int fd : trickles)
        ended += endedByServer(fd, deadline) ? 1 : 0;
    EXPECT_EQ(ended, int(trickles.size()));

    stop = true;
    trickler.join();
    for (int fd : trickles)
        ::close(fd);
}
