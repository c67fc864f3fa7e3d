// Personnel administration: admin/users, for superadmins only.
#include "devserver/server.h"

#include "core/database/event_contract.h"
#include "core/database/schema/user_tables.h"

#include <httplib.h>

namespace kav::devserver {

namespace {

const char *kNotFound = "Personel bulunamadı.";

// The users table has no contact columns; this group keeps them beside it.
const char *kContactsTable = R"sql(
CREATE TABLE IF NOT EXISTS user_contacts(
  user_id TEXT PRIMARY KEY REFERENCES users(id),
  tc TEXT,
  phone TEXT
))sql";

// userJson reads these columns by position, so a change of their order or number must be made
// there too. The left join keeps users who have no contacts row; their tc and phone come back
// null.
const char *kSelectUsers = "SELECT u.id, u.full_name, u.email, u.title, c.tc, c.phone, u.role, u.is_active, "
                           "u.branch_ids, u.permissions FROM users u LEFT JOIN user_contacts c ON c.user_id = u.id";

// Keeps the key in the reply with a JSON null instead of leaving it out.
Json textOrNull(const std::optional<std::string> &text)
{
    return text ? Json(*text) : Json(nullptr);
}

// Parses without exceptions: text that is not valid JSON, or not an array, becomes an empty list,
// so one bad column value cannot fail the whole user listing.
Json listJson(const std::string &text)
{
    Json list = Json::parse(text, nullptr, false);
    return list.is_array() ? list : Json::array();
}

Json userJson(const Statement &st)
{
    Json j = Json::object();
    j["id"] = st.text(0);
    j["full_name"] = st.text(1);
    j["email"] = st.text(2);
    j["title"] = textOrNull(st.optionalText(3));
    j["tc"] = textOrNull(st.optionalText(4));
    j["phone"] = textOrNull(st.optionalText(5));
    j["role"] = st.text(6);
    j["is_active"] = st.integer(7) != 0;
    j["branch_ids"] = listJson(st.text(8));
    j["permissions"] = listJson(st.text(9));
    return j;
}

// Finds a user by id unless it is marked deleted. The write routes also use it to read back,
// inside their transaction, the row they have just changed, so the reply shows what was stored.
std::optional<Json> liveUser(SqliteDb &db, const std::string &id)
{
    Statement st(db, std::string(kSelectUsers) + " WHERE u.id = ? AND u.deleted_at IS NULL", {id});
    if (!st.step())
        return std::nullopt;
    return userJson(st);
}

ApiError invalidField(const char *key)
{
    return ApiError(422, std::string("Eksik veya geçersiz alan: ") + key);
}

// Missing, null and empty string all come out as no value; any other type is a 422. Callers can
// therefore treat {"title":""} and a body without title alike.
std::optional<std::string> nullableText(const Json &body, const char *key)
{
    auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw invalidField(key);
    std::string text = it->get<std::string>();
    if (text.empty())
        return std::nullopt;
    return text;
}

// Checks that the field is an array of strings and returns it as JSON text, the form in which the
// users table stores it. Unlike nullableText, a missing field is refused; an empty array passes.
std::string textList(const Json &body, const char *key)
{
    auto it = body.find(key);
    if (it == body.end() || !it->is_array())
        throw invalidField(key);
    for (const Json &item : *it)
        if (!item.is_string())
            throw invalidField(key);
    return it->dump();
}

// A field longer than the devices' users column (or a line field) holds: no device could
// store the user, and its sign-in there would fail.
void requireLength(const std::optional<std::string> &text, std::optional<qsizetype> column, const char *label)
{
    // Without a column length of its own, a field falls back to the limit for free text. An absent
    // value passes whatever the limit.
    const qsizetype most = column.value_or(contract::kMaxFreeText);
    if (text && !contract::withinLength(*text, most))
        throw ApiError(422, std::string(label) + " en fazla " + std::to_string(most) + " karakter olabilir.");
}

// Each listed id of the devices' id form, each right within its column.
void requireListItems(const std::string &list, bool ids, const char *label)
{
    // The text comes from textList, which has proved every item to be a string; get_ref would
    // throw on any other type.
    for (const Json &item : Json::parse(list)) {
        const std::string &text = item.get_ref<const std::string &>();
        // With ids set, only the id form is tested. Otherwise the item must be non-empty and fit
        // the permission column.
        if (ids ? !contract::isIdForm(text)
                : text.empty() ||
                      !contract::withinLength(text, contract::columnLength<db::UserPermission>("permission").value()))
            throw ApiError(422, std::string("Geçersiz ") + label + ".");
    }
}

// The user object of a create or an update, checked.
struct UserFields {
    std::string fullName;
    std::string email;
    // No value means the field was absent, null or empty. For the password that means "leave it
    // unchanged" on an update and is refused on a create.
    std::optional<std::string> title, tc, phone, password;
    // JSON array text, ready to be stored.
    std::string branchIds, permissions;
    bool active = true;
};

// Builds the checked fields for both create and update, throwing a 422 at the first problem. It
// needs no database, so the routes call it before opening a transaction. Whether a password is
// required differs between the two and is left to them.
UserFields readFields(const Json &body)
{
    UserFields f;
    auto name = nullableText(body, "full_name");
    if (!name)
        throw ApiError(422, "Ad soyad gereklidir.");
    f.fullName = *name;
    auto email = nullableText(body, "email");
    // A missing address turns into an empty string, which then fails the '@' test below and gets
    // the same message as a malformed one.
    f.email = normalizeEmail(email.value_or(""));
    if (f.email.find('@') == std::string::npos)
        throw ApiError(422, "Geçerli bir e-posta adresi gereklidir.");
    f.title = nullableText(body, "title");
    f.tc = nullableText(body, "tc");
    f.phone = nullableText(body, "phone");
    f.password = nullableText(body, "password");
    if (f.password)
        if (auto refusal = passwordPolicyRefusal(*f.password))
            throw ApiError(422, *refusal);
    f.branchIds = textList(body, "branch_ids");
    f.permissions = textList(body, "permissions");
    // Lengths are checked on the values to be stored, so the e-mail is measured after normalising.
    requireLength(f.fullName, contract::columnLength<db::User>("full_name"), "Ad Soyad");
    requireLength(f.email, contract::columnLength<db::User>("email"), "E-posta");
    requireLength(f.title, contract::columnLength<db::User>("title"), "Unvan");
    requireLength(f.tc, contract::columnLength<db::User>("tc"), "TC Kimlik No");
    requireLength(f.phone, contract::columnLength<db::User>("phone"), "Telefon");
    requireListItems(f.branchIds, true, "şube kimliği");
    requireListItems(f.permissions, false, "yetki adı");
    auto active = body.find("is_active");
    // Missing or null keeps the default of true. An update that omits is_active therefore
    // activates the user.
    if (active != body.end() && !active->is_null()) {
        if (!active->is_boolean())
            throw invalidField("is_active");
        f.active = active->get<bool>();
    }
    return f;
}

// Deleted users are not filtered out, so a removed user's address stays taken, and restoring that
// user cannot produce a duplicate. exceptId lets an update keep its own address. Call it in the
// same transaction as the write it guards.
void requireFreeEmail(SqliteDb &db, const std::string &email, const std::string &exceptId)
{
    Statement st(db, "SELECT 1 FROM users WHERE email = ? AND id <> ?", {email, exceptId});
    if (st.step())
        throw ApiError(409, "Bu e-posta adresi başka bir personele ait.");
}

// Inserts the contacts row or overwrites both of its columns. The users row must exist first,
// because user_id refers to it.
void writeContacts(SqliteDb &db, const std::string &id, const UserFields &f)
{
    execute(db,
            "INSERT INTO user_contacts(user_id, tc, phone) VALUES (?, ?, ?) "
            "ON CONFLICT(user_id) DO UPDATE SET tc = excluded.tc, phone = excluded.phone",
            {id, optionalValue(f.tc), optionalValue(f.phone)});
}

} // namespace

