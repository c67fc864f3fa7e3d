// Events every device must be able to apply: the push refuses, each alone, an event
// whose time or payload the devices could not read, and keeps them in every form the
// devices send.
#include "route_test_fixture.h"

#include "core/database/event_contract.h"
#include "core/formatters/money_text.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kav::devserver;
using namespace kav::devserver::test;

namespace {

// The branch that the events below and the admin route's users refer to.
const std::string kBranch = "branch-a";

Json policy()
{
    // Valid as it stands, so a row can push one member past its bound and know what caused the
    // refusal. The bounds on the members depend on each other: with the monthly cycle used here,
    // warning_before may reach 31.
    return {{"version", 1},
            {"hours_per_day", 2},
            {"payment_cycle", "monthly"},
            {"payment_every", 1},
            {"warning_before", 3}};
}

Json slot()
{
    // month counts from 1 within the plan, so for plan()'s two months 1 and 2 are valid and 3 is
    // refused. A null start_time is accepted.
    return {{"id", "slot-1"},
            {"month", 1},
            {"date", "2026-02-02"},
            {"original_date", "2026-02-02"},
            {"previous_dates", Json::array()},
            {"cancelled", false},
            {"start_time", nullptr}};
}

Json registration()
{
    // The guardian and plan lists hold one item each because the tests address them by index, as
    // in /payload/guardians/0/id. The plan here is p-1, apart from the p-2 that planned creates.
    return {{"student_id", "s-1"},
            {"branch_id", kBranch},
            {"first_name", "Ada"},
            {"last_name", "Yılmaz"},
            {"registration_date", "2026-01-05"},
            {"guardians", Json::array({{{"id", "g-1"}, {"first_name", "Veli"}}})},
            {"enrollments", Json::array({{{"id", "p-1"}, {"months", 1}, {"monthly_days", {4, 4}}}})}};
}

Json plan()
{
    // The start date carries an offset, while other dates in these events are bare days; both
    // forms are kept. The policy and the schedule are optional, and a test below leaves both out.
    return {{"student_id", "s-1"},
            {"branch_id", kBranch},
            {"months", 2},
            {"start_date", "2026-02-02T00:00:00+03:00"},
            {"education_policy", policy()},
            {"lesson_schedule", Json::array({slot()})}};
}

// The event with the value at the JSON pointer replaced.
Json with(Json event, const std::string &at, const Json &value)
{
    // Assigning through a pointer also creates a member that is not there yet, so a row can add an
    // optional field such as /payload/tc to an event that lacks it. The event is taken by value,
    // which leaves the fixture's copy as it was.
    event[Json::json_pointer(at)] = value;
    return event;
}

// The event with the field at the JSON pointer left out.
Json without(Json event, const std::string &at)
{
    // The parent must be an object, because the last token is erased as a key: for
    // /payload/guardians/0/id the parent is the first guardian and the key is id. An array element
    // cannot be dropped this way.
    const Json::json_pointer pointer(at);
    event[pointer.parent_pointer()].erase(pointer.back());
    return event;
}

// Holds one valid event per kind. A test changes one value in a copy and pushes it, so the field
// named in the reason can be tied to that change.
class EventPayloadsTest : public RouteTest {
protected:
    void SetUp() override
    {
        RouteTest::SetUp();
        // The same device id goes into the body of each push, matching the device this token was
        // signed in on.
        admin = token("cihaz-admin");
        // Must come before layout is built below, which carries this id: a table layout is
        // accepted for the pusher's own user, and another id would be refused for the user instead
        // of for the field under test.
        adminId = call("GET", "/api/v1/auth/me", std::nullopt, admin).json["id"].get<std::string>();
        // The payload has no student_id; the record is named by the aggregate id s-1 alone.
        studentUpdate = pushedEvent("u", "student", "s-1", "student.updated",
                                    {{"branch_id", kBranch}, {"first_name", "Ada"}, {"last_name", "Yılmaz"}});
        registered = pushedEvent("r", "student", "s-1", "student.registered", registration());
        planned = pushedEvent("p", "enrollment", "p-2", "enrollment.created", plan());
        school = pushedEvent("o", "school", "o-1", "school.created", {{"name", "Fen Lisesi"}});
        service =
            pushedEvent("v", "service", "v-1", "service.created", {{"name", "Kurs"}, {"education_policy", policy()}});
        branch = pushedEvent("b", "branch", "branch-c", "branch.created", {{"name", "Doğu"}, {"code", "DOGU"}});
        // paid_at is a plain day, which is enough for a payload date. occurred_at is stricter and
        // needs a time and a zone.
        payment = pushedEvent("m", "payment", "pay-1", "payment.created",
                              {{"student_id", "s-1"},
                               {"branch_id", kBranch},
                               {"amount_cents", 5000},
                               {"method", "cash"},
                               {"paid_at", "2026-01-05"}});
        // hours is left out here and accepted that way; the bounds test adds it to try its range.
        mark = pushedEvent("a", "attendance", "m-1", "attendance.marked",
                           {{"student_id", "s-1"}, {"branch_id", kBranch}, {"attendance_date", "2026-01-05"}});
        // Goes to the plan p-2 that planned creates, and carries no branch_id.
        completion = pushedEvent("c", "enrollment", "p-2", "enrollment.payment_completed",
                                 {{"student_id", "s-1"},
                                  {"total_price_cents", 100},
                                  {"status", "completed"},
                                  {"student_education_status", "continuing"}});
        message = pushedEvent("w", "whatsapp_message", "w-1", "whatsapp_message.recorded",
                              {{"student_id", "s-1"},
                               {"branch_id", kBranch},
                               {"recipient_type", "student"},
                               {"phone_number", "+905321111111"},
                               {"message_content", "Merhaba"}});
        layout = pushedEvent("t", "user_table_preference", "t-1", "user_table_preference.updated",
                             {{"user_id", adminId}, {"branch_id", kBranch}, {"table_name", "students"}});
    }

