// A staff user of one branch, with the rights to edit, through every route that
// takes or gives branch data: the stand-in lets them past none of their branches.
#include "route_test_fixture.h"

#include "devserver/change_access.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

using namespace kav::devserver;
using namespace kav::devserver::test;

namespace {

// The two branch ids every fixture record hangs on. One SQL statement further down spells out
// 'branch-a' by hand, so changing the value here means changing it there too.
const std::string kBranchA = "branch-a";
const std::string kBranchB = "branch-b";
// The rights the editor holds. They cover the changes the tests refuse for their branch, so a
// refusal with kNoBranchReason cannot be mistaken for a lack of rights.
const std::vector<std::string> kEditRights = {"student_create", "student_edit", "student_delete", "view_finance"};
// The eight PNG signature bytes followed by 512 filler bytes, 520 in all. It is not a decodable
// picture; the tests only need it to be accepted as image/png and read back byte for byte.
const std::string kPhotoBytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(512, 'p');

// A registration of the branch with one guardian and one plan with a deposit, ids
// derived from the student's.
Json registration(const std::string &student, const std::string &branch)
{
    // For "s-b" this gives guardian "g-s-b", plan "p-s-b" and deposit payment "pay-s-b". The tests
    // write these ids out by hand to reach branch B's records, so the prefixes must not change
    // here alone.
    return {{"student_id", student},
            {"branch_id", branch},
            {"first_name", "Ada"},
            {"last_name", "Yılmaz"},
            {"guardians", Json::array({{{"id", "g-" + student}, {"first_name", "Veli"}}})},
            {"enrollments", Json::array({{{"id", "p-" + student},
                                          {"months", 1},
                                          {"deposit_cents", 1000},
                                          {"deposit_payment_id", "pay-" + student}}})}};
}

// A change of student s-a's names as the devices send it, naming the branch.
Json studentChange(const std::string &branch, Json more = Json::object())
{
    // The student id is fixed to s-a while the branch is free, so the same helper serves for a
    // permitted change (branch A) and for an attempted move (branch B).
    Json payload = {{"student_id", "s-a"}, {"branch_id", branch}, {"first_name", "Ada"}, {"last_name", "Yılmaz"}};
    // Keys in more overwrite those already set and add new ones, for instance {"_base_revision",
    // 1} to state the revision the change was made on.
    payload.update(more);
    return payload;
}

// The registration with one of its nested ids replaced by another record's.
Json registrationTaking(const std::string &student, const char *at, const std::string &id)
{
    // The registration itself always belongs to branch A, so the one thing foreign in the payload
    // is the id put in below.
    Json payload = registration(student, kBranchA);
    // The pointer must name a field that registration() fills, such as "/guardians/0/id". Writing
    // through a pointer to an absent key would add that key instead of failing, and the payload
    // would then take nobody's record.
    payload[Json::json_pointer(at)] = id;
    return payload;
}

// Starts each test with one registered student per branch, s-a in A and s-b in B, and an editor
// who belongs to A alone. Tests add further users as needed. The helpers send changes the way
// devices do, as pushed events or through the photo routes, and compare the answers.
class BranchScopeTest : public RouteTest {
protected:
    void SetUp() override
    {
        // The fixture's own setup has to come before the first token request and the pushes that
        // follow it.
        RouteTest::SetUp();
        // A token is taken for a named device, and the tests push with that same device id:
        // "cihaz-admin" goes with admin, "cihaz-a" with editor.
        admin = token("cihaz-admin");
        // Branch A's and branch B's students, each with a guardian, a plan and a deposit.
        for (const auto &[student, branch] : {std::pair{"s-a", kBranchA}, std::pair{"s-b", kBranchB}})
            expectResults(push("cihaz-admin", admin,
                               {pushedEvent(std::string("reg-") + student, "student", student, "student.registered",
                                            registration(student, branch))}),
                          {{std::string("reg-") + student, "accepted"}});
        // Has the edit rights but only branch A, so with this token the branch is what decides
        // whether a change to s-b or s-a goes through.
        editor = staffToken("editor@kavrion.test", {kBranchA}, kEditRights, "cihaz-a");
        // The id is asked from the server because staffToken hands back only the token. It lets a
        // test send a table preference that is the editor's own in every respect but its branch.
        editorId = call("GET", "/api/v1/auth/me", std::nullopt, editor).json["id"].get<std::string>();
    }

    // Branches A and B, created by the superadmin.
    void createBranches()
    {
        // The name doubles as the code, so branch A's code is "Doğu"; a later test tries to give
        // that code to branch B. The event ids come out as "br-branch-a" and "br-branch-b".
        for (const auto &[id, name] : {std::pair{kBranchA, "Doğu"}, std::pair{kBranchB, "Batı"}})
            expectResults(push("cihaz-admin", admin,
                               {pushedEvent("br-" + id, "branch", id, "branch.created",
                                            {{"branch_id", id}, {"name", name}, {"code", name}})}),
                          {{"br-" + id, "accepted"}});
    }

