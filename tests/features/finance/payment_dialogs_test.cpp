/*
 * Tests the new payment form, the edit form and the delete question mostly as a user meets them:
 * opened from the finance page by click or key, filled in, then checked against the payments
 * table, the receipts list and the snack bar. A save is not finished when the click returns, so
 * the tests poll with waitUntil until the row has changed or the form has gone. The helpers keep
 * one order: seed, sign in, open the page, wait for its report, then press a button. At the end a
 * table of openers hands the same dialogs to the shared dialog reading suite.
 */
#include "core/database/store/finance_report.h"
#include "core/formatters/display_text.h"
#include "core/formatters/money_text.h"
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/chip.h"
#include "core/widgets/form_text_field.h"
#include "core/widgets/searchable_dropdown.h"
#include "features/finance/finance_receipts.h"
#include "features/finance/finance_widgets.h"
#include "features/finance/payment_dialogs.h"

#include "core/widgets/dialog_reading.h"
#include "core/widgets/widget_test_util.h"
#include "finance_test_env.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

using namespace kav;
using namespace kav::test;

namespace {

// The rights needed to record a payment; with view_finance alone the page opens but its new
// payment button is disabled.
const QStringList kRights = {QStringLiteral("view_finance"), QStringLiteral("student_edit")};

template <typename W> W *shown(FinanceEnv &env, const QString &name)
{
    // The wait's own result is dropped because the pointer carries it: null means the widget did
    // not show up in time. The search starts at the window, not the page, so dialogs laid over the
    // page are found too.
    W *found = nullptr;
    waitUntil([&] { return (found = shownChild<W>(*env.window, name)) != nullptr; });
    return found;
}

// The columns of a payments row that the tests compare; deleted is true as soon as deleted_at
// holds a value, since a deletion leaves the row in the table.
struct StoredPayment {
    qint64 cents = 0;
    QString method;
    std::optional<QString> note;
    std::optional<QString> receipt;
    bool deleted = false;
};

std::optional<StoredPayment> stored(AppDatabase &database, const QString &where)
{
    // The condition is pasted into the SQL as it stands, so callers pass a whole one such as id =
    // 'p-jan10'. No matching row gives nullopt, so callers that use -> first make sure that the
    // row exists.
    return onWorker(database, [where](db::Connection &c) -> std::optional<StoredPayment> {
        auto row = c.selectOne(
            QStringLiteral("SELECT amount_cents, method, note, receipt_no, deleted_at FROM payments WHERE ") + where);
        if (!row)
            return std::nullopt;
        return StoredPayment{row->integer(QStringLiteral("amount_cents")), row->text(QStringLiteral("method")),
                             row->optionalText(QStringLiteral("note")), row->optionalText(QStringLiteral("receipt_no")),
                             row->optionalInteger(QStringLiteral("deleted_at")).has_value()};
    });
}

void saveShot(QWidget *widget, const QString &name)
{
    // The folder is relative to the directory the tests run in. The result of save is ignored, so
    // a picture that cannot be written does not fail a test.
    const QString folder = QDir::current().filePath(QStringLiteral("screenshots/finance"));
    QDir().mkpath(folder);
    widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Opens "Yeni Ödeme Al" on the seeded branch; Zeynep's plan still owes 8.600,00.
GlobalPaymentDialog *openNewPayment(FinanceEnv &env)
{
    // The rows and the rights have to be in place before the page opens, as its report and the
    // state of its buttons come from them. Null is returned when the report or the form does not
    // appear, so callers assert on the result.
    seedFinanceBranch(env.database());
    env.signIn(kRights);
    env.open();
    if (!env.settled())
        return nullptr;
    tap(env.page->newPaymentButton());
    return shown<GlobalPaymentDialog>(env, QStringLiteral("new-payment-dialog"));
}

void typeAmount(QWidget *dialog, const QString &text)
{
    // Works for both forms, as they give the amount field the same object name. The field is
    // cleared first so the typed characters do not join the amount already in it, and they go in
    // as typing, which runs the field's formatting.
    auto *edit = dialog->findChild<FormTextField *>(QStringLiteral("payment-amount"))->lineEdit();
    edit->clear();
    typeText(edit, text);
}

} // namespace

TEST(PaymentDialogsTest, AmountTextMustBeAtLeastOneKurus)
{
    FinanceEnv env;
    GlobalPaymentDialog *dialog = openNewPayment(env);
    ASSERT_TRUE(dialog);
    // The first overview of the snapshot (Zeynep) is chosen first.
    EXPECT_EQ(dialog->studentId(), QStringLiteral("s4"));
    // Zeynep's plan costs 900000 kuruş and she has paid 40000, which leaves 860000.
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("payment-remaining"))->text(),
              QStringLiteral("Seçilen hizmetin kalan tutarı: ") + financeMoney(860000));
    auto *amount = dialog->findChild<FormTextField *>(QStringLiteral("payment-amount"));
    // The first two read as 0 kuruş and the last as no amount at all; the form answers each with
    // the same error under the field.
    for (const QString &bad : {QStringLiteral("0"), QStringLiteral("0,00"), QStringLiteral("")}) {
        amount->setText(bad);
        tap(dialog->frame()->findChild<QPushButton *>(QStringLiteral("payment-submit")));
        EXPECT_EQ(amount->errorText(), QStringLiteral("Geçerli bir tutar girin.")) << bad.toStdString();
    }
    // Letters are refused while typing, leaving nothing to save.
    typeAmount(dialog, QStringLiteral("abc"));
    // Holds for either outcome of the refused letters: text that is no amount becomes -1, and a
    // zero amount is 0, both below 1.
    EXPECT_EQ(tryMoneyCents(amount->text()).value_or(-1) < 1, true);

    // Typing groups the thousands at once. The text 1.234,50 is saved as 123450 kuruş, the number
    // the query below looks for.
    typeAmount(dialog, QStringLiteral("1234,50"));
    EXPECT_EQ(amount->text(), QStringLiteral("1.234,50"));
    saveShot(env.window.get(), QStringLiteral("new_payment_dialog"));
    tap(dialog->frame()->findChild<QPushButton *>(QStringLiteral("payment-submit")));
    // Below the remaining amount: saved at once, no question.
    ASSERT_TRUE(waitUntil([&] { return stored(env.database(), QStringLiteral("amount_cents = 123450")).has_value(); }));
    // The test leaves the method alone, so cash is what the form starts with.
    EXPECT_EQ(stored(env.database(), QStringLiteral("amount_cents = 123450"))->method, QStringLiteral("cash"));
    EXPECT_TRUE(waitUntil([&] { return !shownChild<GlobalPaymentDialog>(*env.window, "new-payment-dialog"); }));
}

