/*
 * Checks the finance page's list of planned instalments: how a plan is split into due dates and
 * open amounts, how overdue money is sorted by age, and how filters, search and paging narrow the
 * list. The tests seed plans and set the clock first, then open the page on the dues view and
 * compare its rows as short strings. The panel lives only as long as its view is chosen, while the
 * report behind it stays with the page. Leaving the view therefore resets filter and search, but a
 * payment that changes the data does not.
 */
#include "core/database/store/finance_report.h"
#include "core/formatters/display_text.h"
#include "core/widgets/chip.h"
#include "features/finance/finance_instalments.h"
#include "features/finance/finance_widgets.h"
#include "features/finance/payment_dialogs.h"

#include "core/widgets/widget_test_util.h"
#include "finance_test_env.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;

namespace {

// One student with one plan. The amounts are in kuruş, so 1000 is 10,00 TL; months of 0 make an
// open-ended plan, which gets no instalments.
struct SeedPlan {
    QString student;
    QString firstName;
    QString lastName;
    qint64 months;
    qint64 priceCents;
    // None: the plan waits for its start date.
    std::optional<QDate> start;
    // At 0 no payment is seeded at all.
    qint64 collectedCents = 0;
    std::optional<QString> phone = std::nullopt;
};

// One live student per plan "e-<student>"; the collected money is one payment on the plan.
void seedPlans(AppDatabase &database, const std::vector<SeedPlan> &plans)
{
    // The plans are captured by value, so the work on the database's side does not lean on the
    // caller's vector.
    onWorker(database, [plans](db::Connection &c) {
        const QDateTime created = localTime(2027, 1, 2);
        for (const SeedPlan &p : plans) {
            // The student goes in before the plan that refers to it.
            auto row =
                db::StudentsCompanion::insert(p.student, kFinanceBranch, p.firstName, p.lastName, created, created);
            row.registrationDate = created;
            row.phone = p.phone;
            db::StudentsTable().insert(c, row);
            auto plan =
                db::EnrollmentsCompanion::insert(QStringLiteral("e-") + p.student, kFinanceBranch, p.student, p.months);
            plan.totalPriceCents = p.priceCents;
            plan.status = QStringLiteral("active");
            if (p.start)
                plan.startDate = std::optional<QDateTime>(QDateTime(*p.start, QTime(0, 0)));
            // Filled so that total and monthly hours agree; the checks here look at money and
            // dates only.
            plan.totalHours = 24 * p.months;
            plan.monthlyHours = 24;
            plan.createdAt = created;
            plan.updatedAt = created;
            db::EnrollmentsTable().insert(c, plan);
        }
    });
    // Seeded once students and plans are in, as each payment names a student from the loop above.
    std::vector<SeedPayment> payments;
    for (const SeedPlan &p : plans)
        if (p.collectedCents > 0)
            payments.push_back({QStringLiteral("p-") + p.student, p.student, p.collectedCents, QStringLiteral("cash"),
                                localTime(2027, 1, 31, 10), std::nullopt, std::nullopt, std::nullopt});
    seedPayments(database, payments);
}

// Today is Thursday 15 April 2027. Elif's plan is the 3-month, 10,00 TL plan from
// 31 January with 5,00 collected; Ayşe has the same plan with nothing collected.
void seedDues(FinanceEnv &env)
{
    // Set before the page opens, since overdue, today and week are all counted from this date.
    env.clock.setNow(localTime(2027, 4, 15, 10));
    // The one-month plans fall due on their start date and sit on the edges: s3 is 7 days late,
    // the last day of the first ageing bucket; s4 is due today; s5 in 6 days is the last inside
    // the week filter, and s6 in 7 days the first outside it. s7 has no start date and s8 no
    // months, so neither yields a row.
    seedPlans(env.database(),
              {{QStringLiteral("s1"), QStringLiteral("Elif"), QStringLiteral("ŞAHİN"), 3, 1000, QDate(2027, 1, 31), 500,
                QStringLiteral("5551112233")},
               {QStringLiteral("s2"), QStringLiteral("Ayşe"), QStringLiteral("Demir"), 3, 1000, QDate(2027, 1, 31)},
               {QStringLiteral("s3"), QStringLiteral("Can"), QStringLiteral("Er"), 1, 100, QDate(2027, 4, 8)},
               {QStringLiteral("s4"), QStringLiteral("Deniz"), QStringLiteral("Kaya"), 1, 4000, QDate(2027, 4, 15)},
               {QStringLiteral("s5"), QStringLiteral("Ece"), QStringLiteral("Tan"), 1, 2100, QDate(2027, 4, 21)},
               {QStringLiteral("s6"), QStringLiteral("Mert"), QStringLiteral("Ak"), 1, 2200, QDate(2027, 4, 22)},
               {QStringLiteral("s7"), QStringLiteral("Oya"), QStringLiteral("Gül"), 2, 700, std::nullopt},
               {QStringLiteral("s8"), QStringLiteral("Ali"), QStringLiteral("Su"), 0, 5000, QDate(2027, 1, 1)}});
}

// "s1 28.02.2027 167" for each instalment of the page shown.
QStringList shownDues(const FinanceDuePanel &panel)
{
    // Takes the rows from the panel's current page, not the whole filtered list, and keeps their
    // order. The amount is what is still open in kuruş, not the instalment's full price.
    QStringList out;
    for (const FinancePlannedDue &due : panel.pageDues())
        out << QStringLiteral("%1 %2 %3").arg(due.student->id, dateText(due.dueDate.date())).arg(due.openCents);
    return out;
}

// Null when the page does not settle, so callers assert the result first. Seeding, clock and
// sign-in must be done before the call. The pointer serves only while the dues view stays chosen.
FinanceDuePanel *openDues(FinanceEnv &env, QSize size = {1280, 900})
{
    env.open(size);
    if (!env.settled())
        return nullptr;
    tap(env.page->viewChip(FinanceView::dues));
    return env.page->dues();
}

} // namespace

