// Pulled server events: bookkeeping, hold-back and the dispatch over event types.
#include "core/database/app_database.h"

#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/payment_tables.h"
#include "core/database/schema/reference_tables.h"
#include "core/database/schema/student_tables.h"
#include "core/database/store/enrollment_steps.h"
#include "core/database/sync_store/payload_mapping.h"
#include "core/database/sync_store/server_event.h"
#include "core/support/errors.h"
#include "core/support/time_util.h"

namespace kav {

using namespace db;
using sync_store::PayloadReader;
using sync_store::ServerEvent;

namespace {

const QString kSynced = QStringLiteral("synced");
const QString kPhotoUpdated = QStringLiteral("student.photo_updated");
const QString kPhotoRemoved = QStringLiteral("student.photo_removed");

// The store-internal steps that pulled events set off, handed in by the member
// that owns them.
struct FollowUps {
    void (*refreshStatus)(Connection &, const QString &, const QDateTime &);
    void (*refreshDeposit)(Connection &, const QString &);
    QDateTime now;

    void status(Connection &c, const QString &studentId) const { refreshStatus(c, studentId, now); }

    // The plan of the stored payment row when it is a deposit payment (live or deleted).
    static std::optional<QString> storedDepositPlan(Connection &c, const QString &paymentId)
    {
        const auto row =
            c.selectOne(QStringLiteral("SELECT note, enrollment_id FROM payments WHERE id = ?"), {paymentId});
        if (!row || !store::isDepositNote(row->optionalText(QStringLiteral("note"))))
            return std::nullopt;
        return row->optionalText(QStringLiteral("enrollment_id"));
    }

    void depositOfStoredPayment(Connection &c, const QString &paymentId) const
    {
        if (const auto plan = storedDepositPlan(c, paymentId))
            refreshDeposit(c, *plan);
    }

    // After an upsert: the plan the row was a deposit of before (read ahead of
    // the upsert) loses it when the note or the plan changed, and the plan named
    // by the payload counts it when it still is one. Each plan once.
    void depositOfPayload(Connection &c, const PayloadReader &p, const std::optional<QString> &before) const
    {
        const auto note = p.textOrNull("note");
        auto after = p.textOrNull("enrollment_id");
        if (!store::isDepositNote(note))
            after.reset();
        if (before && before != after)
            refreshDeposit(c, *before);
        if (after)
            refreshDeposit(c, *after);
    }

    void attendance(Connection &c, const PayloadReader &p) const
    {
        const QString studentId = p.requiredText("student_id");
        if (p.textOrNull("enrollment_id"))
            status(c, studentId);
    }
};

template <typename Record>
void updateById(Connection &c, const typename TableTraits<Record>::Companion &row, const QString &id)
{
    Table<Record>().update(c, row, QStringLiteral("id = ?"), {id});
}

template <typename Record>
void setLookupDeleted(Connection &c, const QString &id, const std::optional<QDateTime> &deletedAt,
                      const QDateTime &updatedAt)
{
    typename TableTraits<Record>::Companion row;
    row.deletedAt = deletedAt;
    row.updatedAt = updatedAt;
    updateById<Record>(c, row, id);
}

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
    static const QHash<QString, QString> tables{{QStringLiteral("payment"), QStringLiteral("payments")},
                                                {QStringLiteral("enrollment"), QStringLiteral("enrollments")},
                                                {QStringLiteral("attendance"), QStringLiteral("attendance")},
                                                {QStringLiteral("guardian"), QStringLiteral("guardians")}};
    const QString table = tables.value(e.aggregateType);
    const bool deleting = e.eventType.endsWith(QLatin1String(".deleted"));
    const SqlValue deletedAt =
        deleting ? SqlValue{toStoredSeconds(p.instant("deleted_at").value_or(e.occurredAt))} : sqlNull();
    c.execute(QStringLiteral("UPDATE \"%1\" SET deleted_at = ?, updated_at = ? WHERE id = ?").arg(table),
              {deletedAt, toStoredSeconds(e.occurredAt), e.aggregateId});
    c.markChanged(QSet<QString>{QStringLiteral("payments"), QStringLiteral("enrollments"), QStringLiteral("attendance"),
                                QStringLiteral("guardians")});