TEST(PaymentDialogsTest, AboveRemainingAsksAndSavesOnlyOnConfirmation)
{
    FinanceEnv env;
    GlobalPaymentDialog *dialog = openNewPayment(env);
    ASSERT_TRUE(dialog);
    // 870000 kuruş against the 860000 still owed is 10000 too much, the 100,00 lira named in the
    // question.
    typeAmount(dialog, QStringLiteral("8700"));
    auto *submit = dialog->frame()->findChild<QPushButton *>(QStringLiteral("payment-submit"));
    // Pressed by keyboard: the question's answer gives the focus back to the button.
    ASSERT_TRUE(submit);
    submit->setFocus(Qt::TabFocusReason);
    // Space presses the focused button. A mouse click would not show whether the focus had been on
    // the button before the question took it.
    QTest::keyClick(submit, Qt::Key_Space);
    drainEvents(3);
    auto *message = shown<QLabel>(env, QStringLiteral("confirm-dialog-message"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text(), QStringLiteral("Bu hizmetin kalan tutarı ") + financeMoney(860000) +
                                   QStringLiteral(". ") + financeMoney(10000) +
                                   QStringLiteral(" fazla tahsilat oluşacak. Bu tutar başka bir hizmetin borcundan "
                                                  "otomatik düşülmez. Devam edilsin mi?"));
    // While the question is open the form behind it must not accept a second submit or be closed,
    // so its button is off and its frame locked.
    EXPECT_FALSE(submit->isEnabled());
    EXPECT_TRUE(dialog->frame()->isLocked());
    saveShot(env.window.get(), QStringLiteral("new_payment_over_remaining"));

    tap(shown<QPushButton>(env, QStringLiteral("confirm-dialog-cancel")));
    // The button comes back and takes the focus only some events after the cancel, hence the wait
    // on both conditions.
    EXPECT_TRUE(waitUntil([&] { return submit->isEnabled() && QApplication::focusWidget() == submit; }));
    EXPECT_EQ(QApplication::focusWidget(), submit);
    // Cancelling must write nothing and must keep the amount, so that the user can correct it
    // instead of typing it again.
    EXPECT_FALSE(stored(env.database(), QStringLiteral("amount_cents = 870000")).has_value());
    EXPECT_EQ(dialog->findChild<FormTextField *>(QStringLiteral("payment-amount"))->text(), QStringLiteral("8.700,00"));

    // Submitting again asks again: the earlier cancel is not remembered, and only the confirmation
    // leads to the insert.
    tap(submit);
    tap(shown<QPushButton>(env, QStringLiteral("confirm-dialog-confirm")));
    ASSERT_TRUE(waitUntil([&] { return stored(env.database(), QStringLiteral("amount_cents = 870000")).has_value(); }));
    EXPECT_TRUE(waitUntil([&] { return !shownChild<GlobalPaymentDialog>(*env.window, "new-payment-dialog"); }));
}

TEST(PaymentDialogsTest, EditAndDeleteRoundTrip)
{
    FinanceEnv env;
    seedFinanceBranch(env.database());
    // The trash lists deleted records to a superadmin.
    signInUser(env.database(), QStringLiteral("u-root"), QStringLiteral("superadmin"), {kFinanceBranch}, kRights);
    env.open();
    ASSERT_TRUE(env.settled());
    // The edit and delete buttons stand in the rows of the receipts view, so the test leaves the
    // overview first.
    tap(env.page->viewChip(FinanceView::receipts));
    ASSERT_TRUE(waitUntil([&] { return !env.page->receipts()->pageRows().empty(); }));
    // The button lookups below take the first match in the page, which is meant to be this row's.
    // The payment dated February is later than p-jan10 but does not stand in front of it here.
    ASSERT_EQ(env.page->receipts()->pageRows().front().id, QStringLiteral("p-jan10"));

    tap(shownChild<QToolButton>(*env.page, QStringLiteral("finance-payment-edit")));
    auto *dialog = shown<PaymentEditDialog>(env, QStringLiteral("edit-payment-dialog"));
    ASSERT_TRUE(dialog);
    auto *amount = dialog->findChild<FormTextField *>(QStringLiteral("payment-amount"));
    EXPECT_EQ(amount->text(), QStringLiteral("200,00"));
    EXPECT_EQ(dialog->findChild<FormTextField *>(QStringLiteral("payment-note"))->text(),
              QStringLiteral("Ocak taksidi"));
    // setText puts the text in whole and skips the keystrokes; the form still has to read 1234,50
    // without a thousands dot as 123450 kuruş.
    amount->setText(QStringLiteral("1234,50"));
    auto *method = dialog->findChild<QComboBox *>(QStringLiteral("payment-method"));
    // Picks the entry by the stored code, not by its label or position, so the test does not
    // depend on the wording or order of the list.
    method->setCurrentIndex(method->findData(QStringLiteral("card")));
    saveShot(env.window.get(), QStringLiteral("edit_payment_dialog"));
    tap(dialog->frame()->findChild<QPushButton *>(QStringLiteral("payment-submit")));
    // While saving the dialog stays open whatever is clicked outside it.
    QTest::mouseClick(env.window.get(), Qt::LeftButton, {}, QPoint(5, 5));
    // The amount and the method are checked on one read of the row, so the wait ends only when
    // both changes are there together.
    ASSERT_TRUE(waitUntil([&] {
        auto row = stored(env.database(), QStringLiteral("id = 'p-jan10'"));
        return row && row->cents == 123450 && row->method == QLatin1String("card");
    }));
    // The note was not touched in the form, so saving has to carry it through unchanged.
    EXPECT_EQ(stored(env.database(), QStringLiteral("id = 'p-jan10'"))->note, QStringLiteral("Ocak taksidi"));
    EXPECT_TRUE(waitUntil([&] { return !shownChild<PaymentEditDialog>(*env.window, "edit-payment-dialog"); }));

    // Delete: "Vazgeç" keeps it, "Sil" soft-deletes it into the trash.
    ASSERT_TRUE(waitUntil([&] { return env.page->receipts()->pageRows().front().amountCents == 123450; }));
    // The page must show the saved amount before this click: a refresh of the list makes the row
    // buttons anew, and a button taken earlier could vanish.
    tap(shownChild<QToolButton>(*env.page, QStringLiteral("finance-payment-delete")));
    ASSERT_TRUE(shown<QLabel>(env, QStringLiteral("confirm-dialog-title")));
    EXPECT_EQ(shown<QLabel>(env, QStringLiteral("confirm-dialog-title"))->text(), QStringLiteral("Ödemeyi sil"));
    saveShot(env.window.get(), QStringLiteral("delete_payment_confirm"));
    tap(shown<QPushButton>(env, QStringLiteral("confirm-dialog-cancel")));
    // Read after the cancel. The row must still exist as well, since the result is used without a
    // check for nullopt.
    EXPECT_FALSE(stored(env.database(), QStringLiteral("id = 'p-jan10'"))->deleted);
    tap(shownChild<QToolButton>(*env.page, QStringLiteral("finance-payment-delete")));
    tap(shown<QPushButton>(env, QStringLiteral("confirm-dialog-confirm")));
    // The row stays in the table and only its deleted_at is set, which is why it can still be
    // looked up by id.
    ASSERT_TRUE(waitUntil([&] { return stored(env.database(), QStringLiteral("id = 'p-jan10'"))->deleted; }));

    // The test owns this query. It is declared after env, so it is destroyed before the scope and
    // the database it watches.
    std::unique_ptr<db::LiveQuery<std::vector<DeletedRecord>>> trash(env.database().watchDeletedRecords());
    trash->start();
    // The value is null until the query has delivered its first result, so the search below must
    // not start before that.
    ASSERT_TRUE(waitUntil([&] { return trash->value() != nullptr; }));
    // The trash entry shows the amount as plain kuruş, 123450, not as formatted lira, and it is
    // the edited amount rather than the seeded 20000.
    const DeletedRecord expected{QStringLiteral("payment"), QStringLiteral("p-jan10"),
                                 QStringLiteral("Ödeme • 123450 kuruş")};
    EXPECT_NE(std::find(trash->value()->begin(), trash->value()->end(), expected), trash->value()->end());
    EXPECT_TRUE(waitUntil([&] { return env.page->receipts()->pageRows().front().id != QLatin1String("p-jan10"); }));
}

// By keyboard from a row's edit button: after "Güncelle" the focus is back on that payment's
// row, though the page made the row's buttons anew to show the change, and though the list
// changed from a table to cards while the dialog was open (the window narrowed under it).
TEST(PaymentDialogsTest, AnEditGivesTheFocusBackToItsRow)
{
    // The window opens at 1280, where the list is a table. The second case narrows it in two steps
    // to 560, so the list has become cards before the form is saved.
    const struct {
        const char *name;
        std::vector<int> widthsWhileOpen;
    } cases[] = {
        {"same window", {}},
        {"narrowed to 700, then 560", {700, 560}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new env for each case, so the second one starts again from a wide window and unedited
        // payments.
        FinanceEnv env;
        seedFinanceBranch(env.database());
        env.signIn(kRights);
        env.open();
        ASSERT_TRUE(env.settled());
        env.window->activateWindow();
        // Keyboard focus belongs to the active window, so QApplication::focusWidget() tells
        // nothing useful until this window is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(env.window.get()));
        tap(env.page->viewChip(FinanceView::receipts));
        FinanceReceipts *receipts = env.page->receipts();
        ASSERT_TRUE(waitUntil([&] { return receipts->pageRows().size() > 1 && receipts->table(); }));
        // The second row is used, so a focus that merely falls to the first row does not pass. The
        // id is copied because the rows are replaced when the list refreshes.
        const QString edited = receipts->pageRows()[1].id;
        // The payment of the row (table) or card whose edit button has the focus.
        auto rowOfFocus = [&]() -> QString {
            QWidget *focus = QApplication::focusWidget();
            // Anything but an edit button comes back as a name in angle brackets, which cannot
            // equal a payment id and tells in the failure message where the focus was.
            if (!focus || focus->objectName() != QLatin1String("finance-payment-edit"))
                return QStringLiteral("<%1>").arg(focus ? focus->objectName() : QStringLiteral("none"));
            if (QTableView *table = receipts->table()) {
                // The buttons of a table row sit inside the index widget of the actions column, so
                // the row whose box contains the focused widget names the payment.
                for (int row = 0; row < table->model()->rowCount(); ++row) {
                    QWidget *box = table->indexWidget(table->model()->index(row, FinancePaymentsModel::actions));
                    if (box && box->isAncestorOf(focus))
                        return receipts->pageRows()[std::size_t(row)].id;
                }
            }
            // Cards have no model row to go by; each carries its payment id in a property instead.
            for (QWidget *card : receipts->cards())
                if (card->isAncestorOf(focus))
                    return card->property("kavPaymentId").toString();
            return QStringLiteral("<outside the rows>");
        };
        // Puts the focus on the row's edit button, and the next line makes sure that the lookup
        // above finds it there before the form opens.
        ASSERT_TRUE(receipts->focusRowButton(edited, QStringLiteral("finance-payment-edit")));
        ASSERT_EQ(rowOfFocus(), edited);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        auto *dialog = shown<PaymentEditDialog>(env, QStringLiteral("edit-payment-dialog"));
        ASSERT_TRUE(dialog);
        for (const int width : c.widthsWhileOpen) {
            // The resize happens under the open form, so the button that opened it belongs to a
            // table that gives way to cards.
            env.window->resize(width, env.window->height());
            drainEvents();
        }
        if (!c.widthsWhileOpen.empty())
            ASSERT_TRUE(waitUntil([&] { return !receipts->showsTable() && !receipts->cards().isEmpty(); }));
        // 777,00 is 77700 kuruş, the value the refreshed list is searched for below.
        dialog->findChild<FormTextField *>(QStringLiteral("payment-amount"))->setText(QStringLiteral("777,00"));
        auto *submit = dialog->frame()->findChild<QPushButton *>(QStringLiteral("payment-submit"));
        submit->setFocus(Qt::TabFocusReason);
        QTest::keyClick(submit, Qt::Key_Space);
        // Waits for the form to be gone and the new amount to be in the list, because the row gets
        // new buttons with that refresh and the focus has to survive it.
        ASSERT_TRUE(waitUntil([&] {
            const auto &rows = receipts->pageRows();
            return !shownChild<PaymentEditDialog>(*env.window, "edit-payment-dialog") &&
                   std::any_of(rows.begin(), rows.end(),
                               [&](const db::Payment &p) { return p.id == edited && p.amountCents == 77700; });
        }));
        // The result is dropped on purpose: the comparison after it reports the place of the focus
        // when the wait runs out, which a plain false would not.
        waitUntil([&] { return rowOfFocus() == edited; });
        EXPECT_EQ(rowOfFocus(), edited);
        // And in view: the page scrolled to it.
        auto inView = [] {
            QWidget *focus = QApplication::focusWidget();
            QWidget *w = focus;
            // Climbs from the focused widget to the nearest scroll area around it, or to null when
            // there is none.
            while (w && !qobject_cast<QScrollArea *>(w))
                w = w->parentWidget();
            auto *scroll = qobject_cast<QScrollArea *>(w);
            if (!focus || !scroll)
                return false;
            // Maps the button into viewport coordinates and asks for the whole of it, so a button
            // cut off at the edge does not count as in view.
            const QRect box(focus->mapTo(scroll->viewport(), QPoint(0, 0)), focus->size());
            return scroll->viewport()->rect().contains(box);
        };
        waitUntil(inView);
        EXPECT_TRUE(inView());
    }
}

TEST(PaymentDialogsTest, NewPaymentIsClosedWithoutEditRightOrPayableStudent)
{
    FinanceEnv env;
    seedFinanceBranch(env.database());
    env.signIn({QStringLiteral("view_finance")});
    env.open();
    ASSERT_TRUE(env.settled());
    EXPECT_FALSE(env.page->newPaymentButton()->isEnabled());
    // Calls the page's own entry for a new payment, past the disabled button, with a copy of the
    // current report: the refusal must not rest on the button alone.
    env.page->_newPayment(std::make_shared<const FinanceReport>(*env.page->report()));
    drainEvents(3);
    EXPECT_FALSE(shownChild<GlobalPaymentDialog>(*env.window, QStringLiteral("new-payment-dialog")));
}

TEST(PaymentDialogsTest, TheStudentListOpensWithEveryOfferedStudentInView)
{
    FinanceEnv env;
    GlobalPaymentDialog *dialog = openNewPayment(env);
    ASSERT_TRUE(dialog);
    // The form can be on show before its student list is filled, so the menu is opened only once
    // the list is ready.
    ASSERT_TRUE(waitUntil([&] { return dialog->studentsListed(); }));
    SearchableDropdown *students = dialog->studentField();
    students->openMenu(false);
    QAbstractItemView *list = students->completer()->popup();
    ASSERT_TRUE(waitUntil([&] { return list->isVisible(); }));
    drainEvents(3);
    // The list is shown in a window of its own, so the picture and the screen check below use that
    // window and not the one with the page.
    QWidget *popup = list->window();
    saveShot(popup, QStringLiteral("new_payment_student_list"));
    // The live students with a plan, in the overviews' order; archived Can is not offered.
    QStringList names;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        names << list->model()->index(row, 0).data().toString();
    // The expected names are built from the page's report, so the order is compared with what the
    // page holds and not with a fixed list; only the archived s3 is left out.
    QStringList offered;
    for (const StudentOverview &o : env.page->report()->snapshot().overviews)
        if (o.id != QStringLiteral("s3"))
            offered << o.firstName + QLatin1Char(' ') + o.lastName;
    EXPECT_EQ(names, offered);
    // Four students are seeded and one is archived. The fixed number also keeps two empty lists
    // from passing as equal.
    EXPECT_EQ(names.size(), 3);
    // Every row whole in the list's viewport, nothing to scroll to.
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        // visualRect is given in viewport coordinates, so it can be compared with the viewport's
        // rect directly. A row that is not laid out has an empty rect, which the height check
        // catches.
        const QRect shown = list->visualRect(list->model()->index(row, 0));
        EXPECT_GT(shown.height(), 0) << row;
        EXPECT_TRUE(list->viewport()->rect().contains(shown)) << row;
    }
    // The list stands on the screen the window is on.
    EXPECT_TRUE(env.window->screen()->availableGeometry().contains(popup->frameGeometry()));
    // Closes the popup before the form and the window under it are destroyed.
    popup->hide();
    drainEvents(3);
}

TEST(PaymentDialogsTest, ATypedStudentIsFoundAsTheStudentListFindsItAndChosenWithItsPlans)
{
    FinanceEnv env;
    GlobalPaymentDialog *dialog = openNewPayment(env);
    ASSERT_TRUE(dialog);
    env.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(env.window.get()));
    ASSERT_TRUE(waitUntil([&] { return dialog->studentsListed(); }));
    SearchableDropdown *students = dialog->studentField();
    auto *plans = dialog->findChild<QComboBox *>(QStringLiteral("payment-plan"));
    QAbstractItemView *list = students->completer()->popup();
    // What is typed, the names the list must then hold in order, and the student chosen by taking
    // the first of them. "ayse yil" runs from the first name into the last, and "y" also matches
    // inside a name, as in Zeynep.
    const struct {
        QString typed;
        QStringList found;
        QString student;
    } cases[] = {
        // Any of the four i's finds any of them, Turkish letters fold, the typing is trimmed.
        {QStringLiteral("isik"), {QStringLiteral("Işık Öztürk")}, QStringLiteral("s2")},
        {QStringLiteral("  ÖZTÜRK "), {QStringLiteral("Işık Öztürk")}, QStringLiteral("s2")},
        {QStringLiteral("ayse yil"), {QStringLiteral("Ayşe Yılmaz")}, QStringLiteral("s1")},
        {QStringLiteral("CELIK"), {QStringLiteral("Zeynep Çelik")}, QStringLiteral("s4")},
        {QStringLiteral("y"), {QStringLiteral("Zeynep Çelik"), QStringLiteral("Ayşe Yılmaz")}, QStringLiteral("s4")},
    };
    for (const auto &c : cases) {
        QLineEdit *edit = students->lineEdit();
        edit->setFocus(Qt::OtherFocusReason);
        // Each pass starts with the name chosen in the pass before, so the field is emptied before
        // typing.
        edit->clear();
        typeText(edit, c.typed);
        ASSERT_TRUE(waitUntil([&] { return list->isVisible(); })) << c.typed.toStdString();
        QStringList found;
        for (int row = 0; row < list->model()->rowCount(); ++row)
            found << list->model()->index(row, 0).data().toString();
        EXPECT_EQ(found, c.found) << c.typed.toStdString();
        // Down moves to the first entry and Return takes it. For "y" that is Zeynep, ahead of
        // Ayşe, as in the overviews' order.
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
        drainEvents(3);
        EXPECT_EQ(dialog->studentId(), c.student) << c.typed.toStdString();
        EXPECT_EQ(students->text(), c.found.front()) << c.typed.toStdString();
        ASSERT_GE(plans->count(), 1);
        // Choosing a student must also replace the plans on offer; a plan left from the student
        // before would book the payment on the wrong one.
        EXPECT_EQ(plans->currentData().toString(), QStringLiteral("e-") + c.student) << c.typed.toStdString();
        EXPECT_EQ(dialog->enrollmentId(), QStringLiteral("e-") + c.student);
    }
    // Typing that chooses nobody leaves the payment with the shown student.
    env.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(env.window.get()));
    students->lineEdit()->setFocus(Qt::OtherFocusReason);
    students->lineEdit()->clear();
    typeText(students->lineEdit(), QStringLiteral("Kimse"));
    // Moving the focus away ends the typing. No student matches "Kimse", so the field goes back to
    // Zeynep, whom the last case of the loop left chosen.
    dialog->findChild<FormTextField *>(QStringLiteral("payment-amount"))->lineEdit()->setFocus(Qt::TabFocusReason);
    drainEvents(3);
    EXPECT_EQ(students->text(), QStringLiteral("Zeynep Çelik"));
    EXPECT_EQ(dialog->studentId(), QStringLiteral("s4"));
}

