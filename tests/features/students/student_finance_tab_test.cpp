/*
 * Drives the education and payments tab of a student's detail page by clicks and typing, then
 * checks both the stored rows and what the tab shows. FinanceTabTest owns the test world and
 * offers the usual path: register a student with one plan, open the tab, open the plan's
 * workspace, then expand its details. Each step needs the one before it. Writes finish later than
 * the click that starts them, so the tests wait first for the database and then for the tab to
 * follow. Rights are switched in mid-test to provoke refusals. The fixture is reused at the end to
 * supply a screen for the dialog reading tests.
 */
#include "core/education/lesson_schedule.h"
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/collapsible_section.h"
#include "core/widgets/date_picker_dialog.h"
#include "core/widgets/form_text_field.h"
#include "core/widgets/month_grid.h"
#include "core/widgets/reference_picker.h"
#include "core/widgets/snack_bar.h"
#include "features/finance/payment_dialogs.h"
#include "features/students/education_plan_summary.h"
#include "features/students/enrollment_choice_card.h"
#include "features/students/enrollment_draft_editor.h"
#include "features/students/enrollment_workspace.h"
#include "features/students/student_detail_page.h"
#include "features/students/student_finance_tab.h"
#include "features/students/student_payment_dialogs.h"
#include "features/students/student_plan_edit.h"

#include "core/widgets/dialog_reading.h"
#include "core/widgets/widget_test_util.h"
#include "students_test_env.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;
using namespace kav::test::students;

