/*
 * Checks the layer between typed records and SQLite: the CREATE statement, inserts, updates and
 * upserts from companions, reads back into records, validation, and the stored and JSON forms of
 * values. Work is passed as a closure to DatabaseExecutor::run and awaited, and whatever a test
 * wants to check is returned from that closure. Some tests need only the branches table and others
 * run the whole migration, which also stores a central branch that they build on. In a companion a
 * value is either given, possibly as NULL, or absent, and much of the behaviour here depends on
 * that difference.
 */
#include "core/database/executor.h"
#include "core/database/migration.h"
#include "core/database/schema/schema.h"
#include "core/support/errors.h"

#include "support/test_util.h"

#include <QTimeZone>

#include <sqlite3.h>

#include <functional>
#include <map>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::db;
using kav::test::await;

namespace {
// The migration must be set before the first run, since that run opens the database and migrates
// it. Only branches exists afterwards, and it is empty.
std::unique_ptr<DatabaseExecutor> branchesOnly()
{
    auto ex = DatabaseExecutor::inMemory();
    ex->setMigration([](Connection &c) { c.execute(TableTraits<Branche>::info().createTableSql()); });
    return ex;
}
const BranchesTable kBranches;
} // namespace

// Compares the whole text, so column order, quoting, constraints and spacing are all fixed. A
// boolean becomes an INTEGER limited to 0 and 1, and a date becomes an INTEGER of seconds with the
// current time as its default.
TEST(TableLayer, CreateStatementFollowsTheColumnGrammar)
{
    EXPECT_EQ(
        TableTraits<Branche>::info().createTableSql(),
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
    // The 999 milliseconds are there to be lost: storage keeps whole seconds.
    const QDateTime created(QDate(2025, 1, 2), QTime(3, 4, 5, 999), QTimeZone::utc());
    auto row = await(ex->run([created](Connection &c) {
        auto v = BranchesCompanion::insert(QStringLiteral("b1"), QStringLiteral("Kadıköy"), QStringLiteral("KDK"));
        v.createdAt = created;
        kBranches.insert(c, v);
        return kBranches.findById(c, QStringLiteral("b1"));
    }));
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->isActive);
    // 03:04:05.999 comes back as 03:04:05, cut off and not rounded up to 03:04:06. Converting to
    // UTC first is needed because records hold local time.
    EXPECT_EQ(row->createdAt.toUTC(), QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), QTimeZone::utc()));
    EXPECT_EQ(row->createdAt.timeSpec(), Qt::LocalTime);
    const Json j = row->toJson();
    // JSON carries milliseconds worked out from the stored seconds, so the lost fraction does not
    // return here either.
    EXPECT_EQ(j["createdAt"].get<qint64>(), toStoredSeconds(created) * 1000);
    EXPECT_TRUE(j["deletedAt"].is_null());
    // The keys follow the column order. In an alphabetical object "address" would come first.
    EXPECT_EQ(j.begin().key(), "id");
    EXPECT_TRUE(row->toString().startsWith(QStringLiteral("Branche(id: b1, legacyId: null, name: Kadıköy")));
    // A second read in a run of its own gives a separate record, so equality and hash must depend
    // on the field values.
    auto again = await(ex->run([](Connection &c) { return kBranches.findById(c, QStringLiteral("b1")); }));
    EXPECT_EQ(*row, *again);
    EXPECT_EQ(recordHash(*row), recordHash(*again));
}