TEST(PaymentDialogsTest, PreselectionFallsBackToOfferedStudentAndPlan)
{
    FinanceEnv env;
    seedFinanceBranch(env.database());
    env.signIn(kRights);
    env.open();
    ASSERT_TRUE(env.settled());
    // The student and plan asked for, and what the form must hold instead. s3 falls back to s4,
    // the first one offered; for s2 the foreign plan e-s1 is dropped and the own plan e-s2 taken,
    // while the student stays.
    struct Case {
        std::optional<QString> student, plan;
        QString wantStudent, wantPlan;
    };
    // s3 is archived; e-s1 is not Işık's plan.
    for (const Case &c :
         {Case{QStringLiteral("s3"), std::nullopt, QStringLiteral("s4"), QStringLiteral("e-s4")},
          Case{QStringLiteral("s2"), QStringLiteral("e-s1"), QStringLiteral("s2"), QStringLiteral("e-s2")},
          Case{QStringLiteral("s1"), QStringLiteral("e-s1"), QStringLiteral("s1"), QStringLiteral("e-s1")}}) {
        auto input = GlobalPaymentDialog::inputFor(std::make_shared<const FinanceReport>(*env.page->report()),
                                                   c.student, c.plan);
        ASSERT_TRUE(input);
        // Built on the stack with an empty context and never opened: the choice is already made in
        // the constructor, so no database or navigator is needed.
        GlobalPaymentDialog dialog(PaymentDialogContext{}, *input);
        EXPECT_EQ(dialog.studentId(), c.wantStudent);
        EXPECT_EQ(dialog.enrollmentId(), c.wantPlan);
    }
}

