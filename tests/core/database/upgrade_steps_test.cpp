/*
 * Upgrades databases built from older schema fixtures and compares them with the table definitions
 * in allSchemaEntities(). The parameterized test records rows, root pages and guard triggers
 * before it runs upgradeSteps(), then checks columns, b-trees, data and delete guards against that
 * record. It runs the steps once more from the same version to show that a repeat changes nothing.
 * A separate test hands migrate() a file with a version number that is too high and compares the
 * file's bytes before and after.
 */
#include "core/database/migration.h"
#include "core/database/schema/schema.h"
#include "core/support/errors.h"

#include "upgrade_support.h"

#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

using namespace kav;
using namespace kav::db;
using kav::test::RawDatabase;

namespace {

// One starting version and what its upgrade should change. A table missing from rebuilt must keep
// its b-tree, so columns it gains have to be appended in place.
struct UpgradeCase {
    const char *fixture;
    int version;
    QStringList rebuilt;                    // tables rebuilt (a new b-tree)
    QMap<QString, QStringList> lastColumns; // physical tail of a table after the upgrade
    int guardsBefore;
};

void PrintTo(const UpgradeCase &c, std::ostream *os)
{
    *os << std::string("v") + std::to_string(c.version);
}

// Adding a column leaves a table's root page alone, while a copy built beside the old table starts
// on another page. That difference is how the test recognises a rebuild.
QMap<QString, qint64> rootPages(Connection &conn)
{
    QMap<QString, qint64> pages;
    for (const auto &row : conn.select(QStringLiteral("SELECT name, rootpage FROM sqlite_master WHERE type = 'table'")))
        pages.insert(row.text(QStringLiteral("name")), row.integer(QStringLiteral("rootpage")));
    return pages;
}

// Sorting by type and name keeps the text independent of the order of creation. The sql column is
// NULL for indexes SQLite makes itself, hence the optional read.
QString schemaText(Connection &conn)
{
    QStringList parts;
    for (const auto &row : conn.select(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY type, name")))
        parts << row.text(QStringLiteral("type")) + QLatin1Char(' ') + row.text(QStringLiteral("name")) +
                     QLatin1Char(' ') + row.optionalText(QStringLiteral("sql")).value_or(QString());
    return parts.join(QLatin1Char('\n'));
}

// Counts tables, not triggers: the expected name is derived from the table, such as
// trg_students_prevent_delete, so triggers with other names add nothing.
int mappedGuards(RawDatabase &db)
{
    int n = 0;
    for (const TableInfo *t : allSchemaEntities())
        if (db.objectNames(QStringLiteral("trigger"))
                .contains(QStringLiteral("trg_%1_prevent_delete").arg(t->actualTableName())))
            ++n;
    return n;
}

const QString S = QStringLiteral("students");

class UpgradeSteps : public ::testing::TestWithParam<UpgradeCase> {};

} // namespace

TEST_P(UpgradeSteps, BringsEveryMappedTableToItsDefinitionAndKeepsEveryRow)
{
    const UpgradeCase &c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old.sqlite"));
    kav::test::buildFromFixture(path, QString::fromLatin1(c.fixture));
    RawDatabase db(path);
    // The bulk rows go in before the snapshots, so they take part in the data comparison after the
    // upgrade.
    kav::test::addBulkRows(db.conn(), 120, 30);
    ASSERT_EQ(db.userVersion(), c.version);
    ASSERT_EQ(mappedGuards(db), c.guardsBefore);
    const auto before = kav::test::dumpTables(db.conn());
    const auto pagesBefore = rootPages(db.conn());
    // A version that has this table must bring at least one row, since front() needs one. An empty
    // list means the upgrade has to create the profile.
    const QStringList deviceIdsBefore =
        before.contains(QStringLiteral("device_profiles"))
            ? QStringList{before[QStringLiteral("device_profiles")].front().value(QStringLiteral("id"))}
            : QStringList{};

    {
        Transaction tx(db.conn());
        upgradeSteps(db.conn(), c.version);
        tx.commit();
    }

    for (const TableInfo *table : allSchemaEntities()) {
        QStringList defined;
        for (const auto &column : table->columns())
            defined << column.sqlName;
        const QStringList present = db.columnNames(table->actualTableName());
        // Compared as sets because a column appended in place sits at the end of the table,
        // wherever the definition lists it.
        EXPECT_EQ(QSet<QString>(present.begin(), present.end()), QSet<QString>(defined.begin(), defined.end()))
            << table->actualTableName().toStdString();
        if (c.rebuilt.contains(table->actualTableName()))
            EXPECT_EQ(present, defined) << "a rebuilt table follows its declared order";
    }
    for (auto it = c.lastColumns.begin(); it != c.lastColumns.end(); ++it) {
        const QStringList present = db.columnNames(it.key());
        // Cuts as many names off the end as the case lists. From version 7, enrollments must end
        // in deleted_at, education_policy, so the new column follows the old last one.
        EXPECT_EQ(present.mid(present.size() - it.value().size()), it.value()) << it.key().toStdString();
    }

    // Only the tables that needed a rebuild got a new b-tree.
    const auto pagesAfter = rootPages(db.conn());
    // A table that vanished reads as page 0 and counts as changed, which fails unless the case
    // lists it as rebuilt. Tables added by the upgrade are not compared here.
    for (auto it = pagesBefore.begin(); it != pagesBefore.end(); ++it)
        EXPECT_EQ(pagesAfter.value(it.key()) != it.value(), c.rebuilt.contains(it.key())) << it.key().toStdString();

    const auto after = kav::test::dumpTables(db.conn());
    EXPECT_EQ(kav::test::lostData(before, after), QStringList{});
    // The bulk insert sets none of these three columns, so for its rows the values come from the
    // upgrade. The tags also pin the storage type.
    if (c.rebuilt.contains(S)) {
        for (const auto &row : after[S]) {
            EXPECT_EQ(row.value(QStringLiteral("phone_area_code")), QStringLiteral("text:+90"));
            EXPECT_EQ(row.value(QStringLiteral("education_status")), QStringLiteral("text:continuing"));
            EXPECT_TRUE(row.value(QStringLiteral("registration_date")).startsWith(QStringLiteral("int:")));
        }
    }

    // Exactly one device profile, the old one when there was one.
    ASSERT_EQ(after[QStringLiteral("device_profiles")].size(), 1u);
    if (!deviceIdsBefore.isEmpty())
        EXPECT_EQ(after[QStringLiteral("device_profiles")].front().value(QStringLiteral("id")),
                  deviceIdsBefore.front());

    EXPECT_EQ(mappedGuards(db), 17);
    try {
        // SQLite triggers fire per row, so the guard can refuse this only while students has rows.
        db.conn().execute(QStringLiteral("DELETE FROM students"));
        ADD_FAILURE() << "students rows could be deleted";
    } catch (const SqliteError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Kavrion iş kaydı fiziksel olarak silinemez"));
    }
    EXPECT_TRUE(db.conn().select(QStringLiteral("PRAGMA foreign_key_check")).empty());

    // Repeating the steps from the same version finds nothing left to do.
    const QString schema = schemaText(db.conn());
    {
        Transaction tx(db.conn());
        upgradeSteps(db.conn(), c.version);
        tx.commit();
    }
    EXPECT_EQ(schemaText(db.conn()), schema);
    // The dump was taken before the refused DELETE, so equality also shows that the DELETE removed
    // nothing.
    EXPECT_EQ(kav::test::dumpTables(db.conn()), after);
}

// The closing lambda names the cases v1, v2 and so on. Test names must be unique, so a version can
// appear once.
INSTANTIATE_TEST_SUITE_P(
    FromOlderVersions, UpgradeSteps,
    ::testing::Values(
        // The oldest file: no device profile, branches and students rebuilt for their time stamps and defaults.
        UpgradeCase{"schema-v1.sql", 1, {QStringLiteral("branches"), S}, {}, 0},
        UpgradeCase{"schema-v2.sql", 2, {QStringLiteral("branches"), S}, {}, 0},
        // Policy columns first, then the lesson calendar, all appended in place; then the guards.
        UpgradeCase{
            "schema-v5.sql",
            5,
            {},
            {{QStringLiteral("services"), {QStringLiteral("education_policy")}},
             {QStringLiteral("enrollments"), {QStringLiteral("education_policy"), QStringLiteral("lesson_schedule")}}},
            0},
        // Only the education policy of services and plans.
        UpgradeCase{
            "schema-v7.sql",
            7,
            {},
            {{QStringLiteral("services"), {QStringLiteral("education_policy")}},
             {QStringLiteral("enrollments"), {QStringLiteral("deleted_at"), QStringLiteral("education_policy")}}},
            17}),
    [](const ::testing::TestParamInfo<UpgradeCase> &info) { return "v" + std::to_string(info.param.version); });

TEST(UpgradeMigration, RefusesAFileOfANewerReleaseAndLeavesItUntouched)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("newer.sqlite"));
    kav::test::buildFromFixture(path, QStringLiteral("schema-v7.sql"));
    {
        RawDatabase db(path);
        db.conn().execute(QStringLiteral("PRAGMA user_version = 9"));
    }
    // Both reads of the bytes happen after the RawDatabase of the preceding scope has closed its
    // connection.
    const QByteArray bytes = kav::test::fileBytes(path);
    {
        RawDatabase db(path);
        try {
            migrate(db.conn());
            ADD_FAILURE() << "a newer file was migrated";
        } catch (const StateError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Bu veritabanı dosyası uygulamanın daha yeni bir sürümüne ait ve bu "
                                                  "sürümle açılamaz. Lütfen uygulamayı güncelleyin."));
        }
        EXPECT_EQ(db.userVersion(), 9);
        EXPECT_FALSE(db.conn().inTransaction());
    }
    EXPECT_EQ(kav::test::fileBytes(path), bytes);
}
