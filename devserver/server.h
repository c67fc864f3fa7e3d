#pragma once

#include "devserver/crypto.h"
#include "devserver/release_feed.h"
#include "devserver/store.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The HTTP library's header costs every file that includes it seconds to compile: only
// the files that handle requests include it.
namespace httplib {
struct Request;
struct Response;
class Server;
} // namespace httplib

namespace kav::devserver {

// A handler's refusal: answered with the status and {"detail": detail}.
class ApiError : public std::runtime_error {
public:
    ApiError(int status, const std::string &detail)
        : std::runtime_error(detail)
        , m_status(status)
    {}
    int status() const noexcept { return m_status; }

private:
    int m_status;
};

// What a test makes one route do instead of (or before) its normal answer.
struct Fault {
    int delayMs = 0;                   // wait first, then go on
    std::optional<int> status;         // answer with this status instead
    std::optional<std::string> detail; // with status: the body {"detail": ...}
    bool dropConnection = false;       // close the connection without any reply
    bool malformedBody = false;        // answer (status or 200) with a body that is not JSON
    int times = -1;                    // how many requests it applies to; -1 until cleared
};

struct LoggedPart {
    std::string name;
    std::string fileName;
    std::string contentType;
    std::string content;
};

struct LoggedRequest {
    std::string method;
    std::string path;
    std::string query; // the raw query text after "?"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::vector<LoggedPart> parts; // multipart bodies, in the order sent
    int status = 0;                // 0: the connection was dropped

    std::string header(const std::string &name) const;
};

struct FirstAdmin {
    std::string email;
    std::string password;
    std::string fullName = "Sistem Yöneticisi";
};

// The largest request body read: a photo upload at the photo route's own limit (10 MiB)
// with its form fields. The client sends far less (a 300-pixel JPEG, pushes of 100 events).
inline constexpr std::size_t kMaxRequestBodyBytes = 12 * 1024 * 1024;
// The request log keeps the latest requests that add up to at most this: their heads,
// paths and queries as well as their bodies.
inline constexpr std::size_t kRequestLogBudgetBytes = 64 * 1024 * 1024;

// The signed-in caller of a route.
struct AuthContext {
    User user;
    Session session;
};

// The back-end stand-in: an HTTP server on 127.0.0.1 only, with its data in SQLite.
// Route groups register themselves in the constructor (one file per group).
class DevServer {
public:
    struct Options {
        int port = 0;           // 0: any free port
        std::string dataFolder; // empty: memory only
        std::optional<FirstAdmin> firstAdmin;
        PasswordCost passwordCost = PasswordCost::Interactive;
        std::int64_t sessionLifetimeMs = 30LL * 24 * 3600 * 1000;
        int keepAliveTimeoutSeconds = 5;
        std::function<std::int64_t()> nowMs;              // default: the system clock
        std::function<void(const std::string &)> logLine; // one line per request (program mode)
        std::optional<ReleaseFeed> releaseFeed;           // none: no release feed
        // The request log keeps no password or token: an Authorization header keeps its
        // scheme alone, a password field of a body becomes "[gizli]". Off, it keeps what
        // was sent, for tests that check what a client sends.
        bool redactLog = false;
    };

    DevServer();
    explicit DevServer(Options options);
    ~DevServer();
    DevServer(const DevServer &) = delete;
    DevServer &operator=(const DevServer &) = delete;

    // Binds and serves on a thread of its own; throws std::runtime_error when it cannot bind.
    void start();
    void stop();
    int port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    std::string baseUrl() const;

    // Faults apply to requests whose method matches and whose path equals `path`
    // or the route pattern the request matched.
    void setFault(const std::string &method, const std::string &path, Fault fault);
    void clearFaults();
    std::vector<LoggedRequest> requests() const;
    void clearRequests();

    Store &store() { return *m_store; }
    std::int64_t nowMs() const;
    const Options &options() const { return m_options; }

    // For route files.
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;
    void route(const std::string &method, const std::string &pattern, Handler handler);
    // The caller of a request with a valid bearer token, else ApiError 401.
    AuthContext authenticate(const httplib::Request &request);
    static void sendJson(httplib::Response &response, int status, const Json &body);
    static void sendDetail(httplib::Response &response, int status, const std::string &detail);
    static void sendEmpty(httplib::Response &response, int status = 204);
    // The body as a JSON object, else ApiError 422.
    static Json jsonObjectBody(const httplib::Request &request);
    // Request JSON (nested no deeper than kMaxOutsideJsonDepth) as an object; none otherwise.
    static std::optional<Json> parseJsonObject(const std::string &text);

private:
    struct FaultEntry {
        std::string method;
        std::string path;
        Fault fault;
    };

    void dispatch(const std::string &pattern, const Handler &handler, const httplib::Request &request,
                  httplib::Response &response, const std::vector<LoggedPart> &parts);
    std::optional<Fault> takeFault(const std::string &method, const std::string &path, const std::string &pattern);
    bool waitUnlessStopping(int ms);
    void log(const httplib::Request &request, int status, const std::vector<LoggedPart> &parts);
    void refuseTooLarge(const httplib::Request &request, httplib::Response &response);
    void ensureFirstAdmin();

    Options m_options;
    std::unique_ptr<Store> m_store;
    std::unique_ptr<httplib::Server> m_http;
    std::thread m_thread;
    int m_port = 0;
    bool m_started = false;

    mutable std::mutex m_mutex;
    std::condition_variable m_stopping;
    bool m_stopRequested = false;
    std::vector<FaultEntry> m_faults;
    std::deque<LoggedRequest> m_log;
    std::size_t m_logBytes = 0;
};

// Route groups, one file each.
void registerAuthRoutes(DevServer &server);
void registerAdminRoutes(DevServer &server);
void registerReleaseRoutes(DevServer &server);
void registerSyncRoutes(DevServer &server);
void registerPhotoRoutes(DevServer &server);

// The sync feed (sync_routes.cpp), inside a store transaction: an event id seen
// before answers its first revision (duplicate); a new one is kept under the
// next revision of its aggregate, for the pulls of every device.
struct FeedEntry {
    bool duplicate = false;
    std::int64_t revision = 0;
};
// A change that others' changes may not be based on (a photo, which is never
// checked against a base revision) keeps the record's revision as it is.
enum class Revision { Raise, Keep };
FeedEntry appendToSyncFeed(SqliteDb &db, const Json &event, const std::string &deviceId, std::int64_t now,
                           Revision revision = Revision::Raise);
// The revision a known event id was kept under; none for an event the feed has not kept.
std::optional<std::int64_t> feedRevision(SqliteDb &db, const std::string &eventId);

// The push result of a change made on top of an older revision of its record
// than the server's (and of the record's later changes in the same push).
inline constexpr const char *kConflictStatus = "conflict";
inline constexpr const char *kConflictReason =
    "Bu kayıt başka bir cihazda değiştirildi. İşlem ve Eşitleme Günlüğü'nden cihazdaki değişiklikleri yeniden "
    "uygulayabilir veya sunucu kaydını kullanabilirsiniz.";

} // namespace kav::devserver