TEST(PaymentDialogsTest, BothFormsAreFullPagesOnSmallWindowsAndDialogsOnRoomyOnes)
{
    FinanceEnv env;
    seedFinanceBranch(env.database());
    env.signIn(kRights);
    env.open();
    ASSERT_TRUE(env.settled());
    const auto input = GlobalPaymentDialog::inputFor(std::make_shared<const FinanceReport>(*env.page->report()),
                                                     std::nullopt, std::nullopt);
    ASSERT_TRUE(input);
    // Made by hand with just the fields set here. The test looks at the layout alone and saves
    // nothing, so the payment need not match the stored row.
    db::Payment payment;
    payment.id = QStringLiteral("p-jan10");
    payment.amountCents = 20000;
    payment.method = QStringLiteral("cash");
    payment.paidAt = QDateTime::currentDateTimeUtc();
    // The sizes stand on both sides of the limit: 600 by 500 is still a dialog, while 599 in width
    // or 499 in height is enough for a full page, however large the other side is.
    const struct {
        QSize window;
        AdaptiveFormDialog::Layout layout;
    } cases[] = {
        {{1400, 900}, AdaptiveFormDialog::Layout::Alert},     {{600, 500}, AdaptiveFormDialog::Layout::Alert},
        {{599, 900}, AdaptiveFormDialog::Layout::FullScreen}, {{800, 499}, AdaptiveFormDialog::Layout::FullScreen},
        {{480, 360}, AdaptiveFormDialog::Layout::FullScreen},
    };
    for (const auto &c : cases) {
        env.window->resize(c.window);
        drainEvents();
        PaymentDialogContext context{&env.database(), env.navigator, {}};
        // Both forms are opened on the same navigator, the edit form over the new one, so one
        // window size tests the two together.
        GlobalPaymentDialog::open(context, *input);
        PaymentEditDialog::open(context, payment);
        drainEvents(3);
        const auto *created = shownChild<GlobalPaymentDialog>(*env.window, QStringLiteral("new-payment-dialog"));
        const auto *edited = shownChild<PaymentEditDialog>(*env.window, QStringLiteral("edit-payment-dialog"));
        ASSERT_TRUE(created && edited);
        for (AdaptiveFormDialog *frame : {created->frame(), edited->frame()}) {
            EXPECT_EQ(frame->layoutKind(), c.layout)
                << frame->objectName().toStdString() << " " << c.window.width() << "x" << c.window.height();
            if (c.layout == AdaptiveFormDialog::Layout::FullScreen)
                EXPECT_EQ(frame->surface()->geometry(), frame->rect());
        }
        // Takes both forms off again, so the next size starts with the page alone and the lookups
        // by name cannot find a form of the previous size.
        env.navigator->popUntilFirst();
        drainEvents(3);
    }
}

