// The fields each event type's payload must hold for the devices to apply it, their
// types, and the bounds the devices' own forms and operations keep them within: what no
// device writes, every device would store and every screen would read. Rules between
// records (a deposit above a price another device lowered meanwhile) are not judged here:
// concurrent edits may break them, and only a device's own edit checks them.
#include "devserver/event_payloads.h"

#include "core/database/schema/schema.h"
#include "core/education/education_policy.h"
#include "core/education/lesson_schedule.h"
#include "core/finance/education_pricing.h"
#include "core/finance/installment_schedule.h"
#include "core/formatters/money_text.h"
#include "core/support/errors.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <regex>
#include <tuple>
#include <vector>

namespace kav::devserver {

namespace {

std::string invalid(const std::string &path)
{
    return "Eksik veya geçersiz alan: " + path;
}

// ---- Instants

bool leapYear(long long year)
{
    // The calendar has no year 0: the year before 1 (written -1) is a leap year.
    if (year < 1)
        ++year;
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

bool validDate(long long year, int month, int day)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year == 0 || month < 1 || month > 12 || day < 1)
        return false;
    return day <= kDays[month - 1] + (month == 2 && leapYear(year) ? 1 : 0);
}

struct InstantForm {
    bool time = false;
    bool zone = false;
    std::tuple<long long, int, int> day; // year, month and day as written
};

bool allDigits(const std::string &text, size_t from, size_t count)
{
    return std::all_of(text.begin() + from, text.begin() + from + count, [](char c) { return c >= '0' && c <= '9'; });
}

int digits(const std::string &text, size_t from, size_t count)
{
    int value = 0;
    for (size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "2026-01-31T09:05:00Z" with an optional fraction: what the devices themselves send,
// read without the general form's expression.
bool isCommonUtcForm(const std::string &text)
{
    const size_t n = text.size();
    if (n < 20 || text[n - 1] != 'Z' || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':')
        return false;
    const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return false;
    if (n > 20 && (text[19] != '.' || n == 21 || !allDigits(text, 20, n - 21)))
        return false;
    return validDate(year, month, day) && hour <= 23 && minute <= 59 && second <= 59;
}

std::tuple<long long, int, int> writtenDay(const std::string &text)
{
    return {digits(text, 0, 4), digits(text, 5, 2), digits(text, 8, 2)};
}

// The forms the devices read as an instant: a date, or a date and time, either with
// or without separators and with or without a zone (without one: the device's own
// local time). No device holds a zone more than 14 hours off UTC.
std::optional<InstantForm> instantForm(const std::string &text)
{
    if (isCommonUtcForm(text))
        return InstantForm{true, true, writtenDay(text)};
    static const std::regex form(
        R"(^\s*([+-]?\d{4,6})-?(\d\d)-?(\d\d))"
        R"((?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?\s*(Z|z|[+-]\d\d(?::?\d\d)?)?)?\s*$)");
    std::smatch m;
    if (!std::regex_match(text, m, form))
        return std::nullopt;
    const std::tuple<long long, int, int> day{std::stoll(m.str(1)), std::stoi(m.str(2)), std::stoi(m.str(3))};
    if (!validDate(std::get<0>(day), std::get<1>(day), std::get<2>(day)))
        return std::nullopt;
    auto part = [&m](int i) { return m[i].matched ? std::stoi(m.str(i)) : 0; };
    if (part(4) > 23 || part(5) > 59 || part(6) > 59)
        return std::nullopt;
    const std::string zone = m.str(8);
    if (zone.size() > 1) {
        std::string offset = zone.substr(1);
        offset.erase(std::remove(offset.begin(), offset.end(), ':'), offset.end());
        const int hours = std::stoi(offset.substr(0, 2));
        const int minutes = offset.size() > 2 ? std::stoi(offset.substr(2, 2)) : 0;
        if (minutes > 59 || hours * 60 + minutes > 14 * 60)
            return std::nullopt;
    }
    return InstantForm{m[4].matched, m[8].matched, day};
}

// ---- Fields

bool isSpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Whether the (valid UTF-8) text holds more than white space: the devices trim a name.
bool hasContent(const std::string &text)
{
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x7f >> length);
        for (size_t k = 1; k < length && i + k < text.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        if (!isSpace(c))
            return true;
        i += length;
    }
    return false;
}

bool isInt32(const Json &value)
{
    if (!value.is_number_integer())
        return false;
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int32_t>::max());
    const auto v = value.get<std::int64_t>();
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// An education policy as the devices write it: version 1 and its four settings, each
// within the range the policy fields allow.
bool isPolicy(const Json &value)
{
    try {
        EducationPolicy::fromJson(value);
        return true;
    } catch (const AppError &) {
        return false;
    }
}

// ---- Bounds: what the devices' own forms and operations let a user write

// A plan runs at most the longest a device writes (0: open-ended, priced by the lesson). The
// devices' forms and checks keep the rest as bare numbers, so they are named here: a lesson
// day has at most 24 hours and a month at most 31 lesson days; a day's attendance is -1
// (cleared) to 24 hours; a message holds at most 20,000 characters.
constexpr std::int64_t kMaxPlanMonths = kLongestPlanMonths;
constexpr std::int64_t kMaxHoursPerDay = 24;
constexpr std::int64_t kMaxLessonDays = 31;
constexpr std::int64_t kFewestMarkHours = -1;
constexpr qsizetype kMaxMessageLength = 20000;
// The date pickers' widest range, 1900-01-01 to 2100-12-31, and a day either side: a
// picked day's local midnight is sent in UTC.
const std::tuple<long long, int, int> kFirstDay{1899, 12, 31};
const std::tuple<long long, int, int> kLastDay{2101, 1, 1};

// Whether a field's value (none: left out or null) in its record keeps the devices' bound.
using Bound = std::function<bool(const Json *value, const Json &record)>;

// A whole number from `least` to `most` (JSON reads a number without a sign as unsigned).
bool within(const Json &value, std::int64_t least, std::int64_t most)
{
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        return v <= std::uint64_t(most) && std::int64_t(v) >= least;
    }
    return value.is_number_integer() && value.get<std::int64_t>() >= least && value.get<std::int64_t>() <= most;
}

Bound range(std::int64_t least, std::int64_t most)
{
    return [least, most](const Json *value, const Json &) { return !value || within(*value, least, most); };
}

// Text of at most `most` characters, counted as the devices count them (UTF-16 units).
bool shortEnough(const Json *value, qsizetype most)
{
    return !value || !value->is_string() ||
           QString::fromStdString(value->get_ref<const std::string &>()).size() <= most;
}

// The length the devices' table gives the column.
template <typename Row> Bound columnLength(const char *column)
{
    return [column](const Json *value, const Json &) {
        return shortEnough(value, db::TableTraits<Row>::info().column(QString::fromLatin1(column)).maxLength.value());
    };
}

// A day the date pickers offer.
bool pickedDay(const Json *value, const Json &)
{
    if (!value)
        return true;
    const auto form = instantForm(value->get_ref<const std::string &>());
    return form && form->day >= kFirstDay && form->day <= kLastDay;
}

// A plan's price; an open-ended plan's is the price of a lesson, at least a kuruş.
bool planPrice(const Json *value, const Json &plan)
{
    const auto months = plan.find("months");
    const bool openEnded = months != plan.end() && within(*months, 0, 0);
    return value ? within(*value, openEnded ? 1 : 0, kMaxMoneyCents) : !openEnded;
}

// A plan's lesson days: a count for each of its months, none for an open-ended plan.
std::optional<QList<int>> lessonDayList(const Json &value)
{
    if (!value.is_array() || value.size() > std::size_t(kMaxPlanMonths))
        return std::nullopt;
    QList<int> days;
    for (const Json &count : value) {
        if (!within(count, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()))
            return std::nullopt;
        days.append(count.get<int>());
    }
    if (!days.isEmpty() && !hasMonthlyDayBreakdown(int(days.size()), days))
        return std::nullopt;
    return days;
}

bool lessonDays(const Json *value, const Json &)
{
    return !value || lessonDayList(*value);
}

// A plan's lessons as a device's own save checks them (without the history it keeps):
// against the plan's lesson days, or against the largest plan's when it sends none.
bool lessonCalendar(const Json *value, const Json &plan)
{
    if (!value)
        return true;
    QList<int> days(kMaxPlanMonths, int(kMaxLessonDays));
    if (const auto given = plan.find("monthly_days"); given != plan.end() && !given->is_null())
        days = lessonDayList(*given).value_or(QList<int>());
    try {
        validateLessonSchedule(lessonScheduleFromJson(*value), days);
        return true;
    } catch (const AppError &) {
        return false;
    }
}

const Bound kAmount = range(1, kMaxMoneyCents);
const Bound kMoney = range(0, kMaxMoneyCents);
const Bound kMonths = range(0, kMaxPlanMonths);
const Bound kPlanHours = range(0, kMaxHoursPerDay *kMaxLessonDays *kMaxPlanMonths);
const Bound kMonthHours = range(0, kMaxHoursPerDay *kMaxLessonDays);
const Bound kMarkHours = range(kFewestMarkHours, kMaxHoursPerDay);
const Bound kMessageLength = [](const Json *value, const Json &) { return shortEnough(value, kMaxMessageLength); };

enum class Kind {
    Id,              // text with something in it
    Name,            // text with more than white space in it
    Text,            // text
    OptionalText,    // text, null or left out
    Integer,         // a whole number
    Int32,           // a whole number within 32 bits
    OptionalInteger, // a whole number, null or left out
    OptionalBool,    // true or false, null or left out
    Instant,         // a date or date-time text, null or left out
    OptionalList,    // a list of anything, null or left out
    IntegerList,     // a list of whole numbers, null or left out
    TextList,        // a list of texts, null or left out
    Objects,         // a list of objects with the item fields, null or left out
    SentObjects,     // the same, but never null
    Policy,          // an education policy, null or left out
    SentPolicy,      // an education policy, left out but never null
};

struct Field {
    const char *key;
    Kind kind;
    const std::vector<Field> *items = nullptr; // the fields of a list's objects
    Bound bound = {};                          // none: any value of the kind
};
using Fields = std::vector<Field>;

bool allOf(const Json &list, bool (*take)(const Json &))
{
    return list.is_array() && std::all_of(list.begin(), list.end(), take);
}

// The path of the object's first field that is missing or of the wrong type, or none.
std::optional<std::string> fieldRefusal(const Json &object, const Fields &fields, const std::string &path)
{
    for (const Field &f : fields) {
        const std::string at = path + "." + f.key;
        const auto it = object.find(f.key);
        const bool sent = it != object.end();
        const bool given = sent && !it->is_null();
        bool fits = true;
        switch (f.kind) {
        case Kind::Id:
            fits = given && it->is_string() && !it->get_ref<const std::string &>().empty();
            break;
        case Kind::Name:
            fits = given && it->is_string() && hasContent(it->get_ref<const std::string &>());
            break;
        case Kind::Text:
            fits = given && it->is_string();
            break;
        case Kind::OptionalText:
            fits = !given || it->is_string();
            break;
        case Kind::Integer:
            fits = given && it->is_number_integer();
            break;
        case Kind::Int32:
            fits = given && isInt32(*it);
            break;
        case Kind::OptionalInteger:
            fits = !given || it->is_number_integer();
            break;
        case Kind::OptionalBool:
            fits = !given || it->is_boolean();
            break;
        case Kind::Instant:
            fits = !given || (it->is_string() && instantForm(it->get_ref<const std::string &>()));
            break;
        case Kind::OptionalList:
            fits = !given || it->is_array();
            break;
        case Kind::IntegerList:
            fits = !given || allOf(*it, [](const Json &v) { return v.is_number_integer(); });
            break;
        case Kind::TextList:
            fits = !given || allOf(*it, [](const Json &v) { return v.is_string(); });
            break;
        case Kind::Policy:
            fits = !given || isPolicy(*it);
            break;
        case Kind::SentPolicy:
            fits = !sent || isPolicy(*it);
            break;
        case Kind::Objects:
        case Kind::SentObjects:
            if (f.kind == Kind::Objects ? !given : !sent)
                break;
            if (!it->is_array()) {
                fits = false;
                break;
            }
            for (size_t i = 0; i < it->size(); ++i) {
                const std::string item = at + "[" + std::to_string(i) + "]";
                if (!(*it)[i].is_object())
                    return invalid(item);
                if (auto refusal = fieldRefusal((*it)[i], *f.items, item))
                    return refusal;
            }
            break;
        }
        if (!fits || (f.bound && !f.bound(given ? &*it : nullptr, object)))
            return invalid(at);
    }
    return std::nullopt;
}

using K = Kind;

const Fields kDeletedAt = {{"deleted_at", K::Instant}};
const Fields kUpdatedAt = {{"updated_at", K::Instant}};
const Fields kLiveness = {{"updated_at", K::Instant}, {"deleted_at", K::Instant}};
const Fields kBranch = {{"name", K::Name, nullptr, columnLength<db::Branche>("name")},
                        {"code", K::Name, nullptr, columnLength<db::Branche>("code")},
                        {"phone", K::OptionalText},
                        {"address", K::OptionalText},
                        {"is_active", K::OptionalBool},
                        {"updated_at", K::Instant},
                        {"deleted_at", K::Instant}};
template <typename Row> Fields lookup()
{
    return {
        {"name", K::Name, nullptr, columnLength<Row>("name")}, {"updated_at", K::Instant}, {"deleted_at", K::Instant}};
}
const Fields kSchool = lookup<db::School>();
const Fields kProfession = lookup<db::Profession>();
const Fields kService = {{"name", K::Name, nullptr, columnLength<db::Service>("name")},
                         {"education_policy", K::SentPolicy},
                         {"updated_at", K::Instant},
                         {"deleted_at", K::Instant}};

const Fields kRegisteredGuardian = {{"id", K::Id},
                                    {"first_name", K::OptionalText},
                                    {"last_name", K::OptionalText},
                                    {"relation", K::OptionalText},
                                    {"status", K::OptionalText},
                                    {"tc", K::OptionalText, nullptr, columnLength<db::Guardian>("tc")},
                                    {"phone", K::OptionalText},
                                    {"email", K::OptionalText},
                                    {"business_phone", K::OptionalText},
                                    {"business_address", K::OptionalText},
                                    {"profession_id", K::OptionalText}};
const Fields kRegisteredPlan = {{"id", K::Id},
                                {"months", K::Integer, nullptr, kMonths},
                                {"total_price_cents", K::OptionalInteger, nullptr, planPrice},
                                {"deposit_cents", K::OptionalInteger, nullptr, kMoney},
                                {"service_id", K::OptionalText},
                                {"start_date", K::Instant, nullptr, pickedDay},
                                {"total_hours", K::OptionalInteger, nullptr, kPlanHours},
                                {"monthly_hours", K::OptionalInteger, nullptr, kMonthHours},
                                {"monthly_days", K::IntegerList, nullptr, lessonDays},
                                {"education_policy", K::Policy},
                                {"lesson_schedule", K::OptionalList, nullptr, lessonCalendar},
                                {"deposit_payment_id", K::OptionalText},
                                {"deposit_method", K::OptionalText},
                                {"deposit_paid_at", K::Instant, nullptr, pickedDay},
                                {"deposit_receipt_no", K::OptionalText},
                                {"deposit_receiver_name", K::OptionalText}};
const Fields kRegistration = {{"branch_id", K::Id},
                              {"first_name", K::Name, nullptr, columnLength<db::Student>("first_name")},
                              {"last_name", K::Text, nullptr, columnLength<db::Student>("last_name")},
                              {"tc", K::OptionalText, nullptr, columnLength<db::Student>("tc")},
                              {"school_id", K::OptionalText},
                              {"phone", K::OptionalText},
                              {"email", K::OptionalText},
                              {"grade_level", K::OptionalText},
                              {"address", K::OptionalText},
                              {"notes", K::OptionalText},
                              {"_actor_id", K::OptionalText},
                              {"created_at", K::Instant},
                              {"registration_date", K::Instant, nullptr, pickedDay},
                              {"guardians", K::Objects, &kRegisteredGuardian},
                              {"enrollments", K::Objects, &kRegisteredPlan}};
const Fields kStudentUpdate = {{"first_name", K::Name, nullptr, columnLength<db::Student>("first_name")},
                               {"last_name", K::Text, nullptr, columnLength<db::Student>("last_name")},
                               {"tc", K::OptionalText, nullptr, columnLength<db::Student>("tc")},
                               {"school_id", K::OptionalText},
                               {"grade_level", K::OptionalText},
                               {"phone", K::OptionalText},
                               {"email", K::OptionalText},
                               {"address", K::OptionalText},
                               {"notes", K::OptionalText},
                               {"registration_date", K::Instant, nullptr, pickedDay},
                               {"updated_at", K::Instant}};
const Fields kPhoto = {{"local_path", K::OptionalText}, {"updated_at", K::Instant}};
const Fields kStatus = {{"education_status", K::Text}, {"updated_at", K::Instant}};

const Fields kGuardian = {{"student_id", K::Id},
                          {"full_name", K::Text, nullptr, columnLength<db::Guardian>("full_name")},
                          {"relation", K::OptionalText},
                          {"status", K::OptionalText},
                          {"first_name", K::OptionalText},
                          {"last_name", K::OptionalText},
                          {"tc", K::OptionalText, nullptr, columnLength<db::Guardian>("tc")},
                          {"phone", K::OptionalText},
                          {"email", K::OptionalText},
                          {"business_phone", K::OptionalText},
                          {"business_address", K::OptionalText},
                          {"profession_id", K::OptionalText},
                          {"created_at", K::Instant},
                          {"updated_at", K::Instant}};

const Fields kLessonSlot = {{"id", K::Text},
                            {"month", K::Int32},
                            {"date", K::Text},
                            {"original_date", K::Text},
                            {"previous_dates", K::TextList},
                            {"cancelled", K::OptionalBool},
                            {"start_time", K::OptionalText}};
const Fields kPlan = {{"branch_id", K::Id},
                      {"student_id", K::Id},
                      {"months", K::Integer, nullptr, kMonths},
                      {"total_price_cents", K::OptionalInteger, nullptr, planPrice},
                      {"deposit_cents", K::OptionalInteger, nullptr, kMoney},
                      {"service_id", K::OptionalText},
                      {"start_date", K::Instant, nullptr, pickedDay},
                      {"total_hours", K::OptionalInteger, nullptr, kPlanHours},
                      {"monthly_hours", K::OptionalInteger, nullptr, kMonthHours},
                      {"monthly_days", K::OptionalList, nullptr, lessonDays},
                      {"education_policy", K::SentPolicy},
                      {"lesson_schedule", K::SentObjects, &kLessonSlot, lessonCalendar},
                      {"status", K::OptionalText},
                      {"created_at", K::Instant},
                      {"updated_at", K::Instant}};
const Fields kPlanCompletion = {{"student_id", K::Id},
                                {"total_price_cents", K::Integer, nullptr, kMoney},
                                {"status", K::Text},
                                {"student_education_status", K::Text},
                                {"updated_at", K::Instant}};
const Fields kPlanDeletion = {{"student_id", K::Id}, {"deleted_at", K::Instant}};

const Fields kPayment = {{"student_id", K::Id},
                         {"branch_id", K::Id},
                         {"amount_cents", K::Integer, nullptr, kAmount},
                         {"method", K::Text},
                         {"paid_at", K::Instant, nullptr, pickedDay},
                         {"enrollment_id", K::OptionalText},
                         {"note", K::OptionalText},
                         {"receipt_no", K::OptionalText},
                         {"receiver_name", K::OptionalText},
                         {"receiver_title", K::OptionalText},
                         {"receiver_address", K::OptionalText},
                         {"created_at", K::Instant},
                         {"updated_at", K::Instant}};

const Fields kMark = {{"branch_id", K::Id},
                      {"student_id", K::Id},
                      {"enrollment_id", K::OptionalText},
                      {"hours", K::OptionalInteger, nullptr, kMarkHours},
                      {"attendance_date", K::Instant, nullptr, pickedDay},
                      {"updated_at", K::Instant}};
const Fields kMarkDeletion = {{"student_id", K::Id}, {"enrollment_id", K::OptionalText}, {"updated_at", K::Instant}};

const Fields kMessage = {{"student_id", K::Id},          {"recipient_type", K::Text},
                         {"phone_number", K::Text},      {"message_content", K::Text, nullptr, kMessageLength},
                         {"sent_at", K::Instant},        {"created_at", K::Instant},
                         {"_actor_id", K::OptionalText}, {"created_by_user_id", K::OptionalText}};
const Fields kTablePreference = {{"user_id", K::Id},
                                 {"branch_id", K::Id},
                                 {"table_name", K::Text},
                                 {"created_at", K::Instant},
                                 {"updated_at", K::Instant}};

// The fields of each event type the devices write and apply. An event type is named
// whole, or by what follows its aggregate type (".deleted": "school.deleted"). No device
// knows another, so none is taken.
struct Shape {
    const char *aggregateType;
    const char *eventType;
    const Fields *fields;
};
const std::vector<Shape> kShapes = {
    {"branch", ".created", &kBranch},
    {"branch", ".updated", &kBranch},
    {"branch", ".deleted", &kLiveness},
    {"branch", ".restored", &kLiveness},
    {"school", ".created", &kSchool},
    {"school", ".updated", &kSchool},
    {"school", ".deleted", &kLiveness},
    {"school", ".restored", &kLiveness},
    {"profession", ".created", &kProfession},
    {"profession", ".updated", &kProfession},
    {"profession", ".deleted", &kLiveness},
    {"profession", ".restored", &kLiveness},
    {"service", ".created", &kService},
    {"service", ".updated", &kService},
    {"service", ".deleted", &kLiveness},
    {"service", ".restored", &kLiveness},
    {"student", "student.updated", &kStudentUpdate},
    {"student", "student.created", &kRegistration},
    {"student", "student.registered", &kRegistration},
    {"student", "student.deleted", &kDeletedAt},
    {"student", "student.restored", &kUpdatedAt},
    {"student", "student.photo_updated", &kPhoto},
    {"student", "student.photo_removed", &kPhoto},
    {"student", "student.status_changed", &kStatus},
    {"guardian", "guardian.created", &kGuardian},
    {"guardian", "guardian.updated", &kGuardian},
    {"guardian", "guardian.deleted", &kDeletedAt},
    {"guardian", "guardian.restored", &kUpdatedAt},
    {"enrollment", "enrollment.payment_completed", &kPlanCompletion},
    {"enrollment", "enrollment.completed_all", &kPlanCompletion},
    {"enrollment", "enrollment.deleted", &kPlanDeletion},
    {"enrollment", "enrollment.restored", &kUpdatedAt},
    {"enrollment", "enrollment.created", &kPlan},
    {"enrollment", "enrollment.updated", &kPlan},
    {"payment", "payment.deleted", &kDeletedAt},
    {"payment", "payment.restored", &kUpdatedAt},
    {"payment", "payment.created", &kPayment},
    {"payment", "payment.updated", &kPayment},
    {"attendance", "attendance.deleted", &kMarkDeletion},
    {"attendance", "attendance.restored", &kUpdatedAt},
    {"attendance", "attendance.marked", &kMark},
    {"whatsapp_message", "whatsapp_message.recorded", &kMessage},
    {"user_table_preference", "user_table_preference.updated", &kTablePreference},
};

bool matches(const Shape &shape, const std::string &aggregateType, const std::string &eventType)
{
    if (aggregateType != shape.aggregateType)
        return false;
    const std::string pattern = shape.eventType;
    return eventType == (pattern.front() == '.' ? aggregateType + pattern : pattern);
}

const Fields *fieldsOf(const std::string &aggregateType, const std::string &eventType)
{
    for (const Shape &shape : kShapes)
        if (matches(shape, aggregateType, eventType))
            return shape.fields;
    return nullptr;
}

} // namespace

std::optional<std::string> payloadRefusal(const Json &event)
{
    // The devices order and date every change by it: a time with no zone would be
    // read in each device's own.
    const auto when = instantForm(event["occurred_at"].get<std::string>());
    if (!when || !when->time || !when->zone)
        return invalid("occurred_at");
    const Fields *fields = fieldsOf(event["aggregate_type"].get<std::string>(), event["event_type"].get<std::string>());
    if (!fields)
        return invalid("event_type");
    return fieldRefusal(event["payload"], *fields, "payload");
}

} // namespace kav::devserver
