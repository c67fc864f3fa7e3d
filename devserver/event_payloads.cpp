// The push judges each event by the devices' own contract, with the values the record
// already holds here.
#include "devserver/event_payloads.h"

#include "core/database/event_contract.h"
#include "core/sync/pull_page.h"

namespace kav::devserver {

// One event of the largest a device writes, kept, fits in a pull page with room to spare.
static_assert(2 * contract::kMaxPayloadBytes <= sync::kPullPageBudgetBytes);

namespace {

// The policy of the record's last kept event that carries one, or null.
Json keptPolicy(SqliteDb &db, const Json &event)
{
    Statement st(db,
                 "SELECT json_extract(event_json, '$.payload.education_policy') FROM sync_events "
                 "WHERE aggregate_type = ? AND aggregate_id = ? AND "
                 "json_type(event_json, '$.payload.education_policy') = 'object' ORDER BY seq DESC LIMIT 1",
                 {event["aggregate_type"].get<std::string>(), event["aggregate_id"].get<std::string>()});
    if (!st.step())
        return Json();
    Json policy = Json::parse(st.text(0), nullptr, false);
    return policy.is_object() ? policy : Json();
}

} // namespace

std::optional<std::string> payloadRefusal(SqliteDb &db, const Json &event)
{
    contract::Kept kept;
    const Json &payload = event["payload"];
    if (payload.contains("education_policy"))
        kept.educationPolicy = keptPolicy(db, event);
    if (auto path = contract::pushedEventRefusal(event, kept))
        return contract::refusalSentence(*path);
    return std::nullopt;
}

} // namespace kav::devserver
