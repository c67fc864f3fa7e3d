#include "route_test_fixture.h"

#include <gtest/gtest.h>

using namespace kav::devserver;
using namespace kav::devserver::test;

namespace {

class SyncRoutesTest : public RouteTest {
protected:
    // A pushed event of the student record; a negative base leaves `_base_revision` out.
    static Json studentEvent(const std::string &id, const std::string &student, int base)
    {
        Json payload = {{"student_id", student}, {"phone", "+90532" + id}};
        if (base >= 0)
            payload["_base_revision"] = base;
        return {{"id", id},
                {"aggregate_type", "student"},
                {"aggregate_id", student},
                {"event_type", "student.updated"},
                {"schema_version", 1},
                {"occurred_at", "2026-01-01T00:00:00.000Z"},
                {"payload", payload}};
    }

    // The results of one push by the device, as "status/revision" per event id.
    std::map<std::string, std::string> push(const std::string &device, const std::string &token, Json events)
    {
        Reply r = call("POST", "/api/v1/sync/push", Json{{"device_id", device}, {"events", std::move(events)}}, token);
        EXPECT_EQ(r.status, 200) << r.body;
        std::map<std::string, std::string> out;
        for (const Json &result : r.json["results"]) {
            std::string text = result["status"].get<std::string>();
            if (result.contains("revision"))
                text += "/" + std::to_string(result["revision"].get<std::int64_t>());
            if (result["status"] == kConflictStatus)
                EXPECT_EQ(result["reason"], kConflictReason);
            out[result["id"].get<std::string>()] = text;
        }
        return out;
    }
};

} // namespace

TEST_F(SyncRoutesTest, AChangeOnTopOfAnOlderRevisionIsRefusedWithTheRecordsLaterChanges)
{
    const std::string first = token("cihaz-1");
    const std::string second = token("cihaz-2");
    EXPECT_EQ(push("cihaz-1", first, Json::array({studentEvent("e1", "s-1", 0)})),
              (std::map<std::string, std::string>{{"e1", "accepted/1"}}));

    // The second device still builds on revision 0 of s-1.
    EXPECT_EQ(push("cihaz-2", second,
                   Json::array({studentEvent("e2", "s-1", 0), studentEvent("e3", "s-1", 1),
                                studentEvent("e4", "s-2", 0), studentEvent("e1", "s-1", 0)})),
              (std::map<std::string, std::string>{
                  {"e2", "conflict"}, {"e3", "conflict"}, {"e4", "accepted/1"}, {"e1", "duplicate/1"}}));

    // On top of the current revision it goes through; sent again later it is a duplicate,
    // and an event without a base revision is taken as it comes.
    EXPECT_EQ(push("cihaz-2", second, Json::array({studentEvent("e5", "s-1", 1)})),
              (std::map<std::string, std::string>{{"e5", "accepted/2"}}));
    EXPECT_EQ(push("cihaz-2", second, Json::array({studentEvent("e5", "s-1", 1), studentEvent("e6", "s-1", -1)})),
              (std::map<std::string, std::string>{{"e5", "duplicate/2"}, {"e6", "accepted/3"}}));

    // Every device pulls every accepted event, its own included, with the revision.
    for (const auto &[device, bearer] : {std::pair{"cihaz-1", first}, std::pair{"cihaz-2", second}}) {
        SCOPED_TRACE(device);
        Reply pulled = call("GET", "/api/v1/sync/pull", std::nullopt, bearer);
        ASSERT_EQ(pulled.status, 200) << pulled.body;
        std::vector<std::string> seen;
        for (const Json &event : pulled.json["events"])
            seen.push_back(event["id"].get<std::string>() + "@" +
                           std::to_string(event["payload"]["_revision"].get<std::int64_t>()));
        EXPECT_EQ(seen, (std::vector<std::string>{"e1@1", "e4@1", "e5@2", "e6@3"}));
        EXPECT_EQ(pulled.json["has_more"], false);
    }
}