// A read that leaves a large column out gives the rows with that field empty and every
// other as stored; a column that may not be empty cannot be left out.
TEST(TableLayer, SelectWithoutLeavesOnlyTheNamedNullableColumnsEmpty)
{
    auto ex = branchesOnly();
    auto [whole, without] = await(ex->run([](Connection &c) {
        auto v = BranchesCompanion::insert(QStringLiteral("b1"), QStringLiteral("Kadıköy"), QStringLiteral("KDK"));
        v.address = std::optional<QString>(QStringLiteral("Moda Cd. 1"));
        v.phone = std::optional<QString>(QStringLiteral("05321234567"));
        kBranches.insert(c, v);
        // Both reads happen in one closure on the same row, so any difference comes from the
        // column left out.
        return std::pair(kBranches.select(c, QStringLiteral("WHERE id = ?"), {QStringLiteral("b1")}),
                         kBranches.selectWithout(c, {QStringLiteral("address")}, QStringLiteral("WHERE id = ?"),
                                                 {QStringLiteral("b1")}));
    }));
    ASSERT_EQ(whole.size(), 1u);
    ASSERT_EQ(without.size(), 1u);
    EXPECT_EQ(whole[0].address, std::optional<QString>(QStringLiteral("Moda Cd. 1")));
    EXPECT_EQ(without[0].address, std::nullopt);
    // Clearing address in a copy of the full row allows one comparison of all the fields. It also
    // covers phone, which may be NULL too but was not named and so must keep its value.
    Branche expected = whole[0];
    expected.address.reset();
    EXPECT_EQ(without[0], expected);

    // name is NOT NULL, so a record has no way to show it as missing. The call is refused even
    // though the table holds no rows that match anything.
    EXPECT_THROW(await(ex->run([](Connection &c) { return kBranches.selectWithout(c, {QStringLiteral("name")}, {}); })),
                 StateError);
}

// Large reads are gathered in blocks: every row comes back once, in the query's order,
// at block edges too, and a short text that repeats is one shared string. A read into a
// list made for a given count gives the same rows, whether the count is right or not.
TEST(TableLayer, LargeSelectsKeepEveryRowInOrderAndShareRepeatedTexts)
{
    // 2047, 2048 and 2049 lie around one block edge, 4096 and 4097 at the next, and 0 and 1 cover
    // reads that never fill a block.
    for (const int count : {0, 1, 2047, 2048, 2049, 4096, 4097}) {
        SCOPED_TRACE(count);
        // A new database for each count keeps the rows of one round out of the next.
        auto ex = branchesOnly();
        const auto [rows, counted] = await(ex->run([count](Connection &c) {
            // One transaction around all the inserts spares a commit for each of up to 4097 rows.
            Transaction tx(c);
            for (int i = 0; i < count; ++i) {
                // Five digits make text order match number order, as b00009 comes before b00010.
                // With unpadded numbers b10 would sort before b9 and the check below would fail.
                auto v = BranchesCompanion::insert(QStringLiteral("b%1").arg(i, 5, 10, QLatin1Char('0')),
                                                   QStringLiteral("Şube %1").arg(i), QStringLiteral("K%1").arg(i));
                v.phone = std::optional<QString>(QStringLiteral("02161234567"));
                kBranches.insert(c, v);
            }
            tx.commit();
            std::vector<std::vector<Branche>> counted;
            // For 2048 rows the given counts are 2048, 1024, 4097 and -1: right, too small, too
            // large and negative. The count may only guide how the list is set up, never how many
            // rows come back.
            for (const qint64 given : {qint64(count), qint64(count / 2), qint64(count) * 2 + 1, qint64(-1)})
                counted.push_back(kBranches.selectCounted(c, given, {}, QStringLiteral("ORDER BY id DESC")));
            return std::pair(kBranches.select(c, QStringLiteral("ORDER BY id DESC")), counted);
        }));
        for (const auto &read : counted)
            EXPECT_EQ(read, rows);
        ASSERT_EQ(rows.size(), size_t(count));
        for (int i = 0; i < count; ++i) {
            // The read is in descending order, so with 2049 rows index 0 holds number 2048 and the
            // last index holds number 0.
            const int n = count - 1 - i;
            // ASSERT stops at the first wrong row, where EXPECT could report thousands of them
            // after a single shift.
            ASSERT_EQ(rows[size_t(i)].id, QStringLiteral("b%1").arg(n, 5, 10, QLatin1Char('0')));
            ASSERT_EQ(rows[size_t(i)].name, QStringLiteral("Şube %1").arg(n));
            ASSERT_EQ(rows[size_t(i)].code, QStringLiteral("K%1").arg(n));
        }
        // isSharedWith asks whether both strings use the same memory, not whether they are equal.
        // Taking the first and last row checks the sharing across blocks as well, and it needs at
        // least two rows.
        if (count > 1)
            EXPECT_TRUE(rows.front().phone->isSharedWith(*rows.back().phone));
    }
}

