/*
 * Pushes batches of change events to the sync routes over the fixture's calls and pulls the feed
 * back, checking the answer given to each event and what the feed then holds. A push answers its
 * events one by one, so a refused, conflicting or repeated event leaves its neighbours in the
 * batch untouched. Static builders make the event JSON, and two helpers send a batch and reduce
 * the reply to a short form that is compared whole. Order matters throughout: each test builds on
 * the records and revisions left by its own earlier pushes, and its first registrations expect
 * revision 1, so it must start from an empty feed.
 */
#include "route_test_fixture.h"

#include <gtest/gtest.h>

using namespace kav::devserver;
using namespace kav::devserver::test;

namespace {

// Base for the other two fixtures in this document, which reuse its push route helpers or add
// their own beside them. The builders are static because they depend on nothing but their
// arguments.
class SyncRoutesTest : public RouteTest {
protected:
    // A pushed event of the student record; a negative base leaves `_base_revision` out.
    static Json studentEvent(const std::string &id, const std::string &student, int base)
    {
        // The phone is built from the event id, so two events with different ids carry different
        // data, while the same id with the same arguments gives an identical event, which is what
        // a resend needs.
        Json payload = {
            {"student_id", student}, {"first_name", "Ada"}, {"last_name", "Yılmaz"}, {"phone", "+90532" + id}};
        // Zero counts as a real base and is sent; a negative number alone means that the key is
        // absent, not that it is null.
        if (base >= 0)
            payload["_base_revision"] = base;
        // The student id appears twice, as the record the event belongs to and inside the payload.
        // Revisions are counted for that record, so the two must agree.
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
        // Events are taken by value and moved into the body, so a caller may pass a temporary or
        // keep using its own copy. The device id travels in the body, apart from the bearer token,
        // and the tests pair each token with the device it was made for.
        Reply r = call("POST", "/api/v1/sync/push", Json{{"device_id", device}, {"events", std::move(events)}}, token);
        // A non-void function can't use the ASSERT macros, so a wrong status is recorded here and
        // the loop still runs over whatever the reply holds.
        EXPECT_EQ(r.status, 200) << r.body;
        std::map<std::string, std::string> out;
        for (const Json &result : r.json["results"]) {
            // The revision is added only when the reply has one: an accepted event at revision 2
            // becomes "accepted/2", while a conflict without a revision stays "conflict".
            // Expecting the bare word therefore also checks that no revision was sent.
            std::string text = result["status"].get<std::string>();
            if (result.contains("revision"))
                text += "/" + std::to_string(result["revision"].get<std::int64_t>());
            // The reason is checked here for each conflict, since the returned text has no room
            // for it.
            if (result["status"] == kConflictStatus)
                EXPECT_EQ(result["reason"], kConflictReason);
            // Keyed by event id, so the order of the answers is lost and a second answer for the
            // same id would replace the first. Comparing the whole map still catches a missing or
            // an unexpected id.
            out[result["id"].get<std::string>()] = text;
        }
        return out;
    }
};

} // namespace