    // Sends all events as one batch in one request. Their order matters where a later event builds
    // on a record made by an earlier one.
    Reply push(const std::string &device, const std::string &bearer, const std::vector<Json> &events)
    {
        return call("POST", "/api/v1/sync/push", Json{{"device_id", device}, {"events", events}}, bearer);
    }

    // Each event's result as its status, and its reason when refused.
    static void expectResults(const Reply &reply, const std::vector<std::pair<std::string, std::string>> &expected)
    {
        // A fatal assertion in a helper leaves only the helper, so the calling test body carries
        // on after a failed push and may report further failures that follow from it.
        ASSERT_EQ(reply.status, 200) << reply.body;
        std::vector<std::pair<std::string, std::string>> seen;
        for (const Json &result : reply.json["results"]) {
            // A refused event is represented by its reason, any other by its status: a rejected
            // "x-mark" becomes ("x-mark", kNoBranchReason), an accepted "ok" becomes ("ok",
            // "accepted").
            const std::string status = result["status"].get<std::string>();
            // An event without a usable id is answered with a null id, which get<std::string>()
            // would throw on; "(null)" stands in so that such results can be compared too.
            seen.emplace_back(result["id"].is_string() ? result["id"].get<std::string>() : "(null)",
                              status == "rejected" ? result["reason"].get<std::string>() : status);
        }
        // The whole list is compared, so a missing result, an extra one or a changed order fails
        // as well as a wrong status.
        EXPECT_EQ(seen, expected);
    }

    // The photo goes up as a multipart form, with the event and device ids as form fields beside
    // the file, so this builds its own request instead of using call(). The student is named in
    // the path alone.
    Reply photoUpload(const std::string &bearer, const std::string &device, const std::string &student,
                      const std::string &eventId)
    {
        // A new client for each upload, connected to whatever port the fixture's current server
        // listens on.
        httplib::Client client("127.0.0.1", server->port());
        httplib::MultipartFormDataItems items = {
            {"event_id", eventId, "", ""},
            {"device_id", device, "", ""},
            {"file", kPhotoBytes, "photo.png", "image/png"},
        };
        return replyOf(client.Post(("/api/v1/students/" + student + "/photo").c_str(),
                                   {{"Authorization", "Bearer " + bearer}}, items));
    }

    // A removal has no body, so its event and device ids travel in the query string. They are put
    // in unescaped; ids used here must need no URL encoding.
    Reply photoRemoval(const std::string &bearer, const std::string &device, const std::string &student,
                       const std::string &eventId)
    {
        return call("DELETE", "/api/v1/students/" + student + "/photo?event_id=" + eventId + "&device_id=" + device,
                    std::nullopt, bearer);
    }

    // The photo key of the student's latest photo in the administrator's feed.
    std::string photoKeyOf(const std::string &student)
    {
        // Later matches overwrite earlier ones, which makes the result the latest photo as long as
        // the feed is in order. It stays empty when the student has no photo event in the pull, so
        // callers have to check before using it.
        std::string key;
        const Reply pulled = call("GET", "/api/v1/sync/pull", std::nullopt, admin);
        for (const Json &event : pulled.json["events"])
            if (event["aggregate_id"] == student && event["event_type"] == "student.photo_updated")
                key = event["payload"]["photo_key"].get<std::string>();
        return key;
    }

    // Token of the superadmin, who is not bound to a branch: it registers students in both, and
    // its feed is the one used to see what the server kept overall.
    std::string admin;
    // Token of the staff user of branch A with kEditRights, used with device "cihaz-a".
    std::string editor;
    // User id behind the editor token, for payloads that have to name the user.
    std::string editorId;
};

} // namespace

