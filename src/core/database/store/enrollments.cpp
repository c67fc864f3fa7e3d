// Education plans: save with the deposit payment kept in step, soft delete, watches.
#include "core/database/app_database.h"

#include "core/database/stored_policy.h"

#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/payment_tables.h"
#include "core/database/schema/student_tables.h"
#include "core/database/store/enrollment_steps.h"
#include "core/database/store/touched_keys.h"
#include "core/support/errors.h"
#include "core/support/text_util.h"
#include "core/support/time_util.h"

#include <algorithm>
#include <numeric>

namespace kav {

using store::joinDays;
using store::kDepositNote;
using store::textOrNull;

namespace {

const QString kEnrollment = QStringLiteral("enrollment");

bool isPlanStatus(const QString &status)
{
    return status == QLatin1String("active") || status == QLatin1String("completed") ||
           status == QLatin1String("cancelled");
}

// The checks that need nothing stored, in the order the user meets them.
void checkPlanArguments(const SaveEnrollmentInput &in)
{
    // 0 passes here, as it marks an open-ended plan; the next check sets the terms for that.
    if (in.months < 0 || in.months > 120)
        throw ArgumentError(QStringLiteral("Eğitim süresi 1–120 ay olmalıdır."));
    if (in.months == 0 &&
        !(in.totalPriceCents > 0 && in.depositCents == 0 && in.monthlyDays.isEmpty() && in.lessonSchedule.isEmpty()))
        throw ArgumentError(
            QStringLiteral("Süresiz eğitim için ders başı ücret girin; kapora ve aylık plan kullanılamaz."));
    // One day count for each month: 3 months with 8, 9, 9 pass, while two counts, or a 0 among
    // them, are refused. An open-ended plan passes with its empty list.
    if (in.monthlyDays.size() != in.months ||
        std::any_of(in.monthlyDays.begin(), in.monthlyDays.end(), [](int d) { return d < 1 || d > 31; }))
        throw ArgumentError(QStringLiteral("Her ay için 1–31 arasında gün sayısı girin."));
    if (in.totalPriceCents < 0 || in.depositCents < 0 || in.depositCents > in.totalPriceCents)
        throw ArgumentError(QStringLiteral("Kapora toplam tutardan büyük veya negatif olamaz."));
    if (!isPlanStatus(in.status))
        throw ArgumentError(QStringLiteral("Geçersiz hizmet durumu."));
}

// What the save does to the plan's deposit payment: add, correct or remove it, or nothing.
struct DepositChange {
    // At most one of the three is set; none means the stored deposit already matches, or there is
    // neither a stored nor a wanted one.
    std::optional<AddPaymentInput> add;
    std::optional<UpdatePaymentInput> update;
    std::optional<QString> remove;
};

// Only compares and decides; `saveEnrollment` carries the result out through the payment steps.
// Stored 500 and wanted 0 removes, stored 500 and wanted 700 updates, nothing stored and wanted
// 700 adds.
DepositChange depositChange(db::Connection &c, const QString &planId, const SaveEnrollmentInput &in,
                            const QDateTime &now)
{
    // The deposit is recognised by its exact note, so the plan's other payments are left out.
    const auto deposits = db::PaymentsTable().select(
        c, QStringLiteral("WHERE enrollment_id = ? AND deleted_at IS NULL AND note = ? ORDER BY created_at, id"),
        {planId, kDepositNote});
    // With two deposits it is unclear which to correct. The throw comes after the plan was
    // written, but before the commit in `saveEnrollment`.
    if (deposits.size() > 1)
        throw StateError(QStringLiteral("Birden fazla kapora kaydı var; önce kayıtları kontrol edin."));
    const db::Payment *deposit = deposits.empty() ? nullptr : &deposits.front();

    // An absent receipt number or receiver keeps the stored one; an empty one clears it.
    const auto receiptNo =
        in.depositReceiptNo ? nullableText(in.depositReceiptNo) : (deposit ? deposit->receiptNo : std::nullopt);
    const auto receiverName = in.depositReceiverName ? nullableText(in.depositReceiverName)
                                                     : (deposit ? deposit->receiverName : std::nullopt);

    DepositChange change;
    if (deposit && in.depositCents == 0) {
        change.remove = deposit->id;
    } else if (deposit) {
        // Nothing differs, so saving only other plan fields leaves the payment alone and queues no
        // payment event.
        if (deposit->amountCents == in.depositCents && deposit->method == in.depositMethod &&
            deposit->receiptNo == receiptNo && deposit->receiverName == receiverName)
            return change;
        UpdatePaymentInput update;
        update.amountCents = in.depositCents;
        update.id = deposit->id;
        update.method = in.depositMethod;
        // The note is what identifies the deposit; without it the next save would find none and
        // add a second.
        update.note = deposit->note;
        // The payment keeps its stored time; correcting the amount or method doesn't move it to
        // another day.
        update.paidAt = deposit->paidAt;
        update.receiptNo = receiptNo;
        update.receiverAddress = deposit->receiverAddress;
        update.receiverName = receiverName;
        update.receiverTitle = deposit->receiverTitle;
        change.update = std::move(update);
    } else if (in.depositCents > 0) {
        AddPaymentInput add;
        add.amountCents = in.depositCents;
        add.enrollmentId = planId;
        add.method = in.depositMethod;
        add.note = kDepositNote;
        add.paidAt = now;
        add.receiptNo = receiptNo;
        add.receiverName = receiverName;
        add.studentId = in.studentId;
        change.add = std::move(add);
    }
    return change;
}

} // namespace

// Saves a new or an existing plan in one job. First come checks that only read (identity, term,
// rules, student, lessons), then one transaction writes the plan, queues its event, brings the
// deposit payment in line and recomputes the student's status. A failure in a later step thus
// leaves the plan unsaved too.
QCoro::Task<QString> AppDatabase::saveEnrollment(SaveEnrollmentInput input)
{
    checkPlanArguments(input);
    const ActorSnapshot actor = actorSnapshot();
    const QDateTime now = nowUtc();
    const QString planId = input.id.value_or(newUuid());

    co_return co_await executor().run([actor, input, now, planId](db::Connection &c) {
        const auto stored = input.id ? db::EnrollmentsTable().findById(c, planId) : std::nullopt;
        if (stored && (stored->studentId != input.studentId || stored->branchId != input.branchId ||
                       stored->deletedAt.has_value()))
            throw StateError(
                QStringLiteral("Hizmet başka öğrenciye/şubeye taşınamaz; silinmiş kayıt önce geri yüklenmelidir."));
        // A plan can't switch between fixed months and open-ended, and an open-ended one keeps its
        // price per lesson day. A fixed plan may still change both its number of months and its
        // total price.
        if (stored && ((stored->months == 0) != (input.months == 0) ||
                       (stored->months == 0 && stored->totalPriceCents != input.totalPriceCents)))
            throw StateError(QStringLiteral(
                "Kayıtlı eğitimin süre türü ve süresiz ders ücreti değiştirilemez; yeni eğitim ekleyin."));
        // A stored plan keeps its rules as they are stored, which may be the
        // server's beyond this device's bounds: only new rules are checked.
        const bool keepsRules = stored && stored->educationRules() == input.educationPolicy;
        // A plan can match by its rules and yet have no stored policy text; it then gets the
        // encoded one.
        const bool keepsStoredText = keepsRules && stored->educationPolicy;
        if (!keepsRules)
            input.educationPolicy.validate();
        if (stored && !keepsRules)
            throw StateError(QStringLiteral("Kayıtlı eğitim planının ders/ödeme kuralları değiştirilemez. Yeni "
                                            "kurallar yalnız yeni planlara uygulanır."));

        const qint64 hoursPerDay = input.educationPolicy.hoursPerDay();
        // The 64-bit start value keeps the sum from being made in `int`. At 2 hours a day, months
        // of 8, 9 and 9 days give 26 * 2 = 52 hours.
        const qint64 totalHours =
            hoursPerDay * std::accumulate(input.monthlyDays.begin(), input.monthlyDays.end(), qint64(0));
        // Rounded up to whole hours: 52 hours over 3 months is (52 + 2) / 3 = 18. An open-ended
        // plan has no months to divide by and takes one lesson day's hours.
        const qint64 monthlyHours = input.months == 0 ? hoursPerDay : (totalHours + input.months - 1) / input.months;

        const auto student =
            db::StudentsTable().selectOne(c, QStringLiteral("WHERE id = ? AND deleted_at IS NULL"), {input.studentId});
        // A missing or deleted student is refused with the same message as one of another branch.
        if (!student || student->branchId != input.branchId)
            throw StateError(QStringLiteral("Öğrenci ile hizmetin şubesi uyuşmuyor."));

        // The given start comes first, then the stored one, then the time of saving; leaving the
        // date out of an edit therefore doesn't shift the plan.
        QDateTime start = now;
        if (input.startDate)
            start = input.startDate->toUTC();
        else if (stored && stored->startDate)
            start = *stored->startDate;
        // The stored lessons go along with the new ones and the day counts; a new plan passes an
        // empty list in their place.
        validateLessonSchedule(input.lessonSchedule, input.monthlyDays,
                               stored ? parseLessonSchedule(stored->lessonSchedule) : QList<LessonSlot>{});

        // The upsert writes this column again, so the stored time is passed back; the plan lists
        // sort by it.
        const QDateTime createdAt = stored ? stored->createdAt : now;
        const auto serviceId = nullableText(input.serviceId);

        db::Transaction tx(c);
        auto row = db::EnrollmentsCompanion::insert(planId, input.branchId, input.studentId, input.months);
        row.totalPriceCents = input.totalPriceCents;
        row.depositCents = input.depositCents;
        // A service kept as the server holds it may be one this device was never
        // sent: written again as it is, the reference would fail its foreign key.
        if (!stored || serviceId != stored->serviceId)
            row.serviceId = serviceId;
        row.startDate = std::optional<QDateTime>(start);
        row.monthlyDays = std::optional<QString>(joinDays(input.monthlyDays));
        row.totalHours = totalHours;
        row.monthlyHours = monthlyHours;
        row.lessonSchedule = std::optional<QString>(encodeLessonSchedule(input.lessonSchedule));
        // Kept rules go back as the stored text, not encoded again, so nothing the text holds
        // beyond the parsed rules is lost.
        row.educationPolicy =
            keepsStoredText ? stored->educationPolicy : std::optional<QString>(input.educationPolicy.encode());
        row.status = input.status;
        row.createdAt = createdAt;
        row.updatedAt = now;
        db::EnrollmentsTable().upsert(c, row);

        Json payload = Json::object();
        payload["enrollment_id"] = toStd(planId);
        payload["student_id"] = toStd(input.studentId);
        payload["branch_id"] = toStd(input.branchId);
        payload["months"] = input.months;
        payload["monthly_days"] = store::lessonDaysJson(input.monthlyDays);
        // The stored policy written back is the plan's own, not a new value.
        const Json keptPolicy = keepsStoredText ? db::storedPolicyJson(stored->educationPolicy) : Json();
        payload["education_policy"] = keepsStoredText ? keptPolicy : input.educationPolicy.toJson();
        payload["lesson_schedule"] = lessonScheduleToJson(input.lessonSchedule);
        payload["total_price_cents"] = input.totalPriceCents;
        payload["deposit_cents"] = input.depositCents;
        // The key is sent even when the row left the column unset; a plan without a service sends
        // null.
        payload["service_id"] = textOrNull(serviceId);
        payload["start_date"] = toStd(_civilDateText(start));
        payload["total_hours"] = totalHours;
        payload["monthly_hours"] = monthlyHours;
        payload["status"] = toStd(input.status);
        payload["created_at"] = toStd(isoUtc(createdAt));
        payload["updated_at"] = toStd(isoUtc(now));
        // A row under a given id that does not exist yet is created under that id.
        _queueEntityEvent(c, actor, planId, kEnrollment,
                          stored ? QStringLiteral("enrollment.updated") : QStringLiteral("enrollment.created"),
                          std::move(payload), now, keptPolicy);

        // The payment operations run inside this transaction with their own checks and events.
        const DepositChange deposit = depositChange(c, planId, input, now);
        // This runs after the plan's upsert, so an added payment refers to a plan row that exists.
        if (deposit.remove) {
            _deletePaymentStep(c, actor, *deposit.remove, now);
        } else if (deposit.update) {
            _updatePaymentStep(c, actor, *deposit.update, now);
        } else if (deposit.add) {
            _addPaymentStep(c, actor, *deposit.add, newUuid(), now);
        }

        // Comes after the plan's write because it reads that row: raising an active plan's hours
        // from 40 to 48 with 40 attended sets a finished student back to continuing.
        _refreshEnrollmentStartAndStudentStatus(c, input.studentId, now);
        tx.commit();
        return planId;
    });
}

// Marks the plan deleted and queues the event in one transaction. The plan's payments and
// attendance marks aren't written here.
QCoro::Task<> AppDatabase::deleteEnrollment(QString enrollmentId)
{
    const ActorSnapshot actor = actorSnapshot();
    const QDateTime now = nowUtc();
    co_await executor().run([actor, enrollmentId, now](db::Connection &c) {
        // A plan already deleted isn't found, so a second call throws and queues no second event.
        const auto plan =
            db::EnrollmentsTable().selectOne(c, QStringLiteral("WHERE id = ? AND deleted_at IS NULL"), {enrollmentId});
        if (!plan)
            throw StateError(QStringLiteral("Eğitim planı bulunamadı."));

        db::Transaction tx(c);
        db::EnrollmentsCompanion row;
        row.updatedAt = now;
        row.deletedAt = std::optional<QDateTime>(now);
        db::EnrollmentsTable().update(c, row, QStringLiteral("id = ?"), {plan->id});

        Json payload = Json::object();
        payload["enrollment_id"] = toStd(plan->id);
        payload["student_id"] = toStd(plan->studentId);
        payload["branch_id"] = toStd(plan->branchId);
        payload["deleted_at"] = toStd(isoUtc(now));
        _queueEntityEvent(c, actor, plan->id, kEnrollment, QStringLiteral("enrollment.deleted"), std::move(payload),
                          now);
        // The status follows the remaining plans, as it does when the server's
        // "enrollment.deleted" is applied on the other devices.
        _refreshEnrollmentStartAndStudentStatus(c, plan->studentId, now);
        tx.commit();
    });
}

db::LiveQuery<std::vector<db::Enrollment>> *AppDatabase::watchEnrollments(const QString &studentId, QObject *parent)
{
    QPointer<AppDatabase> self(this);
    return _watchAuthorized<std::vector<db::Enrollment>>(
        {QStringLiteral("enrollments"), QStringLiteral("students")},
        [self, studentId]() {
            if (!self)
                return store::noRecords<db::Enrollment>();
            // The one student by its key: the whole visible list would be read for each run.
            const auto visible =
                _visibleStudents(self->actorSnapshot()).where(QStringLiteral("id = ?"), {studentId}).condition();
            // The student id is bound here for the plan's own column; the values of the subquery's
            // conditions must follow it.
            db::Params params{studentId};
            params.insert(params.end(), visible.params.begin(), visible.params.end());
            return store::selectRecords<db::Enrollment>(
                self,
                QStringLiteral("WHERE deleted_at IS NULL AND student_id = ? AND student_id IN (SELECT id FROM students "
                               "WHERE ") +
                    visible.sql + QStringLiteral(") ORDER BY created_at DESC"),
                std::move(params));
        },
        parent);
}

namespace {

// The branch's live plans, made again for the touched plans and students alone.
class KeptBranchEnrollments : public store::KeptBranchRows<db::Enrollment> {};

// Newest first, with the id deciding between equal creation times. Both selects below use it, and
// it must agree with the order handed to `spliceRows`.
const QString kEnrollmentOrder = QStringLiteral(" ORDER BY created_at DESC, id DESC");

} // namespace

// Gives `KeptBranchEnrollments` two ways to answer: a full select, and a patch that reads the
// touched rows alone. Both apply the same conditions, so they must be changed together.
db::LiveQuery<std::vector<db::Enrollment>> *AppDatabase::watchAllEnrollments(const QString &branchId, QObject *parent)
{
    using Enrollments = std::vector<db::Enrollment>;
    return _watchBranchShared<Enrollments>(
        {QStringLiteral("enrollments"), QStringLiteral("students")}, branchId,
        [branchId](db::Connection &c, const ActorSnapshot &actor) {
            const auto visible = _visibleStudentReference(actor, QStringLiteral("student_id"));
            const QString where = QStringLiteral("WHERE deleted_at IS NULL AND branch_id = ? AND ") + visible.sql;
            db::Params params{branchId};
            params.insert(params.end(), visible.params.begin(), visible.params.end());
            return c.local<KeptBranchEnrollments>().read(
                c, branchId, actor.generation,
                [&] { return db::EnrollmentsTable().select(c, where + kEnrollmentOrder, params); },
                [&](const Enrollments &kept, const QSet<QString> &touched) {
                    // A touched student may have come into sight or gone with all of their plans.
                    const auto visibleRow = _visibleStudentCheck(actor, QStringLiteral("enrollments.student_id"));
                    // A touched key may be a plan's id or a student's; the student's brings in
                    // plans that were not written themselves.
                    auto filter =
                        store::touchedRowsOf(QStringLiteral("enrollments"),
                                             {{QStringLiteral("id")}, {QStringLiteral("student_id")}}, touched);
                    // Bound after the filter's own values, in the order the branch and visibility
                    // conditions are joined on below.
                    filter.params.push_back(branchId);
                    filter.params.insert(filter.params.end(), visibleRow.params.begin(), visibleRow.params.end());
                    // Touched plans leave the kept list and return only if the select still finds
                    // them, so a deleted plan, or one of a student now hidden, drops out.
                    return store::spliceRows(
                        kept,
                        [&](const db::Enrollment &e) {
                            // Has to match the keys of the filter, or a plan read again would also
                            // remain in its old form.
                            return touched.contains(e.id) || touched.contains(e.studentId);
                        },
                        db::EnrollmentsTable().select(
                            c,
                            filter.sql + QStringLiteral(" AND deleted_at IS NULL AND branch_id = ? AND ") +
                                visibleRow.sql + kEnrollmentOrder,
                            filter.params),
                        store::NewestFirst<&db::Enrollment::createdAt>());
                });
        },
        parent);
}

} // namespace kav