TEST(FinanceInstalmentsTest, AgeingBucketsAndDueFiltersCountCalendarDays)
{
    // Both sides of each edge: 7 and 8, 30 and 31, 60 and 61 days late. An instalment due today or
    // later is not overdue and has no bucket, which is -1.
    const struct {
        qint64 days;
        int bucket;
    } ages[] = {{-3, -1}, {0, -1}, {1, 0}, {7, 0}, {8, 1}, {30, 1}, {31, 2}, {60, 2}, {61, 3}, {400, 3}};
    for (const auto &c : ages)
        EXPECT_EQ(financeAgeingBucket(c.days), c.bucket) << c.days;

    // The week runs from today to 6 days ahead, so today's instalment passes both the today and
    // the week filter, while yesterday's passes only overdue and all.
    const QDate today(2027, 4, 15);
    const struct {
        int offset;
        bool overdue, isToday, week;
    } filters[] = {{-1, true, false, false}, {0, false, true, true}, {6, false, false, true}, {7, false, false, false}};
    for (const auto &c : filters) {
        const QDate due = today.addDays(c.offset);
        EXPECT_TRUE(financeDuePasses(FinanceDueFilter::all, due, today)) << c.offset;
        EXPECT_EQ(financeDuePasses(FinanceDueFilter::overdue, due, today), c.overdue) << c.offset;
        EXPECT_EQ(financeDuePasses(FinanceDueFilter::today, due, today), c.isToday) << c.offset;
        EXPECT_EQ(financeDuePasses(FinanceDueFilter::week, due, today), c.week) << c.offset;
    }
    // Across the spring clock change the days are still whole calendar days.
    FinancePlannedDue due;
    // From 10 March to 10 April is 31 days, the first of the third bucket. Where the clocks go
    // forward in between, only 30 full spans of 24 hours have passed, so dividing hours would put
    // it one bucket too low. 9 April is day 30 and still in the second.
    due.dueDate = QDateTime(QDate(2027, 3, 10), QTime(0, 0));
    due.openCents = 5;
    EXPECT_EQ(financeAgeingTotals({due}, QDate(2027, 4, 10)), (std::array<std::optional<qint64>, 4>{0, 0, 5, 0}));
    EXPECT_EQ(financeAgeingTotals({due}, QDate(2027, 4, 9)), (std::array<std::optional<qint64>, 4>{0, 5, 0, 0}));
}

