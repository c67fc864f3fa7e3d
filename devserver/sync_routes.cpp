// The sync feed: sync/push (idempotent by event id, a revision per aggregate,
// stale changes, changes the devices could not apply, changes outside the
// caller's rights and changes naming a record the feed does not hold refused each
// in its own result) and sync/pull (the accepted
// events of the caller's branches after an opaque cursor, in pages, with the
// directory of their branches and colleagues).
#include "core/sync/pull_page.h"
#include "devserver/change_access.h"
#include "devserver/event_payloads.h"
#include "devserver/record_references.h"
#include "devserver/server.h"

#include "core/database/sync_store/branch_codes.h"
#include "core/support/json.h"

#include <httplib.h>

#include <sodium.h>

#include <algorithm>
#include <set>
#include <utility>

namespace kav::devserver {

namespace {

constexpr int kDefaultPageSize = 500;
constexpr int kMaxPageSize = 1000;
constexpr size_t kMaxPushEvents = 1000;
// What a page holds besides its events and directory: keys, cursor, flag.
constexpr std::int64_t kPageFrameBytes = 1024;

const char *kFeedTables = R"sql(
CREATE TABLE IF NOT EXISTS sync_events(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  aggregate_type TEXT NOT NULL,
  aggregate_id TEXT NOT NULL,
  revision INTEGER NOT NULL,
  device_id TEXT NOT NULL,
  event_json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS sync_events_by_record ON sync_events(aggregate_type, aggregate_id, seq);
CREATE TABLE IF NOT EXISTS sync_aggregates(
  aggregate_type TEXT NOT NULL,
  aggregate_id TEXT NOT NULL,
  revision INTEGER NOT NULL,
  PRIMARY KEY(aggregate_type, aggregate_id)
);
CREATE TABLE IF NOT EXISTS sync_branches(
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  code TEXT NOT NULL,
  is_active INTEGER NOT NULL DEFAULT 1,
  deleted_at TEXT
);
INSERT OR IGNORE INTO sync_branches(id, name, code)
  VALUES ('00000000-0000-4000-8000-000000000001', 'Vexa Merkez', 'MERKEZ');
)sql";

// The cursor is the feed position behind a fixed marker, in standard base64:
// opaque to the client, and it carries "+", "/" and "=" like many real cursors.
const unsigned char kCursorMarker[2] = {0xfb, 0xef};

std::string encodeCursor(std::int64_t seq)
{
    unsigned char raw[10];
    raw[0] = kCursorMarker[0];
    raw[1] = kCursorMarker[1];
    for (int i = 0; i < 8; ++i)
        raw[2 + i] = static_cast<unsigned char>(std::uint64_t(seq) >> (56 - 8 * i));
    const int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string out(sodium_base64_ENCODED_LEN(sizeof raw, variant), '\0');
    sodium_bin2base64(out.data(), out.size(), raw, sizeof raw, variant);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

std::optional<std::int64_t> decodeCursor(const std::string &text)
{
    unsigned char raw[16];
    size_t length = 0;
    if (sodium_base642bin(raw, sizeof raw, text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != 10 || raw[0] != kCursorMarker[0] || raw[1] != kCursorMarker[1])
        return std::nullopt;
    std::uint64_t seq = 0;
    for (int i = 0; i < 8; ++i)
        seq = (seq << 8) | raw[2 + i];
    if (seq > std::uint64_t(INT64_MAX))
        return std::nullopt;
    return std::int64_t(seq);
}

bool isText(const Json &object, const char *key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_string() && !it->get_ref<const std::string &>().empty();
}

// Why a pushed event cannot be taken, or none.
std::optional<std::string> eventRefusal(const Json &event)
{
    if (!event.is_object())
        return std::string("Olay bir JSON nesnesi değil.");
    for (const char *key : {"id", "aggregate_type", "aggregate_id", "event_type", "occurred_at"})
        if (!isText(event, key))
            return std::string("Eksik veya geçersiz alan: ") + key;
    auto version = event.find("schema_version");
    if (version == event.end() || !version->is_number_integer())
        return std::string("Eksik veya geçersiz alan: schema_version");
    auto payload = event.find("payload");
    if (payload == event.end() || !payload->is_object())
        return std::string("Eksik veya geçersiz alan: payload");
    // The branch a change is judged and filed by, and its student's, are ids or nothing.
    for (const char *key : {"branch_id", "student_id"}) {
        auto value = payload->find(key);
        if (value != payload->end() && !value->is_null() && !value->is_string())
            return std::string("Eksik veya geçersiz alan: payload.") + key;
    }
    auto recovery = event.find("recovery");
    if (recovery != event.end() && !recovery->is_object())
        return std::string("Eksik veya geçersiz alan: recovery");
    return std::nullopt;
}

std::optional<std::string> payloadText(const Json &payload, const char *key)
{
    auto it = payload.find(key);
    if (it == payload.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::int64_t aggregateRevision(SqliteDb &db, const std::string &type, const std::string &id)
{
    Statement st(db, "SELECT revision FROM sync_aggregates WHERE aggregate_type = ? AND aggregate_id = ?", {type, id});
    return st.step() ? st.integer(0) : 0;
}

// A change made on top of an older revision than the record's current one would
// silently overwrite what another device sent meanwhile. Events without a base
// revision are taken as they come.
bool isStale(SqliteDb &db, const Json &event)
{
    const Json &payload = event["payload"];
    auto base = payload.find("_base_revision");
    if (base == payload.end() || !base->is_number_integer())
        return false;
    return base->get<std::int64_t>() <
           aggregateRevision(db, event["aggregate_type"].get<std::string>(), event["aggregate_id"].get<std::string>());
}

// Branch events keep the directory's branch list current.
void trackBranch(SqliteDb &db, const Json &event)
{
    const std::string id = event["aggregate_id"].get<std::string>();
    const std::string type = event["event_type"].get<std::string>();
    const Json &payload = event["payload"];
    if (type == "branch.deleted") {
        const std::string deletedAt =
            payloadText(payload, "deleted_at").value_or(event["occurred_at"].get<std::string>());
        execute(db, "UPDATE sync_branches SET is_active = 0, deleted_at = ? WHERE id = ?", {deletedAt, id});
        return;
    }
    if (type == "branch.restored") {
        execute(db, "UPDATE sync_branches SET is_active = 1, deleted_at = NULL WHERE id = ?", {id});
        return;
    }
    auto name = payloadText(payload, "name");
    auto code = payloadText(payload, "code");
    if (!name || !code)
        return;
    auto active = payload.find("is_active");
    const bool isActive = active == payload.end() || !active->is_boolean() || active->get<bool>();
    execute(db,
            "INSERT INTO sync_branches(id, name, code, is_active) VALUES (?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET "
            "name = excluded.name, code = excluded.code, is_active = excluded.is_active",
            {id, *name, *code, std::int64_t(isActive ? 1 : 0)});
}

// Devices hold one branch per code, deleted ones too, and a staff device sees
// only its own branches, so it could never settle a clash with another one:
// a change that claims a code another branch holds is kept with the code the
// devices move a branch to, and every device receives that code. The branch
// that holds a code keeps it, as a device's own branch form has it.
Json withFreeBranchCode(SqliteDb &db, const Json &event)
{
    const std::string type = event["event_type"].get<std::string>();
    const Json &payload = event["payload"];
    auto given = payload.find("code");
    if (event["aggregate_type"] != "branch" || type == "branch.deleted" || type == "branch.restored" ||
        given == payload.end() || !given->is_string())
        return event;
    const std::string id = event["aggregate_id"].get<std::string>();
    const QString code = sync_store::branchCode(fromStd(given->get<std::string>()));
    std::set<QString> held;
    Statement st(db, "SELECT code FROM sync_branches WHERE id <> ?", {id});
    while (st.step())
        held.insert(sync_store::branchCode(fromStd(st.text(0))));
    if (!held.count(code))
        return event;
    Json settled = event;
    settled["payload"]["code"] =
        toStd(sync_store::MovedBranchCodes(code, fromStd(id)).firstFree([&](const QString &moved) {
            return held.count(moved) > 0;
        }));
    return settled;
}

// Events kept before branches were noted get theirs, in the order they were kept.
void trackEarlierEventBranches(SqliteDb &db)
{
    std::vector<Json> events;
    {
        Statement st(db, "SELECT event_json FROM sync_events e WHERE NOT EXISTS "
                         "(SELECT 1 FROM sync_event_branches b WHERE b.event_id = e.id) ORDER BY seq");
        while (st.step())
            events.push_back(Json::parse(st.text(0)));
    }
    for (const Json &event : events)
        noteKeptEvent(db, event);
}

// The branches and users a pull lists: all for a superadmin; for anyone else the
// branches they hold and the users who work in one of them (themselves included).
Json directoryJson(SqliteDb &db, const User &caller)
{
    const std::int64_t everything = caller.role == "superadmin" ? 1 : 0;
    const std::string held = Json(caller.branchIds).dump();
    Json branches = Json::array();
    {
        Statement st(db,
                     "SELECT id, name, code, is_active, deleted_at FROM sync_branches "
                     "WHERE ? = 1 OR id IN (SELECT value FROM json_each(?)) ORDER BY name, id",
                     {everything, held});
        while (st.step()) {
            Json b = Json::object();
            b["id"] = st.text(0);
            b["name"] = st.text(1);
            b["code"] = st.text(2);
            b["is_active"] = st.integer(3) != 0;
            b["deleted_at"] = st.isNull(4) ? Json(nullptr) : Json(st.text(4));
            branches.push_back(std::move(b));
        }
    }
    Json users = Json::array();
    {
        Statement st(db,
                     "SELECT id, full_name, email, title, role, is_active, deleted_at FROM users u "
                     "WHERE ? = 1 OR u.id = ? OR EXISTS (SELECT 1 FROM json_each(u.branch_ids) b "
                     "WHERE b.value IN (SELECT value FROM json_each(?))) ORDER BY full_name, id",
                     {everything, caller.id, held});
        while (st.step()) {
            Json u = Json::object();
            u["id"] = st.text(0);
            u["full_name"] = st.text(1);
            u["email"] = st.text(2);
            u["title"] = st.isNull(3) ? Json(nullptr) : Json(st.text(3));
            u["role"] = st.text(4);
            u["is_active"] = st.integer(5) != 0;
            u["deleted_at"] = st.isNull(6) ? Json(nullptr) : Json(isoUtcFromMillis(st.integer(6)));
            users.push_back(std::move(u));
        }
    }
    Json directory = Json::object();
    directory["branches"] = std::move(branches);
    directory["users"] = std::move(users);
    return directory;
}

// The feed's replies are sent uncompressed: for a client that accepts brotli the
// library would compress every page at brotli's slowest setting.
void sendFeed(httplib::Response &response, const Json &body)
{
    response.status = 200;
    response.set_header("Cache-Control", "no-store");
    response.set_content(body.dump(), "application/json; charset=utf-8");
}

int pageSize(const httplib::Request &req)
{
    if (!req.has_param("limit"))
        return kDefaultPageSize;
    const std::string text = req.get_param_value("limit");
    if (text.empty() || text.size() > 6 || !std::all_of(text.begin(), text.end(), ::isdigit))
        throw ApiError(422, "Eksik veya geçersiz alan: limit");
    const int limit = std::stoi(text);
    if (limit < 1)
        throw ApiError(422, "Eksik veya geçersiz alan: limit");
    return std::min(limit, kMaxPageSize);
}

} // namespace

std::optional<std::int64_t> feedRevision(SqliteDb &db, const std::string &eventId)
{
    Statement seen(db, "SELECT revision FROM sync_events WHERE id = ?", {eventId});
    if (!seen.step())
        return std::nullopt;
    return seen.integer(0);
}

FeedEntry appendToSyncFeed(SqliteDb &db, const Json &event, const std::string &deviceId, std::int64_t now,
                           Revision raise)
{
    const std::string id = event["id"].get<std::string>();
    if (auto seen = feedRevision(db, id))
        return {true, *seen};
    const std::string type = event["aggregate_type"].get<std::string>();
    const std::string aggregateId = event["aggregate_id"].get<std::string>();
    if (raise == Revision::Raise)
        execute(db,
                "INSERT INTO sync_aggregates(aggregate_type, aggregate_id, revision) VALUES (?, ?, 1) "
                "ON CONFLICT(aggregate_type, aggregate_id) DO UPDATE SET revision = revision + 1",
                {type, aggregateId});
    const std::int64_t revision = aggregateRevision(db, type, aggregateId);
    Json relayed = Json::object();
    relayed["id"] = id;
    relayed["aggregate_type"] = type;
    relayed["aggregate_id"] = aggregateId;
    relayed["event_type"] = event["event_type"];
    relayed["payload"] = event["payload"];
    relayed["payload"]["_revision"] = revision;
    relayed["occurred_at"] = event["occurred_at"];
    relayed["received_at"] = isoUtcFromMillis(now);
    execute(db,
            "INSERT INTO sync_events(id, aggregate_type, aggregate_id, revision, device_id, event_json) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            {id, type, aggregateId, revision, deviceId, relayed.dump()});
    noteKeptEvent(db, relayed);
    if (type == "branch")
        trackBranch(db, relayed);
    return {false, revision};
}

void registerSyncRoutes(DevServer &server)
{
    DevServer *s = &server;
    server.store().transaction([](SqliteDb &db) {
        db.exec(kFeedTables);
        createChangeAccessTables(db);
        trackEarlierEventBranches(db);
        fileEarlierSharedEvents(db);
    });

    server.route("POST", "/api/v1/sync/push", [s](const httplib::Request &req, httplib::Response &res) {
        AuthContext auth = s->authenticate(req);
        Json body = DevServer::jsonObjectBody(req);
        auto device = body.find("device_id");
        if (device == body.end() || !device->is_string())
            throw ApiError(422, "Eksik veya geçersiz alan: device_id");
        // Events are relayed by the device they came from: it must be the session's own.
        if (device->get<std::string>() != auth.session.deviceId)
            throw ApiError(403, "Cihaz kimliği oturumla uyuşmuyor.");
        auto events = body.find("events");
        if (events == body.end() || !events->is_array())
            throw ApiError(422, "Eksik veya geçersiz alan: events");
        if (events->size() > kMaxPushEvents)
            throw ApiError(413, "Bir istekte çok fazla olay var.");

        const std::int64_t now = s->nowMs();
        Json results = Json::array();
        s->store().transaction([&](SqliteDb &db) {
            // Records with a refused stale change: their later events in this push
            // were made on top of it and are refused too.
            std::set<std::pair<std::string, std::string>> conflicted;
            for (const Json &event : *events) {
                Json result = Json::object();
                // An event without an id is answered too: its result's id is null.
                result["id"] = event.is_object() && isText(event, "id") ? event["id"] : Json(nullptr);
                // A change seen before answers as before, even when the record or the
                // user's rights moved on since: it is kept.
                std::optional<std::string> refusal = eventRefusal(event);
                const auto seen = refusal ? std::nullopt : feedRevision(db, event["id"].get<std::string>());
                // A refused change is answered alone; the push's other changes are kept.
                if (!refusal && !seen)
                    refusal = payloadRefusal(db, event);
                if (!refusal && !seen)
                    refusal = changeRefusal(db, auth.user, event);
                // Judged after the rights: a record of another branch is not told apart from none.
                if (!refusal && !seen)
                    refusal = referenceRefusal(db, event);
                if (refusal) {
                    result["status"] = "rejected";
                    result["reason"] = *refusal;
                    results.push_back(std::move(result));
                    continue;
                }
                auto record = std::make_pair(event["aggregate_type"].get<std::string>(),
                                             event["aggregate_id"].get<std::string>());
                if (!seen && (conflicted.count(record) || isStale(db, event))) {
                    conflicted.insert(std::move(record));
                    result["status"] = kConflictStatus;
                    result["reason"] = kConflictReason;
                } else {
                    FeedEntry entry = appendToSyncFeed(db, withFreeBranchCode(db, event), auth.session.deviceId, now);
                    if (!entry.duplicate) {
                        const auto recovery = event.find("recovery");
                        noteChangeAuthor(db, event["id"].get<std::string>(), auth.user,
                                         recovery == event.end() ? nullptr : &*recovery);
                    }
                    result["status"] = entry.duplicate ? "duplicate" : "accepted";
                    result["revision"] = entry.revision;
                }
                results.push_back(std::move(result));
            }
        });
        Json reply = Json::object();
        reply["results"] = std::move(results);
        sendFeed(res, reply);
    });

    server.route("GET", "/api/v1/sync/pull", [s](const httplib::Request &req, httplib::Response &res) {
        const AuthContext auth = s->authenticate(req);
        // A superadmin reads every branch; anyone else the events of their branches and
        // those of no branch (reference data).
        const bool everyBranch = auth.user.role == "superadmin";
        const std::string branches = Json(auth.user.branchIds).dump();
        std::int64_t after = 0;
        if (req.has_param("after")) {
            auto decoded = decodeCursor(req.get_param_value("after"));
            if (!decoded)
                throw ApiError(400, "Geçersiz eşitleme imleci.");
            after = *decoded;
        }
        const int limit = pageSize(req);

        Json events = Json::array();
        Json directory;
        std::int64_t position = after;
        bool hasMore = false;
        s->store().transaction([&](SqliteDb &db) {
            directory = directoryJson(db, auth.user);
            // A page stays below what a device takes in one reply (an older data file or an
            // admin's import may hold large events), with at least one event so paging goes on.
            const std::int64_t budget =
                sync::kPullPageBudgetBytes - std::int64_t(directory.dump().size()) - kPageFrameBytes;
            std::int64_t bytes = 0;
            // The asking device's own events come back too: applying the server's
            // form of its change is what marks its rows synced and makes them equal
            // to the other devices' rows.
            Statement st(db,
                         "SELECT e.seq, e.event_json FROM sync_events e "
                         "LEFT JOIN sync_event_branches b ON b.event_id = e.id WHERE e.seq > ? AND (? = 1 OR "
                         "b.branch_id IS NULL OR b.branch_id IN (SELECT value FROM json_each(?))) "
                         "ORDER BY e.seq LIMIT ?",
                         {after, std::int64_t(everyBranch ? 1 : 0), branches, std::int64_t(limit) + 1});
            while (st.step()) {
                std::string text = st.text(1);
                const std::int64_t size = std::int64_t(text.size()) + 1; // and its comma
                if (int(events.size()) == limit || (!events.empty() && bytes + size > budget)) {
                    hasMore = true;
                    break;
                }
                bytes += size;
                position = st.integer(0);
                events.push_back(Json::parse(text));
            }
        });
        Json reply = Json::object();
        reply["directory"] = std::move(directory);
        reply["events"] = std::move(events);
        reply["cursor"] = encodeCursor(position);
        reply["has_more"] = hasMore;
        sendFeed(res, reply);
    });
}

} // namespace kav::devserver
