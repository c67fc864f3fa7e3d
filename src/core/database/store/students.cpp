// Changes of a registered student, the student queries and the edit dialog's save.
#include "core/database/app_database.h"

#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/payment_tables.h"
#include "core/database/schema/student_tables.h"
#include "core/database/store/actor_reads.h"
#include "core/database/store/student_keys.h"
#include "core/database/store/touched_keys.h"
#include "core/database/table_changes.h"
#include "core/support/errors.h"
#include "core/support/text_util.h"
#include "core/support/time_util.h"

#include <algorithm>

namespace kav {

using namespace db;

namespace {

const QString kStudent = QStringLiteral("student");
const QString kPending = QStringLiteral("pending");

// Accepts ASCII digits only, where QChar::isDigit() would let digits of other scripts through. It
// checks the form alone and computes no check digit.
bool isElevenDigits(const QString &text)
{
    return text.size() == 11 && std::all_of(text.begin(), text.end(),
                                            [](QChar ch) { return ch >= QLatin1Char('0') && ch <= QLatin1Char('9'); });
}

void checkFirstName(const QString &firstName)
{
    if (firstName.trimmed().isEmpty())
        throw ArgumentError(QStringLiteral("Öğrenci adı boş olamaz."));
}

// Live means not deleted: an inactive student is still found here, whereas the duplicate checks
// look at active ones only.
std::optional<Student> liveStudent(Connection &c, const QString &studentId)
{
    return StudentsTable().selectOne(c, QStringLiteral("WHERE id = ? AND deleted_at IS NULL"), {studentId});
}

Student requireLiveStudent(Connection &c, const QString &studentId)
{
    auto student = liveStudent(c, studentId);
    if (!student)
        throw StateError(QStringLiteral("Öğrenci bulunamadı."));
    return *student;
}

// Every change of a student row marks it for the next push.
void writeStudentRow(Connection &c, const Student &student, StudentsCompanion row, const QDateTime &now)
{
    // Callers fill in just the columns they change, and the two set here go with each of them. The
    // same `now` also goes into the event, so the row and the event carry one time.
    row.updatedAt = now;
    row.syncState = kPending;
    StudentsTable().update(c, row, QStringLiteral("id = ?"), {student.id});
}

// The fields every student event starts with.
Json studentPayload(const Student &student)
{
    Json payload = Json::object();
    payload["student_id"] = toStd(student.id);
    payload["branch_id"] = toStd(student.branchId);
    return payload;
}

// The duplicate checks read from the table itself, when this transaction has
// written students already and the connection's committed keys do not tell.
void checkDuplicatesByScan(Connection &c, const Student &student, const std::optional<QString> &tc,
                           const QSet<QString> &tokens)
{
    // Uses the same conditions as the kept keys, so both ways of checking refuse the same
    // students. A stored phone text may hold several numbers, so it is split into tokens here
    // instead of being compared in SQL.
    const auto others = c.select(QStringLiteral("SELECT tc, phone FROM students WHERE branch_id = ? AND id <> ? AND "
                                                "deleted_at IS NULL AND is_active = 1"),
                                 {student.branchId, student.id});
    if (tc && std::any_of(others.begin(), others.end(),
                          [&](const ResultRow &row) { return row.optionalText(QStringLiteral("tc")) == tc; }))
        throw StateError(QStringLiteral("Bu TC kimlik numarası başka öğrenciye kayıtlıdır."));
    if (!tokens.isEmpty() && std::any_of(others.begin(), others.end(), [&](const ResultRow &row) {
            return store::phoneTokens(row.optionalText(QStringLiteral("phone"))).intersects(tokens);
        }))
        throw StateError(QStringLiteral("Bu telefon numarası başka öğrenciye kayıtlıdır."));
}

} // namespace

// Validates the input, looks for duplicates, and then writes the row and queues its event only if
// something differs. It works on the connection it is given, so it runs on its own for
// updateStudent() and inside the larger transaction of _saveStudentData().
void AppDatabase::_updateStudentStep(Connection &c, const ActorSnapshot &actor, const UpdateStudentInput &in,
                                     const QDateTime &now)
{
    checkFirstName(in.firstName);
    // The branch for the duplicate and access checks comes from this stored row, as the input has
    // no say in it here.
    const Student student = requireLiveStudent(c, in.id);
    const auto tc = nullableText(in.tc);
    if (tc && !isElevenDigits(*tc))
        throw ArgumentError(QStringLiteral("TC kimlik numarası 11 haneli olmalıdır."));

    // The normalised values are used for the checks, the row and the event alike, so what was
    // compared is also what gets stored and sent.
    const auto phone = nullableText(in.phone);
    const QString firstName = in.firstName.trimmed();
    const QString lastName = in.lastName.trimmed();
    const auto schoolId = nullableText(in.schoolId);
    const auto gradeLevel = nullableText(in.gradeLevel);
    // Unlike the registration, a later save keeps the e-mail's letter case.
    const auto email = nullableText(in.email);
    const auto address = nullableText(in.address);
    const auto notes = nullableText(in.notes);
    const QSet<QString> tokens = _phoneTokens(phone);
    // The student itself, deleted and inactive students never block a change.
    auto &keys = c.local<store::StudentKeys>();
    // The keys may be asked only after refresh() has returned true; otherwise the table is
    // scanned. Passing student.id keeps the student's own number from counting as a duplicate. A
    // missing national id skips its check, and an empty token set matches nobody.
    if (keys.refresh(c)) {
        if (tc && keys.firstWithTc(student.branchId, *tc, student.id))
            throw StateError(QStringLiteral("Bu TC kimlik numarası başka öğrenciye kayıtlıdır."));
        if (keys.firstWithPhone(student.branchId, tokens, student.id))
            throw StateError(QStringLiteral("Bu telefon numarası başka öğrenciye kayıtlıdır."));
    } else {
        checkDuplicatesByScan(c, student, tc, tokens);
    }
    StudentsCompanion row;
    row.firstName = firstName;
    row.lastName = lastName;
    row.tc = tc;
    // A school kept as the server holds it may be one this device was never
    // sent: written again as it is, the reference would fail its foreign key.
    if (schoolId != student.schoolId)
        row.schoolId = schoolId;
    row.gradeLevel = gradeLevel;
    row.phone = phone;
    row.email = email;
    row.address = address;
    row.notes = notes;
    row.registrationDate = in.registrationDate;
    // A save that changes nothing writes and sends nothing: an event would hold
    // back other devices' changes of the student and could end in a conflict
    // about nothing.
    if (!writeChanges(student, row)) {
        // Refused as the change would be, so a save reads the same with or without changes.
        actor.requireAccess(QStringLiteral("student_edit"), student.branchId);
        return;
    }

    // The row and its event belong together: one without the other would leave a change that is
    // never sent, or send one that was never made.
    Transaction tx(c);
    writeStudentRow(c, student, std::move(row), now);

    // The event carries the edited fields whether they changed or not. That includes school_id,
    // even when the row above left it out because it is the same.
    Json payload = studentPayload(student);
    payload["first_name"] = toStd(firstName);
    payload["last_name"] = toStd(lastName);
    payload["tc"] = jsonOrNull(tc);
    payload["school_id"] = jsonOrNull(schoolId);
    payload["grade_level"] = jsonOrNull(gradeLevel);
    payload["phone"] = jsonOrNull(phone);
    payload["email"] = jsonOrNull(email);
    payload["address"] = jsonOrNull(address);
    payload["notes"] = jsonOrNull(notes);
    // The registration date goes out as a calendar date, while updated_at is a moment in UTC.
    payload["registration_date"] = toStd(_civilDateText(in.registrationDate));
    payload["updated_at"] = toStd(isoUtc(now));
    _queueEntityEvent(c, actor, student.id, kStudent, QStringLiteral("student.updated"), std::move(payload), now);
    tx.commit();
}

QCoro::Task<> AppDatabase::updateStudent(UpdateStudentInput input)
{
    // Fails before any work is handed to the executor. The step checks the name again because
    // _saveStudentData() reaches it without passing through here.
    checkFirstName(input.firstName);
    // The actor and the time are taken before the wait, so the job runs with those of the call
    // even if it starts later.
    const ActorSnapshot actor = actorSnapshot();
    const QDateTime now = nowUtc();
    co_await executor().run([actor, input, now](Connection &c) { _updateStudentStep(c, actor, input, now); });
}

StudentForm AppDatabase::_readStudentForm(Connection &c, const ActorSnapshot &actor, const QString &studentId)
{
    // One transaction around the check and the three reads, so that the lists in the form belong
    // to the same state of the database.
    Transaction tx(c);
    // A student who does not exist and one the actor may not see give the same sentence, so the
    // answer does not tell them apart.
    if (!_visibleStudents(actor).where(QStringLiteral("id = ?"), {studentId}).getOne(c))
        throw StateError(QStringLiteral("Öğrenci bulunamadı veya şube yetkiniz yok."));
    StudentForm form;
    form.guardians =
        GuardiansTable().select(c, QStringLiteral("WHERE student_id = ? AND deleted_at IS NULL"), {studentId});
    // Newest plan first. The guardians and payments are read without an order of their own.
    form.enrollments = EnrollmentsTable().select(
        c, QStringLiteral("WHERE student_id = ? AND deleted_at IS NULL ORDER BY created_at DESC"), {studentId});
    form.payments =
        PaymentsTable().select(c, QStringLiteral("WHERE student_id = ? AND deleted_at IS NULL"), {studentId});
    tx.commit();
    return form;
}

QCoro::Task<StudentForm> AppDatabase::readStudentForm(QString studentId)
{
    const ActorSnapshot actor = actorSnapshot();
    co_return co_await executor().run(
        [actor, studentId](Connection &c) { return _readStudentForm(c, actor, studentId); });
}

QCoro::Task<> AppDatabase::saveStudentIdentityAndFamily(QString studentId, StudentRegistrationDraft draft)
{
    co_await _saveStudentData(std::move(studentId), std::move(draft));
}

// Turns the dialog's draft into inputs for the single steps and runs them in one transaction: the
// student first, then the guardians to keep, then the removal of the others. Access to the student
// is tested by reading the form at the start.
QCoro::Task<> AppDatabase::_saveStudentData(QString studentId, StudentRegistrationDraft draft)
{
    const ActorSnapshot actor = actorSnapshot();
    const QDateTime now = nowUtc();

    UpdateStudentInput student;
    // Copied rather than moved, as the guardians and the job below still need the id.
    student.id = studentId;
    student.firstName = draft.firstName;
    student.lastName = draft.lastName;
    student.tc = draft.tc;
    student.schoolId = draft.schoolId;
    student.gradeLevel = draft.gradeLevel;
    student.phone = draft.phone;
    student.email = draft.email;
    student.address = draft.address;
    student.notes = draft.notes;
    student.registrationDate = draft.registrationDate;

    // The draft's branch and plans are not used: plans are saved one by one by the plan editor.
    std::vector<SaveGuardianInput> guardians;
    for (const GuardianDraft &g : draft.guardians) {
        // A blank entry never reaches `kept`, so if it stood for a stored guardian, that guardian
        // is deleted below.
        if (isBlankGuardianDraft(g))
            continue;
        SaveGuardianInput input;
        input.id = g.id;
        input.relation = g.relation;
        input.status = g.status;
        input.firstName = g.firstName;
        input.lastName = g.lastName;
        input.tc = g.tc;
        input.phone = g.phone;
        input.email = g.email;
        input.businessPhone = g.businessPhone;
        input.businessAddress = g.businessAddress;
        input.professionId = g.professionId;
        // Comes from the argument, so a guardian is saved under the student being edited.
        input.studentId = studentId;
        guardians.push_back(std::move(input));
    }

    co_await executor().run([actor, now, studentId, student, guardians](Connection &c) {
        // The steps open transactions of their own inside this one. Nothing counts as saved until
        // the commit at the end, so a guardian that fails does not leave the student's change
        // behind.
        Transaction tx(c);
        // An invisible student fails here, with the form's own sentence.
        const StudentForm before = _readStudentForm(c, actor, studentId);
        _updateStudentStep(c, actor, student, now);
        // Holds the ids returned by the step rather than those of the draft. With A and B stored
        // and a draft of A and a new C, it ends as A and C, and the loop over the earlier
        // guardians deletes B.
        QSet<QString> kept;
        for (const SaveGuardianInput &guardian : guardians)
            kept.insert(_saveGuardianStep(c, actor, guardian, now));
        // A guardian left out of the dialog, or shown blank, is removed.
        for (const Guardian &guardian : before.guardians)
            if (!kept.contains(guardian.id))
                _deleteGuardianStep(c, actor, guardian.id, now);
        tx.commit();
    });
}

// A soft delete: the row stays and is marked, and the event tells the server when.
QCoro::Task<> AppDatabase::deleteStudent(QString studentId)
{
    const ActorSnapshot actor = actorSnapshot();
    const QDateTime now = nowUtc();
    co_await executor().run([actor, studentId, now](Connection &c) {
        Transaction tx(c);
        // A student already deleted is not found here, so a second call throws instead of queueing
        // a second event.
        const Student student = requireLiveStudent(c, studentId);
        // Guardians, plans, payments and attendance stay as they are.
        StudentsCompanion row;
        // Together with deletedAt this takes the student out of the branch list and the duplicate
        // checks, so the national id and phone number can be used again.
        row.isActive = false;
        row.deletedAt = std::optional<QDateTime>(now);
        writeStudentRow(c, student, std::move(row), now);

        Json payload = studentPayload(student);
        payload["deleted_at"] = toStd(isoUtc(now));
        _queueEntityEvent(c, actor, student.id, kStudent, QStringLiteral("student.deleted"), std::move(payload), now);
        tx.commit();
    });
}

QCoro::Task<> AppDatabase::setStudentEducationStatus(QString studentId, QString status)
{
    // These two are the only values let through to the row and the event, and the test comes
    // before any database work.
    if (status != QLatin1String("continuing") && status != QLatin1String("completed"))
        throw ArgumentError(QStringLiteral("Geçersiz eğitim durumu."));
    const ActorSnapshot actor = actorSnapshot();
    const QDateTime now = nowUtc();
    co_await executor().run([actor, studentId, status, now](Connection &c) {
        Transaction tx(c);
        const Student student = requireLiveStudent(c, studentId);
        StudentsCompanion row;
        row.educationStatus = status;
        writeStudentRow(c, student, std::move(row), now);

        Json payload = studentPayload(student);
        payload["education_status"] = toStd(status);
        payload["updated_at"] = toStd(isoUtc(now));
        _queueEntityEvent(c, actor, student.id, kStudent, QStringLiteral("student.status_changed"), std::move(payload),
                          now);
        tx.commit();
    });
}

// Stores the path in photoFilename and queues the change. A null path clears the photo.
QCoro::Task<> AppDatabase::setLocalStudentPhoto(QString studentId, std::optional<QString> localPath)
{
    const QDateTime now = nowUtc();
    const ActorSnapshot actor = actorSnapshot();
    const auto path = nullableText(localPath);
    co_await executor().run([actor, studentId, path, now](Connection &c) {
        Transaction tx(c);
        const Student student = requireLiveStudent(c, studentId);
        // Compared after nullableText(), in the same form as it would be stored. Leaving without a
        // commit loses nothing, as only a read has happened.
        if (student.photoFilename == path)
            return; // nothing changes: no write, no event
        StudentsCompanion row;
        row.photoFilename = path;
        writeStudentRow(c, student, std::move(row), now);

        Json payload = studentPayload(student);
        // Always present: null asks the synchronisation to delete the server's photo.
        payload["local_path"] = jsonOrNull(path);
        payload["updated_at"] = toStd(isoUtc(now));
        _queueEntityEvent(c, actor, student.id, kStudent, QStringLiteral("student.photo_changed"), std::move(payload),
                          now);
        tx.commit();
    });
}

// Any other lookup type gives false, whatever the actor's rights. For the two known types the
// actor must be able to read the branch and hold one of the two permissions; either is enough.
bool AppDatabase::canCreateStudentReference(const QString &lookupType, const QString &branchId) const
{
    const ActorSnapshot actor = actorSnapshot();
    return (lookupType == QLatin1String("school") || lookupType == QLatin1String("profession")) &&
           actor.canReadBranch(branchId) &&
           (actor.can(QStringLiteral("student_create")) || actor.can(QStringLiteral("student_edit")));
}

namespace {

// The branch's active students, made again for the written students alone.
using KeptBranchStudents = store::KeptRowsOf<Student, store::TouchedKeys::StudentsOnly>;

// Starts with a space and has no keyword, so it can follow both WHERE and AND. The full read and
// the partial one share it, so a student belongs to the list by the same rule in both.
const QString kBranchStudents = QStringLiteral(" branch_id = ? AND is_active = 1 AND deleted_at IS NULL");
const QString kStudentOrder = QStringLiteral(" ORDER BY first_name, last_name, id");

// Must give the same order as kStudentOrder, because freshly read rows are merged by it into a
// list the database sorted. The id decides between equal names, so no two students tie and the
// place of each is fixed.
bool studentBefore(const Student &a, const Student &b)
{
    if (a.firstName != b.firstName)
        return store::storedTextLess(a.firstName, b.firstName);
    if (a.lastName != b.lastName)
        return store::storedTextLess(a.lastName, b.lastName);
    return store::storedTextLess(a.id, b.id);
}

} // namespace

LiveQuery<std::vector<Student>> *AppDatabase::watchStudents(const QString &branchId, QObject *parent)
{
    using Students = std::vector<Student>;
    return _watchBranchShared<Students>(
        {QStringLiteral("students")}, branchId,
        [branchId](Connection &c, const ActorSnapshot &actor) {
            // The first function reads the whole branch, the second brings a kept list up to date
            // from the touched ids. Both capture by reference, so they must not outlive this call.
            return c.local<KeptBranchStudents>().read(
                c, branchId, actor.generation,
                [&] {
                    return StudentsTable().select(c, QStringLiteral("WHERE") + kBranchStudents + kStudentOrder,
                                                  {branchId});
                },
                [&](const Students &kept, const QSet<QString> &touched) {
                    auto filter = store::touchedRowsOf(QStringLiteral("students"), {{QStringLiteral("id")}}, touched);
                    // Added last because the branch's placeholder comes after those of the touched
                    // ids in the SQL.
                    filter.params.push_back(branchId);
                    // Touched students leave the kept list and come back only if the query still
                    // returns them. With A, B and C kept, B moved to another branch and D new, the
                    // query gives D alone and the result is A, C and D.
                    return store::spliceRows(
                        kept, [&](const Student &s) { return touched.contains(s.id); },
                        StudentsTable().select(c, filter.sql + QStringLiteral(" AND") + kBranchStudents + kStudentOrder,
                                               filter.params),
                        studentBefore);
                });
        },
        parent);
}

LiveQuery<std::optional<Student>> *AppDatabase::watchStudent(const QString &studentId, QObject *parent)
{
    // The query may still run when the database object is gone; the QPointer is null by then
    // instead of dangling.
    QPointer<AppDatabase> self(this);
    // The actor is handed in at each read, not captured here, so visibility follows the actor of
    // that read. A student who is missing or not visible gives an empty optional, not an error as
    // in the form.
    auto read = [studentId](Connection &c, const ActorSnapshot &actor) {
        return _visibleStudents(actor).where(QStringLiteral("id = ?"), {studentId}).getOne(c);
    };
    return _watchAuthorized<std::optional<Student>>(
        {QStringLiteral("students")}, [self, read] { return store::readAsActor<std::optional<Student>>(self, read); },
        parent);
}

} // namespace kav