// Follows s-1 from revision 1 to 4 while two devices write to it, with s-2 beside it to show that
// one record's changes don't make a base on another record stale.
TEST_F(SyncRoutesTest, AChangeOnTopOfAnOlderRevisionIsRefusedWithTheRecordsLaterChanges)
{
    const std::string first = token("cihaz-1");
    const std::string second = token("cihaz-2");
    // Both registrations go in one push; the event id is "r" plus the student id, so s-1 gives
    // "rs-1".
    Json registrations = Json::array();
    for (const char *student : {"s-1", "s-2"})
        registrations.push_back(
            pushedEvent(std::string("r") + student, "student", student, "student.registered",
                        {{"branch_id", "branch-a"}, {"first_name", "Ada"}, {"last_name", "Yılmaz"}}));
    // Both answers are revision 1 because the count belongs to the record, not to the feed: the
    // second event of the push doesn't get 2.
    EXPECT_EQ(push("cihaz-1", first, registrations),
              (std::map<std::string, std::string>{{"rs-1", "accepted/1"}, {"rs-2", "accepted/1"}}));
    // The base 1 equals the current revision of s-1, so the event is taken and the record moves to
    // 2. This makes base 1 out of date for the next push.
    EXPECT_EQ(push("cihaz-1", first, Json::array({studentEvent("e1", "s-1", 1)})),
              (std::map<std::string, std::string>{{"e1", "accepted/2"}}));

    // The second device still builds on revision 1 of s-1.
    EXPECT_EQ(push("cihaz-2", second,
                   Json::array({studentEvent("e2", "s-1", 1), studentEvent("e3", "s-1", 2),
                                studentEvent("e4", "s-2", 1), studentEvent("e1", "s-1", 1)})),
              (std::map<std::string, std::string>{
                  {"e2", "conflict"}, {"e3", "conflict"}, {"e4", "accepted/2"}, {"e1", "duplicate/2"}}));

    // On top of the current revision it goes through; sent again later it is a duplicate,
    // and an event without a base revision is taken as it comes.
    EXPECT_EQ(push("cihaz-2", second, Json::array({studentEvent("e5", "s-1", 2)})),
              (std::map<std::string, std::string>{{"e5", "accepted/3"}}));
    // By now s-1 is at revision 3, so base 2 would be a conflict for a new event. The repeated id
    // is recognised before the base is judged, and e5 is answered as a duplicate. Then e6, with no
    // base to compare, moves the record to 4.
    EXPECT_EQ(push("cihaz-2", second, Json::array({studentEvent("e5", "s-1", 2), studentEvent("e6", "s-1", -1)})),
              (std::map<std::string, std::string>{{"e5", "duplicate/3"}, {"e6", "accepted/4"}}));

    // Every device pulls every accepted event, its own included, with the revision.
    for (const auto &[device, bearer] : {std::pair{"cihaz-1", first}, std::pair{"cihaz-2", second}}) {
        // Names the device in a failure message, since both passes run the same checks.
        SCOPED_TRACE(device);
        // The request carries no position in the feed, so the expected list starts with the very
        // first event.
        Reply pulled = call("GET", "/api/v1/sync/pull", std::nullopt, bearer);
        // Stops the test on a bad status, because the lines below read fields from the body.
        ASSERT_EQ(pulled.status, 200) << pulled.body;
        // A list rather than a map: the order of the feed and any repeated event are part of what
        // is checked.
        std::vector<std::string> seen;
        for (const Json &event : pulled.json["events"])
            seen.push_back(event["id"].get<std::string>() + "@" +
                           std::to_string(event["payload"]["_revision"].get<std::int64_t>()));
        // The refused e2 and e3 are absent, and e1 and e5, each sent twice, appear once. The
        // number after "@" belongs to the event's own record, so e1@2 (s-1) and e4@2 (s-2) stand
        // side by side without a clash.
        EXPECT_EQ(seen, (std::vector<std::string>{"rs-1@1", "rs-2@1", "e1@2", "e4@2", "e5@3", "e6@4"}));
        // Shows that the six events are the whole feed and not just its first page.
        EXPECT_EQ(pulled.json["has_more"], false);
    }
}

namespace {

// Adds builders for events whose branch matters: the student or plan an event changes and the
// branch its payload claims are set separately, so a test can make them disagree.
class SyncScopeTest : public SyncRoutesTest {
protected:
    // The payload is passed through untouched, so a deletion can be sent with an empty object and
    // no branch at all.
    static Json change(const std::string &id, const std::string &student, const std::string &type, Json payload)
    {
        return pushedEvent(id, "student", student, type, std::move(payload));
    }

    // A change of branch B's student's plan p-b.
    static Json plan(const std::string &id, const std::string &type)
    {
        // Plan, student and branch are fixed, so events built here differ only in id and type and
        // meet on the same record p-b.
        return pushedEvent(id, "enrollment", "p-b", type,
                           {{"branch_id", "branch-b"}, {"student_id", "s-b"}, {"months", 1}});
    }

    // The student's names, which the devices need in every change of a student, and the
    // branch; a negative base leaves `_base_revision` out.
    static Json named(const std::string &branch, int base = -1)
    {
        // The branch is what the payload claims, not necessarily the one the student is held
        // under; the refused cases rely on that difference.
        Json payload = {{"branch_id", branch}, {"first_name", "Ada"}, {"last_name", "Yılmaz"}};
        if (base >= 0)
            payload["_base_revision"] = base;
        return payload;
    }
};

} // namespace

