/*
 * Exercises the payment calendar of the finance page, from the month layout through the day totals
 * to the dialog a day opens. Each test seeds the database, signs in with chosen permissions, opens
 * the page in January 2027 and moves on to February, where payments lie close to midnight, share a
 * day or belong to a student of another branch. Amounts are stored in cents, shown in whole lira
 * on the cells and with two decimals in the dialog. Seeding comes before opening, apart from one
 * payment added later to see the open calendar follow.
 */
#include "core/formatters/display_text.h"
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/chip.h"
#include "core/widgets/month_grid.h"
#include "features/finance/finance_calendar.h"
#include "features/finance/finance_filter_card.h"
#include "features/home/home_widgets.h"

#include "core/widgets/widget_test_util.h"
#include "finance_test_env.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollArea>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;

namespace {

// Ayşe, Işık and Zeynep are live, Can is archived (today is 10 January 2027). In
// February: two payments just either side of midnight, two on the 10th, and one of
// a student of another branch booked to this one. Işıl registered at 00:15 on 1 February.
void seedCalendar(FinanceEnv &env)
{
    seedFinanceBranch(env.database());
    const QString other = QStringLiteral("00000000-0000-4000-8000-0000000000b2");
    onWorker(env.database(), [other](db::Connection &c) {
        c.execute(QStringLiteral("INSERT INTO branches (id, name, code) VALUES (?, 'Kadıköy', 'KDK')"), {other});
    });
    // k1 belongs to the other branch while a payment below is booked to this one, which is how the
    // day dialog comes to list a payment without a student's name.
    seedStudents(env.database(), {{QStringLiteral("k1"), QStringLiteral("Deniz"), QStringLiteral("Ak"), false, other}});
    onWorker(env.database(), [](db::Connection &c) {
        // In UTC this is still 31 January, so the dialog for 1 February finds Işıl only if days
        // are cut by local time.
        const QDateTime registered = localTime(2027, 2, 1, 0, 15);
        auto row = db::StudentsCompanion::insert(QStringLiteral("s5"), kFinanceBranch, QStringLiteral("Işıl"),
                                                 QStringLiteral("Kara"), registered, registered);
        row.registrationDate = registered;
        db::StudentsTable().insert(c, row);
    });
    // Amounts are in cents. On 1 February 15000 + 2500 + 1000 make 18500, shown as ₺185 for three
    // payments; c-late, at 23:30 the evening before, stays out. On the 10th 100000 + 23450 make
    // 123450.
    seedPayments(env.database(), {{QStringLiteral("c-midnight"), QStringLiteral("s1"), 15000, QStringLiteral("cash"),
                                   localTime(2027, 2, 1, 0, 30), text("Mert Kaya"), std::nullopt, std::nullopt},
                                  {QStringLiteral("c-late"), QStringLiteral("s4"), 10000, QStringLiteral("cash"),
                                   localTime(2027, 1, 31, 23, 30), std::nullopt, std::nullopt, std::nullopt},
                                  {QStringLiteral("c-archived"), QStringLiteral("s3"), 2500, QStringLiteral("card"),
                                   localTime(2027, 2, 1, 11), std::nullopt, std::nullopt, std::nullopt},
                                  {QStringLiteral("c-stranger"), QStringLiteral("k1"), 1000, QStringLiteral("card"),
                                   localTime(2027, 2, 1, 15), text("Selin Tan"), std::nullopt, std::nullopt},
                                  {QStringLiteral("c-10a"), QStringLiteral("s1"), 100000, QStringLiteral("cash"),
                                   localTime(2027, 2, 10, 9), std::nullopt, std::nullopt, std::nullopt},
                                  {QStringLiteral("c-10b"), QStringLiteral("s2"), 23450, QStringLiteral("card"),
                                   localTime(2027, 2, 10, 16), std::nullopt, std::nullopt, std::nullopt}});
}

FinanceCalendar *openCalendar(FinanceEnv &env, QSize size = {1280, 900})
{
    env.open(size);
    // Null tells the caller that the page did not settle; the tests assert on it before they use
    // the calendar.
    if (!env.settled())
        return nullptr;
    tap(env.page->viewChip(FinanceView::calendar));
    return env.page->calendar();
}

// The column (0 = Monday) the day's cell stands in.
int columnOf(const MonthGrid &grid, int day)
{
    // Compares positions and not dates, so a wrongly laid out grid is caught: the column is that
    // of the weekday label whose width covers the middle of the cell. Weekday 1 gives column 0,
    // and -1 means that no label covers it.
    const int x = grid.dayCell(day)->geometry().center().x();
    for (int weekday = 1; weekday <= 7; ++weekday) {
        const auto *head = grid.findChild<QLabel *>(QStringLiteral("month-weekday-%1").arg(weekday));
        if (head->geometry().left() <= x && x <= head->geometry().right())
            return weekday - 1;
    }
    return -1;
}

QStringList rowTexts(const QListView *list)
{
    // Reads the accessible text from the model, so rows count even when they are scrolled out of
    // view.
    QStringList out;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        out << list->model()->index(row, 0).data(Qt::AccessibleTextRole).toString();
    return out;
}

} // namespace

