#pragma once

// A stand-in on its own port with a first superadmin, a settable clock and a
// plain HTTP client for its routes.

#include "devserver/server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kav::devserver::test {

inline constexpr const char *kAdminEmail = "yonetici@kavrion.test";
inline constexpr const char *kAdminPassword = "Kurs!Merkezi2026";
inline constexpr std::int64_t kStart = 1767225600000; // 2026-01-01T00:00:00Z
inline constexpr std::int64_t kLifetime = 3600 * 1000;

struct Reply {
    int status = 0; // 0: no reply
    Json json;
    std::string body;
    std::string header(const std::string &name) const { return headers.count(name) ? headers.at(name) : ""; }
    std::map<std::string, std::string> headers;
};

class RouteTest : public ::testing::Test {
protected:
    void SetUp() override { startServer({}); }

    void startServer(std::string dataFolder,
                     std::optional<FirstAdmin> admin = FirstAdmin{kAdminEmail, kAdminPassword, "Ayşe Yönetici"})
    {
        DevServer::Options o;
        o.dataFolder = std::move(dataFolder);
        o.firstAdmin = std::move(admin);
        o.passwordCost = PasswordCost::TestOnlyMinimum;
        o.sessionLifetimeMs = kLifetime;
        // The server waits this long for a connection's first request too: on a busy machine a
        // client's request can come later than a second after its connect. Every client here
        // closes its connection when done, so a long wait never holds up the server's stop.
        o.keepAliveTimeoutSeconds = 60;
        o.nowMs = [this] { return now.load(); };
        o.redactLog = redactLog;
        server.reset();
        server = std::make_unique<DevServer>(o);
        server->start();
    }

    Reply call(const std::string &method, const std::string &path, const std::optional<Json> &body = {},
               const std::string &token = {})
    {
        httplib::Client client("127.0.0.1", server->port());
        httplib::Headers headers;
        if (!token.empty())
            headers.emplace("Authorization", "Bearer " + token);
        std::string text = body ? body->dump() : std::string();
        httplib::Result r = method == "GET"      ? client.Get(path, headers)
                            : method == "DELETE" ? client.Delete(path, headers, text, "application/json")
                                                 : client.Post(path, headers, text, "application/json");
        return replyOf(r);
    }

    static Reply replyOf(const httplib::Result &r)
    {
        Reply reply;
        if (!r)
            return reply;
        reply.status = r->status;
        reply.body = r->body;
        for (const auto &[k, v] : r->headers)
            reply.headers[k] = v;
        reply.json = Json::parse(r->body, nullptr, false);
        return reply;
    }

    Reply login(const std::string &email, const std::string &password, const std::string &device = "cihaz-1")
    {
        return call(
            "POST", "/api/v1/auth/login",
            Json{{"email", email}, {"password", password}, {"device_id", device}, {"device_name", "linux • pc"}});
    }

    std::string token(const std::string &device = "cihaz-1")
    {
        Reply r = login(kAdminEmail, kAdminPassword, device);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json.value("access_token", "");
    }

    // A staff user of the given branches with the given rights, signed in on its own
    // device; gives the access token.
    std::string staffToken(const std::string &email, std::vector<std::string> branches,
                           std::vector<std::string> permissions, const std::string &device)
    {
        User u;
        u.id = newUuid();
        u.email = email;
        u.fullName = "Personel " + email;
        u.branchIds = std::move(branches);
        u.permissions = std::move(permissions);
        u.passwordHash = hashPassword("Personel!123", PasswordCost::TestOnlyMinimum);
        server->store().insertUser(u, now);
        Reply r = login(email, "Personel!123", device);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json.value("access_token", "");
    }

    // A pushed event as the client sends it.
    static Json pushedEvent(const std::string &id, const std::string &aggregateType, const std::string &aggregateId,
                            const std::string &eventType, Json payload)
    {
        return {{"id", id},
                {"aggregate_type", aggregateType},
                {"aggregate_id", aggregateId},
                {"event_type", eventType},
                {"schema_version", 1},
                {"occurred_at", "2026-01-01T00:00:00.000Z"},
                {"payload", std::move(payload)}};
    }

    // The ids of the events a pull's first page gives the caller.
    std::vector<std::string> pulledIds(const std::string &bearer)
    {
        Reply pulled = call("GET", "/api/v1/sync/pull", std::nullopt, bearer);
        EXPECT_EQ(pulled.status, 200) << pulled.body;
        std::vector<std::string> ids;
        for (const Json &event : pulled.json["events"])
            ids.push_back(event["id"].get<std::string>());
        return ids;
    }

    void addStaff(const std::string &email, bool active)
    {
        User u;
        u.id = newUuid();
        u.email = email;
        u.fullName = "Personel " + email;
        u.title = "Öğretmen";
        u.branchIds = {"b-1", "b-2"};
        u.permissions = {"view_finance"};
        u.passwordHash = hashPassword("Personel!123", PasswordCost::TestOnlyMinimum);
        u.active = active;
        server->store().insertUser(u, now);
    }

    std::atomic<std::int64_t> now{kStart};
    bool redactLog = false; // for the servers started from then on
    std::unique_ptr<DevServer> server;
};

} // namespace kav::devserver::test