namespace {

// The rights of a user who may change plans and payments. The refusal tests sign in with
// "student_create" alone.
const QStringList kEditor = {QStringLiteral("student_create"), QStringLiteral("student_edit")};

// Clicks the middle of the widget and lets the queued events run, so that direct reactions are
// done on return. A null widget fails the test but ends just this helper, so callers that go on to
// use the widget check it themselves.
void click(QWidget *widget)
{
    ASSERT_TRUE(widget);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    drainEvents(3);
}

// Picks the menu entry of that text, as a click on it would.
void choose(QToolButton *button, const QString &entry)
{
    ASSERT_TRUE(button);
    click(button);
    auto *menu = button->findChild<QMenu *>();
    ASSERT_TRUE(menu);
    for (QAction *action : menu->actions())
        if (action->text() == entry) {
            // trigger() runs the action without closing the popup as a real click would, so the
            // menu is hidden first.
            menu->hide();
            action->trigger();
            drainEvents(3);
            return;
        }
    // Reached when no entry matched, since a match returns from inside the loop.
    FAIL() << "no entry " << entry.toStdString();
}

// The texts of the lesson-day dialog's frame, top to bottom: the title left out.
QStringList lessonDayTexts(LessonDayDialog *day)
{
    // Buttons such as "Kapat" may lie in the surrounding frame and not in the day widget itself,
    // so the search starts from the enclosing AdaptiveFormDialog. Without such a frame the list is
    // empty.
    QStringList texts;
    QWidget *frame = day;
    while (frame && !qobject_cast<AdaptiveFormDialog *>(frame))
        frame = frame->parentWidget();
    if (!frame)
        return texts;
    // Only visible labels and buttons are kept, so a control that exists but is hidden doesn't
    // count as offered.
    QList<QWidget *> shownParts;
    for (QWidget *w : frame->findChildren<QWidget *>())
        if (w->isVisible() && (qobject_cast<QLabel *>(w) || qobject_cast<QAbstractButton *>(w)) &&
            w->objectName() != QStringLiteral("adaptive-dialog-title"))
            shownParts.append(w);
    // findChildren returns widgets in object tree order, which need not be the order on screen.
    // Positions are mapped into the frame and compared by height first, then from left to right.
    std::sort(shownParts.begin(), shownParts.end(), [frame](QWidget *a, QWidget *b) {
        const QPoint pa = a->mapTo(frame, QPoint()), pb = b->mapTo(frame, QPoint());
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    // The filter above let through labels and buttons alone, so whatever isn't a label can be cast
    // to a button.
    for (QWidget *w : shownParts)
        texts.append(qobject_cast<QLabel *>(w) ? static_cast<QLabel *>(w)->text()
                                               : static_cast<QAbstractButton *>(w)->text());
    return texts;
}

// The columns of a payment that the tests compare, copied out of the row on the database worker.
struct StoredPayment {
    QString id;
    qint64 cents = 0;
    QString method;
    std::optional<QString> receiver;
    // Deleting marks the row and leaves it in the table, so a deleted payment is still listed,
    // with this set.
    bool deleted = false;
    QDateTime paidAt;
};

class FinanceTabTest : public ::testing::Test {
protected:
    // The default suits tests that edit. FinanceTabReaderTest passes fewer rights through the same
    // constructor.
    explicit FinanceTabTest(QStringList permissions = kEditor)
        : world(permissions)
    {
        // The plan made by registerStudent() refers to this id, so the service must exist before a
        // student is registered.
        world.addService(QStringLiteral("service-1"), QStringLiteral("YKS Hazırlık"));
    }

    // Two months of two lesson days each, 3 hours a day, with a deposit; lessons on
    // 2, 4, 9 and 11 September 2025.
    QString registerStudent()
    {
        // The price is ₺2.400,00 and the deposit ₺200,00. The two entries in monthlyDays match the
        // four lesson slots below, two for each month.
        EnrollmentDraft plan;
        plan.months = 2;
        plan.monthlyDays = {2, 2};
        plan.totalPriceCents = 240000;
        plan.depositCents = 20000;
        plan.serviceId = QStringLiteral("service-1");
        plan.startDate = utcNoon(2025, 9, 1);
        int n = 0;
        for (int day : {2, 4, 9, 11}) {
            // Pads the day to two digits: day 2 gives "2025-09-02". Slots l1 and l2 go to month 1,
            // and l3 and l4 to month 2, so all four lessons fall in September although they belong
            // to two plan months.
            const QString key = QStringLiteral("2025-09-%1").arg(day, 2, 10, QLatin1Char('0'));
            ++n;
            plan.lessonSchedule.append(LessonSlot(QStringLiteral("l%1").arg(n), n <= 2 ? 1 : 2, key, key));
        }
        return world.registerStudent({plan});
    }

    // Reads the id of the student's plan. The student must have one, as the row is used without a
    // check. The query has no order, so tests with several plans call this before they add the
    // second.
    QString planId(const QString &studentId)
    {
        return onWorker(world.db(), [studentId](db::Connection &c) {
            return c.selectOne(QStringLiteral("SELECT id FROM enrollments WHERE student_id = ?"), {studentId})
                ->text(QStringLiteral("id"));
        });
    }

    // Lists the student's payments apart from the deposit, which is told by its note. IS NOT keeps
    // the rows whose note is NULL, which an ordinary inequality would drop. Deleted rows are
    // included and no order is set, so front() is meaningful while there is one payment.
    std::vector<StoredPayment> payments(const QString &studentId)
    {
        return onWorker(world.db(), [studentId](db::Connection &c) {
            std::vector<StoredPayment> result;
            for (const db::Payment &p : db::PaymentsTable().select(
                     c,
                     QStringLiteral("WHERE student_id = ? AND note IS NOT 'Kayıt sırasında alınan peşinat (Kapora)'"),
                     {studentId}))
                result.push_back({p.id, p.amountCents, p.method, p.receiverName, p.deletedAt.has_value(), p.paidAt});
            return result;
        });
    }

    // The card opened on its education tab.
    StudentFinanceTab *open(const QString &studentId)
    {
        // Opens the detail page and waits for its card before touching the tab bar, then waits for
        // the tab to finish reading. A helper that returns a value can't use ASSERT, so failures
        // are recorded with EXPECT and the caller must check for null.
        showStudentDetail(world.navigator->home(), studentId);
        auto *page = qobject_cast<StudentDetailPage *>(world.navigator->topContent());
        EXPECT_TRUE(page && waitUntil([&] { return page->shown() == StudentDetailPage::Shown::Card; }));
        if (!page)
            return nullptr;
        EXPECT_EQ(page->tabBar()->tabText(1), QStringLiteral("Eğitim ve Ödemeler"));
        // The click lands inside the tab's own rectangle, so the page switches as it does for a
        // user.
        QTest::mouseClick(page->tabBar(), Qt::LeftButton, {}, page->tabBar()->tabRect(1).center());
        drainEvents();
        auto *tab = page->findChild<StudentFinanceTab *>();
        EXPECT_TRUE(tab && tab->isVisible());
        EXPECT_TRUE(tab && waitUntil([&] { return tab->shown() == StudentFinanceTab::Shown::Overview; }));
        return tab;
    }

    // The open one of that name now, or null.
    template <typename W> W *openNow(const QString &name)
    {
        // A closed dialog can still be around and visible for a moment, so widgets in a closed
        // route are skipped. If several match, the last one found is returned.
        W *found = nullptr;
        for (W *w : world.window.findChildren<W *>(name))
            if (w->isVisible() && !Navigator::isInClosedRoute(w))
                found = w;
        return found;
    }

    // Polls openNow() until the widget appears, for dialogs that open some time after the click.
    // It gives null when the wait runs out, so callers assert on the result.
    template <typename W> W *shown(const QString &name)
    {
        W *found = nullptr;
        waitUntil([&] { return (found = openNow<W>(name)) != nullptr; });
        return found;
    }

    // Needs the overview on screen, where the choice cards are. The workspace is expected as soon
    // as the click returns, without a further wait.
    EnrollmentWorkspace *openPlan(StudentFinanceTab *tab, const QString &plan)
    {
        click(tab->findChild<EnrollmentChoiceCard *>(QStringLiteral("course-choice-") + plan));
        EXPECT_EQ(tab->shown(), StudentFinanceTab::Shown::Workspace);
        return tab->workspace();
    }

    // Opens "Detay göster"; its column is there when the click returns.
    void openDetails(EnrollmentWorkspace *workspace, const QString &plan)
    {
        // Each plan's section carries the plan id in its name, so the right one is found even if
        // several workspaces exist.
        auto *details = workspace->findChild<CollapsibleSection *>(QStringLiteral("course-details-") + plan);
        ASSERT_TRUE(details);
        click(details->header());
        EXPECT_TRUE(details->isExpanded());
    }

    // Waits until some snack bar in the window has a text and returns it. The result is empty if
    // none appears in time, which then fails the caller's comparison.
    QString snack()
    {
        QString text;
        waitUntil([&] {
            for (SnackBarHost *host : world.window.findChildren<SnackBarHost *>())
                if (!host->text().isEmpty())
                    text = host->text();
            return !text.isEmpty();
        });
        return text;
    }

    // Saves one wide and one narrow picture of the window. It ends at 1200 by 860 whatever the
    // size was before, so later clicks in a test meet the wide layout.
    void shoot(const QString &name)
    {
        world.window.resize(1200, 860);
        drainEvents();
        EXPECT_TRUE(saveScreenshot(world.window, name + QStringLiteral("_wide")));
        world.window.resize(440, 860);
        drainEvents();
        EXPECT_TRUE(saveScreenshot(world.window, name + QStringLiteral("_narrow")));
        world.window.resize(1200, 860);
        drainEvents();
    }

    PlanWorld world;
};

// Signs in without "student_edit", so the tab has to hide or disable what changes plans.
class FinanceTabReaderTest : public FinanceTabTest {
protected:
    FinanceTabReaderTest()
        : FinanceTabTest({QStringLiteral("student_create")})
    {}
};

TEST_F(FinanceTabTest, APaymentTypedInTheDialogIsStoredAndShownThenEditedAndDeleted)
{
    const QString student = registerStudent();
    const QString plan = planId(student);
    StudentFinanceTab *tab = open(student);
    ASSERT_TRUE(tab);
    // The user with the edit right gets this button. The reader test below checks that it is
    // missing otherwise.
    ASSERT_TRUE(tab->findChild<QPushButton *>(QStringLiteral("education-add")));
    shoot(QStringLiteral("student_finance_overview"));
    EnrollmentWorkspace *workspace = openPlan(tab, plan);
    ASSERT_TRUE(workspace);
    shoot(QStringLiteral("student_finance_workspace"));
    // The details are made only when "Detay göster" is opened, and are there when it opens.
    EXPECT_FALSE(tab->findChild<QLabel *>(QStringLiteral("payment-history-heading")));
    openDetails(workspace, plan);
    EXPECT_TRUE(tab->findChild<QLabel *>(QStringLiteral("payment-history-heading")));
    EXPECT_TRUE(tab->findChild<QWidget *>(QStringLiteral("education-installments")));
    auto *details = workspace->findChild<CollapsibleSection *>(QStringLiteral("course-details-") + plan);
    auto *scroll = workspace->findChild<QScrollArea *>(QStringLiteral("course-workspace-scroll"));
    // The section has just grown, so the pending layout is settled before scrolling to it.
    // Otherwise the scroll would go by the old positions.
    drainEvents();
    scroll->ensureWidgetVisible(details, 0, 0);
    shoot(QStringLiteral("student_finance_details"));

    click(workspace->findChild<QPushButton *>(QStringLiteral("course-new-payment")));
    auto *dialog = shown<StudentPaymentDialog>(QStringLiteral("student-payment-dialog"));
    ASSERT_TRUE(dialog);
    // Opened from a workspace, the dialog is already set to that plan and to cash.
    EXPECT_EQ(dialog->enrollmentId(), plan);
    EXPECT_EQ(dialog->method(), QStringLiteral("cash"));
    auto *amount = dialog->findChild<FormTextField *>(QStringLiteral("payment-amount"));
    auto *method = dialog->findChild<QComboBox *>(QStringLiteral("payment-method"));
    // The dot groups thousands and the comma marks the decimals, so this text stands for 123450
    // cents.
    typeText(amount->lineEdit(), QStringLiteral("1.234,50"));
    method->setCurrentIndex(method->findData(QStringLiteral("card")));
    // QComboBox sends activated when a user picks an entry and not when code sets the index, so
    // the signal is sent by hand.
    Q_EMIT method->activated(method->currentIndex());
    shoot(QStringLiteral("student_payment_dialog"));
    // Invalid amounts keep the dialog open with the field's message and store nothing.
    for (const QString &typed : {QString(), QStringLiteral("0"), QStringLiteral("-5"), QStringLiteral("abc")}) {
        // Each round starts from an empty field, otherwise the texts would run together. The first
        // entry checks a field left empty.
        amount->lineEdit()->clear();
        typeText(amount->lineEdit(), typed);
        click(dialog->frame()->findChild<QPushButton *>(QStringLiteral("payment-submit")));
        EXPECT_EQ(amount->errorText(), QStringLiteral("Tutar 0’dan büyük olmalıdır.")) << typed.toStdString();
    }
    EXPECT_TRUE(payments(student).empty());
    amount->lineEdit()->clear();
    // The loop left "abc" in the field, so the valid amount is typed again.
    typeText(amount->lineEdit(), QStringLiteral("1.234,50"));
    // A picked day is stored as that day's local midnight.
    const QDate opened = dialog->paidAt().date();
    click(dialog->findChild<QPushButton *>(QStringLiteral("payment-date")));
    auto *picker = shown<DatePickerPanel>(QStringLiteral("date-picker-panel"));
    ASSERT_TRUE(picker);
    // Day 15 exists in every month, so the test works whatever month the dialog opened on.
    QTest::mouseClick(picker->dayButton(15), Qt::LeftButton);
    click(shown<QPushButton>(QStringLiteral("date-picker-confirm")));
    // Year and month come from the date the dialog opened with, since the picker changes just the
    // day here.
    const QDateTime midnight(QDate(opened.year(), opened.month(), 15), QTime(0, 0));
    // The picker hands its result back after it closes. Submitting before that would store the old
    // date.
    ASSERT_TRUE(waitUntil([&] { return dialog->paidAt() == midnight; }));
    click(dialog->frame()->findChild<QPushButton *>(QStringLiteral("payment-submit")));
    ASSERT_TRUE(waitUntil([&] { return payments(student).size() == 1; }));
    const StoredPayment saved = payments(student).front();
    EXPECT_EQ(saved.cents, 123450);
    EXPECT_EQ(saved.method, QStringLiteral("card"));
    // Compared as instants, because the stored value and the local midnight may be expressed in
    // different time zones.
    EXPECT_EQ(saved.paidAt.toMSecsSinceEpoch(), midnight.toMSecsSinceEpoch());
    EXPECT_TRUE(waitUntil([&] { return !openNow<StudentPaymentDialog>(QStringLiteral("student-payment-dialog")); }));

    // The tab follows the store: the payment appears in the history and in the figures.
    QWidget *card = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (card = tab->findChild<QWidget *>(QStringLiteral("payment-") + saved.id)); }));
    EXPECT_EQ(card->findChild<QLabel *>(QStringLiteral("payment-amount-text"))->text(), QStringLiteral("₺1.234,50"));
    EXPECT_TRUE(
        card->findChild<QLabel *>(QStringLiteral("payment-line"))->text().contains(QStringLiteral("Kredi Kartı")));
    // The deposit of 20000 cents isn't part of this figure: with it the sum would be 143450.
    EXPECT_EQ(tab->workspace()->figures().paidCents, 123450);