TEST(FinanceCalendarTest, MonthsLayOutFromTheirFirstWeekdayAcrossYearEnds)
{
    FinanceEnv env;
    seedCalendar(env);
    env.signIn({QStringLiteral("view_finance")});
    FinanceCalendar *calendar = openCalendar(env);
    ASSERT_TRUE(calendar && calendar->isVisible());
    EXPECT_EQ(env.page->calendarMonth(), QDate(2027, 1, 1));
    EXPECT_EQ(calendar->grid()->findChild<QLabel *>(QStringLiteral("month-weekday-1"))->text(), QStringLiteral("Pzt"));

    // Each row starts from the month the row before left, beginning at January 2027. The number of
    // cells is the blanks plus the days, filled up to whole weeks: November has 6 + 30 = 36, hence
    // 42, December 1 + 31 = 32, hence 35, and February 0 + 28 stays 28.
    const struct {
        QToolButton *button;
        const char *title;
        int firstColumn;
        int cells;
    } steps[] = {
        {calendar->previousButton(), "Ödeme Takvimi • Aralık 2026", 1, 35},
        // November 2026 starts on a Sunday: six blanks before it.
        {calendar->previousButton(), "Ödeme Takvimi • Kasım 2026", 6, 42},
        {calendar->nextButton(), "Ödeme Takvimi • Aralık 2026", 1, 35},
        {calendar->nextButton(), "Ödeme Takvimi • Ocak 2027", 4, 35},
        // February 2027 starts on a Monday and fills exactly four weeks.
        {calendar->nextButton(), "Ödeme Takvimi • Şubat 2027", 0, 28},
    };
    for (const auto &step : steps) {
        tap(step.button);
        // columnOf reads widget geometry, so the new month's layout has to be done first.
        drainEvents();
        SCOPED_TRACE(step.title);
        EXPECT_EQ(calendar->titleLabel()->text(), QString::fromUtf8(step.title));
        EXPECT_EQ(calendar->grid()->cellCount(), step.cells);
        EXPECT_EQ(columnOf(*calendar->grid(), 1), step.firstColumn);
    }
    EXPECT_EQ(env.page->calendarMonth(), QDate(2027, 2, 1));
    // The month survives a view switch.
    tap(env.page->viewChip(FinanceView::overview));
    tap(env.page->viewChip(FinanceView::calendar));
    EXPECT_EQ(calendar->titleLabel()->text(), QStringLiteral("Ödeme Takvimi • Şubat 2027"));
}