// Each refused event reaches into branch B, or into no known branch, by a different field: the
// record's own id, a student or plan it refers to, an id nested in a registration, or the
// payload's branch. Naming branch A elsewhere in the payload must not help. The end of the test
// checks that the refusals left no trace.
TEST_F(BranchScopeTest, EveryBranchAChangeTouchesMustBeTheUsers)
{
    // In the editor's branch but without any right. Its changes to s-a and to s-b both get
    // kNoRightReason, which shows that the right is judged before the branch: for s-b the branch
    // would be a reason too.
    const std::string bare = staffToken("bare@kavrion.test", {kBranchA}, {}, "cihaz-bare");
    const struct {
        const char *name;
        Json event;
    } refused[] = {
        {"another branch's student, the payload naming ours",
         pushedEvent("x-student", "student", "s-b", "student.updated",
                     {{"student_id", "s-a"}, {"branch_id", kBranchA}, {"first_name", "Ele"}, {"last_name", "Su"}})},
        {"another branch's plan, given our student",
         pushedEvent("x-plan", "enrollment", "p-s-b", "enrollment.updated",
                     {{"enrollment_id", "p-s-b"}, {"student_id", "s-a"}, {"branch_id", kBranchA}, {"months", 2}})},
        {"a payment of ours for another branch's student",
         pushedEvent("x-pay-student", "payment", "pay-new-1", "payment.created",
                     {{"student_id", "s-b"}, {"branch_id", kBranchA}, {"amount_cents", 5}, {"method", "cash"}})},
        {"a payment of ours on another branch's plan",
         pushedEvent("x-pay-plan", "payment", "pay-new-2", "payment.created",
                     {{"student_id", "s-a"},
                      {"enrollment_id", "p-s-b"},
                      {"branch_id", kBranchA},
                      {"amount_cents", 5},
                      {"method", "cash"}})},
        {"a mark of another branch's student",
         pushedEvent("x-mark", "attendance", "m-1", "attendance.marked",
                     {{"student_id", "s-b"}, {"enrollment_id", "p-s-b"}, {"branch_id", kBranchA}})},
        {"a registration taking another branch's guardian",
         pushedEvent("x-reg-guardian", "student", "s-new-1", "student.registered",
                     registrationTaking("s-new-1", "/guardians/0/id", "g-s-b"))},
        {"a registration taking another branch's plan",
         pushedEvent("x-reg-plan", "student", "s-new-2", "student.registered",
                     registrationTaking("s-new-2", "/enrollments/0/id", "p-s-b"))},
        {"a registration taking another branch's deposit",
         pushedEvent("x-reg-deposit", "student", "s-new-3", "student.registered",
                     registrationTaking("s-new-3", "/enrollments/0/deposit_payment_id", "pay-s-b"))},
        {"a guardian of another branch named without a branch",
         pushedEvent("x-guardian", "guardian", "g-s-b", "guardian.updated",
                     {{"student_id", "s-b"}, {"full_name", "Veli"}})},
        {"a guardian of no known branch", pushedEvent("x-nowhere", "guardian", "g-new", "guardian.created",
                                                      {{"student_id", "s-unknown"}, {"full_name", "Veli"}})},
        {"another branch's student deleted",
         pushedEvent("x-delete", "student", "s-b", "student.deleted", Json::object())},
        {"a table preference of another branch",
         pushedEvent("x-pref", "user_table_preference", "pref-1", "user_table_preference.updated",
                     {{"branch_id", kBranchB}, {"user_id", editorId}, {"table_name", "students"}})},
    };
    // Each refused event shares its batch with a permitted change of s-a. The pair shows that the
    // refusal concerns the one event and neither the user, the device nor the rest of the batch.
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        // The permitted change needs an id of its own in every round, such as "ok-x-mark" beside
        // "x-mark"; a repeated id would be answered as a duplicate instead of accepted.
        const std::string allowedId = std::string("ok-") + c.event["id"].get<std::string>();
        const Json allowed = pushedEvent(allowedId, "student", "s-a", "student.updated", studentChange(kBranchA));
        expectResults(push("cihaz-a", editor, {allowed, c.event}),
                      {{allowedId, "accepted"}, {c.event["id"].get<std::string>(), kNoBranchReason}});
    }
    // Without the right, whatever the branch; the editor's own changes go through.
    expectResults(push("cihaz-bare", bare,
                       {pushedEvent("x-bare", "student", "s-a", "student.updated", studentChange(kBranchA)),
                        pushedEvent("x-bare-b", "student", "s-b", "student.updated", studentChange(kBranchB))}),
                  {{"x-bare", kNoRightReason}, {"x-bare-b", kNoRightReason}});
    // The payment and the guardian change refer to s-a2, p-s-a2 and g-s-a2, which exist only
    // through the first event of this same batch. They are accepted because events take effect in
    // order, so the registration must stay first.
    expectResults(push("cihaz-a", editor,
                       {pushedEvent("a-new", "student", "s-a2", "student.registered", registration("s-a2", kBranchA)),
                        pushedEvent("a-pay", "payment", "pay-a2", "payment.created",
                                    {{"student_id", "s-a2"},
                                     {"enrollment_id", "p-s-a2"},
                                     {"branch_id", kBranchA},
                                     {"amount_cents", 5},
                                     {"method", "cash"}}),
                        pushedEvent("a-guardian", "guardian", "g-s-a2", "guardian.updated",
                                    {{"student_id", "s-a2"}, {"branch_id", kBranchA}, {"full_name", "Veli"}})}),
                  {{"a-new", "accepted"}, {"a-pay", "accepted"}, {"a-guardian", "accepted"}});

    // Branch B's records never moved on: a change on the revision they had still goes through.
    const struct {
        const char *type;
        const char *id;
        // The revision the change claims to build on. The student is at 1 from its own
        // registration event; the plan and the guardian came in nested inside that event, had no
        // event of their own yet, and are at 0.
        int base;
        Json fields;
    } recordsOfB[] = {{"student", "s-b", 1, {{"first_name", "Bora"}, {"last_name", "Tan"}}},
                      {"enrollment", "p-s-b", 0, {{"months", 2}}},
                      {"guardian", "g-s-b", 0, {{"full_name", "Veli"}}}};
    // If one of the refused events had been applied to a record after all, its revision would have
    // moved on and the change here would no longer rest on the current one.
    for (const auto &r : recordsOfB) {
        SCOPED_TRACE(r.id);
        const std::string eventId = std::string("b-") + r.id;
        // Shared part of the three payloads; the fields of each type are merged in after it. The
        // event type is built from the record type, "enrollment" giving "enrollment.updated".
        Json payload = {{"student_id", "s-b"}, {"branch_id", kBranchB}, {"_base_revision", r.base}};
        payload.update(r.fields);
        expectResults(
            push("cihaz-admin", admin, {pushedEvent(eventId, r.type, r.id, std::string(r.type) + ".updated", payload)}),
            {{eventId, "accepted"}});
    }
    // Read with the superadmin's token, so a refused event would show up here whichever branch it
    // had been filed under.
    const std::vector<std::string> kept = pulledIds(admin);
    for (const auto &c : refused)
        EXPECT_EQ(std::count(kept.begin(), kept.end(), c.event["id"].get<std::string>()), 0) << c.name;
}

