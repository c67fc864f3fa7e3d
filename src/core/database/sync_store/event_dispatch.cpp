// What one server event changes in the mapped tables, with its follow-ups.
#include "core/database/sync_store/event_dispatch.h"

#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/payment_tables.h"
#include "core/database/schema/reference_tables.h"
#include "core/database/schema/student_tables.h"
#include "core/database/store/enrollment_steps.h"
#include "core/support/time_util.h"

namespace kav::sync_store {

using namespace db;

// Adds the plan's deposit up afresh from its stored payments instead of adjusting the old figure,
// so applying an event twice gives the same result. Live deposits of 5000 and 2500 cents beside a
// deleted one of 1000 give 7500. The payments must therefore be written before this runs.
void serverDeposit(Connection &c, const QString &planId)
{
    const qint64 deposit = store::saturatedSum(
        c,
        QStringLiteral("SELECT amount_cents FROM payments WHERE enrollment_id = ? AND deleted_at IS NULL AND note = ?"),
        {planId, store::kDepositNote});
    c.execute(QStringLiteral("UPDATE enrollments SET deposit_cents = ? WHERE id = ?"), {deposit, planId});
    c.markChanged(QStringLiteral("enrollments"));
}

namespace {

// Runs `write` on a student row. A student edited here and not yet pushed
// keeps its own time: an older change of one of its plans must not date it
// back. Its own event, or the decision on it, writes the time every device
// ends with.
template <typename Write> void writeStudentKeepingWaitingTime(Connection &c, const QString &studentId, Write write)
{
    // Read before `write`, which may replace the time. The student counts as waiting only with an
    // event that is neither delivered nor settled by a decision; otherwise no row comes back and
    // the written time stands.
    const auto held = c.scalar(QStringLiteral("SELECT s.updated_at FROM students s WHERE s.id = ? AND EXISTS "
                                              "(SELECT 1 FROM outbox_events o WHERE o.aggregate_type = 'student' AND "
                                              "o.aggregate_id = s.id AND o.delivered_at IS NULL AND o.id NOT IN "
                                              "(SELECT event_id FROM outbox_resolutions))"),
                               {studentId});
    write();
    // The later time wins: if 12:00 was held and the write stamps 09:00, the row goes back to
    // 12:00, while a stamp of 15:00 stays. A null is skipped because SQLite's two-argument MAX
    // returns null when either side is null, which would wipe the time.
    if (held && !isNull(*held))
        c.execute(QStringLiteral("UPDATE students SET updated_at = MAX(updated_at, ?) WHERE id = ?"),
                  {*held, studentId});
}

} // namespace

// Refreshes the student's status after a plan or a mark changed. A caller that sets no
// `refreshStatus` gets the table changes alone.
void FollowUps::status(Connection &c, const QString &studentId, const QDateTime &at) const
{
    if (refreshStatus)
        writeStudentKeepingWaitingTime(c, studentId, [&] { refreshStatus(c, studentId, at); });
}

void FollowUps::deposit(Connection &c, const QString &planId) const
{
    if (refreshDeposit)
        refreshDeposit(c, planId);
}

// Returns the plan a stored payment is a deposit of, or nothing when the payment is not stored, is
// no deposit or has no plan. Deleted payments are not filtered out, which lets a delete still find
// the plan whose deposit has to shrink.
std::optional<QString> FollowUps::storedDepositPlan(Connection &c, const QString &paymentId)
{
    const auto row = c.selectOne(QStringLiteral("SELECT note, enrollment_id FROM payments WHERE id = ?"), {paymentId});
    if (!row || !store::isDepositNote(row->optionalText(QStringLiteral("note"))))
        return std::nullopt;
    return row->optionalText(QStringLiteral("enrollment_id"));
}

// The aggregate types are mostly singular and the tables plural, but not by a rule that could be
// computed: `attendance` keeps its name and `whatsapp_message` maps to a history table. An unknown
// type gives an empty string, which a caller must not put into a statement.
QString tableOfAggregate(const QString &aggregateType)
{
    static const QHash<QString, QString> tables{
        {QStringLiteral("branch"), QStringLiteral("branches")},
        {QStringLiteral("school"), QStringLiteral("schools")},
        {QStringLiteral("profession"), QStringLiteral("professions")},
        {QStringLiteral("service"), QStringLiteral("services")},
        {QStringLiteral("student"), QStringLiteral("students")},
        {QStringLiteral("guardian"), QStringLiteral("guardians")},
        {QStringLiteral("enrollment"), QStringLiteral("enrollments")},
        {QStringLiteral("payment"), QStringLiteral("payments")},
        {QStringLiteral("attendance"), QStringLiteral("attendance")},
        {QStringLiteral("whatsapp_message"), QStringLiteral("whatsapp_message_history")},
        {QStringLiteral("user_table_preference"), QStringLiteral("user_table_preferences")}};
    return tables.value(aggregateType);
}

namespace {

const QString kSynced = QStringLiteral("synced");
const QString kPhotoUpdated = QStringLiteral("student.photo_updated");
const QString kPhotoRemoved = QStringLiteral("student.photo_removed");

// Takes the plan from the stored row, not from the payload. It works after a soft delete or a
// restore, since both leave the note and the plan in place.
void depositOfStoredPayment(Connection &c, const FollowUps &f, const QString &paymentId)
{
    if (const auto plan = FollowUps::storedDepositPlan(c, paymentId))
        f.deposit(c, *plan);
}

// After an upsert: the plan the row was a deposit of before (read ahead of
// the upsert) loses it when the note or the plan changed, and the plan named
// by the payload counts it when it still is one. Each plan once.
void depositOfPayload(Connection &c, const FollowUps &f, const PayloadReader &p, const std::optional<QString> &before)
{
    const auto note = p.textOrNull("note");
    auto after = p.textOrNull("enrollment_id");
    // A payment whose note is not the deposit note counts for no plan, even if it names one.
    if (!store::isDepositNote(note))
        after.reset();
    // A deposit moved from plan A to plan B refreshes both. One that stays with A is refreshed
    // once, below, and one whose note changed to something else refreshes only A.
    if (before && before != after)
        f.deposit(c, *before);
    if (after)
        f.deposit(c, *after);
}

// Runs after the mark is written. A mark that belongs to no plan leaves the student's status
// alone.
void attendanceFollowUp(Connection &c, const FollowUps &f, const ServerEvent &e, const PayloadReader &p)
{
    const QString studentId = p.requiredText("student_id");
    if (p.textOrNull("enrollment_id"))
        f.status(c, studentId, e.occurredAt);
}

// Writes only the fields set in `row` and leaves the other columns as they are. An id that is not
// stored matches no row, so nothing is created.
template <typename Record>
void updateById(Connection &c, const typename TableTraits<Record>::Companion &row, const QString &id)
{
    Table<Record>().update(c, row, QStringLiteral("id = ?"), {id}, Rules::Server);
}

// An empty `deletedAt` is written as null and so restores the entry. The field is set in both
// cases, because an unset one would leave the old deletion in place.
template <typename Record>
void setLookupDeleted(Connection &c, const QString &id, const std::optional<QDateTime> &deletedAt,
                      const QDateTime &updatedAt)
{
    typename TableTraits<Record>::Companion row;
    row.deletedAt = deletedAt;
    row.updatedAt = updatedAt;
    updateById<Record>(c, row, id);
}

// Whatever is neither a school nor a profession is treated as a service, so callers may pass only
// these three types, as dispatchEvent does.
void setAnyLookupDeleted(Connection &c, const QString &type, const QString &id,
                         const std::optional<QDateTime> &deletedAt, const QDateTime &updatedAt)
{
    if (type == QLatin1String("school"))
        setLookupDeleted<School>(c, id, deletedAt, updatedAt);
    else if (type == QLatin1String("profession"))
        setLookupDeleted<Profession>(c, id, deletedAt, updatedAt);
    else
        setLookupDeleted<Service>(c, id, deletedAt, updatedAt);
}

// The soft delete of guardians and the restore of payments, plans, marks and
// guardians: one raw statement, announced for all four tables.
void softDeleteOrRestore(Connection &c, const ServerEvent &e, const PayloadReader &p, const FollowUps &f)
{
    // The name goes straight into the SQL text, which works because it comes from the fixed map
    // and dispatchEvent sends only the four mapped kinds here.
    const QString table = tableOfAggregate(e.aggregateType);
    // Any event type without this ending is handled as a restore, so the caller has to choose the
    // types it sends.
    const bool deleting = e.eventType.endsWith(QLatin1String(".deleted"));
    // The payload's own deletion time is preferred, with the event's time as the fallback.
    // `updated_at` below takes the event's time in either case.
    const SqlValue deletedAt =
        deleting ? SqlValue{toStoredSeconds(p.instant("deleted_at").value_or(e.occurredAt))} : sqlNull();
    c.execute(QStringLiteral("UPDATE \"%1\" SET deleted_at = ?, updated_at = ? WHERE id = ?").arg(table),
              {deletedAt, toStoredSeconds(e.occurredAt), e.aggregateId});
    c.markChanged(QSet<QString>{QStringLiteral("payments"), QStringLiteral("enrollments"), QStringLiteral("attendance"),
                                QStringLiteral("guardians")});

    // A restored deposit counts again for its plan. The sum is made after the update, when the row
    // is live again.
    if (e.aggregateType == QLatin1String("payment")) {
        depositOfStoredPayment(c, f, e.aggregateId);
    } else if (e.aggregateType == QLatin1String("enrollment") || e.aggregateType == QLatin1String("attendance")) {
        // A restored plan counts again for the student's status, as a local restore does.
        const auto studentId =
            c.scalar(QStringLiteral("SELECT student_id FROM \"%1\" WHERE id = ?").arg(table), {e.aggregateId});
        // The student comes from the stored row, so a plan or mark this device does not hold, or
        // one without a student, refreshes nothing.
        if (studentId && !isNull(*studentId))
            f.status(c, FieldReader<QString>::read(*studentId), e.occurredAt);
    }
}

// A delete or restore changes only the active flag, the deletion time and the update time. Any
// other branch event goes to upsertBranch as a whole, and the partial row is dropped.
void applyBranch(Connection &c, const ServerEvent &e, const PayloadReader &p)
{
    const QDateTime t = p.firstInstant({"updated_at", "deleted_at"}, e.occurredAt);
    BranchesCompanion row;
    if (e.eventType == QLatin1String("branch.deleted")) {
        row.isActive = false;
        row.deletedAt = std::optional<QDateTime>(t);
    } else if (e.eventType == QLatin1String("branch.restored")) {
        row.isActive = true;
        // An empty optional is assigned so that the column is set to null; leaving the field unset
        // would keep the old deletion time.
        row.deletedAt = std::optional<QDateTime>();
    } else {
        upsertBranch(c, e, p);
        return;
    }
    row.updatedAt = t;
    updateById<Branche>(c, row, e.aggregateId);
}

// Schools, professions and services share these rules. A delete uses one time for both
// `deleted_at` and `updated_at`, taken from the payload's `updated_at`, then its `deleted_at`,
// then the event.
void applyLookup(Connection &c, const ServerEvent &e, const PayloadReader &p)
{
    const QDateTime t = p.firstInstant({"updated_at", "deleted_at"}, e.occurredAt);
    if (e.eventType.endsWith(QLatin1String(".deleted")))
        setAnyLookupDeleted(c, e.aggregateType, e.aggregateId, t, t);
    else if (e.eventType.endsWith(QLatin1String(".restored")))
        setAnyLookupDeleted(c, e.aggregateType, e.aggregateId, std::nullopt, t);
    else
        upsertLookup(c, e, p);
}

// Updates and registrations are handed over whole. The other known types fill a partial row that
// is written once at the end, and an unknown type returns before that write, so it does not mark
// the student as synced.
void applyStudent(Connection &c, const ServerEvent &e, const PayloadReader &p, const RecordFilter *only)
{
    const QString &type = e.eventType;
    if (type == QLatin1String("student.updated")) {
        updateStudent(c, e, p);
        return;
    }
    if (type == QLatin1String("student.created") || type == QLatin1String("student.registered")) {
        registerStudent(c, e, p, only);
        return;
    }
    StudentsCompanion row;
    if (type == QLatin1String("student.deleted")) {
        const QDateTime t = p.firstInstant({"deleted_at"}, e.occurredAt);
        row.isActive = false;
        row.deletedAt = std::optional<QDateTime>(t);
        row.updatedAt = t;
    } else if (type == QLatin1String("student.restored")) {
        row.isActive = true;
        row.deletedAt = std::optional<QDateTime>();
        row.updatedAt = p.firstInstant({"updated_at"}, e.occurredAt);
    } else if (type == kPhotoUpdated) {
        // Without a path the student stays as it is: the photo job brings the file.
        const auto path = p.textOrNull("local_path");
        if (!path)
            return;
        row.photoFilename = path;
        row.updatedAt = p.firstInstant({"updated_at"}, e.occurredAt);
    } else if (type == kPhotoRemoved) {
        // Unlike the photo update above, a missing path is written here too: it clears the stored
        // file name.
        row.photoFilename = p.textOrNull("local_path");
        row.updatedAt = p.firstInstant({"updated_at"}, e.occurredAt);
    } else if (type == QLatin1String("student.status_changed")) {
        row.educationStatus = p.requiredText("education_status");
        row.updatedAt = p.firstInstant({"updated_at"}, e.occurredAt);
    } else {
        return;
    }
    // The row now matches a server event. When a kept local change is applied through this same
    // path, resolveSyncConflict sets the state back to pending afterwards.
    row.syncState = kSynced;
    updateById<Student>(c, row, e.aggregateId);
}

void applyEnrollment(Connection &c, const ServerEvent &e, const PayloadReader &p, const FollowUps &f,
                     const RecordFilter *only)
{
    const QString &type = e.eventType;
    // These two events change a plan and its student together, and the student's status comes from
    // the payload instead of being worked out by the status follow-up.
    if (type == QLatin1String("enrollment.payment_completed") || type == QLatin1String("enrollment.completed_all")) {
        const QDateTime t = p.firstInstant({"updated_at"}, e.occurredAt);
        EnrollmentsCompanion plan;
        plan.totalPriceCents = p.requiredInteger("total_price_cents");
        plan.status = p.requiredText("status");
        plan.updatedAt = t;
        // The student's fields are read before either row is written, so a payload is taken apart
        // completely before the plan changes.
        const QString studentId = p.requiredText("student_id");
        StudentsCompanion student;
        student.educationStatus = p.requiredText("student_education_status");
        student.updatedAt = t;
        student.syncState = kSynced;
        updateById<Enrollment>(c, plan, e.aggregateId);
        // A rebuild of the plan alone leaves the student to its own derivation,
        // which knows whether a later event of the student stamped it since.
        if (!only || only->table == QLatin1String("students"))
            writeStudentKeepingWaitingTime(c, studentId, [&] { updateById<Student>(c, student, studentId); });
    } else if (type == QLatin1String("enrollment.deleted")) {
        const QDateTime t = p.firstInstant({"deleted_at"}, e.occurredAt);
        const QString studentId = p.requiredText("student_id");
        EnrollmentsCompanion plan;
        plan.deletedAt = std::optional<QDateTime>(t);
        plan.updatedAt = t;
        updateById<Enrollment>(c, plan, e.aggregateId);
        // Comes after the update so that the status is worked out without the deleted plan. The
        // plan takes the payload's deletion time, while the follow-up gets the event's time.
        f.status(c, studentId, e.occurredAt);
    } else if (type == QLatin1String("enrollment.created") || type == QLatin1String("enrollment.updated")) {
        // The plan is stored first, so that the refreshed status already counts its new state.
        upsertPlan(c, e, p);
        f.status(c, p.requiredText("student_id"), e.occurredAt);
    }
}

// A delete keeps the row with its note and plan, so the deposit can be found from it afterwards. A
// create or update may move the payment to another plan, so the old plan is looked up before the
// row is overwritten and handed to depositOfPayload.
void applyPayment(Connection &c, const ServerEvent &e, const PayloadReader &p, const FollowUps &f)
{
    if (e.eventType == QLatin1String("payment.deleted")) {
        const QDateTime t = p.firstInstant({"deleted_at"}, e.occurredAt);
        PaymentsCompanion row;
        row.deletedAt = std::optional<QDateTime>(t);
        row.updatedAt = t;
        updateById<Payment>(c, row, e.aggregateId);
        depositOfStoredPayment(c, f, e.aggregateId);
    } else if (e.eventType == QLatin1String("payment.created") || e.eventType == QLatin1String("payment.updated")) {
        const auto before = FollowUps::storedDepositPlan(c, e.aggregateId);
        upsertPayment(c, e, p);
        depositOfPayload(c, f, p, before);
    }
}

void applyAttendance(Connection &c, const ServerEvent &e, const PayloadReader &p, const FollowUps &f)
{
    if (e.eventType == QLatin1String("attendance.deleted")) {
        // The deletion time of a mark comes from the payload's `updated_at`, unlike payments and
        // plans, which use `deleted_at`.
        const QDateTime t = p.firstInstant({"updated_at"}, e.occurredAt);
        AttendanceCompanion row;
        row.deletedAt = std::optional<QDateTime>(t);
        row.updatedAt = t;
        updateById<AttendanceData>(c, row, e.aggregateId);
        attendanceFollowUp(c, f, e, p);
    } else if (e.eventType == QLatin1String("attendance.marked")) {
        // The mark is written before the follow-up, so a status refresh sees the new mark.
        upsertAttendance(c, e, p);
        attendanceFollowUp(c, f, e, p);
    }
}

// The change an event makes to the mapped tables, with its follow-ups. A pair
// of aggregate type and event type that nothing names changes nothing.
} // namespace

// Picks the handler by aggregate type, and the handler then goes by event type. Both server events
// and kept local copies come through here, so they change the tables by the same rules. `only` is
// passed on just for students and plans, whose events can write more than one table.
void dispatchEvent(Connection &c, const ServerEvent &e, const PayloadReader &p, const FollowUps &f,
                   const RecordFilter *only)
{
    const QString &aggregate = e.aggregateType;
    const QString &type = e.eventType;
    // The four kinds whose restore is the same raw update in softDeleteOrRestore. Branches,
    // lookups and students handle restores themselves, because their rows need other fields or
    // times.
    const bool commonKind = aggregate == QLatin1String("payment") || aggregate == QLatin1String("enrollment") ||
                            aggregate == QLatin1String("attendance") || aggregate == QLatin1String("guardian");
    if (aggregate == QLatin1String("branch")) {
        applyBranch(c, e, p);
    } else if (aggregate == QLatin1String("school") || aggregate == QLatin1String("profession") ||
               aggregate == QLatin1String("service")) {
        applyLookup(c, e, p);
    } else if (aggregate == QLatin1String("student")) {
        // Has to stand before the branches for single kinds: applyEnrollment, applyPayment and
        // applyAttendance have no case for a restore, so one that reached them would change
        // nothing.
        applyStudent(c, e, p, only);
    } else if (commonKind && type.endsWith(QLatin1String(".restored"))) {
        softDeleteOrRestore(c, e, p, f);
    } else if (aggregate == QLatin1String("guardian")) {
        if (type == QLatin1String("guardian.created") || type == QLatin1String("guardian.updated"))
            upsertGuardian(c, e, p);
        else if (type == QLatin1String("guardian.deleted"))
            softDeleteOrRestore(c, e, p, f);
    } else if (aggregate == QLatin1String("enrollment")) {
        applyEnrollment(c, e, p, f, only);
    } else if (aggregate == QLatin1String("payment")) {
        applyPayment(c, e, p, f);
    } else if (aggregate == QLatin1String("attendance")) {
        applyAttendance(c, e, p, f);
    } else if (aggregate == QLatin1String("whatsapp_message")) {
        // Messages and table preferences each know one event type. Any other type for them is
        // passed over without an error.
        if (type == QLatin1String("whatsapp_message.recorded"))
            upsertWhatsappMessage(c, e, p);
    } else if (aggregate == QLatin1String("user_table_preference")) {
        if (type == QLatin1String("user_table_preference.updated"))
            upsertTablePreference(c, e, p);
    }
}

} // namespace kav::sync_store
