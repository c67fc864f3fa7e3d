// The fields each event type's payload must hold for the devices to apply it, and
// their types: what the devices read when they apply a pulled event. The rules of a
// user's own input (lengths, an education policy's ranges) are the devices' to keep.
#include "devserver/event_payloads.h"

#include <algorithm>
#include <limits>
#include <regex>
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

// The forms the devices read as an instant: a date, or a date and time, either with
// or without separators and with or without a zone (without one: the device's own
// local time). No device holds a zone more than 14 hours off UTC.
std::optional<InstantForm> instantForm(const std::string &text)
{
    if (isCommonUtcForm(text))
        return InstantForm{true, true};
    static const std::regex form(
        R"(^\s*([+-]?\d{4,6})-?(\d\d)-?(\d\d))"
        R"((?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?\s*(Z|z|[+-]\d\d(?::?\d\d)?)?)?\s*$)");
    std::smatch m;
    if (!std::regex_match(text, m, form))
        return std::nullopt;
    if (!validDate(std::stoll(m.str(1)), std::stoi(m.str(2)), std::stoi(m.str(3))))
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
    return InstantForm{m[4].matched, m[8].matched};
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

// An education policy as the devices read it: version 1 and its four settings, nothing else.
bool isPolicy(const Json &value)
{
    if (!value.is_object() || value.size() != 5)
        return false;
    const auto version = value.find("version");
    if (version == value.end() || !version->is_number_integer() ||
        (version->is_number_unsigned() ? version->get<std::uint64_t>() != 1 : version->get<std::int64_t>() != 1))
        return false;
    for (const char *key : {"hours_per_day", "payment_every", "warning_before"}) {
        const auto it = value.find(key);
        if (it == value.end() || !isInt32(*it))
            return false;
    }
    const auto cycle = value.find("payment_cycle");
    return cycle != value.end() && cycle->is_string();
}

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
        if (!fits)
            return invalid(at);
    }
    return std::nullopt;
}

using K = Kind;

const Fields kNothing = {};
const Fields kDeletedAt = {{"deleted_at", K::Instant}};
const Fields kUpdatedAt = {{"updated_at", K::Instant}};
const Fields kLiveness = {{"updated_at", K::Instant}, {"deleted_at", K::Instant}};
const Fields kBranch = {{"name", K::Name},
                        {"code", K::Name},
                        {"phone", K::OptionalText},
                        {"address", K::OptionalText},
                        {"is_active", K::OptionalBool},
                        {"updated_at", K::Instant},
                        {"deleted_at", K::Instant}};
const Fields kLookup = {{"name", K::Name}, {"updated_at", K::Instant}, {"deleted_at", K::Instant}};
const Fields kService = {
    {"name", K::Name}, {"education_policy", K::SentPolicy}, {"updated_at", K::Instant}, {"deleted_at", K::Instant}};

const Fields kRegisteredGuardian = {{"id", K::Id},
                                    {"first_name", K::OptionalText},
                                    {"last_name", K::OptionalText},
                                    {"relation", K::OptionalText},
                                    {"status", K::OptionalText},
                                    {"tc", K::OptionalText},
                                    {"phone", K::OptionalText},
                                    {"email", K::OptionalText},
                                    {"business_phone", K::OptionalText},
                                    {"business_address", K::OptionalText},
                                    {"profession_id", K::OptionalText}};
const Fields kRegisteredPlan = {{"id", K::Id},
                                {"months", K::Integer},
                                {"total_price_cents", K::OptionalInteger},
                                {"deposit_cents", K::OptionalInteger},
                                {"service_id", K::OptionalText},
                                {"start_date", K::Instant},
                                {"total_hours", K::OptionalInteger},
                                {"monthly_hours", K::OptionalInteger},
                                {"monthly_days", K::IntegerList},
                                {"education_policy", K::Policy},
                                {"lesson_schedule", K::OptionalList},
                                {"deposit_payment_id", K::OptionalText},
                                {"deposit_method", K::OptionalText},
                                {"deposit_paid_at", K::Instant},
                                {"deposit_receipt_no", K::OptionalText},
                                {"deposit_receiver_name", K::OptionalText}};
const Fields kRegistration = {{"branch_id", K::Id},
                              {"first_name", K::Name},
                              {"last_name", K::Text},
                              {"tc", K::OptionalText},
                              {"school_id", K::OptionalText},
                              {"phone", K::OptionalText},
                              {"email", K::OptionalText},
                              {"grade_level", K::OptionalText},
                              {"address", K::OptionalText},
                              {"notes", K::OptionalText},
                              {"_actor_id", K::OptionalText},
                              {"created_at", K::Instant},
                              {"registration_date", K::Instant},
                              {"guardians", K::Objects, &kRegisteredGuardian},
                              {"enrollments", K::Objects, &kRegisteredPlan}};
const Fields kStudentUpdate = {
    {"first_name", K::Name},           {"last_name", K::Text},           {"tc", K::OptionalText},
    {"school_id", K::OptionalText},    {"grade_level", K::OptionalText}, {"phone", K::OptionalText},
    {"email", K::OptionalText},        {"address", K::OptionalText},     {"notes", K::OptionalText},
    {"registration_date", K::Instant}, {"updated_at", K::Instant}};
const Fields kPhoto = {{"local_path", K::OptionalText}, {"updated_at", K::Instant}};
const Fields kStatus = {{"education_status", K::Text}, {"updated_at", K::Instant}};