namespace {

// Runs the real migration, which leaves exactly one branch, the one with kCentralBranchId. Tests
// below update that branch and count on it being the only one.
std::unique_ptr<DatabaseExecutor> fullSchema()
{
    auto ex = DatabaseExecutor::inMemory();
    ex->setMigration([](Connection &c) { migrate(c); });
    return ex;
}

// Slot values in column order from the given SQL names (absent when not named).
std::vector<std::optional<SqlValue>> slotsOf(const TableInfo &table, const std::map<QString, SqlValue> &given)
{
    // A slot that stays empty means the column is absent, while a slot holding sqlNull() means
    // NULL was given. Validation treats the two differently. The names must be SQL column names of
    // this table, because the index is used as it comes.
    std::vector<std::optional<SqlValue>> values(table.columns().size());
    for (const auto &[name, value] : given)
        values[size_t(table.indexOf(name))] = value;
    return values;
}

// The texts are compared word for word, so a change of wording in the table layer has to be made
// here too.
const QString kRequired = QStringLiteral("This value was required, but isn't present");
const QString kNotNullable =
    QStringLiteral("This column is not nullable and doesn't have a default value. Null fields thus can't be inserted.");
QString atMost(int n)
{
    return QStringLiteral("Must at most be %1 characters long.").arg(n);
}
QString atLeast(int n)
{
    return QStringLiteral("Must at least be %1 characters long.").arg(n);
}

// U+1D11E, outside the Basic Multilingual Plane: two UTF-16 code units.
const QString kClef = QString::fromUtf8("\xF0\x9D\x84\x9E");
// Gives a text of exactly this many UTF-16 units, the unit in which the length limits count.
QString text(int units)
{
    return QString(units, QLatin1Char('a'));
}

// given uses SQL names such as is_active, while expected uses field names such as isActive. The
// table is held by reference, so it must outlive the case.
struct ValidationCase {
    const char *name;
    const TableInfo &table;
    std::map<QString, SqlValue> given;
    bool inserting;
    std::vector<ValidationFailure> expected;
};

} // namespace

