// Events every device must be able to apply: the push refuses, each alone, an event
// whose time or payload the devices could not read, and keeps them in every form the
// devices send.
#include "route_test_fixture.h"

#include "core/formatters/money_text.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kav::devserver;
using namespace kav::devserver::test;

namespace {

const std::string kBranch = "branch-a";

Json policy()
{
    return {{"version", 1},
            {"hours_per_day", 2},
            {"payment_cycle", "monthly"},
            {"payment_every", 1},
            {"warning_before", 3}};
}

Json slot()
{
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
    event[Json::json_pointer(at)] = value;
    return event;
}

// The event with the field at the JSON pointer left out.
Json without(Json event, const std::string &at)
{
    const Json::json_pointer pointer(at);
    event[pointer.parent_pointer()].erase(pointer.back());
    return event;
}

class EventPayloadsTest : public RouteTest {
protected:
    void SetUp() override
    {
        RouteTest::SetUp();
        admin = token("cihaz-admin");
        adminId = call("GET", "/api/v1/auth/me", std::nullopt, admin).json["id"].get<std::string>();
        studentUpdate = pushedEvent("u", "student", "s-1", "student.updated",
                                    {{"branch_id", kBranch}, {"first_name", "Ada"}, {"last_name", "Yılmaz"}});
        registered = pushedEvent("r", "student", "s-1", "student.registered", registration());
        planned = pushedEvent("p", "enrollment", "p-2", "enrollment.created", plan());
        school = pushedEvent("o", "school", "o-1", "school.created", {{"name", "Fen Lisesi"}});
        service =
            pushedEvent("v", "service", "v-1", "service.created", {{"name", "Kurs"}, {"education_policy", policy()}});
        branch = pushedEvent("b", "branch", "branch-c", "branch.created", {{"name", "Doğu"}, {"code", "DOGU"}});
        payment = pushedEvent("m", "payment", "pay-1", "payment.created",
                              {{"student_id", "s-1"},
                               {"branch_id", kBranch},
                               {"amount_cents", 5000},
                               {"method", "cash"},
                               {"paid_at", "2026-01-05"}});
        mark = pushedEvent("a", "attendance", "m-1", "attendance.marked",
                           {{"student_id", "s-1"}, {"branch_id", kBranch}, {"attendance_date", "2026-01-05"}});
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

TEST_F(EventPayloadsTest, AnEventTheDevicesCouldNotApplyIsRefusedAndEveryFormTheySendIsKept)
{
    // Even a superadmin's: what the devices cannot read stops them all.
    const struct {
        const char *name;
        Json event;
        const char *field;
    } refused[] = {
        {"a time that is no date", with(studentUpdate, "/occurred_at", "yarın"), "occurred_at"},
        {"a time without a zone", with(studentUpdate, "/occurred_at", "2026-01-01T10:00:00"), "occurred_at"},
        {"a day without a time", with(studentUpdate, "/occurred_at", "2026-01-01"), "occurred_at"},
        {"a day no calendar has", with(studentUpdate, "/occurred_at", "2026-02-29T10:00:00Z"), "occurred_at"},
        {"a zone beyond any", with(studentUpdate, "/occurred_at", "2026-01-01T10:00:00+15:00"), "occurred_at"},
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
    int n = 0;
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pushed(with(c.event, "/id", "x-" + std::to_string(++n))),
                  std::string("Eksik veya geçersiz alan: ") + c.field);
    }

    // Every form the devices send, and what they leave out or send as null, is kept.
    const struct {
        const char *name;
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
    EXPECT_EQ(feed.size(), std::size(kept));
    EXPECT_TRUE(std::none_of(feed.begin(), feed.end(), [](const std::string &id) { return id.rfind("x-", 0) == 0; }));
}

TEST_F(EventPayloadsTest, AValueNoDeviceWritesIsRefusedAloneAndOneWithinTheDevicesBoundsIsKept)
{
    const std::int64_t most = kav::kMaxMoneyCents;
    const Json openEnded = with(with(without(planned, "/payload/lesson_schedule"), "/payload/months", 0),
                                "/payload/total_price_cents", 100);
    const Json lessonsIn =
        with(with(planned, "/payload/monthly_days", {4, 4}), "/payload/lesson_schedule/0/date", "2100-12-31");
    const Json guardian = pushedEvent("g", "guardian", "g-2", "guardian.created",
                                      {{"student_id", "s-1"}, {"branch_id", kBranch}, {"full_name", "Veli Yılmaz"}});
    const Json profession = pushedEvent("f", "profession", "f-1", "profession.created", {{"name", "Mühendis"}});
    // Counted as the devices count: "ş" is one character and two bytes.
    auto letters = [](int length) {
        std::string s;
        for (int i = 0; i < length; ++i)
            s += "ş";
        return s;
    };

    // Each bound with a value just within it and one just beyond.
    const struct {
        const char *name;
        Json event;
        const char *at;
        Json inside;
        Json beyond;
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
    };
    // An event type no device writes, and a rule between records that concurrent edits may break.
    const Json unknown = pushedEvent("z", "zzz", "z-1", "zzz.created", {{"branch_id", kBranch}});
    const Json misnamed = pushedEvent("y", "school", "o-1", "school.renamed", {{"name", "Fen Lisesi"}});
    const Json depositAbovePrice =
        with(with(planned, "/payload/total_price_cents", 100), "/payload/deposit_cents", 5000);

    // All in one push, the refused ones among the kept: each is answered alone.
    Json events = Json::array({with(registered, "/id", "base")});
    std::vector<std::pair<std::string, std::string>> expected = {{"base", "accepted"}};
    for (const auto &b : bounds) {
        const std::string name = b.name;
        events.push_back(with(with(b.event, b.at, b.inside), "/id", "in: " + name));
        expected.emplace_back("in: " + name, "accepted");
        events.push_back(with(with(b.event, b.at, b.beyond), "/id", "out: " + name));
        expected.emplace_back("out: " + name, std::string("Eksik veya geçersiz alan: ") + b.field);
    }
    for (const auto &[event, answer] :
         {std::pair{unknown, "Eksik veya geçersiz alan: event_type"},
          std::pair{misnamed, "Eksik veya geçersiz alan: event_type"}, std::pair{depositAbovePrice, "accepted"}}) {
        events.push_back(event);
        expected.emplace_back(event["id"].get<std::string>(), answer);
    }
    const Reply r = call("POST", "/api/v1/sync/push", Json{{"device_id", "cihaz-admin"}, {"events", events}}, admin);
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 500);
    ASSERT_EQ(r.json["results"].size(), expected.size());
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Json &result = r.json["results"][i];
        SCOPED_TRACE(expected[i].first);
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
