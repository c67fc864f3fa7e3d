/*
 * Builds the SQL for the parts of the schema that Table does not manage and hands it out as fixed
 * lists. Tables come before the indexes and triggers that depend on them, so the statements have
 * to run in list order. The indexes on outbox_events, students, guardians, enrollments, payments
 * and attendance need those tables to exist beforehand, as nothing here creates them. The delete
 * guards are generated by one helper from a table name and a message, and the finished lists are
 * built once and shared.
 */
#include "core/database/schema/raw_sync_tables.h"

namespace kav::db {

QString mappedTableGuardMessage()
{
    // The text says that a Kavrion business record cannot be physically deleted. The statements
    // below do not use it; their guards all take the raw-table message.
    return QStringLiteral("Kavrion iş kaydı fiziksel olarak silinemez");
}

QString rawTableGuardMessage()
{
    return QStringLiteral("Kavrion geçmişi silinemez");
}

// The table name goes into the SQL unquoted, twice, so it must be a plain identifier. RAISE(ABORT)
// undoes the failing DELETE and reports the message as the error, while earlier statements of the
// same transaction stay in effect.
QString deleteGuardTriggerSql(const QString &table, const QString &message)
{
    QString literal = message;
    // SQL writes a quote inside a string as two, so "can't" becomes "can''t". Without this the
    // literal would end early and the statement would not parse.
    literal.replace(QLatin1Char('\''), QStringLiteral("''"));
    // Both values are passed in one arg() call, which substitutes in a single pass. With chained
    // calls, a "%2" inside the first value would be replaced too.
    return QStringLiteral("CREATE TRIGGER IF NOT EXISTS trg_%1_prevent_delete BEFORE DELETE ON %1 "
                          "BEGIN SELECT RAISE(ABORT, '%2'); END")
        .arg(table, literal);
}

// Because of IF NOT EXISTS, editing an index's columns or a guard's message under the same name
// has no effect on a database that already has it; such a change needs a new name or an explicit
// drop.
const QStringList &rawSyncSchemaStatements()
{
    // Keys set what may repeat: an event has one row in outbox_resolutions, but outbox_recoveries
    // takes one per approver and sync_media_jobs one per owner. A media job is open while
    // completed_at is null, which ix_sync_media_pending finds by owner. The *_deleted indexes are
    // partial, so SQLite uses them only for queries whose condition implies deleted_at IS NOT
    // NULL. Four of the five raw tables get a delete guard; sync_revisions, which holds one
    // current revision per aggregate, does not. Note that approved_at is text while the other
    // times are integers.
    static const QStringList statements{
        QStringLiteral("CREATE TABLE IF NOT EXISTS sync_remote_events (id TEXT PRIMARY KEY, aggregate_type TEXT NOT "
                       "NULL, aggregate_id TEXT NOT NULL, server_event TEXT NOT NULL, received_at INTEGER NOT NULL)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS ix_sync_remote_aggregate ON sync_remote_events (aggregate_type, "
                       "aggregate_id, received_at)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS outbox_resolutions (event_id TEXT PRIMARY KEY, action TEXT NOT "
                       "NULL, resolved_at INTEGER NOT NULL)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS ix_outbox_aggregate_pending ON outbox_events (aggregate_type, "
                       "aggregate_id, delivered_at)"),
        deleteGuardTriggerSql(QStringLiteral("sync_remote_events"), rawTableGuardMessage()),
        deleteGuardTriggerSql(QStringLiteral("outbox_resolutions"), rawTableGuardMessage()),
        QStringLiteral("CREATE TABLE IF NOT EXISTS sync_revisions (aggregate_type TEXT NOT NULL, aggregate_id TEXT "
                       "NOT NULL, revision INTEGER NOT NULL, PRIMARY KEY (aggregate_type, aggregate_id))"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS ix_students_branch_active_created ON students (branch_id, "
                       "deleted_at, is_active, created_at)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS ix_enrollments_branch_student ON enrollments (branch_id, "
                       "deleted_at, student_id)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS ix_payments_branch_enrollment ON payments (branch_id, deleted_at, "
                       "enrollment_id)"),
        // The hours make it cover the sums over a branch's marks: without them every mark
        // is looked up in the table as well, which reads the table's pages beside the index's.
        QStringLiteral("CREATE INDEX IF NOT EXISTS ix_attendance_branch_enrollment ON attendance (branch_id, "
                       "deleted_at, enrollment_id, attendance_date, hours)"),
        // A student's card reads its rows by student: without these each read scans the table.
        QStringLiteral("CREATE INDEX IF NOT EXISTS ix_enrollments_student ON enrollments (student_id, deleted_at)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS ix_payments_student ON payments (student_id, deleted_at)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS ix_attendance_student ON attendance (student_id, deleted_at)"),
        // The trash lists the deleted rows of each table: these hold those few alone, where
        // the list would scan every live mark, payment and plan at each of their writes.
        QStringLiteral("CREATE INDEX IF NOT EXISTS ix_students_deleted ON students (deleted_at) WHERE deleted_at IS "
                       "NOT NULL"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS ix_guardians_deleted ON guardians (deleted_at) WHERE deleted_at IS "
                       "NOT NULL"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS ix_enrollments_deleted ON enrollments (deleted_at) WHERE "
                       "deleted_at IS NOT NULL"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS ix_payments_deleted ON payments (deleted_at) WHERE deleted_at IS "
                       "NOT NULL"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS ix_attendance_deleted ON attendance (deleted_at) WHERE deleted_at "
                       "IS NOT NULL"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS outbox_recoveries (event_id TEXT NOT NULL, original_actor_id TEXT "
                       "NOT NULL, approved_by TEXT NOT NULL, approved_at TEXT NOT NULL, reason TEXT NOT NULL, "
                       "source_event_id TEXT NOT NULL, PRIMARY KEY (event_id, approved_by))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS sync_media_jobs (event_id TEXT NOT NULL, student_id TEXT NOT "
                       "NULL, owner_id TEXT NOT NULL, event_json TEXT NOT NULL, attempt_count INTEGER NOT NULL "
                       "DEFAULT 0, last_error TEXT, completed_at INTEGER, PRIMARY KEY (event_id, owner_id))"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS ix_sync_media_pending ON sync_media_jobs (owner_id, "
                       "completed_at)"),
        deleteGuardTriggerSql(QStringLiteral("outbox_recoveries"), rawTableGuardMessage()),
        deleteGuardTriggerSql(QStringLiteral("sync_media_jobs"), rawTableGuardMessage()),
    };
    return statements;
}

// Kept by hand beside the statements: a table added there has to be added here too, as nothing
// derives one list from the other.
const QStringList &rawSyncTableNames()
{
    static const QStringList names{QStringLiteral("sync_remote_events"), QStringLiteral("outbox_resolutions"),
                                   QStringLiteral("sync_revisions"), QStringLiteral("outbox_recoveries"),
                                   QStringLiteral("sync_media_jobs")};
    return names;
}

} // namespace kav::db
