// The fields each event type's payload must hold for the devices to apply it, their
// types, and the bounds the devices' own forms and operations keep them within: what no
// device writes, every device would store and every screen would read. Rules between
// records (a deposit above a price another device lowered meanwhile) are not judged here:
// concurrent edits may break them, and only a device's own edit checks them.
#include "core/database/event_contract.h"

#include "core/database/schema/schema.h"
#include "core/education/education_policy.h"
#include "core/education/lesson_schedule.h"
#include "core/finance/education_pricing.h"
#include "core/finance/installment_schedule.h"
#include "core/formatters/money_text.h"
#include "core/support/errors.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <limits>
#include <regex>
#include <tuple>
#include <vector>

namespace kav::contract {

namespace {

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

// The same values, whatever the order of their keys.
bool sameValue(const Json &a, const Json &b)
{
    return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump());
}

// ---- Bounds: what the devices' own forms and operations let a user write

// A plan runs at most the longest a device writes (0: open-ended, priced by the lesson). The
// devices' forms and checks keep the rest as bare numbers, so they are named here: a lesson
// day has at most 24 hours and a month at most 31 lesson days; a day's attendance is -1
// (cleared) to 24 hours; a message holds at most 20,000 characters; a table layout has
// at most a hundred columns, each at most 2000 points wide; a registration holds at most a
// hundred guardians and as many plans.
constexpr std::int64_t kMaxPlanMonths = kLongestPlanMonths;
constexpr std::int64_t kMaxHoursPerDay = 24;
constexpr std::int64_t kMaxLessonDays = 31;
constexpr std::int64_t kFewestMarkHours = -1;
constexpr qsizetype kMaxMessageLength = 20000;
constexpr qsizetype kMaxKeyLength = 64;
constexpr std::size_t kMaxLayoutColumns = 100;
constexpr double kMaxColumnWidth = 2000;
constexpr std::size_t kMaxNestedRecords = 100;

std::tuple<long long, int, int> dayOf(const QDate &date)
{
    return {date.year(), date.month(), date.day()};
}

// The pickers' widest range, and a day either side: a picked day's local midnight is
// sent in UTC.
const std::tuple<long long, int, int> kFirstSentDay = dayOf(firstDay().addDays(-1));
const std::tuple<long long, int, int> kLastSentDay = dayOf(lastDay().addDays(1));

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
Bound length(qsizetype most)
{
    return [most](const Json *value, const Json &) {
        return !value || !value->is_string() || withinLength(value->get_ref<const std::string &>(), most);
    };
}

// The length the devices' table gives the column.
template <typename Row> Bound columnBound(const char *column)
{
    return length(columnLength<Row>(column).value());
}

// One of the texts a device writes there.
Bound oneOf(std::initializer_list<const char *> texts)
{
    std::vector<std::string> set(texts.begin(), texts.end());
    return [set](const Json *value, const Json &) {
        return !value ||
               (value->is_string() && std::find(set.begin(), set.end(), value->get<std::string>()) != set.end());
    };
}

// A day the date pickers offer, sent as its local midnight.
bool pickedDay(const Json *value, const Json &)
{
    if (!value)
        return true;
    const auto form = instantForm(value->get_ref<const std::string &>());
    return form && form->day >= kFirstSentDay && form->day <= kLastSentDay;
}

// A day of the attendance calendar, sent as that day's UTC midnight.
bool markedDay(const Json *value, const Json &)
{
    if (!value)
        return true;
    const auto form = instantForm(value->get_ref<const std::string &>());
    return form && form->day >= dayOf(firstDay()) && form->day <= dayOf(lastDay());
}

// A plan's price; an open-ended plan's is the price of a lesson, at least a kuruş.
bool planPrice(const Json *value, const Json &plan)
{
    const auto months = plan.find("months");
    const bool openEnded = months != plan.end() && within(*months, 0, 0);
    return value ? within(*value, openEnded ? 1 : 0, kMaxMoneyCents) : !openEnded;
}

// The hours of a plan's lesson day: its policy's, no fewer than a device's largest (a
// plan keeps a stored policy beyond a device's bounds, and its hours follow it).
std::int64_t dayHours(const Json &plan)
{
    const auto policy = plan.find("education_policy");
    if (policy == plan.end() || !policy->is_object())
        return kMaxHoursPerDay;
    const auto hours = policy->find("hours_per_day");
    if (hours == policy->end() || !isInt32(*hours))
        return kMaxHoursPerDay;
    return std::max<std::int64_t>(kMaxHoursPerDay, hours->get<std::int64_t>());
}

bool planHours(const Json *value, const Json &plan)
{
    return !value || within(*value, 0, dayHours(plan) * kMaxLessonDays * kMaxPlanMonths);
}

bool monthHours(const Json *value, const Json &plan)
{
    return !value || within(*value, 0, dayHours(plan) * kMaxLessonDays);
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

// A registered guardian's name as the devices join it for the full-name column.
bool registeredFullName(const Json *value, const Json &guardian)
{
    const auto first = guardian.find("first_name");
    auto text = [](const Json *part) {
        return part && part->is_string() ? QString::fromStdString(part->get<std::string>()).trimmed() : QString();
    };
    const QString joined =
        (text(first == guardian.end() ? nullptr : &*first) + QLatin1Char(' ') + text(value)).trimmed();
    return joined.size() <= columnLength<db::Guardian>("full_name").value();
}

// A registration's guardians or plans: the form adds them one by one, never this many.
bool fewRecords(const Json *value, const Json &)
{
    return !value || value->size() <= kMaxNestedRecords;
}

// A table layout's column keys.
bool columnKeys(const Json *value, const Json &)
{
    return !value ||
           (value->size() <= kMaxLayoutColumns && std::all_of(value->begin(), value->end(), [](const Json &k) {
                return withinLength(k.get_ref<const std::string &>(), kMaxKeyLength);
            }));
}

bool columnWidths(const Json *value, const Json &)
{
    if (!value)
        return true;
    if (!value->is_object() || value->size() > kMaxLayoutColumns)
        return false;
    for (auto it = value->begin(); it != value->end(); ++it)
        if (!withinLength(it.key(), kMaxKeyLength) || !it->is_number() || !(it->get<double>() >= 0) ||
            it->get<double>() > kMaxColumnWidth)
            return false;
    return true;
}

const Bound kAmount = range(1, kMaxMoneyCents);
const Bound kMoney = range(0, kMaxMoneyCents);
const Bound kMonths = range(0, kMaxPlanMonths);
const Bound kMarkHours = range(kFewestMarkHours, kMaxHoursPerDay);
const Bound kRevision = range(0, std::numeric_limits<std::int64_t>::max());
const Bound kMessageLength = length(kMaxMessageLength);
const Bound kKey = length(kMaxKeyLength);
const Bound kPlanStatus = oneOf({"active", "completed", "cancelled"});
const Bound kEducationStatus = oneOf({"continuing", "completed"});
const Bound kMethod = oneOf({"cash", "card", "eft_havale"});
const Bound kRelation = oneOf({"mother", "father", "guardian"});
const Bound kFamilyStatus = oneOf({"active", "deceased", "missing"});
const Bound kRecipient = oneOf({"student", "mother", "father", "guardian", "other"});
const Bound kLayoutTable = oneOf({"students"});
const Bound kGuardianName = columnBound<db::Guardian>("full_name");

enum class Kind {
    Id,              // an id or a reference of the id form
    OptionalId,      // the same, null or left out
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
    Optional,        // any value its bound takes, null or left out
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

bool isIdValue(const Json &value)
{
    return value.is_string() && isIdForm(value.get_ref<const std::string &>());
}

// A policy as the devices write it, or the one the record holds, written back.
bool policyFits(const Json &value, const Kept &kept)
{
    return isPolicy(value) || (!kept.educationPolicy.is_null() && sameValue(value, kept.educationPolicy));
}

// The path of the object's first field that is missing, of the wrong type or beyond its
// bound, or none. Every text is bounded: by its own bound, or by the longest free text.
std::optional<std::string> fieldRefusal(const Json &object, const Fields &fields, const std::string &path,
                                        const Kept &kept)
{
    for (const Field &f : fields) {
        const std::string at = path + "." + f.key;
        const auto it = object.find(f.key);
        const bool sent = it != object.end();
        const bool given = sent && !it->is_null();
        bool fits = true;
        switch (f.kind) {
        case Kind::Id:
            fits = given && isIdValue(*it);
            break;
        case Kind::OptionalId:
            fits = !given || isIdValue(*it);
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
            fits = !given || (it->is_string() && withinLength(it->get_ref<const std::string &>(), kMaxKeyLength) &&
                              instantForm(it->get_ref<const std::string &>()));
            break;
        case Kind::OptionalList:
            fits = !given || it->is_array();
            break;
        case Kind::IntegerList:
            fits = !given || allOf(*it, [](const Json &v) { return v.is_number_integer(); });
            break;
        case Kind::TextList:
            fits = !given || allOf(*it, [](const Json &v) {
                return v.is_string() && withinLength(v.get_ref<const std::string &>(), kMaxKeyLength);
            });
            break;
        case Kind::Optional:
            break;
        case Kind::Policy:
            fits = !given || policyFits(*it, kept);
            break;
        case Kind::SentPolicy:
            fits = !sent || policyFits(*it, kept);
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
                    return item;
                if (auto refusal = fieldRefusal((*it)[i], *f.items, item, kept))
                    return refusal;
            }
            break;
        }
        if (fits && given && it->is_string() && !f.bound)
            fits = withinLength(it->get_ref<const std::string &>(), kMaxFreeText);
        if (!fits || (f.bound && !f.bound(given ? &*it : nullptr, object)))
            return at;
    }
    return std::nullopt;
}

using K = Kind;

// What the devices put in every payload: the author and the revision the change was made on.
const Fields kCommon = {{"_actor_id", K::OptionalId}, {"_base_revision", K::OptionalInteger, nullptr, kRevision}};

const Fields kDeletedAt = {{"deleted_at", K::Instant}};
const Fields kUpdatedAt = {{"updated_at", K::Instant}};
const Fields kLiveness = {{"updated_at", K::Instant}, {"deleted_at", K::Instant}};
const Fields kBranch = {{"name", K::Name, nullptr, columnBound<db::Branche>("name")},
                        {"code", K::Name, nullptr, columnBound<db::Branche>("code")},
                        {"phone", K::OptionalText},
                        {"address", K::OptionalText},
                        {"is_active", K::OptionalBool},
                        {"updated_at", K::Instant},
                        {"deleted_at", K::Instant}};
template <typename Row> Fields lookup()
{
    return {
        {"name", K::Name, nullptr, columnBound<Row>("name")}, {"updated_at", K::Instant}, {"deleted_at", K::Instant}};
}
const Fields kSchool = lookup<db::School>();
const Fields kProfession = lookup<db::Profession>();
const Fields kService = {{"name", K::Name, nullptr, columnBound<db::Service>("name")},
                         {"education_policy", K::SentPolicy},
                         {"updated_at", K::Instant},
                         {"deleted_at", K::Instant}};

const Fields kRegisteredGuardian = {{"id", K::Id},
                                    {"first_name", K::OptionalText, nullptr, kGuardianName},
                                    {"last_name", K::OptionalText, nullptr, registeredFullName},
                                    {"relation", K::OptionalText, nullptr, kRelation},
                                    {"status", K::OptionalText, nullptr, kFamilyStatus},
                                    {"tc", K::OptionalText, nullptr, columnBound<db::Guardian>("tc")},
                                    {"phone", K::OptionalText},
                                    {"email", K::OptionalText},
                                    {"business_phone", K::OptionalText},
                                    {"business_address", K::OptionalText},
                                    {"profession_id", K::OptionalId}};
const Fields kRegisteredPlan = {{"id", K::Id},
                                {"months", K::Integer, nullptr, kMonths},
                                {"total_price_cents", K::OptionalInteger, nullptr, planPrice},
                                {"deposit_cents", K::OptionalInteger, nullptr, kMoney},
                                {"service_id", K::OptionalId},
                                {"start_date", K::Instant, nullptr, pickedDay},
                                {"total_hours", K::OptionalInteger, nullptr, planHours},
                                {"monthly_hours", K::OptionalInteger, nullptr, monthHours},
                                {"monthly_days", K::IntegerList, nullptr, lessonDays},
                                {"education_policy", K::Policy},
                                {"lesson_schedule", K::OptionalList, nullptr, lessonCalendar},
                                {"deposit_payment_id", K::OptionalId},
                                {"deposit_method", K::OptionalText, nullptr, kMethod},
                                {"deposit_paid_at", K::Instant, nullptr, pickedDay},
                                {"deposit_receipt_no", K::OptionalText},
                                {"deposit_receiver_name", K::OptionalText}};
const Fields kRegistration = {{"student_id", K::OptionalId},
                              {"branch_id", K::Id},
                              {"first_name", K::Name, nullptr, columnBound<db::Student>("first_name")},
                              {"last_name", K::Text, nullptr, columnBound<db::Student>("last_name")},
                              {"tc", K::OptionalText, nullptr, columnBound<db::Student>("tc")},
                              {"school_id", K::OptionalId},
                              {"phone", K::OptionalText},
                              {"email", K::OptionalText},
                              {"grade_level", K::OptionalText},
                              {"address", K::OptionalText},
                              {"notes", K::OptionalText},
                              {"created_at", K::Instant},
                              {"registration_date", K::Instant, nullptr, pickedDay},
                              {"guardians", K::Objects, &kRegisteredGuardian, fewRecords},
                              {"enrollments", K::Objects, &kRegisteredPlan, fewRecords}};
// Every student event names its student and branch.
const Fields kStudentIds = {{"student_id", K::OptionalId}, {"branch_id", K::OptionalId}};
const Fields kStudentUpdate = {{"first_name", K::Name, nullptr, columnBound<db::Student>("first_name")},
                               {"last_name", K::Text, nullptr, columnBound<db::Student>("last_name")},
                               {"tc", K::OptionalText, nullptr, columnBound<db::Student>("tc")},
                               {"school_id", K::OptionalId},
                               {"grade_level", K::OptionalText},
                               {"phone", K::OptionalText},
                               {"email", K::OptionalText},
                               {"address", K::OptionalText},
                               {"notes", K::OptionalText},
                               {"registration_date", K::Instant, nullptr, pickedDay},
                               {"updated_at", K::Instant}};
const Fields kPhoto = {{"local_path", K::OptionalText}, {"updated_at", K::Instant}};
const Fields kStatus = {{"education_status", K::Text, nullptr, kEducationStatus}, {"updated_at", K::Instant}};

const Fields kGuardian = {{"guardian_id", K::OptionalId},
                          {"student_id", K::Id},
                          {"branch_id", K::OptionalId},
                          {"full_name", K::Text, nullptr, kGuardianName},
                          {"relation", K::OptionalText, nullptr, kRelation},
                          {"status", K::OptionalText, nullptr, kFamilyStatus},
                          {"first_name", K::OptionalText, nullptr, kGuardianName},
                          {"last_name", K::OptionalText, nullptr, kGuardianName},
                          {"tc", K::OptionalText, nullptr, columnBound<db::Guardian>("tc")},
                          {"phone", K::OptionalText},
                          {"email", K::OptionalText},
                          {"business_phone", K::OptionalText},
                          {"business_address", K::OptionalText},
                          {"profession_id", K::OptionalId},
                          {"created_at", K::Instant},
                          {"updated_at", K::Instant}};

const Fields kLessonSlot = {{"id", K::Text, nullptr, kKey},
                            {"month", K::Int32},
                            {"date", K::Text, nullptr, kKey},
                            {"original_date", K::Text, nullptr, kKey},
                            {"previous_dates", K::TextList},
                            {"cancelled", K::OptionalBool},
                            {"start_time", K::OptionalText, nullptr, kKey}};
const Fields kPlan = {{"enrollment_id", K::OptionalId},
                      {"branch_id", K::Id},
                      {"student_id", K::Id},
                      {"months", K::Integer, nullptr, kMonths},
                      {"total_price_cents", K::OptionalInteger, nullptr, planPrice},
                      {"deposit_cents", K::OptionalInteger, nullptr, kMoney},
                      {"service_id", K::OptionalId},
                      {"start_date", K::Instant, nullptr, pickedDay},
                      {"total_hours", K::OptionalInteger, nullptr, planHours},
                      {"monthly_hours", K::OptionalInteger, nullptr, monthHours},
                      {"monthly_days", K::OptionalList, nullptr, lessonDays},
                      {"education_policy", K::SentPolicy},
                      {"lesson_schedule", K::SentObjects, &kLessonSlot, lessonCalendar},
                      {"status", K::OptionalText, nullptr, kPlanStatus},
                      {"created_at", K::Instant},
                      {"updated_at", K::Instant}};
const Fields kPlanCompletion = {{"enrollment_id", K::OptionalId},
                                {"student_id", K::Id},
                                {"branch_id", K::OptionalId},
                                {"total_price_cents", K::Integer, nullptr, kMoney},
                                {"status", K::Text, nullptr, kPlanStatus},
                                {"student_education_status", K::Text, nullptr, kEducationStatus},
                                {"updated_at", K::Instant}};
const Fields kPlanDeletion = {
    {"enrollment_id", K::OptionalId}, {"student_id", K::Id}, {"branch_id", K::OptionalId}, {"deleted_at", K::Instant}};

const Fields kPayment = {{"payment_id", K::OptionalId},
                         {"student_id", K::Id},
                         {"branch_id", K::Id},
                         {"amount_cents", K::Integer, nullptr, kAmount},
                         {"method", K::Text, nullptr, kMethod},
                         {"paid_at", K::Instant, nullptr, pickedDay},
                         {"enrollment_id", K::OptionalId},
                         {"note", K::OptionalText},
                         {"receipt_no", K::OptionalText},
                         {"receiver_name", K::OptionalText},
                         {"receiver_title", K::OptionalText},
                         {"receiver_address", K::OptionalText},
                         {"created_at", K::Instant},
                         {"updated_at", K::Instant}};
const Fields kPaymentDeletion = {{"payment_id", K::OptionalId},
                                 {"student_id", K::OptionalId},
                                 {"enrollment_id", K::OptionalId},
                                 {"branch_id", K::OptionalId},
                                 {"deleted_at", K::Instant}};

const Fields kMark = {{"attendance_id", K::OptionalId},
                      {"branch_id", K::Id},
                      {"student_id", K::Id},
                      {"enrollment_id", K::OptionalId},
                      {"lesson_slot_id", K::OptionalText, nullptr, kKey},
                      {"hours", K::OptionalInteger, nullptr, kMarkHours},
                      {"attendance_date", K::Instant, nullptr, markedDay},
                      {"updated_at", K::Instant}};
const Fields kMarkDeletion = {{"attendance_id", K::OptionalId},
                              {"student_id", K::Id},
                              {"enrollment_id", K::OptionalId},
                              {"branch_id", K::OptionalId},
                              {"hours", K::OptionalInteger, nullptr, kMarkHours},
                              {"attendance_date", K::Instant, nullptr, markedDay},
                              {"updated_at", K::Instant}};

const Fields kMessage = {{"message_id", K::OptionalId},
                         {"student_id", K::Id},
                         {"branch_id", K::OptionalId},
                         {"recipient_type", K::Text, nullptr, kRecipient},
                         {"phone_number", K::Text},
                         {"message_content", K::Text, nullptr, kMessageLength},
                         {"sent_at", K::Instant},
                         {"created_at", K::Instant},
                         {"created_by_user_id", K::OptionalId}};
const Fields kTablePreference = {{"preference_id", K::OptionalId},
                                 {"user_id", K::Id},
                                 {"branch_id", K::Id},
                                 {"table_name", K::Text, nullptr, kLayoutTable},
                                 {"column_order", K::TextList, nullptr, columnKeys},
                                 {"visible_columns", K::TextList, nullptr, columnKeys},
                                 {"column_widths", K::Optional, nullptr, columnWidths},
                                 {"created_at", K::Instant},
                                 {"updated_at", K::Instant}};
// What a trash restore or a lookup's deletion names besides the record.
const Fields kRecordIds = {
    {"branch_id", K::OptionalId},     {"student_id", K::OptionalId}, {"school_id", K::OptionalId},
    {"profession_id", K::OptionalId}, {"service_id", K::OptionalId}, {"guardian_id", K::OptionalId},
    {"enrollment_id", K::OptionalId}, {"payment_id", K::OptionalId}, {"attendance_id", K::OptionalId}};

// The fields of each event type the devices write and apply. An event type is named
// whole, or by what follows its aggregate type (".deleted": "school.deleted"). No device
// knows another, so none is taken.
struct Shape {
    const char *aggregateType;
    const char *eventType;
    std::vector<const Fields *> fields;
};
const std::vector<Shape> kShapes = {
    {"branch", ".created", {&kBranch, &kRecordIds}},
    {"branch", ".updated", {&kBranch, &kRecordIds}},
    {"branch", ".deleted", {&kLiveness, &kRecordIds}},
    {"branch", ".restored", {&kLiveness, &kRecordIds}},
    {"school", ".created", {&kSchool, &kRecordIds}},
    {"school", ".updated", {&kSchool, &kRecordIds}},
    {"school", ".deleted", {&kLiveness, &kRecordIds}},
    {"school", ".restored", {&kLiveness, &kRecordIds}},
    {"profession", ".created", {&kProfession, &kRecordIds}},
    {"profession", ".updated", {&kProfession, &kRecordIds}},
    {"profession", ".deleted", {&kLiveness, &kRecordIds}},
    {"profession", ".restored", {&kLiveness, &kRecordIds}},
    {"service", ".created", {&kService, &kRecordIds}},
    {"service", ".updated", {&kService, &kRecordIds}},
    {"service", ".deleted", {&kLiveness, &kRecordIds}},
    {"service", ".restored", {&kLiveness, &kRecordIds}},
    {"student", "student.updated", {&kStudentUpdate, &kStudentIds}},
    {"student", "student.created", {&kRegistration}},
    {"student", "student.registered", {&kRegistration}},
    {"student", "student.deleted", {&kDeletedAt, &kStudentIds}},
    {"student", "student.restored", {&kUpdatedAt, &kRecordIds}},
    {"student", "student.photo_updated", {&kPhoto, &kStudentIds}},
    {"student", "student.photo_removed", {&kPhoto, &kStudentIds}},
    {"student", "student.status_changed", {&kStatus, &kStudentIds}},
    {"guardian", "guardian.created", {&kGuardian}},
    {"guardian", "guardian.updated", {&kGuardian}},
    {"guardian", "guardian.deleted", {&kDeletedAt, &kRecordIds}},
    {"guardian", "guardian.restored", {&kUpdatedAt, &kRecordIds}},
    {"enrollment", "enrollment.payment_completed", {&kPlanCompletion}},
    {"enrollment", "enrollment.completed_all", {&kPlanCompletion}},
    {"enrollment", "enrollment.deleted", {&kPlanDeletion}},
    {"enrollment", "enrollment.restored", {&kUpdatedAt, &kRecordIds}},
    {"enrollment", "enrollment.created", {&kPlan}},
    {"enrollment", "enrollment.updated", {&kPlan}},
    {"payment", "payment.deleted", {&kPaymentDeletion}},
    {"payment", "payment.restored", {&kUpdatedAt, &kRecordIds}},
    {"payment", "payment.created", {&kPayment}},
    {"payment", "payment.updated", {&kPayment}},
    {"attendance", "attendance.deleted", {&kMarkDeletion}},
    {"attendance", "attendance.restored", {&kUpdatedAt, &kRecordIds}},
    {"attendance", "attendance.marked", {&kMark}},
    {"whatsapp_message", "whatsapp_message.recorded", {&kMessage}},
    {"user_table_preference", "user_table_preference.updated", {&kTablePreference}},
};
// The device's own photo change leaves by the photo routes, never by the push.
const Shape kPhotoChange = {"student", "student.photo_changed", {&kPhoto, &kStudentIds}};

bool matches(const Shape &shape, const std::string &aggregateType, const std::string &eventType)
{
    if (aggregateType != shape.aggregateType)
        return false;
    const std::string pattern = shape.eventType;
    return eventType == (pattern.front() == '.' ? aggregateType + pattern : pattern);
}

const Shape *shapeOf(const std::string &aggregateType, const std::string &eventType)
{
    for (const Shape &shape : kShapes)
        if (matches(shape, aggregateType, eventType))
            return &shape;
    return nullptr;
}

std::optional<std::string> payloadRefusal(const Shape &shape, const std::string &aggregateId, const Json &payload,
                                          const Kept &kept)
{
    if (!isIdForm(aggregateId))
        return "aggregate_id";
    if (!payload.is_object())
        return "payload";
    if (auto refusal = fieldRefusal(payload, kCommon, "payload", kept))
        return refusal;
    // A key named by two groups is judged by the first.
    for (const Fields *fields : shape.fields)
        if (auto refusal = fieldRefusal(payload, *fields, "payload", kept))
            return refusal;
    // Each field within its bound, the whole may still be more than a page takes.
    if (std::int64_t(payload.dump().size()) > kMaxPayloadBytes)
        return "payload";
    return std::nullopt;
}

} // namespace

QDate firstDay()
{
    return QDate(1900, 1, 1);
}

QDate lastDay()
{
    return QDate(2100, 12, 31);
}

std::string refusalSentence(const std::string &path)
{
    return "Eksik veya geçersiz alan: " + path;
}

bool isIdForm(const std::string &text)
{
    return !text.empty() && text.size() <= std::size_t(kMaxIdLength) &&
           std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
           });
}

