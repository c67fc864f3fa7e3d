/*
 * Gives store tests a database to work on, in memory or on a file, and helpers that fill it, sign
 * a user in and count its rows. The seeding and counting helpers reach the tables through
 * onWorker, which hands their lambdas the connection. A test builds the database first and then
 * seeds it, and it can compare the row counts taken before and after a step to see which tables
 * that step changed.
 */
#pragma once

// Shared set-up of the store tests: a database whose store-internal steps are
// reachable, sign-in, seeding and row counts of every table.

#include "core/database/app_database.h"
#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/payment_tables.h"
#include "core/database/schema/reference_tables.h"
#include "core/database/schema/student_tables.h"
#include "core/support/text_util.h"
#include "core/support/time_util.h"

#include "support/database_fixture.h"

#include <QMap>
#include <QTemporaryDir>
#include <QTimeZone>

#include <memory>

namespace kav::test {

// The using-declarations make these inherited members public without changing what they do. The
// last one takes over the base constructors, so the type is built with the same arguments as
// AppDatabase.
class StoreDatabase : public AppDatabase {
public:
    using AppDatabase::_civilDateText;
    using AppDatabase::_loadStudentOverviews;
    using AppDatabase::_nullableText;
    using AppDatabase::_phoneTokens;
    using AppDatabase::_queueEntityEvent;
    using AppDatabase::_refreshEnrollmentStartAndStudentStatus;
    using AppDatabase::_visibleStudentReference;
    using AppDatabase::_visibleStudents;
    using AppDatabase::AppDatabase;
};

inline const QString kBranchA = QString::fromLatin1(db::kCentralBranchId);
// The raw SQL in store_touched_rows_test.cpp spells this id out, so the two must change together.
inline const QString kBranchB = QStringLiteral("00000000-0000-4000-8000-00000000000b");
inline const QString kBranchC = QStringLiteral("00000000-0000-4000-8000-00000000000c");

inline std::unique_ptr<StoreDatabase> memoryDatabase()
{
    return makeMemoryDatabase<StoreDatabase>();
}

// Two calls with the same dir give two databases on one file. QTemporaryDir removes its folder
// when it is destroyed, so dir must outlive the database.
inline std::unique_ptr<StoreDatabase> fileDatabase(const QTemporaryDir &dir)
{
    return makeFileDatabase<StoreDatabase>(dir);
}

// Branches B and C next to the central branch A.
inline void seedBranches(StoreDatabase &database)
{
    onWorker(database, [](db::Connection &c) {
        db::BranchesTable().insert(
            c, db::BranchesCompanion::insert(kBranchB, QStringLiteral("Şube B"), QStringLiteral("B")));
        db::BranchesTable().insert(
            c, db::BranchesCompanion::insert(kBranchC, QStringLiteral("Şube C"), QStringLiteral("C")));
    });
}

inline void signIn(StoreDatabase &database, const QString &id, const QString &role, const QStringList &branches,
                   const QStringList &permissions)
{
    signInUser(database, id, role, branches, permissions);
}

// A live, active student inserted directly (no event).
inline QString insertStudent(StoreDatabase &database, const QString &branch, const QString &first, const QString &last,
                             const std::optional<QString> &tc = std::nullopt,
                             const std::optional<QString> &phone = std::nullopt, bool active = true,
                             bool deleted = false)
{
    // Made before the worker call so that the lambda can capture it and the caller still gets it
    // back.
    const QString id = newUuid();
    onWorker(database, [=](db::Connection &c) {
        // One instant serves both timestamps and deletedAt, so a student inserted as deleted has
        // all three equal.
        const QDateTime now = nowUtc();
        auto row = db::StudentsCompanion::insert(id, branch, first, last, now, now);
        row.tc = tc;
        row.phone = phone;
        row.isActive = active;
        if (deleted)
            row.deletedAt = std::optional<QDateTime>(now);
        db::StudentsTable().insert(c, row);
    });
    return id;
}

// Rows of every mapped table and of the raw sync tables.
inline QMap<QString, qint64> rowCounts(StoreDatabase &database)
{
    return onWorker(database, [](db::Connection &c) {
        QMap<QString, qint64> counts;
        QStringList tables = AppDatabase::allTableNames();
        tables << QStringLiteral("sync_remote_events") << QStringLiteral("outbox_resolutions")
               << QStringLiteral("sync_revisions") << QStringLiteral("outbox_recoveries")
               << QStringLiteral("sync_media_jobs");
        // SQL cannot bind a table name as a parameter, so it is formatted into the quoted
        // identifier.
        for (const QString &table : tables)
            counts.insert(table, c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(table)));
        return counts;
    });
}

// Noon UTC: the same local calendar date in every zone the tests run under.
inline QDateTime utcNoon(int year, int month, int day)
{
    // At UTC+3 this is 15:00 and at UTC-11 it is 01:00, both on the same date. From UTC+12 on it
    // would already be the next day.
    return QDateTime(QDate(year, month, day), QTime(12, 0), QTimeZone::utc());
}

} // namespace kav::test
