/*
 * Checks how attendance marks and education policies are read from stored rows, using hand-built
 * structs and no database. Small builders make the marks, the JSON calendar entries and the plans,
 * and tables of named cases feed them to the functions under test. One function counts attended
 * days, the other spreads hours over the plan's months, where a month's cap is its lesson days
 * times the policy's hours per day. The later tests put one policy text on both a plan and a
 * service and expect educationRules() to treat the two alike, whether it returns defaults, returns
 * stored values or throws.
 */
#include "core/database/schema/reference_tables.h"
#include "core/database/store/plan_attendance.h"
#include "core/support/errors.h"

#include <gtest/gtest.h>

#include <optional>

using namespace kav;

namespace {

// A mark as the store keeps it: 00:00 UTC of its day.
db::AttendanceData mark(const QString &plan, const QDate &day, qint64 hours, bool deleted = false)
{
    db::AttendanceData row;
    // Plan, day and hours together form the id, so two marks of one plan on one day stay distinct
    // rows as long as their hours differ, as 3 and 1 do in the same-day case.
    row.id = plan + day.toString(Qt::ISODate) + QString::number(hours);
    row.enrollmentId = plan;
    row.attendanceDate = QDateTime(day, QTime(0, 0), Qt::UTC);
    row.hours = hours;
    // Deletion is a timestamp on a row that stays in the list, so the functions under test have to
    // skip such rows themselves.
    if (deleted)
        row.deletedAt = QDateTime(day, QTime(12, 0), Qt::UTC);
    return row;
}

// Builds one calendar entry as JSON text. The date fills both %3 places, so the lesson counts as
// never moved, and the cancelled flag is the one "false" in the text, which a later test relies
// on.
QString slot(const QString &id, int month, const QString &date)
{
    return QStringLiteral(R"({"id":"%1","month":%2,"date":"%3","original_date":"%3","previous_dates":[],)"
                          R"("cancelled":false,"start_time":null})")
        .arg(id)
        .arg(month)
        .arg(date);
}

// Builds a two-month plan, which is why the expected hour lists below have two entries. A part
// left out stays nullopt, and without a policy the default of 3 hours a day applies.
db::Enrollment plan(const QString &id, std::optional<QString> monthlyDays = {}, std::optional<QString> schedule = {},
                    std::optional<QString> policy = {})
{
    db::Enrollment e;
    e.id = id;
    e.months = 2;
    e.monthlyDays = std::move(monthlyDays);
    e.lessonSchedule = std::move(schedule);
    e.educationPolicy = std::move(policy);
    return e;
}

// The first four dates are the lesson days of the two-month calendar below, two in January and two
// in February. The last one is a January day that no calendar entry names, so its hours count as
// unplanned.
const QDate d1(2025, 1, 6), d2(2025, 1, 13), d3(2025, 2, 3), d4(2025, 2, 10), other(2025, 1, 20);

} // namespace

