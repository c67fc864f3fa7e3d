#include "devserver/change_access.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace kav::devserver {

namespace {

const char *kAccessTables = R"sql(
CREATE TABLE IF NOT EXISTS sync_record_branches(
  aggregate_type TEXT NOT NULL,
  aggregate_id TEXT NOT NULL,
  branch_id TEXT NOT NULL,
  PRIMARY KEY(aggregate_type, aggregate_id)
);
CREATE TABLE IF NOT EXISTS sync_event_branches(
  event_id TEXT PRIMARY KEY,
  branch_id TEXT
);
CREATE TABLE IF NOT EXISTS sync_event_authors(
  event_id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL
);
)sql";

// The right each kind of change needs, as the client checks it before it queues one;
// the first row that matches decides. An empty right: none is needed.
struct ChangeRight {
    const char *aggregateType;        // "*": any
    const char *eventSuffix;          // "": any
    std::vector<const char *> rights; // any one of them
};
const std::vector<ChangeRight> kChangeRights = {
    {"user_table_preference", "", {}},
    {"school", ".created", {"student_create", "student_edit"}},
    {"profession", ".created", {"student_create", "student_edit"}},
    {"school", "", {"manage_records"}},
    {"profession", "", {"manage_records"}},
    {"branch", "", {"manage_records"}},
    {"service", "", {"manage_records"}},
    {"student", ".deleted", {"student_delete"}},
    {"student", ".restored", {"student_delete"}},
    {"student", ".created", {"student_create"}},
    {"student", ".registered", {"student_create"}},
    {"*", "", {"student_edit"}},
};

// Records that live in one branch. A branch is its own; reference data (schools,
// professions, services) is shared by every branch on the devices.
bool livesInBranch(const std::string &type)
{
    static const std::set<std::string> kinds = {"student",    "guardian",         "enrollment",           "payment",
                                                "attendance", "whatsapp_message", "user_table_preference"};
    return kinds.count(type) > 0;
}

bool isReferenceData(const std::string &type)
{
    return type == "school" || type == "profession" || type == "service";
}