void registerAdminRoutes(DevServer &server)
{
    // The handlers run after this function has returned, so they copy this pointer; the server
    // must outlive its routes.
    DevServer *s = &server;
    // Done before any route is registered, since every query built on kSelectUsers joins this
    // table.
    server.store().transaction([](SqliteDb &db) { db.exec(kContactsTable); });

    // Each handler calls this first, before it reads the body or the store, so other roles get the
    // 403 whatever they sent. The handlers rely on the throw and ignore the returned context.
    auto requireAdmin = [s](const httplib::Request &req) {
        AuthContext auth = s->authenticate(req);
        if (auth.user.role != "superadmin")
            throw ApiError(403, "Bu işlem için yetkiniz yok.");
        return auth;
    };

    server.route("GET", "/api/v1/admin/users", [requireAdmin, s](const httplib::Request &req, httplib::Response &res) {
        requireAdmin(req);
        Json list = Json::array();
        s->store().transaction([&list](SqliteDb &db) {
            Statement st(db, std::string(kSelectUsers) + " WHERE u.deleted_at IS NULL ORDER BY u.full_name, u.email");
            while (st.step())
                list.push_back(userJson(st));
        });
        DevServer::sendJson(res, 200, list);
    });

    server.route("POST", "/api/v1/admin/users", [requireAdmin, s](const httplib::Request &req, httplib::Response &res) {
        requireAdmin(req);
        UserFields f = readFields(DevServer::jsonObjectBody(req));
        if (!f.password)
            throw ApiError(422, "Yeni personel için şifre gereklidir.");
        // Hashing is costly by design, so it is done before the transaction opens and does not
        // prolong it.
        const std::string hash = hashPassword(*f.password, s->options().passwordCost);
        const std::string id = newUuid();
        const std::int64_t now = s->nowMs();
        Json created;
        s->store().transaction([&](SqliteDb &db) {
            // The id is brand new and matches no row, so here every existing user counts as a
            // conflict.
            requireFreeEmail(db, f.email, id);
            // The role is fixed to 'staff' in the statement; a role in the request body is never
            // read.
            execute(db,
                    "INSERT INTO users(id, email, full_name, title, role, password_hash, branch_ids, permissions, "
                    "is_active, created_at, updated_at) VALUES (?, ?, ?, ?, 'staff', ?, ?, ?, ?, ?, ?)",
                    {id, f.email, f.fullName, optionalValue(f.title), hash, f.branchIds, f.permissions,
                     std::int64_t(f.active ? 1 : 0), now, now});
            writeContacts(db, id, f);
            // Dereferenced without a check: the row was inserted just above in this transaction,
            // with no deletion mark.
            created = *liveUser(db, id);
        });
        DevServer::sendJson(res, 201, created);
    });

    // Replaces the whole set of editable fields rather than merging: a title, tc or phone left out
    // of the body is not carried over from the stored user. The password is the exception.
    server.route("PUT", R"(/api/v1/admin/users/([^/]+))",
                 [requireAdmin, s](const httplib::Request &req, httplib::Response &res) {
                     requireAdmin(req);
                     const std::string id = req.matches[1];
                     UserFields f = readFields(DevServer::jsonObjectBody(req));
                     std::optional<std::string> hash;
                     if (f.password)
                         hash = hashPassword(*f.password, s->options().passwordCost);
                     const std::int64_t now = s->nowMs();
                     Json updated;
                     s->store().transaction([&](SqliteDb &db) {
                         // Checked first because an UPDATE that matches no row is not an error in
                         // SQL, and writeContacts would then run for a user that does not exist.
                         if (!liveUser(db, id))
                             throw ApiError(404, kNotFound);
                         requireFreeEmail(db, f.email, id);
                         execute(db,
                                 "UPDATE users SET email = ?, full_name = ?, title = ?, branch_ids = ?, "
                                 "permissions = ?, is_active = ?, updated_at = ? WHERE id = ?",
                                 {f.email, f.fullName, optionalValue(f.title), f.branchIds, f.permissions,
                                  std::int64_t(f.active ? 1 : 0), now, id});
                         // A separate statement, so that a request without a password leaves the
                         // stored hash alone.
                         if (hash)
                             execute(db, "UPDATE users SET password_hash = ? WHERE id = ?", {*hash, id});
                         writeContacts(db, id, f);
                         updated = *liveUser(db, id);
                     });
                     DevServer::sendJson(res, 200, updated);
                 });

    // Marks the user as deleted and keeps the row, which is what makes the restore route possible.
    server.route(
        "DELETE", R"(/api/v1/admin/users/([^/]+))",
        [requireAdmin, s](const httplib::Request &req, httplib::Response &res) {
            requireAdmin(req);
            const std::string id = req.matches[1];
            const std::int64_t now = s->nowMs();
            s->store().transaction([&](SqliteDb &db) {
                // The row count does the existence check: an unknown id and an already deleted
                // user both change 0 rows and answer 404. A repeated delete thus keeps the first
                // deletion time.
                if (execute(db,
                            "UPDATE users SET deleted_at = ?, updated_at = ? WHERE id = ? AND deleted_at "
                            "IS NULL",
                            {now, now, id}) == 0)
                    throw ApiError(404, kNotFound);
                // A removed user's devices are signed out.
                execute(db, "UPDATE sessions SET revoked_at = ? WHERE user_id = ? AND revoked_at IS NULL", {now, id});
            });
            DevServer::sendEmpty(res);
        });

    server.route("POST", R"(/api/v1/admin/users/([^/]+)/restore)",
                 [requireAdmin, s](const httplib::Request &req, httplib::Response &res) {
                     requireAdmin(req);
                     const std::string id = req.matches[1];
                     const std::int64_t now = s->nowMs();
                     Json restored;
                     s->store().transaction([&](SqliteDb &db) {
                         // There is no condition on deleted_at, so restoring a live user succeeds
                         // and only moves updated_at. An unknown id changes nothing and is caught
                         // by the lookup that follows. Sessions revoked by the delete are not
                         // reinstated here.
                         execute(db, "UPDATE users SET deleted_at = NULL, updated_at = ? WHERE id = ?", {now, id});
                         auto user = liveUser(db, id);
                         if (!user)
                             throw ApiError(404, kNotFound);
                         restored = *user;
                     });
                     DevServer::sendJson(res, 200, restored);
                 });
}

} // namespace kav::devserver