TEST(FinanceCalendarTest, DaysSumTheirLocalPaymentsWhateverThePaymentFilters)
{
    FinanceEnv env;
    seedCalendar(env);
    env.signIn({QStringLiteral("view_finance"), QStringLiteral("student_edit")});
    FinancePage &page = env.open();
    ASSERT_TRUE(env.settled());
    // A search and a narrow period on the payments list leave the calendar alone.
    tap(page.viewChip(FinanceView::receipts));
    typeText(page.filterCard()->searchField(), QStringLiteral("zzz"));
    // The search takes effect after a pause in the typing, and moving the test clock by that pause
    // avoids a real wait. The assertion on the empty list then proves that the filter is in force;
    // without it the calendar checks would say nothing about filters.
    env.clock.advance(FinancePage::searchDebounceMs);
    drainEvents();
    ASSERT_TRUE(page.filteredPayments().empty());
    tap(page.viewChip(FinanceView::calendar));
    FinanceCalendar *calendar = page.calendar();
    tap(calendar->nextButton());

    struct Case {
        int day;
        const char *mark;
        const char *detail;
    };
    // 00:30 on the 1st is stored in UTC on the day before and counts on the 1st; 23:30
    // on 31 January stays in January. 1.234,50 rounds half up to ₺1.235.
    for (const Case &c : {Case{1, "₺185", "3 ödeme"}, Case{10, "₺1.235", "2 ödeme"}, Case{2, "", ""}}) {
        MonthGridDay *cell = calendar->grid()->dayCell(c.day);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->objectName(), QStringLiteral("calendar-day-%1").arg(c.day));
        EXPECT_EQ(cell->cell().mark, QString::fromUtf8(c.mark)) << c.day;
        EXPECT_EQ(cell->cell().detail, QString::fromUtf8(c.detail)) << c.day;
        // c.mark doubles as the flag for a day with payments: its first character is the
        // terminating zero when the text is empty, which selects the slate background.
        EXPECT_EQ(cell->cell().background, QColor(*c.mark ? colors::green50 : colors::slate100)) << c.day;
    }
    EXPECT_EQ(calendar->grid()->dayCell(1)->accessibleName(), QStringLiteral("01.02.2027: ₺185, 3 ödeme"));
    QDir().mkpath(QStringLiteral("screenshots/finance"));
    env.window->grab().save(QStringLiteral("screenshots/finance/calendar_wide.png"));

    tap(calendar->previousButton());
    // The 10000 cents of c-late, alone on the 31st. The ₺200 on the 10th is not among the payments
    // seedCalendar lists itself.
    EXPECT_EQ(calendar->grid()->dayCell(31)->cell().mark, QStringLiteral("₺100"));
    EXPECT_EQ(calendar->grid()->dayCell(10)->cell().mark, QStringLiteral("₺200"));

    // A payment taken elsewhere shows at once.
    AddPaymentInput input;
    input.studentId = QStringLiteral("s4");
    input.enrollmentId = QStringLiteral("e-s4");
    input.amountCents = 5050;
    input.method = QStringLiteral("cash");
    input.paidAt = localTime(2027, 1, 31, 12);
    await(env.database().addPayment(input));
    // The test asks for no reload; the calendar has to follow the database. 10000 + 5050 make
    // 15050 cents, and ₺150,50 rounds up to ₺151. The cell is looked up on every poll, so it
    // doesn't matter if an update replaces it.
    ASSERT_TRUE(waitUntil([&] { return calendar->grid()->dayCell(31)->cell().mark == QStringLiteral("₺151"); }));
    EXPECT_EQ(calendar->grid()->dayCell(31)->cell().detail, QStringLiteral("2 ödeme"));
}

