#include "core/database/migration_upgrade.h"
#include "core/database/schema/reference_tables.h"
#include "core/support/errors.h"

#include "upgrade_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::db;
using kav::test::RawDatabase;

namespace {

// The six columns that `createOldBranches` leaves out. Its four plus these make the ten columns
// the tests expect after an upgrade.
const QStringList branchUpgradeColumns{QStringLiteral("legacy_id"),  QStringLiteral("address"),
                                       QStringLiteral("phone"),      QStringLiteral("created_at"),
                                       QStringLiteral("updated_at"), QStringLiteral("deleted_at")};

// branches as the first schema version had it, with a student pointing at it,
// an index and a guard trigger of its own.
void createOldBranches(Connection &conn, bool uniqueCode = true)
{
    // `%1` becomes ` UNIQUE` or nothing. Without it two rows may share a code, which the failing
    // rebuild test needs.
    conn.execute(
        QStringLiteral(
            "CREATE TABLE \"branches\" (\"id\" TEXT NOT NULL, \"name\" TEXT NOT NULL, \"code\" TEXT NOT NULL%1, "
            "\"is_active\" INTEGER NOT NULL DEFAULT 1 CHECK (\"is_active\" IN (0, 1)), PRIMARY KEY (\"id\"));"
            "CREATE TABLE students (id TEXT PRIMARY KEY, branch_id TEXT NOT NULL REFERENCES branches (id));"
            "CREATE INDEX ix_branches_name ON branches (name);"
            "CREATE TRIGGER trg_branches_prevent_delete BEFORE DELETE ON branches "
            "BEGIN SELECT RAISE(ABORT, 'Kavrion iş kaydı fiziksel olarak silinemez'); END;")
            .arg(uniqueCode ? QStringLiteral(" UNIQUE") : QString()));
    // Row ids with a gap, as deletions in early releases left them.
    conn.execute(QStringLiteral("INSERT INTO branches (rowid, id, name, code, is_active) VALUES "
                                "(1, 'b1', 'Vexa Merkez', 'MERKEZ', 1), (7, 'b2', 'Kadıköy', 'KDK', 0);"
                                "INSERT INTO students (id, branch_id) VALUES ('s1', 'b2');"));
}

// `ALTER TABLE ADD COLUMN` changes only the stored definition and leaves the table's b-tree where
// it is. A rebuild fills a second table while the first still exists, so the new one gets another
// root page.
qint64 rootPage(Connection &conn, const QString &table)
{
    return conn.scalarInteger(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE type = 'table' AND name = ?"),
                              {table});
}

// The column names in the order the table definition declares them, for comparison with the order
// in the file.
QStringList definedColumns(const TableInfo &table)
{
    QStringList names;
    for (const auto &c : table.columns())
        names << c.sqlName;
    return names;
}

class UpgradeColumns : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        file = std::make_unique<RawDatabase>(dir.filePath(QStringLiteral("db.sqlite")));
    }
    Connection &conn() { return file->conn(); }

    // Declared before `file`, so it is destroyed after it: the database closes before the folder
    // holding it is removed.
    QTemporaryDir dir;
    std::unique_ptr<RawDatabase> file;
};

} // namespace