TEST(PaymentDialogsTest, AFailedSaveShowsTheErrorsFullText)
{
    FinanceEnv env;
    GlobalPaymentDialog *dialog = openNewPayment(env);
    ASSERT_TRUE(dialog);
    // 100 lira is far below the 8.600,00 owed, so the submit goes straight to the store without
    // the question about the remaining amount.
    typeAmount(dialog, QStringLiteral("100"));
    // The right is taken away while the form is open: the store refuses with a state error.
    env.signIn({QStringLiteral("view_finance")});
    tap(dialog->frame()->findChild<QPushButton *>(QStringLiteral("payment-submit")));
    // No message was expected before this save, so any text marks its end. The form must still be
    // open then, with the user's entry not lost.
    ASSERT_TRUE(waitUntil([&] { return !env.snackText().isEmpty(); }));
    EXPECT_EQ(env.snackText(), QStringLiteral("Ödeme kaydedilemedi: Bad state: Bu işlem için yetkiniz yok."));
    EXPECT_TRUE(shownChild<GlobalPaymentDialog>(*env.window, QStringLiteral("new-payment-dialog")));
    dialog->frame()->dismiss();
    drainEvents(3);

    // The edit buttons need the right back; it is taken away once more when the edit form is open.
    env.signIn(kRights);
    tap(env.page->viewChip(FinanceView::receipts));
    ASSERT_TRUE(waitUntil([&] { return !env.page->receipts()->pageRows().empty(); }));
    tap(shownChild<QToolButton>(*env.page, QStringLiteral("finance-payment-edit")));
    auto *edit = shown<PaymentEditDialog>(env, QStringLiteral("edit-payment-dialog"));
    ASSERT_TRUE(edit);
    env.signIn({QStringLiteral("view_finance")});
    tap(edit->frame()->findChild<QPushButton *>(QStringLiteral("payment-submit")));
    // Waits for the start of this message and not for any text, because the one from the failed
    // new payment could still be showing.
    ASSERT_TRUE(waitUntil([&] { return env.snackText().startsWith(QStringLiteral("Ödeme güncellenemedi")); }));
    EXPECT_EQ(env.snackText(), QStringLiteral("Ödeme güncellenemedi: Bad state: Bu işlem için yetkiniz yok."));
}