TEST(FinanceInstalmentsTest, PlanFromJanuary31FallsOnMonthEndsAndAgesAsOfToday)
{
    FinanceEnv env;
    seedDues(env);
    env.signIn({QStringLiteral("view_finance"), QStringLiteral("student_edit")});
    FinanceDuePanel *panel = openDues(env);
    ASSERT_TRUE(panel && panel->isVisible());

    // Ayşe's instalments are 334, 333 and 333 on 31.01, the end of February and 31.03;
    // Elif's 5,00 pays the first and 166 of the second. Open-ended and unstarted plans have none.
    EXPECT_EQ(shownDues(*panel), (QStringList{"s2 31.01.2027 334", "s1 28.02.2027 167", "s2 28.02.2027 333",
                                              "s1 31.03.2027 333", "s2 31.03.2027 333", "s3 08.04.2027 100",
                                              "s4 15.04.2027 4000", "s5 21.04.2027 2100", "s6 22.04.2027 2200"}));
    // As of 15 April: s3 is 7 days late with 100; the March instalments are 15 days late, 333 +
    // 333 = 666; the February ones 46 days, 167 + 333 = 500; Ayşe's first is 74 days late with
    // 334.
    const QStringList ageing = {QStringLiteral("1–7 gün: ₺1,00"), QStringLiteral("8–30 gün: ₺6,66"),
                                QStringLiteral("31–60 gün: ₺5,00"), QStringLiteral("61+ gün: ₺3,34")};
    for (int bucket = 0; bucket < kFinanceAgeingBucketCount; ++bucket)
        EXPECT_EQ(panel->ageingChip(bucket)->text(), ageing[bucket]);
    // The overdue 1600 and the coming 4000, 2100 and 2200 make 9900.
    EXPECT_EQ(panel->totalLabel()->text(), QStringLiteral("Gösterilen planların kalan tutarı: ₺99,00"));
    // The 700 of s7 is reported here instead of in the total. The 5000 of the open-ended s8
    // appears in neither.
    ASSERT_TRUE(panel->unscheduledLabel()->isVisible());
    EXPECT_EQ(panel->unscheduledLabel()->text(), QStringLiteral("Başlangıç tarihi bekleyen planlar: ₺7,00. Bu "
                                                                "tutarlar vadesi geçmiş gibi gösterilmez."));
    EXPECT_TRUE(panel->filterChip(FinanceDueFilter::all)->isSelected());
    QDir().mkpath(QStringLiteral("screenshots/finance"));
    env.window->grab().save(QStringLiteral("screenshots/finance/instalments_wide.png"));

    // The filters narrow the list and its total; the ageing stays over every instalment.
    const struct {
        FinanceDueFilter filter;
        QStringList dues;
        const char *total;
    } cases[] = {
        {FinanceDueFilter::overdue,
         {"s2 31.01.2027 334", "s1 28.02.2027 167", "s2 28.02.2027 333", "s1 31.03.2027 333", "s2 31.03.2027 333",
          "s3 08.04.2027 100"},
         "₺16,00"},
        {FinanceDueFilter::today, {"s4 15.04.2027 4000"}, "₺40,00"},
        {FinanceDueFilter::week, {"s4 15.04.2027 4000", "s5 21.04.2027 2100"}, "₺61,00"},
    };
    // The order matters: the loop ends on the week filter, and the steps after it build on that.
    for (const auto &c : cases) {
        tap(panel->filterChip(c.filter));
        EXPECT_EQ(shownDues(*panel), c.dues) << financeDueFilterKey(c.filter).toStdString();
        EXPECT_EQ(panel->totalLabel()->text(),
                  QStringLiteral("Gösterilen planların kalan tutarı: ") + QString::fromUtf8(c.total));
        // The 8–30 day bucket stands in for the ageing here. Under today and week no row of that
        // age is listed, yet its amount must stay.
        EXPECT_EQ(panel->ageingChip(1)->text(), ageing[1]);
    }
    // Choosing the selected chip keeps it.
    tap(panel->filterChip(FinanceDueFilter::week));
    EXPECT_TRUE(panel->filterChip(FinanceDueFilter::week)->isSelected());
    EXPECT_EQ(panel->filter(), FinanceDueFilter::week);

    // "Ödeme Al" opens the new payment on that student and plan.
    tap(shownChild<QPushButton>(*env.page, QStringLiteral("due-pay")));
    // With the week filter still chosen, s4 heads the list, so the first "due-pay" button belongs
    // to it.
    auto *dialog = shownChild<GlobalPaymentDialog>(*env.window, QStringLiteral("new-payment-dialog"));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->studentId(), QStringLiteral("s4"));
    EXPECT_EQ(dialog->enrollmentId(), QStringLiteral("e-s4"));
}

