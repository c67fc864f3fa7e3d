/*
 * Checks the finance page's list of students with open balances: its order, total, search, payment
 * button, query card, row batches and pager. Most tests seed a database through FinanceEnv, sign
 * in with chosen rights, open the page and then act on its widgets, so seeding and signing in come
 * before open(). The page keeps the chosen student and the page number in debtorState(), which the
 * tests read back after a choice or a key. The row batch test does without page and database and
 * hands a report it built itself to setData().
 */
#include "core/database/store/finance_report.h"
#include "core/formatters/display_text.h"
#include "core/widgets/chip.h"
#include "core/widgets/record_card.h"
#include "core/widgets/row_batches.h"
#include "features/finance/finance_debtors.h"
#include "features/finance/finance_widgets.h"
#include "features/finance/payment_dialogs.h"

#include "core/widgets/widget_test_util.h"
#include "finance_test_env.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;

namespace {

// Zeynep owes exactly 1 kuruş, Işık nothing, Ayşe 8.700,00 and has a phone.
void seedDebts(FinanceEnv &env)
{
    seedFinanceBranch(env.database());
    // The amounts leave the balances the tests count on: 860000 open less 859999 paid is 1 for s4,
    // and 851000 paid in full is 0 for s2. A change to the branch's prices has to be carried over
    // here.
    seedPayments(env.database(), {{QStringLiteral("p-s4-rest"), QStringLiteral("s4"), 859999, QStringLiteral("cash"),
                                   localTime(2027, 1, 2, 10), std::nullopt, std::nullopt, std::nullopt},
                                  {QStringLiteral("p-s2-rest"), QStringLiteral("s2"), 851000, QStringLiteral("cash"),
                                   localTime(2027, 1, 2, 11), std::nullopt, std::nullopt, std::nullopt}});
    // The digit search for "1234" finds s1 by the middle of this number, 532 1234 567.
    onWorker(env.database(), [](db::Connection &c) {
        c.execute(QStringLiteral("UPDATE students SET phone = '5321234567' WHERE id = 's1'"));
    });
}

} // namespace

TEST(FinanceDebtorsTest, ListsOpenBalancesLargestFirstAndSearchFoldsLetters)
{
    FinanceEnv env;
    seedDebts(env);
    env.signIn({QStringLiteral("view_finance"), QStringLiteral("student_edit")});
    env.open();
    ASSERT_TRUE(env.settled());
    tap(env.page->viewChip(FinanceView::debtors));
    FinanceDebtors *view = env.page->debtors();
    ASSERT_TRUE(view && view->isVisible());
    EXPECT_EQ(view->shownIds(), (QStringList{QStringLiteral("s1"), QStringLiteral("s4")}));
    // 870000 for s1 and 1 for s4; s2 adds nothing.
    EXPECT_EQ(view->totalLabel()->text(), QStringLiteral("Filtrelenen açık bakiye: ") + financeMoney(870001));
    QDir().mkpath(QStringLiteral("screenshots/finance"));
    env.window->grab().save(QStringLiteral("screenshots/finance/debtors_wide.png"));

    struct Case {
        const char *typed;
        QStringList ids;
    };
    // The names are typed without their Turkish letters and in another case; "1234" is a run of
    // phone digits. "isik" does match Işık, who has no open balance, so the list stays empty.
    for (const Case &c : {Case{"ayse", {QStringLiteral("s1")}}, Case{"1234", {QStringLiteral("s1")}},
                          Case{"CELIK", {QStringLiteral("s4")}}, Case{"isik", {}}}) {
        view->searchField()->clear();
        typeText(view->searchField(), QString::fromUtf8(c.typed));
        drainEvents(3);
        EXPECT_EQ(env.page->debtors()->shownIds(), c.ids) << c.typed;
    }
    // Holds only while "isik", the last case, is still in the field.
    EXPECT_TRUE(shownChild<QLabel>(*env.page, QStringLiteral("debtor-empty")));

    // "Ödeme Al" opens the new payment on that student.
    view->searchField()->clear();
    // With s4 the only row left, the "debtor-pay" button found by name is its own; unfiltered, s1
    // would come first.
    typeText(view->searchField(), QStringLiteral("zeynep"));
    drainEvents(3);
    tap(shownChild<QPushButton>(*env.page, QStringLiteral("debtor-pay")));
    auto *dialog = shownChild<GlobalPaymentDialog>(*env.window, QStringLiteral("new-payment-dialog"));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->studentId(), QStringLiteral("s4"));
}

TEST(FinanceDebtorsTest, QueryCardFollowsTheChosenStudent)
{
    FinanceEnv env;
    seedDebts(env);
    env.signIn({QStringLiteral("view_finance")});
    env.open({420, 800});
    ASSERT_TRUE(env.settled());
    tap(env.page->viewChip(FinanceView::debtors));
    QComboBox *box = env.page->debtors()->studentBox();
    EXPECT_EQ(box->itemText(0), QStringLiteral("Öğrenci seçin"));
    // Işık owes nothing and still gets the card.
    box->setCurrentIndex(box->findData(QStringLiteral("s2")));
    // Qt emits activated() for a choice made by the user, not for setCurrentIndex(), so the test
    // has to emit it.
    emit box->activated(box->currentIndex());
    drainEvents(3);
    EXPECT_EQ(env.page->debtorState().student, QStringLiteral("s2"));
    EXPECT_TRUE(shownChild<QWidget>(*env.page, QStringLiteral("debtor-query-card")));
    // Without the edit right "Ödeme Al" is disabled.
    for (QPushButton *pay : env.page->findChildren<QPushButton *>(QStringLiteral("debtor-pay")))
        EXPECT_FALSE(pay->isEnabled());
    env.window->grab().save(QStringLiteral("screenshots/finance/debtors_narrow.png"));
}

