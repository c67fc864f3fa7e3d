// Payments towards plans, the plan's deposit, and closing a plan's debt.
#include "core/database/app_database.h"

#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/payment_tables.h"
#include "core/database/schema/student_tables.h"
#include "core/database/store/enrollment_steps.h"
#include "core/database/store/touched_keys.h"
#include "core/education/record_status.h"
#include "core/support/errors.h"
#include "core/support/text_util.h"
#include "core/support/time_util.h"

#include <algorithm>

namespace kav {

using store::kDepositNote;
using store::textOrNull;

namespace {

// The record kind that the add, update and delete steps pass with their events; closing a plan
// queues its event under "enrollment" instead.
const QString kPayment = QStringLiteral("payment");

// An unknown id and an archived student both come back empty, so callers report the two cases with
// one message.
std::optional<db::Student> liveStudent(db::Connection &c, const QString &studentId)
{
    return db::StudentsTable().selectOne(c, QStringLiteral("WHERE id = ? AND deleted_at IS NULL"), {studentId});
}

// A payment that is already deleted counts as missing here, which is why correcting or deleting it
// a second time throws instead of queueing another event.
std::optional<db::Payment> livePayment(db::Connection &c, const QString &paymentId)
{
    return db::PaymentsTable().selectOne(c, QStringLiteral("WHERE id = ? AND deleted_at IS NULL"), {paymentId});
}

// The receipt fields after trimming, as both the row and the payload take them.
struct Receipt {
    std::optional<QString> receiptNo;
    std::optional<QString> receiverName;
    std::optional<QString> receiverTitle;
    std::optional<QString> receiverAddress;
};

// A template because the add and the update input are separate types that share these field names.
// The result goes to both setReceipt and putPaymentFields, so the row and its event cannot differ
// in trimming.
template <typename Input> Receipt trimmedReceipt(const Input &in)
{
    return {nullableText(in.receiptNo), nullableText(in.receiverName), nullableText(in.receiverTitle),
            nullableText(in.receiverAddress)};
}

void setReceipt(db::PaymentsCompanion &row, const Receipt &receipt)
{
    row.receiptNo = receipt.receiptNo;
    row.receiverName = receipt.receiverName;
    row.receiverTitle = receipt.receiverTitle;
    row.receiverAddress = receipt.receiverAddress;
}

// The fields the created and updated events carry after the ids, in that order.
template <typename Input>
void putPaymentFields(Json &payload, const Input &in, const std::optional<QString> &note, const Receipt &receipt)
{
    payload["amount_cents"] = in.amountCents;
    payload["method"] = toStd(in.method);
    // The row stores this same moment through toUTC(), so the time zone of the caller's value does
    // not make the event differ from the table.
    payload["paid_at"] = toStd(isoUtc(in.paidAt));
    payload["note"] = textOrNull(note);
    payload["receipt_no"] = textOrNull(receipt.receiptNo);
    payload["receiver_name"] = textOrNull(receipt.receiverName);
    payload["receiver_title"] = textOrNull(receipt.receiverTitle);
    payload["receiver_address"] = textOrNull(receipt.receiverAddress);
}

} // namespace

// Recomputes the plan's deposit from its live deposit payments instead of adding a difference, so
// adding, correcting and deleting share one path and a repeated call gives the same sum. Callers
// must write the payment first and call this inside their open transaction: a throw from here then
// leaves before the commit, and the payment is not kept either.
void AppDatabase::_refreshDeposit(db::Connection &c, const QString &enrollmentId)
{
    // The note is compared for exact equality, which works because the steps below store notes
    // trimmed.
    const qint64 sum = store::saturatedSum(c,
                                           QStringLiteral("SELECT amount_cents FROM payments WHERE enrollment_id = ? "
                                                          "AND deleted_at IS NULL AND note = ?"),
                                           {enrollmentId, kDepositNote});
    const auto plan = db::EnrollmentsTable().findById(c, enrollmentId);
    if (!plan)
        throw StateError(QStringLiteral("Eğitim planı bulunamadı."));
    // A plan with 0 months takes no deposit at all, though a sum of 0 passes, so its last deposit
    // payment can still be deleted. Otherwise the deposit may reach the price but not pass it:
    // with a price of 100000 cents, deposits of 60000 and 40000 are accepted, and one more cent
    // throws.
    if ((plan->months == 0 && sum > 0) || sum > plan->totalPriceCents)
        throw StateError(QStringLiteral("Kapora toplam ücreti aşamaz."));
    db::EnrollmentsCompanion deposit;
    deposit.depositCents = sum;
    db::EnrollmentsTable().update(c, deposit, QStringLiteral("id = ?"), {enrollmentId});
}

void AppDatabase::_addPaymentStep(db::Connection &c, const ActorSnapshot &actor, const AddPaymentInput &input,
                                  const QString &paymentId, const QDateTime &now)
{
    // addPayment has checked these before starting the job; the step repeats it so that it does
    // not depend on its caller.
    store::checkPaymentArguments(input.amountCents, input.method);
    // The reads and the writes are one job on the one connection, so nothing can
    // archive the student or the plan between the check and the insert.
    db::Transaction tx(c);
    // Matching the student together with the plan id keeps a payment from being booked on another
    // student's plan.
    const auto plan =
        db::EnrollmentsTable().selectOne(c, QStringLiteral("WHERE id = ? AND student_id = ? AND deleted_at IS NULL"),
                                         {input.enrollmentId, input.studentId});
    if (!plan)
        throw StateError(QStringLiteral("Geçerli bir eğitim planı bulunamadı."));
    const auto student = liveStudent(c, input.studentId);
    // A student who now belongs to a different branch than the plan is refused as well, with the
    // same message as an archived one. Past this point the plan's branch is also the student's.
    if (!student || student->branchId != plan->branchId)
        throw StateError(QStringLiteral("Öğrenci bulunamadı veya arşivde. Önce geri yükleyin."));

    const auto note = nullableText(input.note);
    const Receipt receipt = trimmedReceipt(input);

    // The branch comes from the plan that was read, not from the input, so the payment lands in
    // the books of the branch that owns the plan.
    auto row = db::PaymentsCompanion::insert(paymentId, input.studentId, plan->branchId, input.amountCents,
                                             input.method, input.paidAt.toUTC());
    row.enrollmentId = std::optional<QString>(plan->id);
    row.note = note;
    setReceipt(row, receipt);
    row.createdAt = now;
    row.updatedAt = now;
    // The insert has to come before _refreshDeposit, which sums what the table holds and would
    // otherwise miss this payment.
    db::PaymentsTable().insert(c, row);

    Json payload = Json::object();
    payload["payment_id"] = toStd(paymentId);
    payload["student_id"] = toStd(input.studentId);
    payload["enrollment_id"] = toStd(plan->id);
    payload["branch_id"] = toStd(plan->branchId);
    putPaymentFields(payload, input, note, receipt);
    payload["created_at"] = toStd(isoUtc(now));
    // Queued on the same connection before the commit, so the payment and its event are kept
    // together or not at all.
    _queueEntityEvent(c, actor, paymentId, kPayment, QStringLiteral("payment.created"), std::move(payload), now);

    // The stored (trimmed) note decides: a padded deposit note still makes a deposit payment.
    if (store::isDepositNote(note))
        _refreshDeposit(c, plan->id);
    // Not reached when the deposit check throws: a deposit payment that lifts the sum above the
    // price leaves neither a row nor an event.
    tx.commit();
}

void AppDatabase::_updatePaymentStep(db::Connection &c, const ActorSnapshot &actor, const UpdatePaymentInput &input,
                                     const QDateTime &now)
{
    store::checkPaymentArguments(input.amountCents, input.method);
    // Read before the transaction opens, so a missing payment throws while there is nothing to
    // undo. The stored row also supplies the ids for the event, as the input is asked for nothing
    // but the payment's own id.
    const auto stored = livePayment(c, input.id);
    if (!stored)
        throw StateError(QStringLiteral("Ödeme bulunamadı."));
    // Taken from the stored note before the update overwrites the row; the refresh at the end
    // needs to know what the payment was as well as what it became.
    const bool wasDeposit = store::isDepositNote(stored->note);
    // A deposit payment keeps its note whatever is passed.
    const auto note = wasDeposit ? stored->note : nullableText(input.note);
    const Receipt receipt = trimmedReceipt(input);

    db::Transaction tx(c);
    // Student, plan, branch and creation time are left unset, so a correction cannot move a
    // payment to another plan or branch.
    db::PaymentsCompanion row;
    row.amountCents = input.amountCents;
    row.method = input.method;
    row.paidAt = input.paidAt.toUTC();
    row.note = note;
    setReceipt(row, receipt);
    row.updatedAt = now;
    db::PaymentsTable().update(c, row, QStringLiteral("id = ?"), {stored->id});

    Json payload = Json::object();
    payload["payment_id"] = toStd(stored->id);
    payload["student_id"] = toStd(stored->studentId);
    // A stored payment may have no plan; the event then carries null here and the deposit refresh
    // below is skipped.
    payload["enrollment_id"] = textOrNull(stored->enrollmentId);
    payload["branch_id"] = toStd(stored->branchId);
    putPaymentFields(payload, input, note, receipt);
    // The creation time is that of the stored row, so a correction repeats the original moment and
    // reports its own time in updated_at.
    payload["created_at"] = toStd(isoUtc(stored->createdAt));
    payload["updated_at"] = toStd(isoUtc(now));
    _queueEntityEvent(c, actor, stored->id, kPayment, QStringLiteral("payment.updated"), std::move(payload), now);

    // A payment corrected into a deposit payment changes the deposit as much as
    // a corrected deposit does; otherwise its money would count nowhere.
    if ((wasDeposit || store::isDepositNote(note)) && stored->enrollmentId)
        _refreshDeposit(c, *stored->enrollmentId);
    tx.commit();
}

// Deletion marks the row and keeps it. The reads in these methods filter on deleted_at, so the
// payment drops out of the lists and sums while its data stays in the table.
void AppDatabase::_deletePaymentStep(db::Connection &c, const ActorSnapshot &actor, const QString &paymentId,
                                     const QDateTime &now)
{
    const auto stored = livePayment(c, paymentId);
    if (!stored)
        throw StateError(QStringLiteral("Ödeme bulunamadı."));

    db::Transaction tx(c);
    db::PaymentsCompanion row;
    row.updatedAt = now;
    // The same moment goes into updated_at, deleted_at and the event, so the three agree.
    row.deletedAt = std::optional<QDateTime>(now);
    db::PaymentsTable().update(c, row, QStringLiteral("id = ?"), {stored->id});

    Json payload = Json::object();
    payload["payment_id"] = toStd(stored->id);
    payload["student_id"] = toStd(stored->studentId);
    payload["enrollment_id"] = textOrNull(stored->enrollmentId);
    payload["branch_id"] = toStd(stored->branchId);
    // The event carries the ids and the deletion time but no amount or receipt fields, unlike the
    // created and updated events.
    payload["deleted_at"] = toStd(isoUtc(now));
    _queueEntityEvent(c, actor, stored->id, kPayment, QStringLiteral("payment.deleted"), std::move(payload), now);

    // Runs after the row is marked, so the sum no longer includes it: with deposits of 30000 and
    // 20000 cents, deleting the second brings the plan's deposit to 30000. Other payments are not
    // part of that sum and need no refresh.
    if (store::isDepositNote(stored->note) && stored->enrollmentId)
        _refreshDeposit(c, *stored->enrollmentId);
    tx.commit();
}

// Checks the arguments first, so bad input fails before a database job is started. The actor, the
// time and the id are fixed before the wait and copied into the job, so the event names whoever
// was signed in at the call even if that changes meanwhile. The id is returned once the job has
// finished; an error thrown by the step reaches the caller instead.
QCoro::Task<QString> AppDatabase::addPayment(AddPaymentInput input)
{
    store::checkPaymentArguments(input.amountCents, input.method);
    const ActorSnapshot actor = actorSnapshot();
    const QDateTime now = nowUtc();
    const QString paymentId = newUuid();
    co_await executor().run(
        [actor, input, paymentId, now](db::Connection &c) { _addPaymentStep(c, actor, input, paymentId, now); });
    co_return paymentId;
}

QCoro::Task<> AppDatabase::updatePayment(UpdatePaymentInput input)
{
    // This early check needs no database; whether the payment exists is found out later, inside
    // the job.
    store::checkPaymentArguments(input.amountCents, input.method);
    const ActorSnapshot actor = actorSnapshot();
    const QDateTime now = nowUtc();
    co_await executor().run([actor, input, now](db::Connection &c) { _updatePaymentStep(c, actor, input, now); });
}

QCoro::Task<> AppDatabase::deletePayment(QString paymentId)
{
    const ActorSnapshot actor = actorSnapshot();
    const QDateTime now = nowUtc();
    co_await executor().run(
        [actor, paymentId, now](db::Connection &c) { _deletePaymentStep(c, actor, paymentId, now); });
}

// Closes a plan's open debt by lowering its price to the money received; no payment is added. With
// completeEducation the plan is also marked completed and the student's status is refreshed.
// Without a plan id the student must have exactly one plan that counts.
QCoro::Task<> AppDatabase::completeStudentPayment(QString studentId, std::optional<QString> enrollmentId,
                                                  bool completeEducation)
{
    const ActorSnapshot actor = actorSnapshot();
    const QDateTime now = nowUtc();
    co_await executor().run([actor, studentId, enrollmentId, completeEducation, now](db::Connection &c) {
        if (!liveStudent(c, studentId))
            throw StateError(QStringLiteral("Öğrenci bulunamadı."));
        // Plans whose status does not count are left out here, so naming such a plan by id ends in
        // the "no active plan" error below.
        const auto candidates = db::EnrollmentsTable().select(
            c,
            QStringLiteral("WHERE student_id = ? AND deleted_at IS NULL AND ") +
                countedPlanStatusSql(QStringLiteral("status")) + QStringLiteral(" ORDER BY created_at, id"),
            {studentId});
        // With several candidates and no id the choice is left to the user, because lowering the
        // wrong plan's price would overwrite a figure that is not kept here.
        if (!enrollmentId && candidates.size() > 1)
            throw StateError(QStringLiteral("Birden fazla hizmet var; tamamlanacak hizmeti seçin."));
        std::optional<db::Enrollment> plan;
        // The loop has no break, but at most one candidate can match: either there is a single
        // one, or the id picks it.
        for (const auto &candidate : candidates)
            if (!enrollmentId || candidate.id == *enrollmentId)
                plan = candidate;
        if (!plan)
            throw StateError(QStringLiteral("Aktif eğitim planı bulunamadı."));
        // A plan with 0 months has no fixed total to bring down, so the message sends the user to
        // adding a payment or editing the education status.
        if (plan->months == 0)
            throw StateError(
                QStringLiteral("Süresiz eğitimde ödeme kapatma yerine ödeme ekleyin veya eğitim durumunu düzenleyin."));

        // Sums the payments other than deposits, since the plan's depositCents brings those in
        // below; counting them here would add them twice. The NULL test is needed because in SQL a
        // NULL note compared with <> yields NULL, which would drop every payment without a note.
        const qint64 paid =
            store::saturatedSum(c,
                                QStringLiteral("SELECT amount_cents FROM payments WHERE enrollment_id = ? AND "
                                               "deleted_at IS NULL AND (note IS NULL OR note <> ?)"),
                                {plan->id, kDepositNote});
        // The price comes down to what was received, so nothing stays open; money
        // above the price leaves the price as it is.
        const auto newPrice = qint64(
            std::clamp<__int128>(__int128(plan->depositCents) + paid, 0, std::max<qint64>(plan->totalPriceCents, 0)));
        // When the education goes on, the stored status is read into its enum and written back as
        // text, so the row and the event carry the same spelling.
        const QString status =
            completeEducation ? QStringLiteral("completed") : planStatusText(planStatusOf(plan->status));

        db::Transaction tx(c);
        db::EnrollmentsCompanion row;
        // With a price of 120000, a deposit of 20000 and other payments of 50000, the new price is
        // 70000. Had the other payments been 150000, the price would stay 120000. The sum is taken
        // in 128 bits and clamped before it is narrowed, so large amounts cannot wrap around.
        row.totalPriceCents = newPrice;
        row.status = status;
        row.updatedAt = now;
        db::EnrollmentsTable().update(c, row, QStringLiteral("id = ?"), {plan->id});
        // Follows the plan's update, so the refresh works with the new status. It shares the
        // transaction, so plan and student change together.
        if (completeEducation)
            _refreshEnrollmentStartAndStudentStatus(c, studentId, now);
        // Read again after the refresh, because the event has to report the student's education
        // status as it now stands.
        const auto student = db::StudentsTable().findById(c, studentId);

        Json payload = Json::object();
        payload["enrollment_id"] = toStd(plan->id);
        payload["student_id"] = toStd(studentId);
        payload["branch_id"] = toStd(plan->branchId);
        payload["total_price_cents"] = newPrice;
        payload["status"] = toStd(status);
        payload["student_education_status"] = student ? Json(toStd(student->educationStatus)) : Json(nullptr);
        payload["updated_at"] = toStd(isoUtc(now));
        // Both outcomes send the same payload; the event name tells whether the education was
        // finished or just the payment.
        _queueEntityEvent(c, actor, plan->id, QStringLiteral("enrollment"),
                          completeEducation ? QStringLiteral("enrollment.completed_all")
                                            : QStringLiteral("enrollment.payment_completed"),
                          std::move(payload), now);
        tx.commit();
    });
}

db::LiveQuery<std::vector<db::Payment>> *AppDatabase::watchPayments(const QString &studentId, QObject *parent)
{
    // The query can run again after the database object is gone. The guarded pointer turns null
    // then, and the run returns no records.
    QPointer<AppDatabase> self(this);
    // The students table is watched too, because a change to the student can alter who may see
    // these payments without touching a payment row. The actor is read inside the callback, so
    // each run applies the rights of that moment.
    return _watchAuthorized<std::vector<db::Payment>>(
        {QStringLiteral("payments"), QStringLiteral("students")},
        [self, studentId]() {
            if (!self)
                return store::noRecords<db::Payment>();
            // The one student by its key: the whole visible list would be read for each run.
            const auto visible =
                _visibleStudents(self->actorSnapshot()).where(QStringLiteral("id = ?"), {studentId}).condition();
            // Parameters bind by position: the payment's student id comes first in the SQL text,
            // followed by those of the visibility condition.
            db::Params params{studentId};
            params.insert(params.end(), visible.params.begin(), visible.params.end());
            return store::selectRecords<db::Payment>(
                self,
                QStringLiteral("WHERE deleted_at IS NULL AND student_id = ? AND student_id IN (SELECT id FROM students "
                               "WHERE ") +
                    visible.sql + QStringLiteral(") ORDER BY paid_at DESC"),
                std::move(params));
        },
        parent);
}

namespace {

// The branch's live payments last read on this connection (held by their readers, not
// here) and what was written since: the next list is made from it for the touched
// payments alone.
using KeptBranchPayments = store::KeptRowsOf<db::Payment, store::TouchedKeys::PaymentsOnly>;

// Shared by the count and the select below, so the number of rows announced and the rows read
// follow the same condition.
const QString kBranchPayments = QStringLiteral("WHERE deleted_at IS NULL AND branch_id = ?");
// The id settles payments with the same paid_at, giving one definite order. It has to agree with
// store::paymentBefore, by which changed rows are spliced into the kept list.
const QString kPaymentOrder = QStringLiteral(" ORDER BY paid_at DESC, id ASC");

} // namespace

// Gives read() two ways to make the list: the first callback reads the whole branch, the second
// patches the kept list with the payments written since.
std::shared_ptr<const std::vector<db::Payment>> store::branchLivePayments(db::Connection &c, const QString &branchId,
                                                                          qint64 generation)
{
    using Payments = std::vector<db::Payment>;
    return c.local<KeptBranchPayments>().read(
        c, branchId, generation,
        [&] {
            // Counted first, from the index: the list is filled in place, each row touched once.
            const qint64 count =
                c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM payments ") + kBranchPayments, {branchId});
            return db::PaymentsTable().selectCounted(c, count, {}, kBranchPayments + kPaymentOrder, {branchId});
        },
        [&](const Payments &kept, const QSet<QString> &touched) {
            // Payments of deleted or archived students stay in the branch's books.
            auto filter = store::touchedRowsOf(QStringLiteral("payments"), {{QStringLiteral("id")}}, touched);
            // The branch is the last placeholder in the select below, so its parameter goes behind
            // those of the touched ids.
            filter.params.push_back(branchId);
            // Kept rows with a touched id are dropped and those ids are read again under the
            // branch condition. An edited payment therefore appears once, at its new place, while
            // one that was deleted or left the branch is not found again and disappears.
            return store::spliceRows(
                kept, [&](const db::Payment &p) { return touched.contains(p.id); },
                db::PaymentsTable().select(
                    c, filter.sql + QStringLiteral(" AND deleted_at IS NULL AND branch_id = ?") + kPaymentOrder,
                    filter.params),
                store::paymentBefore);
        });
}

db::LiveQuery<std::vector<db::Payment>> *AppDatabase::watchAllPayments(const QString &branchId, QObject *parent)
{
    // No students table here, unlike watchPayments: the list does not depend on the state of the
    // student.
    return _watchBranchShared<std::vector<db::Payment>>(
        {QStringLiteral("payments")}, branchId,
        [branchId](db::Connection &c, const ActorSnapshot &actor) {
            return store::branchLivePayments(c, branchId, actor.generation);
        },
        parent);
}

db::LiveQuery<std::vector<db::Payment>> *
AppDatabase::watchCoursePayments(const QString &branchId, const std::optional<QString> &serviceId, QObject *parent)
{
    return _watchBranchPayments(branchId, serviceId, parent);
}

db::LiveQuery<std::vector<db::Payment>> *AppDatabase::_watchBranchPayments(const QString &branchId, CourseFilter course,
                                                                           QObject *parent)
{
    QPointer<AppDatabase> self(this);
    const QStringList own{QStringLiteral("payments")};
    // Without a course the list depends on payments alone; with one, the tables behind the course
    // condition are watched as well.
    return _watchAuthorized<std::vector<db::Payment>>(
        course ? _courseTables(*course, own) : own,
        [self, branchId, course]() {
            // Tested on each run, so an actor who loses the right to read the branch gets an empty
            // list the next time the query runs.
            if (!self || !self->actorSnapshot().canReadBranch(branchId))
                return store::noRecords<db::Payment>();
            // Payments of deleted or archived students stay in the branch's books.
            QString sql = QStringLiteral("WHERE deleted_at IS NULL AND branch_id = ?");
            db::Params params{branchId};
            if (course) {
                // The course is not stored with the payment in this query; it is matched through
                // the plan that enrollment_id refers to.
                const auto plans = _coursePlanReference(*course, QStringLiteral("enrollment_id"));
                sql += QStringLiteral(" AND ") + plans.sql;
                // Appended after the branch id, in the order their placeholders stand in the SQL.
                params.insert(params.end(), plans.params.begin(), plans.params.end());
            }
            return store::selectRecords<db::Payment>(self, sql + QStringLiteral(" ORDER BY paid_at DESC, id ASC"),
                                                     std::move(params));
        },
        parent);
}

} // namespace kav
