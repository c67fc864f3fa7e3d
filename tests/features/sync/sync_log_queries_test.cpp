/*
 * Checks that the lookup of resolved event ids returns the asked ids that have a row in
 * outbox_resolutions, for a very long list, an empty list and an id with special characters.
 */
#include "core/database/app_database.h"

#include "support/database_fixture.h"

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;

TEST(SyncLogQueriesTest, ResolvedEventIdsReadsAnyNumberOfIdsAtOnce)
{
    auto database = makeMemoryDatabase<AppDatabase>();
    // More ids than SQLite binds as separate parameters by default.
    QStringList ids;
    for (int i = 0; i < 40000; ++i)
        ids << QStringLiteral("ev-%1").arg(i);
    onWorker(*database, [](db::Connection &c) {
        // Three of these ids are in the asked list; baska-olay is stored but not asked for, so it
        // must not show up in the result.
        for (const char *id : {"ev-0", "ev-39999", "ev-77", "baska-olay"})
            c.execute(QStringLiteral("INSERT INTO outbox_resolutions(event_id, action, resolved_at) VALUES (?, "
                                     "'keep_local', 1)"),
                      {QString::fromLatin1(id)});
    });
    const QSet<QString> expected{QStringLiteral("ev-0"), QStringLiteral("ev-39999"), QStringLiteral("ev-77")};
    EXPECT_EQ(await(database->resolvedEventIds(ids)), expected);
    // An empty list gives an empty set, although the table holds rows by now.
    EXPECT_TRUE(await(database->resolvedEventIds({})).isEmpty());
    // Ids that need quoting in JSON travel unchanged.
    onWorker(*database, [](db::Connection &c) {
        c.execute(QStringLiteral("INSERT INTO outbox_resolutions(event_id, action, resolved_at) VALUES (?, "
                                 "'use_server', 1)"),
                  {QStringLiteral("tırnak\"ve\\ters")});
    });
    // ev-1 is asked for but has no row, so just the quoted id comes back.
    EXPECT_EQ(await(database->resolvedEventIds({QStringLiteral("tırnak\"ve\\ters"), QStringLiteral("ev-1")})),
              QSet<QString>{QStringLiteral("tırnak\"ve\\ters")});
}
