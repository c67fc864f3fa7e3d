/*
 * Builds an in-memory or on-disk database, seeds branches, services and students by writing
 * straight to the tables, and reads the outcome back as records, text or event lines. Table reads
 * and writes run inside onWorker on the connection it passes in, and the helpers share no state
 * beyond the database they are given. A test seeds first, notes a snapshot or a start time, runs
 * the operation under test, and then compares rows, the outbox or the EventText rendering with
 * what it expects.
 */
#pragma once

// Set-up of the plan, guardian, payment and attendance tests: a database whose
// worker steps are reachable, seeding, whole-table snapshots and the queued events.

#include "core/database/app_database.h"
#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/outbox_tables.h"
#include "core/database/schema/payment_tables.h"
#include "core/database/schema/reference_tables.h"
#include "core/database/schema/student_tables.h"
#include "core/support/text_util.h"
#include "core/support/time_util.h"

#include "support/database_fixture.h"

#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <memory>
#include <vector>

namespace kav::test::enrol {

// The using-declarations make two steps of the base class public, so a test can call them
// directly. The inherited constructors let makeMemoryDatabase and makeFileDatabase build this type
// as they would an AppDatabase.
class EnrolDatabase : public AppDatabase {
public:
    using AppDatabase::_refreshDeposit;
    using AppDatabase::_refreshEnrollmentStartAndStudentStatus;
    using AppDatabase::AppDatabase;
};

inline const QString kBranchA = QString::fromLatin1(db::kCentralBranchId);
inline const QString kBranchB = QStringLiteral("00000000-0000-4000-8000-0000000000b2");
// liveDepositSum recognises a deposit by comparing the payment's note with this text for equality,
// so one differing character leaves the payment out of the sum.
inline const QString kDepositNote = QStringLiteral("Kayıt sırasında alınan peşinat (Kapora)");
inline const QString kEdit = QStringLiteral("student_edit");
inline const QString kNoRight = QStringLiteral("Bu işlem için yetkiniz yok.");
inline const QString kNoBranch = QStringLiteral("Bu şube için yetkiniz yok.");

inline std::unique_ptr<EnrolDatabase> memoryDb()
{
    return makeMemoryDatabase<EnrolDatabase>();
}

// The directory must outlive the returned database: declare it first, as locals are destroyed in
// reverse order.
inline std::unique_ptr<EnrolDatabase> fileDb(const QTemporaryDir &dir)
{
    return makeFileDatabase<EnrolDatabase>(dir);
}

inline void addBranchB(EnrolDatabase &database)
{
    onWorker(database, [](db::Connection &c) {
        db::BranchesTable().insert(
            c, db::BranchesCompanion::insert(kBranchB, QStringLiteral("Şube B"), QStringLiteral("B2")));
    });
}

inline void addService(EnrolDatabase &database, const QString &id)
{
    onWorker(database, [id](db::Connection &c) {
        db::ServicesTable().insert(c, db::ServicesCompanion::insert(id, QStringLiteral("Hizmet ") + id));
    });
}

inline void signInAs(EnrolDatabase &database, const QString &id, const QString &role, const QStringList &branches,
                     const QStringList &permissions)
{
    signInUser(database, id, role, branches, permissions);
}

// The two flags are independent: {kBranchA, true, true} gives a student who is still marked active
// but has a deletion time.
struct StudentSetup {
    QString branch = kBranchA;
    bool active = true;
    bool deleted = false;
};

// A student inserted directly (no event).
inline QString newStudent(EnrolDatabase &database, const StudentSetup &setup = {})
{
    const QString id = newUuid();
    onWorker(database, [=](db::Connection &c) {
        const QDateTime now = nowUtc();
        auto row =
            db::StudentsCompanion::insert(id, setup.branch, QStringLiteral("Deniz"), QStringLiteral("Kaya"), now, now);
        row.isActive = setup.active;
        if (setup.deleted)
            row.deletedAt = std::optional<QDateTime>(now);
        db::StudentsTable().insert(c, row);
    });
    return id;
}

// A plan of `months` months of 8 lesson days, default policy (3 hours a day).
inline SaveEnrollmentInput planInput(const QString &studentId, int months, qint64 price, qint64 deposit = 0,
                                     const QString &branch = kBranchA)
{
    SaveEnrollmentInput in;
    in.branchId = branch;
    in.studentId = studentId;
    in.months = months;
    // The parentheses matter: QList<int>(3, 8) holds 8, 8, 8, one entry for each month, whereas
    // braces would give the two entries 3 and 8. Three months thus mean 24 lesson days, or 72
    // hours at 3 hours a day.
    in.monthlyDays = QList<int>(months, 8);
    in.totalPriceCents = price;
    in.depositCents = deposit;
    in.depositMethod = QStringLiteral("cash");
    in.status = QStringLiteral("active");
    return in;
}

// Every row of every mapped table and raw sync table, as text, in rowid order.
inline QMap<QString, QStringList> snapshot(EnrolDatabase &database)
{
    return onWorker(database, [](db::Connection &c) {
        QMap<QString, QStringList> tables;
        QStringList names = AppDatabase::allTableNames();
        // The raw sync tables are listed by hand; one that is not named here or in allTableNames()
        // can change without a before-and-after comparison noticing.
        names << QStringLiteral("sync_remote_events") << QStringLiteral("outbox_resolutions")
              << QStringLiteral("sync_revisions") << QStringLiteral("outbox_recoveries")
              << QStringLiteral("sync_media_jobs");
        for (const QString &name : names) {
            QStringList rows;
            db::Statement stmt = c.prepare(QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(name));
            while (stmt.step()) {
                QStringList cells;
                // NULL gets a marker of its own, so a column that changes between NULL and an
                // empty string shows up as a difference.
                for (int i = 0; i < stmt.columnCount(); ++i)
                    cells << (stmt.isNull(i) ? QStringLiteral("<null>") : stmt.text(i));
                rows << cells.join(QLatin1Char('|'));
            }
            tables.insert(name, rows);
        }
        return tables;
    });
}

inline std::vector<db::OutboxEvent> outbox(EnrolDatabase &database)
{
    return onWorker(database, [](db::Connection &c) {
        return db::OutboxEventsTable().select(c, QStringLiteral("ORDER BY rowid"));
    });
}

inline QStringList eventTypes(EnrolDatabase &database)
{
    QStringList types;
    for (const auto &e : outbox(database))
        types << e.eventType;
    return types;
}

inline Json payloadOf(const db::OutboxEvent &event)
{
    return Json::parse(event.payloadJson.toStdString());
}

template <typename Record> std::optional<Record> rowById(EnrolDatabase &database, const QString &id)
{
    // A soft-deleted guardian is still found this way, with deletedAt set; the optional is empty
    // when no row has the id.
    return onWorker(database, [id](db::Connection &c) { return db::Table<Record>().findById(c, id); });
}

template <typename Record>
std::vector<Record> rowsWhere(EnrolDatabase &database, const QString &clause, const db::Params &params = {})
{
    // The clause is the raw SQL after the SELECT, so a filter has to bring its own WHERE, with its
    // values bound through the parameters.
    return onWorker(database,
                    [clause, params](db::Connection &c) { return db::Table<Record>().select(c, clause, params); });
}

// The live deposit payments' sum of a plan, as the deposit must follow it.
inline qint64 liveDepositSum(EnrolDatabase &database, const QString &planId)
{
    // SUM over no rows is NULL, which COALESCE turns into 0, so a plan without a live deposit
    // payment yields 0.
    return onWorker(database, [planId](db::Connection &c) {
        return c.scalarInteger(QStringLiteral("SELECT COALESCE(SUM(amount_cents), 0) FROM payments WHERE "
                                              "enrollment_id = ? AND deleted_at IS NULL AND note = ?"),
                               {planId, kDepositNote});
    });
}

// Events as "<type> <payload>" lines with random ids and the time stamps of the
// run replaced by names, for comparison with a golden file.
class EventText {
public:
    // Replacements run over the whole text in the order of registration, so a value that contains
    // another one must be registered before it.
    void name(const QString &value, const QString &placeholder) { m_names.append({value, placeholder}); }
    // Instants within [from, to] (the run) read as <now>; stored whole seconds
    // fall back to the start of their second.
    void window(const QDateTime &from, const QDateTime &to)
    {
        // Flooring keeps stored times inside the window: if the run starts at 10:00:05.700, a time
        // stored in that second reads back as 10:00:05.000, which is before the exact start but
        // not before the floored one.
        m_from = QDateTime::fromSecsSinceEpoch(from.toSecsSinceEpoch(), QTimeZone::utc());
        m_to = to;
    }
    std::string render(const std::vector<db::OutboxEvent> &events) const
    {
        QStringList lines;
        for (const auto &e : events) {
            Json payload = payloadOf(e);
            payload.erase("_base_revision");
            lines << e.aggregateType + QLatin1Char(' ') + e.aggregateId + QLatin1Char(' ') + e.eventType +
                         QLatin1Char(' ') + jsonText(payload);
        }
        QString text = lines.join(QLatin1Char('\n'));
        // Names are replaced before the time search below, so an instant registered through name()
        // keeps its own placeholder even if it lies inside the window.
        for (const auto &[value, placeholder] : m_names)
            text.replace(value, placeholder);
        static const QRegularExpression iso(QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z"));
        QString out;
        qsizetype last = 0;
        // Each round copies the stretch since the previous match, then the marker or the original
        // time. Times outside the window stay as written, and the text after the last match is
        // added on return.
        for (auto it = iso.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            const auto instant = parseIso8601(m.captured());
            const bool now = instant && *instant >= m_from && *instant <= m_to;
            out += text.mid(last, m.capturedStart() - last) + (now ? QStringLiteral("<now>") : m.captured());
            last = m.capturedEnd();
        }
        return (out + text.mid(last)).toStdString();
    }

private:
    QList<std::pair<QString, QString>> m_names;
    QDateTime m_from;
    QDateTime m_to;
};

// The golden text of a fixture, without the trailing line break (std::string, so
// a mismatch prints as text).
inline std::string golden(const QString &relative)
{
    return QString::fromUtf8(readFixture(relative)).trimmed().toStdString();
}

} // namespace kav::test::enrol
