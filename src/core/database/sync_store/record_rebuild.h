#pragma once

// One record made again from the server's history stored on this device
// (private to the sync store). After a conflict is settled the record must be
// what the server's events make it, column by column, as on a device that
// never changed it: replaying only the held-back events restores only the
// columns they carry, and leaves a local delete, status or edit behind.

#include "core/database/connection.h"
#include "core/database/sync_store/event_dispatch.h"
#include "core/support/json.h"

namespace kav::sync_store {

// Sets the record's row to what its stored server events make it: liveness
// reset, then each event that wrote the row (the registration that created a
// student, guardian, plan or deposit touching that one row only) applied in
// the order received, with no follow-ups; then the derived columns are set as
// their last writer left them (a student's education status, a plan's deposit)
// through `followUps`. With `upToRevision`, only the record's events up to that
// server revision count: the record as it was when a change on top of that
// revision was made. Returns false, changing nothing, when the history holds
// no event of the record.
bool rebuildRecord(db::Connection &c, const QString &aggregateType, const QString &aggregateId,
                   const FollowUps &followUps, std::optional<qint64> upToRevision = std::nullopt);

// One of this device's waiting changes of a record: its event type and payload.
struct LocalChange {
    QString eventType;
    Json payload;
    QDateTime occurredAt;
};

// The payloads that put this device's waiting changes of a record (oldest
// first) over the server's record as its stored history has it now. A change
// keeps the fields in which it differs from the record it was made on (the
// server's record at the first change's base revision, then each change on top
// of the one before); every other field of its payload takes the server's
// value, so re-applying it sets back nothing another device sent meanwhile.
// When the history cannot tell the record the changes were made on, the
// payloads are given back whole.
std::vector<Json> overServerRecord(db::Connection &c, const QString &aggregateType, const QString &aggregateId,
                                   const std::vector<LocalChange> &changes);

// A student's photo as the server has it, after this device's own photo change
// was given up: none, the file this device uploaded, or, for another device's
// photo, the owner's job for it opened again for the next download.
void restoreServerPhoto(db::Connection &c, const QString &studentId, const QString &owner, qint64 nowMs);

} // namespace kav::sync_store