    // Each event pushed alone; its status, or its reason when refused.
    std::string pushed(const Json &event)
    {
        // The braces around event make a JSON array of one, since a single object is not read as a
        // key and value pair.
        const Reply r =
            call("POST", "/api/v1/sync/push", Json{{"device_id", "cihaz-admin"}, {"events", {event}}}, admin);
        EXPECT_EQ(r.status, 200) << r.body;
        const Json &result = r.json["results"][0];
        return result["status"] == "rejected" ? result["reason"].get<std::string>()
                                              : result["status"].get<std::string>();
    }

    std::string admin;
    std::string adminId;
    // One event of each kind as the devices send it.
    Json studentUpdate, registered, planned, school, service, branch, payment, mark, completion, message, layout;
};

} // namespace

// The first table proves each refusal by its field, the second that the valid forms pass, and the
// feed is then read back to show that nothing refused got into it.
TEST_F(EventPayloadsTest, AnEventTheDevicesCouldNotApplyIsRefusedAndEveryFormTheySendIsKept)
{
    // Even a superadmin's: what the devices cannot read stops them all.
    const struct {
        const char *name;
        // Each row spoils one value of a valid event. 2026 is no leap year, so 29 February does
        // not exist in it. The blank name mixes a space, a tab and a no-break space, so trimming
        // ASCII blanks alone would let it through. The megabyte row has a valid beginning and
        // would pass a check that stopped reading after the seconds.
        Json event;
        // The path as the reason prints it, with list positions in brackets, so
        // /payload/guardians/0/id appears as payload.guardians[0].id.
        const char *field;
    } refused[] = {
        {"a time that is no date", with(studentUpdate, "/occurred_at", "yarın"), "occurred_at"},
        {"a time without a zone", with(studentUpdate, "/occurred_at", "2026-01-01T10:00:00"), "occurred_at"},
        {"a day without a time", with(studentUpdate, "/occurred_at", "2026-01-01"), "occurred_at"},
        {"a day no calendar has", with(studentUpdate, "/occurred_at", "2026-02-29T10:00:00Z"), "occurred_at"},
        {"a zone beyond any", with(studentUpdate, "/occurred_at", "2026-01-01T10:00:00+15:00"), "occurred_at"},
        {"a time of a megabyte", with(studentUpdate, "/occurred_at", "2026-01-01T10:00:00" + std::string(1 << 20, '0')),
         "occurred_at"},
        {"a table layout for nobody", without(layout, "/payload/user_id"), "payload.user_id"},
        {"a school without a name", with(school, "/payload", Json::object()), "payload.name"},
        {"a school named with blanks", with(school, "/payload/name", " \t\u00a0"), "payload.name"},
        {"a branch without a code", without(branch, "/payload/code"), "payload.code"},
        {"a student without a last name", without(studentUpdate, "/payload/last_name"), "payload.last_name"},
        {"a student's first name as a number", with(studentUpdate, "/payload/first_name", 7), "payload.first_name"},
        {"a registration without a branch", without(registered, "/payload/branch_id"), "payload.branch_id"},
        {"a registration's guardian that is no object", with(registered, "/payload/guardians/0", "Veli"),
         "payload.guardians[0]"},
        {"a registration's guardian without an id", without(registered, "/payload/guardians/0/id"),
         "payload.guardians[0].id"},
        {"a registration's plan without months", without(registered, "/payload/enrollments/0/months"),
         "payload.enrollments[0].months"},
        {"a registration's day counts as texts", with(registered, "/payload/enrollments/0/monthly_days", {"4"}),
         "payload.enrollments[0].monthly_days"},
        {"a registration's date that is no date", with(registered, "/payload/registration_date", "dün"),
         "payload.registration_date"},
        {"a plan's lesson without its month", without(planned, "/payload/lesson_schedule/0/month"),
         "payload.lesson_schedule[0].month"},
        {"a plan's lesson schedule as null", with(planned, "/payload/lesson_schedule", nullptr),
         "payload.lesson_schedule"},
        {"a plan's policy of another version", with(planned, "/payload/education_policy/version", 2),
         "payload.education_policy"},
        {"a service's policy as null", with(service, "/payload/education_policy", nullptr), "payload.education_policy"},
        {"a payment's amount as text", with(payment, "/payload/amount_cents", "5000"), "payload.amount_cents"},
        {"a payment without its method", without(payment, "/payload/method"), "payload.method"},
        {"a mark's day that is no date", with(mark, "/payload/attendance_date", "2026-13-01"),
         "payload.attendance_date"},
        {"a plan's completion without the student's status", without(completion, "/payload/student_education_status"),
         "payload.student_education_status"},
        {"a message without its text", without(message, "/payload/message_content"), "payload.message_content"},
    };
    // Runs on through both loops. The prefixes x- and k- tell refused from kept events when the
    // feed is read back.
    int n = 0;
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pushed(with(c.event, "/id", "x-" + std::to_string(++n))),
                  std::string("Eksik veya geçersiz alan: ") + c.field);
    }

    // Every form the devices send, and what they leave out or send as null, is kept.
    const struct {
        const char *name;
        // The registration comes first, so s-1 exists for the rows that refer to it, and the
        // deletion comes last, so the others meet a student who is not deleted. Null is accepted
        // for tc, yet lesson_schedule and education_policy may be left out but not sent as null,
        // as the refused rows show.
        Json event;
    } kept[] = {
        {"a registration", registered},
        {"a student's change at an offset, its optional fields null",
         with(with(with(studentUpdate, "/occurred_at", "2026-01-01T12:30:00.5+03:00"), "/payload/tc", nullptr),
              "/payload/registration_date", "2026-01-05T09:00:00")},
        {"a plan with its policy and lessons", planned},
        {"a plan without them", without(without(planned, "/payload/lesson_schedule"), "/payload/education_policy")},
        {"a school", school},
        {"a service with its policy", service},
        {"a branch", branch},
        {"a payment paid on a day", payment},
        {"a mark", mark},
        {"a plan's completion", completion},
        {"a message", message},
        {"one's own table layout", layout},
        {"a deletion with nothing but its time", pushedEvent("d", "student", "s-1", "student.deleted", Json::object())},
    };
    for (const auto &c : kept) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pushed(with(c.event, "/id", "k-" + std::to_string(++n))), "accepted");
    }
    // No device pulls a refused one.
    const std::vector<std::string> feed = pulledIds(admin);
    // The count proves that every kept event arrived and, with the prefix check below, that no
    // refused one did. It holds because the set-up pushes nothing in this fixture.
    EXPECT_EQ(feed.size(), std::size(kept));
    // rfind with position 0 can match at the start alone, which makes it a prefix test.
    EXPECT_TRUE(std::none_of(feed.begin(), feed.end(), [](const std::string &id) { return id.rfind("x-", 0) == 0; }));
    // An event id longer than the devices' ids would travel to every device.
    EXPECT_EQ(pushed(with(studentUpdate, "/id", std::string(65, 'e'))), "Eksik veya geçersiz alan: id");
    // 64 characters is the last length accepted. This push has to follow the feed count, which it
    // would raise by one.
    EXPECT_EQ(pushed(with(studentUpdate, "/id", std::string(64, 'e'))), "accepted");
}