const Fields kGuardian = {{"student_id", K::Id},
                          {"full_name", K::Text},
                          {"relation", K::OptionalText},
                          {"status", K::OptionalText},
                          {"first_name", K::OptionalText},
                          {"last_name", K::OptionalText},
                          {"tc", K::OptionalText},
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
                      {"months", K::Integer},
                      {"total_price_cents", K::OptionalInteger},
                      {"deposit_cents", K::OptionalInteger},
                      {"service_id", K::OptionalText},
                      {"start_date", K::Instant},
                      {"total_hours", K::OptionalInteger},
                      {"monthly_hours", K::OptionalInteger},
                      {"monthly_days", K::OptionalList},
                      {"education_policy", K::SentPolicy},
                      {"lesson_schedule", K::SentObjects, &kLessonSlot},
                      {"status", K::OptionalText},
                      {"created_at", K::Instant},
                      {"updated_at", K::Instant}};
const Fields kPlanCompletion = {{"student_id", K::Id},
                                {"total_price_cents", K::Integer},
                                {"status", K::Text},
                                {"student_education_status", K::Text},
                                {"updated_at", K::Instant}};
const Fields kPlanDeletion = {{"student_id", K::Id}, {"deleted_at", K::Instant}};

const Fields kPayment = {{"student_id", K::Id},
                         {"branch_id", K::Id},
                         {"amount_cents", K::Integer},
                         {"method", K::Text},
                         {"paid_at", K::Instant},
                         {"enrollment_id", K::OptionalText},
                         {"note", K::OptionalText},
                         {"receipt_no", K::OptionalText},
                         {"receiver_name", K::OptionalText},
                         {"receiver_title", K::OptionalText},
                         {"receiver_address", K::OptionalText},
                         {"created_at", K::Instant},
                         {"updated_at", K::Instant}};

const Fields kMark = {
    {"branch_id", K::Id},          {"student_id", K::Id},           {"enrollment_id", K::OptionalText},
    {"hours", K::OptionalInteger}, {"attendance_date", K::Instant}, {"updated_at", K::Instant}};
const Fields kMarkDeletion = {{"student_id", K::Id}, {"enrollment_id", K::OptionalText}, {"updated_at", K::Instant}};

const Fields kMessage = {{"student_id", K::Id},          {"recipient_type", K::Text},
                         {"phone_number", K::Text},      {"message_content", K::Text},
                         {"sent_at", K::Instant},        {"created_at", K::Instant},
                         {"_actor_id", K::OptionalText}, {"created_by_user_id", K::OptionalText}};
const Fields kTablePreference = {{"user_id", K::Id},
                                 {"branch_id", K::Id},
                                 {"table_name", K::Text},
                                 {"created_at", K::Instant},
                                 {"updated_at", K::Instant}};

// The fields of each kind of event, as the devices apply it; the first row that
// matches decides. An event type is matched whole, or by a suffix (".deleted"), or
// by none ("": any other). An event no row names changes nothing on the devices.
struct Shape {
    const char *aggregateType;
    const char *eventType;
    const Fields *fields;
};
const std::vector<Shape> kShapes = {
    {"branch", "branch.deleted", &kLiveness},
    {"branch", "branch.restored", &kLiveness},
    {"branch", "", &kBranch},
    {"school", ".deleted", &kLiveness},
    {"school", ".restored", &kLiveness},
    {"school", "", &kLookup},
    {"profession", ".deleted", &kLiveness},
    {"profession", ".restored", &kLiveness},
    {"profession", "", &kLookup},
    {"service", ".deleted", &kLiveness},
    {"service", ".restored", &kLiveness},
    {"service", "", &kService},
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
    {"enrollment", "enrollment.payment_completed", &kPlanCompletion},
    {"enrollment", "enrollment.completed_all", &kPlanCompletion},
    {"enrollment", "enrollment.deleted", &kPlanDeletion},
    {"enrollment", "enrollment.created", &kPlan},
    {"enrollment", "enrollment.updated", &kPlan},
    {"payment", "payment.deleted", &kDeletedAt},
    {"payment", "payment.created", &kPayment},
    {"payment", "payment.updated", &kPayment},
    {"attendance", "attendance.deleted", &kMarkDeletion},
    {"attendance", "attendance.marked", &kMark},
    {"whatsapp_message", "whatsapp_message.recorded", &kMessage},
    {"user_table_preference", "user_table_preference.updated", &kTablePreference},
};

bool matches(const Shape &shape, const std::string &aggregateType, const std::string &eventType)
{
    if (aggregateType != shape.aggregateType)
        return false;
    const std::string pattern = shape.eventType;
    if (pattern.empty())
        return true;
    if (pattern.front() != '.')
        return eventType == pattern;
    return eventType.size() >= pattern.size() &&
           eventType.compare(eventType.size() - pattern.size(), pattern.size(), pattern) == 0;
}

const Fields &fieldsOf(const std::string &aggregateType, const std::string &eventType)
{
    for (const Shape &shape : kShapes)
        if (matches(shape, aggregateType, eventType))
            return *shape.fields;
    return kNothing;
}

} // namespace

std::optional<std::string> payloadRefusal(const Json &event)
{
    // The devices order and date every change by it: a time with no zone would be
    // read in each device's own.
    const auto when = instantForm(event["occurred_at"].get<std::string>());
    if (!when || !when->time || !when->zone)
        return invalid("occurred_at");
    return fieldRefusal(event["payload"],
                        fieldsOf(event["aggregate_type"].get<std::string>(), event["event_type"].get<std::string>()),
                        "payload");
}

} // namespace kav::devserver
