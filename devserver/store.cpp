/*
 * Keeps users and their sign-in sessions in SQLite. Constructing a Store brings the schema up to
 * date; after that its methods lock m_mutex, run their SQL on the one connection and copy rows
 * into User and Session values that no longer depend on the database. Changes of several
 * statements run between BEGIN IMMEDIATE and COMMIT and are rolled back on an exception. The mutex
 * is not recursive, so a callback given to transaction() must work through the SqliteDb it
 * receives and not call the Store's own methods.
 */
#include "devserver/store.h"

#include "devserver/crypto.h"

namespace kav::devserver {

namespace {

// Each step brings the schema to the next user_version.
const std::vector<std::string> kMigrations = {
    R"sql(
CREATE TABLE users(
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  full_name TEXT NOT NULL,
  title TEXT,
  role TEXT NOT NULL CHECK(role IN ('superadmin', 'staff')),
  password_hash TEXT NOT NULL,
  branch_ids TEXT NOT NULL DEFAULT '[]',
  permissions TEXT NOT NULL DEFAULT '[]',
  is_active INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER
);
CREATE TABLE sessions(
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id),
  token_hash TEXT NOT NULL UNIQUE,
  device_id TEXT NOT NULL,
  device_name TEXT,
  created_at INTEGER NOT NULL,
  last_used_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  revoked_at INTEGER
);
CREATE INDEX sessions_by_user ON sessions(user_id, device_id);
)sql",
};

// readUser reads these by position, from id at 0 to deleted_at at 9: change the two together.
const char *kUserColumns =
    "id, email, full_name, title, role, password_hash, branch_ids, permissions, is_active, deleted_at";
// The same holds for readSession. token_hash is left out, so a Session does not carry it.
const char *kSessionColumns = "id, user_id, device_id, device_name, created_at, last_used_at, expires_at, revoked_at";

// Parses without exceptions: text that is not a JSON array gives an empty list, and elements that
// are not strings are skipped, so ["a", 3] gives just "a".
std::vector<std::string> stringList(const std::string &json)
{
    std::vector<std::string> out;
    auto parsed = Json::parse(json, nullptr, false);
    if (parsed.is_array())
        for (const auto &v : parsed)
            if (v.is_string())
                out.push_back(v.get<std::string>());
    return out;
}

User readUser(const Statement &st)
{
    User u;
    u.id = st.text(0);
    u.email = st.text(1);
    u.fullName = st.text(2);
    u.title = st.optionalText(3);
    u.role = st.text(4);
    u.passwordHash = st.text(5);
    u.branchIds = stringList(st.text(6));
    u.permissions = stringList(st.text(7));
    u.active = st.integer(8) != 0;
    u.deleted = !st.isNull(9);
    return u;
}

Session readSession(const Statement &st)
{
    Session s;
    s.id = st.text(0);
    s.userId = st.text(1);
    s.deviceId = st.text(2);
    s.deviceName = st.optionalText(3);
    s.createdAt = st.integer(4);
    s.lastUsedAt = st.integer(5);
    s.expiresAt = st.integer(6);
    // integer() reads NULL as 0, which would make a live session look revoked at instant 0.
    if (!st.isNull(7))
        s.revokedAt = st.integer(7);
    return s;
}

} // namespace

// Leaves out the password hash and the active and deleted flags. A missing title is sent as null,
// so the key is present either way.
Json User::toAuthJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["full_name"] = fullName;
    j["email"] = email;
    j["title"] = title ? Json(*title) : Json(nullptr);
    j["role"] = role;
    j["branch_ids"] = branchIds;
    j["permissions"] = permissions;
    return j;
}

Store::Store(const std::string &path)
    : m_db(path)
{
    // WAL needs a database file; an in-memory database does not support it.
    if (path != ":memory:")
        m_db.exec("PRAGMA journal_mode = WAL");
    migrate();
}

void Store::migrate()
{
    std::lock_guard lock(m_mutex);
    Statement version(m_db, "PRAGMA user_version");
    version.step();
    // user_version counts the steps already applied, so it is also the index of the next one: a
    // new database has 0, runs kMigrations[0] and is set to 1. New steps go at the end; a database
    // past a step never runs it again, even if its text changes.
    auto current = size_t(version.integer(0));
    for (size_t i = current; i < kMigrations.size(); ++i) {
        m_db.exec("BEGIN IMMEDIATE");
        try {
            m_db.exec(kMigrations[i]);
            // Set in the step's own transaction, so schema and version change together or not at
            // all. If a step fails, the earlier ones stay committed and the next start resumes at
            // the failed one.
            m_db.exec("PRAGMA user_version = " + std::to_string(i + 1));
            m_db.exec("COMMIT");
        } catch (...) {
            m_db.exec("ROLLBACK");
            throw;
        }
    }
}

// The email is matched exactly, so it must be normalised as it was when stored. Inactive and
// deleted users are returned too; callers check the flags.
std::optional<User> Store::userByEmail(const std::string &normalizedEmail)
{
    std::lock_guard lock(m_mutex);
    Statement st(m_db, std::string("SELECT ") + kUserColumns + " FROM users WHERE email = ?", {normalizedEmail});
    if (!st.step())
        return std::nullopt;
    return readUser(st);
}