    choose(card->findChild<QToolButton *>(QStringLiteral("payment-menu")), QStringLiteral("Düzenle"));
    auto *edit = shown<PaymentEditDialog>(QStringLiteral("edit-payment-dialog"));
    ASSERT_TRUE(edit);
    auto *editAmount = edit->findChild<FormTextField *>(QStringLiteral("payment-amount"));
    // The edit field shows the amount without the thousands dot, unlike the ₺1.234,50 on the card.
    EXPECT_EQ(editAmount->text(), QStringLiteral("1234,50"));
    editAmount->setText(QStringLiteral("500"));
    shoot(QStringLiteral("student_payment_edit_dialog"));
    click(edit->frame()->findChild<QPushButton *>(QStringLiteral("payment-submit")));
    ASSERT_TRUE(waitUntil([&] { return payments(student).front().cents == 50000; }));
    // The card is looked up anew at each poll, because the tab may replace its cards when the
    // stored data changes and an old pointer would then dangle.
    ASSERT_TRUE(waitUntil([&] {
        auto *c = tab->findChild<QWidget *>(QStringLiteral("payment-") + saved.id);
        return c && c->findChild<QLabel *>(QStringLiteral("payment-amount-text"))->text() == QStringLiteral("₺500,00");
    }));

    // Fetched again for the same reason: the pointer taken before the edit may belong to a card
    // that is gone.
    card = tab->findChild<QWidget *>(QStringLiteral("payment-") + saved.id);
    choose(card->findChild<QToolButton *>(QStringLiteral("payment-menu")), QStringLiteral("Sil"));
    auto *title = shown<QLabel>(QStringLiteral("confirm-dialog-title"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), QStringLiteral("Ödemeyi Sil"));
    shoot(QStringLiteral("student_payment_delete_confirm"));
    click(shown<QPushButton>(QStringLiteral("confirm-dialog-confirm")));
    // The row stays in the table with its deletion time set, so front() still finds it after the
    // delete.
    ASSERT_TRUE(waitUntil([&] { return payments(student).front().deleted; }));
    EXPECT_TRUE(waitUntil([&] { return !tab->findChild<QWidget *>(QStringLiteral("payment-") + saved.id); }));
    // The deposit payment stays in the history; the plan's own payments are gone from the figures.
    EXPECT_EQ(tab->workspace()->figures().paidCents, 0);
    // Closes the opened pages and lets their removal run while the world they depend on still
    // exists.
    world.navigator->popUntilFirst();
    drainEvents();
}

