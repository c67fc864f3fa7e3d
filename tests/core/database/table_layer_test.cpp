#include "core/database/executor.h"
#include "core/database/schema/reference_tables.h"

#include "support/test_util.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::db;
using kav::test::await;

namespace {
std::unique_ptr<DatabaseExecutor> branchesOnly()
{
    auto ex = DatabaseExecutor::inMemory();
    ex->setMigration([](Connection &c) { c.execute(TableTraits<Branche>::info().createTableSql()); });
    return ex;
}
const BranchesTable kBranches;
} // namespace

TEST(TableLayer, CreateStatementFollowsTheColumnGrammar)
{
    EXPECT_EQ(TableTraits<Branche>::info().createTableSql(),
              QStringLiteral("CREATE TABLE IF NOT EXISTS \"branches\" (\"id\" TEXT NOT NULL, \"legacy_id\" INTEGER NULL, "
                             "\"name\" TEXT NOT NULL, \"code\" TEXT NOT NULL UNIQUE, \"address\" TEXT NULL, "
                             "\"phone\" TEXT NULL, \"is_active\" INTEGER NOT NULL DEFAULT 1 CHECK (\"is_active\" IN (0, "
                             "1)), \"created_at\" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS "
                             "INTEGER)), \"updated_at\" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', "
                             "CURRENT_TIMESTAMP) AS INTEGER)), \"deleted_at\" INTEGER NULL, PRIMARY KEY (\"id\"));"));
}

TEST(TableLayer, InsertReadBackAndRecordForms)
{
    auto ex = branchesOnly();
    const QDateTime created(QDate(2025, 1, 2), QTime(3, 4, 5, 999), QTimeZone::utc());
    auto row = await(ex->run([created](Connection &c) {
        auto v = BranchesCompanion::insert(QStringLiteral("b1"), QStringLiteral("Kadıköy"), QStringLiteral("KDK"));
        v.createdAt = created;
        kBranches.insert(c, v);
        return kBranches.findById(c, QStringLiteral("b1"));
    }));
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->isActive);
    EXPECT_EQ(row->createdAt.toUTC(), QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), QTimeZone::utc()));
    EXPECT_EQ(row->createdAt.timeSpec(), Qt::LocalTime);
    const Json j = row->toJson();
    EXPECT_EQ(j["createdAt"].get<qint64>(), toStoredSeconds(created) * 1000);
    EXPECT_TRUE(j["deletedAt"].is_null());
    EXPECT_EQ(j.begin().key(), "id");
    EXPECT_TRUE(row->toString().startsWith(QStringLiteral("Branche(id: b1, legacyId: null, name: Kadıköy")));
    auto again = await(ex->run([](Connection &c) { return kBranches.findById(c, QStringLiteral("b1")); }));
    EXPECT_EQ(*row, *again);
    EXPECT_EQ(recordHash(*row), recordHash(*again));
}