TEST(FinanceInstalmentsTest, SearchFoldsLettersAndFindsPhoneDigits)
{
    FinanceEnv env;
    seedDues(env);
    env.signIn({QStringLiteral("view_finance"), QStringLiteral("student_edit")});
    FinanceDuePanel *panel = openDues(env);
    ASSERT_TRUE(panel);
    // Elif has two rows, not three, because the first instalment is paid. "1112" lies inside the
    // phone number 5551112233, and "zzz" comes last because the checks after the loop need an
    // empty list.
    const struct {
        const char *typed;
        QStringList dues;
    } cases[] = {
        {"sahin", {"s1 28.02.2027 167", "s1 31.03.2027 333"}},
        {"AYSE", {"s2 31.01.2027 334", "s2 28.02.2027 333", "s2 31.03.2027 333"}},
        {"1112", {"s1 28.02.2027 167", "s1 31.03.2027 333"}},
        {"zzz", {}},
    };
    for (const auto &c : cases) {
        panel->searchField()->clear();
        typeText(panel->searchField(), QString::fromUtf8(c.typed));
        drainEvents(3);
        EXPECT_EQ(shownDues(*panel), c.dues) << c.typed;
    }
    EXPECT_TRUE(shownChild<QWidget>(*env.page, QStringLiteral("due-empty")));
    EXPECT_EQ(panel->totalLabel()->text(), QStringLiteral("Gösterilen planların kalan tutarı: ₺0,00"));

    // Deleting the text shows every instalment again, from the first page.
    panel->searchField()->clear();
    drainEvents(3);
    // The nine rows are three for s2, two for s1 and one each for s3 to s6.
    EXPECT_EQ(panel->pageDues().size(), 9u);
    EXPECT_EQ(panel->page(), 0);
}