TEST_F(FinanceTabTest, TheReceiverStartsAsTheSignedInUserAndStaffChoiceOverwritesIt)
{
    // The signed-in user as stored at sign-in, without a title.
    QTemporaryDir store;
    // The credential files go to a temporary folder, so the test doesn't touch the store of the
    // person running it.
    CredentialStore::Options options;
    options.folder = store.filePath(QStringLiteral("support"));
    options.protection =
        std::make_shared<SecretBoxProtection>(store.filePath(QStringLiteral("keys/data-protection.key")));
    // Must come before instance() is used below, so that the write goes to this store and the
    // dialog reads the same one.
    CredentialStore::registerWith(std::make_shared<CredentialStore>(options));
    // The missing title is what the empty title field is checked against further down.
    AuthUser me{QStringLiteral("u-1"),
                QStringLiteral("Selin Ak"),
                QStringLiteral("selin@example.com"),
                std::nullopt,
                QStringLiteral("staff"),
                {kBranch},
                {}};
    // Awaited, because the dialog reads the signed-in user when it opens and must find the
    // finished record.
    await(CredentialStore::instance().write(AuthRepository::userKey, me.toJsonText()));
    // A second member of staff, inserted directly and with a NULL title, for the staff list to
    // offer.
    onWorker(world.db(), [](db::Connection &c) {
        c.execute(QStringLiteral("INSERT INTO users (id, full_name, title, email, role, is_active, created_at, "
                                 "updated_at) VALUES ('u-2', 'Deniz Kaya', NULL, 'd@k', 'staff', 1, 0, 0)"));
    });
    const QString student = registerStudent();
    StudentFinanceTab *tab = open(student);
    ASSERT_TRUE(tab);
    EnrollmentWorkspace *workspace = openPlan(tab, planId(student));
    click(workspace->findChild<QPushButton *>(QStringLiteral("course-new-payment")));
    auto *dialog = shown<StudentPaymentDialog>(QStringLiteral("student-payment-dialog"));
    ASSERT_TRUE(dialog);
    auto *receiver = dialog->findChild<FormTextField *>(QStringLiteral("payment-receiver"));
    auto *title = dialog->findChild<FormTextField *>(QStringLiteral("payment-receiver-title"));
    // The name is read in the background, so the field is filled some time after the dialog
    // appears.
    ASSERT_TRUE(waitUntil([&] { return receiver->text() == QStringLiteral("Selin Ak"); }));
    EXPECT_EQ(title->text(), QString());
    // A typed title has to give way when a member of staff is chosen. Deniz Kaya has none, so the
    // field must end up empty and not keep this text.
    title->setText(QStringLiteral("Yazılmış"));
    auto *staff = dialog->findChild<QComboBox *>(QStringLiteral("payment-staff"));
    ASSERT_TRUE(waitUntil([&] { return staff->findText(QStringLiteral("Deniz Kaya")) >= 0; }));
    // The receiver is already filled in, yet the staff list starts with nothing chosen.
    EXPECT_EQ(staff->currentIndex(), -1);
    staff->setCurrentIndex(staff->findText(QStringLiteral("Deniz Kaya")));
    Q_EMIT staff->activated(staff->currentIndex());
    EXPECT_EQ(receiver->text(), QStringLiteral("Deniz Kaya"));
    EXPECT_EQ(title->text(), QString());
    // Without a picked day the payment is dated when the dialog opened.
    EXPECT_EQ(dialog->paidAt(), world.clock.now().toLocalTime());
    click(dialog->frame()->findChild<QPushButton *>(QStringLiteral("payment-cancel")));
    EXPECT_TRUE(waitUntil([&] { return !openNow<StudentPaymentDialog>(QStringLiteral("student-payment-dialog")); }));
    EXPECT_TRUE(payments(student).empty());
    // A refusal of the store keeps the dialog open with the input and says why.
    click(workspace->findChild<QPushButton *>(QStringLiteral("course-new-payment")));
    dialog = shown<StudentPaymentDialog>(QStringLiteral("student-payment-dialog"));
    ASSERT_TRUE(dialog);
    typeText(dialog->findChild<FormTextField *>(QStringLiteral("payment-amount"))->lineEdit(), QStringLiteral("100"));
    // The right is withdrawn after the dialog has opened. The submit button is therefore still
    // usable, and the refusal has to come from the store.
    signInUser(world.db(), QStringLiteral("u-1"), QStringLiteral("staff"), {kBranch},
               {QStringLiteral("student_create")});
    click(dialog->frame()->findChild<QPushButton *>(QStringLiteral("payment-submit")));
    EXPECT_EQ(snack(), QStringLiteral("Ödeme kaydedilemedi: Bu işlem için yetkiniz yok."));
    EXPECT_TRUE(saveScreenshot(world.window, QStringLiteral("student_payment_refused")));
    // The workspace behind follows the rights: no plan editing, no new payment.
    ASSERT_TRUE(waitUntil([&] {
        // The workspace is read through the tab each time, since the change of rights may replace
        // the one opened earlier.
        return tab->workspace() && !tab->workspace()->findChild<QPushButton *>(QStringLiteral("course-edit"));
    }));
    EXPECT_FALSE(tab->workspace()->findChild<QPushButton *>(QStringLiteral("course-new-payment"))->isEnabled());
    EXPECT_TRUE(openNow<StudentPaymentDialog>(QStringLiteral("student-payment-dialog")));
    // After a refusal the dialog must leave its saving state, or the user couldn't try again with
    // the kept input.
    EXPECT_FALSE(dialog->isSaving());
    EXPECT_EQ(dialog->findChild<FormTextField *>(QStringLiteral("payment-amount"))->text(), QStringLiteral("100"));
    EXPECT_TRUE(payments(student).empty());
    world.navigator->popUntilFirst();
    drainEvents();
}

TEST_F(FinanceTabReaderTest, AUserWithoutTheEditRightSeesNoPlanOrPaymentActionsAndARefusedDeleteSaysWhy)
{
    // The payment is written by someone who may.
    signInUser(world.db(), QStringLiteral("u-9"), QStringLiteral("staff"), {kBranch}, kEditor);
    const QString student = registerStudent();
    const QString plan = planId(student);
    AddPaymentInput input;
    input.amountCents = 10000;
    input.enrollmentId = plan;
    input.method = QStringLiteral("cash");
    input.paidAt = utcNoon(2025, 9, 5);
    input.studentId = student;
    // Awaited before the next sign-in, because the payment has to be written while the user with
    // the edit right is active.
    await(world.db().addPayment(input));
    // From here on the reader is signed in, so the page is built with the smaller set of rights.
    signInUser(world.db(), QStringLiteral("u-1"), QStringLiteral("staff"), {kBranch},
               {QStringLiteral("student_create")});

    StudentFinanceTab *tab = open(student);
    ASSERT_TRUE(tab);
    EXPECT_FALSE(tab->findChild<QPushButton *>(QStringLiteral("education-add")));
    auto *choice = tab->findChild<EnrollmentChoiceCard *>(QStringLiteral("course-choice-") + plan);
    ASSERT_TRUE(choice);
    // The card has no delete button at all for this user, and so the pointer is null.
    EXPECT_FALSE(choice->deleteButton());
    EnrollmentWorkspace *workspace = openPlan(tab, plan);
    ASSERT_TRUE(workspace);
    EXPECT_FALSE(workspace->findChild<QPushButton *>(QStringLiteral("course-edit")));
    // The payment button is treated differently from the edit button: it stays visible but
    // disabled, while "course-edit" isn't created.
    EXPECT_FALSE(workspace->findChild<QPushButton *>(QStringLiteral("course-new-payment"))->isEnabled());
    openDetails(workspace, plan);
    EXPECT_FALSE(tab->findChild<QToolButton *>(QStringLiteral("education-summary-menu")));
    auto *summary = tab->findChild<EducationPlanSummary *>(QStringLiteral("education-summary-") + plan);
    ASSERT_TRUE(summary);
    // Accepts either form, a missing button or a disabled one.
    EXPECT_FALSE(summary->editButton() && summary->editButton()->isEnabled());

    // The payment menu is offered to everybody; the store refuses and the snack bar tells why.
    const QString paymentId = payments(student).front().id;
    auto *card = tab->findChild<QWidget *>(QStringLiteral("payment-") + paymentId);
    ASSERT_TRUE(card);
    choose(card->findChild<QToolButton *>(QStringLiteral("payment-menu")), QStringLiteral("Sil"));
    // The confirmation still appears for this user. The refusal comes after it, when the store is
    // asked to delete.
    click(shown<QPushButton>(QStringLiteral("confirm-dialog-confirm")));
    EXPECT_EQ(snack(), QStringLiteral("Ödeme silinemedi: Bu işlem için yetkiniz yok."));
    EXPECT_FALSE(payments(student).front().deleted);

    // The lesson day (a planned lesson) opens, but shows its state line and "Kapat" alone.
    click(workspace->calendar()->dayCell(2));
    auto *day = shown<LessonDayDialog>(QStringLiteral("lesson-day-dialog"));
    ASSERT_TRUE(day);
    EXPECT_EQ(day->stateLine()->text(), QStringLiteral("Katılım seçilmedi"));
    // The exact list proves that neither of the two marks, nor the button that clears them, is
    // offered.
    EXPECT_EQ(lessonDayTexts(day), (QStringList{QStringLiteral("Katılım seçilmedi"), QStringLiteral("Kapat")}));
    world.navigator->popUntilFirst();
    drainEvents();
}