TEST(TableLayer, IntegrityValidationCases)
{
    const TableInfo &branches = TableTraits<Branche>::info();
    const TableInfo &students = TableTraits<Student>::info();
    const TableInfo &guardians = TableTraits<Guardian>::info();
    const TableInfo &users = TableTraits<User>::info();
    const TableInfo &permissions = TableTraits<UserPermission>::info();
    const TableInfo &profiles = TableTraits<DeviceProfile>::info();
    // For a column that was given NULL. Leaving the column out of the map is the other situation,
    // and it is reported with another message.
    const SqlValue null = sqlNull();
    // One character is the shortest text that passes a minimum of 1, so this value also serves as
    // a valid name or code.
    const SqlValue id = QStringLiteral("x");
    // An insert must give each required column, while one with a default, such as is_active, may
    // be left out but not set to NULL. An update checks only what it was given. Lengths count
    // UTF-16 units: 28 letters and the clef make 30 and pass the limit for code, but 29 and the
    // clef make 31 and fail. Failures come in column order, whatever the order of the input.
    const std::vector<ValidationCase> cases{
        {"complete branch insert", branches, {{"id", id}, {"name", id}, {"code", id}}, true, {}},
        {"missing required column", branches, {{"id", id}, {"name", id}}, true, {{"code", kRequired}}},
        {"required column given NULL reports not-nullable",
         branches,
         {{"id", id}, {"name", null}, {"code", id}},
         true,
         {{"name", kNotNullable}}},
        {"NULL for a not-null column with a default, insert",
         branches,
         {{"id", id}, {"name", id}, {"code", id}, {"is_active", null}},
         true,
         {{"isActive", kNotNullable}}},
        {"NULL for a not-null column with a default, update",
         branches,
         {{"is_active", null}},
         false,
         {{"isActive", kNotNullable}}},
        {"NULL clears a nullable column", branches, {{"deleted_at", null}, {"address", null}}, false, {}},
        {"update with nothing given", branches, {}, false, {}},
        {"update never asks for required columns", students, {{"notes", id}}, false, {}},
        {"name at the maximum", branches, {{"id", id}, {"name", text(120)}, {"code", id}}, true, {}},
        {"name one over the maximum",
         branches,
         {{"id", id}, {"name", text(121)}, {"code", id}},
         true,
         {{"name", atMost(120)}}},
        {"empty name under the minimum",
         branches,
         {{"id", id}, {"name", QString()}, {"code", id}},
         true,
         {{"name", atLeast(1)}}},
        {"non-BMP character counts two, at the bound",
         branches,
         {{"id", id}, {"name", id}, {"code", text(28) + kClef}},
         true,
         {}},
        {"non-BMP character counts two, over the bound",
         branches,
         {{"id", id}, {"name", id}, {"code", text(29) + kClef}},
         true,
         {{"code", atMost(30)}}},
        {"failures in column order",
         branches,
         {{"name", text(121)}},
         true,
         {{"id", kRequired}, {"name", atMost(120)}, {"code", kRequired}}},
        {"student without its time stamps",
         students,
         {{"id", id}, {"branch_id", id}, {"first_name", id}, {"last_name", id}},
         true,
         {{"createdAt", kRequired}, {"updatedAt", kRequired}}},
        {"student last name may be empty, first name may not",
         students,
         {{"id", id},
          {"branch_id", id},
          {"first_name", QString()},
          {"last_name", QString()},
          {"created_at", qint64(1)},
          {"updated_at", qint64(1)}},
         true,
         {{"firstName", atLeast(1)}}},
        {"student identity number over 11",
         students,
         {{"tc", text(12)}, {"first_name", text(81)}},
         false,
         {{"firstName", atMost(80)}, {"tc", atMost(11)}}},
        {"guardian full name over 140",
         guardians,
         {{"full_name", text(141)}, {"tc", text(11)}},
         false,
         {{"fullName", atMost(140)}}},
        {"user full name bounds, e-mail unbounded",
         users,
         {{"id", id}, {"full_name", QString()}, {"email", text(500)}},
         true,
         {{"fullName", atLeast(1)}}},
        {"permission over 50",
         permissions,
         {{"user_id", id}, {"permission", text(51)}},
         true,
         {{"permission", atMost(50)}}},
        {"device profile without its time", profiles, {{"id", id}}, true, {{"createdAt", kRequired}}},
    };
    // validateIntegrity works on the slots alone, so no database is opened. The case name in the
    // message tells which entry failed.
    for (const auto &c : cases)
        EXPECT_EQ(c.table.validateIntegrity(slotsOf(c.table, c.given), c.inserting), c.expected) << c.name;
}

// Validation comes before the SQL: the message is the layer's own and not a constraint error from
// SQLite.
TEST(TableLayer, RefusedValueSetRaisesTheDataErrorAndWritesNothing)
{
    auto ex = fullSchema();
    const DeviceProfilesTable profiles;
    DeviceProfilesCompanion incomplete;
    incomplete.id = QStringLiteral("d2");
    const QString error = kav::test::errorOf(ex->run([&](Connection &c) { profiles.insert(c, incomplete); }));
    // The text shows the whole companion, with given values as Value(...) and the others as
    // Value.absent(), followed by one line for each failure.
    EXPECT_EQ(error, QStringLiteral("Sorry, DeviceProfilesCompanion(id: Value(d2), createdAt: Value.absent(), rowid: "
                                    "Value.absent()) cannot be used for that because: \n• createdAt: This value was "
                                    "required, but isn't present\n"));
    EXPECT_EQ(await(ex->run([](Connection &c) {
                  return c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM device_profiles WHERE id = 'd2'"));
              })),
              0);
}