TEST(FinanceInstalmentsTest, ReadOnlyRowsOpenTheStudentAndTheViewStartsOverWhenChosenAgain)
{
    FinanceEnv env;
    // Set before the page opens, so that a tap on a row has a student page to lead to.
    env.withStudentPage = true;
    seedDues(env);
    env.signIn({QStringLiteral("view_finance")});
    FinanceDuePanel *panel = openDues(env, {420, 820});
    ASSERT_TRUE(panel);
    // The buttons must be there and disabled, not left out; the check for an empty list keeps the
    // loop from passing without having looked at one.
    const auto buttons = env.page->findChildren<QPushButton *>(QStringLiteral("due-pay"));
    ASSERT_FALSE(buttons.isEmpty());
    for (QPushButton *pay : buttons)
        EXPECT_FALSE(pay->isEnabled());
    env.window->grab().save(QStringLiteral("screenshots/finance/instalments_narrow.png"));

    // Filter and search leave the one row of s4, so the row tapped below is known. Both are also
    // set to something other than their defaults for the reset checked at the end.
    tap(panel->filterChip(FinanceDueFilter::today));
    typeText(panel->searchField(), QStringLiteral("deniz"));
    drainEvents(3);
    ASSERT_EQ(shownDues(*panel), QStringList{"s4 15.04.2027 4000"});
    tap(shownChild<QWidget>(*env.page, QStringLiteral("due-row")));
    EXPECT_EQ(env.openedStudents, QStringList{QStringLiteral("s4")});
    // Back from the student page, so that the finance page's chips can be tapped again.
    env.navigator->pop();
    drainEvents(3);

    tap(env.page->viewChip(FinanceView::calendar));
    // Choosing another view takes the panel away, so the old pointer must not be used and is
    // fetched again below.
    EXPECT_FALSE(env.page->dues());
    tap(env.page->viewChip(FinanceView::dues));
    panel = env.page->dues();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->filter(), FinanceDueFilter::all);
    EXPECT_TRUE(panel->searchField()->text().isEmpty());
    EXPECT_EQ(panel->pageDues().size(), 9u);
}

// Every other view in turn: coming back starts the view over, on the instalments the
// report derived once, not on copies of its rows.
TEST(FinanceInstalmentsTest, EachReturnStartsOverOnTheReportsOwnInstalments)
{
    FinanceEnv env;
    seedDues(env);
    env.signIn({QStringLiteral("view_finance"), QStringLiteral("student_edit")});
    FinanceDuePanel *panel = openDues(env);
    ASSERT_TRUE(panel);
    const FinanceReport *report = env.page->report();
    // The address of the first derived instalment. If it is the same after a return, the report
    // has not built its list anew.
    const FinancePlannedDue *derived = report->plannedDues().data();
    const QStringList all = shownDues(*panel);
    ASSERT_EQ(all.size(), 9);
    for (const FinanceView other :
         {FinanceView::overview, FinanceView::receipts, FinanceView::calendar, FinanceView::debtors}) {
        SCOPED_TRACE(int(other));
        // Moves filter and search off their defaults in every round; the check that the rows
        // differ makes sure there is something to reset.
        tap(panel->filterChip(FinanceDueFilter::overdue));
        typeText(panel->searchField(), QStringLiteral("a"));
        drainEvents(3);
        ASSERT_NE(shownDues(*panel), all);
        tap(env.page->viewChip(other));
        EXPECT_FALSE(env.page->dues());
        tap(env.page->viewChip(FinanceView::dues));
        panel = env.page->dues();
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->filter(), FinanceDueFilter::all);
        EXPECT_TRUE(panel->searchField()->text().isEmpty());
        EXPECT_EQ(panel->page(), 0);
        EXPECT_EQ(panel->pageSize(), 25);
        EXPECT_EQ(shownDues(*panel), all);
        EXPECT_EQ(env.page->report(), report);
        EXPECT_EQ(env.page->report()->plannedDues().data(), derived);
        // Each row's student must point into the snapshot's own array. A pointer outside its
        // bounds would mean that the panel works on a copied student.
        const auto &overviews = report->snapshot().overviews;
        for (const FinancePlannedDue &due : panel->pageDues())
            EXPECT_TRUE(due.student >= overviews.data() && due.student < overviews.data() + overviews.size());
    }
}

