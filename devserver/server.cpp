#include "devserver/server.h"

#include "core/support/json.h"

#include <httplib.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <strings.h>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace kav::devserver {

namespace {

constexpr const char *kHost = "127.0.0.1";

int portOf(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    return -1;
}

// A body must keep coming: after the grace it must have averaged the rate. A client
// on loopback sends the largest legitimate body in a fraction of the grace; one that
// trickles it would hold a worker thread for as long as it liked.
constexpr auto kBodyGrace = std::chrono::seconds(2);
constexpr std::size_t kMinBodyBytesPerSecond = 256 * 1024;

// cpp-httplib gives handlers no socket, so the connection of this request is found
// by its two ports and shut down (`how` as for shutdown(2)).
void shutDownConnectionOf(const httplib::Request &request, int how = SHUT_RDWR)
{
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return;
    while (dirent *entry = ::readdir(dir)) {
        char *end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(dir))
            continue;
        sockaddr_storage local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        if (::getsockname(int(fd), reinterpret_cast<sockaddr *>(&local), &localSize) != 0 ||
            portOf(local) != request.local_port)
            continue;
        if (::getpeername(int(fd), reinterpret_cast<sockaddr *>(&peer), &peerSize) != 0 ||
            portOf(peer) != request.remote_port)
            continue;
        ::shutdown(int(fd), how);
        break;
    }
    ::closedir(dir);
}

// Every byte the entry keeps: a request without a body costs its head.
std::size_t loggedBytes(const LoggedRequest &entry)
{
    std::size_t bytes = entry.method.size() + entry.path.size() + entry.query.size() + entry.body.size();
    for (const auto &[key, value] : entry.headers)
        bytes += key.size() + value.size();
    for (const LoggedPart &part : entry.parts)
        bytes += part.name.size() + part.fileName.size() + part.contentType.size() + part.content.size();
    return bytes;
}

constexpr const char *kRedacted = "[gizli]";

bool isSecretHeader(const std::string &name)
{
    for (const char *secret : {"Authorization", "Proxy-Authorization", "Cookie"})
        if (strcasecmp(name.c_str(), secret) == 0)
            return true;
    return false;
}

// "Bearer [gizli]": the scheme stays, so a reader still sees how the caller signed in.
std::string redactedHeader(const std::string &value)
{
    const auto space = value.find(' ');
    return space == std::string::npos ? kRedacted : value.substr(0, space + 1) + kRedacted;
}

bool namesPassword(const std::string &key)
{
    return key.find("password") != std::string::npos;
}

// Every password field (login, password change, a personnel record) as "[gizli]"; null stays
// null. Whether any was.
bool redactPasswords(Json &value)
{
    bool redacted = false;
    if (value.is_array())
        for (Json &item : value)
            redacted = redactPasswords(item) || redacted;
    if (!value.is_object())
        return redacted;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (namesPassword(it.key()) && !it->is_null()) {
            *it = kRedacted;
            redacted = true;
        } else {
            redacted = redactPasswords(*it) || redacted;
        }
    }
    return redacted;
}

// A body that may hold a password: its JSON with the passwords redacted; nothing of one
// that is not JSON, where a password cannot be told apart. A key is judged as the routes
// read it, so one spelt with escapes ("p\u0061ssword") is a password too.
std::string redactedBody(const std::string &body)
{
    const bool escapes = body.find("\\u") != std::string::npos;
    if (!namesPassword(body) && !escapes)
        return body;
    try {
        Json value = parseOutsideJson(body);
        return redactPasswords(value) ? value.dump() : body;
    } catch (const Json::exception &) {
    } catch (const JsonTooDeepError &) {
    }
    return namesPassword(body) ? std::string() : body;
}

std::string trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

} // namespace