std::optional<User> Store::userById(const std::string &id)
{
    std::lock_guard lock(m_mutex);
    Statement st(m_db, std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?", {id});
    if (!st.step())
        return std::nullopt;
    return readUser(st);
}

// The lists are stored as JSON text, which stringList reads back. An id or email already in use
// throws SqlError. The deleted flag is not written: the new row's deleted_at stays NULL.
void Store::insertUser(const User &u, std::int64_t now)
{
    std::lock_guard lock(m_mutex);
    execute(m_db,
            "INSERT INTO users(id, email, full_name, title, role, password_hash, branch_ids, permissions, "
            "is_active, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {u.id, u.email, u.fullName, optionalValue(u.title), u.role, u.passwordHash, Json(u.branchIds).dump(),
             Json(u.permissions).dump(), std::int64_t(u.active ? 1 : 0), now, now});
}

// An unknown userId changes nothing and raises no error.
void Store::setPasswordHash(const std::string &userId, const std::string &hash, std::int64_t now)
{
    std::lock_guard lock(m_mutex);
    execute(m_db, "UPDATE users SET password_hash = ?, updated_at = ? WHERE id = ?", {hash, now, userId});
}

std::vector<User> Store::activeUsers()
{
    std::lock_guard lock(m_mutex);
    Statement st(m_db, std::string("SELECT ") + kUserColumns +
                           " FROM users WHERE is_active = 1 AND deleted_at IS NULL ORDER BY full_name, email");
    std::vector<User> out;
    while (st.step())
        out.push_back(readUser(st));
    return out;
}

Session Store::createSession(const std::string &userId, const std::string &deviceId,
                             const std::optional<std::string> &deviceName, const std::string &tokenHash,
                             std::int64_t now, std::int64_t expiresAt)
{
    std::lock_guard lock(m_mutex);
    Session s;
    s.id = newUuid();
    s.userId = userId;
    s.deviceId = deviceId;
    s.deviceName = deviceName;
    s.createdAt = now;
    s.lastUsedAt = now;
    s.expiresAt = expiresAt;
    // One transaction for both statements: if the insert fails, say on an unknown user or a
    // repeated token hash, the device's earlier session is not lost.
    m_db.exec("BEGIN IMMEDIATE");
    try {
        // Must come before the insert: the new row has the same user and device and no revoked_at,
        // so it would be revoked as well.
        execute(m_db, "UPDATE sessions SET revoked_at = ? WHERE user_id = ? AND device_id = ? AND revoked_at IS NULL",
                {now, userId, deviceId});
        execute(m_db,
                "INSERT INTO sessions(id, user_id, token_hash, device_id, device_name, created_at, last_used_at, "
                "expires_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                {s.id, userId, tokenHash, deviceId, optionalValue(deviceName), now, now, expiresAt});
        m_db.exec("COMMIT");
    } catch (...) {
        m_db.exec("ROLLBACK");
        throw;
    }
    return s;
}

// Finds revoked and expired sessions too; the caller has to check revokedAt and expiresAt.
std::optional<Session> Store::sessionByTokenHash(const std::string &tokenHash)
{
    std::lock_guard lock(m_mutex);
    Statement st(m_db, std::string("SELECT ") + kSessionColumns + " FROM sessions WHERE token_hash = ?", {tokenHash});
    if (!st.step())
        return std::nullopt;
    return readSession(st);
}

void Store::touchSession(const std::string &sessionId, std::int64_t now)
{
    std::lock_guard lock(m_mutex);
    execute(m_db, "UPDATE sessions SET last_used_at = ? WHERE id = ?", {now, sessionId});
}

// The conditions sit in the UPDATE itself, so check and change are one step. A second call matches
// no row, answers false and keeps the first revocation time. A session whose expires_at equals now
// counts as ended, as in activeSessions.
bool Store::revokeSession(const std::string &sessionId, const std::string &userId, std::int64_t now)
{
    std::lock_guard lock(m_mutex);
    return execute(m_db,
                   "UPDATE sessions SET revoked_at = ? WHERE id = ? AND user_id = ? AND revoked_at IS NULL "
                   "AND expires_at > ?",
                   {now, sessionId, userId, now}) > 0;
}

std::vector<Session> Store::activeSessions(const std::string &userId, std::int64_t now)
{
    std::lock_guard lock(m_mutex);
    Statement st(m_db,
                 std::string("SELECT ") + kSessionColumns +
                     " FROM sessions WHERE user_id = ? AND revoked_at IS NULL AND expires_at > ?"
                     " ORDER BY last_used_at DESC, created_at DESC",
                 {userId, now});
    std::vector<Session> out;
    while (st.step())
        out.push_back(readSession(st));
    return out;
}

// An exception from fn undoes its writes and reaches the caller, so a route can refuse by throwing
// midway. fn must not begin or commit by itself, since SQLite does not nest BEGIN.
void Store::transaction(const std::function<void(SqliteDb &)> &fn)
{
    std::lock_guard lock(m_mutex);
    m_db.exec("BEGIN IMMEDIATE");
    try {
        fn(m_db);
        m_db.exec("COMMIT");
    } catch (...) {
        m_db.exec("ROLLBACK");
        throw;
    }
}

} // namespace kav::devserver