TEST(PaymentDialogsTest, TheEditFormsAmountFormatsTypingAndStartsUngrouped)
{
    FinanceEnv env;
    seedFinanceBranch(env.database());
    env.signIn(kRights);
    env.open();
    ASSERT_TRUE(env.settled());
    tap(env.page->viewChip(FinanceView::receipts));
    ASSERT_TRUE(waitUntil([&] { return !env.page->receipts()->pageRows().empty(); }));
    tap(shownChild<QToolButton>(*env.page, QStringLiteral("finance-payment-edit")));
    auto *dialog = shown<PaymentEditDialog>(env, QStringLiteral("edit-payment-dialog"));
    ASSERT_TRUE(dialog);
    auto *amount = dialog->findChild<FormTextField *>(QStringLiteral("payment-amount"));
    EXPECT_EQ(amount->text(), QStringLiteral("200,00"));
    // The thousands get a dot, a single decimal is filled up to two, and a letter is dropped,
    // leaving 1 to be shown as 1,00.
    const struct {
        const char *typed;
        const char *shown;
    } cases[] = {{"1234,50", "1.234,50"}, {"12,5", "12,50"}, {"1a", "1,00"}};
    for (const auto &c : cases) {
        // Real typing matters here, since the formatting under test happens while the text is
        // entered.
        typeAmount(dialog, QString::fromUtf8(c.typed));
        EXPECT_EQ(amount->text(), QString::fromUtf8(c.shown)) << c.typed;
    }
}