TEST(TableLayer, StoredFormsOfBooleansAndDateTimes)
{
    struct DateCase {
        QDateTime written;
        qint64 stored;
    };
    // The stored second is rounded down, not towards zero. The first date loses its 999
    // milliseconds, and -500 ms, half a second before the epoch, becomes -1 and not 0.
    const std::vector<DateCase> dates{
        {QDateTime(QDate(2025, 3, 4), QTime(12, 0, 0, 999), QTimeZone::utc()), 1741089600},
        {QDateTime::fromMSecsSinceEpoch(-500, QTimeZone::utc()), -1},
        {QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc()), 0},
    };
    auto ex = fullSchema();
    const DeviceProfilesTable profiles;
    for (size_t i = 0; i < dates.size(); ++i) {
        const QString id = QStringLiteral("dp%1").arg(i);
        // Returns the raw column next to the record, so a mistake in writing cannot be hidden by
        // an opposite one in reading.
        const auto [stored, read] = await(ex->run([&](Connection &c) {
            profiles.insert(c, DeviceProfilesCompanion::insert(id, dates[i].written));
            return std::make_pair(
                c.scalarInteger(QStringLiteral("SELECT created_at FROM device_profiles WHERE id = ?"), {id}),
                *profiles.findById(c, id));
        }));
        EXPECT_EQ(stored, dates[i].stored) << i;
        EXPECT_EQ(read.createdAt.toSecsSinceEpoch(), dates[i].stored) << i;
        EXPECT_EQ(read.createdAt.timeSpec(), Qt::LocalTime) << i;
        // Based on the stored second again: the date written as -500 ms comes out as -1000.
        EXPECT_EQ(read.toJson()["createdAt"].get<qint64>(), dates[i].stored * 1000) << i;
    }

    struct BoolCase {
        qint64 stored;
        bool read;
    };
    // Anything but 0 reads as true, so -1 and 2 do as well. The reader does not rely on the CHECK
    // having held.
    const std::vector<BoolCase> booleans{{0, false}, {1, true}, {2, true}, {-1, true}};
    const BranchesTable branches;
    for (const auto &b : booleans) {
        const auto row = await(ex->run([&](Connection &c) {
            // Only raw SQL with the CHECK switched off can store anything but 0 and 1.
            c.execute(QStringLiteral("PRAGMA ignore_check_constraints = ON"));
            // No WHERE is needed, since the central branch is the only row.
            c.execute(QStringLiteral("UPDATE branches SET is_active = ?"), {b.stored});
            // The setting stays with the connection, so it must go off again. The last check of
            // this test needs the constraint in force.
            c.execute(QStringLiteral("PRAGMA ignore_check_constraints = OFF"));
            return branches.findById(c, QString::fromLatin1(kCentralBranchId));
        }));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->isActive, b.read) << b.stored;
    }
    // The same value, 2, that was stored above is refused once the constraint applies.
    const QString checkError = kav::test::errorOf(
        ex->run([](Connection &c) { c.execute(QStringLiteral("UPDATE branches SET is_active = 2"), {}); }));
    EXPECT_TRUE(checkError.startsWith(QStringLiteral("CHECK constraint failed"))) << checkError.toStdString();
}