// Uploads and removals need both a right and the student's branch, while reading needs the branch
// alone. The refusals come before the permitted cases, and branch B's feed is compared across all
// of them.
TEST_F(BranchScopeTest, PhotoRoutesCheckTheRightAndTheBranchOfTheStudent)
{
    const std::string bare = staffToken("bare@kavrion.test", {kBranchA}, {}, "cihaz-bare");
    // Belongs to branch B and holds no right. It serves as the view of what branch B's devices
    // receive, and later proves that reading a photo takes no right.
    const std::string viewerB = staffToken("b@kavrion.test", {kBranchB}, {}, "cihaz-b");
    // Gives s-b a photo for the reading checks at the end. It has to come before the feed is noted
    // below, since the upload itself adds an event to branch B's feed.
    ASSERT_EQ(photoUpload(admin, "cihaz-admin", "s-b", "ph-admin-b").status, 200);
    const auto feedOfB = pulledIds(viewerB);

    // The first two cases lack both the right and the branch and must answer with the missing
    // right. The unknown student is tried by the editor, who has the rights, so the answer gets as
    // far as 404. The upload to s-a precedes its removal so that there is a photo to remove.
    const struct {
        const char *name;
        // A reference to a token held by the test or the fixture, both of which outlive the table.
        const std::string &bearer;
        const char *device;
        bool upload;
        const char *student;
        int status;
        // Compared for refusals only; successful cases leave it empty and are checked for the
        // status "accepted".
        std::string detail;
    } cases[] = {
        {"upload without rights", bare, "cihaz-bare", true, "s-b", 403, kNoRightReason},
        {"removal without rights", bare, "cihaz-bare", false, "s-b", 403, kNoRightReason},
        {"upload to another branch", editor, "cihaz-a", true, "s-b", 403, kNoBranchReason},
        {"removal in another branch", editor, "cihaz-a", false, "s-b", 403, kNoBranchReason},
        {"upload for no student", editor, "cihaz-a", true, "s-none", 404, "Öğrenci bulunamadı."},
        {"removal for no student", editor, "cihaz-a", false, "s-none", 404, "Öğrenci bulunamadı."},
        {"upload within the branch", editor, "cihaz-a", true, "s-a", 200, ""},
        {"removal within the branch", editor, "cihaz-a", false, "s-a", 200, ""},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh id per case, "ph-1" to "ph-8", so that no case can be answered as a repeat of an
        // earlier one.
        const std::string eventId = "ph-" + std::to_string(++n);
        const Reply r = c.upload ? photoUpload(c.bearer, c.device, c.student, eventId)
                                 : photoRemoval(c.bearer, c.device, c.student, eventId);
        EXPECT_EQ(r.status, c.status) << r.body;
        if (c.status == 200)
            EXPECT_EQ(r.json["status"], "accepted");
        else
            EXPECT_EQ(r.json["detail"], c.detail);
    }
    // Nothing of it reached branch B's feed.
    EXPECT_EQ(pulledIds(viewerB), feedOfB);

    // Reading a photo needs the student's branch.
    const std::string keyOfB = photoKeyOf("s-b");
    // Without a key the reads below would ask for no photo in particular, and their statuses would
    // say nothing about branches.
    ASSERT_FALSE(keyOfB.empty());
    const std::string pathOfB = "/api/v1/students/s-b/photo?photo_key=" + keyOfB;
    // The editor has the edit rights and even the correct key, but not the student's branch, and
    // is refused on that ground.
    const Reply readByEditor = call("GET", pathOfB, std::nullopt, editor);
    EXPECT_EQ(readByEditor.status, 403);
    EXPECT_EQ(readByEditor.json["detail"], kNoBranchReason);
    const Reply readByB = call("GET", pathOfB, std::nullopt, viewerB);
    EXPECT_EQ(readByB.status, 200);
    EXPECT_EQ(readByB.body, kPhotoBytes);
    // A valid key does not open a photo under another student's path: the student in the path is
    // looked up first, and there is none.
    EXPECT_EQ(call("GET", "/api/v1/students/s-none/photo?photo_key=" + keyOfB, std::nullopt, editor).status, 404);
}