TEST_F(UpgradeColumns, RebuildsOnceForMissingColumnsWithDefaultsAndKeepsRowsIndexesTriggersAndReferences)
{
    createOldBranches(conn());
    // Switched on first so that the rebuild has a setting to restore; the check for 1 further down
    // would otherwise prove nothing.
    conn().execute(QStringLiteral("PRAGMA foreign_keys = ON"));
    const qint64 oldRoot = rootPage(conn(), QStringLiteral("branches"));

    _migrateTableColumns(conn(), TableTraits<Branche>::info(), branchUpgradeColumns);

    // A rebuild gives the declared column order (ADD COLUMN would have appended).
    EXPECT_EQ(file->columnNames(QStringLiteral("branches")), definedColumns(TableTraits<Branche>::info()));
    EXPECT_NE(rootPage(conn(), QStringLiteral("branches")), oldRoot);

    // `id` is a TEXT key, so the rowid is a separate number that a plain copy would hand out
    // afresh. Rows 1 and 7 would then come back as 1 and 2.
    const auto rows = conn().select(QStringLiteral(
        "SELECT rowid, id, name, code, is_active, legacy_id, address, phone, created_at, updated_at, deleted_at "
        "FROM branches ORDER BY rowid"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].integer(QStringLiteral("rowid")), 1);
    EXPECT_EQ(rows[1].integer(QStringLiteral("rowid")), 7);
    EXPECT_EQ(rows[0].text(QStringLiteral("name")), QStringLiteral("Vexa Merkez"));
    EXPECT_EQ(rows[1].text(QStringLiteral("code")), QStringLiteral("KDK"));
    EXPECT_EQ(rows[1].integer(QStringLiteral("is_active")), 0);
    for (const auto &row : rows) {
        EXPECT_FALSE(row.isNull(QStringLiteral("created_at")));
        // Both timestamps of a row must hold the same value. The value itself is left open, as it
        // depends on when the test runs.
        EXPECT_EQ(row.integer(QStringLiteral("created_at")), row.integer(QStringLiteral("updated_at")));
        EXPECT_TRUE(row.isNull(QStringLiteral("legacy_id")));
        EXPECT_TRUE(row.isNull(QStringLiteral("deleted_at")));
    }

    // Foreign keys are back on and still bind students to branches.
    EXPECT_EQ(conn().scalarInteger(QStringLiteral("PRAGMA foreign_keys")), 1);
    // `foreign_key_check` gives one row for each broken reference, so an empty result means that
    // s1 still finds b2.
    EXPECT_TRUE(conn().select(QStringLiteral("PRAGMA foreign_key_check")).empty());
    EXPECT_THROW(conn().execute(QStringLiteral("INSERT INTO students (id, branch_id) VALUES ('s2', 'nowhere')")),
                 SqliteError);

    EXPECT_TRUE(file->objectNames(QStringLiteral("index")).contains(QStringLiteral("ix_branches_name")));
    try {
        // No student points at b1, so a foreign key cannot be what stops this delete. Only the
        // trigger can, and its message is compared to make sure.
        conn().execute(QStringLiteral("DELETE FROM branches WHERE id = 'b1'"));
        ADD_FAILURE() << "the guard trigger did not survive the rebuild";
    } catch (const SqliteError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Kavrion iş kaydı fiziksel olarak silinemez"));
    }
    // The working table of the rebuild must not stay behind under its temporary name.
    EXPECT_FALSE(file->objectNames(QStringLiteral("table")).contains(QStringLiteral("_kav_rebuild_branches")));
    EXPECT_EQ(conn().selectOne(QStringLiteral("PRAGMA integrity_check"))->text(QStringLiteral("integrity_check")),
              QStringLiteral("ok"));
}

TEST_F(UpgradeColumns, AddsNullableColumnsWithoutDefaultInPlaceAndRepeatsNothing)
{
    createOldBranches(conn());
    // Only the nullable, default-free columns are missing: the timestamps exist.
    conn().execute(QStringLiteral("ALTER TABLE branches ADD COLUMN \"created_at\" INTEGER NOT NULL DEFAULT 0;"
                                  "ALTER TABLE branches ADD COLUMN \"updated_at\" INTEGER NOT NULL DEFAULT 0;"));
    // Taken after the two `ALTER TABLE` statements of the setup, so that only the migration lies
    // between the two readings.
    const qint64 oldRoot = rootPage(conn(), QStringLiteral("branches"));

    _migrateTableColumns(conn(), TableTraits<Branche>::info(), branchUpgradeColumns);

    EXPECT_EQ(rootPage(conn(), QStringLiteral("branches")), oldRoot);
    // The four missing columns land behind `updated_at`, in the order of `branchUpgradeColumns`.
    // The parentheses around the list keep the macro from splitting it at its commas.
    EXPECT_EQ(
        file->columnNames(QStringLiteral("branches")),
        (QStringList{QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("code"), QStringLiteral("is_active"),
                     QStringLiteral("created_at"), QStringLiteral("updated_at"), QStringLiteral("legacy_id"),
                     QStringLiteral("address"), QStringLiteral("phone"), QStringLiteral("deleted_at")}));
    EXPECT_EQ(file->count(QStringLiteral("branches")), 2);

    // Joins every stored definition into one string, so a change to any table, index or trigger
    // shows. Automatic indexes have a NULL `sql`, which `group_concat` skips.
    auto schema = [&] {
        return conn()
            .selectOne(QStringLiteral("SELECT group_concat(sql, ';') AS s FROM sqlite_master"))
            ->text(QStringLiteral("s"));
    };
    const QString schemaBefore = schema();
    _migrateTableColumns(conn(), TableTraits<Branche>::info(), branchUpgradeColumns);
    EXPECT_EQ(schema(), schemaBefore);
}

TEST_F(UpgradeColumns, RefusesARebuildInsideATransactionWhileForeignKeysAreOn)
{
    createOldBranches(conn());
    conn().execute(QStringLiteral("PRAGMA foreign_keys = ON"));
    {
        Transaction tx(conn());
        EXPECT_THROW(_migrateTableColumns(conn(), TableTraits<Branche>::info(), branchUpgradeColumns), StateError);
    }
    EXPECT_EQ(file->columnNames(QStringLiteral("branches")).size(), 4);
    EXPECT_EQ(conn().scalarInteger(QStringLiteral("PRAGMA foreign_keys")), 1);
}