TEST(PlanAttendedLessons, CountsDistinctLiveDaysWithHours)
{
    const db::Enrollment p = plan(QStringLiteral("p"));
    const struct {
        const char *name;
        std::vector<db::AttendanceData> rows;
        int lessons;
    } cases[] = {
        {"no rows", {}, 0},
        {"two days", {mark("p", d1, 3), mark("p", d2, 2)}, 2},
        {"two marks on one day count once", {mark("p", d1, 3), mark("p", d1, 1)}, 1},
        {"a 0-hour mark is an absence", {mark("p", d1, 0), mark("p", d2, 3)}, 1},
        {"0 and 3 hours on one day", {mark("p", d1, 0), mark("p", d1, 3)}, 1},
        {"deleted rows do not count", {mark("p", d1, 3, true), mark("p", d2, 3)}, 1},
        {"rows of other plans do not count", {mark("q", d1, 3), mark("p", d2, 3)}, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(planAttendedLessons(p, c.rows), c.lessons) << c.name;

    // A mark whose plan id is absent must not match any plan, even though its day is live and has
    // hours.
    db::AttendanceData loose = mark("p", d3, 3);
    loose.enrollmentId.reset();
    EXPECT_EQ(planAttendedLessons(p, {loose}), 0) << "a mark without a plan";
}

// The cap applies to the month and not to the day: 4 hours on 3 February all count, though a
// lesson day is 3. In the first case January is filled by 3 + 3, so the 2 unplanned hours of 20
// January move on to month 2 and make 4 + 2 = 6. Hours on a lesson date do not move on: 4 + 4 in
// January keeps 6 and month 2 stays at 0.
TEST(PlanAttendanceMonthHours, SpreadsLiveRowsOverTheCalendarMonths)
{
    // Two months of 2 lesson days, 3 hours a day: at most 6 hours a month.
    const QString schedule = QStringLiteral("[%1,%2,%3,%4]")
                                 .arg(slot("a", 1, "2025-01-06"), slot("b", 1, "2025-01-13"),
                                      slot("c", 2, "2025-02-03"), slot("d", 2, "2025-02-10"));
    const db::Enrollment p = plan(QStringLiteral("p"), QStringLiteral("2,2"), schedule);
    const struct {
        const char *name;
        std::vector<db::AttendanceData> rows;
        std::optional<QList<int>> hours;
    } cases[] = {
        {"lessons and an unplanned day fill month 2",
         {mark("p", d1, 3), mark("p", d2, 3), mark("p", d3, 4), mark("p", other, 2)},
         QList<int>{6, 6}},
        {"without the unplanned day", {mark("p", d1, 3), mark("p", d2, 3), mark("p", d3, 4)}, QList<int>{6, 4}},
        {"0-hour marks are taken and add nothing",
         {mark("p", d1, 0), mark("p", d3, 3), mark("p", d4, 0)},
         QList<int>{0, 3}},
        {"hours above a month's cap are dropped", {mark("p", d1, 4), mark("p", d2, 4)}, QList<int>{6, 0}},
        {"deleted and foreign rows are left out", {mark("p", d1, 3, true), mark("q", d3, 3)}, QList<int>{0, 0}},
    };
    // The comparison is between optionals, so a plan with a calendar but no usable marks must give
    // a list of zeros and not nullopt.
    for (const auto &c : cases)
        EXPECT_EQ(planAttendanceMonthHours(p, c.rows), c.hours) << c.name;
}

TEST(PlanAttendanceMonthHours, FollowsThePlansHoursPerDay)
{
    // The calendar names a lesson in month 1 only. Month 2 still takes hours, so its room comes
    // from the "1,1" monthly days and not from calendar entries.
    const QString schedule = QStringLiteral("[%1]").arg(slot("a", 1, "2025-01-06"));
    // The constructor takes hours per day, payment interval, warning lead and payment cycle, in
    // that order.
    const QString twoHours = EducationPolicy(2, 8, 2, QStringLiteral("monthly")).encode();
    const db::Enrollment p = plan(QStringLiteral("p"), QStringLiteral("1,1"), schedule, twoHours);
    // Cap 2 a month: 5 hours on the lesson date keep 2, 3 unplanned hours give month 2 its 2.
    EXPECT_EQ(planAttendanceMonthHours(p, {mark("p", d1, 5), mark("p", other, 3)}), (QList<int>{2, 2}));
}

TEST(PlanAttendanceMonthHours, AbsentWithoutLiveLessonsOrMonthlyDays)
{
    const QString live = QStringLiteral("[%1]").arg(slot("a", 1, "2025-01-06"));
    // The text is copied first because replace() edits in place. Swapping "false" for "true"
    // touches just the cancelled flag, so this entry differs from the live one in nothing else.
    const QString cancelled = QString(live).replace(QStringLiteral("false"), QStringLiteral("true"));
    // The mark would count under a complete plan, so each nullopt below is caused by the plan's
    // own data.
    const std::vector<db::AttendanceData> rows{mark("p", d1, 3)};
    EXPECT_EQ(planAttendanceMonthHours(plan("p", QStringLiteral("2,2")), rows), std::nullopt) << "no calendar";
    EXPECT_EQ(planAttendanceMonthHours(plan("p", QStringLiteral("2,2"), QStringLiteral("[]")), rows), std::nullopt)
        << "empty calendar";
    EXPECT_EQ(planAttendanceMonthHours(plan("p", QStringLiteral("2,2"), cancelled), rows), std::nullopt)
        << "only cancelled lessons";
    EXPECT_EQ(planAttendanceMonthHours(plan("p", std::nullopt, live), rows), std::nullopt) << "no monthly days";
    // One unreadable entry voids the whole result; the valid "2" for month 1 does not yield a
    // partial list.
    EXPECT_EQ(planAttendanceMonthHours(plan("p", QStringLiteral("2,x"), live), rows), std::nullopt)
        << "unreadable monthly days";
}

TEST(EducationRules, DecodesTheStoredPolicyOfPlansAndServices)
{
    const EducationPolicy hours(4, 10, 3, QStringLiteral("hours"));
    const struct {
        const char *name;
        std::optional<QString> text;
        EducationPolicy rules;
    } cases[] = {
        {"none", std::nullopt, EducationPolicy()},
        {"empty text", QString(), EducationPolicy()},
        {"empty string literal", QStringLiteral(""), EducationPolicy()},
        {"stored policy", hours.encode(), hours},
    };
    for (const auto &c : cases) {
        // This local hides the plan() helper inside the loop, so the helper cannot be called here.
        db::Enrollment plan;
        plan.educationPolicy = c.text;
        db::Service service;
        service.educationPolicy = c.text;
        EXPECT_EQ(plan.educationRules(), c.rules) << c.name;
        EXPECT_EQ(service.educationRules(), c.rules) << c.name;
    }
    // The cases above compare against a default-built policy and would follow any change to the
    // defaults. These literals pin the actual values, and the 6-hour cap in the month test depends
    // on the 3 hours a day.
    EXPECT_EQ(db::Enrollment().educationRules().hoursPerDay(), 3);
    EXPECT_EQ(db::Enrollment().educationRules().paymentCycle(), QStringLiteral("monthly"));
    EXPECT_EQ(db::Enrollment().educationRules().paymentEvery(), 8);
    EXPECT_EQ(db::Enrollment().educationRules().warningBefore(), 2);
}

// A policy kept as the server holds it may lie outside this device's bounds
// (its own forms would refuse it): read all the same, its values as stored.
TEST(EducationRules, ReadsAPolicyBeyondThisDevicesBoundsAsStored)
{
    // Hours per day have a lower limit but no upper one: 0 and -3 both read as 1, while 30 stays
    // 30. A warning lead of 9 against a payment interval of 8 is kept too. The last text lists its
    // keys in another order, so reading must go by name.
    const struct {
        const char *name;
        QString text;
        EducationPolicy rules;
    } cases[] = {
        // Rules divide by the hours of a lesson day: none reads as one.
        {"no hours a day",
         QStringLiteral(R"({"version":1,"hours_per_day":0,"payment_cycle":"monthly",)"
                        R"("payment_every":8,"warning_before":2})"),
         EducationPolicy(1, 8, 2, QStringLiteral("monthly"))},
        {"fewer than no hours a day",
         QStringLiteral(R"({"version":1,"hours_per_day":-3,"payment_cycle":"monthly",)"
                        R"("payment_every":8,"warning_before":2})"),
         EducationPolicy(1, 8, 2, QStringLiteral("monthly"))},
        {"more hours a day than a day has",
         QStringLiteral(R"({"version":1,"hours_per_day":30,"payment_cycle":"hours",)"
                        R"("payment_every":20,"warning_before":4})"),
         EducationPolicy(30, 20, 4, QStringLiteral("hours"))},
        {"warned after the payment",
         QStringLiteral(R"({"payment_every":8,"warning_before":9,"version":1,"payment_cycle":"days",)"
                        R"("hours_per_day":2})"),
         EducationPolicy(2, 8, 9, QStringLiteral("days"))},
    };
    for (const auto &c : cases) {
        db::Enrollment plan;
        plan.educationPolicy = c.text;
        db::Service service;
        service.educationPolicy = c.text;
        EXPECT_EQ(plan.educationRules(), c.rules) << c.name;
        EXPECT_EQ(service.educationRules(), c.rules) << c.name;
    }
}

TEST(EducationRules, RefusesAMalformedStoredPolicy)
{
    const struct {
        const char *name;
        QString text;
        QString message;
    } invalid[] = {
        {"unknown version",
         QStringLiteral(R"({"version":2,"hours_per_day":3,"payment_cycle":"monthly",)"
                        R"("payment_every":8,"warning_before":2})"),
         QStringLiteral("Desteklenmeyen veya eksik eğitim kuralı.")},
    };
    for (const auto &c : invalid) {
        db::Enrollment plan;
        plan.educationPolicy = c.text;
        db::Service service;
        service.educationPolicy = c.text;
        // A try block is used instead of a throw macro because the message itself is compared.
        // ADD_FAILURE does not end the test, so the service is still checked when the plan wrongly
        // accepts the text.
        try {
            (void)plan.educationRules();
            ADD_FAILURE() << c.name << ": plan accepted";
        } catch (const ArgumentError &e) {
            EXPECT_EQ(e.message(), c.message) << c.name;
        }
        try {
            (void)service.educationRules();
            ADD_FAILURE() << c.name << ": service accepted";
        } catch (const ArgumentError &e) {
            EXPECT_EQ(e.message(), c.message) << c.name;
        }
    }
    db::Service service;
    // Blank text is not treated as missing: two spaces must throw and not fall back to the default
    // policy. These last two checks accept any exception type, since they fix only that reading
    // fails.
    service.educationPolicy = QStringLiteral("  ");
    EXPECT_ANY_THROW((void)service.educationRules()) << "blank text is not JSON";
    service.educationPolicy = QStringLiteral("[]");
    EXPECT_ANY_THROW((void)service.educationRules()) << "not an object";
}
