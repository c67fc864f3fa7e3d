// The pull's pages stay below what a device takes in one reply, whatever the
// kept events weigh (an older data file may hold texts of megabytes).
#include "route_test_fixture.h"

#include "core/sync/pull_page.h"

#include <gtest/gtest.h>

using namespace kav::devserver;
using namespace kav::devserver::test;

namespace {

class PullPagesTest : public RouteTest {
protected:
    // Keeps a school event whose payload carries `bytes` of text, as a data file
    // written before the push bounded texts would hold it; gives its id.
    std::string keep(std::size_t bytes)
    {
        const std::string id = "e-" + std::to_string(++m_kept);
        const Json event = {{"id", id},
                            {"aggregate_type", "school"},
                            {"aggregate_id", newUuid()},
                            {"event_type", "school.created"},
                            {"schema_version", 1},
                            {"occurred_at", "2026-01-01T00:00:00.000Z"},
                            {"payload", {{"name", "Okul " + id}, {"notes", std::string(bytes, 'n')}}}};
        server->store().transaction([&](SqliteDb &db) { appendToSyncFeed(db, event, "cihaz-eski", now); });
        return id;
    }

    // The pages after the cursor `after` up to the last, as event ids per page;
    // `after` becomes the last page's cursor.
    std::vector<std::vector<std::string>> pages(const std::string &bearer, std::string &after,
                                                const std::string &query = {})
    {
        std::vector<std::vector<std::string>> out;
        for (bool more = true; more;) {
            std::string path = "/api/v1/sync/pull?" + query;
            if (!after.empty())
                path += "&after=" + httplib::detail::encode_query_param(after);
            const Reply r = call("GET", path, std::nullopt, bearer);
            EXPECT_EQ(r.status, 200) << r.body.substr(0, 200);
            if (r.status != 200)
                break;
            std::vector<std::string> ids;
            for (const Json &event : r.json["events"])
                ids.push_back(event["id"].get<std::string>());
            // Only a page of one event may weigh more than the budget.
            if (ids.size() > 1)
                EXPECT_LE(std::int64_t(r.body.size()), kav::sync::kPullPageBudgetBytes);
            more = r.json["has_more"].get<bool>();
            after = r.json["cursor"].get<std::string>();
            out.push_back(std::move(ids));
        }
        return out;
    }

private:
    int m_kept = 0;
};

} // namespace

TEST_F(PullPagesTest, APageIsCutByItsBytesAndAlwaysGivesOneEvent)
{
    const std::size_t mib = 1024 * 1024;
    const std::string admin = token();
    struct Case {
        const char *name;
        std::vector<std::size_t> sizes;
        std::string query;
        std::vector<std::vector<int>> pages; // indices into the kept events
    };
    const Case cases[] = {
        {"events of megabytes share pages up to the budget", {3 * mib, 3 * mib, 3 * mib}, "", {{0, 1}, {2}}},
        {"an event above the budget comes alone, then paging goes on", {9 * mib, 10, 10}, "", {{0}, {1, 2}}},
        {"the count still bounds a page of small events", {10, 10, 10}, "limit=2", {{0, 1}, {2}}},
    };
    // Each case starts where the feed stands.
    std::string cursor;
    pages(admin, cursor);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> ids;
        for (const std::size_t size : c.sizes)
            ids.push_back(keep(size));
        std::vector<std::vector<std::string>> expected;
        for (const auto &page : c.pages) {
            expected.emplace_back();
            for (const int i : page)
                expected.back().push_back(ids[std::size_t(i)]);
        }
        EXPECT_EQ(pages(admin, cursor, c.query), expected);
    }
}