// The exception is narrow: same user, own registration, first photo. The creator shares branch A
// with s-a, so the refusal there comes from who registered the student and not from the branch.
TEST_F(BranchScopeTest, TheFirstPhotoOfOnesOwnRegistrationNeedsOnlyTheCreateRight)
{
    const std::string creator = staffToken("kayit@kavrion.test", {kBranchA}, {"student_create"}, "cihaz-c");
    expectResults(push("cihaz-c", creator,
                       {pushedEvent("reg-c", "student", "s-c", "student.registered", registration("s-c", kBranchA))}),
                  {{"reg-c", "accepted"}});
    // The steps run in this order and depend on it: "ph-first" must be stored before it can be
    // sent again, and before "ph-second" can count as a second photo. The resend is answered 200
    // because its event id is already known for this upload, although the student has a photo by
    // then.
    const struct {
        const char *name;
        const char *eventId; // a resent upload keeps its event id
        const char *student;
        bool upload;
        int status;
    } steps[] = {
        {"a student registered by another user", "ph-other", "s-a", true, 403},
        {"the first photo", "ph-first", "s-c", true, 200},
        {"the same upload sent again", "ph-first", "s-c", true, 200},
        {"a second photo", "ph-second", "s-c", true, 403},
        {"a removal", "ph-removal", "s-c", false, 403},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        const Reply r = step.upload ? photoUpload(creator, "cihaz-c", step.student, step.eventId)
                                    : photoRemoval(creator, "cihaz-c", step.student, step.eventId);
        EXPECT_EQ(r.status, step.status) << r.body;
        if (step.status == 403)
            EXPECT_EQ(r.json["detail"], kNoRightReason);
    }
}

// The users here belong to both branches or are the superadmin, so neither a missing right nor a
// missing branch can explain a refusal. What remains is the move itself, answered with
// kMovedReason, and that holds for a repeated registration as well as for plain updates.
TEST_F(BranchScopeTest, NoChangeMovesARecordToAnotherBranch)
{
    const std::string both = staffToken("iki@kavrion.test", {kBranchA, kBranchB}, kEditRights, "cihaz-ab");
    const std::string viewerB = staffToken("b@kavrion.test", {kBranchB}, {}, "cihaz-b");
    // Noted before the attempts, so an exact comparison afterwards catches any event that slipped
    // into branch B's feed.
    const auto feedOfB = pulledIds(viewerB);
    const struct {
        const char *name;
        const std::string &bearer;
        const char *device;
        Json event;
    } moves[] = {
        {"a student", both, "cihaz-ab",
         pushedEvent("mv-student", "student", "s-a", "student.updated", studentChange(kBranchB))},
        {"a student, by a superadmin", admin, "cihaz-admin",
         pushedEvent("mv-student-admin", "student", "s-a", "student.updated", studentChange(kBranchB))},
        {"a plan", both, "cihaz-ab",
         pushedEvent("mv-plan", "enrollment", "p-s-a", "enrollment.updated",
                     {{"student_id", "s-a"}, {"branch_id", kBranchB}, {"months", 1}})},
        {"a deposit payment", both, "cihaz-ab",
         pushedEvent("mv-pay", "payment", "pay-s-a", "payment.updated",
                     {{"student_id", "s-a"}, {"branch_id", kBranchB}, {"amount_cents", 1000}, {"method", "cash"}})},
        {"a student registered again elsewhere", both, "cihaz-ab",
         pushedEvent("mv-reg", "student", "s-a", "student.registered", registration("s-a", kBranchB))},
    };
    for (const auto &c : moves) {
        SCOPED_TRACE(c.name);
        expectResults(push(c.device, c.bearer, {c.event}), {{c.event["id"].get<std::string>(), kMovedReason}});
    }
    // Branch B's devices pull none of it, and the student stays in branch A: a later
    // change there on the record's first revision goes through.
    EXPECT_EQ(pulledIds(viewerB), feedOfB);
    // Base revision 1 is where SetUp's registration left s-a. Acceptance shows that none of the
    // attempted moves advanced the record, and the editor, who has branch A only, could not change
    // it had it moved.
    expectResults(push("cihaz-a", editor,
                       {pushedEvent("a-later", "student", "s-a", "student.updated",
                                    studentChange(kBranchA, {{"_base_revision", 1}}))}),
                  {{"a-later", "accepted"}});
}

