/*
 * Shows the home page inside the real application shell and saves pictures of it and its dialogs
 * at several window sizes. The shell tests set the clock, seed the database and create the shell,
 * then pass through settledHome, which returns the page once its data has arrived. Beyond the
 * pictures, they check the links out of the page and that cards, chart and legend get the sizes
 * the layout rules ask for.
 */
#include "features/home/grade_distribution_chart.h"
#include "features/home/home_page.h"
#include "features/home/home_widgets.h"
#include "features/shell/app_shell.h"

#include "home_test_env.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;

namespace {

// Returns the shell's home page once students, messages and branches are loaded, or null when
// another page is shown or the wait fails; callers must check for null.
HomePage *settledHome(AppShell &shell, std::size_t students, ProviderScope &scope)
{
    auto *page = qobject_cast<HomePage *>(shell.page());
    if (!page)
        return nullptr;
    const bool loaded = waitUntil([&] {
        auto &overviews = scope.studentOverviewsProvider();
        // hasData comes first, as value() is dereferenced right after it. Comparing the size keeps
        // an earlier, incomplete delivery from being taken for the full fixture.
        return overviews.hasData() && overviews.value()->size() == students &&
               scope.recentWhatsappHistoryProvider().hasData() && scope.branchesProvider().hasData();
    });
    // Lets the page lay out what the providers have just delivered; sizes read or pictures taken
    // before that could be out of date.
    drainEvents(10);
    return loaded ? page : nullptr;
}

} // namespace

TEST(HomeShellTest, TheHomeSectionShowsTheDashboardAndItsLinkToTheStudents)
{
    ShellEnv env;
    // Set before the shell is created, so that the page's first figures already belong to the day
    // of the fixture.
    env.clock.setNow(homeNow());
    FakeWork work;
    seedHomeFixture(env.scope->databaseProvider());
    auto shell =
        env.shell(shellUser(QStringLiteral("admin"), {kHomeBranch}, {QStringLiteral("view_finance")}), work, 1280, 860);
    EXPECT_EQ(shell->section(), AppSection::home);
    HomePage *page = settledHome(*shell, 13, *env.scope);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->statCard(0)->value(), QStringLiteral("11"));
    EXPECT_EQ(page->welcome()->greetingLabel()->text(), QString::fromUtf8("Hoş Geldiniz, Ayşe Kaya!"));
    // With the shell in place the button must really change the section, where the tests of the
    // page alone merely count the calls.
    QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("home-show-all-students")), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(shell->section(), AppSection::students);
}

