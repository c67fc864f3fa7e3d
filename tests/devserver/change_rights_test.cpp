// The right a change needs is the right to what the devices will do with it: a create of
// a record they hold writes over it, and an update of a deleted student brings it back.
#include "route_test_fixture.h"

#include "devserver/change_access.h"

#include <gtest/gtest.h>

using namespace kav::devserver;
using namespace kav::devserver::test;

namespace {

const std::string kBranch = "branch-a";

// A registration in the branch with one guardian and one plan with a deposit, ids
// derived from the student's unless given.
Json registration(const std::string &student, const std::string &guardian = {}, const std::string &plan = {},
                  const std::string &deposit = {})
{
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

Json studentUpdate(std::optional<int> base = std::nullopt)
{
    Json payload = {{"student_id", "s-a"}, {"branch_id", kBranch}, {"first_name", "Ada"}, {"last_name", "Kaya"}};
    if (base)
        payload["_base_revision"] = *base;
    return payload;
}

class ChangeRightsTest : public RouteTest {
protected:
    void SetUp() override
    {
        RouteTest::SetUp();
        admin = token("cihaz-admin");
        deviceOf[admin] = "cihaz-admin";
        adminId = idOf(admin);
        expectResults(push(admin, {pushedEvent("reg-s-a", "student", "s-a", "student.registered", registration("s-a")),
                                   pushedEvent("sch", "school", "sch-1", "school.created", {{"name", "Fen Lisesi"}})}),
                      {{"reg-s-a", "accepted"}, {"sch", "accepted"}});
    }

    std::string idOf(const std::string &bearer)
    {
        return call("GET", "/api/v1/auth/me", std::nullopt, bearer).json["id"].get<std::string>();
    }

    // A staff user of the branch with the rights, signed in on a device of their own.
    std::string staff(const std::string &name, std::vector<std::string> rights)
    {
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
        const Reply r = push(bearer, {event});
        EXPECT_EQ(r.status, 200) << r.body;
        const Json &result = r.json["results"][0];
        return result["status"] == "rejected" ? result["reason"].get<std::string>()
                                              : result["status"].get<std::string>();
    }

    static void expectResults(const Reply &reply, const std::vector<std::pair<std::string, std::string>> &expected)
    {
        ASSERT_EQ(reply.status, 200) << reply.body;
        std::vector<std::pair<std::string, std::string>> seen;
        for (const Json &result : reply.json["results"]) {
            const std::string status = result["status"].get<std::string>();
            seen.emplace_back(result["id"].get<std::string>(),
                              status == "rejected" ? result["reason"].get<std::string>() : status);
        }
        EXPECT_EQ(seen, expected);
    }

    std::string admin;
    std::string adminId;
    std::map<std::string, std::string> deviceOf;
};

} // namespace

TEST_F(ChangeRightsTest, ACreateOfARecordTheFeedHoldsNeedsTheRightToEditIt)
{
    const std::string creator = staff("kayit", {"student_create"});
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
    expectResults(push(creator, created), {{"n-1", "duplicate"}, {"n-2", "duplicate"}});

    // With the right to edit them, the same creates are changes of those records.
    const std::string editor = staff("duzenle", {"student_create", "student_edit"});
    const std::string keeper = staff("kayitlar", {"manage_records"});
    EXPECT_EQ(pushed(editor, overwrites[0].event), "accepted");
    EXPECT_EQ(pushed(editor, overwrites[2].event), "accepted");
    EXPECT_EQ(pushed(keeper, overwrites[5].event), "accepted");
}

TEST_F(ChangeRightsTest, AnUpdateOfADeletedStudentNeedsTheRightToRestoreIt)
{
    EXPECT_EQ(pushed(admin, pushedEvent("del", "student", "s-a", "student.deleted", Json::object())), "accepted");
    const std::string editor = staff("duzenle", {"student_edit"});
    const std::string restorer = staff("geri", {"student_edit", "student_delete"});
    const struct {
        const char *name;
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
    int n = 0;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(pushed(step.bearer, pushedEvent("u-" + std::to_string(++n), "student", "s-a", "student.updated",
                                                  studentUpdate(step.base))),
                  step.result);
    }
}