TEST_F(FinanceTabTest, ALessonDayIsMarkedPresentAbsentAndCleared)
{
    const QString student = registerStudent();
    const QString plan = planId(student);
    StudentFinanceTab *tab = open(student);
    ASSERT_TRUE(tab);
    EnrollmentWorkspace *workspace = openPlan(tab, plan);
    ASSERT_TRUE(workspace);
    // The plan starts on 1 September 2025 and all its lessons fall in that month. The day cells
    // clicked below belong to it.
    EXPECT_EQ(workspace->calendarMonth(), QDate(2025, 9, 1));
    // Tells three states apart: no value when there is no live attendance row, 0 for an absence,
    // and the lesson's hours for a presence.
    auto hours = [&] {
        return onWorker(world.db(), [plan](db::Connection &c) -> std::optional<qint64> {
            auto row = c.selectOne(
                QStringLiteral("SELECT hours FROM attendance WHERE enrollment_id = ? AND deleted_at IS NULL"), {plan});
            return row ? std::optional<qint64>(row->integer(QStringLiteral("hours"))) : std::nullopt;
        });
    };
    // One click in the dialog, followed by what must be stored, what the dialog says when opened
    // again and what the calendar cell's tooltip ends with.
    struct Step {
        QString button;
        std::optional<qint64> stored;
        QString stateAfter;
        QString cellState;
    };
    // The steps build on each other: the absence overwrites the presence, and clearing needs a
    // record to remove. Being present stores 3 hours, the length of a lesson day in this plan.
    const QList<Step> steps = {
        {QStringLiteral("lesson-day-present"), 3, QStringLiteral("Geldi • 3 saat"), QStringLiteral("Geldi")},
        {QStringLiteral("lesson-day-absent"), 0, QStringLiteral("Gelmedi"), QStringLiteral("Gelmedi")},
        {QStringLiteral("lesson-day-clear"), std::nullopt, QStringLiteral("Katılım seçilmedi"),
         QStringLiteral("Kayıt yok")},
    };
    bool first = true;
    for (const Step &step : steps) {
        click(tab->workspace()->calendar()->dayCell(4));
        auto *day = shown<LessonDayDialog>(QStringLiteral("lesson-day-dialog"));
        ASSERT_TRUE(day);
        if (first) {
            // A planned lesson's day offers the marks alone; the calendar does not colour it.
            EXPECT_EQ(lessonDayTexts(day), (QStringList{QStringLiteral("Katılım seçilmedi"), QStringLiteral("Geldi"),
                                                        QStringLiteral("Gelmedi"), QStringLiteral("Kapat")}));
            // Before any mark the cell keeps the neutral background, and its tooltip says that
            // there is no record.
            const MonthGridCell cell = tab->workspace()->calendar()->dayCell(4)->cell();
            EXPECT_EQ(cell.background, QColor(colors::slate50));
            EXPECT_EQ(cell.toolTip, QStringLiteral("04.09.2025 • Kayıt yok"));
            shoot(QStringLiteral("student_lesson_day_dialog"));
        }
        first = false;
        click(day->findChild<QPushButton *>(step.button));
        // The database is checked first, so a failure here points to the write and a failure in
        // the next wait to the display.
        ASSERT_TRUE(waitUntil([&] { return hours() == step.stored; })) << step.button.toStdString();
        ASSERT_TRUE(waitUntil([&] {
            // Attended hours are 3, then 0, then 0. An absence and a cleared day give the same
            // figure, so the tooltip is needed to tell them apart.
            return tab->workspace()->figures().attendedHours == (step.stored ? int(*step.stored) : 0) &&
                   tab->workspace()->calendar()->dayCell(4)->cell().toolTip ==
                       QStringLiteral("04.09.2025 • ") + step.cellState;
        }));
        click(tab->workspace()->calendar()->dayCell(4));
        day = shown<LessonDayDialog>(QStringLiteral("lesson-day-dialog"));
        ASSERT_TRUE(day);
        EXPECT_EQ(day->stateLine()->text(), step.stateAfter);
        // The button that clears a mark exists while there is one, so it is there after the first
        // two steps and gone after the third.
        EXPECT_EQ(day->findChild<QPushButton *>(QStringLiteral("lesson-day-clear")) != nullptr,
                  step.stored.has_value());
        click(shown<QPushButton>(QStringLiteral("lesson-day-close")));
    }
    world.navigator->popUntilFirst();
    drainEvents();
}

TEST_F(FinanceTabTest, TheNewPaymentDialogIsAFullPageOnSmallWindows)
{
    const QString student = registerStudent();
    const QString plan = planId(student);
    // The dialog takes the stored plans as an argument, so they are read from the database and no
    // tab has to be opened.
    const auto plans = onWorker(world.db(), [plan](db::Connection &c) {
        return db::EnrollmentsTable().select(c, QStringLiteral("WHERE id = ?"), {plan});
    });
    ASSERT_EQ(plans.size(), 1u);
    // The width decides in these cases: at 600 pixels the dialog is still a box over the page, and
    // at 599 it fills the window even though that window is taller.
    const struct {
        QSize window;
        AdaptiveFormDialog::Layout layout;
    } cases[] = {
        {{1400, 900}, AdaptiveFormDialog::Layout::Alert},
        {{600, 500}, AdaptiveFormDialog::Layout::Alert},
        {{599, 800}, AdaptiveFormDialog::Layout::FullScreen},
        {{480, 360}, AdaptiveFormDialog::Layout::FullScreen},
    };
    for (const auto &c : cases) {
        world.window.resize(c.window);
        drainEvents();
        StudentPaymentDialog::open(*world.navigator, *world.scope, student, plans);
        auto *dialog = shown<StudentPaymentDialog>(QStringLiteral("student-payment-dialog"));
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->frame()->layoutKind(), c.layout) << c.window.width() << "x" << c.window.height();
        // Full screen means that the surface covers the whole frame, with no margin left around
        // it.
        if (c.layout == AdaptiveFormDialog::Layout::FullScreen)
            EXPECT_EQ(dialog->frame()->surface()->geometry(), dialog->frame()->rect());
        // Closed before the next size, so that the lookup can't return the dialog of the previous
        // case.
        world.navigator->popUntilFirst();
        drainEvents();
    }
    world.window.resize(900, 760);
    drainEvents();
}

