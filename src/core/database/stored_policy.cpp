#include "core/database/stored_policy.h"

#include "core/support/errors.h"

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

int fieldOr(const Json &json, const char *key, int fallback)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number_integer())
        return fallback;
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<int>::max())
                   ? int(it->get<std::uint64_t>())
                   : fallback;
    const auto value = it->get<std::int64_t>();
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max() ? int(value) : fallback;
}

} // namespace

EducationPolicy storedEducationPolicy(const std::optional<QString> &text)
{
    const std::optional<Json> json = storedObject(text);
    // No policy, and text that is no JSON object (damage), read as the decoder reads them.
    if (!json)
        return EducationPolicy::decode(text);
    try {
        return EducationPolicy::fromJson(*json);
    } catch (const AppError &) {
    }
    const EducationPolicy fallback;
    const auto cycle = json->find("payment_cycle");
    return EducationPolicy(fieldOr(*json, "hours_per_day", fallback.hoursPerDay()),
                           fieldOr(*json, "payment_every", fallback.paymentEvery()),
                           fieldOr(*json, "warning_before", fallback.warningBefore()),
                           cycle != json->end() && cycle->is_string()
                               ? QString::fromStdString(cycle->get<std::string>())
                               : fallback.paymentCycle());
}

Json storedPolicyJson(const std::optional<QString> &text)
{
    if (std::optional<Json> json = storedObject(text))
        return std::move(*json);
    return storedEducationPolicy(text).toJson();
}

} // namespace kav::db