// A boundary test in one large push: each row goes in twice, with a value that must be kept and
// one that must be refused, and the answers and the feed are then compared with lists built
// alongside.
TEST_F(EventPayloadsTest, AValueNoDeviceWritesIsRefusedAloneAndOneWithinTheDevicesBoundsIsKept)
{
    // Kept in 64 bits so that most + 1 is computed in the width an amount is held in.
    const std::int64_t most = kav::kMaxMoneyCents;
    // Zero months is what makes a plan open-ended. Its price is then that of a lesson and must be
    // at least 1, while a plan with months may cost 0. The schedule is taken out so that these
    // rows test the months and the price alone.
    const Json openEnded = with(with(without(planned, "/payload/lesson_schedule"), "/payload/months", 0),
                                "/payload/total_price_cents", 100);
    // Two day counts match the plan's two months, so lesson month 2 is within the plan and 3 is
    // not. date already sits on the calendar's last day, which leaves original_date to decide its
    // row.
    const Json lessonsIn =
        with(with(planned, "/payload/monthly_days", {4, 4}), "/payload/lesson_schedule/0/date", "2100-12-31");
    // Starts with a full name alone; rows add a first name, relation, status or other field to it.
    const Json guardian = pushedEvent("g", "guardian", "g-2", "guardian.created",
                                      {{"student_id", "s-1"}, {"branch_id", kBranch}, {"full_name", "Veli Yılmaz"}});
    const Json profession = pushedEvent("f", "profession", "f-1", "profession.created", {{"name", "Mühendis"}});
    const Json status = pushedEvent("e", "student", "s-1", "student.status_changed",
                                    {{"student_id", "s-1"}, {"branch_id", kBranch}, {"education_status", "completed"}});
    // An int because letters() takes one; the constant itself is shared with the code under test,
    // so the rows follow it if it changes.
    const int free = int(kav::contract::kMaxFreeText);
    const std::string uuid = "3f2b8c1e-9a4d-4e6f-8b2a-1c3d5e7f9a0b";
    // Exactly at the limit, so one more letter is too long. The same id is given to a plan at the
    // head of the push, for the rows whose marks and payments refer to it.
    const std::string longestId(kav::contract::kMaxIdLength, 'a');
    // The ids differ by index, so the list of 101 is refused for its length and not for a repeated
    // guardian.
    auto guardians = [](int count) {
        Json list = Json::array();
        for (int i = 0; i < count; ++i)
            list.push_back({{"id", "g-" + std::to_string(i)}, {"first_name", "Veli"}});
        return list;
    };
    // Counted as the devices count: "ş" is one character and two bytes.
    auto letters = [](int length) {
        // letters(80) is 80 characters but 160 bytes in UTF-8. A check that counted bytes would
        // refuse the value within the bound, so such rows also prove the unit of the count.
        std::string s;
        for (int i = 0; i < length; ++i)
            s += "ş";
        return s;
    };

    // Each bound with a value just within it and one just beyond.
    const struct {
        const char *name;
        Json event;
        // Where the value goes, as a JSON pointer. A field the event lacks is added there.
        const char *at;
        // The outermost value that is still kept. A registered guardian's name is bounded as a
        // whole: "Veli", a space and 135 letters make 4 + 1 + 135 = 140, the same limit a
        // guardian's full_name has. The plan's total hours may reach 24 x 31 x 120 = 89280 and a
        // month's 24 x 31 = 744.
        Json inside;
        // The nearest refused value in most rows. Dates differ by kind: a plan may start on
        // 2101-01-01 and a payment may fall at 21:00 UTC on 1899-12-31, a little outside the years
        // 1900 to 2100, so that an offset does not push a valid day out. A mark's day has no such
        // slack and is refused at 2101-01-01.
        Json beyond;
        // Not always the path that was changed. A bad value inside a policy is reported as
        // payload.education_policy, and a lesson's month or day out of range as
        // payload.lesson_schedule, without the position.
        const char *field;
    } bounds[] = {
        {"a payment of less than a kuruş", payment, "/payload/amount_cents", 1, 0, "payload.amount_cents"},
        {"a payment above the largest amount", payment, "/payload/amount_cents", most, most + 1,
         "payload.amount_cents"},
        {"a negative price", planned, "/payload/total_price_cents", 0, -1, "payload.total_price_cents"},
        {"a price above the largest amount", planned, "/payload/total_price_cents", most, most + 1,
         "payload.total_price_cents"},
        {"an open-ended plan's lesson priced 0", openEnded, "/payload/total_price_cents", 1, 0,
         "payload.total_price_cents"},
        {"a negative deposit", planned, "/payload/deposit_cents", 0, -1, "payload.deposit_cents"},
        {"a registered deposit above the largest amount", registered, "/payload/enrollments/0/deposit_cents", most,
         most + 1, "payload.enrollments[0].deposit_cents"},
        {"a completed plan's negative price", completion, "/payload/total_price_cents", 0, -1,
         "payload.total_price_cents"},
        {"negative months", openEnded, "/payload/months", 0, -1, "payload.months"},
        {"months beyond the plan editor's", planned, "/payload/months", 120, 121, "payload.months"},
        {"a registered plan's months", registered, "/payload/enrollments/0/months", 120, 121,
         "payload.enrollments[0].months"},
        {"negative plan hours", planned, "/payload/total_hours", 0, -1, "payload.total_hours"},
        {"plan hours beyond the largest plan's", planned, "/payload/total_hours", 24 * 31 * 120, 24 * 31 * 120 + 1,
         "payload.total_hours"},
        {"month hours beyond the largest month's", planned, "/payload/monthly_hours", 24 * 31, 24 * 31 + 1,
         "payload.monthly_hours"},
        {"a lesson month without days", planned, "/payload/monthly_days", {1, 4}, {0, 4}, "payload.monthly_days"},
        {"a lesson month of more days than a month",
         registered,
         "/payload/enrollments/0/monthly_days",
         {31},
         {32},
         "payload.enrollments[0].monthly_days"},
        {"a lesson day of no hours", planned, "/payload/education_policy/hours_per_day", 1, 0,
         "payload.education_policy"},
        {"a lesson day of more hours than a day", service, "/payload/education_policy/hours_per_day", 24, 25,
         "payload.education_policy"},
        {"a payment interval beyond the policy's", planned, "/payload/education_policy/payment_every", 7440, 7441,
         "payload.education_policy"},
        {"a monthly warning beyond a month", planned, "/payload/education_policy/warning_before", 31, 32,
         "payload.education_policy"},
        {"a lesson in a month the plan lacks", lessonsIn, "/payload/lesson_schedule/0/month", 2, 3,
         "payload.lesson_schedule"},
        {"a lesson beyond the calendar's years", lessonsIn, "/payload/lesson_schedule/0/original_date", "2100-12-31",
         "2101-01-01", "payload.lesson_schedule"},
        {"a mark that clears less than a day", mark, "/payload/hours", -1, -2, "payload.hours"},
        {"a mark of more hours than a day", mark, "/payload/hours", 24, 25, "payload.hours"},
        {"a payment before the pickers' first day", payment, "/payload/paid_at", "1899-12-31T21:00:00Z", "1899-12-30",
         "payload.paid_at"},
        {"a plan starting after their last", planned, "/payload/start_date", "2101-01-01", "2101-01-02",
         "payload.start_date"},
        {"a mark far beyond them", mark, "/payload/attendance_date", "2100-12-31", "+200000-01-01",
         "payload.attendance_date"},
        {"a registration's date", registered, "/payload/registration_date", "2100-12-31T23:59:59-12:00", "2101-01-02",
         "payload.registration_date"},
        {"a branch's name", branch, "/payload/name", letters(120), letters(121), "payload.name"},
        {"a branch's code", branch, "/payload/code", letters(30), letters(31), "payload.code"},
        {"a school's name", school, "/payload/name", letters(190), letters(191), "payload.name"},
        {"a profession's name", profession, "/payload/name", letters(190), letters(191), "payload.name"},
        {"a service's name", service, "/payload/name", letters(190), letters(191), "payload.name"},
        {"a student's first name", studentUpdate, "/payload/first_name", letters(80), letters(81),
         "payload.first_name"},
        {"a student's last name", studentUpdate, "/payload/last_name", letters(80), letters(81), "payload.last_name"},
        {"a registered student's identity number", registered, "/payload/tc", "12345678901", "123456789012",
         "payload.tc"},
        {"a registered guardian's identity number", registered, "/payload/guardians/0/tc", "12345678901",
         "123456789012", "payload.guardians[0].tc"},
        {"a guardian's name", guardian, "/payload/full_name", letters(140), letters(141), "payload.full_name"},
        {"a message's text", message, "/payload/message_content", letters(20000), letters(20001),
         "payload.message_content"},
        // Free texts: the longest a line field takes, which the devices' operations also keep.
        {"a student's notes", studentUpdate, "/payload/notes", letters(free), letters(free + 1), "payload.notes"},
        {"a student's phone", studentUpdate, "/payload/phone", letters(free), letters(free + 1), "payload.phone"},
        {"a student's e-mail", studentUpdate, "/payload/email", letters(free), letters(free + 1), "payload.email"},
        {"a student's address", studentUpdate, "/payload/address", letters(free), letters(free + 1), "payload.address"},
        {"a student's grade", studentUpdate, "/payload/grade_level", letters(free), letters(free + 1),
         "payload.grade_level"},
        {"a registered student's notes", registered, "/payload/notes", letters(free), letters(free + 1),
         "payload.notes"},
        {"a registered guardian's phone", registered, "/payload/guardians/0/phone", letters(free), letters(free + 1),
         "payload.guardians[0].phone"},
        {"a registered guardian's full name", registered, "/payload/guardians/0/last_name", letters(135), letters(136),
         "payload.guardians[0].last_name"},
        {"a registered deposit's receipt", registered, "/payload/enrollments/0/deposit_receipt_no", letters(free),
         letters(free + 1), "payload.enrollments[0].deposit_receipt_no"},
        {"a guardian's business address", guardian, "/payload/business_address", letters(free), letters(free + 1),
         "payload.business_address"},
        {"a guardian's first name", guardian, "/payload/first_name", letters(140), letters(141), "payload.first_name"},
        {"a payment's note", payment, "/payload/note", letters(free), letters(free + 1), "payload.note"},
        {"a payment's receipt number", payment, "/payload/receipt_no", letters(free), letters(free + 1),
         "payload.receipt_no"},
        {"a payment's receiver", payment, "/payload/receiver_name", letters(free), letters(free + 1),
         "payload.receiver_name"},
        {"a payment's receiver's title", payment, "/payload/receiver_title", letters(free), letters(free + 1),
         "payload.receiver_title"},
        {"a payment's receiver's address", payment, "/payload/receiver_address", letters(free), letters(free + 1),
         "payload.receiver_address"},
        {"a branch's phone", branch, "/payload/phone", letters(free), letters(free + 1), "payload.phone"},
        {"a branch's address", branch, "/payload/address", letters(free), letters(free + 1), "payload.address"},
        {"a message's number", message, "/payload/phone_number", letters(free), letters(free + 1),
         "payload.phone_number"},
        {"a table layout's column", layout, "/payload/column_order", Json::array({std::string(64, 'c')}),
         Json::array({std::string(65, 'c')}), "payload.column_order"},
        {"a table layout's width", layout, "/payload/column_widths", Json{{"name", 2000}}, Json{{"name", 2001}},
         "payload.column_widths"},
        {"a registration's guardians", registered, "/payload/guardians", guardians(100), guardians(101),
         "payload.guardians"},
        // Sets: every value a device writes, and none other.
        {"a plan's status", planned, "/payload/status", "cancelled", "zzz", "payload.status"},
        {"a completed plan's status", completion, "/payload/status", "active", "Aktif", "payload.status"},
        {"a completed plan's student", completion, "/payload/student_education_status", "completed", "zzz",
         "payload.student_education_status"},
        {"a student's education status", status, "/payload/education_status", "continuing", "zzz",
         "payload.education_status"},
        {"a payment's method", payment, "/payload/method", "eft_havale", "havale", "payload.method"},
        {"a registered deposit's method", registered, "/payload/enrollments/0/deposit_method", "card", "kart",
         "payload.enrollments[0].deposit_method"},
        {"a guardian's relation", guardian, "/payload/relation", "father", "uncle", "payload.relation"},
        {"a guardian's family status", guardian, "/payload/status", "deceased", "zzz", "payload.status"},
        {"a registered guardian's relation", registered, "/payload/guardians/0/relation", "mother", "aunt",
         "payload.guardians[0].relation"},
        {"a message's recipient", message, "/payload/recipient_type", "other", "teacher", "payload.recipient_type"},
        {"a table layout's table", layout, "/payload/table_name", "students", "payments", "payload.table_name"},
        // Ids and references: the id form the devices write.
        {"a mark's plan", mark, "/payload/enrollment_id", longestId, longestId + "x", "payload.enrollment_id"},
        {"a mark's plan of a megabyte", mark, "/payload/enrollment_id", longestId, std::string(1 << 20, 'x'),
         "payload.enrollment_id"},
        {"a payment's plan of other signs", payment, "/payload/enrollment_id", longestId, "p 1",
         "payload.enrollment_id"},
        {"a student's school", studentUpdate, "/payload/school_id", longestId, longestId + "x", "payload.school_id"},
        {"a plan's service", planned, "/payload/service_id", uuid, "", "payload.service_id"},
        {"a guardian's profession", guardian, "/payload/profession_id", uuid, "meslek/1", "payload.profession_id"},
        {"a change's author", studentUpdate, "/payload/_actor_id", adminId, longestId + "x", "payload._actor_id"},
        {"a student's record id", studentUpdate, "/aggregate_id", "s-1", longestId + "x", "aggregate_id"},
        {"a branch's record id", branch, "/aggregate_id", uuid, "x y", "aggregate_id"},
        {"a mark's day after the calendar's last", mark, "/payload/attendance_date", "2100-12-31T00:00:00Z",
         "2101-01-01T00:00:00Z", "payload.attendance_date"},
        {"a mark's day before its first", mark, "/payload/attendance_date", "1900-01-01T00:00:00Z",
         "1899-12-31T00:00:00Z", "payload.attendance_date"},
    };
    // An event type no device writes, and a rule between records that concurrent edits may break.
    const Json unknown = pushedEvent("z", "zzz", "z-1", "zzz.created", {{"branch_id", kBranch}});
    // A known record kind and a valid payload with an action that does not exist, so the kind
    // alone must not be enough for an event to pass.
    const Json misnamed = pushedEvent("y", "school", "o-1", "school.renamed", {{"name", "Fen Lisesi"}});
    // Both amounts are within their own bounds, yet the deposit of 5000 exceeds the price of 100.
    // It is kept, because two devices editing the amounts at the same time can produce this
    // without either writing a bad value.
    const Json depositAbovePrice =
        with(with(planned, "/payload/total_price_cents", 100), "/payload/deposit_cents", 5000);

    // All in one push, the refused ones among the kept: each is answered alone.
    // The student and a plan of the longest id the rows below name.
    Json events = Json::array({with(registered, "/id", "base"),
                               with(with(planned, "/aggregate_id", longestId), "/id", "base plan")});
    // Grows in step with events; the answers are compared by position, so whatever is added to one
    // must be added to the other in the same place.
    std::vector<std::pair<std::string, std::string>> expected = {{"base", "accepted"}, {"base plan", "accepted"}};
    for (const auto &b : bounds) {
        // A std::string, since two C strings cannot be joined with +. It becomes part of an event
        // id, which may have 64 characters, so with "out: " in front a row's name can have at most
        // 59; a longer one would be refused for its id.
        const std::string name = b.name;
        events.push_back(with(with(b.event, b.at, b.inside), "/id", "in: " + name));
        expected.emplace_back("in: " + name, "accepted");
        // The refused twin directly follows the kept one on the same record, so a refusal that
        // spilled over would show in the next row.
        events.push_back(with(with(b.event, b.at, b.beyond), "/id", "out: " + name));
        expected.emplace_back("out: " + name, std::string("Eksik veya geçersiz alan: ") + b.field);
    }
    // The three pairs have one type, as the list needs: std::pair turns literals of different
    // lengths into const char*.
    for (const auto &[event, answer] :
         {std::pair{unknown, "Eksik veya geçersiz alan: event_type"},
          std::pair{misnamed, "Eksik veya geçersiz alan: event_type"}, std::pair{depositAbovePrice, "accepted"}}) {
        events.push_back(event);
        // These events keep the ids they were built with: z, y and, for the deposit above its
        // price, the p given to planned.
        expected.emplace_back(event["id"].get<std::string>(), answer);
    }
    const Reply r = call("POST", "/api/v1/sync/push", Json{{"device_id", "cihaz-admin"}, {"events", events}}, admin);
    // The answer covers well over a hundred events, so a failure prints just its beginning.
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 500);
    // Fatal, because the loop below reads the results by index and a shorter list would be read
    // past its end.
    ASSERT_EQ(r.json["results"].size(), expected.size());
    // Filled in push order from the expected answers rather than the received ones, so the feed is
    // checked independently of what the push claimed.
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Json &result = r.json["results"][i];
        SCOPED_TRACE(expected[i].first);
        // Answers must come in the order of the events, refused ones included; a shift by one
        // would otherwise blame the wrong row.
        EXPECT_EQ(result["id"], expected[i].first);
        EXPECT_EQ(result["status"] == "rejected" ? result["reason"].get<std::string>()
                                                 : result["status"].get<std::string>(),
                  expected[i].second);
        if (expected[i].second == "accepted")
            kept.push_back(expected[i].first);
    }
    // Only the kept ones reach any device.
    EXPECT_EQ(pulledIds(admin), kept);
}