    if (e.aggregateType == QLatin1String("payment")) {
        f.depositOfStoredPayment(c, e.aggregateId);
    } else if (e.aggregateType == QLatin1String("enrollment") || e.aggregateType == QLatin1String("attendance")) {
        // A restored plan counts again for the student's status, as a local restore does.
        const auto studentId =
            c.scalar(QStringLiteral("SELECT student_id FROM \"%1\" WHERE id = ?").arg(table), {e.aggregateId});
        if (studentId && !isNull(*studentId))
            f.status(c, FieldReader<QString>::read(*studentId));
    }
}

void applyBranch(Connection &c, const ServerEvent &e, const PayloadReader &p)
{
    const QDateTime t = p.firstInstant({"updated_at", "deleted_at"}, e.occurredAt);
    BranchesCompanion row;
    if (e.eventType == QLatin1String("branch.deleted")) {
        row.isActive = false;
        row.deletedAt = std::optional<QDateTime>(t);
    } else if (e.eventType == QLatin1String("branch.restored")) {
        row.isActive = true;
        row.deletedAt = std::optional<QDateTime>();
    } else {
        sync_store::upsertBranch(c, e, p);
        return;
    }
    row.updatedAt = t;
    updateById<Branche>(c, row, e.aggregateId);
}

void applyLookup(Connection &c, const ServerEvent &e, const PayloadReader &p)
{
    const QDateTime t = p.firstInstant({"updated_at", "deleted_at"}, e.occurredAt);
    if (e.eventType.endsWith(QLatin1String(".deleted")))
        setAnyLookupDeleted(c, e.aggregateType, e.aggregateId, t, t);
    else if (e.eventType.endsWith(QLatin1String(".restored")))
        setAnyLookupDeleted(c, e.aggregateType, e.aggregateId, std::nullopt, t);
    else
        sync_store::upsertLookup(c, e, p);
}

void applyStudent(Connection &c, const ServerEvent &e, const PayloadReader &p)
{
    const QString &type = e.eventType;
    if (type == QLatin1String("student.updated")) {
        sync_store::updateStudent(c, e, p);
        return;
    }
    if (type == QLatin1String("student.created") || type == QLatin1String("student.registered")) {
        sync_store::registerStudent(c, e, p);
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
        const auto path = p.textOrNull("local_path");
        if (!path)
            return; // the photo job brings the photo
        row.photoFilename = path;
        row.updatedAt = p.firstInstant({"updated_at"}, e.occurredAt);
    } else if (type == kPhotoRemoved) {
        row.photoFilename = p.textOrNull("local_path");
        row.updatedAt = p.firstInstant({"updated_at"}, e.occurredAt);
    } else if (type == QLatin1String("student.status_changed")) {
        row.educationStatus = p.requiredText("education_status");
        row.updatedAt = p.firstInstant({"updated_at"}, e.occurredAt);
    } else {
        return;
    }
    row.syncState = kSynced;
    updateById<Student>(c, row, e.aggregateId);
}

void applyEnrollment(Connection &c, const ServerEvent &e, const PayloadReader &p, const FollowUps &f)
{
    const QString &type = e.eventType;
    if (type == QLatin1String("enrollment.payment_completed") || type == QLatin1String("enrollment.completed_all")) {
        const QDateTime t = p.firstInstant({"updated_at"}, e.occurredAt);
        EnrollmentsCompanion plan;
        plan.totalPriceCents = p.requiredInteger("total_price_cents");
        plan.status = p.requiredText("status");
        plan.updatedAt = t;
        const QString studentId = p.requiredText("student_id");
        StudentsCompanion student;
        student.educationStatus = p.requiredText("student_education_status");
        student.updatedAt = t;
        student.syncState = kSynced;
        updateById<Enrollment>(c, plan, e.aggregateId);
        updateById<Student>(c, student, studentId);
    } else if (type == QLatin1String("enrollment.deleted")) {
        const QDateTime t = p.firstInstant({"deleted_at"}, e.occurredAt);
        const QString studentId = p.requiredText("student_id");
        EnrollmentsCompanion plan;
        plan.deletedAt = std::optional<QDateTime>(t);
        plan.updatedAt = t;
        updateById<Enrollment>(c, plan, e.aggregateId);
        f.status(c, studentId);
    } else if (type == QLatin1String("enrollment.created") || type == QLatin1String("enrollment.updated")) {
        sync_store::upsertPlan(c, e, p);
        f.status(c, p.requiredText("student_id"));
    }
}

void applyPayment(Connection &c, const ServerEvent &e, const PayloadReader &p, const FollowUps &f)
{
    if (e.eventType == QLatin1String("payment.deleted")) {
        const QDateTime t = p.firstInstant({"deleted_at"}, e.occurredAt);
        PaymentsCompanion row;
        row.deletedAt = std::optional<QDateTime>(t);
        row.updatedAt = t;
        updateById<Payment>(c, row, e.aggregateId);
        f.depositOfStoredPayment(c, e.aggregateId);
    } else if (e.eventType == QLatin1String("payment.created") || e.eventType == QLatin1String("payment.updated")) {
        const auto before = FollowUps::storedDepositPlan(c, e.aggregateId);
        sync_store::upsertPayment(c, e, p);
        f.depositOfPayload(c, p, before);
    }
}

void applyAttendance(Connection &c, const ServerEvent &e, const PayloadReader &p, const FollowUps &f)
{
    if (e.eventType == QLatin1String("attendance.deleted")) {
        const QDateTime t = p.firstInstant({"updated_at"}, e.occurredAt);
        AttendanceCompanion row;
        row.deletedAt = std::optional<QDateTime>(t);
        row.updatedAt = t;
        updateById<AttendanceData>(c, row, e.aggregateId);
        f.attendance(c, p);
    } else if (e.eventType == QLatin1String("attendance.marked")) {
        sync_store::upsertAttendance(c, e, p);
        f.attendance(c, p);
    }
}

// The change an event makes to the mapped tables, with its follow-ups. A pair
// of aggregate type and event type that nothing names changes nothing.
void dispatch(Connection &c, const ServerEvent &e, const PayloadReader &p, const FollowUps &f)
{
    const QString &aggregate = e.aggregateType;
    const QString &type = e.eventType;
    const bool commonKind = aggregate == QLatin1String("payment") || aggregate == QLatin1String("enrollment") ||
                            aggregate == QLatin1String("attendance") || aggregate == QLatin1String("guardian");
    if (aggregate == QLatin1String("branch")) {
        applyBranch(c, e, p);
    } else if (aggregate == QLatin1String("school") || aggregate == QLatin1String("profession") ||
               aggregate == QLatin1String("service")) {
        applyLookup(c, e, p);
    } else if (aggregate == QLatin1String("student")) {
        applyStudent(c, e, p);
    } else if (commonKind && type.endsWith(QLatin1String(".restored"))) {
        softDeleteOrRestore(c, e, p, f);
    } else if (aggregate == QLatin1String("guardian")) {
        if (type == QLatin1String("guardian.created") || type == QLatin1String("guardian.updated"))
            sync_store::upsertGuardian(c, e, p);
        else if (type == QLatin1String("guardian.deleted"))
            softDeleteOrRestore(c, e, p, f);
    } else if (aggregate == QLatin1String("enrollment")) {
        applyEnrollment(c, e, p, f);
    } else if (aggregate == QLatin1String("payment")) {
        applyPayment(c, e, p, f);
    } else if (aggregate == QLatin1String("attendance")) {
        applyAttendance(c, e, p, f);
    } else if (aggregate == QLatin1String("whatsapp_message")) {
        if (type == QLatin1String("whatsapp_message.recorded"))
            sync_store::upsertWhatsappMessage(c, e, p);
    } else if (aggregate == QLatin1String("user_table_preference")) {
        if (type == QLatin1String("user_table_preference.updated"))
            sync_store::upsertTablePreference(c, e, p);
    }
}

// A photo event with an id becomes a job of the owner; a newer one closes the
// owner's older open jobs of the same student.
void recordPhotoJob(Connection &c, const ServerEvent &e, const PayloadReader &p, const QString &owner,
                    const QString &eventJson, qint64 nowMs)
{
    if (c.scalar(QStringLiteral("SELECT 1 FROM sync_media_jobs WHERE event_id = ? AND owner_id = ?"), {*e.id, owner}))
        return;
    c.execute(QStringLiteral("UPDATE sync_media_jobs SET completed_at = ? WHERE student_id = ? AND owner_id = ? AND "
                             "completed_at IS NULL"),
              {nowMs, e.aggregateId, owner});
    const bool closed = e.eventType == kPhotoRemoved || p.has("local_path");
    c.execute(QStringLiteral("INSERT OR IGNORE INTO sync_media_jobs(event_id, student_id, owner_id, event_json, "
                             "completed_at) VALUES (?, ?, ?, ?, ?)"),
              {*e.id, e.aggregateId, owner, eventJson, closed ? SqlValue{nowMs} : sqlNull()});
}

} // namespace

