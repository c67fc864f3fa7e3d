// The right a change needs is the right to what the devices will do with it: a create of
// a record they hold writes over it, an update of a deleted student brings it back, and
// a change is made for its pusher alone.
#include "route_test_fixture.h"

#include "devserver/change_access.h"

#include <gtest/gtest.h>

using namespace kav::devserver;
using namespace kav::devserver::test;

namespace {

// The staff users and the student records below share this one branch, so a refusal in these tests
// turns on a right or a named user and not on a branch the pusher lacks.
const std::string kBranch = "branch-a";

// A registration in the branch with one guardian and one plan with a deposit, ids
// derived from the student's unless given.
Json registration(const std::string &student, const std::string &guardian = {}, const std::string &plan = {},
                  const std::string &deposit = {})
{
    // An empty id means "derive it", so a caller can pass "" to skip to a later one.
    // registration("s-a") holds g-s-a, p-s-a and pay-s-a, and these are the ids the overwriting
    // registrations below borrow. registration("s-new-2", "", "p-s-a") keeps its own guardian
    // g-s-new-2 and its own deposit pay-s-new-2, which leaves the plan as the one thing it takes.
    return {{"student_id", student},
            {"branch_id", kBranch},
            {"first_name", "Ada"},
            {"last_name", "Yılmaz"},
            {"guardians", Json::array({{{"id", guardian.empty() ? "g-" + student : guardian}}})},
            {"enrollments", Json::array({{{"id", plan.empty() ? "p-" + student : plan},
                                          {"months", 1},
                                          {"deposit_cents", 1000},
                                          {"deposit_payment_id", deposit.empty() ? "pay-" + student : deposit}}})}};
}

// Without a base the payload has no _base_revision key at all, rather than a null one, which is
// how the tests send an update that does not say what it was made on.
Json studentUpdate(std::optional<int> base = std::nullopt)
{
    Json payload = {{"student_id", "s-a"}, {"branch_id", kBranch}, {"first_name", "Ada"}, {"last_name", "Kaya"}};
    if (base)
        payload["_base_revision"] = *base;
    return payload;
}

// Starts each test with the student s-a and the school sch-1 already in the feed, pushed by a
// superadmin. Staff users are then added with just the rights a test is about.
class ChangeRightsTest : public RouteTest {
protected:
    void SetUp() override
    {
        RouteTest::SetUp();
        admin = token("cihaz-admin");
        // push() looks the device up with at(), which throws for a token not entered here, so a
        // new sign-in must be recorded before its first push.
        deviceOf[admin] = "cihaz-admin";
        adminId = idOf(admin);
        // Pushing s-a once leaves it at revision 1, which the base revisions in the deletion test
        // count from.
        expectResults(push(admin, {pushedEvent("reg-s-a", "student", "s-a", "student.registered", registration("s-a")),
                                   pushedEvent("sch", "school", "sch-1", "school.created", {{"name", "Fen Lisesi"}})}),
                      {{"reg-s-a", "accepted"}, {"sch", "accepted"}});
    }

    std::string idOf(const std::string &bearer)
    {
        // The id is asked of the server because the tests compare it with the user ids that
        // payloads name.
        return call("GET", "/api/v1/auth/me", std::nullopt, bearer).json["id"].get<std::string>();
    }

    // A staff user of the branch with the rights, signed in on a device of their own.
    std::string staff(const std::string &name, std::vector<std::string> rights)
    {
        // The name yields both the address and the device id, so two staff users in one test need
        // different names to stay apart.
        const std::string bearer = staffToken(name + "@kavrion.test", {kBranch}, std::move(rights), "cihaz-" + name);
        deviceOf[bearer] = "cihaz-" + name;
        return bearer;
    }

    Reply push(const std::string &bearer, const std::vector<Json> &events)
    {
        return call("POST", "/api/v1/sync/push", Json{{"device_id", deviceOf.at(bearer)}, {"events", events}}, bearer);
    }

    // The one event's status, or its reason when refused.
    std::string pushed(const std::string &bearer, const Json &event)
    {
        // A single string tells both whether and why: the reason stands in for "rejected", while
        // "accepted", "duplicate" and the conflict status come back as they are.
        const Reply r = push(bearer, {event});
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_EQ(r.status, 200) << r.body;
        const Json &result = r.json["results"][0];
        return result["status"] == "rejected" ? result["reason"].get<std::string>()
                                              : result["status"].get<std::string>();
    }

