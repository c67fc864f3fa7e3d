// Student photos: the upload and the removal (each an event of the sync feed,
// idempotent by event id, judged as the push judges the same change) and the
// download by photo key, within the student's branch.
#include "devserver/change_access.h"
#include "devserver/server.h"

#include <httplib.h>

#include <sodium.h>

#include <algorithm>

namespace kav::devserver {

namespace {

// 10 MiB, 10485760 bytes; a photo of exactly this size is still accepted. It limits the raw bytes,
// and the stored Base64 is about a third longer.
constexpr size_t kMaxPhotoBytes = 10 * 1024 * 1024;

// Each kept upload adds a row under a new key. Later uploads and removals in these routes leave
// earlier rows as they are.
const char *kPhotoTable = R"sql(
CREATE TABLE IF NOT EXISTS sync_photos(
  photo_key TEXT PRIMARY KEY,
  student_id TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  content_type TEXT NOT NULL,
  content_base64 TEXT NOT NULL
))sql";

std::string fromBase64(const std::string &text)
{
    // The text length is a sufficient upper bound, as four Base64 characters hold at most three
    // bytes; the real length is set after decoding.
    std::string out(text.size(), '\0');
    size_t length = 0;
    // With no ignore list and no end pointer, stray characters, even a newline, make the decoding
    // fail rather than stop early.
    if (sodium_base642bin(reinterpret_cast<unsigned char *>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        throw std::runtime_error("a stored photo is not base64");
    out.resize(length);
    return out;
}

// The image type from the bytes themselves, never from what the client claims.
std::string sniffContentType(const std::string &bytes)
{
    if (bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0)
        return "image/png";
    // Bytes 4 to 7 hold the RIFF chunk size, which differs per file, so the two marks are compared
    // separately. The length test comes first because compare throws when its start lies past the
    // end.
    if (bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WEBP") == 0)
        return "image/webp";
    // The fallback for anything not recognised above, not a check that the bytes are a JPEG.
    return "image/jpeg";
}

// A record id as it may appear in a path: 1 to 64 letters, digits, "-" or "_".
std::string studentIdOf(const httplib::Request &req)
{
    const std::string id = req.matches[1];
    const bool valid = !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_';
    });
    if (!valid)
        throw ApiError(422, "Geçersiz öğrenci kimliği.");
    return id;
}

// The change's fields, from the form (upload) or the query (removal).
struct PhotoChange {
    std::string eventId;
    std::string deviceId;
    // Set only when the request carries recovery_json; changeAuthor uses it to decide who the
    // change is made for.
    std::optional<Json> recovery;
};

PhotoChange readChange(const httplib::Request &req, const AuthContext &auth, bool fromForm)
{
    // Gives none for a field that is absent but an empty string for one sent empty, so
    // recovery_json sent empty is still parsed rather than ignored.
    auto field = [&](const char *name) -> std::optional<std::string> {
        if (fromForm)
            return req.has_file(name) ? std::optional(req.get_file_value(name).content) : std::nullopt;
        return req.has_param(name) ? std::optional(req.get_param_value(name)) : std::nullopt;
    };
    PhotoChange change;
    auto eventId = field("event_id");
    if (!eventId || eventId->empty() || eventId->size() > 100)
        throw ApiError(422, "Eksik veya geçersiz alan: event_id");
    change.eventId = *eventId;
    auto deviceId = field("device_id");
    if (!deviceId)
        throw ApiError(422, "Eksik veya geçersiz alan: device_id");
    // The device must be the one the session was opened for, since its id is stored with the feed
    // event.
    if (*deviceId != auth.session.deviceId)
        throw ApiError(403, "Cihaz kimliği oturumla uyuşmuyor.");
    change.deviceId = *deviceId;
    if (auto recovery = field("recovery_json")) {
        auto parsed = DevServer::parseJsonObject(*recovery);
        if (!parsed)
            throw ApiError(422, "Eksik veya geçersiz alan: recovery_json");
        change.recovery = std::move(*parsed);
    }
    return change;
}

// Builds the same envelope a pushed event has, so photo changes can go into the same feed.
// occurred_at is the server's time, not one the client sent.
Json feedEvent(const std::string &eventId, const std::string &studentId, const std::string &eventType, Json payload,
               std::int64_t now)
{
    Json event = Json::object();
    event["id"] = eventId;
    event["aggregate_type"] = "student";
    event["aggregate_id"] = studentId;
    event["event_type"] = eventType;
    event["payload"] = std::move(payload);
    event["occurred_at"] = isoUtcFromMillis(now);
    return event;
}

// A photo change is refused like the push refuses a change; a student the feed does
// not know has no photo to change (and no branch to judge it by). The user's own
// change kept before answers as before; any other known event id is judged first.
void requirePhotoChange(SqliteDb &db, const AuthContext &auth, const std::string &studentId, const PhotoChange &change,
                        bool upload)
{
    const std::string author = changeAuthor(auth.user, change.recovery ? &*change.recovery : nullptr);
    // Comes before the other checks so a resend after a lost reply still succeeds. Someone with
    // "student_create" alone may attach only a first photo: judged again, the retry would find
    // that photo already there. An id kept for an upload does not match a removal, as the event
    // type differs.
    if (keptAsOwnChange(db, change.eventId, studentId, upload ? "student.photo_updated" : "student.photo_removed",
                        author))
        return;
    // Must precede photoRefusal, which expects the caller to have dealt with unknown students.
    if (!recordedBranch(db, "student", studentId))
        throw ApiError(404, "Öğrenci bulunamadı.");
    if (auto refusal = photoRefusal(db, auth.user, studentId, change.eventId, upload))
        throw ApiError(403, *refusal);
}

// Kept as a feed event: who made it, for the first-photo rule of later uploads.
FeedEntry keepPhotoChange(SqliteDb &db, const AuthContext &auth, const PhotoChange &change, const Json &event,
                          std::int64_t now)
{
    FeedEntry entry = appendToSyncFeed(db, event, change.deviceId, now, Revision::Keep);
    // A duplicate keeps the author noted when it was first kept.
    if (!entry.duplicate)
        noteChangeAuthor(db, change.eventId, auth.user, change.recovery ? &*change.recovery : nullptr);
    return entry;
}

// A duplicate is answered with 200 as well, so a client that repeats a request can treat both
// statuses as done.
void sendEntry(httplib::Response &res, const FeedEntry &entry)
{
    Json reply = Json::object();
    reply["status"] = entry.duplicate ? "duplicate" : "accepted";
    reply["revision"] = entry.revision;
    DevServer::sendJson(res, 200, reply);
}

} // namespace

void registerPhotoRoutes(DevServer &server)
{
    // The handlers run long after this function returns, so they copy this pointer; the server
    // must outlive its routes.
    DevServer *s = &server;
    server.store().transaction([](SqliteDb &db) { db.exec(kPhotoTable); });
    const std::string pattern = R"(/api/v1/students/([^/]+)/photo)";

    server.route("POST", pattern, [s](const httplib::Request &req, httplib::Response &res) {
        AuthContext auth = s->authenticate(req);
        const std::string studentId = studentIdOf(req);
        const PhotoChange change = readChange(req, auth, true);
        if (!req.has_file("file") || req.get_file_value("file").content.empty())
            throw ApiError(422, "Eksik veya geçersiz alan: file");
        // Binding to the member keeps the whole returned object alive until the handler ends, even
        // if it is returned by value.
        const std::string &bytes = req.get_file_value("file").content;
        if (bytes.size() > kMaxPhotoBytes)
            throw ApiError(413, "Fotoğraf çok büyük.");

        const std::int64_t now = s->nowMs();
        const std::string digest = sha256Hex(bytes);
        FeedEntry entry;
        // The check, the event and the photo row share one transaction, so the feed's event and
        // the photo it names are written together.
        s->store().transaction([&](SqliteDb &db) {
            requirePhotoChange(db, auth, studentId, change, true);
            const std::string photoKey = newUuid();
            Json payload = Json::object();
            payload["student_id"] = studentId;
            payload["photo_key"] = photoKey;
            payload["photo_sha256"] = digest;
            entry = keepPhotoChange(db, auth, change,
                                    feedEvent(change.eventId, studentId, "student.photo_updated", payload, now), now);
            // For a duplicate the new photoKey is in no kept event, so a row under it could never
            // be asked for; the first upload's row stays.
            if (!entry.duplicate)
                execute(db,
                        "INSERT INTO sync_photos(photo_key, student_id, sha256, content_type, content_base64) "
                        "VALUES (?, ?, ?, ?, ?)",
                        {photoKey, studentId, digest, sniffContentType(bytes), base64Encode(bytes)});
        });
        sendEntry(res, entry);
    });

    server.route("DELETE", pattern, [s](const httplib::Request &req, httplib::Response &res) {
        AuthContext auth = s->authenticate(req);
        const std::string studentId = studentIdOf(req);
        const PhotoChange change = readChange(req, auth, false);
        const std::int64_t now = s->nowMs();
        FeedEntry entry;
        s->store().transaction([&](SqliteDb &db) {
            requirePhotoChange(db, auth, studentId, change, false);
            // No photo key is needed: the removal is recorded for the student, not for one stored
            // photo.
            Json payload = Json::object();
            payload["student_id"] = studentId;
            entry = keepPhotoChange(db, auth, change,
                                    feedEvent(change.eventId, studentId, "student.photo_removed", payload, now), now);
        });
        sendEntry(res, entry);
    });

    server.route("GET", pattern, [s](const httplib::Request &req, httplib::Response &res) {
        const AuthContext auth = s->authenticate(req);
        const std::string studentId = studentIdOf(req);
        if (!req.has_param("photo_key"))
            throw ApiError(422, "Eksik veya geçersiz alan: photo_key");
        const std::string photoKey = req.get_param_value("photo_key");
        // Filled inside the transaction and used after it, so decoding and replying do not hold
        // the database.
        std::optional<std::pair<std::string, std::string>> photo;
        s->store().transaction([&](SqliteDb &db) {
            // Read within the student's branch; a student of no known branch only by a superadmin.
            const auto branch = recordedBranch(db, "student", studentId);
            // Leaves photo empty, which ends in the same 404 as a key that does not exist.
            if (!branch && auth.user.role != "superadmin")
                return;
            if (!readsBranch(auth.user, branch))
                throw ApiError(403, kNoBranchReason);
            // student_id must match too: the branch check above was made for this student, so
            // another student's photo key finds nothing here.
            Statement st(db,
                         "SELECT content_type, content_base64 FROM sync_photos WHERE photo_key = ? AND student_id = ?",
                         {photoKey, studentId});
            if (st.step())
                photo.emplace(st.text(0), st.text(1));
        });
        if (!photo)
            throw ApiError(404, "Fotoğraf bulunamadı.");
        res.status = 200;
        // Tells browsers and proxies not to keep a copy, so each download passes the session and
        // branch checks again.
        res.set_header("Cache-Control", "no-store");
        res.set_content(fromBase64(photo->second), photo->first);
    });
}

} // namespace kav::devserver