bool endsWith(const std::string &text, const std::string &suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool holds(const std::vector<std::string> &set, const std::string &value)
{
    return std::find(set.begin(), set.end(), value) != set.end();
}

bool isSuperadmin(const User &user)
{
    return user.role == "superadmin";
}

std::optional<std::string> textOf(const Json &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

bool isRegistration(const std::string &type, const std::string &eventType)
{
    return type == "student" && (endsWith(eventType, ".registered") || endsWith(eventType, ".created"));
}

// The records a registration writes besides its student: guardians, plans and their deposits.
std::vector<std::pair<std::string, std::string>> nestedRecords(const Json &event)
{
    std::vector<std::pair<std::string, std::string>> records;
    if (!isRegistration(event["aggregate_type"].get<std::string>(), event["event_type"].get<std::string>()))
        return records;
    const Json &payload = event["payload"];
    auto each = [&payload](const char *list, auto &&take) {
        auto it = payload.find(list);
        if (it == payload.end() || !it->is_array())
            return;
        for (const Json &item : *it)
            if (item.is_object())
                take(item);
    };
    each("guardians", [&records](const Json &guardian) {
        if (auto id = textOf(guardian, "id"))
            records.emplace_back("guardian", *id);
    });
    each("enrollments", [&records](const Json &plan) {
        if (auto id = textOf(plan, "id"))
            records.emplace_back("enrollment", *id);
        if (auto deposit = textOf(plan, "deposit_payment_id"))
            records.emplace_back("payment", *deposit);
    });
    return records;
}

// The branches one change touches.
struct ChangeBranches {
    std::optional<std::string> named; // the payload's branch_id
    std::optional<std::string> own;   // the record's known branch
    std::set<std::string> touched;    // these two, the branches of the records it names, of those it nests

    // The branch the change is filed under for the pulls: none for data of every branch.
    std::optional<std::string> filed() const
    {
        if (named)
            return named;
        if (own)
            return own;
        return touched.empty() ? std::nullopt : std::optional(*touched.begin());
    }
};

ChangeBranches branchesOf(SqliteDb &db, const Json &event)
{
    const std::string type = event["aggregate_type"].get<std::string>();
    const Json &payload = event["payload"];
    ChangeBranches b;
    auto touch = [&b](const std::optional<std::string> &branch) {
        if (branch)
            b.touched.insert(*branch);
    };
    // Reference data touches no branch, whichever one it was changed in: every
    // device holds it. A branch's change touches that branch alone.
    if (isReferenceData(type))
        return b;
    if (type == "branch") {
        b.own = event["aggregate_id"].get<std::string>();
        touch(b.own);
        return b;
    }
    b.named = textOf(payload, "branch_id");
    touch(b.named);
    b.own = recordedBranch(db, type, event["aggregate_id"].get<std::string>());
    touch(b.own);
    // A change names its student and plan by id: a payment, a mark, a guardian.
    for (const auto &[key, kind] : {std::pair{"student_id", "student"}, std::pair{"enrollment_id", "enrollment"}})
        if (auto id = textOf(payload, key))
            touch(recordedBranch(db, kind, *id));
    for (const auto &[kind, id] : nestedRecords(event))
        touch(recordedBranch(db, kind, id));
    return b;
}

const ChangeRight &ruleFor(const std::string &type, const std::string &eventType)
{
    return *std::find_if(kChangeRights.begin(), kChangeRights.end(), [&](const ChangeRight &r) {
        return (std::string(r.aggregateType) == "*" || r.aggregateType == type) && endsWith(eventType, r.eventSuffix);
    });
}

bool holdsAny(const User &user, const std::vector<const char *> &rights)
{
    return rights.empty() ||
           std::any_of(rights.begin(), rights.end(), [&](const char *right) { return holds(user.permissions, right); });
}

// A create the devices write over the record when they already hold it: a
// registration (with its guardians, plans and deposits) or a new lookup.
bool createsOverKnownRecord(SqliteDb &db, const Json &event)
{
    const std::string type = event["aggregate_type"].get<std::string>();
    const std::string eventType = event["event_type"].get<std::string>();
    if (!isRegistration(type, eventType) && !(isReferenceData(type) && endsWith(eventType, ".created")))
        return false;
    if (holdsRecord(db, type, event["aggregate_id"].get<std::string>()))
        return true;
    const auto nested = nestedRecords(event);
    return std::any_of(nested.begin(), nested.end(),
                       [&db](const auto &record) { return holdsRecord(db, record.first, record.second); });
}

// Whether a student update is made on the student as deleted: the devices then bring
// it back. One made on a revision before the deletion is a conflict, answered as such.
bool restoresStudent(SqliteDb &db, const Json &event)
{
    if (event["aggregate_type"] != "student" || event["event_type"] != "student.updated")
        return false;
    Statement st(db,
                 "SELECT json_extract(event_json, '$.event_type'), revision FROM sync_events "
                 "WHERE aggregate_type = 'student' AND aggregate_id = ? AND json_extract(event_json, '$.event_type') "
                 "IN ('student.deleted', 'student.restored', 'student.updated') ORDER BY seq DESC LIMIT 1",
                 {event["aggregate_id"].get<std::string>()});
    if (!st.step() || st.text(0) != "student.deleted")
        return false;
    const Json &payload = event["payload"];
    const auto base = payload.find("_base_revision");
    return base == payload.end() || !base->is_number_integer() || base->get<std::int64_t>() >= st.integer(1);
}

// The rights a change needs, each of the lists with any one of its rights.
std::vector<std::vector<const char *>> rightsOf(SqliteDb &db, const Json &event)
{
    const std::string type = event["aggregate_type"].get<std::string>();
    const std::string eventType = event["event_type"].get<std::string>();
    // A create of a record the feed holds changes that record: it needs the right to edit it.
    const ChangeRight &rule = ruleFor(type, createsOverKnownRecord(db, event) ? type + ".updated" : eventType);
    std::vector<std::vector<const char *>> rights = {rule.rights};
    if (restoresStudent(db, event))
        rights.push_back({"student_delete"});
    return rights;
}

// Whether the change names a user other than the one it is made for: as its actor,
// the sender of a message, or the owner of a table layout.
bool namesAnotherUser(const Json &event, const std::string &author)
{
    const std::string type = event["aggregate_type"].get<std::string>();
    const Json &payload = event["payload"];
    std::vector<const char *> keys = {"_actor_id"};
    if (type == "whatsapp_message")
        keys.push_back("created_by_user_id");
    if (type == "user_table_preference")
        keys.push_back("user_id");
    return std::any_of(keys.begin(), keys.end(), [&](const char *key) {
        const auto it = payload.find(key);
        return it != payload.end() && !it->is_null() && *it != author;
    });
}

bool registeredBy(SqliteDb &db, const std::string &studentId, const std::string &userId)
{
    Statement st(
        db,
        "SELECT 1 FROM sync_events e JOIN sync_event_authors a ON a.event_id = e.id "
        "WHERE e.aggregate_type = 'student' AND e.aggregate_id = ? AND "
        "json_extract(e.event_json, '$.event_type') IN ('student.registered', 'student.created') AND a.user_id = ?",
        {studentId, userId});
    return st.step();
}

bool hasOtherPhotoChange(SqliteDb &db, const std::string &studentId, const std::string &eventId)
{
    Statement st(
        db,
        "SELECT 1 FROM sync_events WHERE aggregate_type = 'student' AND aggregate_id = ? AND "
        "json_extract(event_json, '$.event_type') IN ('student.photo_updated', 'student.photo_removed') AND id <> ?",
        {studentId, eventId});
    return st.step();
}

void noteRecordBranch(SqliteDb &db, const std::string &type, const std::string &id, const std::string &branch)
{
    execute(db,
            "INSERT INTO sync_record_branches(aggregate_type, aggregate_id, branch_id) VALUES (?, ?, ?) "
            "ON CONFLICT(aggregate_type, aggregate_id) DO NOTHING",
            {type, id, branch});
}

} // namespace

void createChangeAccessTables(SqliteDb &db)
{
    db.exec(kAccessTables);
}

void fileEarlierSharedEvents(SqliteDb &db)
{
    execute(db,
            "DELETE FROM sync_record_branches WHERE aggregate_type IN ('school', 'profession', 'service', 'branch')");
    execute(db, "UPDATE sync_event_branches SET branch_id = NULL WHERE branch_id IS NOT NULL AND event_id IN "
                "(SELECT id FROM sync_events WHERE aggregate_type IN ('school', 'profession', 'service'))");
    execute(db, "UPDATE sync_event_branches SET branch_id = (SELECT e.aggregate_id FROM sync_events e WHERE e.id = "
                "sync_event_branches.event_id) WHERE event_id IN (SELECT id FROM sync_events WHERE aggregate_type = "
                "'branch')");
}

bool holdsRecord(SqliteDb &db, const std::string &aggregateType, const std::string &aggregateId)
{
    Statement st(db,
                 "SELECT 1 FROM sync_aggregates WHERE aggregate_type = ?1 AND aggregate_id = ?2 UNION ALL "
                 "SELECT 1 FROM sync_record_branches WHERE aggregate_type = ?1 AND aggregate_id = ?2",
                 {aggregateType, aggregateId});
    return st.step();
}

std::optional<std::string> recordedBranch(SqliteDb &db, const std::string &aggregateType,
                                          const std::string &aggregateId)
{
    Statement st(db, "SELECT branch_id FROM sync_record_branches WHERE aggregate_type = ? AND aggregate_id = ?",
                 {aggregateType, aggregateId});
    return st.step() ? std::optional(st.text(0)) : std::nullopt;
}

std::optional<std::string> changeRefusal(SqliteDb &db, const User &user, const Json &event)
{
    const std::string type = event["aggregate_type"].get<std::string>();
    const ChangeBranches branches = branchesOf(db, event);
    if (!isSuperadmin(user)) {
        for (const auto &rights : rightsOf(db, event))
            if (!holdsAny(user, rights))
                return kNoRightReason;
        // Only reference data may come without a branch; it needs the right alone.
        const bool outside =
            branches.touched.empty()
                ? livesInBranch(type)
                : std::any_of(branches.touched.begin(), branches.touched.end(),
                              [&user](const std::string &branch) { return !holds(user.branchIds, branch); });
        if (outside)
            return kNoBranchReason;
    }
    const auto recovery = event.find("recovery");
    if (namesAnotherUser(event, changeAuthor(user, recovery == event.end() ? nullptr : &*recovery)))
        return kNoRightReason;
    // Kept, it would be filed under one branch while its record stays in another on
    // that branch's devices: the devices would disagree on where the record lives.
    if (livesInBranch(type) && branches.touched.size() > 1)
        return kMovedReason;
    return std::nullopt;
}

std::optional<std::string> photoRefusal(SqliteDb &db, const User &user, const std::string &studentId,
                                        const std::string &eventId, bool upload)
{
    if (isSuperadmin(user))
        return std::nullopt;
    const bool mayEdit = holds(user.permissions, "student_edit");
    const bool firstOfOwn = upload && holds(user.permissions, "student_create") &&
                            registeredBy(db, studentId, user.id) && !hasOtherPhotoChange(db, studentId, eventId);
    if (!mayEdit && !firstOfOwn)
        return kNoRightReason;
    if (!readsBranch(user, recordedBranch(db, "student", studentId).value_or(std::string())))
        return kNoBranchReason;
    return std::nullopt;
}

bool readsBranch(const User &user, const std::optional<std::string> &branch)
{
    return isSuperadmin(user) || !branch || holds(user.branchIds, *branch);
}

void noteKeptEvent(SqliteDb &db, const Json &event)
{
    const std::string type = event["aggregate_type"].get<std::string>();
    const std::string id = event["aggregate_id"].get<std::string>();
    const ChangeBranches branches = branchesOf(db, event);
    const std::optional<std::string> filed = branches.filed();
    if (filed && livesInBranch(type)) {
        noteRecordBranch(db, type, id, *filed);
        for (const auto &[kind, nestedId] : nestedRecords(event))
            noteRecordBranch(db, kind, nestedId, *filed);
    }
    execute(db, "INSERT OR REPLACE INTO sync_event_branches(event_id, branch_id) VALUES (?, ?)",
            {event["id"].get<std::string>(), optionalValue(filed)});
}

std::string changeAuthor(const User &pusher, const Json *recovery)
{
    if (recovery && isSuperadmin(pusher))
        return textOf(*recovery, "original_actor_id").value_or(pusher.id);
    return pusher.id;
}

void noteChangeAuthor(SqliteDb &db, const std::string &eventId, const User &pusher, const Json *recovery)
{
    execute(db, "INSERT OR REPLACE INTO sync_event_authors(event_id, user_id) VALUES (?, ?)",
            {eventId, changeAuthor(pusher, recovery)});
}

bool keptAsOwnChange(SqliteDb &db, const std::string &eventId, const std::string &aggregateId,
                     const std::string &eventType, const std::string &author)
{
    Statement st(db,
                 "SELECT 1 FROM sync_events e JOIN sync_event_authors a ON a.event_id = e.id WHERE e.id = ? AND "
                 "e.aggregate_id = ? AND json_extract(e.event_json, '$.event_type') = ? AND a.user_id = ?",
                 {eventId, aggregateId, eventType, author});
    return st.step();
}

} // namespace kav::devserver
