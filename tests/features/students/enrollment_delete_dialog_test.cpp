/*
 * Checks the dialog that deletes a student's enrollment: what it shows, what a screen reader
 * hears, which typed word unlocks the button, and what a deletion changes in the database. Fixture
 * tests register a student in a PlanWorld, read the stored plan back on the database worker and
 * hand that row to open(), which starts the dialog's coroutine and waits until the plan is loaded.
 * The coroutine sets a flag when the dialog's caller resumes, and finished() reads that flag. A
 * test that opens a second dialog first waits for finished(), because open() replaces both the
 * flag and the task.
 */
#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/outbox_tables.h"
#include "core/database/schema/student_tables.h"
#include "features/students/enrollment_delete_dialog.h"
#include "features/students/plan_texts.h"
#include "features/update/busy_button.h"

#include "core/widgets/dialog_reading.h"
#include "students_test_env.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kav;
using namespace kav::test;
using namespace kav::test::students;

namespace {

// Builds a draft whose monthlyDays has one entry per month, so its length stays equal to months.
// Amounts are in cents: a price of 90000 is shown by the dialog as 900,00 TL, for the whole plan
// and not per month.
EnrollmentDraft plan(int months, qint64 price, qint64 deposit, QString status = QStringLiteral("active"))
{
    EnrollmentDraft draft;
    draft.months = months;
    for (int i = 0; i < months; ++i)
        draft.monthlyDays << 8;
    draft.totalPriceCents = price;
    draft.depositCents = deposit;
    draft.status = std::move(status);
    // Must match the id of the service that the fixture adds to the world.
    draft.serviceId = QStringLiteral("service-1");
    return draft;
}

// Holds the world and the running dialog coroutine. The permissions are a constructor argument so
// that a derived fixture can run the same dialog with fewer rights.
class DeleteDialogTest : public ::testing::Test {
protected:
    explicit DeleteDialogTest(QStringList permissions = {QStringLiteral("student_create"),
                                                         QStringLiteral("student_edit")})
        : world(permissions)
    {
        world.addService(QStringLiteral("service-1"), QStringLiteral("YKS"));
    }

    // Deleted plans are returned too, since the query does not filter on deleted_at; the deletion
    // test relies on this to see the mark on the row. Tests with two plans tell them apart by
    // deposit or months, not by position.
    std::vector<db::Enrollment> plansOf(const QString &studentId)
    {
        return onWorker(world.db(), [studentId](db::Connection &c) {
            return db::EnrollmentsTable().select(c, QStringLiteral("WHERE student_id = ? ORDER BY created_at"),
                                                 {studentId});
        });
    }

    // Dereferences the lookup without a check, so the student must already be registered.
    QString educationStatus(const QString &studentId)
    {
        return onWorker(world.db(), [studentId](db::Connection &c) {
            return db::StudentsTable().findById(c, studentId)->educationStatus;
        });
    }

    // Sorted by rowid so that the event queued last is at the back.
    std::vector<db::OutboxEvent> events()
    {
        return onWorker(world.db(), [](db::Connection &c) {
            return db::OutboxEventsTable().select(c, QStringLiteral("ORDER BY rowid"), {});
        });
    }

    // Starts the deletion flow and returns its dialog once the plan's lines are filled in and the
    // confirmation field accepts input. Returns null if the last poll found no open dialog.
    EnrollmentDeleteDialog *open(const db::Enrollment &row, const QString &name = QStringLiteral("YKS"))
    {
        // Shared: a dialog still open when the test ends resumes its caller after the fixture is gone.
        finishedFlag = std::make_shared<bool>(false);
        // Captures nothing and takes its arguments by value: the lambda object dies when open()
        // returns, while the coroutine frame lives on with its own copies of the name, the row and
        // the flag.
        auto run = [](PlanWorldPtr w, QString n, db::Enrollment r, std::shared_ptr<bool> done) -> QCoro::Task<> {
            co_await showEnrollmentDeletion(*w->navigator, *w->scope, n, r);
            *done = true;
        };
        task.emplace(run(&world, name, row, finishedFlag));
        drainEvents();
        EnrollmentDeleteDialog *dialog = nullptr;
        waitUntil([&] {
            dialog = nullptr;
            // A closed dialog lingers until its deferred deletion.
            for (auto *shown : world.window.findChildren<EnrollmentDeleteDialog *>())
                if (!Navigator::isInClosedRoute(shown))
                    dialog = shown;
            return dialog && !dialog->contentLines().isEmpty() && dialog->confirmationField()->isEnabled();
        });
        return dialog;
    }