// A plan saved without a change of its rules writes its stored policy back, which may be
// one the server took beyond the devices' own bounds: equal to the one the plan's last
// kept event holds, it is no new value. Another beyond the bounds is still refused.
TEST_F(EventPayloadsTest, APlansStoredPolicyWrittenBackIsKept)
{
    // hours_per_day is 30, beyond the 24 that a pushed policy may have, so this policy passes only
    // where the plan already holds it.
    const Json wide = {{"version", 1},
                       {"hours_per_day", 30},
                       {"payment_cycle", "hours"},
                       {"payment_every", 20},
                       {"warning_before", 4}};
    // Brings in s-1, the student that the plan events below refer to.
    EXPECT_EQ(pushed(registered), "accepted");
    // As the server took it before the bounds, or from another back-end.
    server->store().transaction([&](SqliteDb &db) {
        // Writes straight to the feed and so skips the checks of the push route, which would
        // refuse this policy. Afterwards the last kept event of p-2 holds it.
        appendToSyncFeed(db, with(with(planned, "/payload/education_policy", wide), "/id", "held"), "cihaz-admin",
                         now.load());
    });
    // The same five members entered in reverse order. Whether a policy is unchanged must depend on
    // its values and not on the order a device writes them in.
    Json reordered = Json::object();
    for (const char *key : {"warning_before", "payment_every", "payment_cycle", "hours_per_day", "version"})
        reordered[key] = wide[key];
    // 30 hours x 31 days x 2 months = 1860, more than the 24 x 31 x 2 = 1488 that two months of
    // whole days have. It is kept, being under the overall limit of 89280, so the plan's hours can
    // follow its wide policy.
    const Json saved = with(with(planned, "/event_type", "enrollment.updated"), "/payload/total_hours", 30 * 31 * 2);
    EXPECT_EQ(pushed(with(with(saved, "/payload/education_policy", wide), "/id", "same")), "accepted");
    // Compared with the event "same" just kept, which holds the policy again; writing it back does
    // not end the allowance.
    EXPECT_EQ(pushed(with(with(saved, "/payload/education_policy", reordered), "/id", "reordered")), "accepted");
    // One member differs, 31 against the stored 30. That makes it a new policy, held to the
    // ordinary bounds, even though the stored one was already beyond them.
    EXPECT_EQ(
        pushed(with(with(with(saved, "/payload/education_policy", wide), "/payload/education_policy/hours_per_day", 31),
                    "/id", "other")),
        "Eksik veya geçersiz alan: payload.education_policy");
    // Another plan does not hold it.
    EXPECT_EQ(
        pushed(with(with(with(saved, "/payload/education_policy", wide), "/aggregate_id", "p-3"), "/id", "elsewhere")),
        "Eksik veya geçersiz alan: payload.education_policy");
}

