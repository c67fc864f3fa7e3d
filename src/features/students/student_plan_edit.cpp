/*
 * Carries a student's plan between the store and the plan editor. A stored plan and its deposit
 * payment become a draft, the editor changes the draft, and the result is copied field by field
 * into the store's save input. The coroutine at the end runs these steps in order and asks its
 * guard after the read and after the edit, because the screen may close during a wait. Failures of
 * the read and of the save are reported with the same opening words.
 */
#include "features/students/student_plan_edit.h"

#include "core/database/app_database.h"
#include "core/database/store/overview_types.h"
#include "core/education/lesson_schedule.h"
#include "core/providers/provider_scope.h"
#include "core/support/clock.h"
#include "core/support/error_text.h"
#include "core/widgets/navigator.h"
#include "core/widgets/screen_guard.h"
#include "features/students/enrollment_draft_editor.h"
#include "features/students/student_detail_support.h"

namespace kav {

namespace {

// Whole numbers in their order; other pieces are dropped.
QList<int> monthlyDaysOf(const std::optional<QString> &text)
{
    QList<int> days;
    if (!text)
        return days;
    // Empty text splits into one empty piece, which toInt() refuses, so it gives an empty list
    // just as null does; "5,x,20" gives 5 and 20.
    for (const QString &piece : text->split(QLatin1Char(','))) {
        bool ok = false;
        const int value = piece.toInt(&ok);
        if (ok)
            days.append(value);
    }
    return days;
}

// Called from catch blocks, where a wait may have outlived the screen: the guard is asked before
// `context` is used, and without a screen nothing is shown.
void reportFailure(QWidget *context, ProviderScope &scope, const ScreenGuard &guard, const QString &sentence)
{
    if (guard)
        showStudentSnack(context, scope, QStringLiteral("Hizmet kaydedilemedi: ") + sentence);
}

} // namespace

EnrollmentDraft enrollmentDraftFromPlan(const db::Enrollment &plan, const std::vector<db::Payment> &payments)
{
    EnrollmentDraft draft;
    draft.id = plan.id;
    draft.months = int(plan.months);
    draft.monthlyDays = monthlyDaysOf(plan.monthlyDays);
    draft.totalPriceCents = plan.totalPriceCents;
    draft.depositCents = plan.depositCents;
    draft.serviceId = plan.serviceId;
    draft.startDate = plan.startDate;
    draft.status = plan.status;
    draft.lessonSchedule = parseLessonSchedule(plan.lessonSchedule);
    draft.policy = plan.educationRules();
    draft.depositMethod = QStringLiteral("cash");
    for (const db::Payment &payment : payments) {
        if (payment.enrollmentId != plan.id || payment.note != kDepositPaymentNote)
            continue;
        draft.depositMethod = payment.method;
        draft.depositReceiptNo = payment.receiptNo.value_or(QString());
        draft.depositReceiverName = payment.receiverName.value_or(QString());
        break;
    }
    return draft;
}

SaveEnrollmentInput saveEnrollmentInputFor(const db::Student &student, const std::optional<QString> &planId,
                                           const EnrollmentDraft &draft)
{
    SaveEnrollmentInput input;
    input.branchId = student.branchId;
    // The caller decides between a new plan and a change: the id comes from `planId`, and the
    // draft's own id is not read here.
    input.id = planId;
    input.studentId = student.id;
    input.depositCents = draft.depositCents;
    input.depositMethod = draft.depositMethod;
    input.depositReceiptNo = draft.depositReceiptNo;
    input.depositReceiverName = draft.depositReceiverName;
    input.educationPolicy = draft.policy;
    input.lessonSchedule = draft.lessonSchedule;
    input.monthlyDays = draft.monthlyDays;
    input.months = draft.months;
    input.serviceId = draft.serviceId;
    input.startDate = draft.startDate;
    input.status = draft.status;
    input.totalPriceCents = draft.totalPriceCents;
    return input;
}

// `student` and `plan` are taken by value, so the coroutine keeps its own copies across the waits;
// `scope` is a reference and must outlive them.
QCoro::Task<> editStudentEnrollment(QWidget *context, ProviderScope &scope, db::Student student,
                                    std::optional<db::Enrollment> plan)
{
    ScreenGuard guard(context);
    AppDatabase &database = scope.databaseProvider();
    // Stays empty for a new plan, and the editor then starts without a draft.
    std::optional<EnrollmentDraft> initial;
    try {
        // Also tells whether the student is still visible, before the editor opens.
        const StudentForm form = co_await database.readStudentForm(student.id);
        if (!guard)
            co_return;
        if (plan)
            initial = enrollmentDraftFromPlan(*plan, form.payments);
    } catch (const std::exception &e) {
        reportFailure(context, scope, guard, errorSentence(e));
        co_return;
    }
    // Looked up after the read, not before it, since `context` may have gone during the wait.
    Navigator *navigator = guard ? Navigator::of(context) : nullptr;
    if (!navigator)
        co_return;
    const std::optional<EnrollmentDraft> edited =
        co_await editEnrollmentDraft(*navigator, scope, initial, scope.clock().now().toLocalTime());
    // Cancelling the editor and losing the screen both end here, before anything is written.
    if (!edited || !guard)
        co_return;
    try {
        co_await database.saveEnrollment(
            saveEnrollmentInputFor(student, plan ? std::optional<QString>(plan->id) : std::nullopt, *edited));
    } catch (const std::exception &e) {
        reportFailure(context, scope, guard, errorSentence(e));
    }
}

} // namespace kav