    // Replaces the field's text, so successive calls do not add up.
    void type(EnrollmentDeleteDialog *dialog, const QString &text)
    {
        dialog->confirmationField()->clear();
        // One letter outside ASCII sends the whole text through insert(). "sil" is typed key by
        // key, while "SİL" is inserted, because İ is U+0130, far above 127.
        bool ascii = true;
        for (QChar ch : text)
            ascii = ascii && ch.unicode() < 128;
        // The test keyboard types ASCII only; other letters arrive as an input method would give them.
        if (ascii)
            QTest::keyClicks(dialog->confirmationField(), text);
        else
            dialog->confirmationField()->insert(text);
    }

    using PlanWorldPtr = PlanWorld *;
    // Declared before the task, so it is destroyed after it: the coroutine was given a pointer to
    // this world.
    PlanWorld world;
    // False before the first open(), and false again after each open() until that dialog's caller
    // has resumed.
    bool finished() const { return finishedFlag && *finishedFlag; }
    std::shared_ptr<bool> finishedFlag;
    std::optional<QCoro::Task<>> task;
};

// Leaves out student_edit, the one permission that differs from the base fixture's default.
class DeleteDialogWithoutRight : public DeleteDialogTest {
protected:
    DeleteDialogWithoutRight()
        : DeleteDialogTest({QStringLiteral("student_create")})
    {}
};

} // namespace

// Dotted and dotless i count as the same letter in either case, and surrounding whitespace, tabs
// included, is ignored. Inner spaces, missing letters and extra letters are refused, as is an
// empty text.
TEST(EnrollmentDeleteConfirmation, AcceptsSilInAnyCase)
{
    for (const char *yes : {"sil", "Sil", "SİL", "SIL", "sıl", "  sil  ", "SİL\t"})
        EXPECT_TRUE(EnrollmentDeleteDialog::confirms(QString::fromUtf8(yes))) << yes;
    for (const char *no : {"", "SILL", "si l", "s i l", "sl", "silin", "SİLİ"})
        EXPECT_FALSE(EnrollmentDeleteDialog::confirms(QString::fromUtf8(no))) << no;
}