TEST(HomeScreenshotTest, DashboardAtWideAndNarrowWidths)
{
    ShellEnv env;
    env.clock.setNow(homeNow());
    FakeWork work;
    seedHomeFixture(env.scope->databaseProvider());
    const AuthUser user = shellUser(QStringLiteral("admin"), {kHomeBranch}, {QStringLiteral("view_finance")},
                                    QStringLiteral("Mert Kaya"));
    struct Shot {
        QSize size;
        const char *name;
    } shots[] = {{{1280, 900}, "wide"}, {{860, 900}, "medium"}, {{480, 900}, "narrow"}};
    // Each size gets a new shell on the same seeded scope, so the first layout already happens at
    // that width.
    for (const Shot &shot : shots) {
        auto shell = env.shell(user, work, shot.size.width(), shot.size.height());
        HomePage *page = settledHome(*shell, 13, *env.scope);
        ASSERT_TRUE(page);
        const QString suffix = QString::fromLatin1(shot.name);
        // Layout by width: three, two or one figure per row; sections in columns.
        const int cardWidth = page->statCard(0)->width();
        const int rowWidth = page->figuresRow()->width();
        // The rule gives a fraction while widgets have whole pixels, so the value is cut off: a
        // row of 1000 gives 325.33 and a card of 325.
        EXPECT_EQ(cardWidth, int(statCardWidth(rowWidth)));
        ASSERT_TRUE(shell->grab().save(screenshotPath(QStringLiteral("home_%1.png").arg(suffix))));
        // The chart has its whole height, the legend within it.
        GradeDistributionChart *chart = page->chart();
        // A chart squeezed by its surroundings would be lower than the height it asks for at its
        // width.
        EXPECT_EQ(chart->height(), chart->heightForWidth(chart->width()));
        auto *chip = chart->findChild<QWidget *>(QString::fromUtf8("grade-legend-5. Sınıf"));
        ASSERT_TRUE(chip);
        EXPECT_TRUE(chip->isVisible());
        EXPECT_LE(chip->parentWidget()->geometry().bottom(), chart->height());
        // Needed beside the check above, which a legend of no height would pass as well.
        EXPECT_GT(chip->parentWidget()->height(), 0);
        auto *scroll = page->findChild<QScrollArea *>(QStringLiteral("home-scroll"));
        // Scrolls until the sections' row is at the top; the events that follow repaint the page
        // before it is grabbed.
        scroll->verticalScrollBar()->setValue(page->sectionsRow()->y());
        drainEvents(5);
        ASSERT_TRUE(shell->grab().save(screenshotPath(QStringLiteral("home_%1_sections.png").arg(suffix))));
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        drainEvents(5);
        ASSERT_TRUE(shell->grab().save(screenshotPath(QStringLiteral("home_%1_end.png").arg(suffix))));
    }
}

TEST(HomeScreenshotTest, CurrentDebtorsDialog)
{
    HomeEnv env;
    seedHomeFixture(env.database());
    env.signIn({QStringLiteral("view_finance")});
    // A wide and a narrow window. The page is opened again for each, so the reference must be
    // taken anew inside the loop.
    for (QSize size : {QSize(1100, 800), QSize(480, 800)}) {
        HomePage &page = env.open(size);
        ASSERT_TRUE(env.settled(13));
        // The button exists because the fixture has seven debtors, one more than the section
        // shows.
        QTest::mouseClick(page.debtorsSection()->findChild<QPushButton *>(QStringLiteral("home-current-debtors-all")),
                          Qt::LeftButton);
        drainEvents(10);
        ASSERT_TRUE(
            env.window->grab().save(screenshotPath(QStringLiteral("home_debtors_dialog_%1.png").arg(size.width()))));
        // Closes the dialog, so that the next click reaches the card on the page below.
        env.navigator->popUntilFirst();
        drainEvents(5);
        QTest::mouseClick(page.statCard(2), Qt::LeftButton);
        drainEvents(10);
        ASSERT_TRUE(
            env.window->grab().save(screenshotPath(QStringLiteral("home_students_dialog_%1.png").arg(size.width()))));
        env.navigator->popUntilFirst();
        drainEvents(5);
    }
}

TEST(HomeShellTest, AMessageOpensTheWhatsappWorkspaceOfItsStudent)
{
    ShellEnv env;
    env.clock.setNow(homeNow());
    FakeWork work;
    seedHomeFixture(env.scope->databaseProvider());
    // The dialog opens in a window around the shell, so the shell is placed in one here and the
    // search below starts from that window.
    ShellWindow w(
        env.shell(shellUser(QStringLiteral("admin"), {kHomeBranch}, {QStringLiteral("view_finance")}), work, 1280, 860),
        QSize(1280, 860));
    HomePage *page = settledHome(*w.shell, 13, *env.scope);
    ASSERT_TRUE(page);
    auto *message = page->messagesSection()->findChild<HomeRow *>(QStringLiteral("home-whatsapp-m1"));
    ASSERT_TRUE(message);
    QTest::mouseClick(message, Qt::LeftButton);
    // Waits for the workspace itself to be shown, where the test of the page alone stops at the
    // student id it handed on.
    ASSERT_TRUE(waitUntil([&] { return shownChild<QWidget>(w.window, QStringLiteral("whatsapp-workspace-dialog")); }));
}
