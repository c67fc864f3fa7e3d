/*
 * Feeds the student dialogs to a shared parameterized test of what a dialog says when it is read
 * out. A case builds its own world with one registered student, opens a dialog there, may press a
 * button to bring out an error, and returns the dialog with its world. The table holds the texts
 * expected for it, and the suite is instantiated from that table at the end.
 */
#include "core/database/schema/enrollment_tables.h"
#include "core/widgets/dialog_reading.h"
#include "core/widgets/form_text_field.h"
#include "core/widgets/widget_test_util.h"
#include "features/students/enrollment_delete_dialog.h"
#include "features/students/student_dialog.h"
#include "features/students/student_payment_dialogs.h"
#include "features/students/student_plan_edit.h"

#include "students_test_env.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace kav::test::students {

namespace {

// A student with a one-month plan of the service "YKS".
struct StudentWorld : PlanWorld {
    // The plan's 100000 cents are the 1.000,00 TL expected in the deletion case. Enrollments are
    // read back from the database because the payment and deletion dialogs take stored rows, not
    // drafts.
    StudentWorld()
    {
        addService(QStringLiteral("service-1"), QStringLiteral("YKS"));
        EnrollmentDraft plan;
        plan.months = 1;
        plan.monthlyDays = {8};
        plan.totalPriceCents = 100000;
        plan.serviceId = QStringLiteral("service-1");
        student.id = registerStudent({plan});
        student.branchId = kBranch;
        student.firstName = QStringLiteral("Can");
        student.lastName = QStringLiteral("Arslan");
        enrollments = onWorker(db(), [id = student.id](db::Connection &c) {
            return db::EnrollmentsTable().select(c, QStringLiteral("WHERE student_id = ?"), {id});
        });
    }

    // Presses the shown button of that name, once it is enabled.
    void press(const QString &name)
    {
        QPushButton *button = nullptr;
        // Waits for the button to be enabled as well as shown, since a click on a disabled button
        // does nothing. If the wait ends without a button, the press is skipped.
        waitUntil([&] { return (button = shownChild<QPushButton>(window, name)) && button->isEnabled(); });
        if (button)
            QTest::mouseClick(button, Qt::LeftButton);
        drainEvents();
    }

    db::Student student;
    std::vector<db::Enrollment> enrollments;
};

// Opens a dialog on the student's world with `show`, then presses `button` in it (none: nothing).
OpenDialog openThenPress(const std::function<void(StudentWorld &)> &show, const QString &button = {})
{
    // The world is shared because the dialog is read after this function has returned, and its
    // window and database must still exist then.
    auto world = std::make_shared<StudentWorld>();
    show(*world);
    drainEvents();
    if (!button.isEmpty())
        world->press(button);
    return openOn(world, &world->window);
}

// After its name and its opener, a case gives the title, the whole body text where that is
// compared, and then the label of the faulty field with its error. The deletion case has no field
// in error, so it gives the body text instead.
const DialogReadingCase kStudentDialogs[] = {
    {"RegistrationWithoutNames",
     [] {
         return openThenPress([](StudentWorld &w) { (void)showStudentRegistration(w.navigator->home(), std::nullopt); },
                              QStringLiteral("student-dialog-save"));
     },
     QStringLiteral("Yeni öğrenci"),
     {},
     QStringLiteral("İsim"),
     QStringLiteral("İsim zorunludur.")},
    {"NewSchoolWithoutAName",
     [] {
         return openThenPress(
             [](StudentWorld &w) {
                 (void)showStudentRegistration(w.navigator->home(), std::nullopt);
                 // The school dialog is opened from inside the registration, and its name field is
                 // cleared so that saving must fail on it.
                 w.press(QStringLiteral("reference-picker-add"));
                 if (auto *name = shownChild<FormTextField>(w.window, QStringLiteral("create-reference-name")))
                     name->lineEdit()->clear();
             },
             QStringLiteral("create-reference-save"));
     },
     QStringLiteral("Okul Ekle"),
     {},
     QStringLiteral("Ad"),
     QStringLiteral("Ad zorunludur.")},
    {"CardPaymentWithoutAmount",
     [] {
         return openThenPress(
             [](StudentWorld &w) {
                 (void)StudentPaymentDialog::open(*w.navigator, *w.scope, w.student.id, w.enrollments);
             },
             QStringLiteral("payment-submit"));
     },
     QStringLiteral("Yeni Ödeme Al"),
     {},
     QStringLiteral("Ödeme Tutarı (₺) *"),
     QStringLiteral("Tutar 0’dan büyük olmalıdır.")},
    {"NewPlanWithoutAService",
     [] {
         return openThenPress(
             [](StudentWorld &w) { (void)editStudentEnrollment(w.navigator->home(), *w.scope, w.student); },
             QStringLiteral("plan-save"));
     },
     QStringLiteral("Eğitim ve Ödeme Planı"),
     {},
     QStringLiteral("Hizmet *"),
     QStringLiteral("Listeden bir hizmet seçin.")},
    {"PlanDeletion",
     [] {
         return openThenPress([](StudentWorld &w) {
             (void)showEnrollmentDeletion(*w.navigator, *w.scope, QStringLiteral("YKS"), w.enrollments.front());
         });
     },
     QStringLiteral("Eğitimi sil"),
     // All it shows: the plan, its figures and the note.
     QStringLiteral(
         "YKS\n1 ay • 1.000,00 TL\nAlınan ödeme (kapora dahil): 0,00 TL\nYoklama: 0 kayıt • 0 saat\nEğitim çöp "
         "kutusuna taşınır. Ödeme ve yoklama geçmişi saklanır. Öğrenci ve diğer eğitimleri silinmez.")},
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Students, DialogReadingTest, ::testing::ValuesIn(kStudentDialogs), dialogCaseName);

} // namespace kav::test::students