// A page's rows come a few per turn, in the order of the page; a search typed meanwhile
// shows its own rows only, none left over from the page before.
TEST(FinanceDebtorsTest, APagesRowsFollowInItsOrderAndANewSearchDropsTheRest)
{
    ensureTheme();
    FinanceSnapshot snapshot;
    snapshot.branchId = QStringLiteral("b1");
    const QStringList firstNames = {QStringLiteral("Ayşe"), QStringLiteral("Işık")};
    // Even numbers are Ayşe and odd ones Işık, 12 each. Balances climb in steps of 7 from 1000 to
    // 1161 at s23, with no ties, so largest first means s23 down to s0.
    for (int i = 0; i < 24; ++i) {
        StudentOverview s;
        s.id = QStringLiteral("s%1").arg(i);
        s.firstName = firstNames[i % 2];
        s.lastName = QStringLiteral("Öğrenci %1").arg(i);
        s.educationStatus = QStringLiteral("active");
        s.balanceCents = 1000 + 7 * i;
        snapshot.overviews.push_back(s);
    }
    auto report = std::make_shared<const FinanceReport>(std::move(snapshot));
    QWidget window;
    window.resize(900, 700);
    auto *layout = new QVBoxLayout(&window);
    auto *view = new FinanceDebtors({});
    layout->addWidget(view);
    window.show();
    drainEvents();

    // Reads the cards in the order of the widget tree, so a leftover, missing or misplaced row
    // makes the lists differ.
    auto shownTitles = [&] {
        QStringList titles;
        for (RecordCard *row : view->findChildren<RecordCard *>(QStringLiteral("debtor-row")))
            titles << row->titleLabel()->text();
        return titles;
    };
    auto titlesOf = [&](const QStringList &ids) {
        QStringList titles;
        for (const QString &id : ids) {
            const StudentOverview &s = report->studentById()[id];
            titles << s.firstName + QLatin1Char(' ') + s.lastName;
        }
        return titles;
    };

    FinanceDebtorState state;
    view->setData(report, state);
    ASSERT_EQ(view->shownIds().size(), 24);
    EXPECT_EQ(view->shownIds().first(), QStringLiteral("s23"));
    // The first batch stands as soon as setData() returns, with the rest still to come. That needs
    // rowsPerTurn to be below 24, or the search would have nothing to interrupt.
    EXPECT_EQ(shownTitles(), titlesOf(view->shownIds().mid(0, RowBatches::rowsPerTurn)));
    ASSERT_TRUE(view->rows()->pending());
    drainEvents(1);

    state.search = QStringLiteral("isik");
    view->setData(report, state);
    ASSERT_EQ(view->shownIds().size(), 12);
    ASSERT_TRUE(waitUntil([&] { return !view->rows()->pending(); }));
    drainEvents();
    EXPECT_EQ(shownTitles(), titlesOf(view->shownIds()));
}

// Space on the pager's buttons turns the pages; the focus stays on the pager, on the
// other button where the pressed one is off at the list's end.
TEST(FinanceDebtorsTest, ThePagerKeepsTheKeyboardFocusAcrossPages)
{
    FinanceEnv env;
    std::vector<SeedStudent> students;
    // At 25 rows a page, 60 students make pages of 25, 25 and 10, numbered 0 to 2, so the middle
    // page has a neighbour on both sides.
    for (int i = 0; i < 60; ++i)
        students.push_back({QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("Öğrenci"),
                            QStringLiteral("No %1").arg(i)});
    seedStudents(env.database(), students);
    env.signIn({QStringLiteral("view_finance")});
    env.open();
    ASSERT_TRUE(env.settled());
    // QApplication::focusWidget() is null while no window of the application is active, so the
    // focus checks depend on this wait.
    env.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(env.window.get()));
    tap(env.page->viewChip(FinanceView::debtors));
    FinanceDebtors *view = env.page->debtors();
    ASSERT_TRUE(view && waitUntil([&] { return view->shownIds().size() == 25; }));
    view->pager()->nextButton()->setFocus(Qt::TabFocusReason);
    // From page 0: forward to 1 keeps the focus on next; forward to 2, the last page, moves it to
    // previous; back to 1 keeps it there; back to 0 moves it to next again.
    const struct {
        bool next;
        int page;
        const char *focused;
    } steps[] = {
        {true, 1, "pager-next"}, {true, 2, "pager-previous"}, {false, 1, "pager-previous"}, {false, 0, "pager-next"}};
    for (const auto &step : steps) {
        // The key goes to whatever holds the focus, so each step also depends on where the one
        // before left it.
        QWidget *before = QApplication::focusWidget();
        ASSERT_TRUE(before);
        QTest::keyClick(before, Qt::Key_Space);
        ASSERT_TRUE(waitUntil([&] { return env.page->debtorState().page == step.page; })) << step.page;
        drainEvents(5);
        QWidget *now = QApplication::focusWidget();
        ASSERT_TRUE(now) << step.page;
        EXPECT_EQ(now->objectName(), QString::fromLatin1(step.focused)) << step.page;
        EXPECT_TRUE(view->pager()->isAncestorOf(now)) << step.page;
    }
}