bool AppDatabase::_hasPendingLocalChange(Connection &c, const QString &aggregateType, const QString &aggregateId)
{
    return c
        .scalar(QStringLiteral("SELECT id FROM outbox_events WHERE aggregate_type = ? AND aggregate_id = ? AND "
                               "delivered_at IS NULL AND id NOT IN (SELECT event_id FROM outbox_resolutions) LIMIT 1"),
                {aggregateType, aggregateId})
        .has_value();
}

int AppDatabase::_applyRemoteEventsStep(Connection &c, const QString &jobOwner, const Json &events,
                                        const QDateTime &now)
{
    if (!events.is_array())
        throw FormatError(QStringLiteral("Sunucu olayları bir liste olmalıdır."));
    const FollowUps followUps{&AppDatabase::_refreshEnrollmentStartAndStudentStatus, &AppDatabase::_refreshDeposit,
                              now};
    const qint64 nowMs = toStoredMillis(now);

    Transaction tx(c);
    int fromElsewhere = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        const ServerEvent e = sync_store::readServerEvent(events[i], i);
        const PayloadReader p = e.payload();
        if (!e.id || !c.scalar(QStringLiteral("SELECT 1 FROM outbox_events WHERE id = ?"), {*e.id}))
            ++fromElsewhere;

        const auto revision = p.json().find("_revision");
        if (revision != p.json().end() && revision->is_number_integer())
            c.execute(QStringLiteral("INSERT INTO sync_revisions(aggregate_type, aggregate_id, revision) VALUES (?, ?, "
                                     "?) ON CONFLICT(aggregate_type, aggregate_id) DO UPDATE SET revision = "
                                     "MAX(revision, excluded.revision)"),
                      {e.aggregateType, e.aggregateId, revision->get<qint64>()});

        if (e.id) {
            const QString eventJson = jsonText(*e.raw);
            if (e.aggregateType == QLatin1String("student") &&
                (e.eventType == kPhotoUpdated || e.eventType == kPhotoRemoved))
                recordPhotoJob(c, e, p, jobOwner, eventJson, nowMs);

            QDateTime receivedAt = e.occurredAt;
            const auto received = e.raw->find("received_at");
            if (received != e.raw->end() && !received->is_null()) {
                const QString text = sync_store::valueText(*received);
                const auto parsed = sync_store::parseEventInstant(text);
                if (!parsed)
                    throw FormatError(QStringLiteral("Sunucu olayı geçersiz (%1): \"received_at\" geçerli bir tarih "
                                                     "değil (%2).")
                                          .arg(e.context, text));
                receivedAt = *parsed;
            }
            c.execute(QStringLiteral("INSERT OR IGNORE INTO sync_remote_events(id, aggregate_type, aggregate_id, "
                                     "server_event, received_at) VALUES (?, ?, ?, ?, ?)"),
                      {*e.id, e.aggregateType, e.aggregateId, eventJson, toStoredMillis(receivedAt)});
        }

        // A waiting local change keeps the server's change out until the user settles the conflict.
        if (_hasPendingLocalChange(c, e.aggregateType, e.aggregateId))
            continue;
        dispatch(c, e, p, followUps);
    }
    tx.commit();
    return fromElsewhere;
}

QCoro::Task<int> AppDatabase::applyRemoteEvents(Json events)
{
    if (!events.is_array())
        throw FormatError(QStringLiteral("Sunucu olayları bir liste olmalıdır."));
    const ActorSnapshot actor = actorSnapshot();
    const QString owner = actor.id.value_or(QString());
    const QDateTime now = nowUtc();
    co_return co_await executor().run([owner, events = std::move(events), now](Connection &c) {
        return _applyRemoteEventsStep(c, owner, events, now);
    });
}

} // namespace kav