TEST_F(FinanceTabTest, PlansAreAddedChangedAndARefusedSaveSaysWhy)
{
    const QString student = registerStudent();
    const QString first = planId(student);
    StudentFinanceTab *tab = open(student);
    ASSERT_TRUE(tab);
    // Reads the plans that aren't deleted straight from the database, so the checks don't depend
    // on what the tab shows.
    auto storedPlans = [&] {
        return onWorker(world.db(), [student](db::Connection &c) {
            return db::EnrollmentsTable().select(c, QStringLiteral("WHERE student_id = ? AND deleted_at IS NULL"),
                                                 {student});
        });
    };
    // The editor is found by its type, and the wait covers the time until its dialog is open.
    auto editor = [&] {
        EnrollmentDraftEditor *found = nullptr;
        waitUntil([&] { return (found = openNow<EnrollmentDraftEditor>(QString())) != nullptr; });
        return found;
    };
    // Replaces the content with key presses instead of setText(), so the field reacts as it does
    // to a person typing.
    auto type = [](FormTextField *field, const QString &text) {
        field->lineEdit()->setFocus();
        field->lineEdit()->selectAll();
        QTest::keyClick(field->lineEdit(), Qt::Key_Backspace);
        typeText(field->lineEdit(), text);
        drainEvents();
    };

    // "Yeni Hizmet Ekle" opens an empty editor and saves a new plan of the student's branch.
    click(tab->findChild<QPushButton *>(QStringLiteral("education-add")));
    EnrollmentDraftEditor *form = editor();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->service(), std::nullopt);
    type(form->servicePicker()->field(), QStringLiteral("YKS Hazırlık"));
    // Typing the name opens the list of suggestions. It is a popup and would catch the clicks that
    // follow, so it is hidden.
    form->servicePicker()->field()->completer()->popup()->hide();
    type(form->priceField(), QStringLiteral("1000"));
    click(openNow<QPushButton>(QStringLiteral("plan-save")));
    ASSERT_TRUE(waitUntil([&] { return storedPlans().size() == 2; }));
    // The new plan is recognised by not having the first plan's id, as the query sets no order.
    for (const db::Enrollment &plan : storedPlans())
        if (plan.id != first) {
            EXPECT_EQ(plan.totalPriceCents, 100000);
            EXPECT_EQ(plan.branchId, kBranch);
        }
    ASSERT_TRUE(waitUntil([&] { return tab->findChildren<EnrollmentChoiceCard *>().size() == 2; }));

    // Changing the plan keeps its id; the editor opens on the stored figures and deposit.
    EnrollmentWorkspace *workspace = openPlan(tab, first);
    ASSERT_TRUE(workspace);
    click(workspace->findChild<QPushButton *>(QStringLiteral("course-edit")));
    form = editor();
    ASSERT_TRUE(form);
    // The stored 240000 and 20000 cents appear with a thousands dot and two decimals.
    EXPECT_EQ(form->priceField()->text(), QStringLiteral("2.400,00"));
    EXPECT_EQ(form->depositField()->text(), QStringLiteral("200,00"));
    type(form->priceField(), QStringLiteral("3000"));
    click(openNow<QPushButton>(QStringLiteral("plan-save")));
    ASSERT_TRUE(waitUntil([&] {
        for (const db::Enrollment &plan : storedPlans())
            if (plan.id == first)
                return plan.totalPriceCents == 300000;
        return false;
    }));
    // Still two plans: saving the editor changed the stored plan instead of adding a third.
    EXPECT_EQ(storedPlans().size(), 2u);
    // The plan keeps its two months, and the workspace has taken up the changed plan again.
    EXPECT_TRUE(waitUntil([&] { return tab->workspace() && tab->workspace()->figures().months.size() == 2; }));

    // Closing the editor writes nothing.
    click(tab->workspace()->findChild<QPushButton *>(QStringLiteral("course-edit")));
    ASSERT_TRUE(editor());
    // Uses the close button of the surrounding frame, which leaves the editor without saving.
    click(openNow<AdaptiveFormDialog>(QStringLiteral("enrollment-editor-dialog"))->closeButton());
    EXPECT_TRUE(waitUntil([&] { return !openNow<EnrollmentDraftEditor>(QString()); }));

    // The right is taken away while the editor is open: the store refuses and the card says why.
    click(tab->workspace()->findChild<QPushButton *>(QStringLiteral("course-edit")));
    form = editor();
    ASSERT_TRUE(form);
    type(form->priceField(), QStringLiteral("3500"));
    // Done while the editor is open, so its save button can still be clicked and the store has to
    // decide.
    signInUser(world.db(), QStringLiteral("u-1"), QStringLiteral("staff"), {kBranch},
               {QStringLiteral("student_create")});
    click(openNow<QPushButton>(QStringLiteral("plan-save")));
    EXPECT_EQ(snack(), QStringLiteral("Hizmet kaydedilemedi: Bu işlem için yetkiniz yok."));
    // The price stays at the earlier 300000 cents, so none of the refused 350000 was written.
    for (const db::Enrollment &plan : storedPlans())
        if (plan.id == first)
            EXPECT_EQ(plan.totalPriceCents, 300000);
    world.navigator->popUntilFirst();
    drainEvents();
}

TEST_F(FinanceTabTest, TwoPlanCardsShareALineFrom650PixelsAndADeletedPlanReturnsToTheOverview)
{
    const QString student = registerStudent();
    const QString first = planId(student);
    // An open-ended plan of a service that is gone.
    EnrollmentDraft perLesson;
    // Zero months makes the plan open-ended. No service id is set, which leads to the fallback
    // title checked below.
    perLesson.months = 0;
    perLesson.totalPriceCents = 50000;
    // The id and the branch are all that this test fills in of the student to build the input.
    db::Student owner;
    owner.id = student;
    owner.branchId = kBranch;
    // Saved before the tab is opened, so that its first reading can already find both plans.
    await(world.db().saveEnrollment(saveEnrollmentInputFor(owner, std::nullopt, perLesson)));
    StudentFinanceTab *tab = open(student);
    ASSERT_TRUE(tab);
    QList<EnrollmentChoiceCard *> cards;
    ASSERT_TRUE(waitUntil([&] { return (cards = tab->findChildren<EnrollmentChoiceCard *>()).size() == 2; }));
    // A plan whose service is not found carries the fallback title.
    int unnamed = 0;
    // any_of gives true or false, which adds 1 or 0, so this counts cards and not labels.
    for (EnrollmentChoiceCard *card : cards) {
        const QList<QLabel *> labels = card->findChildren<QLabel *>();
        unnamed += std::any_of(labels.begin(), labels.end(), [](QLabel *label) {
            return label->text() == QStringLiteral("Hizmeti belirtilmemiş eğitim");
        });
    }
    EXPECT_EQ(unnamed, 1);
    auto *viewport = tab->findChild<QScrollArea *>(QStringLiteral("education-overview"))->viewport();
    // The two widths on either side of the limit where the cards begin to share a line.
    for (int available : {649, 650}) {
        // The overview's margins take 20 px on each side.
        for (int i = 0; i < 3 && viewport->width() != available + 40; ++i) {
            // The window is changed by the difference between the wanted and the current viewport
            // width. For 650 the viewport must be 690. One resize may not hit it exactly, for
            // instance when a scroll bar comes or goes, so there are up to three tries.
            world.window.resize(world.window.width() + available + 40 - viewport->width(), 860);
            drainEvents();
        }
        ASSERT_EQ(viewport->width(), available + 40);
        EXPECT_EQ(cards[0]->y() == cards[1]->y(), available >= 650) << available;
        // With 650 pixels and a gap of 12, each card gets (650 - 12) / 2 = 319. With 649 the cards
        // are stacked and each takes the full 649.
        EXPECT_EQ(cards[0]->width(), available >= 650 ? (available - 12) / 2 : available) << available;
    }

    ASSERT_TRUE(openPlan(tab, first));
    // The plan is deleted in the store while its workspace is open, so the tab has to leave a view
    // whose plan is gone.
    await(world.db().deleteEnrollment(first));
    EXPECT_TRUE(waitUntil([&] { return tab->shown() == StudentFinanceTab::Shown::Overview; }));
    // The selection still names the deleted plan. The overview is shown because that plan can't be
    // found, not because the selection was reset.
    EXPECT_EQ(tab->selectedEnrollmentId(), std::optional<QString>(first));
    EXPECT_EQ(tab->findChildren<EnrollmentChoiceCard *>().size(), 1);
    world.navigator->popUntilFirst();
    drainEvents();
}

