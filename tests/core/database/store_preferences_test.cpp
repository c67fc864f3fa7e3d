/*
 * Checks how a user's table layout, made of visible columns, column order and widths, is saved and
 * read back per user and branch. One helper builds the layouts, another saves them through the
 * store, and the results are inspected through the store's read call, as raw rows and as queued
 * events. The file database ties a save to the signed-in user, while the in-memory ones accept it
 * with nobody signed in, so the permission rules are tested on the former.
 */
#include "store_fixture_trash.h"

#include "core/support/errors.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kav;
using namespace kav::test;
using namespace kav::test::trash;

namespace {

const QString kUser1 = QStringLiteral("user-1");
const QString kUser2 = QStringLiteral("user-2");

// The seed column tells layouts apart. Its width of 2000 is the highest one allowed, and the
// visible columns are given unsorted so that the sorting of the stored form shows.
StudentTablePreferenceState layout(const QString &seed, double width)
{
    StudentTablePreferenceState state;
    state.visibleColumns = {QStringLiteral("phone"), QStringLiteral("name"), seed};
    state.columnOrder = {seed, QStringLiteral("phone"), QStringLiteral("name"), QStringLiteral("hidden")};
    state.columnWidths = {{QStringLiteral("name"), width}, {seed, 2000.0}};
    return state;
}

// The arguments are taken by value because a coroutine can be suspended after its caller's
// temporaries are gone; the copies live in its own frame until the save is done. The database is a
// reference and must outlive the task.
QCoro::Task<> save(StoreDatabase &database, QString user, QString branch, StudentTablePreferenceState state)
{
    co_await database.saveVisibleStudentColumns(user, branch, state.visibleColumns, state.columnOrder,
                                                state.columnWidths);
}

std::vector<db::UserTablePreference> preferenceRows(StoreDatabase &database)
{
    // Rows come back in the order they were inserted here, so index 0 is the first layout saved.
    return onWorker(database, [](db::Connection &c) {
        return db::UserTablePreferencesTable().select(c, QStringLiteral("ORDER BY rowid"));
    });
}

} // namespace

TEST(TablePreferences, RoundTripPerUserBranchAndTable)
{
    QTemporaryDir dir;
    auto database = fileDatabase(dir);
    seedBranches(*database);
    struct Case {
        QString user;
        QString branch;
        StudentTablePreferenceState state;
    };
    const std::vector<Case> cases{
        {kUser1, kBranchA, layout(QStringLiteral("a1"), 120)},
        {kUser1, kBranchB, layout(QStringLiteral("b1"), 180.5)},
        {kUser2, kBranchA, layout(QStringLiteral("a2"), 0)},
    };
    // All layouts are saved before the first is read, so a save that hit the row of another user
    // or branch would show up as a wrong layout. Each save needs its own user signed in.
    for (const Case &tc : cases) {
        signIn(*database, tc.user, kRoleStaff, {kBranchA, kBranchB}, {});
        await(save(*database, tc.user, tc.branch, tc.state));
    }
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.user.toStdString() + " " + tc.branch.toStdString());
        EXPECT_EQ(await(database->readStudentTablePreference(tc.user, tc.branch)), tc.state);
    }
    EXPECT_EQ(await(database->readStudentTablePreference(kUser2, kBranchB)), std::nullopt);
    EXPECT_EQ(preferenceRows(*database).size(), 3u);

    // Stored forms: the caller's order, the visible keys sorted, widths as an object.
    const auto first = preferenceRows(*database)[0];
    EXPECT_EQ(first.tableNameValue, QStringLiteral("students"));
    EXPECT_EQ(first.columnOrder, QStringLiteral(R"(["a1","phone","name","hidden"])"));
    EXPECT_EQ(first.visibleColumns, QStringLiteral(R"(["a1","name","phone"])"));
    // The widths are written with sorted keys and as decimals: the 120 passed in becomes 120.0.
    EXPECT_EQ(first.columnWidths, QStringLiteral(R"({"a1":2000.0,"name":120.0})"));
}

TEST(TablePreferences, SecondSaveKeepsIdAndCreationTime)
{
    auto database = memoryDatabase();
    insertUser(*database, kUser1);
    await(save(*database, kUser1, kBranchA, layout(QStringLiteral("x"), 100)));
    // Stored times are whole seconds, so two quick saves could carry the same one. Moving the
    // first back to 1000 lets the test tell a kept creation time from a renewed one and see the
    // update time grow.
    onWorker(*database, [](db::Connection &c) {
        c.execute(QStringLiteral("UPDATE user_table_preferences SET created_at = 1000, updated_at = 1000"));
    });
    const auto before = preferenceRows(*database).at(0);
    const StudentTablePreferenceState next = layout(QStringLiteral("y"), 300);
    await(save(*database, kUser1, kBranchA, next));

    const auto rows = preferenceRows(*database);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, before.id);
    EXPECT_EQ(rows[0].createdAt, fromStoredSeconds(1000));
    EXPECT_GT(rows[0].updatedAt, fromStoredSeconds(1000));
    EXPECT_EQ(await(database->readStudentTablePreference(kUser1, kBranchA)), next);

    // One event per save; the direct update in between queues none. The second event must carry
    // the id and creation time of the row that was already there.
    const auto queued = events(*database);
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[1].aggregateType, QStringLiteral("user_table_preference"));
    EXPECT_EQ(queued[1].aggregateId, before.id);
    EXPECT_EQ(queued[1].eventType, QStringLiteral("user_table_preference.updated"));
    const Json &p = queued[1].payload;
    EXPECT_EQ(ownKeys(p),
              (std::vector<std::string>{"preference_id", "user_id", "branch_id", "table_name", "column_order",
                                        "visible_columns", "column_widths", "created_at", "updated_at"}));
    EXPECT_EQ(p["visible_columns"], Json::parse(R"(["name","phone","y"])"));
    EXPECT_EQ(p["column_widths"]["name"], 300.0);
    EXPECT_EQ(p["created_at"], toStd(isoUtc(fromStoredSeconds(1000))));
}