TEST_F(DeleteDialogTest, ShowsWhatThePlanHoldsAndWarns)
{
    const QString student = world.registerStudent({plan(2, 90000, 50000), plan(1, 30000, 0)});
    const auto plans = plansOf(student);
    ASSERT_EQ(plans.size(), 2u);
    // Chosen by deposit, so the test holds whichever of the two rows comes first.
    const db::Enrollment &withDeposit = plans[0].depositCents ? plans[0] : plans[1];
    const db::Enrollment &plain = plans[0].depositCents ? plans[1] : plans[0];

    EnrollmentDeleteDialog *dialog = open(withDeposit);
    ASSERT_NE(dialog, nullptr);
    // The deposit alone brings the warning here, as there is no attendance yet. The order matters:
    // title, length and price, payments, attendance, warning, then the closing note.
    EXPECT_EQ(dialog->contentLines(),
              (QStringList{
                  QStringLiteral("YKS"), QStringLiteral("2 ay • 900,00 TL"),
                  QStringLiteral("Alınan ödeme (kapora dahil): 500,00 TL"), QStringLiteral("Yoklama: 0 kayıt • 0 saat"),
                  QStringLiteral("Bu eğitimde ödeme veya yoklama geçmişi var. Seçtiğiniz eğitimi kontrol edin."),
                  QStringLiteral("Eğitim çöp kutusuna taşınır. Ödeme ve yoklama geçmişi saklanır. Öğrenci ve "
                                 "diğer eğitimleri silinmez.")}));
    EXPECT_TRUE(saveScreenshot(world.window, QStringLiteral("enrollment_delete_dialog")));
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return finished(); }));

    // Three marks of 3, 0 and 2 hours on a plan without money.
    for (auto [day, hours] : {std::pair{1, 3}, std::pair{2, 0}, std::pair{3, 2}}) {
        MarkAttendanceInput mark;
        mark.studentId = student;
        mark.enrollmentId = plain.id;
        mark.date = QDateTime(QDate(2025, 9, day), QTime(12, 0));
        mark.hours = hours;
        await(world.db().markAttendance(mark));
    }
    dialog = open(plain, unnamedPlanTitle());
    // The mark of 0 hours still counts as a record, giving 3 records and 3 + 0 + 2 = 5 hours. With
    // 0,00 TL paid, attendance alone brings the warning. mid(0, 5) leaves out the closing note.
    EXPECT_EQ(dialog->contentLines().mid(0, 5),
              (QStringList{
                  unnamedPlanTitle(), QStringLiteral("1 ay • 300,00 TL"),
                  QStringLiteral("Alınan ödeme (kapora dahil): 0,00 TL"), QStringLiteral("Yoklama: 3 kayıt • 5 saat"),
                  QStringLiteral("Bu eğitimde ödeme veya yoklama geçmişi var. Seçtiğiniz eğitimi kontrol edin.")}));
    QTest::keyClick(dialog->confirmationField(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return finished(); })) << "Escape closes while nothing runs";
}

// What the plan holds and its warning are heard before SİL is typed: with the dialog as the
// focus enters it, and with the field, each time the focus comes to it. The first opening
// reads the plan after it shows, the second at once.
TEST_F(DeleteDialogTest, ThePlanAndItsWarningAreHeardBeforeSilIsTyped)
{
    const QString student = world.registerStudent({plan(2, 90000, 50000)});
    const db::Enrollment row = plansOf(student).at(0);
    const QStringList planLines = {
        QStringLiteral("YKS"), QStringLiteral("2 ay • 900,00 TL"),
        QStringLiteral("Alınan ödeme (kapora dahil): 500,00 TL"), QStringLiteral("Yoklama: 0 kayıt • 0 saat"),
        QStringLiteral("Bu eğitimde ödeme veya yoklama geçmişi var. Seçtiğiniz eğitimi kontrol edin.")};
    const QString note = QStringLiteral(
        "Eğitim çöp kutusuna taşınır. Ödeme ve yoklama geçmişi saklanır. Öğrenci ve diğer eğitimleri silinmez.");
    for (const char *opening : {"first", "second"}) {
        SCOPED_TRACE(opening);
        // Created before the dialog opens, so that it can record the events of the opening itself.
        AccessibleEventLog log;
        // What the field read when the focus came to it.
        QString readOnFocus;
        // Connected before open() because the focus arrives while open() is still waiting. The
        // description is read at that very moment; reading it later would also pass if the plan's
        // lines reached the field after the focus did.
        const QMetaObject::Connection watch =
            QObject::connect(qApp, &QApplication::focusChanged, [&](QWidget *, QWidget *now) {
                if (now && now->objectName() == QLatin1String("enrollment-delete-confirmation"))
                    readOnFocus = QAccessible::queryAccessibleInterface(now)->text(QAccessible::Description);
            });
        EnrollmentDeleteDialog *dialog = open(row);
        ASSERT_NE(dialog, nullptr);
        // The slot writes to a local variable of this loop round, so it must not outlive the
        // round.
        QObject::disconnect(watch);
        // An empty string means no fault. Comparing with it, rather than testing a bool, puts the
        // fault's text in the failure message. The dialog's own reading includes the closing note.
        EXPECT_EQ(dialogReadFault(&world.window, log, QStringLiteral("Eğitimi sil"),
                                  (planLines + QStringList{note}).join(QLatin1Char('\n'))),
                  QString());
        EXPECT_EQ(QApplication::focusWidget(), dialog->confirmationField());
        // The field's description stops at the warning and leaves out the closing note.
        EXPECT_EQ(readOnFocus, planLines.join(QLatin1Char('\n')));
        QTest::keyClick(dialog->confirmationField(), Qt::Key_Escape);
        // The second round reuses the fixture's flag and task, so the first dialog must be done
        // before it starts.
        ASSERT_TRUE(waitUntil([&] { return finished(); }));
    }
}