// The administrator fills two branches, then two staff users of branch A pull and push. Reading is
// checked first, because the later accepted changes would lengthen the lists.
TEST_F(SyncScopeTest, AStaffUserPullsAndChangesOnlyTheirBranchesWithTheirRights)
{
    const std::string admin = token("cihaz-1");
    // The school has no branch in its payload, and both staff users are expected to pull it as
    // well as the records of their own branch.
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

    // This user has branch A but an empty list of rights, so pulling is shown to depend on the
    // branch alone while each of its changes is refused.
    const std::string bare = staffToken("a@kavrion.test", {"branch-a"}, {}, "cihaz-2");
    // The same branch with two rights: what this user is refused below comes from the branch, not
    // from a missing right.
    const std::string editor =
        staffToken("b@kavrion.test", {"branch-a"}, {"student_edit", "student_delete"}, "cihaz-3");
    for (const std::string &bearer : {bare, editor})
        EXPECT_EQ(pulledIds(bearer), (std::vector<std::string>{"e-a", "e-school"}));
    // The administrator sees both branches, in the order the events were pushed.
    EXPECT_EQ(pulledIds(admin), (std::vector<std::string>{"e-a", "e-b", "e-b-plan", "e-school"}));

    // One row per refusal, with the sender, its device and the reason expected.
    const struct {
        const char *name;
        // A reference to one of the two tokens above, which outlive the table. It is later
        // compared with the first token to tell which user sent the change.
        const std::string &bearer;
        const char *device;
        // The events cover both sides of the branch check. In x4 the payload claims branch A but
        // s-b is held in branch B; in x6 s-a is held in branch A but the payload names branch B.
        // Either one is enough for a refusal.
        Json event;
        // The first row breaks two rules at once: the user lacks the right to delete, and s-b is
        // in another branch. The reason expected is the one about the right, so rights are judged
        // before the branch.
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
        // Carries no base revision, so it can be accepted again and again on s-a as the loop goes
        // on, without having to follow that record's growing revision.
        const Json allowed = change(allowedId, "s-a", "student.updated", named("branch-a"));
        // The permitted change goes first and the refused one second, and the checks below rely on
        // the answers keeping that order.
        Reply r = call("POST", "/api/v1/sync/push",
                       Json{{"device_id", c.device}, {"events", Json::array({allowed, c.event})}}, c.bearer);
        ASSERT_EQ(r.status, 200) << r.body;
        // Must hold before the two answers are read by index.
        ASSERT_EQ(r.json["results"].size(), 2u) << r.body;
        EXPECT_EQ(r.json["results"][0]["id"], allowedId);
        // The first user has no right to edit, so even this change in its own branch is rejected
        // in its two rows; in the editor's four rows it is accepted.
        EXPECT_EQ(r.json["results"][0]["status"], c.bearer == bare ? "rejected" : "accepted");
        EXPECT_EQ(r.json["results"][1]["id"], c.event["id"]);
        EXPECT_EQ(r.json["results"][1]["status"], "rejected");
        EXPECT_EQ(r.json["results"][1]["reason"], c.refusal);
        // A refused change gets no revision, in keeping with the record not having moved.
        EXPECT_FALSE(r.json["results"][1].contains("revision"));
    }
    // Branch B's records never moved on: the administrator still builds on their first revision.
    EXPECT_EQ(push("cihaz-1", admin, Json::array({change("b-next", "s-b", "student.updated", named("branch-b", 1))})),
              (std::map<std::string, std::string>{{"b-next", "accepted/2"}}));
    // Pulled as the administrator, who sees both branches, so a missing id means the change was
    // not kept rather than hidden from the reader.
    const std::vector<std::string> kept = pulledIds(admin);
    for (const auto &c : refused)
        EXPECT_EQ(std::count(kept.begin(), kept.end(), c.event["id"].get<std::string>()), 0) << c.name;
}

