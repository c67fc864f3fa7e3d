// Events every device must be able to apply: the push refuses, each alone, an event
// whose time or payload the devices could not read, and keeps them in every form the
// devices send.
#include "route_test_fixture.h"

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
};

} // namespace

TEST_F(EventPayloadsTest, AnEventTheDevicesCouldNotApplyIsRefusedAndEveryFormTheySendIsKept)
{
    const Json studentUpdate = pushedEvent("u", "student", "s-1", "student.updated",
                                           {{"branch_id", kBranch}, {"first_name", "Ada"}, {"last_name", "Yılmaz"}});
    const Json registered = pushedEvent("r", "student", "s-1", "student.registered", registration());
    const Json planned = pushedEvent("p", "enrollment", "p-2", "enrollment.created", plan());
    const Json school = pushedEvent("o", "school", "o-1", "school.created", {{"name", "Fen Lisesi"}});
    const Json service =
        pushedEvent("v", "service", "v-1", "service.created", {{"name", "Kurs"}, {"education_policy", policy()}});
    const Json branch = pushedEvent("b", "branch", "branch-c", "branch.created", {{"name", "Doğu"}, {"code", "DOGU"}});
    const Json payment = pushedEvent("m", "payment", "pay-1", "payment.created",
                                     {{"student_id", "s-1"},
                                      {"branch_id", kBranch},
                                      {"amount_cents", 5000},
                                      {"method", "cash"},
                                      {"paid_at", "2026-01-05"}});
    const Json mark = pushedEvent("a", "attendance", "m-1", "attendance.marked",
                                  {{"student_id", "s-1"}, {"branch_id", kBranch}, {"attendance_date", "2026-01-05"}});
    const Json completion = pushedEvent("c", "enrollment", "p-2", "enrollment.payment_completed",
                                        {{"student_id", "s-1"},
                                         {"total_price_cents", 100},
                                         {"status", "completed"},
                                         {"student_education_status", "continuing"}});
    const Json message = pushedEvent("w", "whatsapp_message", "w-1", "whatsapp_message.recorded",
                                     {{"student_id", "s-1"},
                                      {"branch_id", kBranch},
                                      {"recipient_type", "student"},
                                      {"phone_number", "+905321111111"},
                                      {"message_content", "Merhaba"}});
    const Json layout = pushedEvent("t", "user_table_preference", "t-1", "user_table_preference.updated",
                                    {{"user_id", adminId}, {"branch_id", kBranch}, {"table_name", "students"}});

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