// A pulled row may name a record this device was never sent (the server's
// reference, kept as it is): a rebuild of its table keeps it, and still refuses
// a reference that the rebuild itself would break.
TEST_F(UpgradeColumns, ARebuildKeepsAReferenceItFoundBrokenAndRefusesOneItBreaks)
{
    createOldBranches(conn());
    // Goes in before enforcement is switched on, since SQLite would refuse an unknown branch
    // afterwards.
    conn().execute(QStringLiteral("INSERT INTO students (id, branch_id) VALUES ('s-away', 'b-away')"));
    conn().execute(QStringLiteral("PRAGMA foreign_keys = ON"));
    // Keeps the reference to `branches`, so the rebuild finds one broken row before and one after.
    const TableInfo students(QStringLiteral("students"),
                             {textColumn(QStringLiteral("id"), QStringLiteral("id")),
                              textColumn(QStringLiteral("branch_id"), QStringLiteral("branchId"))
                                  .references(QStringLiteral("branches"), QStringLiteral("id"))},
                             {QStringLiteral("id")});

    EXPECT_NO_THROW(rebuildTable(conn(), students));
    EXPECT_EQ(file->count(QStringLiteral("students")), 2);
    // The single row is s-away; s1 still points at the existing b2.
    EXPECT_EQ(conn().select(QStringLiteral("PRAGMA foreign_key_check(students)")).size(), 1u);
    EXPECT_EQ(conn().scalarInteger(QStringLiteral("PRAGMA foreign_keys")), 1);

    // The new definition points the column at another table, where no row has its id.
    const TableInfo elsewhere(QStringLiteral("students"),
                              {textColumn(QStringLiteral("id"), QStringLiteral("id")),
                               textColumn(QStringLiteral("branch_id"), QStringLiteral("branchId"))
                                   .references(QStringLiteral("students"), QStringLiteral("id"))},
                              {QStringLiteral("id")});
    // Neither 'b2' nor 'b-away' is a student id, so s1 breaks as well and the broken references go
    // from one to two. The rebuild must give up and leave both rows in place.
    EXPECT_THROW(rebuildTable(conn(), elsewhere), StateError);
    EXPECT_EQ(file->count(QStringLiteral("students")), 2);
}

TEST_F(UpgradeColumns, AFailedRebuildLeavesTheTableAsItWas)
{
    // Two rows share a code that the current definition makes unique.
    createOldBranches(conn(), false);
    // Gives b1 and b2 the same code, which the table accepts only because it was created without
    // UNIQUE.
    conn().execute(QStringLiteral("UPDATE branches SET code = 'MERKEZ'"));
    conn().execute(QStringLiteral("PRAGMA foreign_keys = ON"));
    const auto before = kav::test::dumpTables(conn());

    // The error comes from SQLite itself, when the duplicate code meets the unique column of the
    // new table.
    EXPECT_THROW(_migrateTableColumns(conn(), TableTraits<Branche>::info(), branchUpgradeColumns), SqliteError);

    // A transaction left open would block later work on this connection and keep the foreign key
    // setting from being changed.
    EXPECT_FALSE(conn().inTransaction());
    EXPECT_EQ(kav::test::dumpTables(conn()), before);
    EXPECT_EQ(file->columnNames(QStringLiteral("branches")).size(), 4);
    EXPECT_EQ(conn().scalarInteger(QStringLiteral("PRAGMA foreign_keys")), 1);
    // Nothing is left half done: a second attempt meets the same table.
    EXPECT_THROW(_migrateTableColumns(conn(), TableTraits<Branche>::info(), branchUpgradeColumns), SqliteError);
}

TEST_F(UpgradeColumns, CreatesATableOnlyWhenNoTableOfThatNameExists)
{
    struct Case {
        const char *existing; // DDL run first, or none
        bool expectRun;
    };
    const Case cases[] = {
        {nullptr, true},
        {"CREATE TABLE schools (id TEXT PRIMARY KEY)", false},
        // An index of that name is not a table.
        {"CREATE TABLE other (x); CREATE INDEX schools ON other (x)", true},
    };
    for (const Case &c : cases) {
        // Each case gets its own file, so the objects of one case cannot decide the next.
        QTemporaryDir caseDir;
        RawDatabase db(caseDir.filePath(QStringLiteral("c.sqlite")));
        if (c.existing)
            db.conn().execute(QString::fromUtf8(c.existing));
        int runs = 0;
        // The callback only counts its calls and creates nothing, so the test sees the decision
        // alone.
        _createTableIfMissing(db.conn(), QStringLiteral("schools"), [&] { ++runs; });
        EXPECT_EQ(runs, c.expectRun ? 1 : 0) << (c.existing ? c.existing : "(empty)");
    }
}
