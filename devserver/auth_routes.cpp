// Sign-in, the signed-in user, device sessions and the account list.
#include "devserver/server.h"

#include <httplib.h>

namespace kav::devserver {

namespace {

// Shared by the unknown, removed and wrong-password cases, so the reply does not tell them apart.
const char *kBadCredentials = "E-posta veya şifre hatalı.";

// Requires a string to be present but accepts an empty one; callers that need content check for it
// themselves, as the login does for device_id.
std::string requiredText(const Json &body, const char *key)
{
    auto it = body.find(key);
    if (it == body.end() || !it->is_string())
        throw ApiError(422, std::string("Eksik veya geçersiz alan: ") + key);
    return it->get<std::string>();
}

// Missing and null both mean no value, while a wrong type is still a 422. An empty string is
// returned as it is.
std::optional<std::string> optionalText(const Json &body, const char *key)
{
    auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw ApiError(422, std::string("Eksik veya geçersiz alan: ") + key);
    return it->get<std::string>();
}

// currentId is the session making the request, so the client can mark its own entry in the list.
Json sessionJson(const Session &s, const std::string &currentId)
{
    Json j = Json::object();
    j["id"] = s.id;
    j["device_id"] = s.deviceId;
    j["device_name"] = s.deviceName ? Json(*s.deviceName) : Json(nullptr);
    j["created_at"] = isoUtcFromMillis(s.createdAt);
    j["last_used_at"] = isoUtcFromMillis(s.lastUsedAt);
    j["expires_at"] = isoUtcFromMillis(s.expiresAt);
    j["is_current"] = s.id == currentId;
    return j;
}

// Compared against when the e-mail is unknown, so both cases take as long.
const std::string &decoyHash(PasswordCost cost)
{
    // One hash per cost, since checking against a hash of another cost would take a different
    // time. Each is computed on first use from a random token and then kept; C++ makes the
    // initialisation of a local static safe across threads.
    if (cost == PasswordCost::Interactive) {
        static const std::string interactive = hashPassword(newToken(), PasswordCost::Interactive);
        return interactive;
    }
    static const std::string minimum = hashPassword(newToken(), PasswordCost::TestOnlyMinimum);
    return minimum;
}

} // namespace

void registerAuthRoutes(DevServer &server)
{
    // Copied into the handlers, which run after this function has returned; the server has to
    // outlive them.
    DevServer *s = &server;

    server.route("POST", "/api/v1/auth/login", [s](const httplib::Request &req, httplib::Response &res) {
        Json body = DevServer::jsonObjectBody(req);
        std::string email = normalizeEmail(requiredText(body, "email"));
        std::string password = requiredText(body, "password");
        std::string deviceId = requiredText(body, "device_id");
        std::optional<std::string> deviceName = optionalText(body, "device_name");
        if (deviceId.empty())
            throw ApiError(422, "Eksik veya geçersiz alan: device_id");

        auto user = s->store().userByEmail(email);
        // A removed user is handled exactly like an unknown address.
        if (!user || user->deleted) {
            // The result is dropped on purpose; the call is made only for the time it takes.
            verifyPassword(decoyHash(s->options().passwordCost), password);
            throw ApiError(401, kBadCredentials);
        }
        if (!verifyPassword(user->passwordHash, password))
            throw ApiError(401, kBadCredentials);
        // Comes after the password check, so only someone who knows the password learns that the
        // account is inactive.
        if (!user->active)
            throw ApiError(403, "Hesabınız pasif durumda.");

        std::string token = newToken();
        std::int64_t now = s->nowMs();
        // The store receives the SHA-256 of the token, and the token itself leaves only in this
        // reply. Expiry is an absolute time in milliseconds: with now at 1000000 and a lifetime of
        // 60000, it is 1060000.
        Session session = s->store().createSession(user->id, deviceId, deviceName, sha256Hex(token), now,
                                                   now + s->options().sessionLifetimeMs);
        Json reply = Json::object();
        reply["user"] = user->toAuthJson();
        reply["access_token"] = token;
        reply["token_type"] = "bearer";
        reply["expires_at"] = isoUtcFromMillis(session.expiresAt);
        DevServer::sendJson(res, 200, reply);
    });

    server.route("GET", "/api/v1/auth/me", [s](const httplib::Request &req, httplib::Response &res) {
        AuthContext auth = s->authenticate(req);
        DevServer::sendJson(res, 200, auth.user.toAuthJson());
    });

    server.route("GET", "/api/v1/auth/session", [s](const httplib::Request &req, httplib::Response &res) {
        AuthContext auth = s->authenticate(req);
        Json reply = Json::object();
        // A constant, because this line is reached only once authenticate has accepted the
        // session.
        reply["active"] = true;
        reply["expires_at"] = isoUtcFromMillis(auth.session.expiresAt);
        DevServer::sendJson(res, 200, reply);
    });

    server.route("POST", "/api/v1/auth/logout", [s](const httplib::Request &req, httplib::Response &res) {
        AuthContext auth = s->authenticate(req);
        // Ends only the session that made the request; the user's other devices stay signed in.
        s->store().revokeSession(auth.session.id, auth.user.id, s->nowMs());
        DevServer::sendEmpty(res);
    });

    server.route("POST", "/api/v1/auth/change-password", [s](const httplib::Request &req, httplib::Response &res) {
        AuthContext auth = s->authenticate(req);
        Json body = DevServer::jsonObjectBody(req);
        std::string current = requiredText(body, "current_password");
        std::string next = requiredText(body, "new_password");
        // The current password is checked before the new one is judged, so a wrong current
        // password answers 400 even if the new one breaks the policy.
        if (!verifyPassword(auth.user.passwordHash, current))
            throw ApiError(400, "Mevcut şifre hatalı.");
        if (auto refusal = passwordPolicyRefusal(next))
            throw ApiError(422, *refusal);
        s->store().setPasswordHash(auth.user.id, hashPassword(next, s->options().passwordCost), s->nowMs());
        DevServer::sendEmpty(res);
    });

    // Offered by the login page before anyone signs in: only names and addresses.
    server.route("GET", "/api/v1/auth/accounts", [s](const httplib::Request &, httplib::Response &res) {
        Json list = Json::array();
        for (const User &u : s->store().activeUsers()) {
            Json item = Json::object();
            item["email"] = u.email;
            item["full_name"] = u.fullName;
            list.push_back(std::move(item));
        }
        DevServer::sendJson(res, 200, list);
    });

    server.route("GET", "/api/v1/auth/sessions", [s](const httplib::Request &req, httplib::Response &res) {
        AuthContext auth = s->authenticate(req);
        Json list = Json::array();
        // Both the listing and the expiry test use the server's clock, through nowMs, not a time
        // sent by the client.
        for (const Session &session : s->store().activeSessions(auth.user.id, s->nowMs()))
            list.push_back(sessionJson(session, auth.session.id));
        DevServer::sendJson(res, 200, list);
    });

    server.route("DELETE", R"(/api/v1/auth/sessions/([^/]+))",
                 [s](const httplib::Request &req, httplib::Response &res) {
                     AuthContext auth = s->authenticate(req);
                     std::string id = req.matches[1];
                     // The caller's user id goes along with the id from the path, so the store can
                     // match both. A false result becomes a 404, which does not say whether the
                     // session exists for someone else.
                     if (!s->store().revokeSession(id, auth.user.id, s->nowMs()))
                         throw ApiError(404, "Oturum bulunamadı.");
                     DevServer::sendEmpty(res);
                 });
}

} // namespace kav::devserver
