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
