/*
 * Builds an in-memory store with live and soft-deleted rows, feeds it events from the server side
 * or the local side, and compares the resulting rows with JSON expectations. A test usually starts
 * with seededDatabase, sends events through applyEvents, and then checks rows with expectRow or
 * count. Direct reads and writes go through onWorker, which hands the lambda a connection. The
 * seeded ids and seedTime are shared by the helpers and the tests, so changing a seeded value
 * changes what the expectations must say.
 */
#pragma once

// Shared set-up of the sync store tests: a seeded database with one record of
// each kind, server event builders, local waiting events and row checks driven
// by the expectations of the server event fixtures.

#include "store_test_support.h"

#include "contract_payloads.h"

#include "core/database/schema/outbox_tables.h"
#include "core/database/schema/preference_tables.h"
#include "core/database/schema/user_tables.h"
#include "core/support/json.h"

#include <gtest/gtest.h>

namespace kav::test::sync {

inline const QString kDepositNote = QStringLiteral("Kayıt sırasında alınan peşinat (Kapora)");

// Seeded records (see seedSyncRecords).
inline const QString kStudent = QStringLiteral("stu-1");       // branch A, photo "old.jpg", "completed", synced
inline const QString kOtherStudent = QStringLiteral("stu-2");  // branch A, "continuing", pending; only enr-2
inline const QString kGoneStudent = QStringLiteral("stu-del"); // soft-deleted, inactive, pending
inline const QString kGuardian = QStringLiteral("gua-1");
inline const QString kGoneGuardian = QStringLiteral("gua-2");
inline const QString kPlan = QStringLiteral("enr-1"); // stu-1: 3 months, 300000, deposit 50000, 72 h
// The two raw literals join into one JSON array with a single entry for month 1, although the plan
// that stores it runs for 3 months.
inline const QString kSeedSchedule =
    QStringLiteral(R"([{"id":"seed","month":1,"date":"2024-09-02","original_date":"2024-09-02","previous_dates":[],)"
                   R"("cancelled":false,"start_time":null}])");
inline const QString kGonePlan = QStringLiteral("enr-2"); // stu-2: "completed", soft-deleted
inline const QString kDeposit = QStringLiteral("pay-1");  // deposit of enr-1, 50000
inline const QString kGonePayment = QStringLiteral("pay-2");
inline const QString kMark = QStringLiteral("att-1"); // enr-1, 3 hours
inline const QString kGoneMark = QStringLiteral("att-2");
inline const QString kUser = QStringLiteral("usr-1");
inline const QString kPreference = QStringLiteral("pref-1");

inline QDateTime seedTime()
{
    return QDateTime::fromSecsSinceEpoch(1725181200, QTimeZone::utc());
} // 2024-09-01 09:00Z

// Inserts parents before the rows that carry their ids: branches, then students, then guardians
// and enrollments, then payments and attendance. Keep that order when adding records, since a
// foreign key check would reject a child whose parent is not there yet.
inline void seedSyncRecords(StoreDatabase &database)
{
    seedBranches(database);
    onWorker(database, [](db::Connection &c) {
        const QDateTime t = seedTime();
        const std::optional<QDateTime> gone(t);
        // Takes the row by value and returns the changed copy, so one helper serves every lookup
        // companion type. A deleted row is still inserted; only deletedAt marks it as gone.
        auto lookupTimes = [&](auto row, bool deleted) {
            row.createdAt = t;
            row.updatedAt = t;
            if (deleted)
                row.deletedAt = gone;
            return row;
        };
        // Kept in a variable, unlike the other lookup rows, because isActive has to be cleared as
        // well before the insert.
        auto deletedBranch =
            db::BranchesCompanion::insert(QStringLiteral("brn-del"), QStringLiteral("Eski"), QStringLiteral("ESKI"));
        deletedBranch.isActive = false;
        db::BranchesTable().insert(c, lookupTimes(deletedBranch, true));
        db::SchoolsTable().insert(
            c, lookupTimes(db::SchoolsCompanion::insert(QStringLiteral("sch-1"), QStringLiteral("Fen Lisesi")), false));
        db::ProfessionsTable().insert(
            c,
            lookupTimes(db::ProfessionsCompanion::insert(QStringLiteral("prof-1"), QStringLiteral("Öğretmen")), false));
        db::ProfessionsTable().insert(
            c, lookupTimes(db::ProfessionsCompanion::insert(QStringLiteral("prof-del"), QStringLiteral("Eski Meslek")),
                           true));
        db::ServicesTable().insert(
            c, lookupTimes(db::ServicesCompanion::insert(QStringLiteral("svc-1"), QStringLiteral("Matematik")), false));

        // Deletion sets two fields here, isActive and deletedAt, so a deleted student fails a
        // filter on either one. The sync state is left at the companion's default; only stu-1
        // overrides it below.
        auto student = [&](const QString &id, bool deleted) {
            auto row =
                db::StudentsCompanion::insert(id, kBranchA, QStringLiteral("Ayşe"), QStringLiteral("Yılmaz"), t, t);
            row.registrationDate = t;
            if (deleted) {
                row.isActive = false;
                row.deletedAt = gone;
            }
            return row;
        };
        auto first = student(kStudent, false);
        first.photoFilename = std::optional<QString>(QStringLiteral("old.jpg"));
        first.educationStatus = QStringLiteral("completed");
        first.syncState = QStringLiteral("synced");
        db::StudentsTable().insert(c, first);
        db::StudentsTable().insert(c, student(kOtherStudent, false));
        db::StudentsTable().insert(c, student(kGoneStudent, true));

        // Both guardians belong to the live student stu-1, so gua-2 is gone through its own
        // deletedAt and not through its parent.
        for (const auto &[id, deleted] : {std::pair{kGuardian, false}, std::pair{kGoneGuardian, true}}) {
            auto g = db::GuardiansCompanion::insert(id, kStudent, QStringLiteral("Ali Yılmaz"));
            g.createdAt = t;
            g.updatedAt = t;
            if (deleted)
                g.deletedAt = gone;
            db::GuardiansTable().insert(c, g);
        }

        // The amounts fit together: of 300000 cents in total, the deposit of 50000 is covered by
        // pay-1 below, which leaves 250000 open.
        auto plan = db::EnrollmentsCompanion::insert(kPlan, kBranchA, kStudent, 3);
        plan.totalPriceCents = 300000;
        plan.depositCents = 50000;
        plan.totalHours = 72;
        plan.lessonSchedule = std::optional<QString>(kSeedSchedule);
        plan.createdAt = t;
        plan.updatedAt = t;
        db::EnrollmentsTable().insert(c, plan);
        // This is the sole enrollment of stu-2 and it is soft-deleted, so that student has no live
        // plan.
        auto gonePlan = db::EnrollmentsCompanion::insert(kGonePlan, kBranchA, kOtherStudent, 1);
        gonePlan.status = QStringLiteral("completed");
        gonePlan.createdAt = t;
        gonePlan.updatedAt = t;
        gonePlan.deletedAt = gone;
        db::EnrollmentsTable().insert(c, gonePlan);

        auto deposit = db::PaymentsCompanion::insert(kDeposit, kStudent, kBranchA, 50000, QStringLiteral("cash"), t);
        deposit.enrollmentId = std::optional<QString>(kPlan);
        deposit.note = std::optional<QString>(kDepositNote);
        deposit.createdAt = t;
        deposit.updatedAt = t;
        db::PaymentsTable().insert(c, deposit);
        // Hangs on the same live plan as the deposit. A sum over enr-1 that forgets to filter on
        // deletedAt gives 150000 instead of 50000.
        auto gonePayment =
            db::PaymentsCompanion::insert(kGonePayment, kStudent, kBranchA, 100000, QStringLiteral("card"), t);
        gonePayment.enrollmentId = std::optional<QString>(kPlan);
        gonePayment.createdAt = t;
        gonePayment.updatedAt = t;
        gonePayment.deletedAt = gone;
        db::PaymentsTable().insert(c, gonePayment);

        // Both marks carry 3 hours on enr-1, so the live total is 3 of 72 hours; counting the
        // deleted mark too would give 6.
        for (const auto &[id, deleted] : {std::pair{kMark, false}, std::pair{kGoneMark, true}}) {
            auto mark = db::AttendanceCompanion::insert(id, kBranchA, kStudent, t);
            mark.enrollmentId = std::optional<QString>(kPlan);
            mark.hours = 3;
            mark.createdAt = t;
            mark.updatedAt = t;
            if (deleted)
                mark.deletedAt = gone;
            db::AttendanceTable().insert(c, mark);
        }

        auto user =
            db::UsersCompanion::insert(kUser, QStringLiteral("Deniz Kaya"), QStringLiteral("deniz@example.test"));
        db::UsersTable().insert(c, user);
        auto preference =
            db::UserTablePreferencesCompanion::insert(kPreference, kUser, kBranchA, QStringLiteral("students"));
        preference.createdAt = t;
        preference.updatedAt = t;
        db::UserTablePreferencesTable().insert(c, preference);
    });
}

inline std::unique_ptr<StoreDatabase> seededDatabase()
{
    auto database = memoryDatabase();
    seedSyncRecords(*database);
    return database;
}

// The default occurred_at lies six months after seedTime, so an event built without a time is
// newer than the seeded timestamps. Pass an earlier time to build an event older than the seeded
// rows. An absent id is written as JSON null, and the key stays present.
inline Json serverEvent(const std::optional<QString> &id, const QString &aggregateType, const QString &aggregateId,
                        const QString &eventType, Json payload,
                        const QString &occurredAt = QStringLiteral("2025-03-01T10:00:00Z"))
{
    Json e = Json::object();
    e["id"] = jsonOrNull(id);
    e["aggregate_type"] = toStd(aggregateType);
    e["aggregate_id"] = toStd(aggregateId);
    e["event_type"] = toStd(eventType);
    e["payload"] = std::move(payload);
    e["occurred_at"] = toStd(occurredAt);
    return e;
}

inline Json parseJson(const char *text)
{
    return Json::parse(text);
}

// Waits for the store to finish before returning, so checks placed after this call see the outcome
// of the events.
inline void applyEvents(StoreDatabase &database, Json events)
{
    await(database.applyRemoteEvents(std::move(events)));
}

// Takes the bare name, without folder or extension: "x" reads server_events/x.json.
inline Json fixture(const QString &name)
{
    return Json::parse(readFixture(QStringLiteral("server_events/") + name + QStringLiteral(".json")).toStdString());
}

// The query has to yield a single integer, such as a SELECT COUNT(*). The lambda copies the text
// and parameters instead of holding references to the caller's arguments.
inline qint64 count(StoreDatabase &database, const QString &sql, const db::Params &params = {})
{
    return onWorker(database, [sql, params](db::Connection &c) { return c.scalarInteger(sql, params); });
}

// There is no filter on deletion, so a soft-deleted row is returned too and an empty result means
// the row does not exist at all. The table name is pasted into the SQL because identifiers cannot
// be bound as parameters; the id is bound.
inline std::optional<db::ResultRow> rowOf(StoreDatabase &database, const QString &table, const QString &id)
{
    return onWorker(database, [table, id](db::Connection &c) {
        return c.selectOne(QStringLiteral("SELECT * FROM \"%1\" WHERE id = ?").arg(table), {id});
    });
}

// A waiting local event of the record, queued as `actorId` would have (none: nobody signed in).
inline QString queueLocalEvent(StoreDatabase &database, const QString &aggregateType, const QString &aggregateId,
                               const QString &eventType, Json payload,
                               const std::optional<QString> &actorId = std::nullopt)
{
    return onWorker(database, [=](db::Connection &c) {
        ActorSnapshot actor;
        actor.enforceAccess = false;
        if (actorId) {
            actor.id = actorId;
            actor.role = kRoleSuperadmin; // passes the writer's access check for any record
        }
        // Queueing the event and reading back its id share one transaction, so the lookup happens
        // before the commit.
        db::Transaction tx(c);
        StoreDatabase::_queueEntityEvent(c, actor, aggregateId, aggregateType, eventType,
                                         withContractFields(aggregateType, eventType, payload), nowUtc());
        // The newest row is taken to be the event just queued, by highest rowid. This relies on
        // the writer adding its event as the last outbox row; if it added none, an older event's
        // id would come back.
        const QString id = db::FieldReader<QString>::read(
            c.scalar(QStringLiteral("SELECT id FROM outbox_events ORDER BY rowid DESC LIMIT 1")).value());
        tx.commit();
        return id;
    });
}

// The id must exist, because the lookup result is unwrapped without a check.
inline db::OutboxEvent outboxEvent(StoreDatabase &database, const QString &id)
{
    return onWorker(database, [id](db::Connection &c) { return db::OutboxEventsTable().findById(c, id).value(); });
}

// The expected value of a column in the stored form: instants as seconds,
// truth values as 0/1, null as NULL.
inline db::SqlValue storedForm(const db::Column &column, const Json &expected)
{
    // Null is handled before the switch because the typed reads below cannot convert a JSON null,
    // whatever the column kind.
    if (expected.is_null())
        return db::sqlNull();
    switch (column.kind) {
    case db::ColumnKind::DateTime:
        // For example, "2024-09-01T09:00:00Z" becomes 1725181200, the same instant as seedTime.
        return db::SqlValue{toStoredSeconds(parseIso8601(fromStd(expected.get<std::string>())).value())};
    case db::ColumnKind::Boolean:
        return db::SqlValue{qint64(expected.get<bool>() ? 1 : 0)};
    case db::ColumnKind::Integer:
        return db::SqlValue{expected.get<qint64>()};
    case db::ColumnKind::Text:
        return db::SqlValue{fromStd(expected.get<std::string>())};
    }
    return db::sqlNull();
}

// Compares the actual table name exactly and throws for an unknown one, so a misspelt table stops
// the test instead of passing with nothing compared.
inline const db::TableInfo &tableInfo(const QString &name)
{
    for (const db::TableInfo *info : AppDatabase::allSchemaEntities())
        if (info->actualTableName() == name)
            return *info;
    throw std::runtime_error("unknown table " + name.toStdString());
}

// Text is quoted so that different types never look equal in a comparison: the text "1" differs
// from the integer 1, and the text "NULL" from a real null. Any other type prints as a question
// mark, which matches none of these forms.
inline QString sqlText(const db::SqlValue &v)
{
    if (db::isNull(v))
        return QStringLiteral("NULL");
    if (const auto *i = std::get_if<qint64>(&v))
        return QString::number(*i);
    if (const auto *s = std::get_if<QString>(&v))
        return QLatin1Char('"') + *s + QLatin1Char('"');
    return QStringLiteral("?");
}

// Every listed column of the row with the expected object's "id" holds the expected value.
inline void expectRow(StoreDatabase &database, const QString &table, const Json &expected)
{
    const QString id = fromStd(expected.at("id").get<std::string>());
    const auto row = rowOf(database, table, id);
    // A fatal assertion leaves only this function, so the calling test carries on after a missing
    // row. It also requires the function to return void.
    ASSERT_TRUE(row.has_value()) << table.toStdString() << " has no row " << id.toStdString();
    const db::TableInfo &info = tableInfo(table);
    // Columns absent from the expected object are not checked, so a fixture can list just the ones
    // it cares about. Each key must be a column name of the table.
    for (const auto &[key, value] : expected.items()) {
        const QString column = fromStd(key);
        const db::SqlValue want = storedForm(info.column(column), value);
        const db::SqlValue got = row->value(column);
        // A non-fatal check, so one run reports every differing column of the row.
        EXPECT_EQ(sqlText(got), sqlText(want)) << table.toStdString() << "." << key << " of " << id.toStdString();
    }
}

} // namespace kav::test::sync