// The cards as a user sees them after opening the tab: the width of the line they stand
// on, the whole title, the delete icon and a one-line summary on screen.
TEST_F(FinanceTabTest, PlanCardsOpenedInAShownWindowKeepTheirWidthTitleAndDeleteButton)
{
    const QString student = registerStudent();
    // Its own name makes the title of the second card recognisable, where the previous test relied
    // on the fallback.
    world.addService(QStringLiteral("service-2"), QStringLiteral("Matematik Özel Ders"));
    EnrollmentDraft second;
    second.months = 0;
    second.totalPriceCents = 50000;
    second.serviceId = QStringLiteral("service-2");
    db::Student owner;
    owner.id = student;
    owner.branchId = kBranch;
    await(world.db().saveEnrollment(saveEnrollmentInputFor(owner, std::nullopt, second)));

    struct Case {
        int windowWidth;
        bool sideBySide;
    };
    // The window is wider than the room for the cards, so these are window widths and not the 650
    // limit itself.
    for (const Case &c : {Case{600, false}, Case{700, true}, Case{1200, true}}) {
        SCOPED_TRACE(c.windowWidth);
        // The size is set before the tab opens, because the first layout is what is being tested.
        // The previous test resizes a tab that is already open.
        world.window.resize(c.windowWidth, 760);
        drainEvents();
        StudentFinanceTab *tab = open(student);
        ASSERT_TRUE(tab);
        QList<EnrollmentChoiceCard *> cards;
        ASSERT_TRUE(waitUntil([&] { return (cards = tab->findChildren<EnrollmentChoiceCard *>()).size() == 2; }));
        drainEvents();
        auto *viewport = tab->findChild<QScrollArea *>(QStringLiteral("education-overview"))->viewport();
        auto *area = tab->findChild<QWidget *>(QStringLiteral("education-cards"));
        ASSERT_TRUE(area);
        // The overview's margins take 20 px on each side.
        const int available = viewport->width() - 40;
        EXPECT_EQ(area->width(), available);
        // Guards the table of cases: if the page around the cards grew or shrank, this would fail
        // with the real width in the message.
        EXPECT_EQ(available >= 650, c.sideBySide) << available;
        const int expected = c.sideBySide ? (available - 12) / 2 : available;
        EXPECT_EQ(cards[0]->y() == cards[1]->y(), c.sideBySide);
        for (EnrollmentChoiceCard *card : cards) {
            EXPECT_EQ(card->width(), expected);
            EXPECT_TRUE(card->isVisible());
            // A card has several labels, so the title is found by its text, which is one of the
            // two service names.
            QLabel *title = nullptr;
            for (QLabel *label : card->findChildren<QLabel *>())
                if (label->text() == QStringLiteral("YKS Hazırlık") ||
                    label->text() == QStringLiteral("Matematik Özel Ders"))
                    title = label;
            ASSERT_TRUE(title);
            // The whole title on one line, not a word or a letter per line.
            EXPECT_GE(title->width(), title->fontMetrics().horizontalAdvance(title->text()));
            // A label can count as visible and still be covered or cut off completely. This asks
            // whether some part of it can really be seen.
            EXPECT_FALSE(title->visibleRegion().isEmpty());
            QToolButton *remove = card->deleteButton();
            ASSERT_TRUE(remove);
            EXPECT_EQ(remove->accessibleName(), QStringLiteral("Eğitimi sil"));
            EXPECT_TRUE(remove->isVisible());
            // A button squeezed below its size hint would exist but be hard to see or hit.
            EXPECT_GE(remove->width(), remove->sizeHint().width());
            EXPECT_GE(remove->height(), remove->sizeHint().height());
            // The button's rectangle is moved into the card's coordinates and must lie wholly
            // inside it, not pushed over the edge by a long title.
            EXPECT_TRUE(card->rect().contains(QRect(remove->mapTo(card, QPoint(0, 0)), remove->size())));
            QLabel *detail = card->detailLine();
            // Less than two line heights means that the summary hasn't wrapped.
            EXPECT_LT(detail->height(), 2 * detail->fontMetrics().lineSpacing()) << detail->text().toStdString();
        }
        // The page is closed so that the next width starts with a newly opened tab.
        world.navigator->popUntilFirst();
        drainEvents();
    }
}

// The tab is rebuilt for what it shows of the student (a plan without a start date begins
// at the registration), not for a write of their status alone.
TEST_F(FinanceTabTest, OnlyTheStudentsRegistrationDayRebuildsTheTab)
{
    const QString student = registerStudent();
    StudentFinanceTab *tab = open(student);
    ASSERT_TRUE(tab);
    ASSERT_TRUE(openPlan(tab, planId(student)));
    // The first month's card stands for the whole tab: if it is the same object as before, the tab
    // wasn't rebuilt.
    const auto monthCard = [&] { return tab->findChild<QWidget *>(QStringLiteral("course-month-1")); };
    // Settled: every list the tab follows is read, and its cards stay through a drain.
    QPointer<QWidget> before;
    // Data that arrives late would also rebuild the cards and be mistaken for an effect of
    // setStudent(). The wait ends when the card survives a round of events and the services are
    // loaded.
    ASSERT_TRUE(waitUntil([&] {
        before = monthCard();
        drainEvents();
        return before && before.data() == monthCard() && world.scope->servicesProvider().hasData();
    }));
    // Starts from the stored row, so that the two changes below are the only differences the tab
    // sees.
    db::Student row =
        *onWorker(world.db(), [student](db::Connection &c) { return db::StudentsTable().findById(c, student); });
    row.educationStatus = QStringLiteral("completed");
    // The time of change moves on as it would in a real write, so the row does differ and the tab
    // must ignore it on purpose.
    row.updatedAt = row.updatedAt.addSecs(60);
    tab->setStudent(row);
    drainEvents();
    // The same address, with the tracking pointer still set, shows that the card was kept.
    EXPECT_EQ(monthCard(), before.data());
    row.registrationDate = row.registrationDate.addDays(-40);
    tab->setStudent(row);
    // The tracking pointer becomes null when the old card is destroyed, so this needs both the
    // removal and a replacement.
    EXPECT_TRUE(waitUntil([&] { return before.isNull() && monthCard() != nullptr; }));
}

TEST_F(FinanceTabTest, AStudentWithoutPlansSaysSo)
{
    // Registered with an empty list of plans, so the overview has no card to show.
    StudentFinanceTab *tab = open(world.registerStudent({}));
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->findChild<QLabel *>(QStringLiteral("education-heading"))->text(), QStringLiteral("Eğitimleri"));
    EXPECT_TRUE(tab->findChild<QPushButton *>(QStringLiteral("education-add")));
    auto *empty = tab->findChild<QWidget *>(QStringLiteral("education-empty"));
    // The notice is its own widget, and its absence ends the test before its label is read.
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->findChild<QLabel *>()->text(), QStringLiteral("Kayıtlı hizmet bulunmuyor."));
    EXPECT_TRUE(tab->findChildren<EnrollmentChoiceCard *>().isEmpty());
    world.navigator->popUntilFirst();
    drainEvents();
}