TEST_F(BranchScopeTest, TheDirectoryListsTheCallersBranchesAndColleagues)
{
    // Branches come into the directory with their events.
    createBranches();
    // Called only to create the accounts; the tokens are not needed. One user shares no branch
    // with the editor, the other shares branch A through having both.
    staffToken("b@kavrion.test", {kBranchB}, {}, "cihaz-b");
    staffToken("iki@kavrion.test", {kBranchA, kBranchB}, {}, "cihaz-ab");

    // Flattens the directory into one set, branches with the prefix "branch " and users by email,
    // so the order of the listing does not matter.
    auto listed = [this](const std::string &bearer) {
        const Json directory = call("GET", "/api/v1/sync/pull", std::nullopt, bearer).json["directory"];
        std::set<std::string> names;
        for (const Json &branch : directory["branches"])
            names.insert("branch " + branch["name"].get<std::string>());
        for (const Json &user : directory["users"])
            names.insert(user["email"].get<std::string>());
        return names;
    };
    // The user of both branches is listed as a colleague through branch A, yet branch B itself
    // stays hidden, as do the user of B alone and the superadmin.
    EXPECT_EQ(listed(editor), (std::set<std::string>{"branch Doğu", "editor@kavrion.test", "iki@kavrion.test"}));
    // The superadmin sees every account and both created branches, plus the central branch, which
    // is there without this test having created it.
    EXPECT_EQ(listed(admin), (std::set<std::string>{"branch Doğu", "branch Batı", "branch Vexa Merkez", kAdminEmail,
                                                    "editor@kavrion.test", "b@kavrion.test", "iki@kavrion.test"}));
}

TEST_F(BranchScopeTest, AMalformedEventIsAnsweredAloneEvenWithoutAnObject)
{
    // Placed last in the batch: its acceptance shows that the five malformed entries before it did
    // not stop the rest from being handled.
    const Json allowed = pushedEvent("ok", "student", "s-a", "student.updated", studentChange(kBranchA));
    // Both broken events start as copies of the good one, so the single altered field is the only
    // possible cause of their refusal.
    Json noId = allowed;
    noId.erase("id");
    Json numberBranch = allowed;
    numberBranch["id"] = "bad-branch";
    // A number where the branch id should be text. The event still has a readable id, so its
    // refusal is reported under "bad-branch" and not under a null id.
    numberBranch["payload"]["branch_id"] = 7;
    expectResults(push("cihaz-a", editor, {Json(5), Json("olay"), Json::array(), noId, numberBranch, allowed}),
                  {{"(null)", "Olay bir JSON nesnesi değil."},
                   {"(null)", "Olay bir JSON nesnesi değil."},
                   {"(null)", "Olay bir JSON nesnesi değil."},
                   {"(null)", "Eksik veya geçersiz alan: id"},
                   {"bad-branch", "Eksik veya geçersiz alan: payload.branch_id"},
                   {"ok", "accepted"}});
}

// A device that missed an answer sends the same event again. Changes already kept must be
// acknowledged as duplicates even though the user could no longer make them, or the device would
// take a stored change for a refused one. New changes are judged by the rights as they stand now.
TEST_F(BranchScopeTest, AChangeKeptBeforeAnswersAsBeforeOnceTheRightIsGone)
{
    const std::string creator = staffToken("kayit@kavrion.test", {kBranchA}, {"student_create"}, "cihaz-c");
    expectResults(push("cihaz-c", creator,
                       {pushedEvent("reg-c", "student", "s-c", "student.registered", registration("s-c", kBranchA))}),
                  {{"reg-c", "accepted"}});
    ASSERT_EQ(photoUpload(creator, "cihaz-c", "s-c", "ph-c").status, 200);
    // The device never read the answers; meanwhile the user lost the right.
    server->store().transaction(
        [](SqliteDb &db) { execute(db, "UPDATE users SET permissions = '[]' WHERE email = 'kayit@kavrion.test'"); });
    // The token is the one issued before the rights were emptied in the database, so the refusal
    // of "reg-d" shows that rights are taken from the stored user at the time of the push. "reg-c"
    // is recognised by its id and answered "duplicate".
    expectResults(push("cihaz-c", creator,
                       {pushedEvent("reg-c", "student", "s-c", "student.registered", registration("s-c", kBranchA)),
                        pushedEvent("reg-d", "student", "s-d", "student.registered", registration("s-d", kBranchA))}),
                  {{"reg-c", "duplicate"}, {"reg-d", kNoRightReason}});
    // The photo route follows the same rule: the known upload id is answered as a duplicate, while
    // "ph-c2" for the same student is a new change and is refused.
    const Reply again = photoUpload(creator, "cihaz-c", "s-c", "ph-c");
    EXPECT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.json["status"], "duplicate");
    EXPECT_EQ(photoUpload(creator, "cihaz-c", "s-c", "ph-c2").status, 403);
}

