#pragma once

#include "devserver/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kav::devserver {

using Json = nlohmann::ordered_json;

struct User {
    std::string id;
    std::string email;
    std::string fullName;
    std::optional<std::string> title;
    std::string role = "staff";
    std::string passwordHash;
    std::vector<std::string> branchIds;
    std::vector<std::string> permissions;
    bool active = true;
    bool deleted = false;

    // The signed-in user's form: id, full_name, email, title, role, branch_ids, permissions.
    Json toAuthJson() const;
};

struct Session {
    std::string id;
    std::string userId;
    std::string deviceId;
    std::optional<std::string> deviceName;
    std::int64_t createdAt = 0;
    std::int64_t lastUsedAt = 0;
    std::int64_t expiresAt = 0;
    std::optional<std::int64_t> revokedAt;
};

// The stand-in's data in SQLite (a file, or memory). Every method takes the one
// lock, so the server's worker threads may call it freely. Instants in ms.
class Store {
public:
    // ":memory:" or a file path.
    explicit Store(const std::string &path);

    std::optional<User> userByEmail(const std::string &normalizedEmail);
    std::optional<User> userById(const std::string &id);
    void insertUser(const User &user, std::int64_t now);
    void setPasswordHash(const std::string &userId, const std::string &hash, std::int64_t now);
    // Active, not deleted, by full name.
    std::vector<User> activeUsers();

    // Ends the user's earlier sessions on the same device: one session per device.
    Session createSession(const std::string &userId, const std::string &deviceId,
                          const std::optional<std::string> &deviceName, const std::string &tokenHash, std::int64_t now,
                          std::int64_t expiresAt);
    std::optional<Session> sessionByTokenHash(const std::string &tokenHash);
    void touchSession(const std::string &sessionId, std::int64_t now);
    // False when the session is not the user's or already ended.
    bool revokeSession(const std::string &sessionId, const std::string &userId, std::int64_t now);
    // Neither revoked nor expired, most recently used first.
    std::vector<Session> activeSessions(const std::string &userId, std::int64_t now);

    // Runs fn under the lock inside one transaction (for route files with their own tables).
    void transaction(const std::function<void(SqliteDb &)> &fn);

private:
    void migrate();

    std::mutex m_mutex;
    SqliteDb m_db;
};

} // namespace kav::devserver