TEST_F(FinanceTabTest, AnUnreadableListShowsTheErrorBlockAndRetryRecovers)
{
    const QString student = registerStudent();
    // Renaming a table makes the next query on it fail without losing its rows, and renaming it
    // back repairs it.
    auto rename = [&](const QString &from, const QString &to) {
        onWorker(world.db(), [from, to](db::Connection &c) {
            c.execute(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(from, to));
        });
    };
    rename(QStringLiteral("attendance"), QStringLiteral("attendance_away"));
    // open() isn't used here because it expects the overview, which can't appear while the table
    // is away.
    showStudentDetail(world.navigator->home(), student);
    auto *page = qobject_cast<StudentDetailPage *>(world.navigator->topContent());
    ASSERT_TRUE(page && waitUntil([&] { return page->shown() == StudentDetailPage::Shown::Card; }));
    page->selectTab(1);
    auto *tab = page->findChild<StudentFinanceTab *>();
    ASSERT_TRUE(tab);
    ASSERT_TRUE(waitUntil([&] { return tab->shown() == StudentFinanceTab::Shown::Error; }));
    // One unreadable list is enough to withhold all figures: the message says that no debt was
    // calculated, so a wrong sum isn't shown.
    EXPECT_EQ(tab->placeholderText()->text(),
              QStringLiteral("Eğitim ve finans bilgileri okunamadı. Borç hesaplanmadı."));
    auto *retry = tab->findChild<QPushButton *>(QStringLiteral("education-retry"));
    ASSERT_TRUE(retry && retry->isVisible());
    shoot(QStringLiteral("student_finance_error"));
    // The table has to be back before the click, as the retry reads it again.
    rename(QStringLiteral("attendance_away"), QStringLiteral("attendance"));
    click(retry);
    EXPECT_TRUE(waitUntil([&] { return tab->shown() == StudentFinanceTab::Shown::Overview; }));
    world.navigator->popUntilFirst();
    drainEvents();
}

TEST(StudentPlanEdit, TheDraftOfAStoredPlanTakesItsDepositPaymentAndItsWholeMonthlyDays)
{
    db::Enrollment plan;
    plan.id = QStringLiteral("e-1");
    plan.months = 3;
    // The last part isn't a number and is left out of the draft, which gives the list 8, 8.
    plan.monthlyDays = QStringLiteral("8,8,x");
    plan.totalPriceCents = 300000;
    plan.depositCents = 5000;
    plan.status = QStringLiteral("active");
    // Without any payments the deposit details fall back to cash and an empty receipt number.
    EnrollmentDraft draft = enrollmentDraftFromPlan(plan, {});
    EXPECT_EQ(draft.monthlyDays, (QList<int>{8, 8}));
    EXPECT_EQ(draft.depositMethod, QStringLiteral("cash"));
    EXPECT_EQ(draft.depositReceiptNo, QString());
    EXPECT_EQ(draft.id, QStringLiteral("e-1"));

    // A payment of the same plan with another note. It comes first in the list and must not be
    // taken for the deposit.
    db::Payment other;
    other.enrollmentId = QStringLiteral("e-1");
    other.method = QStringLiteral("card");
    other.note = QStringLiteral("Ekim");
    db::Payment deposit = other;
    deposit.method = QStringLiteral("eft_havale");
    // The deposit is recognised by this exact text, the same one that the payments() helper
    // filters out.
    deposit.note = QStringLiteral("Kayıt sırasında alınan peşinat (Kapora)");
    deposit.receiptNo = QStringLiteral("R-7");
    deposit.receiverName = QStringLiteral("Ece");
    // A second payment with the deposit note. It differs in its method, so the result shows which
    // of the two was used.
    db::Payment later = deposit;
    later.method = QStringLiteral("card");
    // The first payment with the deposit note wins: "eft_havale" is expected, neither the "card"
    // of the payment before it nor that of the one after it.
    draft = enrollmentDraftFromPlan(plan, {other, deposit, later});
    EXPECT_EQ(draft.depositMethod, QStringLiteral("eft_havale"));
    EXPECT_EQ(draft.depositReceiptNo, QStringLiteral("R-7"));
    EXPECT_EQ(draft.depositReceiverName, QStringLiteral("Ece"));
}

} // namespace

namespace {

// The tab of a student with one payment, as a screen the reading table opens.
struct PaidStudentScreen : FinanceTabTest {
    // GoogleTest declares this method pure virtual, so it needs a body before the fixture can be
    // created as an ordinary object outside a test.
    void TestBody() override {}

    // Chooses "Sil" on the payment's card.
    void askToDeleteThePayment()
    {
        // Follows the same path as the tests above: student, payment, tab, workspace, details,
        // then the menu. It stops at the confirmation and leaves it open for the caller to read.
        const QString student = registerStudent();
        AddPaymentInput payment;
        payment.amountCents = 50000;
        payment.enrollmentId = planId(student);
        payment.method = QStringLiteral("cash");
        payment.paidAt = utcNoon(2025, 9, 5);
        payment.studentId = student;
        // The payment is stored before the tab opens, and its id gives the name of the card to
        // look for.
        const QString id = await(world.db().addPayment(payment));
        StudentFinanceTab *tab = open(student);
        EnrollmentWorkspace *workspace = tab ? openPlan(tab, payment.enrollmentId) : nullptr;
        // Returns with no dialog open if the tab or the workspace didn't appear. The failed
        // expectations are already recorded by then.
        if (!workspace)
            return;
        openDetails(workspace, payment.enrollmentId);
        QWidget *card = nullptr;
        // The details are made when the section opens, so the card is waited for before its menu
        // is used.
        if (waitUntil([&] { return (card = tab->findChild<QWidget *>(QStringLiteral("payment-") + id)); }))
            choose(card->findChild<QToolButton *>(QStringLiteral("payment-menu")), QStringLiteral("Sil"));
    }

    // The world is a protected member of the fixture, so the lambda below needs this to reach the
    // window.
    QWidget *window() { return &world.window; }
};

// Each case has a name, a way to open its dialog, and the title and message expected in it. The
// lambda delays building the screen, so no widget is created while this table is being set up at
// program start.
const DialogReadingCase kFinanceTabDialogs[] = {
    {"PaymentDeletionOnTheCard",
     [] {
         // Held by a shared pointer and handed on together with its window, so that the screen can
         // outlive the lambda that made it.
         auto screen = std::make_shared<PaidStudentScreen>();
         screen->askToDeleteThePayment();
         return openOn(screen, screen->window());
     },
     QStringLiteral("Ödemeyi Sil"),
     QStringLiteral("Ödeme geri dönüşüm kutusunda korunur ve bakiye yeniden hesaplanır.")},
};

} // namespace

// Runs the shared DialogReadingTest over this table, with dialogCaseName supplying the name of
// each case. Another dialog of this tab is added as a further table entry.
INSTANTIATE_TEST_SUITE_P(FinanceTab, DialogReadingTest, ::testing::ValuesIn(kFinanceTabDialogs), dialogCaseName);