TEST_F(BranchScopeTest, ABranchsChangeTouchesThatBranchWhateverItsPayloadNames)
{
    // Both branches need their own records here, with a name and a code, because the test attempts
    // to rename them and then reads them back from the directory.
    createBranches();
    // Holds the right to manage records but only branch A, so refusals below come from the branch.
    const std::string keeper = staffToken("kayitlar@kavrion.test", {kBranchA}, {"manage_records"}, "cihaz-k");
    const std::string viewerB = staffToken("b@kavrion.test", {kBranchB}, {}, "cihaz-b");
    const auto feedOfB = pulledIds(viewerB);
    // Id of the central branch, which the server has from the start; the directory read at the end
    // lists it under this id.
    const std::string central = "00000000-0000-4000-8000-000000000001";
    // The branch touched is the record the event is about. Two events name branch A in their
    // payload while aimed at another branch, and are refused just like those that name none. A
    // branch that does not exist yet is not among the user's branches either, so creating one is
    // refused too.
    const struct {
        const char *name;
        Json event;
    } refused[] = {
        {"the central branch deleted", pushedEvent("x-1", "branch", central, "branch.deleted", Json::object())},
        {"the central branch deleted, naming ours",
         pushedEvent("x-2", "branch", central, "branch.deleted", {{"branch_id", kBranchA}})},
        {"another branch renamed",
         pushedEvent("x-3", "branch", kBranchB, "branch.updated", {{"name", "Sahte"}, {"code", "Batı"}})},
        {"another branch given our code, naming ours",
         pushedEvent("x-4", "branch", kBranchB, "branch.updated",
                     {{"branch_id", kBranchA}, {"name", "Batı"}, {"code", "Doğu"}})},
        {"a new branch",
         pushedEvent("x-5", "branch", "branch-c", "branch.created", {{"name", "Yeni"}, {"code", "YENI"}})},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        expectResults(push("cihaz-k", keeper, {c.event}), {{c.event["id"].get<std::string>(), kNoBranchReason}});
    }
    // The payload names no branch at all, and the change is accepted because the record itself is
    // the keeper's own branch.
    expectResults(
        push("cihaz-k", keeper,
             {pushedEvent("own", "branch", kBranchA, "branch.updated", {{"name", "Doğu 2"}, {"code", "DOGU"}})}),
        {{"own", "accepted"}});

    // The directory is as it was, but for the keeper's own branch; branch B's devices pull nothing of it.
    std::map<std::string, std::pair<std::string, bool>> branches;
    const Reply pulled = call("GET", "/api/v1/sync/pull", std::nullopt, admin);
    // Keyed by id so that a renamed branch still lines up. The active flag is kept alongside the
    // name because the attempted deletion of the central branch would have to show there or in its
    // absence.
    for (const Json &b : pulled.json["directory"]["branches"])
        branches[b["id"].get<std::string>()] = {b["name"].get<std::string>(), b["is_active"].get<bool>()};
    EXPECT_EQ(branches,
              (std::map<std::string, std::pair<std::string, bool>>{
                  {central, {"Vexa Merkez", true}}, {kBranchA, {"Doğu 2", true}}, {kBranchB, {"Batı", true}}}));
    EXPECT_EQ(pulledIds(viewerB), feedOfB);
}

// Schools, professions and services carry the branch of the device that sent them, but they are
// shared. Any user with the right may change them from any branch, and every user receives them.
TEST_F(BranchScopeTest, ReferenceDataIsEveryBranchsAndNeedsTheRightAlone)
{
    // Makes the records from branch A; the next user changes them from branch B, and the third,
    // also in B, has no right.
    const std::string keeperA =
        staffToken("ka@kavrion.test", {kBranchA}, {"manage_records", "student_create"}, "cihaz-ka");
    const std::string keeperB = staffToken("kb@kavrion.test", {kBranchB}, {"manage_records"}, "cihaz-kb");
    const std::string bareB = staffToken("bb@kavrion.test", {kBranchB}, {}, "cihaz-bb");
    // Made in branch A, as the devices send them.
    expectResults(
        push("cihaz-ka", keeperA,
             {pushedEvent("sch", "school", "sch-a", "school.created", {{"branch_id", kBranchA}, {"name", "Lise"}}),
              pushedEvent("prof", "profession", "prof-a", "profession.created",
                          {{"branch_id", kBranchA}, {"name", "Mühendis"}}),
              pushedEvent("srv", "service", "srv-a", "service.created", {{"branch_id", kBranchA}, {"name", "Kurs"}})}),
        {{"sch", "accepted"}, {"prof", "accepted"}, {"srv", "accepted"}});
    // Changed in branch B by a user with the right; refused to one without it.
    expectResults(push("cihaz-kb", keeperB,
                       {pushedEvent("sch-b", "school", "sch-a", "school.updated",
                                    {{"branch_id", kBranchB}, {"name", "Fen Lisesi"}}),
                        pushedEvent("srv-b", "service", "srv-a", "service.deleted", {{"service_id", "srv-a"}})}),
                  {{"sch-b", "accepted"}, {"srv-b", "accepted"}});
    // Names the user's own branch, so the missing right is the only ground left for refusing it.
    expectResults(
        push("cihaz-bb", bareB,
             {pushedEvent("sch-bb", "school", "sch-a", "school.updated", {{"branch_id", kBranchB}, {"name", "Lise"}})}),
        {{"sch-bb", kNoRightReason}});

    // Every user pulls all of it, whatever their branch.
    for (const std::string &bearer : {editor, bareB, keeperA}) {
        // Exactly one copy of each event is expected, for users of A and of B alike: sharing must
        // neither hide an event nor deliver it twice.
        const auto ids = pulledIds(bearer);
        for (const char *id : {"sch", "prof", "srv", "sch-b", "srv-b"})
            EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1) << id;
    }
}