TEST_F(DeleteDialogTest, NoWarningWithoutPaymentsOrAttendance)
{
    const QString student = world.registerStudent({plan(1, 30000, 0)});
    EnrollmentDeleteDialog *dialog = open(plansOf(student).at(0));
    const QStringList lines = dialog->contentLines();
    // One line fewer than for a plan with a deposit: the warning is left out entirely, not shown
    // as an empty line.
    EXPECT_EQ(lines.size(), 5);
    EXPECT_FALSE(
        lines.contains(QStringLiteral("Bu eğitimde ödeme veya yoklama geçmişi var. Seçtiğiniz eğitimi kontrol edin.")));
}

TEST_F(DeleteDialogTest, DeletesAfterSilAndTheStatusFollows)
{
    // A finished plan (its 24 hours attended) and an active one: the student continues
    // until the active one goes.
    const QString student = world.registerStudent({plan(1, 30000, 0), plan(2, 90000, 10000)});
    const auto plans = plansOf(student);
    // Told apart by length: the one-month plan is the one that gets its full attendance below.
    const db::Enrollment finishedPlan = plans[0].months == 1 ? plans[0] : plans[1];
    const db::Enrollment active = plans[0].months == 1 ? plans[1] : plans[0];
    MarkAttendanceInput full;
    full.studentId = student;
    full.enrollmentId = finishedPlan.id;
    full.date = QDateTime(QDate(2025, 9, 2), QTime(12, 0));
    full.hours = 24;
    await(world.db().markAttendance(full));
    EXPECT_EQ(educationStatus(student), QStringLiteral("continuing"));
    // Registering and marking attendance may already have queued events, so the deletion is
    // measured against this count.
    const size_t eventsBefore = events().size();

    EnrollmentDeleteDialog *dialog = open(active);
    EXPECT_FALSE(dialog->deleteButton()->isEnabled());
    // A near miss is tried before the right word, to show that the button follows the exact text
    // and not just any input.
    type(dialog, QStringLiteral("SILL"));
    EXPECT_FALSE(dialog->deleteButton()->isEnabled());
    type(dialog, QStringLiteral("si l"));
    EXPECT_FALSE(dialog->deleteButton()->isEnabled());
    type(dialog, QStringLiteral("sil"));
    EXPECT_TRUE(dialog->deleteButton()->isEnabled());
    QTest::mouseClick(dialog->deleteButton(), Qt::LeftButton);
    // The store answers on its worker: until then the dialog refuses to close.
    ASSERT_TRUE(dialog->isDeleting());
    EXPECT_FALSE(dialog->cancelButton()->isEnabled());
    EXPECT_TRUE(dialog->findChild<BusyButton *>()->isBusy()) << "a spinner stands for the icon";
    EXPECT_FALSE(dialog->confirmationField()->isEnabled());
    // Sent to the dialog itself, because the field is disabled while the deletion runs.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(world.navigator->pop()) << "the back request is refused";
    EXPECT_FALSE(Navigator::isInClosedRoute(dialog));
    EXPECT_TRUE(waitUntil([&] { return finished(); }));

    const auto after = plansOf(student);
    // Both rows are still in the table: deletion only sets deletedAt, and only on the chosen plan.
    for (const db::Enrollment &row : after)
        EXPECT_EQ(row.deletedAt.has_value(), row.id == active.id) << row.id.toStdString();
    const auto queued = events();
    // Exactly one event is added, and it names the plan, not the student, as its aggregate.
    ASSERT_EQ(queued.size(), eventsBefore + 1);
    EXPECT_EQ(queued.back().eventType, QStringLiteral("enrollment.deleted"));
    EXPECT_EQ(queued.back().aggregateId, active.id);
    // Only the fully attended plan is left, so the status moves from continuing to completed
    // without a further call.
    EXPECT_EQ(educationStatus(student), QStringLiteral("completed"));
}

