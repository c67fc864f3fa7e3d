#include "route_test_fixture.h"

#include <gtest/gtest.h>

using namespace kav::devserver;
using namespace kav::devserver::test;

namespace {

class SyncRoutesTest : public RouteTest {
protected:
    // A pushed event of the student record; a negative base leaves `_base_revision` out.
    static Json studentEvent(const std::string &id, const std::string &student, int base)
    {
        Json payload = {
            {"student_id", student}, {"first_name", "Ada"}, {"last_name", "Yılmaz"}, {"phone", "+90532" + id}};
        if (base >= 0)
            payload["_base_revision"] = base;
        return {{"id", id},
                {"aggregate_type", "student"},
                {"aggregate_id", student},
                {"event_type", "student.updated"},
                {"schema_version", 1},
                {"occurred_at", "2026-01-01T00:00:00.000Z"},
                {"payload", payload}};
    }

    // The results of one push by the device, as "status/revision" per event id.
    std::map<std::string, std::string> push(const std::string &device, const std::string &token, Json events)
    {
        Reply r = call("POST", "/api/v1/sync/push", Json{{"device_id", device}, {"events", std::move(events)}}, token);
        EXPECT_EQ(r.status, 200) << r.body;
        std::map<std::string, std::string> out;
        for (const Json &result : r.json["results"]) {
            std::string text = result["status"].get<std::string>();
            if (result.contains("revision"))
                text += "/" + std::to_string(result["revision"].get<std::int64_t>());
            if (result["status"] == kConflictStatus)
                EXPECT_EQ(result["reason"], kConflictReason);
            out[result["id"].get<std::string>()] = text;
        }
        return out;
    }
};

} // namespace

TEST_F(SyncRoutesTest, AChangeOnTopOfAnOlderRevisionIsRefusedWithTheRecordsLaterChanges)
{
    const std::string first = token("cihaz-1");
    const std::string second = token("cihaz-2");
    EXPECT_EQ(push("cihaz-1", first, Json::array({studentEvent("e1", "s-1", 0)})),
              (std::map<std::string, std::string>{{"e1", "accepted/1"}}));

    // The second device still builds on revision 0 of s-1.
    EXPECT_EQ(push("cihaz-2", second,
                   Json::array({studentEvent("e2", "s-1", 0), studentEvent("e3", "s-1", 1),
                                studentEvent("e4", "s-2", 0), studentEvent("e1", "s-1", 0)})),
              (std::map<std::string, std::string>{
                  {"e2", "conflict"}, {"e3", "conflict"}, {"e4", "accepted/1"}, {"e1", "duplicate/1"}}));

    // On top of the current revision it goes through; sent again later it is a duplicate,
    // and an event without a base revision is taken as it comes.
    EXPECT_EQ(push("cihaz-2", second, Json::array({studentEvent("e5", "s-1", 1)})),
              (std::map<std::string, std::string>{{"e5", "accepted/2"}}));
    EXPECT_EQ(push("cihaz-2", second, Json::array({studentEvent("e5", "s-1", 1), studentEvent("e6", "s-1", -1)})),
              (std::map<std::string, std::string>{{"e5", "duplicate/2"}, {"e6", "accepted/3"}}));

    // Every device pulls every accepted event, its own included, with the revision.
    for (const auto &[device, bearer] : {std::pair{"cihaz-1", first}, std::pair{"cihaz-2", second}}) {
        SCOPED_TRACE(device);
        Reply pulled = call("GET", "/api/v1/sync/pull", std::nullopt, bearer);
        ASSERT_EQ(pulled.status, 200) << pulled.body;
        std::vector<std::string> seen;
        for (const Json &event : pulled.json["events"])
            seen.push_back(event["id"].get<std::string>() + "@" +
                           std::to_string(event["payload"]["_revision"].get<std::int64_t>()));
        EXPECT_EQ(seen, (std::vector<std::string>{"e1@1", "e4@1", "e5@2", "e6@3"}));
        EXPECT_EQ(pulled.json["has_more"], false);
    }
}

namespace {

class SyncScopeTest : public SyncRoutesTest {
protected:
    static Json change(const std::string &id, const std::string &student, const std::string &type, Json payload)
    {
        return pushedEvent(id, "student", student, type, std::move(payload));
    }

    // A change of branch B's student's plan p-b.
    static Json plan(const std::string &id, const std::string &type)
    {
        return pushedEvent(id, "enrollment", "p-b", type,
                           {{"branch_id", "branch-b"}, {"student_id", "s-b"}, {"months", 1}});
    }

    // The student's names, which the devices need in every change of a student, and the
    // branch; a negative base leaves `_base_revision` out.
    static Json named(const std::string &branch, int base = -1)
    {
        Json payload = {{"branch_id", branch}, {"first_name", "Ada"}, {"last_name", "Yılmaz"}};
        if (base >= 0)
            payload["_base_revision"] = base;
        return payload;
    }
};

} // namespace