// The first half updates the stored central branch through upsert. The second half lets an upsert
// fail in a transaction and checks that the insert before it is undone too.
TEST(TableLayer, UpsertUpdatesOnlyGivenColumnsAndAClashOnCodeFailsItsTransaction)
{
    auto ex = fullSchema();
    const BranchesTable branches;
    const QString central = QString::fromLatin1(kCentralBranchId);
    const auto renamed = await(ex->run([&](Connection &c) {
        // This also makes sure that the central branch has the code MERKEZ, which the clash below
        // depends on.
        auto v = BranchesCompanion::insert(central, QStringLiteral("Merkez Şube"), QStringLiteral("MERKEZ"));
        v.phone = std::optional<QString>(QStringLiteral("0212"));
        branches.upsert(c, v);
        return *branches.findById(c, central);
    }));
    EXPECT_EQ(renamed.name, QStringLiteral("Merkez Şube"));
    EXPECT_EQ(renamed.phone, QStringLiteral("0212"));
    // is_active and address were not given, so the row keeps what it had. An upsert does not reset
    // absent columns to their defaults.
    EXPECT_TRUE(renamed.isActive);
    EXPECT_FALSE(renamed.address);

    // The second call throws before commit() is reached, and leaving the closure ends the
    // transaction with b2 undone.
    const QString error = kav::test::errorOf(ex->run([&](Connection &c) {
        Transaction tx(c);
        branches.insert(
            c, BranchesCompanion::insert(QStringLiteral("b2"), QStringLiteral("Kadıköy"), QStringLiteral("KDK")));
        // The conflict target is the primary key only: another branch's code is not caught.
        branches.upsert(
            c, BranchesCompanion::insert(QStringLiteral("b3"), QStringLiteral("Üsküdar"), QStringLiteral("MERKEZ")));
        tx.commit();
    }));
    EXPECT_EQ(error, QStringLiteral("UNIQUE constraint failed: branches.code"));
    // Only the central branch is left. A count of 2 would mean that b2 had outlived the failed
    // transaction.
    EXPECT_EQ(
        await(ex->run([](Connection &c) { return c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM branches")); })),
        1);
}

// A parent row written again keeps its key: set anew, SQLite would take the key for
// changed and look through every table that refers to it (all the marks of the file for
// a plan, where no index starts with the plan).
TEST(TableLayer, UpsertOfAStoredRowLeavesItsKeyAlone)
{
    auto ex = fullSchema();
    const BranchesTable branches;
    const QString central = QString::fromLatin1(kCentralBranchId);
    const auto [keySet, renamed] = await(ex->run([&](Connection &c) {
        c.execute(QStringLiteral("CREATE TEMP TABLE key_writes (id TEXT)"));
        // SQLite fires an UPDATE OF id trigger whenever the statement sets id, even to the value
        // it already has. An empty key_writes therefore proves that id is not among the columns
        // set, which comparing the rows could not show.
        c.execute(QStringLiteral("CREATE TEMP TRIGGER branch_key_written AFTER UPDATE OF id ON branches "
                                 "BEGIN INSERT INTO key_writes VALUES (new.id); END"));
        branches.upsert(c, BranchesCompanion::insert(central, QStringLiteral("Merkez Şube"), QStringLiteral("MERKEZ")));
        // Reading the name back shows that the upsert really updated the row. Without it, a count
        // of 0 could also come from a call that did nothing.
        return std::make_pair(c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM key_writes")),
                              branches.findById(c, central)->name);
    }));
    EXPECT_EQ(keySet, 0);
    EXPECT_EQ(renamed, QStringLiteral("Merkez Şube"));
}

// The first part counts statements and announcements for an empty companion. The second part sends
// real values through the same call to show that both ways of watching do work.
TEST(TableLayer, UpdateWithNoGivenSlotRunsNothingAndAnnouncesNothing)
{
    auto ex = fullSchema();
    const BranchesTable branches;
    const QString central = QString::fromLatin1(kCentralBranchId);
    await(ex->run([](Connection &) {})); // opens and migrates before counting
    // Clears out anything announced while opening and migrating, before the listener is connected.
    kav::test::drainEvents();

    std::vector<QSet<QString>> announced;
    // Declared after announced, so it is destroyed first, and the connection ends before the
    // vector goes away.
    QObject context;
    QObject::connect(ex.get(), &DatabaseExecutor::tablesChanged, &context,
                     [&](const QSet<QString> &t) { announced.push_back(t); });

    const auto [changed, statements] = await(ex->run([&](Connection &c) {
        int count = 0;
        // SQLite calls this function each time a statement starts to run and passes &count as ctx.
        // That also catches an UPDATE that matches no row, which the returned row count could not
        // tell from no UPDATE at all.
        sqlite3_trace_v2(
            c.handle(), SQLITE_TRACE_STMT,
            [](unsigned, void *ctx, void *, void *) {
                ++*static_cast<int *>(ctx);
                return 0;
            },
            &count);
        const qint64 n = inTransaction(
            c, [&] { return branches.update(c, BranchesCompanion(), QStringLiteral("id = ?"), {central}); });
        // Tracing must stop here, because count is a local of this closure and SQLite would go on
        // writing to its address.
        sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr);
        return std::make_pair(n, count);
    }));
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(statements, 2); // BEGIN and COMMIT of the transaction around it, no UPDATE
    kav::test::drainEvents();
    EXPECT_TRUE(announced.empty());

    // A given slot does run and announce; NULL clears, absent keeps.
    const auto row = await(ex->run([&](Connection &c) {
        BranchesCompanion v;
        v.phone = std::optional<QString>(QStringLiteral("0216"));
        // Assigning an empty optional makes address a given slot with the value NULL. Not touching
        // the member at all, as with name, leaves the column out of the UPDATE.
        v.address = std::optional<QString>();
        EXPECT_EQ(branches.update(c, v, QStringLiteral("id = ?"), {central}), 1);
        return *branches.findById(c, central);
    }));
    EXPECT_EQ(row.phone, QStringLiteral("0216"));
    EXPECT_FALSE(row.address);
    // Still the name from the migration, since the companion did not give one.
    EXPECT_EQ(row.name, QStringLiteral("Vexa Merkez"));
    // The signal may arrive after run() has finished, so the test waits for it and does not look
    // only once.
    ASSERT_TRUE(kav::test::waitUntil([&] { return !announced.empty(); }));
    EXPECT_EQ(announced.front(), QSet<QString>{QStringLiteral("branches")});
}

// Each row is built from the required arguments alone, so the other values checked below come from
// the column defaults. A changed default in the schema shows up here.
TEST(TableLayer, MinimalInsertsTakeTheSqlDefaults)
{
    auto ex = fullSchema();
    const QString central = QString::fromLatin1(kCentralBranchId);
    const QDateTime t = QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc());
    const auto [student, guardian, plan, mark, event] = await(ex->run([&](Connection &c) {
        // The student goes in first, since the rows that follow refer to it by its id.
        StudentsTable().insert(
            c, StudentsCompanion::insert(QStringLiteral("s"), central, QStringLiteral("Ada"), QString(), t, t));
        GuardiansTable().insert(
            c, GuardiansCompanion::insert(QStringLiteral("g"), QStringLiteral("s"), QStringLiteral("Ece")));
        EnrollmentsTable().insert(c,
                                  EnrollmentsCompanion::insert(QStringLiteral("e"), central, QStringLiteral("s"), 2));
        AttendanceTable().insert(c, AttendanceCompanion::insert(QStringLiteral("a"), central, QStringLiteral("s"), t));
        OutboxEventsTable().insert(
            c, OutboxEventsCompanion::insert(QStringLiteral("o"), QStringLiteral("student"), QStringLiteral("s"),
                                             QStringLiteral("student.updated"), QStringLiteral("{}"), t));
        return std::make_tuple(
            *StudentsTable().findById(c, QStringLiteral("s")), *GuardiansTable().findById(c, QStringLiteral("g")),
            *EnrollmentsTable().findById(c, QStringLiteral("e")), *AttendanceTable().findById(c, QStringLiteral("a")),
            *OutboxEventsTable().findById(c, QStringLiteral("o")));
    }));
    EXPECT_TRUE(student.isActive);
    EXPECT_EQ(student.educationStatus, QStringLiteral("continuing"));
    EXPECT_EQ(student.syncState, QStringLiteral("pending"));
    EXPECT_EQ(student.phoneAreaCode, QStringLiteral("+90"));
    // An empty last name is kept as empty text and is not treated as NULL, which this column would
    // refuse.
    EXPECT_EQ(student.lastName, QString());
    // Joined with ||, so one check covers several optional fields: it fails if any of them has a
    // value.
    EXPECT_FALSE(student.legacyId || student.createdByUserId || student.deletedAt || student.photoFilename);

    EXPECT_EQ(guardian.relation, QStringLiteral("guardian"));
    EXPECT_EQ(guardian.status, QStringLiteral("active"));
    EXPECT_EQ(guardian.phoneAreaCode, QStringLiteral("+90"));
    EXPECT_EQ(guardian.businessPhoneAreaCode, QStringLiteral("+90"));
    // Neither time was given. Both were filled in by one INSERT, and SQLite keeps the current time
    // fixed within a statement, so they must be equal.
    EXPECT_EQ(guardian.createdAt, guardian.updatedAt);

    EXPECT_EQ(plan.totalPriceCents, 0);
    EXPECT_EQ(plan.depositCents, 0);
    EXPECT_EQ(plan.advanceBalanceCents, 0);
    EXPECT_EQ(plan.totalHours, 24);
    EXPECT_EQ(plan.monthlyHours, 24);
    EXPECT_EQ(plan.status, QStringLiteral("active"));
    EXPECT_EQ(plan.createdAt, plan.updatedAt);
    EXPECT_FALSE(plan.serviceId || plan.startDate || plan.monthlyDays || plan.lessonSchedule || plan.educationPolicy ||
                 plan.deletedAt || plan.legacyId);

    EXPECT_EQ(mark.hours, 3);
    EXPECT_EQ(event.schemaVersion, 1);
    EXPECT_EQ(event.attemptCount, 0);
    EXPECT_FALSE(event.deliveredAt || event.lastError);
}

// A record may name a field differently from its column. JSON and toString() must use the field
// name, while SQL keeps the column name.
TEST(TableLayer, FieldNamesThatDifferFromColumnNamesAreTheJsonKeys)
{
    auto ex = fullSchema();
    const QString central = QString::fromLatin1(kCentralBranchId);
    const auto [installment, preference] = await(ex->run([&](Connection &c) {
        // Raw SQL writes the parent rows with just the columns they need, and the SQL names appear
        // beside the field names checked below.
        c.execute(QStringLiteral("INSERT INTO students (id, branch_id, first_name, last_name, created_at, updated_at) "
                                 "VALUES ('s', ?, 'Ada', 'Y', 0, 0)"),
                  {central});
        c.execute(QStringLiteral("INSERT INTO enrollments (id, branch_id, student_id, months) VALUES ('e', ?, 's', 1)"),
                  {central});
        // The column is called seq here, and its value 4 must come back as sequence. The due date
        // of 86400 seconds is one day after the epoch.
        c.execute(
            QStringLiteral("INSERT INTO installments (id, enrollment_id, seq, due_date) VALUES ('i', 'e', 4, 86400)"));
        c.execute(QStringLiteral("INSERT INTO users (id, full_name, email) VALUES ('u', 'Ali', 'a@b.c')"));
        UserTablePreferencesTable().insert(c, UserTablePreferencesCompanion::insert(QStringLiteral("p"),
                                                                                    QStringLiteral("u"), central,
                                                                                    QStringLiteral("students")));
        return std::make_pair(*InstallmentsTable().findById(c, QStringLiteral("i")),
                              *UserTablePreferencesTable().findById(c, QStringLiteral("p")));
    }));
    EXPECT_EQ(installment.sequence, 4);
    EXPECT_EQ(installment.status, QStringLiteral("pending"));
    const Json j = installment.toJson();
    EXPECT_EQ(j["sequence"].get<qint64>(), 4);
    // The column name must not turn up as a second key beside sequence.
    EXPECT_FALSE(j.contains("seq"));
    // 86400 stored seconds become 86400000 milliseconds, as for the other dates in JSON.
    EXPECT_EQ(j["dueDate"].get<qint64>(), 86400000);
    EXPECT_TRUE(installment.toString().contains(QStringLiteral("sequence: 4")));
    EXPECT_EQ(preference.toJson()["tableNameValue"].get<std::string>(), "students");
}