namespace {

// Changes that name a student, a plan or a guardian's student, as the devices send them.
class RecordReferencesTest : public SyncRoutesTest {
protected:
    // The guardian and the plan are nested in the registration and take their ids from the
    // student: s-1 brings g-s-1 and p-s-1. Later events can name p-s-1 although no separate event
    // created it.
    static Json registration(const std::string &id, const std::string &student, const std::string &branch)
    {
        return pushedEvent(
            id, "student", student, "student.registered",
            {{"branch_id", branch},
             {"first_name", "Ada"},
             {"last_name", "Yılmaz"},
             {"guardians", Json::array({{{"id", "g-" + student}, {"first_name", "Veli"}}})},
             {"enrollments", Json::array({{{"id", "p-" + student}, {"months", 1}, {"monthly_days", {4}}}})}});
    }
    // Without a plan the enrollment id is sent as null, not left out. The branch stays branch A
    // unless given, whatever branch the student is held in. The payment's own id comes from the
    // event id, so each event id makes a separate payment.
    static Json payment(const std::string &id, const std::string &student, const std::optional<std::string> &plan,
                        const std::string &branch = "branch-a")
    {
        return pushedEvent(id, "payment", "pay-" + id, "payment.created",
                           {{"student_id", student},
                            {"branch_id", branch},
                            {"enrollment_id", plan ? Json(*plan) : Json(nullptr)},
                            {"amount_cents", 50000},
                            {"method", "cash"}});
    }
    // Names both a student and a plan, so either one can be the missing record.
    static Json mark(const std::string &id, const std::string &student, const std::string &plan)
    {
        return pushedEvent(id, "attendance", "mark-" + id, "attendance.marked",
                           {{"student_id", student},
                            {"branch_id", "branch-a"},
                            {"enrollment_id", plan},
                            {"hours", 2},
                            {"attendance_date", "2026-01-05"}});
    }
    static Json guardian(const std::string &id, const std::string &student)
    {
        return pushedEvent(id, "guardian", "g-" + id, "guardian.created",
                           {{"student_id", student}, {"full_name", "Veli Yılmaz"}});
    }
    // The plan id is separate from the event id because later events have to name the same plan.
    static Json plan(const std::string &id, const std::string &planId, const std::string &student)
    {
        return pushedEvent(id, "enrollment", planId, "enrollment.created",
                           {{"student_id", student}, {"branch_id", "branch-a"}, {"months", 1}});
    }
    // Here the plan is the event's own record and the student is named in the payload; the test
    // makes each of them missing in turn.
    static Json completion(const std::string &id, const std::string &planId, const std::string &student)
    {
        return pushedEvent(id, "enrollment", planId, "enrollment.payment_completed",
                           {{"student_id", student},
                            {"total_price_cents", 0},
                            {"status", "completed"},
                            {"student_education_status", "continuing"}});
    }
    static Json message(const std::string &id, const std::string &student)
    {
        return pushedEvent(id, "whatsapp_message", "w-" + id, "whatsapp_message.recorded",
                           {{"student_id", student},
                            {"recipient_type", "student"},
                            {"phone_number", "+905321111111"},
                            {"message_content", "Merhaba"}});
    }

    // Each event's status, or its reason when refused, in the push's order.
    std::vector<std::pair<std::string, std::string>> answers(const std::string &device, const std::string &bearer,
                                                             const Json &events)
    {
        // Unlike the map used for revisions, this keeps the order of the answers, so a batch is
        // compared line by line with what was sent.
        Reply r = call("POST", "/api/v1/sync/push", Json{{"device_id", device}, {"events", events}}, bearer);
        EXPECT_EQ(r.status, 200) << r.body;
        std::vector<std::pair<std::string, std::string>> out;
        // Only a rejection is replaced by its reason. Another status, such as a conflict, would
        // show under its own name and fail the comparison.
        for (const Json &result : r.json["results"])
            out.emplace_back(result["id"].get<std::string>(), result["status"] == "rejected"
                                                                  ? result["reason"].get<std::string>()
                                                                  : result["status"].get<std::string>());
        return out;
    }
};

} // namespace