TEST(TablePreferences, RefusesWidthsOutsideTheRange)
{
    auto database = memoryDatabase();
    insertUser(*database, kUser1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The range is 0 to 2000 with both ends allowed. NaN is listed because ordering comparisons
    // with it are false, so a check for below 0 or above 2000 would let it through.
    for (const double width : {2000.5, -0.5, inf, -inf, nan}) {
        SCOPED_TRACE(width);
        EXPECT_EQ(
            errorOf(database->saveVisibleStudentColumns(kUser1, kBranchA, {}, {}, {{QStringLiteral("name"), width}})),
            QStringLiteral("Sütun genişliği geçersiz."));
    }
    EXPECT_TRUE(preferenceRows(*database).empty());
    EXPECT_TRUE(events(*database).empty());
    await(database->saveVisibleStudentColumns(kUser1, kBranchA, {}, {}, {{QStringLiteral("name"), 2000}}));
    EXPECT_EQ(preferenceRows(*database).size(), 1u);
}

TEST(TablePreferences, OnlyTheSignedInUsersOwnLayoutCanBeSaved)
{
    QTemporaryDir dir;
    auto database = fileDatabase(dir);
    insertUser(*database, kUser2);
    const auto state = layout(QStringLiteral("x"), 100);

    // The same refusal is expected in three states: nobody signed in, another user with all
    // rights, and a superadmin. No role or right replaces being the layout's owner.
    EXPECT_EQ(errorOf(save(*database, kUser2, kBranchA, state)), QStringLiteral("Bu işlem için yetkiniz yok."));
    signIn(*database, kUser1, kRoleStaff, {kBranchA}, kAllRights);
    EXPECT_EQ(errorOf(save(*database, kUser2, kBranchA, state)), QStringLiteral("Bu işlem için yetkiniz yok."));
    signIn(*database, kUser1, kRoleSuperadmin, {}, {});
    EXPECT_EQ(errorOf(save(*database, kUser2, kBranchA, state)), QStringLiteral("Bu işlem için yetkiniz yok."));
    EXPECT_TRUE(preferenceRows(*database).empty());
    EXPECT_TRUE(events(*database).empty());

    // The own layout needs no right at all.
    signIn(*database, kUser1, kRoleStaff, {}, {});
    await(save(*database, kUser1, kBranchA, state));
    EXPECT_EQ(await(database->readStudentTablePreference(kUser1, kBranchA)), state);

    // An unenforced database with nobody signed in writes for the user it is given.
    auto memory = memoryDatabase();
    insertUser(*memory, kUser2);
    await(save(*memory, kUser2, kBranchA, state));
    EXPECT_EQ(await(memory->readStudentTablePreference(kUser2, kBranchA)), state);
}

TEST(TablePreferences, ReadsPartlyStoredRows)
{
    auto database = memoryDatabase();
    insertUser(*database, kUser1);
    struct Case {
        const char *name;
        QString table;
        std::optional<QString> order;
        std::optional<QString> visible;
        std::optional<QString> widths;
        std::optional<StudentTablePreferenceState> expected;
    };
    // Order and widths stay empty here, which is what null columns in the row are expected to read
    // back as.
    StudentTablePreferenceState onlyVisible;
    onlyVisible.visibleColumns = {QStringLiteral("name")};
    StudentTablePreferenceState integerWidths;
    integerWidths.visibleColumns = {QStringLiteral("name")};
    integerWidths.columnWidths = {{QStringLiteral("name"), 150.0}};
    // The visible columns decide: without them the row reads as no layout, even with an order and
    // widths stored. A whole number such as 150 is accepted and read as the width 150.0.
    const std::vector<Case> cases{
        {"only visible columns", QStringLiteral("students"), std::nullopt, QStringLiteral(R"(["name"])"), std::nullopt,
         onlyVisible},
        {"no visible columns", QStringLiteral("students"), QStringLiteral(R"(["name"])"), std::nullopt,
         QStringLiteral(R"({"name":1})"), std::nullopt},
        {"another table", QStringLiteral("payments"), std::nullopt, QStringLiteral(R"(["name"])"), std::nullopt,
         std::nullopt},
        {"integer widths", QStringLiteral("students"), std::nullopt, QStringLiteral(R"(["name"])"),
         QStringLiteral(R"({"name":150})"), integerWidths},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        onWorker(*database, [&](db::Connection &c) {
            // Earlier cases leave a row behind for the same user and branch. Renaming its table to
            // old1, old2 and so on takes it out of the read for students, and the rowid keeps the
            // names distinct.
            c.execute(QStringLiteral("UPDATE user_table_preferences SET table_name = 'old' || rowid"));
            auto row = db::UserTablePreferencesCompanion::insert(newUuid(), kUser1, kBranchA, tc.table);
            row.columnOrder = tc.order;
            row.visibleColumns = tc.visible;
            row.columnWidths = tc.widths;
            db::UserTablePreferencesTable().insert(c, row);
        });
        EXPECT_EQ(await(database->readStudentTablePreference(kUser1, kBranchA)), tc.expected);
    }
}
