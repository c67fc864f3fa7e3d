#pragma once

// The record writes of pulled events that fill a row from payload fields
// (private to the sync store). Each is one table-layer statement per row,
// written under the server's rules: a column's nullness is checked, this
// device's lengths are not. None runs a follow-up.

#include "core/database/connection.h"
#include "core/database/sync_store/server_event.h"

namespace kav::sync_store {

// One row of a mapped table.
struct RecordFilter {
    QString table;
    QString id;
};

// A branch code as every device stores it.
QString branchCode(const QString &given);
// The code a branch of the sync directory is stored with. The server's events
// settle which of two branches with one code holds it (see upsertBranch); the
// directory, read before them on every page, takes a code no other branch
// holds, and otherwise keeps (or takes) the form the events give the branch
// that does not hold it. So it never meets the code's unique key, and a page
// whose directory is stored as it stands writes nothing.
QString directoryBranchCode(db::Connection &c, const QString &given, const QString &branchId);

// Gives every branch the code its claims settle, the same on every device
// whatever order the directory, the events and the decisions arrived in: of
// the branches claiming one code, the one the server wrote last (or one with a
// change waiting here) holds it, and each other moves to the code with the
// first free piece of its own id. A claim is the code of the branch's last
// stored server event, or the code a waiting change saved.
void settleBranchCodes(db::Connection &c);

// "branch" events other than delete and restore.
void upsertBranch(db::Connection &c, const ServerEvent &e, const PayloadReader &p);
// "school", "profession", "service" events other than delete and restore.
void upsertLookup(db::Connection &c, const ServerEvent &e, const PayloadReader &p);
// "student.updated": the identity fields of a stored student; no row, no change.
void updateStudent(db::Connection &c, const ServerEvent &e, const PayloadReader &p);
// "student.created", "student.registered": the student, its guardians, plans and deposits;
// with `only`, just that one of those rows.
void registerStudent(db::Connection &c, const ServerEvent &e, const PayloadReader &p,
                     const RecordFilter *only = nullptr);
// "guardian.created", "guardian.updated".
void upsertGuardian(db::Connection &c, const ServerEvent &e, const PayloadReader &p);
// "enrollment.created", "enrollment.updated".
void upsertPlan(db::Connection &c, const ServerEvent &e, const PayloadReader &p);
// "payment.created", "payment.updated".
void upsertPayment(db::Connection &c, const ServerEvent &e, const PayloadReader &p);
// "attendance.marked".
void upsertAttendance(db::Connection &c, const ServerEvent &e, const PayloadReader &p);
// "whatsapp_message.recorded".
void upsertWhatsappMessage(db::Connection &c, const ServerEvent &e, const PayloadReader &p);
// "user_table_preference.updated"; nothing when the user is not stored.
void upsertTablePreference(db::Connection &c, const ServerEvent &e, const PayloadReader &p);

} // namespace kav::sync_store