TEST_F(SyncScopeTest, AStaffUserPullsAndChangesOnlyTheirBranchesWithTheirRights)
{
    const std::string admin = token("cihaz-1");
    const Json school = {{"id", "e-school"},
                         {"aggregate_type", "school"},
                         {"aggregate_id", "o-1"},
                         {"event_type", "school.created"},
                         {"schema_version", 1},
                         {"occurred_at", "2026-01-01T00:00:00.000Z"},
                         {"payload", {{"name", "Fen Lisesi"}}}};
    EXPECT_EQ(
        push("cihaz-1", admin,
             Json::array({change("e-a", "s-a", "student.registered",
                                 {{"branch_id", "branch-a"},
                                  {"first_name", "Ada"},
                                  {"last_name", "Yılmaz"},
                                  {"phone", "+905321111111"}}),
                          change("e-b", "s-b", "student.registered",
                                 {{"branch_id", "branch-b"},
                                  {"first_name", "Bora"},
                                  {"last_name", "Tan"},
                                  {"phone", "+905322222222"}}),
                          plan("e-b-plan", "enrollment.created"), school})),
        (std::map<std::string, std::string>{
            {"e-a", "accepted/1"}, {"e-b", "accepted/1"}, {"e-b-plan", "accepted/1"}, {"e-school", "accepted/1"}}));

    const std::string bare = staffToken("a@kavrion.test", {"branch-a"}, {}, "cihaz-2");
    const std::string editor =
        staffToken("b@kavrion.test", {"branch-a"}, {"student_edit", "student_delete"}, "cihaz-3");
    for (const std::string &bearer : {bare, editor})
        EXPECT_EQ(pulledIds(bearer), (std::vector<std::string>{"e-a", "e-school"}));
    EXPECT_EQ(pulledIds(admin), (std::vector<std::string>{"e-a", "e-b", "e-b-plan", "e-school"}));

    const struct {
        const char *name;
        const std::string &bearer;
        const char *device;
        Json event;
        const char *refusal;
    } refused[] = {
        {"delete without the right", bare, "cihaz-2", change("x1", "s-b", "student.deleted", Json::object()),
         "Bu işlem için yetkiniz yok."},
        {"edit without the right", bare, "cihaz-2", change("x2", "s-a", "student.updated", named("branch-a")),
         "Bu işlem için yetkiniz yok."},
        {"delete in another branch", editor, "cihaz-3", change("x3", "s-b", "student.deleted", Json::object()),
         "Bu şube için yetkiniz yok."},
        {"another branch's student claimed as ours", editor, "cihaz-3",
         change("x4", "s-b", "student.updated", named("branch-a")), "Bu şube için yetkiniz yok."},
        {"a plan of another branch's student", editor, "cihaz-3", plan("x5", "enrollment.updated"),
         "Bu şube için yetkiniz yok."},
        {"a student moved into another branch", editor, "cihaz-3",
         change("x6", "s-a", "student.updated", named("branch-b")), "Bu şube için yetkiniz yok."},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        // The refused change is answered alone; the change within the user's rights is kept.
        const std::string allowedId = std::string("ok-") + c.name;
        const Json allowed = change(allowedId, "s-a", "student.updated", named("branch-a"));
        Reply r = call("POST", "/api/v1/sync/push",
                       Json{{"device_id", c.device}, {"events", Json::array({allowed, c.event})}}, c.bearer);
        ASSERT_EQ(r.status, 200) << r.body;
        ASSERT_EQ(r.json["results"].size(), 2u) << r.body;
        EXPECT_EQ(r.json["results"][0]["id"], allowedId);
        EXPECT_EQ(r.json["results"][0]["status"], c.bearer == bare ? "rejected" : "accepted");
        EXPECT_EQ(r.json["results"][1]["id"], c.event["id"]);
        EXPECT_EQ(r.json["results"][1]["status"], "rejected");
        EXPECT_EQ(r.json["results"][1]["reason"], c.refusal);
        EXPECT_FALSE(r.json["results"][1].contains("revision"));
    }
    // Branch B's records never moved on: the administrator still builds on their first revision.
    EXPECT_EQ(push("cihaz-1", admin, Json::array({change("b-next", "s-b", "student.updated", named("branch-b", 1))})),
              (std::map<std::string, std::string>{{"b-next", "accepted/2"}}));
    const std::vector<std::string> kept = pulledIds(admin);
    for (const auto &c : refused)
        EXPECT_EQ(std::count(kept.begin(), kept.end(), c.event["id"].get<std::string>()), 0) << c.name;
}