std::string LoggedRequest::header(const std::string &name) const
{
    for (const auto &[key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    return {};
}

DevServer::DevServer()
    : DevServer(Options())
{}

DevServer::DevServer(Options options)
    : m_options(std::move(options))
    , m_http(std::make_unique<httplib::Server>())
{
    std::string path = ":memory:";
    if (!m_options.dataFolder.empty()) {
        std::filesystem::create_directories(m_options.dataFolder);
        path = (std::filesystem::path(m_options.dataFolder) / "devserver.sqlite").string();
    }
    m_store = std::make_unique<Store>(path);
    ensureFirstAdmin();
    // Only its hash is kept.
    if (m_options.firstAdmin)
        wipe(m_options.firstAdmin->password);
    registerAuthRoutes(*this);
    registerAdminRoutes(*this);
    registerReleaseRoutes(*this);
    registerSyncRoutes(*this);
    registerPhotoRoutes(*this);
}

DevServer::~DevServer()
{
    stop();
}

void DevServer::ensureFirstAdmin()
{
    if (!m_options.firstAdmin)
        return;
    const FirstAdmin &admin = *m_options.firstAdmin;
    std::string email = normalizeEmail(admin.email);
    if (email.find('@') == std::string::npos)
        throw std::invalid_argument("the first administrator needs an e-mail address");
    if (m_store->userByEmail(email))
        return; // kept as stored: a restart never resets a password
    if (auto refusal = passwordPolicyRefusal(admin.password))
        throw std::invalid_argument("the first administrator's password is too weak: " + *refusal);
    User user;
    user.id = newUuid();
    user.email = email;
    user.fullName = admin.fullName.empty() ? email : admin.fullName;
    user.role = "superadmin";
    user.passwordHash = hashPassword(admin.password, m_options.passwordCost);
    m_store->insertUser(user, nowMs());
}

std::int64_t DevServer::nowMs() const
{
    return m_options.nowMs ? m_options.nowMs() : systemNowMillis();
}

std::string DevServer::baseUrl() const
{
    return std::string("http://") + kHost + ":" + std::to_string(m_port);
}

void DevServer::start()
{
    if (m_started)
        return;
    // A write to a connection the client (or a fault) closed must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    for (const char *method : {"GET", "POST", "PUT", "PATCH", "DELETE"})
        route(method, ".*",
              [](const httplib::Request &, httplib::Response &res) { sendDetail(res, 404, "Bulunamadı."); });
    // The library reads the body of any other request whole before its handler:
    // a route that takes none refuses one unread, and the connection ends.
    m_http->set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        const bool bodyMethod =
            req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || req.method == "DELETE";
        const std::string length = req.get_header_value("Content-Length");
        const bool announcesBody = (!length.empty() && length != "0") || req.has_header("Transfer-Encoding");
        if (bodyMethod || !announcesBody)
            return httplib::Server::HandlerResponse::Unhandled;
        shutDownConnectionOf(req, SHUT_RD);
        sendDetail(res, 400, "Bu istek gövde almaz.");
        log(req, 400, {});
        return httplib::Server::HandlerResponse::Handled;
    });
    m_http->set_keep_alive_timeout(m_options.keepAliveTimeoutSeconds);
    // Small replies otherwise wait for the peer's delayed ACK (Nagle) on loopback.
    m_http->set_tcp_nodelay(true);
    // The library's default also sets SO_REUSEPORT, which lets a second server share
    // the port and take a share of the requests: a port in use must fail instead.
    m_http->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    if (m_options.port == 0) {
        m_port = m_http->bind_to_any_port(kHost);
        if (m_port <= 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
    } else {
        if (!m_http->bind_to_port(kHost, m_options.port))
            throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(m_options.port));
        m_port = m_options.port;
    }
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = false;
    }
    m_thread = std::thread([this] { m_http->listen_after_bind(); });
    m_started = true;
    // stop() before the accept loop runs would be lost.
    while (!m_http->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void DevServer::stop()
{
    if (!m_started)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = true;
    }
    m_stopping.notify_all();
    m_http->stop();
    if (m_thread.joinable())
        m_thread.join();
    m_started = false;
}

void DevServer::setFault(const std::string &method, const std::string &path, Fault fault)
{
    std::lock_guard lock(m_mutex);
    m_faults.push_back({method, path, std::move(fault)});
}

void DevServer::clearFaults()
{
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

std::vector<LoggedRequest> DevServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return {m_log.begin(), m_log.end()};
}

void DevServer::clearRequests()
{
    std::lock_guard lock(m_mutex);
    m_log.clear();
    m_logBytes = 0;
}

std::optional<Fault> DevServer::takeFault(const std::string &method, const std::string &path,
                                          const std::string &pattern)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (it->method != method || (it->path != path && it->path != pattern))
            continue;
        Fault fault = it->fault;
        if (it->fault.times > 0 && --it->fault.times == 0)
            m_faults.erase(it);
        return fault;
    }
    return std::nullopt;
}