    // A failed ASSERT here leaves just this helper, and the calling test goes on.
    static void expectResults(const Reply &reply, const std::vector<std::pair<std::string, std::string>> &expected)
    {
        ASSERT_EQ(reply.status, 200) << reply.body;
        std::vector<std::pair<std::string, std::string>> seen;
        for (const Json &result : reply.json["results"]) {
            const std::string status = result["status"].get<std::string>();
            seen.emplace_back(result["id"].get<std::string>(),
                              status == "rejected" ? result["reason"].get<std::string>() : status);
        }
        // Comparing the whole lists makes a missing, an extra or a reordered answer fail, besides
        // a wrong one.
        EXPECT_EQ(seen, expected);
    }

    std::string admin;
    std::string adminId;
    // Bearer token to the id of the device it was signed in on.
    std::map<std::string, std::string> deviceOf;
};

} // namespace

TEST_F(ChangeRightsTest, ACreateOfARecordTheFeedHoldsNeedsTheRightToEditIt)
{
    // This one right covers new schools too, as n-2 below shows, so the school row is refused
    // because sch-1 is already held and not because it is a school.
    const std::string creator = staff("kayit", {"student_create"});
    // The event ids are new, so none can be answered as a duplicate. In the rows for new students
    // the student id is new as well, and the borrowed guardian, plan or deposit id is what makes
    // the create an overwrite.
    const struct {
        const char *name;
        Json event;
    } overwrites[] = {
        {"the student registered again",
         pushedEvent("c-1", "student", "s-a", "student.registered", registration("s-a"))},
        {"the student created again", pushedEvent("c-2", "student", "s-a", "student.created", registration("s-a"))},
        {"a new student taking its guardian",
         pushedEvent("c-3", "student", "s-new-1", "student.registered", registration("s-new-1", "g-s-a"))},
        {"a new student taking its plan",
         pushedEvent("c-4", "student", "s-new-2", "student.registered", registration("s-new-2", "", "p-s-a"))},
        {"a new student taking its deposit",
         pushedEvent("c-5", "student", "s-new-3", "student.registered", registration("s-new-3", "", "", "pay-s-a"))},
        {"the school created again", pushedEvent("c-6", "school", "sch-1", "school.created", {{"name", "Lise"}})},
    };
    for (const auto &c : overwrites) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pushed(creator, c.event), kNoRightReason);
    }

    // New records are theirs to create; a device that sends them again is answered as before.
    const std::vector<Json> created = {
        pushedEvent("n-1", "student", "s-new-4", "student.registered", registration("s-new-4")),
        pushedEvent("n-2", "school", "sch-2", "school.created", {{"name", "Anadolu Lisesi"}})};
    expectResults(push(creator, created), {{"n-1", "accepted"}, {"n-2", "accepted"}});
    // By now the feed holds s-new-4 and sch-2, so judged by rights these creates would be refused
    // like c-1. They are answered "duplicate" because a known event id is recognised first;
    // otherwise a device repeating a push after a lost answer would see its own work refused.
    expectResults(push(creator, created), {{"n-1", "duplicate"}, {"n-2", "duplicate"}});

    // With the right to edit them, the same creates are changes of those records.
    const std::string editor = staff("duzenle", {"student_create", "student_edit"});
    // The school needs a different right from the student: manage_records alone is enough to write
    // over sch-1.
    const std::string keeper = staff("kayitlar", {"manage_records"});
    // The refused events are sent again under their old ids. "accepted" rather than "duplicate"
    // shows that a refusal does not use up the event id.
    EXPECT_EQ(pushed(editor, overwrites[0].event), "accepted");
    EXPECT_EQ(pushed(editor, overwrites[2].event), "accepted");
    EXPECT_EQ(pushed(keeper, overwrites[5].event), "accepted");
}

TEST_F(ChangeRightsTest, AnUpdateOfADeletedStudentNeedsTheRightToRestoreIt)
{
    // The deletion moves s-a from revision 1 to 2.
    EXPECT_EQ(pushed(admin, pushedEvent("del", "student", "s-a", "student.deleted", Json::object())), "accepted");
    const std::string editor = staff("duzenle", {"student_edit"});
    const std::string restorer = staff("geri", {"student_edit", "student_delete"});
    // The order matters, since each step meets the student as the earlier ones left it. At
    // revision 2, base 1 is stale and gives a conflict, and base 2 from the editor is refused for
    // the missing right. The restorer's update on base 2 is accepted and makes revision 3, after
    // which the editor's base 3 is an ordinary edit. The refused steps leave the revision alone.
    const struct {
        const char *name;
        // A reference to a token held by the test, which outlives the table.
        const std::string &bearer;
        std::optional<int> base;
        std::string result;
    } steps[] = {
        {"an update without a base revision", editor, std::nullopt, kNoRightReason},
        {"an update made on the deleted student", editor, 2, kNoRightReason},
        {"an update made before the deletion", editor, 1, kConflictStatus},
        {"the update by a user who may restore", restorer, 2, "accepted"},
        {"an update of the student back in the lists", editor, 3, "accepted"},
    };
    // Gives every step its own event id; a repeated one would be answered as a duplicate before
    // the step was judged.
    int n = 0;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(pushed(step.bearer, pushedEvent("u-" + std::to_string(++n), "student", "s-a", "student.updated",
                                                  studentUpdate(step.base))),
                  step.result);
    }
}

