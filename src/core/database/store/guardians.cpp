// Guardians of a student: save, soft delete and watches.
#include "core/database/app_database.h"

#include "core/database/schema/student_tables.h"
#include "core/database/store/enrollment_steps.h"
#include "core/database/store/touched_keys.h"
#include "core/database/table_changes.h"
#include "core/support/errors.h"
#include "core/support/text_util.h"
#include "core/support/time_util.h"

namespace kav {

using store::textOrNull;

namespace {

// Save and delete queue their events under this one aggregate type, because the outbox finds the
// stored revision and the waiting events of a guardian by type and id together.
const QString kGuardian = QStringLiteral("guardian");

// Throws ArgumentError on the first rule the input breaks and touches no database. It runs twice
// for a public save: before the job is handed to the executor, and again inside the step, so a
// caller that runs the step on its own connection gets the same check.
void checkGuardianArguments(const SaveGuardianInput &in)
{
    if (in.relation != QLatin1String("mother") && in.relation != QLatin1String("father") &&
        in.relation != QLatin1String("guardian"))
        throw ArgumentError(QStringLiteral("Geçersiz yakınlık türü."));
    if (in.status != QLatin1String("active") && in.status != QLatin1String("deceased") &&
        in.status != QLatin1String("missing"))
        throw ArgumentError(QStringLiteral("Geçersiz aile durumu."));
    // Only an active guardian needs a first name, and one made of spaces counts as empty. A
    // deceased or missing guardian may come without one: status "deceased" with last name "Kaya"
    // alone is stored with the full name "Kaya".
    if (in.firstName.trimmed().isEmpty() && in.status == QLatin1String("active"))
        throw ArgumentError(QStringLiteral("Veli adı boş olamaz."));
}

} // namespace

// Inserts or updates one guardian and returns its id. All checks of the input against stored rows
// come before the transaction; the right to make the change is checked while the event is queued,
// so a refusal there also undoes the row.
QString AppDatabase::_saveGuardianStep(db::Connection &c, const ActorSnapshot &actor, const SaveGuardianInput &input,
                                       const QDateTime &now)
{
    checkGuardianArguments(input);
    // The student must be live. Its row also gives the branch against which the actor's right is
    // checked and which the event carries.
    const auto student =
        db::StudentsTable().selectOne(c, QStringLiteral("WHERE id = ? AND deleted_at IS NULL"), {input.studentId});
    if (!student)
        throw StateError(QStringLiteral("Öğrenci bulunamadı."));
    // Without an id the guardian is new and gets a fresh one. An id that has no stored row is not
    // an error: the guardian is inserted under that id.
    const QString guardianId = input.id.value_or(newUuid());
    const auto stored = input.id ? db::GuardiansTable().findById(c, guardianId) : std::nullopt;
    // A guardian stays with the student it was first saved for. A deleted one is refused as well,
    // since the row built below never sets deletedAt and so would not bring it back.
    if (stored && (stored->studentId != input.studentId || stored->deletedAt.has_value()))
        throw StateError(QStringLiteral("Veli başka öğrenciye taşınamaz; silinmiş kayıt önce geri yüklenmelidir."));

    const QString firstName = input.firstName.trimmed();
    const auto lastName = nullableText(input.lastName);
    // The outer trim removes the separating space when one part is missing: "Ayşe" without a last
    // name gives "Ayşe", not "Ayşe ".
    const QString fullName = (firstName + QLatin1Char(' ') + lastName.value_or(QString())).trimmed();
    const auto tc = nullableText(input.tc);
    const auto phone = nullableText(input.phone);
    // Unlike the registration, a later save keeps the e-mail's letter case.
    const auto email = nullableText(input.email);
    const auto businessPhone = nullableText(input.businessPhone);
    const auto businessAddress = nullableText(input.businessAddress);
    const auto professionId = nullableText(input.professionId);
    // An update keeps the first creation time, both in the row and in the event.
    const QDateTime createdAt = stored ? stored->createdAt : now;
    auto row = db::GuardiansCompanion::insert(guardianId, input.studentId, fullName);
    row.relation = input.relation;
    row.status = input.status;
    row.firstName = std::optional<QString>(firstName);
    row.lastName = lastName;
    row.phone = phone;
    row.email = email;
    row.businessPhone = businessPhone;
    row.businessAddress = businessAddress;
    row.tc = tc;
    // A profession kept as the server holds it may be one this device was never
    // sent: written again as it is, the reference would fail its foreign key.
    if (!stored || professionId != stored->professionId)
        row.professionId = professionId;
    row.createdAt = createdAt;
    // Saving a guardian as it is stored writes and sends nothing (the student
    // dialog saves every guardian it shows).
    if (stored && !db::writeChanges(*stored, row)) {
        // Refused as the change would be, so a save reads the same with or without changes.
        actor.requireAccess(QStringLiteral("student_edit"), student->branchId);
        return guardianId;
    }

    // The row and its event are committed together, so neither can exist without the other. An
    // exception before the commit undoes both.
    db::Transaction tx(c);
    // Set only after the comparison with the stored row: a new time would make every save look
    // like a change.
    row.updatedAt = now;
    db::GuardiansTable().upsert(c, row);

    // The event carries the guardian's whole state, not just the fields that changed.
    Json payload = Json::object();
    payload["guardian_id"] = toStd(guardianId);
    payload["student_id"] = toStd(input.studentId);
    payload["branch_id"] = toStd(student->branchId);
    payload["relation"] = toStd(input.relation);
    payload["status"] = toStd(input.status);
    payload["first_name"] = toStd(firstName);
    payload["last_name"] = textOrNull(lastName);
    payload["full_name"] = toStd(fullName);
    payload["tc"] = textOrNull(tc);
    payload["phone"] = textOrNull(phone);
    payload["email"] = textOrNull(email);
    payload["business_phone"] = textOrNull(businessPhone);
    payload["business_address"] = textOrNull(businessAddress);
    // Sent even when the row above left the profession out because it was unchanged.
    payload["profession_id"] = textOrNull(professionId);
    payload["created_at"] = toStd(isoUtc(createdAt));
    payload["updated_at"] = toStd(isoUtc(now));
    // The type follows the stored row, not the input: a save with a given id that is not stored
    // yet is queued as "guardian.created".
    _queueEntityEvent(c, actor, guardianId, kGuardian,
                      stored ? QStringLiteral("guardian.updated") : QStringLiteral("guardian.created"),
                      std::move(payload), now);
    tx.commit();
    return guardianId;
}

// Soft delete: the row stays and only gets its deletion time, together with a "guardian.deleted"
// event in the same transaction.
void AppDatabase::_deleteGuardianStep(db::Connection &c, const ActorSnapshot &actor, const QString &guardianId,
                                      const QDateTime &now)
{
    // Deleted rows too: deleting again moves deleted_at and queues the event again.
    const auto guardian = db::GuardiansTable().findById(c, guardianId);
    if (!guardian)
        throw StateError(QStringLiteral("Veli bulunamadı."));
    // Read without a filter on deleted_at, so a guardian of a deleted student can still be
    // deleted. The student is needed for the branch in the event.
    const auto student = db::StudentsTable().findById(c, guardian->studentId);
    if (!student)
        throw StateError(QStringLiteral("Öğrenci bulunamadı."));

    db::Transaction tx(c);
    // Only the two times are set here; the other columns keep their values.
    db::GuardiansCompanion row;
    row.updatedAt = now;
    row.deletedAt = std::optional<QDateTime>(now);
    db::GuardiansTable().update(c, row, QStringLiteral("id = ?"), {guardian->id});

    Json payload = Json::object();
    payload["guardian_id"] = toStd(guardian->id);
    payload["student_id"] = toStd(guardian->studentId);
    payload["branch_id"] = toStd(student->branchId);
    payload["deleted_at"] = toStd(isoUtc(now));
    // The actor's right is checked inside this call, after the update. A refusal throws past the
    // commit and the deletion is undone.
    _queueEntityEvent(c, actor, guardian->id, kGuardian, QStringLiteral("guardian.deleted"), std::move(payload), now);
    tx.commit();
}

// The input is taken by value because the coroutine may be suspended after the caller's own object
// is gone.
QCoro::Task<QString> AppDatabase::saveGuardian(SaveGuardianInput input)
{
    checkGuardianArguments(input);
    // Actor and time are fixed before the job is handed over, so a change of user while it waits
    // does not alter whose change this is.
    const ActorSnapshot actor = actorSnapshot();
    const QDateTime now = nowUtc();
    co_return co_await executor().run(
        [actor, input, now](db::Connection &c) { return _saveGuardianStep(c, actor, input, now); });
}

QCoro::Task<> AppDatabase::deleteGuardian(QString guardianId)
{
    const ActorSnapshot actor = actorSnapshot();
    const QDateTime now = nowUtc();
    co_await executor().run(
        [actor, guardianId, now](db::Connection &c) { _deleteGuardianStep(c, actor, guardianId, now); });
}

// The live guardians of one student, as far as the actor may see that student. The students table
// is watched too, because visibility depends on the student's row.
db::LiveQuery<std::vector<db::Guardian>> *AppDatabase::watchGuardians(const QString &studentId, QObject *parent)
{
    // The query may run again after the database object is gone; the loader then returns an empty
    // list.
    QPointer<AppDatabase> self(this);
    return _watchAuthorized<std::vector<db::Guardian>>(
        {QStringLiteral("guardians"), QStringLiteral("students")},
        [self, studentId]() {
            if (!self)
                return store::noRecords<db::Guardian>();
            const auto visible = _visibleStudentReference(self->actorSnapshot(), QStringLiteral("student_id"));
            // Parameters follow the order of the question marks in the SQL: the student first,
            // then those of the visibility condition.
            db::Params params{studentId};
            params.insert(params.end(), visible.params.begin(), visible.params.end());
            return store::selectRecords<db::Guardian>(
                self,
                QStringLiteral("WHERE deleted_at IS NULL AND student_id = ? AND ") + visible.sql +
                    QStringLiteral(" ORDER BY relation ASC"),
                std::move(params));
        },
        parent);
}

namespace {

// The guardians of the branch's active students, made again for the written students and
// guardians alone.
using KeptBranchGuardians = store::KeptRowsOf<db::Guardian, store::TouchedKeys::StudentsAndGuardians>;

// The id settles equal names, so the order is total. It must stay the same as guardianBefore, by
// which re-read rows are merged into the kept list.
const QString kGuardianOrder = QStringLiteral(" ORDER BY first_name ASC, id ASC");

// SQLite's order of the names: none first.
bool guardianBefore(const db::Guardian &a, const db::Guardian &b)
{
    // With no name against "Ali" the first test is true and the nameless one comes first; the
    // other way round both tests fail and the result is false.
    if (a.firstName != b.firstName)
        return !a.firstName || (b.firstName && store::storedTextLess(*a.firstName, *b.firstName));
    return store::storedTextLess(a.id, b.id);
}

} // namespace

// The live guardians of a branch's active students. Both tables are watched, since a student who
// changes branch or becomes inactive takes the guardians out of the list without any guardian
// being written.
db::LiveQuery<std::vector<db::Guardian>> *AppDatabase::watchAllGuardians(const QString &branchId, QObject *parent)
{
    using Guardians = std::vector<db::Guardian>;
    return _watchBranchShared<Guardians>(
        {QStringLiteral("guardians"), QStringLiteral("students")}, branchId,
        [branchId](db::Connection &c, const ActorSnapshot &actor) {
            // The list is kept on the connection for this branch and actor generation. The first
            // callback reads it whole, the second renews only the touched part.
            return c.local<KeptBranchGuardians>().read(
                c, branchId, actor.generation,
                [&] {
                    return db::GuardiansTable().select(
                        c,
                        QStringLiteral("WHERE deleted_at IS NULL AND student_id IN (SELECT id FROM students WHERE "
                                       "deleted_at IS NULL AND is_active = 1 AND branch_id = ?)") +
                            kGuardianOrder,
                        {branchId});
                },
                [&](const Guardians &kept, const QSet<QString> &touched) {
                    // The touched keys hold student and guardian ids alike, so a row is read again
                    // when either its own id or its student's id is among them.
                    auto filter = store::touchedRowsOf(
                        QStringLiteral("guardians"), {{QStringLiteral("id")}, {QStringLiteral("student_id")}}, touched);
                    // Pushed last because the branch's question mark stands after those of the
                    // filter.
                    filter.params.push_back(branchId);
                    // Touched rows are dropped from the kept list and those that still qualify are
                    // put back in order. When a student becomes inactive, the predicate drops the
                    // guardians and the select returns none of them, so they disappear. The
                    // predicate and the filter must name the same rows, or some would appear twice
                    // or be lost.
                    return store::spliceRows(
                        kept,
                        [&](const db::Guardian &g) { return touched.contains(g.id) || touched.contains(g.studentId); },
                        db::GuardiansTable().select(
                            c,
                            filter.sql +
                                QStringLiteral(" AND deleted_at IS NULL AND EXISTS (SELECT 1 FROM students WHERE "
                                               "students.id = guardians.student_id AND deleted_at IS NULL AND "
                                               "is_active = 1 AND branch_id = ?)") +
                                kGuardianOrder,
                            filter.params),
                        guardianBefore);
                });
        },
        parent);
}

} // namespace kav