// Sends valid and dangling references in one batch, then repeats a refused event once its student
// exists, and ends with a staff user's view of the same check.
TEST_F(RecordReferencesTest, AChangeNamingARecordTheFeedDoesNotHoldIsRefusedAlone)
{
    const std::string admin = token("cihaz-1");
    const std::string student = "Öğrenci bulunamadı.";
    const std::string planMissing = "Eğitim planı bulunamadı.";
    using Answers = std::vector<std::pair<std::string, std::string>>;

    // One push: a registration with its guardian and plan, and changes before and after it.
    const Json first = Json::array({
        payment("early", "s-1", "p-s-1"),
        registration("reg", "s-1", "branch-a"),
        payment("paid", "s-1", "p-s-1"),
        payment("unplanned", "s-1", std::nullopt),
        mark("marked", "s-1", "p-s-1"),
        guardian("parent", "s-1"),
        plan("planned", "p-2", "s-1"),
        completion("completed", "p-2", "s-1"),
        message("sent", "s-1"),
        payment("lost", "s-lost", std::nullopt),
        payment("lost-plan", "s-1", "p-lost"),
        mark("lost-mark", "s-lost", "p-s-1"),
        mark("lost-mark-plan", "s-1", "p-lost"),
        guardian("lost-parent", "s-lost"),
        plan("lost-planned", "p-3", "s-lost"),
        completion("lost-completed", "p-lost", "s-1"),
        completion("lost-completed-student", "p-2", "s-lost"),
        message("lost-sent", "s-lost"),
        pushedEvent("lost-deleted", "payment", "pay-never", "payment.deleted", Json::object()),
        pushedEvent("lost-parent-deleted", "guardian", "g-never", "guardian.deleted", Json::object()),
        pushedEvent("lost-status", "student", "s-lost", "student.status_changed", {{"education_status", "completed"}}),
        pushedEvent("lost-update", "student", "s-lost", "student.updated",
                    {{"first_name", "Ada"}, {"last_name", "Yılmaz"}}),
    });
    // Events are judged in order against what the feed holds at that moment. "early" precedes the
    // registration and is refused, while the same payment as "paid" comes after it and is kept;
    // p-2 can likewise be completed because "planned" comes first. "lost-completed" has a held
    // student but no plan, "lost-completed-student" the reverse, and each gets the reason for its
    // missing part. The two deletions with empty payloads are judged by the record id alone.
    EXPECT_EQ(answers("cihaz-1", admin, first), (Answers{
                                                    {"early", student},
                                                    {"reg", "accepted"},
                                                    {"paid", "accepted"},
                                                    {"unplanned", "accepted"},
                                                    {"marked", "accepted"},
                                                    {"parent", "accepted"},
                                                    {"planned", "accepted"},
                                                    {"completed", "accepted"},
                                                    {"sent", "accepted"},
                                                    {"lost", student},
                                                    {"lost-plan", planMissing},
                                                    {"lost-mark", student},
                                                    {"lost-mark-plan", planMissing},
                                                    {"lost-parent", student},
                                                    {"lost-planned", student},
                                                    {"lost-completed", planMissing},
                                                    {"lost-completed-student", student},
                                                    {"lost-sent", student},
                                                    {"lost-deleted", "Ödeme bulunamadı."},
                                                    {"lost-parent-deleted", "Veli bulunamadı."},
                                                    {"lost-status", student},
                                                    {"lost-update", student},
                                                }));

    // In a later push: the payment refused before its registration is offered again and
    // kept, and the records held stay held once deleted (a device offline meanwhile still
    // writes on them; every device keeps their rows).
    EXPECT_EQ(answers("cihaz-1", admin,
                      Json::array({payment("early", "s-1", "p-s-1"),
                                   pushedEvent("gone", "student", "s-1", "student.deleted", Json::object()),
                                   pushedEvent("plan-gone", "enrollment", "p-2", "enrollment.deleted",
                                               {{"student_id", "s-1"}, {"enrollment_id", "p-2"}}),
                                   payment("after", "s-1", "p-2"), mark("marked-after", "s-1", "p-s-1"),
                                   pushedEvent("back", "student", "s-1", "student.restored", Json::object())})),
              (Answers{{"early", "accepted"},
                       {"gone", "accepted"},
                       {"plan-gone", "accepted"},
                       {"after", "accepted"},
                       {"marked-after", "accepted"},
                       {"back", "accepted"}}));

    // A staff user is judged by the branch first: another branch's student is not told
    // apart from one the feed does not hold.
    EXPECT_EQ(answers("cihaz-1", admin, Json::array({registration("reg-b", "s-b", "branch-b")})),
              (Answers{{"reg-b", "accepted"}}));
    const std::string staff = staffToken("a@kavrion.test", {"branch-a"}, {"student_edit"}, "cihaz-2");
    // The payment for s-b claims branch A in its payload, the builder's default, and is still
    // refused for the branch: the student's registered branch decides.
    EXPECT_EQ(
        answers("cihaz-2", staff,
                Json::array({payment("staff-lost", "s-lost", std::nullopt), payment("staff-other", "s-b", std::nullopt),
                             payment("staff-paid", "s-1", "p-s-1")})),
        (Answers{{"staff-lost", student}, {"staff-other", "Bu şube için yetkiniz yok."}, {"staff-paid", "accepted"}}));

    // No device pulls a refused change.
    for (const std::string &id : pulledIds(admin))
        EXPECT_EQ(id.rfind("lost", 0), std::string::npos) << id;
    const std::vector<std::string> kept = pulledIds(admin);
    // Needs its own check, since the id begins with "staff" and the prefix test above doesn't
    // cover it.
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "staff-lost"), 0);
    // Offered twice and held once: the first refusal did not use up the event id, so the second
    // offer was accepted instead of being answered as a duplicate.
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "early"), 1);
}