TEST_F(ChangeRightsTest, AChangeNamesNoUserButTheOneItIsMadeFor)
{
    // With no rights at all this user may still save their own table layout, so the refusal of
    // another's comes from the user named.
    const std::string bare = staff("bos", {});
    // Holds the rights for the registrations and the update below, which leaves the named user as
    // the reason when those are refused.
    const std::string editor = staff("duzenle", {"student_create", "student_edit"});
    const std::string bareId = idOf(bare);
    const std::string editorId = idOf(editor);
    auto layout = [](const std::string &user) {
        return Json{{"user_id", user}, {"branch_id", kBranch}, {"table_name", "students"}};
    };
    // Takes the payload by value, so the caller's copy stays without an actor.
    auto actedBy = [](Json payload, const std::string &user) {
        payload["_actor_id"] = user;
        return payload;
    };
    // The key is a parameter because a message can name a user in two places, _actor_id and
    // created_by_user_id, and both must be checked.
    auto message = [](const char *userKey, const std::string &user) {
        return Json{{"student_id", "s-a"},          {"branch_id", kBranch},
                    {"recipient_type", "student"},  {"phone_number", "+905321111111"},
                    {"message_content", "Merhaba"}, {userKey, user}};
    };
    // What a superadmin sends for a user's change they took over.
    auto recovered = [](Json event, const std::string &user) {
        // original_actor_id has to agree with the user the change itself names. In r-5 the payload
        // says bare and the recovery says editor, so even a superadmin is refused; in r-6 both say
        // editor and it is accepted. Without a recovery block, r-4 is refused too.
        event["recovery"] = {{"original_actor_id", user},
                             {"approved_at", "2026-01-01T00:00:00.000Z"},
                             {"reason", "Cihaz bozuldu, kayıt devralındı."},
                             {"source_event_id", event["id"]}};
        return event;
    };
    // The registrations use a student of their own in each row, so no answer depends on a record
    // that an earlier row left behind.
    const struct {
        const char *name;
        const std::string &bearer;
        Json event;
        std::string result;
    } cases[] = {
        {"another user's table layout", bare,
         pushedEvent("l-1", "user_table_preference", "t-1", "user_table_preference.updated", layout(editorId)),
         kNoRightReason},
        {"one's own table layout", bare,
         pushedEvent("l-2", "user_table_preference", "t-2", "user_table_preference.updated", layout(bareId)),
         "accepted"},
        {"a registration made as another user", editor,
         pushedEvent("r-1", "student", "s-1", "student.registered", actedBy(registration("s-1"), bareId)),
         kNoRightReason},
        {"a registration made as oneself", editor,
         pushedEvent("r-2", "student", "s-2", "student.registered", actedBy(registration("s-2"), editorId)),
         "accepted"},
        {"a message sent as another user", editor,
         pushedEvent("w-1", "whatsapp_message", "w-1", "whatsapp_message.recorded", message("_actor_id", bareId)),
         kNoRightReason},
        {"a message recorded for another user", editor,
         pushedEvent("w-2", "whatsapp_message", "w-2", "whatsapp_message.recorded",
                     message("created_by_user_id", bareId)),
         kNoRightReason},
        {"an update made as a superadmin", editor,
         pushedEvent("u-1", "student", "s-a", "student.updated", actedBy(studentUpdate(), adminId)), kNoRightReason},
        {"a staff user's take-over of another's change", editor,
         recovered(pushedEvent("r-3", "student", "s-3", "student.registered", actedBy(registration("s-3"), bareId)),
                   bareId),
         kNoRightReason},
        {"a superadmin's change made as a user", admin,
         pushedEvent("r-4", "student", "s-4", "student.registered", actedBy(registration("s-4"), editorId)),
         kNoRightReason},
        {"a superadmin's take-over naming another user", admin,
         recovered(pushedEvent("r-5", "student", "s-5", "student.registered", actedBy(registration("s-5"), bareId)),
                   editorId),
         kNoRightReason},
        {"a superadmin's take-over of a user's registration", admin,
         recovered(pushedEvent("r-6", "student", "s-6", "student.registered", actedBy(registration("s-6"), editorId)),
                   editorId),
         "accepted"},
        {"a superadmin's take-over of a user's table layout", admin,
         recovered(
             pushedEvent("l-3", "user_table_preference", "t-3", "user_table_preference.updated", layout(editorId)),
             editorId),
         "accepted"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pushed(c.bearer, c.event), c.result);
    }
}