// Personnel the devices could not store is refused at the admin routes, each field named:
// a device signing that user in would fail on the column.
TEST_F(EventPayloadsTest, TheAdminRoutesKeepEveryFieldWithinTheDevicesColumns)
{
    // A body that is valid as it stands; the rows change one field of it. The address is a
    // parameter so that each user created gets their own.
    auto user = [](const std::string &email) {
        return Json{{"full_name", "Ali Veli"},
                    {"email", email},
                    {"password", "Personel!123"},
                    {"branch_ids", {kBranch}},
                    {"permissions", {"student_edit"}}};
    };
    // 139 one-byte letters and one of two bytes: 140 characters in 141 bytes. Counting bytes would
    // refuse it, and adding "x" makes the 141st character.
    const std::string name140 = std::string(139, 'A') + "ş";
    const struct {
        const char *name;
        const char *at;
        // Kept for its length alone: the permission of 50 letters and the branch id of 64 name
        // nothing that exists here, and the user is still created.
        Json inside;
        Json beyond;
        // The full text of the answer. For permissions and branches it says that the name or id is
        // invalid and gives no limit.
        const char *sentence;
    } fields[] = {
        {"full name", "/full_name", name140, name140 + "x", "Ad Soyad en fazla 140 karakter olabilir."},
        {"identity number", "/tc", "12345678901", "123456789012", "TC Kimlik No en fazla 11 karakter olabilir."},
        {"title", "/title", std::string(32767, 't'), std::string(32768, 't'),
         "Unvan en fazla 32767 karakter olabilir."},
        {"phone", "/phone", std::string(32767, '5'), std::string(32768, '5'),
         "Telefon en fazla 32767 karakter olabilir."},
        {"permission", "/permissions/0", std::string(50, 'p'), std::string(51, 'p'), "Geçersiz yetki adı."},
        {"branch", "/branch_ids/0", std::string(64, 'b'), std::string(65, 'b'), "Geçersiz şube kimliği."},
    };
    int n = 0;
    for (const auto &f : fields) {
        SCOPED_TRACE(f.name);
        // Counts before use, so the first row signs up ic1 and dis1. Every row creates a user who
        // stays, and a reused address could be refused for a reason of its own.
        ++n;
        Json inside = user("ic" + std::to_string(n) + "@kavrion.test");
        inside[Json::json_pointer(f.at)] = f.inside;
        const Reply created = call("POST", "/api/v1/admin/users", inside, admin);
        // The update further down needs this user's id, so the creation has to work before that
        // part means anything.
        EXPECT_EQ(created.status, 201) << created.body.substr(0, 300);
        // A different address from the user just created, so the refusal is for the field and not
        // for an address in use.
        Json beyond = user("dis" + std::to_string(n) + "@kavrion.test");
        beyond[Json::json_pointer(f.at)] = f.beyond;
        const Reply refused = call("POST", "/api/v1/admin/users", beyond, admin);
        EXPECT_EQ(refused.status, 422);
        // value() with a default gives "" when detail is missing, so that shows as a plain
        // mismatch and not as an exception.
        EXPECT_EQ(refused.json.value("detail", ""), f.sentence);
        // An update is held to the same columns.
        httplib::Client client("127.0.0.1", server->port());
        // The update sends the user's own address back with the over-long field, which leaves that
        // field as the one cause of refusal. The body is the one refused on creation, so both
        // routes must give the same sentence.
        const auto updated =
            client.Put("/api/v1/admin/users/" + created.json.value("id", ""), {{"Authorization", "Bearer " + admin}},
                       with(beyond, "/email", inside["email"]).dump(), "application/json");
        // The result is false when no answer arrived at all, and the lines below dereference it,
        // so the test has to stop here in that case.
        ASSERT_TRUE(updated);
        EXPECT_EQ(updated->status, 422);
        EXPECT_EQ(Json::parse(updated->body).value("detail", ""), f.sentence);
    }
}