bool DevServer::waitUnlessStopping(int ms)
{
    std::unique_lock lock(m_mutex);
    return !m_stopping.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopRequested; });
}

void DevServer::log(const httplib::Request &request, int status, const std::vector<LoggedPart> &parts)
{
    LoggedRequest entry;
    entry.method = request.method;
    entry.path = request.path;
    auto q = request.target.find('?');
    if (q != std::string::npos)
        entry.query = request.target.substr(q + 1);
    const bool redact = m_options.redactLog;
    for (const auto &[key, value] : request.headers)
        entry.headers.emplace_back(key, redact && isSecretHeader(key) ? redactedHeader(value) : value);
    entry.body = redact ? redactedBody(request.body) : request.body;
    entry.parts = parts;
    if (redact)
        for (LoggedPart &part : entry.parts)
            part.content = namesPassword(part.name) ? kRedacted : redactedBody(part.content);
    entry.status = status;
    {
        std::lock_guard lock(m_mutex);
        m_logBytes += loggedBytes(entry);
        m_log.push_back(std::move(entry));
        while (m_logBytes > kRequestLogBudgetBytes && m_log.size() > 1) {
            m_logBytes -= loggedBytes(m_log.front());
            m_log.pop_front();
        }
    }
    // Never the body or the headers: they carry passwords and tokens.
    if (m_options.logLine)
        m_options.logLine(isoUtcFromMillis(systemNowMillis()) + " " + request.method + " " + request.path + " " +
                          (status ? std::to_string(status) : std::string("dropped")));
}

void DevServer::route(const std::string &method, const std::string &pattern, Handler handler)
{
    if (method == "GET") {
        m_http->Get(pattern, [this, pattern, handler](const httplib::Request &req, httplib::Response &res) {
            dispatch(pattern, handler, req, res, {});
        });
        return;
    }
    // Bodies are read here, so that multipart parts keep the order they were sent in. One
    // above kMaxRequestBodyBytes (announced, or as it arrives) is not kept: up to as much
    // again is read and dropped, so that the client is still there to read the refusal.
    // A body that stops coming (kBodyGrace, kMinBodyBytesPerSecond) is given up on, and
    // its connection ends.
    auto withBody = [this, pattern, handler](const httplib::Request &req, httplib::Response &res,
                                             const httplib::ContentReader &reader) {
        const std::string announced = req.get_header_value("Content-Length");
        bool tooLarge = !announced.empty() && std::strtoull(announced.c_str(), nullptr, 10) > kMaxRequestBodyBytes;
        httplib::Request full = req;
        std::vector<LoggedPart> parts;
        std::size_t received = 0;
        bool abandoned = false;
        const auto start = std::chrono::steady_clock::now();
        // Takes the piece's size; whether to go on reading.
        auto arrived = [&](size_t size) {
            received += size;
            if (!tooLarge && received > kMaxRequestBodyBytes) {
                tooLarge = true;
                full.body = {};
                parts = {};
            }
            const auto allowed = kBodyGrace + std::chrono::milliseconds(received * 1000 / kMinBodyBytesPerSecond);
            abandoned = received > 2 * kMaxRequestBodyBytes || std::chrono::steady_clock::now() - start > allowed;
            return !abandoned;
        };
        bool whole = true;
        if (req.is_multipart_form_data()) {
            whole = reader(
                [&parts, &tooLarge](const httplib::MultipartFormData &header) {
                    if (!tooLarge)
                        parts.push_back({header.name, header.filename, header.content_type, {}});
                    return true;
                },
                [&parts, &tooLarge, &arrived](const char *data, size_t size) {
                    const bool more = arrived(size);
                    if (!tooLarge && !parts.empty())
                        parts.back().content.append(data, size);
                    return more;
                });
            for (const LoggedPart &p : parts)
                full.files.emplace(p.name, httplib::MultipartFormData{p.name, p.content, p.fileName, p.contentType});
        } else {
            whole = reader([&full, &tooLarge, &arrived](const char *data, size_t size) {
                const bool more = arrived(size);
                if (!tooLarge)
                    full.body.append(data, size);
                return more;
            });
        }
        // The rest is never read: the connection ends after the answer.
        if (abandoned)
            shutDownConnectionOf(req, SHUT_RD);
        if (tooLarge) {
            refuseTooLarge(req, res);
            return;
        }
        if (abandoned) {
            sendDetail(res, 408, "İstek gövdesi zamanında gelmedi.");
            log(req, 408, {});
            return;
        }
        // A body cut short or malformed in its framing: the library's refusal stands.
        if (!whole) {
            if (res.status < 400)
                res.status = 400;
            log(req, res.status, {});
            return;
        }
        dispatch(pattern, handler, full, res, parts);
    };
    if (method == "POST")
        m_http->Post(pattern, withBody);
    else if (method == "PUT")
        m_http->Put(pattern, withBody);
    else if (method == "PATCH")
        m_http->Patch(pattern, withBody);
    else if (method == "DELETE")
        m_http->Delete(pattern, withBody);
    else
        throw std::invalid_argument("unsupported method " + method);
}

