/*
 * Inserts users, guardians, plans, payments and attendance straight into the tables, reads the
 * outbox back as parsed events, and wraps a live query so that a test can wait for its values. The
 * insert helpers for guardians, plans, payments and attendance return a fresh id, which links the
 * rows: a plan takes the student's id, and payments and attendance take both the student's and the
 * plan's. None of them updates another row, so a plan's own figures do not follow the payments
 * inserted for it.
 */
#pragma once

// Set-up shared by the tests of student changes, table layouts, WhatsApp
// history, reference data and the trash: rows inserted directly, the outbox
// read back, and watched queries awaited.

#include "store_test_support.h"

#include "core/database/schema/outbox_tables.h"
#include "core/database/schema/preference_tables.h"
#include "core/database/schema/user_tables.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace kav::test::trash {

inline const QString kDepositNote = QStringLiteral("Kayıt sırasında alınan peşinat (Kapora)");
inline const QStringList kAllRights{QStringLiteral("student_create"), QStringLiteral("student_edit"),
                                    QStringLiteral("student_delete"), QStringLiteral("manage_records")};

struct Event {
    QString aggregateType;
    QString aggregateId;
    QString eventType;
    Json payload;
};

inline std::vector<Event> events(StoreDatabase &database)
{
    const auto rows = onWorker(database, [](db::Connection &c) {
        return db::OutboxEventsTable().select(c, QStringLiteral("ORDER BY rowid"));
    });
    std::vector<Event> out;
    for (const auto &row : rows)
        out.push_back({row.aggregateType, row.aggregateId, row.eventType, Json::parse(row.payloadJson.toStdString())});
    return out;
}

inline std::vector<QString> eventTypes(StoreDatabase &database)
{
    std::vector<QString> types;
    for (const Event &e : events(database))
        types.push_back(e.eventType);
    return types;
}

// The payload's keys in order, without the writer's own two.
inline std::vector<std::string> ownKeys(const Json &payload)
{
    std::vector<std::string> keys;
    for (auto it = payload.begin(); it != payload.end(); ++it)
        if (it.key() != "_actor_id" && it.key() != "_base_revision")
            keys.push_back(it.key());
    return keys;
}

// An ISO 8601 payload instant in the whole seconds that the tables store.
inline qint64 payloadSeconds(const Json &value)
{
    // Reducing the payload's instant to stored seconds lets it be compared with a table column,
    // which has lost the fraction. Text that is not a valid instant gives -1 rather than an
    // exception.
    const auto instant = parseIso8601(fromStd(value.get<std::string>()));
    return instant ? toStoredSeconds(*instant) : -1;
}

inline void insertUser(StoreDatabase &database, const QString &id)
{
    onWorker(database, [id](db::Connection &c) {
        // Name and address are both derived from the id, so users with different ids never share
        // either.
        db::UsersTable().insert(
            c, db::UsersCompanion::insert(id, QStringLiteral("Kullanıcı ") + id, id + QStringLiteral("@example.test")));
    });
}

inline QString insertGuardianRow(StoreDatabase &database, const QString &studentId, const QString &first,
                                 const QString &status = QStringLiteral("active"),
                                 const std::optional<QString> &phone = std::nullopt)
{
    const QString id = newUuid();
    onWorker(database, [=](db::Connection &c) {
        // The full name is composed from the same parts as the first and last name below: "Ali" is
        // stored as "Ali", "Veli" and "Ali Veli".
        auto row = db::GuardiansCompanion::insert(id, studentId, first + QStringLiteral(" Veli"));
        row.relation = QStringLiteral("mother");
        row.status = status;
        row.firstName = std::optional<QString>(first);
        row.lastName = std::optional<QString>(QStringLiteral("Veli"));
        row.phone = phone;
        db::GuardiansTable().insert(c, row);
    });
    return id;
}

inline QString insertPlanRow(StoreDatabase &database, const QString &branch, const QString &studentId,
                             qint64 months = 3, qint64 priceCents = 300000, qint64 depositCents = 0)
{
    const QString id = newUuid();
    onWorker(database, [=](db::Connection &c) {
        auto row = db::EnrollmentsCompanion::insert(id, branch, studentId, months);
        row.totalPriceCents = priceCents;
        row.depositCents = depositCents;
        // These figures belong to the default of 3 months: 8 days at 3 hours make 24 hours a
        // month, and three such months make 72. They are constants and do not follow the months
        // argument.
        row.monthlyDays = std::optional<QString>(QStringLiteral("8,8,8"));
        row.totalHours = 72;
        row.monthlyHours = 24;
        db::EnrollmentsTable().insert(c, row);
    });
    return id;
}

inline QString insertPaymentRow(StoreDatabase &database, const QString &branch, const QString &studentId,
                                const QString &planId, qint64 amountCents,
                                const std::optional<QString> &note = std::nullopt)
{
    const QString id = newUuid();
    onWorker(database, [=](db::Connection &c) {
        // A fixed date keeps the row independent of the day on which the tests run.
        auto row = db::PaymentsCompanion::insert(id, studentId, branch, amountCents, QStringLiteral("cash"),
                                                 utcNoon(2025, 9, 2));
        row.enrollmentId = std::optional<QString>(planId);
        row.note = note;
        db::PaymentsTable().insert(c, row);
    });
    return id;
}

inline QString insertAttendanceRow(StoreDatabase &database, const QString &branch, const QString &studentId,
                                   const QString &planId, qint64 hours)
{
    const QString id = newUuid();
    onWorker(database, [=](db::Connection &c) {
        auto row = db::AttendanceCompanion::insert(id, branch, studentId, utcNoon(2025, 9, 3));
        row.enrollmentId = std::optional<QString>(planId);
        row.hours = hours;
        db::AttendanceTable().insert(c, row);
    });
    return id;
}

inline db::Student studentRow(StoreDatabase &database, const QString &id)
{
    // The optional is dereferenced unchecked, so the id must belong to an existing row.
    return *onWorker(database, [id](db::Connection &c) { return db::StudentsTable().findById(c, id); });
}

// A started watch; its value is awaited until it satisfies a condition.
template <typename T> class Watch {
public:
    // Takes ownership of the query and starts it at once; the query is deleted together with the
    // watch, so no one else may delete it first.
    explicit Watch(db::LiveQuery<T> *query)
        : m_query(query)
    {
        m_query->start();
    }
    // The first delivered value.
    const T &first()
    {
        // An error also ends the wait, so a failing query reports its own message instead of
        // running into the time-out. If a value is present it is returned, even when an error is
        // set as well.
        if (!waitUntil([this] { return m_query->hasValue() || m_query->hasError(); }))
            throw std::runtime_error("watch delivered nothing");
        if (!m_query->hasValue())
            throw std::runtime_error(m_query->errorMessage().toStdString());
        return *m_query->value();
    }
    // Waits for a delivered value that satisfies `condition`; false on time-out.
    bool until(const std::function<bool(const T &)> &condition)
    {
        // The null check comes first because nothing may have been delivered yet; the condition
        // therefore only ever sees a real value.
        return waitUntil([&] { return m_query->value() && condition(*m_query->value()); });
    }
    // Call this only after first() has returned or until() has given true, since the pointer is
    // dereferenced without a check.
    const T &value() const { return *m_query->value(); }

private:
    std::unique_ptr<db::LiveQuery<T>> m_query;
};

} // namespace kav::test::trash