TEST_F(DeleteDialogTest, AFailedDeleteKeepsTheDialogAndTheText)
{
    const QString student = world.registerStudent({plan(1, 30000, 0)});
    const db::Enrollment row = plansOf(student).at(0);
    EnrollmentDeleteDialog *dialog = open(row);
    type(dialog, QStringLiteral("Sil"));
    // Deleted elsewhere after the dialog read it, before the button is pressed: hold the
    // stream back by deleting on the worker directly, without an announcement.
    onWorker(world.db(), [id = row.id](db::Connection &c) {
        // The dialog is not told of this change, so its button stays enabled and the click reaches
        // the store, which then reports the plan as not found.
        c.prepare(QStringLiteral("UPDATE enrollments SET deleted_at = 1 WHERE id = ?"), {id}).step();
    });
    QTest::mouseClick(dialog->deleteButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !dialog->errorLabel()->text().isEmpty(); }));
    EXPECT_EQ(dialog->errorLabel()->text(), QStringLiteral("Eğitim planı bulunamadı."));
    // The typed word survives the failure, and the dialog stays open until the user cancels it.
    EXPECT_EQ(dialog->confirmationField()->text(), QStringLiteral("Sil"));
    EXPECT_FALSE(finished());
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return finished(); }));
}

TEST_F(DeleteDialogTest, APlanDeletedElsewhereDisablesTheButton)
{
    const QString student = world.registerStudent({plan(1, 30000, 0)});
    const db::Enrollment row = plansOf(student).at(0);
    EnrollmentDeleteDialog *dialog = open(row);
    type(dialog, QStringLiteral("sil"));
    EXPECT_TRUE(dialog->deleteButton()->isEnabled());
    // Unlike the direct UPDATE in the test above, this goes through the store's own call, and the
    // open dialog learns of it without any click.
    await(world.db().deleteEnrollment(row.id));
    EXPECT_TRUE(waitUntil([&] {
        // The single message replaces all the plan's lines, the closing note included.
        return dialog->contentLines() == QStringList{QStringLiteral("Eğitim bulunamadı veya zaten silinmiş.")};
    }));
    EXPECT_FALSE(dialog->deleteButton()->isEnabled());
    // Closes the route from outside instead of through a button; the waiting caller must resume in
    // this case too.
    world.navigator->popRoute(dialog);
    EXPECT_TRUE(waitUntil([&] { return finished(); }));
}

TEST_F(DeleteDialogWithoutRight, NeverEnablesTheButton)
{
    const QString student = world.registerStudent({plan(1, 30000, 0)});
    EnrollmentDeleteDialog *dialog = open(plansOf(student).at(0));
    // Both words are accepted by confirms(), and they cover the typed and the inserted path of
    // type(), so the disabled button comes from the missing permission and not from the text.
    for (const char *text : {"sil", "SİL"}) {
        type(dialog, QString::fromUtf8(text));
        EXPECT_FALSE(dialog->deleteButton()->isEnabled()) << text;
    }
    world.navigator->popRoute(dialog);
    EXPECT_TRUE(waitUntil([&] { return finished(); }));
}