// Each field within its bound, a registration of many guardians with long texts may still
// weigh more than a pull page carries: the whole payload is bounded too.
TEST_F(EventPayloadsTest, APayloadHeavierThanAPageTakesIsRefused)
{
    // Three texts of 32767 one-byte characters give a guardian 98301 bytes of text. No single text
    // is over its bound, so the weight comes from the number of guardians.
    auto withGuardians = [this](int count) {
        Json list = Json::array();
        for (int i = 0; i < count; ++i)
            list.push_back({{"id", "g-" + std::to_string(i)},
                            {"phone", std::string(32767, 'p')},
                            {"email", std::string(32767, 'e')},
                            {"business_address", std::string(32767, 'a')}});
        return with(registered, "/payload/guardians", list);
    };
    // Each guardian is reckoned at 3 x 32767 + 100 = 98401 bytes, the 100 standing for keys, id
    // and punctuation, which need less. Division rounds down, so this many fit with the rest of
    // the registration.
    const int fitting = int(kav::contract::kMaxPayloadBytes / (3 * 32767 + 100));
    EXPECT_EQ(pushed(with(withGuardians(fitting), "/id", "fits")), "accepted");
    // Two more rather than one, because the rounding and the generous 100 may leave room for
    // another guardian. The reason names the payload as a whole, since no field in it is at fault.
    EXPECT_EQ(pushed(with(withGuardians(fitting + 2), "/id", "heavy")), "Eksik veya geçersiz alan: payload");
}