// The server is started twice on one folder. Between the starts the branch tables are rewritten to
// an older form, and the pulls after the second start show that the events are filed anew: the
// school for everyone, the branch for itself.
TEST_F(BranchScopeTest, AnEarlierDataFilesReferenceDataIsFiledForEveryBranch)
{
    // Holds the data that must survive from the first server to the second; the folder is removed
    // when the object goes out of scope.
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    startServer(folder);
    // The admin token from SetUp was issued by the server that ran before, so this one needs a
    // token of its own.
    const std::string first = token("cihaz-admin");
    expectResults(
        push("cihaz-admin", first,
             {pushedEvent("sch", "school", "sch-a", "school.created", {{"branch_id", kBranchA}, {"name", "Lise"}}),
              pushedEvent("br", "branch", kBranchB, "branch.created", {{"name", "Batı"}, {"code", "BATI"}})}),
        {{"sch", "accepted"}, {"br", "accepted"}});
    // As an older data file holds them: the school in branch A, the branch in none.
    server->store().transaction([](SqliteDb &db) {
        // Three statements undo the current filing: the school's event and its record are tied to
        // branch A, and the branch's event is left with no branch.
        execute(db, "UPDATE sync_event_branches SET branch_id = 'branch-a' WHERE event_id = 'sch'");
        execute(db, "INSERT OR REPLACE INTO sync_record_branches VALUES ('school', 'sch-a', 'branch-a')");
        execute(db, "UPDATE sync_event_branches SET branch_id = NULL WHERE event_id = 'br'");
    });

    // Same folder as before, so this start meets the rewritten tables.
    startServer(folder);
    const std::string viewerC = staffToken("c@kavrion.test", {"branch-c"}, {}, "cihaz-c");
    // A user of a third branch gets the school's event and nothing else. This shows both halves:
    // the school is no longer held in branch A, and branch B's own event does not reach outsiders.
    EXPECT_EQ(pulledIds(viewerC), std::vector<std::string>{"sch"});
    const std::string keeperB = staffToken("kb@kavrion.test", {kBranchB}, {"manage_records"}, "cihaz-kb");
    expectResults(
        push("cihaz-kb", keeperB,
             {pushedEvent("sch-b", "school", "sch-a", "school.updated", {{"branch_id", kBranchB}, {"name", "Fen"}})}),
        {{"sch-b", "accepted"}});
    // The keeper of branch B also receives "br", which had been left without a branch, so it was
    // filed under the branch it is about.
    EXPECT_EQ(pulledIds(keeperB), (std::vector<std::string>{"sch", "br", "sch-b"}));
}

// A repeated event id is answered as a duplicate only to the user who sent it and for the same
// student. For anyone else, or for another student, the checks of right and branch come first and
// the known id changes nothing.
TEST_F(BranchScopeTest, AKnownEventIdIsNoWayPastThePhotoRoutesChecks)
{
    const std::string bare = staffToken("bare@kavrion.test", {kBranchA}, {}, "cihaz-bare");
    // Together with "reg-s-b" from SetUp, these two uploads provide the known ids the cases reuse:
    // one of branch B's and one of the editor's own.
    ASSERT_EQ(photoUpload(admin, "cihaz-admin", "s-b", "ph-admin-b").status, 200);
    ASSERT_EQ(photoUpload(editor, "cihaz-a", "s-a", "ph-a").status, 200);
    const struct {
        const char *name;
        const std::string &bearer;
        const char *device;
        bool upload;
        const char *student;
        const char *eventId;
        int status;
        // Does double duty: for a refusal it is the expected reason, for status 200 the expected
        // status text, here "duplicate".
        std::string detail;
    } cases[] = {
        {"another branch's registration id", bare, "cihaz-bare", false, "s-b", "reg-s-b", 403, kNoRightReason},
        {"a colleague's upload id", bare, "cihaz-bare", true, "s-a", "ph-a", 403, kNoRightReason},
        {"another branch's upload id", editor, "cihaz-a", false, "s-b", "ph-admin-b", 403, kNoBranchReason},
        {"one's own upload id, for another branch's student", editor, "cihaz-a", true, "s-b", "ph-a", 403,
         kNoBranchReason},
        {"one's own upload sent again", editor, "cihaz-a", true, "s-a", "ph-a", 200, "duplicate"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Reply r = c.upload ? photoUpload(c.bearer, c.device, c.student, c.eventId)
                                 : photoRemoval(c.bearer, c.device, c.student, c.eventId);
        EXPECT_EQ(r.status, c.status) << r.body;
        // Picks the field of the answer to compare by the expected status, matching the two uses
        // of detail.
        EXPECT_EQ(c.status == 200 ? r.json["status"] : r.json["detail"], c.detail);
    }
}