namespace {

const QString kAmountField = QStringLiteral("Ödeme Tutarı (₺) *");
const QString kNoAmount = QStringLiteral("Geçerli bir tutar girin.");

// The new payment form with the amount typed (none when empty) and "Ödemeyi Onayla" pressed.
OpenDialog submitNewPayment(const QString &amount, const QStringList &rightsAtSave = kRights)
{
    // The env is held by a shared_ptr that goes into the returned dialog, so the window is still
    // there when the suite reads it after this function has ended.
    auto env = std::make_shared<FinanceEnv>();
    GlobalPaymentDialog *dialog = openNewPayment(*env);
    if (!dialog)
        return {};
    typeAmount(dialog, amount);
    // The rights change only now, because the form could not have been opened without
    // student_edit. With the default the same rights are simply set again.
    env->signIn(rightsAtSave);
    tap(dialog->frame()->findChild<QPushButton *>(QStringLiteral("payment-submit")));
    return openOn(env, env->window.get());
}

// The receipts list's first payment, with its row button `button` pressed.
std::shared_ptr<FinanceEnv> pressOnFirstReceipt(const QString &button)
{
    // Returns null when the page does not settle or the list stays empty, so callers check it
    // before they look for a dialog.
    auto env = std::make_shared<FinanceEnv>();
    seedFinanceBranch(env->database());
    env->signIn(kRights);
    env->open();
    if (!env->settled())
        return nullptr;
    tap(env->page->viewChip(FinanceView::receipts));
    if (!waitUntil([&] { return !env->page->receipts()->pageRows().empty(); }))
        return nullptr;
    // Takes the first button of that name in the page. The env is returned without waiting for the
    // dialog, which is left to the caller.
    tap(shownChild<QToolButton>(*env->page, button));
    return env;
}

// After the name and the opener, a row gives the title, the message, the label of the field in
// error, that field's error and the snack bar text, with {} or nothing where there is none. An
// opener runs only when it is called, so no window is built while the table is set up.
const DialogReadingCase kFinanceDialogs[] = {
    {"NewPaymentWithoutAmount",
     [] { return submitNewPayment({}); },
     QStringLiteral("Yeni Ödeme Al"),
     {},
     kAmountField,
     kNoAmount},
    {"NewPaymentAboveTheRemainingAmount", [] { return submitNewPayment(QStringLiteral("8700")); },
     QStringLiteral("Kalan tutarın üzerinde tahsilat"),
     QStringLiteral("Bu hizmetin kalan tutarı ") + financeMoney(860000) + QStringLiteral(". ") + financeMoney(10000) +
         QStringLiteral(" fazla tahsilat oluşacak. Bu tutar başka bir hizmetin borcundan otomatik düşülmez. Devam "
                        "edilsin mi?")},
    {"NewPaymentRefusedByTheStore",
     [] {
         OpenDialog open = submitNewPayment(QStringLiteral("100"), {QStringLiteral("view_finance")});
         // The refusal arrives some time after the click, so the opener waits for the message
         // before handing the form over. The cast takes the env back out of the screen handle that
         // submitNewPayment filled.
         waitUntil([&] { return !static_cast<FinanceEnv *>(open.screen.get())->snackText().isEmpty(); });
         return open;
     },
     QStringLiteral("Yeni Ödeme Al"),
     {},
     {},
     {},
     QStringLiteral("Ödeme kaydedilemedi: Bad state: Bu işlem için yetkiniz yok.")},
    {"EditedPaymentWithoutAmount",
     [] {
         auto env = pressOnFirstReceipt(QStringLiteral("finance-payment-edit"));
         auto *dialog = env ? shown<PaymentEditDialog>(*env, QStringLiteral("edit-payment-dialog")) : nullptr;
         if (!dialog)
             return OpenDialog{};
         // An empty text just clears the field, which started with the payment's stored amount.
         typeAmount(dialog, {});
         tap(dialog->frame()->findChild<QPushButton *>(QStringLiteral("payment-submit")));
         return openOn(env, env->window.get());
     },
     QStringLiteral("Ödemeyi Düzenle"),
     {},
     QStringLiteral("Tutar (₺) *"),
     QStringLiteral("Geçerli tutar girin.")},
    {"PaymentDeletion",
     [] {
         // Pressing delete brings up the question alone. It is not confirmed here, so the payment
         // stays as seeded.
         auto env = pressOnFirstReceipt(QStringLiteral("finance-payment-delete"));
         if (!env || !shown<QLabel>(*env, QStringLiteral("confirm-dialog-title")))
             return OpenDialog{};
         return openOn(env, env->window.get());
     },
     QStringLiteral("Ödemeyi sil"),
     QStringLiteral("Bu ödeme iptal edilecek ve bakiye tekrar borç olarak yansıtılacaktır. Kayıt veritabanından kalıcı "
                    "olarak silinmez; çöp kutusundan geri yüklenebilir.")},
};

} // namespace

// Runs the suite once for each row of the table; dialogCaseName supplies the test names, so the
// names in the rows have to differ.
INSTANTIATE_TEST_SUITE_P(Finance, DialogReadingTest, ::testing::ValuesIn(kFinanceDialogs), dialogCaseName);