TEST(FinanceCalendarTest, DayDialogListsTheDaysPaymentsAndRegistrations)
{
    FinanceEnv env;
    env.withStudentPage = true;
    seedCalendar(env);
    env.signIn({QStringLiteral("view_finance")});
    FinanceCalendar *calendar = openCalendar(env);
    ASSERT_TRUE(calendar);
    tap(calendar->nextButton());
    tap(calendar->grid()->dayCell(1));

    auto *dialog = shownChild<AdaptiveFormDialog>(*env.window, QStringLiteral("finance-day-dialog"));
    ASSERT_TRUE(dialog);
    auto *view = qobject_cast<FinanceDayView *>(dialog->content());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->tabs()->tabText(0), QStringLiteral("Tahsilatlar (3)"));
    EXPECT_EQ(view->tabs()->tabText(1), QStringLiteral("Yeni Kayıt (1)"));
    EXPECT_EQ(view->tabs()->currentIndex(), 0);
    // Newest first: the other branch's student has no name here, Can is archived.
    ASSERT_TRUE(view->paymentList());
    // The times 15:00, 11:00 and 00:30 give this order. After the dot stands the name entered with
    // the payment, or a dash when there is none.
    EXPECT_EQ(rowTexts(view->paymentList()),
              (QStringList{QStringLiteral("Öğrenci kaydı bulunamadı, ₺10,00 • Selin Tan"),
                           QStringLiteral("Can Er, ₺25,00 • -"), QStringLiteral("Ayşe Yılmaz, ₺150,00 • Mert Kaya")}));
    env.window->grab().save(QStringLiteral("screenshots/finance/calendar_day_wide.png"));

    // Rows of students who are not live and active open nothing; Ayşe's opens her page above the dialog.
    QListView *list = view->paymentList();
    // Clicks go to the viewport at the row's middle, as a list view takes its mouse events there.
    for (int row : {0, 1})
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(row, 0)).center());
    drainEvents();
    EXPECT_TRUE(env.openedStudents.isEmpty());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(2, 0)).center());
    drainEvents();
    EXPECT_EQ(env.openedStudents, QStringList{QStringLiteral("s1")});
    // The finance page, the dialog and the student page on top; pop() takes off the last and the
    // dialog must still be there.
    EXPECT_EQ(env.navigator->depth(), 3);
    env.navigator->pop();
    drainEvents();
    ASSERT_TRUE(dialog->isVisible());

    QTest::mouseClick(view->tabs(), Qt::LeftButton, {}, view->tabs()->tabRect(1).center());
    drainEvents();
    ASSERT_TRUE(view->registrationList() && view->registrationList()->isVisible());
    EXPECT_EQ(rowTexts(view->registrationList()), QStringList{QStringLiteral("Işıl Kara")});
    tap(shownChild<QWidget>(*dialog, QStringLiteral("finance-day-close")));
    EXPECT_FALSE(shownChild<AdaptiveFormDialog>(*env.window, QStringLiteral("finance-day-dialog")));

    // A day without payments opens too, with empty lists.
    tap(calendar->grid()->dayCell(2));
    // The first dialog has been closed, so dialog and view are fetched anew; list still belongs to
    // the old one and must not be used from here on.
    dialog = shownChild<AdaptiveFormDialog>(*env.window, QStringLiteral("finance-day-dialog"));
    ASSERT_TRUE(dialog);
    view = qobject_cast<FinanceDayView *>(dialog->content());
    EXPECT_EQ(view->tabs()->tabText(0), QStringLiteral("Tahsilatlar (0)"));
    EXPECT_TRUE(shownChild<QLabel>(*dialog, QStringLiteral("finance-day-no-payments")));
    EXPECT_EQ(view->tabs()->tabText(1), QStringLiteral("Yeni Kayıt (0)"));
}

TEST(FinanceCalendarTest, NarrowWindowShowsTheSameMonthAndDay)
{
    FinanceEnv env;
    seedCalendar(env);
    env.signIn({QStringLiteral("view_finance")});
    FinanceCalendar *calendar = openCalendar(env, {420, 860});
    ASSERT_TRUE(calendar);
    tap(calendar->nextButton());
    EXPECT_EQ(calendar->grid()->dayCell(10)->cell().mark, QStringLiteral("₺1.235"));
    // A narrow window may squeeze the columns but not the rows; one pixel below cellHeight is
    // tolerated.
    EXPECT_GE(calendar->grid()->dayCell(10)->height(), FinanceCalendar::cellHeight - 1);
    // The grid may lie outside the visible part at this size; scrolling to it first puts it on the
    // picture.
    env.page->findChild<QScrollArea *>(QStringLiteral("finance-scroll"))->ensureWidgetVisible(calendar->grid());
    drainEvents();
    QDir().mkpath(QStringLiteral("screenshots/finance"));
    env.window->grab().save(QStringLiteral("screenshots/finance/calendar_narrow.png"));
    tap(calendar->grid()->dayCell(10));
    auto *dialog = shownChild<AdaptiveFormDialog>(*env.window, QStringLiteral("finance-day-dialog"));
    ASSERT_TRUE(dialog);
    // These are c-10a and c-10b, the same two that make up the ₺1.235 in the cell.
    EXPECT_EQ(qobject_cast<FinanceDayView *>(dialog->content())->tabs()->tabText(0), QStringLiteral("Tahsilatlar (2)"));
    env.window->grab().save(QStringLiteral("screenshots/finance/calendar_day_narrow.png"));
}