bool withinLength(const std::string &text, qsizetype most)
{
    // Each UTF-16 unit takes at least one byte: a short text needs no counting.
    if (qsizetype(text.size()) <= most)
        return true;
    // A UTF-16 unit takes at most three bytes, so a text of more bytes than that is too long.
    if (qsizetype(text.size()) > 3 * most + 3)
        return false;
    return QString::fromStdString(text).size() <= most;
}

std::optional<std::string> pushedEventRefusal(const Json &event, const Kept &kept)
{
    // The devices give every event a UUID: an id of any length would travel to every device.
    if (!withinLength(event["id"].get<std::string>(), kMaxIdLength))
        return "id";
    // The devices order and date every change by it: a time with no zone would be
    // read in each device's own.
    const std::string &occurredAt = event["occurred_at"].get_ref<const std::string &>();
    const auto when = withinLength(occurredAt, kMaxKeyLength) ? instantForm(occurredAt) : std::nullopt;
    if (!when || !when->time || !when->zone)
        return "occurred_at";
    const Shape *shape = shapeOf(event["aggregate_type"].get<std::string>(), event["event_type"].get<std::string>());
    if (!shape)
        return "event_type";
    return payloadRefusal(*shape, event["aggregate_id"].get<std::string>(), event["payload"], kept);
}

std::optional<std::string> queuedEventRefusal(const QString &aggregateType, const QString &aggregateId,
                                              const QString &eventType, const Json &payload, const Kept &kept)
{
    const std::string type = aggregateType.toStdString();
    const std::string event = eventType.toStdString();
    const Shape *shape = matches(kPhotoChange, type, event) ? &kPhotoChange : shapeOf(type, event);
    if (!shape)
        return "event_type";
    return payloadRefusal(*shape, aggregateId.toStdString(), payload, kept);
}

} // namespace kav::contract
