// WhatsApp messages recorded as sent, and the numbers they were sent to.
#include "core/database/app_database.h"

#include "core/communication/whatsapp_phone.h"
#include "core/database/schema/preference_tables.h"
#include "core/database/schema/student_tables.h"
#include "core/database/store/actor_reads.h"
#include "core/support/errors.h"
#include "core/support/text_util.h"
#include "core/support/time_util.h"

#include <QRegularExpression>

namespace kav {

using namespace db;

namespace {

// Counted in UTF-16 units, as QString::size() gives them. The refusal text in
// recordWhatsappMessage spells out the same figure, so the two must change together.
constexpr int kMaxMessageLength = 20000;
// The limit for a whole branch, not for each of its students; it becomes the LIMIT of
// watchRecentWhatsappHistory.
constexpr int kRecentMessages = 5;

// The match is exact and case-sensitive, so "Mother" is refused. An accepted value goes unchanged
// into the history row and the outgoing event.
bool isRecipientType(const QString &type)
{
    return type == QLatin1String("student") || type == QLatin1String("mother") || type == QLatin1String("father") ||
           type == QLatin1String("guardian") || type == QLatin1String("other");
}

// A phone field holds several numbers separated by commas, semicolons or line breaks.
QStringList phoneEntries(const QString &text)
{
    // Spaces do not separate, so a number written in groups stays one entry. A "\r\n" counts as
    // two separators, and the empty piece between them is dropped below.
    static const QRegularExpression separators(QStringLiteral("[,;\\r\\n]"));
    QStringList entries;
    for (const QString &piece : text.split(separators)) {
        const QString entry = piece.trimmed();
        if (!entry.isEmpty())
            entries << entry;
    }
    return entries;
}

// The stored entries as they were, then each new number not among them as "+digits".
// Gives none when every number was already there, so nothing is rewritten.
std::optional<QString> mergePhones(const std::optional<QString> &stored, const QStringList &numbers)
{
    // A missing phone field reads as empty text, so the result then holds only the new numbers.
    QStringList entries = phoneEntries(stored.value_or(QString()));
    // Entries are compared by the digits whatsappPhone finds, not by their spelling. One it cannot
    // read stays in the list but never matches, so `numbers` must already be in whatsappPhone's
    // form.
    QSet<QString> known;
    for (const QString &entry : entries)
        if (const auto digits = whatsappPhone(entry))
            known.insert(*digits);
    bool added = false;
    for (const QString &number : numbers) {
        if (known.contains(number))
            continue;
        // Also keeps a number given twice in `numbers` from being appended twice.
        known.insert(number);
        entries << QLatin1Char('+') + number;
        added = true;
    }
    if (!added)
        return std::nullopt;
    // Joining evens out the separators: stored "home; x" with the new number 49123 becomes "home,
    // x, +49123".
    return entries.join(QStringLiteral(", "));
}

} // namespace

// The arguments are checked before any work reaches the worker, so a bad one throws with nothing
// written. The result is the id of the new history row. Parameters are taken by value because the
// coroutine still needs them after it suspends.
QCoro::Task<QString> AppDatabase::recordWhatsappMessage(QString messageText, QString phoneNumber, QString recipientType,
                                                        QString studentId)
{
    const auto phone = whatsappPhone(phoneNumber);
    if (!phone)
        throw ArgumentError(QStringLiteral("Geçerli bir uluslararası telefon numarası girin."));
    const QString content = messageText.trimmed();
    // Emptiness is judged after trimming but length before it, so surrounding spaces count towards
    // the limit: 20,000 letters and one trailing space are refused.
    if (content.isEmpty() || messageText.size() > kMaxMessageLength)
        throw ArgumentError(QStringLiteral("Mesaj 1–20.000 karakter olmalıdır."));
    if (!isRecipientType(recipientType))
        throw ArgumentError(QStringLiteral("Geçersiz alıcı türü."));

    // Actor, id and time are fixed here, before the worker runs, and captured by value. The row
    // and its event therefore share one id and one instant, and the lambda needs no `this`.
    const ActorSnapshot actor = actorSnapshot();
    const QString messageId = newUuid();
    const QDateTime now = nowUtc();
    const QString number = *phone;
    co_return co_await executor().run([actor, messageId, now, number, content, recipientType,
                                       studentId](Connection &c) {
        Transaction tx(c);
        // The row is read before the access check because the right is tested against the branch
        // the student is stored under, not one named by the caller. A deleted student counts as
        // not found.
        const auto student =
            StudentsTable().selectOne(c, QStringLiteral("WHERE id = ? AND deleted_at IS NULL"), {studentId});
        if (!student)
            throw StateError(QStringLiteral("Öğrenci bulunamadı."));
        actor.requireAccess(QStringLiteral("student_edit"), student->branchId);

        auto row = WhatsappMessageHistoryCompanion::insert(messageId, studentId, recipientType, number, content, now);
        row.createdByUserId = actor.id;
        row.createdAt = now;
        WhatsappMessageHistoryTable().insert(c, row);

        // Repeats the values of the row just inserted, with times as text, and adds the branch
        // taken from the student.
        Json payload = Json::object();
        payload["message_id"] = toStd(messageId);
        payload["student_id"] = toStd(studentId);
        payload["branch_id"] = toStd(student->branchId);
        payload["recipient_type"] = toStd(recipientType);
        payload["phone_number"] = toStd(number);
        payload["message_content"] = toStd(content);
        payload["sent_at"] = toStd(isoUtc(now));
        payload["created_at"] = toStd(isoUtc(now));
        // The event is filed under the message's id, not the student's, and is queued in the same
        // transaction as the row, before the commit.
        _queueEntityEvent(c, actor, messageId, QStringLiteral("whatsapp_message"),
                          QStringLiteral("whatsapp_message.recorded"), std::move(payload), now);
        tx.commit();
        return messageId;
    });
}

// Adds the numbers to the student's own phone field, or to a guardian's when `guardianId` is
// given. One unreadable piece refuses the whole input before anything is written.
QCoro::Task<QString> AppDatabase::addWhatsappContactPhones(std::optional<QString> guardianId, QString phoneNumbers,
                                                           QString studentId)
{
    QStringList numbers;
    for (const QString &piece : phoneEntries(phoneNumbers)) {
        const auto digits = whatsappPhone(piece);
        if (!digits)
            throw ArgumentError(QStringLiteral("Geçerli bir telefon numarası girin."));
        // A list rather than a set, because the order typed decides which number is returned.
        if (!numbers.contains(*digits))
            numbers << *digits;
    }
    // Input such as " , ;" has no entries, so the loop above raises nothing. The first() at the
    // end relies on this check.
    if (numbers.isEmpty())
        throw ArgumentError(QStringLiteral("Telefon numarası girin."));

    const ActorSnapshot actor = actorSnapshot();
    const QDateTime now = nowUtc();
    co_await executor().run([actor, guardianId, numbers, studentId, now](Connection &c) {
        Transaction tx(c);
        // A student outside the actor's view gives the same error as one that does not exist.
        const auto student = _visibleStudents(actor).where(QStringLiteral("id = ?"), {studentId}).getOne(c);
        if (!student)
            throw StateError(QStringLiteral("Öğrenci bulunamadı."));
        actor.requireAccess(QStringLiteral("student_edit"), student->branchId);

        if (!guardianId) {
            const auto merged = mergePhones(student->phone, numbers);
            // With no new number there is no update step, and the transaction commits without a
            // change to the student.
            if (merged) {
                // The update step takes a full input, so the other fields set here repeat the
                // values just read in this transaction and only the phone differs.
                UpdateStudentInput input;
                input.id = student->id;
                input.firstName = student->firstName;
                input.lastName = student->lastName;
                input.tc = student->tc;
                input.schoolId = student->schoolId;
                input.gradeLevel = student->gradeLevel;
                input.phone = merged;
                input.email = student->email;
                input.address = student->address;
                input.notes = student->notes;
                input.registrationDate = student->registrationDate;
                _updateStudentStep(c, actor, input, now);
            }
        } else {
            // Matching on the student as well refuses a guardian of another student, whose branch
            // was not the one checked above.
            const auto guardian = GuardiansTable().selectOne(
                c, QStringLiteral("WHERE id = ? AND student_id = ? AND deleted_at IS NULL AND status = 'active'"),
                {*guardianId, studentId});
            if (!guardian)
                throw StateError(QStringLiteral("Aktif veli bulunamadı."));
            const auto merged = mergePhones(guardian->phone, numbers);
            if (merged) {
                SaveGuardianInput input;
                input.id = guardian->id;
                input.relation = guardian->relation;
                input.status = guardian->status;
                // The guardian's names may be null while the input takes plain strings, so a
                // missing name is passed as empty text.
                input.firstName = guardian->firstName.value_or(QString());
                input.lastName = guardian->lastName.value_or(QString());
                input.tc = guardian->tc;
                input.phone = merged;
                input.email = guardian->email;
                input.businessPhone = guardian->businessPhone;
                input.businessAddress = guardian->businessAddress;
                input.professionId = guardian->professionId;
                input.studentId = studentId;
                _saveGuardianStep(c, actor, input, now);
            }
        }
        tx.commit();
    });
    // The first number typed, as digits without "+", even when it was already stored and nothing
    // was written.
    co_return numbers.first();
}

LiveQuery<std::vector<WhatsappMessageHistoryData>> *AppDatabase::watchWhatsappHistory(const QString &studentId,
                                                                                      QObject *parent)
{
    // The read below can run long after this call returns. A QPointer turns null once the database
    // object is destroyed, where a raw `this` would dangle.
    QPointer<AppDatabase> self(this);
    auto read = [studentId](Connection &c, const ActorSnapshot &actor) {
        const SqlCondition visible = _visibleStudentReference(actor, QStringLiteral("student_id"));
        // Values bind by position: the student id fills the first placeholder, and those of the
        // visibility condition follow in the order its SQL is appended.
        Params params{studentId};
        params.insert(params.end(), visible.params.begin(), visible.params.end());
        return WhatsappMessageHistoryTable().select(c,
                                                    QStringLiteral("WHERE student_id = ? AND ") + visible.sql +
                                                        QStringLiteral(" ORDER BY sent_at DESC, rowid DESC"),
                                                    params);
    };
    // `students` is named beside the history table because the visibility condition depends on
    // student rows, so the result can change with no new message.
    return _watchAuthorized<std::vector<WhatsappMessageHistoryData>>(
        {QStringLiteral("whatsapp_message_history"), QStringLiteral("students")},
        [self, read] { return store::readAsActor<std::vector<WhatsappMessageHistoryData>>(self, read); }, parent);
}

LiveQuery<std::vector<WhatsappMessageHistoryData>> *AppDatabase::watchRecentWhatsappHistory(const QString &branchId,
                                                                                            QObject *parent)
{
    QPointer<AppDatabase> self(this);
    auto read = [branchId](Connection &c, const ActorSnapshot &actor) {
        // A branch the actor may not read gives an empty list rather than an error, and no query
        // is run.
        if (!actor.canReadBranch(branchId))
            return std::vector<WhatsappMessageHistoryData>{};
        const SqlCondition visible = _visibleStudentReference(actor, QStringLiteral("student_id"));
        Params params{branchId};
        params.insert(params.end(), visible.params.begin(), visible.params.end());
        // Messages of deleted students are left out. Those with an equal sent_at come newest
        // insert first, which keeps the cut at the limit stable. The arg() call applies to the
        // last literal alone, so text in `visible.sql` is never taken for a placeholder.
        return WhatsappMessageHistoryTable().select(
            c,
            QStringLiteral("WHERE student_id IN (SELECT id FROM students WHERE branch_id = ? AND deleted_at IS NULL) "
                           "AND ") +
                visible.sql + QStringLiteral(" ORDER BY sent_at DESC, rowid DESC LIMIT %1").arg(kRecentMessages),
            params);
    };
    return _watchAuthorized<std::vector<WhatsappMessageHistoryData>>(
        {QStringLiteral("whatsapp_message_history"), QStringLiteral("students")},
        [self, read] { return store::readAsActor<std::vector<WhatsappMessageHistoryData>>(self, read); }, parent);
}

} // namespace kav