void DevServer::refuseTooLarge(const httplib::Request &request, httplib::Response &response)
{
    sendDetail(response, 413, "İstek gövdesi çok büyük.");
    log(request, 413, {});
}

void DevServer::dispatch(const std::string &pattern, const Handler &handler, const httplib::Request &req,
                         httplib::Response &res, const std::vector<LoggedPart> &parts)
{
    if (auto fault = takeFault(req.method, req.path, pattern)) {
        if (fault->delayMs > 0 && !waitUnlessStopping(fault->delayMs)) {
            shutDownConnectionOf(req);
            log(req, 0, parts);
            return;
        }
        if (fault->dropConnection) {
            shutDownConnectionOf(req);
            res.status = 500;
            log(req, 0, parts);
            return;
        }
        if (fault->malformedBody) {
            res.status = fault->status.value_or(200);
            res.set_content("{\"detail\": \"yar", "application/json");
            log(req, res.status, parts);
            return;
        }
        if (fault->status) {
            if (fault->detail)
                sendDetail(res, *fault->status, *fault->detail);
            else
                sendEmpty(res, *fault->status);
            log(req, res.status, parts);
            return;
        }
    }
    try {
        handler(req, res);
    } catch (const ApiError &e) {
        sendDetail(res, e.status(), e.what());
    } catch (const std::exception &e) {
        std::cerr << "devserver: " << req.method << " " << req.path << " failed: " << e.what() << std::endl;
        sendDetail(res, 500, "Sunucu hatası.");
    }
    if (res.status < 0)
        res.status = 200;
    log(req, res.status, parts);
}

AuthContext DevServer::authenticate(const httplib::Request &request)
{
    std::string header = request.get_header_value("Authorization");
    if (header.size() <= 7 || strncasecmp(header.c_str(), "Bearer ", 7) != 0)
        throw ApiError(401, "Oturum gerekli.");
    std::string token = trim(header.substr(7));
    const std::string refused = "Oturum geçersiz veya süresi dolmuş.";
    auto session = m_store->sessionByTokenHash(sha256Hex(token));
    std::int64_t now = nowMs();
    if (!session || session->revokedAt || session->expiresAt <= now)
        throw ApiError(401, refused);
    auto user = m_store->userById(session->userId);
    if (!user || !user->active || user->deleted)
        throw ApiError(401, refused);
    m_store->touchSession(session->id, now);
    session->lastUsedAt = now;
    return {std::move(*user), std::move(*session)};
}

void DevServer::sendJson(httplib::Response &response, int status, const Json &body)
{
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(body.dump(), "application/json");
}

void DevServer::sendDetail(httplib::Response &response, int status, const std::string &detail)
{
    if (status == 401)
        response.set_header("WWW-Authenticate", "Bearer");
    Json body = Json::object();
    body["detail"] = detail;
    sendJson(response, status, body);
}

void DevServer::sendEmpty(httplib::Response &response, int status)
{
    response.status = status;
    response.body.clear();
}

std::optional<Json> DevServer::parseJsonObject(const std::string &text)
{
    try {
        Json value = parseOutsideJson(text);
        if (value.is_object())
            return value;
    } catch (const Json::exception &) {
    } catch (const JsonTooDeepError &) {
    }
    return std::nullopt;
}

Json DevServer::jsonObjectBody(const httplib::Request &request)
{
    auto body = parseJsonObject(request.body);
    if (!body)
        throw ApiError(422, "Geçersiz istek gövdesi.");
    return std::move(*body);
}

} // namespace kav::devserver