// The payment goes straight to the database, past the page, so the page has to notice the change
// by itself. Unlike a change of view, this must leave filter and search alone.
TEST(FinanceInstalmentsTest, ANewPaymentElsewhereRecomputesTheListAndKeepsTheFilter)
{
    FinanceEnv env;
    seedDues(env);
    env.signIn({QStringLiteral("view_finance"), QStringLiteral("student_edit")});
    FinanceDuePanel *panel = openDues(env);
    ASSERT_TRUE(panel);
    tap(panel->filterChip(FinanceDueFilter::overdue));
    typeText(panel->searchField(), QStringLiteral("ayse"));
    drainEvents(3);
    ASSERT_EQ(shownDues(*panel).size(), 3);
    // 400 more for Ayşe's plan pays the first instalment and 66 of the second.
    AddPaymentInput input;
    // The 400 covers the first instalment of 334 and leaves 66 for the second, so 333 - 66 = 267
    // stays open there and the third is untouched.
    input.studentId = QStringLiteral("s2");
    input.enrollmentId = QStringLiteral("e-s2");
    input.amountCents = 400;
    input.method = QStringLiteral("cash");
    input.paidAt = localTime(2027, 4, 15, 9);
    await(env.database().addPayment(input));
    // The write is done once await() returns, but the page catches up later. The panel is asked
    // for anew on each try, and again afterwards, because the refresh may replace it.
    ASSERT_TRUE(waitUntil([&] { return env.page->dues() && shownDues(*env.page->dues()).size() == 2; }));
    panel = env.page->dues();
    EXPECT_EQ(shownDues(*panel), (QStringList{"s2 28.02.2027 267", "s2 31.03.2027 333"}));
    EXPECT_EQ(panel->filter(), FinanceDueFilter::overdue);
    EXPECT_EQ(panel->searchField()->text(), QStringLiteral("ayse"));
}

TEST(FinanceInstalmentsTest, PagesHoldTheChosenSizeAndEveryChangeStartsAtTheFirst)
{
    FinanceEnv env;
    env.clock.setNow(localTime(2027, 4, 15, 10));
    // One instalment each, due from 1 to 27 March with amounts from 1000 to 1026. On 15 April all
    // 27 are overdue, so the overdue filter drops no row and there is still a second page to turn
    // to.
    std::vector<SeedPlan> plans;
    for (int i = 0; i < 27; ++i)
        plans.push_back({QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("Öğrenci"),
                         QStringLiteral("No%1").arg(i), 1, 1000 + i, QDate(2027, 3, 1).addDays(i)});
    seedPlans(env.database(), plans);
    env.signIn({QStringLiteral("view_finance")});
    FinanceDuePanel *panel = openDues(env);
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->pageDues().size(), 25u);
    auto *pager = env.page->findChild<FinancePagination *>(QStringLiteral("finance-pagination"));
    ASSERT_TRUE(pager);
    tap(pager->nextButton());
    ASSERT_EQ(panel->page(), 1);
    // 25 rows fill the first page, which leaves the last two by due date.
    EXPECT_EQ(shownDues(*panel), (QStringList{"p25 26.03.2027 1025", "p26 27.03.2027 1026"}));

    // A filter, a search and a page size each return to the first page.
    tap(panel->filterChip(FinanceDueFilter::overdue));
    EXPECT_EQ(panel->page(), 0);
    // The pager is looked up by name again after each change to the list. Turning to page 1 first
    // is what gives the search a page to return from.
    tap(env.page->findChild<FinancePagination *>(QStringLiteral("finance-pagination"))->nextButton());
    ASSERT_EQ(panel->page(), 1);
    typeText(panel->searchField(), QStringLiteral("no2"));
    drainEvents(3);
    EXPECT_EQ(panel->page(), 0);
    // "no2" matches No2 and No20 to No26, eight students.
    EXPECT_EQ(panel->pageDues().size(), 8u);
    panel->searchField()->clear();
    drainEvents(3);
    QComboBox *sizes = env.page->findChild<FinancePagination *>(QStringLiteral("finance-pagination"))->pageSizeBox();
    // Set through the index, without emitting activated(), so the pager has to react to the
    // changed index itself.
    sizes->setCurrentIndex(sizes->findText(QStringLiteral("50 / sayfa")));
    drainEvents(3);
    EXPECT_EQ(panel->pageSize(), 50);
    EXPECT_EQ(panel->page(), 0);
    // The overdue filter is still on, but with the search cleared all 27 rows fit on one page of
    // 50.
    EXPECT_EQ(panel->pageDues().size(), 27u);
}
