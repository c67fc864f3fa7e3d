// Soft delete of reference records, the trash list and restoring records from it.
#include "core/database/app_database.h"

#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/payment_tables.h"
#include "core/database/schema/reference_tables.h"
#include "core/database/schema/student_tables.h"
#include "core/database/store/actor_reads.h"
#include "core/database/store/enrollment_steps.h"
#include "core/support/errors.h"
#include "core/support/time_util.h"

namespace kav {

using namespace db;

namespace {

// The table of a branch or lookup type; empty for any other type. The name
// only ever comes from this list, never from the caller's text.
QString managementTable(const QString &type)
{
    if (type == QLatin1String("branch"))
        return QStringLiteral("branches");
    if (type == QLatin1String("school"))
        return QStringLiteral("schools");
    if (type == QLatin1String("profession"))
        return QStringLiteral("professions");
    if (type == QLatin1String("service"))
        return QStringLiteral("services");
    // Callers test for this empty name: deleting refuses the type, while restoring goes on to the
    // records that belong to a student.
    return {};
}

// restoreStudentRecord() relies on this check, because it takes whatever is neither a payment nor
// an enrollment for a guardian. The trash list also shows "personnel" records, which are refused
// here.
bool isRestorableType(const QString &type)
{
    return type == QLatin1String("student") || !managementTable(type).isEmpty() || type == QLatin1String("payment") ||
           type == QLatin1String("enrollment") || type == QLatin1String("guardian");
}

// Sets the columns on the row of a table from the list above and reports the table.
void setColumns(Connection &c, const QString &table, const QString &assignments, Params params, const QString &id)
{
    // The id goes last because its placeholder in the WHERE follows those in the assignments.
    // Callers therefore pass just the assignments' values, in the order of their question marks.
    params.push_back(id);
    // The change is reported by hand and only when a row was really updated; an id that matches
    // nothing leaves the table unmarked.
    if (c.execute(QStringLiteral("UPDATE \"%1\" SET %2 WHERE id = ?").arg(table, assignments), params) > 0)
        c.markChanged(table);
}

// The student that a payment, plan or guardian belongs to must be live again first.
Student requireRestoredStudent(Connection &c, const QString &studentId)
{
    const auto student = StudentsTable().findById(c, studentId);
    if (!student)
        throw StateError(QStringLiteral("Öğrenci bulunamadı."));
    if (student->deletedAt)
        throw StateError(QStringLiteral("Önce öğrenciyi geri yükleyin."));
    // Returned whole because the callers take the branch of their event from the student, not from
    // the restored record.
    return *student;
}

// Brings back a payment, plan or guardian; gives the branch of its event.
QString restoreStudentRecord(Connection &c, const QString &type, const QString &id, const QDateTime &now)
{
    if (type == QLatin1String("payment")) {
        const auto payment = PaymentsTable().findById(c, id);
        if (!payment)
            throw StateError(QStringLiteral("Ödeme bulunamadı."));
        const Student student = requireRestoredStudent(c, payment->studentId);
        if (payment->enrollmentId) {
            const auto plan = EnrollmentsTable().findById(c, *payment->enrollmentId);
            // Only a plan that is itself in the trash blocks the payment. A payment without a
            // plan, or whose plan row cannot be found, is restored on the strength of its student
            // alone.
            if (plan && plan->deletedAt)
                throw StateError(QStringLiteral("Önce eğitim planını geri yükleyin."));
        }
        PaymentsCompanion row;
        // An empty optional is assigned, not left out, so that the update clears deleted_at to
        // NULL.
        row.deletedAt = std::optional<QDateTime>();
        row.updatedAt = now;
        PaymentsTable().update(c, row, QStringLiteral("id = ?"), {id});
        return student.branchId;
    }
    // Only the plan's own row is written here. The student's dates and status, which depend on it,
    // are refreshed by restoreDeletedRecord() afterwards.
    if (type == QLatin1String("enrollment")) {
        const auto plan = EnrollmentsTable().findById(c, id);
        if (!plan)
            throw StateError(QStringLiteral("Eğitim planı bulunamadı."));
        const Student student = requireRestoredStudent(c, plan->studentId);
        EnrollmentsCompanion row;
        row.deletedAt = std::optional<QDateTime>();
        row.updatedAt = now;
        EnrollmentsTable().update(c, row, QStringLiteral("id = ?"), {id});
        return student.branchId;
    }
    // Reached for every remaining type, so a new restorable type needs its own case above or it
    // would be looked up among the guardians.
    const auto guardian = GuardiansTable().findById(c, id);
    if (!guardian)
        throw StateError(QStringLiteral("Veli bulunamadı."));
    const Student student = requireRestoredStudent(c, guardian->studentId);
    GuardiansCompanion row;
    row.deletedAt = std::optional<QDateTime>();
    row.updatedAt = now;
    GuardiansTable().update(c, row, QStringLiteral("id = ?"), {id});
    return student.branchId;
}

// The columns are read by position and each SELECT must keep the order type, id, label. The labels
// are built in SQL from raw values: a payment of 12500 cents shows as "Ödeme • 12500 kuruş".
// NOCASE folds ASCII letters alone, so a label starting with "Ş" or "İ" sorts after those starting
// with "z".
const QString kDeletedRecordsSql =
    QStringLiteral("SELECT record_type, id, label FROM ("
                   "SELECT 'student' AS record_type, id, first_name || ' ' || last_name AS label FROM students"
                   " WHERE deleted_at IS NOT NULL"
                   " UNION ALL SELECT 'branch', id, name FROM branches WHERE deleted_at IS NOT NULL"
                   " UNION ALL SELECT 'school', id, name FROM schools WHERE deleted_at IS NOT NULL"
                   " UNION ALL SELECT 'profession', id, name FROM professions WHERE deleted_at IS NOT NULL"
                   " UNION ALL SELECT 'service', id, name FROM services WHERE deleted_at IS NOT NULL"
                   " UNION ALL SELECT 'payment', id, 'Ödeme • ' || amount_cents || ' kuruş' FROM payments"
                   " WHERE deleted_at IS NOT NULL"
                   " UNION ALL SELECT 'enrollment', id, 'Eğitim planı • ' || months || ' ay' FROM enrollments"
                   " WHERE deleted_at IS NOT NULL"
                   " UNION ALL SELECT 'attendance', id, 'Yoklama • ' || hours || ' saat' FROM attendance"
                   " WHERE deleted_at IS NOT NULL"
                   " UNION ALL SELECT 'guardian', id, full_name FROM guardians WHERE deleted_at IS NOT NULL"
                   " UNION ALL SELECT 'personnel', id, full_name FROM users WHERE deleted_at IS NOT NULL"
                   ") ORDER BY label COLLATE NOCASE");

} // namespace

// Marks the row as deleted instead of removing it, which is what lets the trash list show it and
// restoreDeletedRecord() bring it back. It takes only the branch and lookup types; an unknown type
// is refused before any transaction opens.
QCoro::Task<> AppDatabase::deleteManagementEntity(QString id, QString type)
{
    if (type == QLatin1String("branch") && id == QLatin1String(kCentralBranchId))
        throw StateError(QStringLiteral("Varsayılan merkez şube silinemez."));
    const QString table = managementTable(type);
    if (table.isEmpty())
        throw ArgumentError(QStringLiteral("Geçersiz kayıt türü."));

    const ActorSnapshot actor = actorSnapshot();
    const QDateTime now = nowUtc();
    co_await executor().run([actor, id, type, table, now](Connection &c) {
        Transaction tx(c);
        // setColumns() binds plain values, so the instant is converted to its stored seconds here.
        // The same now goes into the event.
        const qint64 at = toStoredSeconds(now);
        // A branch is also switched off. Restoring switches it on again whatever its state before,
        // so a branch that was already inactive when deleted comes back active.
        if (type == QLatin1String("branch"))
            setColumns(c, table, QStringLiteral("is_active = 0, updated_at = ?, deleted_at = ?"), {at, at}, id);
        else
            setColumns(c, table, QStringLiteral("updated_at = ?, deleted_at = ?"), {at, at}, id);

        // A branch's own id is its "branch_id", so the right is checked on that branch.
        Json payload = Json::object();
        // Both the key and the event name are derived from the type: a school gives "school_id"
        // and "school.deleted".
        payload[toStd(type + QStringLiteral("_id"))] = toStd(id);
        payload["deleted_at"] = toStd(isoUtc(now));
        _queueEntityEvent(c, actor, id, type, type + QStringLiteral(".deleted"), std::move(payload), now);
        tx.commit();
    });
}

// Takes one of three ways by type: a student, a branch or lookup row, or a record that belongs to
// a student. The restore, the recalculations that follow from it and the event commit together, so
// a throw at any step leaves the record in the trash.
QCoro::Task<> AppDatabase::restoreDeletedRecord(QString id, QString type)
{
    // A deleted mark is marked again on the attendance page instead.
    if (type == QLatin1String("attendance"))
        throw StateError(
            QStringLiteral("Silinen yoklama geri yüklenemez. İlgili günü Yoklama sayfasından yeniden işaretleyin."));
    if (!isRestorableType(type))
        throw ArgumentError(QStringLiteral("Geri yüklenemeyen kayıt türü."));

    const ActorSnapshot actor = actorSnapshot();
    const QDateTime now = nowUtc();
    co_await executor().run([actor, id, type, now](Connection &c) {
        Transaction tx(c);
        std::optional<QString> branchId;
        if (type == QLatin1String("student")) {
            const auto student = StudentsTable().findById(c, id);
            if (!student)
                throw StateError(QStringLiteral("Öğrenci bulunamadı."));
            StudentsCompanion row;
            // Clearing deleted_at alone would not be enough: the visibility rule also asks for
            // is_active = 1, so the student would stay hidden.
            row.isActive = true;
            row.updatedAt = now;
            row.deletedAt = std::optional<QDateTime>();
            row.syncState = QStringLiteral("pending");
            StudentsTable().update(c, row, QStringLiteral("id = ?"), {id});
            branchId = student->branchId;
        } else if (const QString table = managementTable(type); !table.isEmpty()) {
            // branchId stays empty on this path, since none of these rows is looked up for a
            // branch.
            const qint64 at = toStoredSeconds(now);
            if (type == QLatin1String("branch"))
                setColumns(c, table, QStringLiteral("is_active = 1, updated_at = ?, deleted_at = NULL"), {at}, id);
            else
                setColumns(c, table, QStringLiteral("updated_at = ?, deleted_at = NULL"), {at}, id);
        } else {
            // The row must be live before the steps below, which recalculate from what the
            // database holds inside this same transaction.
            branchId = restoreStudentRecord(c, type, id, now);
            if (type == QLatin1String("enrollment")) {
                // A plan back in force changes the student's status, as a pulled restore does.
                if (const auto plan = EnrollmentsTable().findById(c, id))
                    _refreshEnrollmentStartAndStudentStatus(c, plan->studentId, now);
            }
            if (type == QLatin1String("payment")) {
                // Read again because restoreStudentRecord() gives back only the branch, and the
                // note and plan id are needed to tell a deposit from other payments.
                const auto payment = PaymentsTable().findById(c, id);
                // A restored deposit counts towards its plan again; a refusal rolls the restore back.
                if (store::isDepositNote(payment->note) && payment->enrollmentId)
                    _refreshDeposit(c, *payment->enrollmentId);
            }
        }

        // The payload names the record, its branch if one was found, and the time. For a branch
        // the key built from the type is already "branch_id"; a school, profession or service
        // carries no branch at all.
        Json payload = Json::object();
        payload[toStd(type + QStringLiteral("_id"))] = toStd(id);
        if (branchId)
            payload["branch_id"] = toStd(*branchId);
        payload["updated_at"] = toStd(isoUtc(now));
        _queueEntityEvent(c, actor, id, type, type + QStringLiteral(".restored"), std::move(payload), now);
        tx.commit();
    });
}

// Gives a live list that is read again when one of the named tables changes. The actor's rights
// are tested inside the read, so each run applies them to the actor it is given.
LiveQuery<std::vector<DeletedRecord>> *AppDatabase::watchDeletedRecords(QObject *parent)
{
    // Becomes null if the database object is destroyed while the query still holds the closure,
    // where a plain pointer would dangle.
    QPointer<AppDatabase> self(this);
    auto read = [](Connection &c, const ActorSnapshot &actor) {
        std::vector<DeletedRecord> records;
        // Without the right the list is simply empty; no error is raised.
        if (!actor.isSuperadmin() && !actor.unrestricted())
            return records;
        Statement rows = c.prepare(kDeletedRecordsSql);
        while (rows.step())
            records.push_back({rows.text(0), rows.text(1), rows.text(2)});
        return records;
    };
    // These must be the tables that kDeletedRecordsSql reads, ten in both places. One left out
    // here could change without the list being read again.
    return _watchAuthorized<std::vector<DeletedRecord>>(
        {QStringLiteral("students"), QStringLiteral("branches"), QStringLiteral("schools"),
         QStringLiteral("professions"), QStringLiteral("services"), QStringLiteral("payments"),
         QStringLiteral("enrollments"), QStringLiteral("attendance"), QStringLiteral("guardians"),
         QStringLiteral("users")},
        [self, read] { return store::readAsActor<std::vector<DeletedRecord>>(self, read); }, parent);
}

} // namespace kav
