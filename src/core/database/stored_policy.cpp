#include "core/database/stored_policy.h"

#include <algorithm>
#include <limits>

namespace kav::db {

namespace {

std::optional<Json> storedObject(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    Json json = Json::parse(text->toStdString(), nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    return json;
}

std::optional<int> integerField(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number_integer())
        return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        return value <= std::uint64_t(std::numeric_limits<int>::max()) ? std::optional<int>(int(value)) : std::nullopt;
    }
    const auto value = it->get<std::int64_t>();
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()
               ? std::optional<int>(int(value))
               : std::nullopt;
}

// A policy in the form this device reads (version 1 with its four fields, each
// of its type), its values unchecked but for what the rules divide by: a lesson
// day of no hours reads as one hour, as the debt and the overviews count it.
std::optional<EducationPolicy> inReadableForm(const Json &json)
{
    const auto version = integerField(json, "version");
    const auto hoursPerDay = integerField(json, "hours_per_day");
    const auto paymentEvery = integerField(json, "payment_every");
    const auto warningBefore = integerField(json, "warning_before");
    const auto cycle = json.find("payment_cycle");
    if (json.size() != 5 || version != 1 || !hoursPerDay || !paymentEvery || !warningBefore || cycle == json.end() ||
        !cycle->is_string())
        return std::nullopt;
    return EducationPolicy(std::max(*hoursPerDay, 1), *paymentEvery, *warningBefore,
                           QString::fromStdString(cycle->get<std::string>()));
}

} // namespace

EducationPolicy storedEducationPolicy(const std::optional<QString> &text)
{
    if (const std::optional<Json> json = storedObject(text))
        if (const std::optional<EducationPolicy> policy = inReadableForm(*json))
            return *policy;
    return EducationPolicy::decode(text);
}

Json storedPolicyJson(const std::optional<QString> &text)
{
    if (std::optional<Json> json = storedObject(text))
        return std::move(*json);
    return storedEducationPolicy(text).toJson();
}

} // namespace kav::db
