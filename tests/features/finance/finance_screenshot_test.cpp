/*
 * Drives the finance section through the app shell rather than as a bare page: one test checks
 * that leaving the section throws the page and its view state away, the other saves pictures of
 * the overview and the receipts list at two widths. Both tests set the clock and seed the branch
 * before a shell is built, since the page reads its report from that database. The page is not
 * ready at once, so after selecting the section they wait for the report and the overview before
 * touching a widget.
 */
#include "core/widgets/chip.h"
#include "core/widgets/collapsible_section.h"
#include "features/finance/finance_filter_card.h"
#include "features/finance/finance_overview.h"
#include "features/finance/finance_receipts.h"
#include "features/finance/finance_widgets.h"
#include "features/shell/app_shell.h"

#include "finance_test_env.h"

#include <QDir>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;

namespace {

// A longer list than the fixture branch: enough rows for two pages.
void seedList(AppDatabase &database)
{
    // An empty entry stands for no note: the loop turns it into nullopt, so the payments with an
    // odd number have none.
    static const char *const notes[] = {"Şubat taksidi", "", "Kardeş indirimi uygulandı, kalan tutar elden alındı", ""};
    std::vector<SeedPayment> payments;
    for (int i = 0; i < 30; ++i) {
        const QString note = QString::fromUtf8(notes[i % 4]);
        // Students rotate over s1, s2 and s4, leaving out the archived s3, and the days stay
        // within 1 to 9 January, before the clock's 10 January. For i = 10 this gives q10 for s2:
        // 17500 kuruş in cash on 2 January at 11:00.
        payments.push_back({QStringLiteral("q%1").arg(i, 2, 10, QLatin1Char('0')),
                            i % 3 == 0   ? QStringLiteral("s1")
                            : i % 3 == 1 ? QStringLiteral("s2")
                                         : QStringLiteral("s4"),
                            15000 + i * 250, i % 2 ? QStringLiteral("card") : QStringLiteral("cash"),
                            localTime(2027, 1, 1 + i % 9, 9 + i % 8), text(i % 2 ? "Mert Kaya" : "Selin Tan"),
                            note.isEmpty() ? std::nullopt : std::optional<QString>(note),
                            std::optional<QString>(QStringLiteral("MK-%1").arg(1040 + i))});
    }
    seedPayments(database, payments);
}

} // namespace

TEST(FinanceShellTest, FinanceSectionShowsTheFinancePage)
{
    ShellEnv env;
    env.clock.setNow(localTime(2027, 1, 10, 14));
    FakeWork work;
    seedFinanceBranch(env.scope->databaseProvider());
    auto shell = env.shell(shellUser(QStringLiteral("admin"), {kFinanceBranch}, {QStringLiteral("view_finance")}), work,
                           1280, 860);
    AppShellTestAccess::select(*shell, AppSection::finance);
    drainEvents();
    auto *page = qobject_cast<FinancePage *>(shell->page());
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitUntil([&] { return page->report() && page->overview(); }));
    // The card sums all seven seeded payments, the February one and the archived student's
    // included: 20000 + 30000 + 40000 + 15000 + 10000 + 7000 + 12000 = 134000 kuruş.
    EXPECT_EQ(page->overview()->metricCard(0)->valueLabel()->text(), QStringLiteral("₺1.340,00"));
    QTest::mouseClick(page->viewChip(FinanceView::receipts), Qt::LeftButton);
    // The page has to be off its first view here, or the check for view 0 after coming back would
    // prove nothing.
    ASSERT_EQ(page->view(), 1);

    // Leaving the section discards the page and its view state.
    AppShellTestAccess::select(*shell, AppSection::home);
    drainEvents();
    EXPECT_FALSE(qobject_cast<FinancePage *>(shell->page()));
    // The snapshot went with the page; coming back reads it again and shows the overview,
    // the view state from the start.
    AppShellTestAccess::select(*shell, AppSection::finance);
    drainEvents(2);
    page = qobject_cast<FinancePage *>(shell->page());
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitUntil([&] { return page->report() && page->overview(); }));
    EXPECT_TRUE(page->overview()->isVisible());
    EXPECT_EQ(page->view(), 0);
    EXPECT_TRUE(page->filterCard()->section()->isExpanded());
}

TEST(FinanceScreenshotTest, OverviewAndListAtWideAndNarrowWidths)
{
    ShellEnv env;
    env.clock.setNow(localTime(2027, 1, 10, 14));
    FakeWork work;
    AppDatabase &database = env.scope->databaseProvider();
    seedFinanceBranch(database);
    seedList(database);
    const AuthUser user =
        shellUser(QStringLiteral("admin"), {kFinanceBranch},
                  {QStringLiteral("view_finance"), QStringLiteral("student_edit")}, QStringLiteral("Mert Kaya"));

    struct Shot {
        QSize size;
        const char *name;
    } shots[] = {{{1280, 900}, "wide"}, {{560, 900}, "narrow"}};
    for (const Shot &shot : shots) {
        // Each size gets a new shell over the one seeded database; the shell of the previous size
        // is gone by then, as it lives only for one pass of the loop.
        auto shell = env.shell(user, work, shot.size.width(), shot.size.height());
        AppShellTestAccess::select(*shell, AppSection::finance);
        drainEvents();
        auto *page = qobject_cast<FinancePage *>(shell->page());
        ASSERT_TRUE(page);
        ASSERT_TRUE(waitUntil([&] { return page->report() && page->overview(); }));
        drainEvents(10);
        const QString suffix = QString::fromLatin1(shot.name);
        ASSERT_TRUE(shell->grab().save(screenshotPath(QStringLiteral("finance_overview_%1.png").arg(suffix))));
        // Further down the overview: the months and the breakdowns.
        auto *scroll = page->findChild<QScrollArea *>(QStringLiteral("finance-scroll"));
        scroll->ensureWidgetVisible(page->overview()->receiverBreakdown());
        drainEvents(5);
        ASSERT_TRUE(shell->grab().save(screenshotPath(QStringLiteral("finance_overview_%1_lower.png").arg(suffix))));

        QTest::mouseClick(page->viewChip(FinanceView::receipts), Qt::LeftButton);
        drainEvents(10);
        // The list is expected as a table from a window width of 900 and as cards below it, so
        // 1280 gives the table and 560 the cards.
        EXPECT_EQ(page->receipts()->showsTable(), shot.size.width() >= 900);
        EXPECT_FALSE(page->receipts()->pageRows().empty());
        ASSERT_TRUE(shell->grab().save(screenshotPath(QStringLiteral("finance_list_%1.png").arg(suffix))));
        scroll->ensureWidgetVisible(page->receipts()->topPagination(), 0, 0);
        // The call before only brings the pagination somewhere into view; setting the bar to the
        // list's own y puts the top of the list at the top of the viewport.
        scroll->verticalScrollBar()->setValue(page->receipts()->y());
        drainEvents(5);
        ASSERT_TRUE(shell->grab().save(screenshotPath(QStringLiteral("finance_list_%1_rows.png").arg(suffix))));
    }
}
