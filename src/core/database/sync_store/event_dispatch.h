#pragma once

// What one server event changes in the mapped tables (private to the sync
// store): the dispatch over aggregate and event types with its follow-ups.
// Pulled pages, the settling of conflicts and the rebuild of a record from its
// stored history all go through it, so a record reads the same whichever way
// an event reached it.

#include "core/database/connection.h"
#include "core/database/sync_store/payload_mapping.h"
#include "core/database/sync_store/server_event.h"

#include <QDateTime>

namespace kav::sync_store {

// A plan's deposit as its live deposit payments add up, written as the
// server's events leave it. Unlike the local operations' refresh it refuses
// nothing: two changes the server accepted together (a price closed on one
// device, a deposit raised on another) may put the deposit above the price,
// and every device must show that alike until a user corrects it. A sum
// beyond 64 bits is written as the nearest amount the column holds.
void serverDeposit(db::Connection &c, const QString &planId);

// The store-internal steps that events set off, handed in by the member that
// owns them. Quiet follow-ups do nothing: a rebuild derives those columns once
// at its end instead.
struct FollowUps {
    void (*refreshStatus)(db::Connection &, const QString &, const QDateTime &) = nullptr;
    void (*refreshDeposit)(db::Connection &, const QString &) = nullptr;

    // `at` is the time of the event that set it off, so every device stamps the same.
    void status(db::Connection &c, const QString &studentId, const QDateTime &at) const;
    void deposit(db::Connection &c, const QString &planId) const;
    // The plan of the stored payment row when it is a deposit payment (live or deleted).
    static std::optional<QString> storedDepositPlan(db::Connection &c, const QString &paymentId);
};

// Changes the tables as the event says. A pair of aggregate type and event
// type that nothing names changes nothing. With `only`, a registration writes
// that one row of it and nothing else.
void dispatchEvent(db::Connection &c, const ServerEvent &e, const PayloadReader &p, const FollowUps &f,
                   const RecordFilter *only = nullptr);

// The mapped table that holds records of an aggregate type; empty when none does.
QString tableOfAggregate(const QString &aggregateType);

} // namespace kav::sync_store
