/*
 * Drives the home page against a seeded database and a fixed clock, and compares figures, rows,
 * dialogs and navigation with what the seed should give. The page tests share one order: build a
 * HomeEnv, seed, sign in, open the page, then wait on settled with the expected number of
 * students, because the data arrives through streams after the page is open. Clicks are judged by
 * what the environment recorded and by the navigator's depth, database changes by waiting for the
 * widgets to follow. Two tests call the layout and label rules without a page, and the end
 * supplies dialogs to DialogReadingTest.
 */
#include "core/formatters/display_text.h"
#include "features/home/grade_distribution_chart.h"
#include "features/home/home_widgets.h"

#include "core/widgets/dialog_reading.h"
#include "home_test_env.h"

#include <QAbstractButton>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace kav;
using namespace kav::test;

namespace {

// Expected texts hold Turkish letters, the lira sign and bullets, so they are decoded as UTF-8
// explicitly.
QString utf8(const char *text)
{
    return QString::fromUtf8(text);
}

// A template because it serves the page's selections of students as well as plain lists; the order
// of the ids is kept, so comparisons also check sorting.
template <typename List> QStringList ids(const List &list)
{
    QStringList result;
    for (const StudentOverview &o : list)
        result << o.id;
    return result;
}

// The ids of the current debtor rows the section shows, top to bottom.
QStringList debtorRows(const HomePage &page)
{
    QStringList result;
    const QString prefix = QStringLiteral("home-current-debtor-");
    // The search covers every HomeRow below the section, so the name prefix picks out the debtors.
    // isHidden asks whether the row itself was hidden, not whether its window is on screen.
    for (HomeRow *row : page.debtorsSection()->findChildren<HomeRow *>())
        if (row->objectName().startsWith(prefix) && !row->isHidden())
            result << row->objectName().mid(prefix.size());
    return result;
}

// A students row written behind the store's back, announced as a change of the table.
void updateStudents(HomeEnv &env, const QString &sql)
{
    // The statement runs on the executor, so the SQL is captured by value. The table is marked as
    // changed inside the same transaction, before the commit; that mark is what ties the streams'
    // new delivery to this write. The returned 0 merely gives await a result.
    await(env.database().executor().run([sql](db::Connection &c) {
        db::Transaction tx(c);
        c.execute(sql);
        c.markChanged(QSet<QString>{QStringLiteral("students")});
        tx.commit();
        return 0;
    }));
}

// Reads the model instead of the painted items, so rows scrolled out of the view are included.
QStringList listIds(const QListView *list)
{
    QStringList result;
    for (int i = 0; i < list->model()->rowCount(); ++i)
        result << list->model()->index(i, 0).data(HomeRowModel::StudentIdRole).toString();
    return result;
}

} // namespace

// Checks one settled page from the raw figures down to the widgets that print them, so a failure
// shows whether the counting or the display went wrong.
TEST(HomePageTest, FiguresOfTheDayOnAFixedClock)
{
    HomeEnv env;
    seedHomeFixture(env.database());
    env.signIn({QStringLiteral("view_finance")});
    HomePage &page = env.open();
    // Nothing may be read before this: until the 13 seeded students have arrived the figures are
    // not those of the fixture.
    ASSERT_TRUE(env.settled(13));

    const HomeFigures &f = page.figures();
    // Everyone but the two completed students continues.
    EXPECT_EQ(f.continuing.size(), 11u);
    // Local dates: today's midnight (stored the evening before in UTC) counts, 23:30 yesterday does not.
    EXPECT_EQ(ids(f.registeredToday), (QStringList{QStringLiteral("n2"), QStringLiteral("n1")}));
    // The morning payment and the deposit at 00:30; yesterday's 23:30 payment is left out.
    EXPECT_EQ(f.paidTodayCents, 70000);
    // The cards print the figures checked above: 11 continuing, 2 registered today, and 70000
    // cents as ₺700,00 with a decimal comma.
    EXPECT_EQ(page.statCard(0)->value(), QStringLiteral("11"));
    EXPECT_EQ(page.statCard(1)->value(), QStringLiteral("2"));
    EXPECT_EQ(page.statCard(2)->value(), utf8("₺700,00"));
    // The accessible name joins the card's title and its value, so both are read out together.
    EXPECT_EQ(page.statCard(2)->accessibleName(), utf8("Bugün Alınan Ödeme: ₺700,00"));

    // The grade counts trim the grade and name the missing one.
    const GradeCounts &grades = f.gradeCounts;
    // Returns -1 for a label that is not in the list, which keeps "no such entry" apart from an
    // entry with a count of 0.
    auto countOf = [&](const QString &label) {
        for (const auto &[l, n] : grades)
            if (l == label)
                return n;
        return -1;
    };
    EXPECT_EQ(countOf(utf8("5. Sınıf")), 2);
    EXPECT_EQ(countOf(utf8("Sınıfı belirtilmemiş")), 1);
    // A grade without continuing students gets no entry at all, not an entry of 0.
    EXPECT_EQ(countOf(utf8("12. Sınıf")), -1);
    EXPECT_EQ(ids(f.finishedWithBalance), (QStringList{QStringLiteral("f1")}));

    // Banner: the selected branch's name and today's date.
    EXPECT_EQ(page.welcome()->greetingLabel()->text(), utf8("Hoş Geldiniz, Ayşe Kaya!"));
    EXPECT_EQ(page.welcome()->subtitleLabel()->text(), utf8("10.01.2027 • Kadıköy Şubesi Yönetimi"));

    // Newest five, newest created first, with the upper-case initial and the local date.
    auto *newest = page.newestCard()->findChild<HomeRow *>(QStringLiteral("home-newest-n1"));
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->content().avatar, utf8("Ö"));
    // The row prints the grade as stored, unlike the counts, which trim it: the stored "  5. Sınıf
    // " followed by " • " gives the two spaces before the bullet.
    EXPECT_EQ(newest->content().lines.at(0).text, utf8("  5. Sınıf  • 10.01.2027"));
    // Thirteen students are seeded, so exactly five rows also proves the limit.
    EXPECT_EQ(page.newestCard()->findChildren<HomeRow *>().size(), 5);

    // Messages: the student's name or "Öğrenci", the recipient's label and the local time.
    auto *message = page.messagesSection()->findChild<HomeRow *>(QStringLiteral("home-whatsapp-m1"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->content().title, QStringLiteral("Selin Tan"));
    EXPECT_EQ(message->content().lines.at(0).text, utf8("Anne • 10.01.2027 10:05"));
    auto *other = page.messagesSection()->findChild<HomeRow *>(QStringLiteral("home-whatsapp-m2"));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->content().lines.at(0).text, utf8("Veli • 08.01.2027 16:40"));
    // The click hands on the id of the message's student, p1, and not that of the message, m1.
    QTest::mouseClick(message, Qt::LeftButton);
    EXPECT_EQ(env.whatsappStudents, QStringList{QStringLiteral("p1")});
}

// The figures' students are the records of the list the stream delivered, not
// copies of them; after a change they are those of the new list.
TEST(HomePageTest, FiguresPointIntoTheStreamsOwnList)
{
    HomeEnv env;
    seedHomeFixture(env.database());
    env.signIn({QStringLiteral("view_finance")});
    HomePage &page = env.open();
    ASSERT_TRUE(env.settled(13));

    auto expectInStreamList = [&] {
        // Fetched anew on each call, so the second run compares with the list delivered after the
        // change and not with the first one.
        const std::vector<StudentOverview> &list = *env.scope->studentOverviewsProvider().value();
        const HomeFigures &f = page.figures();
        std::size_t counted = 0;
        for (const OverviewSelection *selection :
             {&f.continuing, &f.registeredToday, &f.paidTodayStudents, &f.finishedWithBalance, &f.currentDebtors}) {
            // The loop variable must be a reference: with a copy, the address tested below would
            // be that of a local and lie outside the list.
            for (const StudentOverview &o : *selection) {
                // A record belongs to the stream's list when its address lies within the vector's
                // storage, from data() up to but excluding data() + size().
                EXPECT_TRUE(&o >= list.data() && &o < list.data() + list.size()) << o.id.toStdString();
                ++counted;
            }
        }
        // Guards against passing with empty selections. The fixture gives 11 continuing, 2
        // registered today, 2 who paid today, 1 finished with a balance and 7 debtors, 23 in all;
        // a student counts once per selection.
        EXPECT_GT(counted, 13u);
    };
    expectInStreamList();

    // Any visible change would do; the new grade is what the wait below recognises the new list
    // by.
    updateStudents(env, QStringLiteral("UPDATE students SET grade_level = '7' WHERE id = 'n1'"));
    ASSERT_TRUE(waitUntil([&] {
        const auto &list = *env.scope->studentOverviewsProvider().value();
        return std::any_of(list.begin(), list.end(), [](const StudentOverview &o) {
            return o.id == QLatin1String("n1") && o.gradeLevel == QStringLiteral("7");
        });
    }));
    // The provider can hold the new list before the page has worked through it, so the page gets
    // time to recompute its figures before their addresses are compared.
    drainEvents(10);
    expectInStreamList();
}

// Runs the section at its limit of six rows and one past it, because both the cut-off and the
// button depend on that number.
TEST(HomePageTest, CurrentDebtorsInOrderWithTheButtonOnlyPastSix)
{
    struct Case {
        int debtors;
        bool button;
    } cases[] = {{6, false}, {7, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.debtors);
        HomeEnv env;
        seedHomeFixture(env.database(), c.debtors);
        env.signIn({QStringLiteral("view_finance")});
        HomePage &page = env.open();
        // The fixture holds six students besides the debtors, so 12 or 13 are awaited.
        ASSERT_TRUE(env.settled(6 + c.debtors));

        // Largest due first; the two equal dues by id.
        QStringList expected = {QStringLiteral("d4"), QStringLiteral("d1"), QStringLiteral("d6"),
                                QStringLiteral("d2"), QStringLiteral("d3"), QStringLiteral("d5")};
        // d7 owes 60000 and so goes between d1 with 80000 and d6 with 45000, at index 2.
        if (c.debtors == 7)
            expected.insert(2, QStringLiteral("d7"));
        // With seven debtors the six rows leave out the last, d5, who owes 15000; with six nothing
        // is cut.
        EXPECT_EQ(debtorRows(page), expected.mid(0, 6));
        auto *summary = page.debtorsSection()->findChild<QLabel *>(QStringLiteral("home-current-debtors-summary"));
        ASSERT_TRUE(summary);
        // The summary counts and sums them all, not only the rows shown.
        const qint64 total = 80000 + 30000 + 30000 + 120000 + 15000 + 45000 + (c.debtors == 7 ? 60000 : 0);
        // Six debtors owe 320000 cents, shown as ₺3.200,00; the seventh brings it to 380000,
        // ₺3.800,00.
        EXPECT_EQ(summary->text(),
                  QString::number(c.debtors) + utf8(" öğrenci • ") + currencyText(total) + utf8(" cari borç"));

        auto *first = page.debtorsSection()->findChild<HomeRow *>(QStringLiteral("home-current-debtor-d4"));
        ASSERT_TRUE(first);
        EXPECT_EQ(first->content().lines.at(0).text, utf8("1 eğitim günü • 3 saat"));
        EXPECT_EQ(first->content().lines.at(1).text, utf8("₺1.200,00 cari borç"));
        QTest::mouseClick(first, Qt::LeftButton);
        drainEvents();
        EXPECT_EQ(env.openedStudents, QStringList{QStringLiteral("d4")});
        // Depth 2 is the home page with the student's page above it.
        EXPECT_EQ(env.navigator->depth(), 2);
        // Returns to the home page, so that the button can be clicked and the depth checks further
        // down start from 1 again.
        env.navigator->pop();
        drainEvents();

        auto *all = page.debtorsSection()->findChild<QPushButton *>(QStringLiteral("home-current-debtors-all"));
        // Up to the limit the button is not created at all, so the lookup itself returns null.
        EXPECT_EQ(bool(all), c.button);
        if (!all)
            continue;
        // The number is that of all debtors, not of those left out of the section.
        EXPECT_EQ(all->text(), utf8("Tümünü Gör (7)"));
        QTest::mouseClick(all, Qt::LeftButton);
        drainEvents();
        auto *list = shownChild<QListView>(*env.window, QStringLiteral("home-current-debtors-dialog-list"));
        ASSERT_TRUE(list);
        EXPECT_EQ(listIds(list), expected);
        // A row closes the dialog first, then the student opens from the page.
        const QModelIndex ties = list->model()->index(4, 0);
        // Index 4 is d2, the first of the two who owe 30000. An item view takes its mouse events
        // on the viewport, and visualRect is given in the viewport's coordinates.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(ties).center());
        drainEvents(10);
        EXPECT_FALSE(shownChild<QListView>(*env.window, QStringLiteral("home-current-debtors-dialog-list")));
        // Compared with last(), because d4 was already recorded by the earlier click on a row.
        EXPECT_EQ(env.openedStudents.last(), QStringLiteral("d2"));
        // Depth 2 again: the dialog has left the stack before the student's page was pushed. Had
        // it stayed, the depth would be 3, as with the dialogs of the figures.
        EXPECT_EQ(env.navigator->depth(), 2);
    }
}

// Signs in with no rights. The section stays on the page with a text in place of its rows, and
// figures that do not depend on the right are unaffected.
TEST(HomePageTest, WithoutTheFinanceRightTheDebtorsAreNotShown)
{
    HomeEnv env;
    seedHomeFixture(env.database());
    env.signIn({});
    HomePage &page = env.open();
    ASSERT_TRUE(env.settled(13));
    auto *denied = page.debtorsSection()->findChild<QLabel *>(QStringLiteral("home-current-debtors-denied"));
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->text(), utf8("Cari borçları görüntüleme yetkiniz bulunmuyor."));
    EXPECT_TRUE(debtorRows(page).isEmpty());
    // The finished-with-balance list and the paid-today figure stay.
    EXPECT_TRUE(page.finishedSection()->findChild<HomeRow *>(QStringLiteral("home-finished-f1")));
    EXPECT_EQ(page.statCard(2)->value(), utf8("₺700,00"));
}

TEST(HomePageTest, AnUnknownBranchIsNamedAsTheCentreAndEmptyListsSayIt)
{
    HomeEnv env;
    // Seeds no students, which is why settled waits for 0 below.
    seedHomeBranch(env.database());
    env.signIn({QStringLiteral("view_finance")});
    // Set before the page opens, so that its first contents are already built for a branch id that
    // matches none.
    env.scope->selectedBranchIdProvider().setValue(QStringLiteral("no-such-branch"));
    HomePage &page = env.open();
    ASSERT_TRUE(env.settled(0));
    EXPECT_EQ(page.welcome()->subtitleLabel()->text(), utf8("10.01.2027 • Vexa Merkez Şubesi Yönetimi"));
    // A missing label yields an empty text, so the comparison fails with a readable message where
    // dereferencing null would crash the run.
    auto textOf = [&](const QString &name) {
        auto *label = page.findChild<QLabel *>(name);
        return label ? label->text() : QString();
    };
    EXPECT_EQ(textOf(QStringLiteral("home-newest-empty")), utf8("Kayıtlı öğrenci bulunmuyor."));
    EXPECT_EQ(textOf(QStringLiteral("grade-chart-empty")), utf8("Sınıf verisi bulunmuyor."));
    EXPECT_EQ(textOf(QStringLiteral("home-finished-empty")), utf8("Bu durumda öğrenci bulunmuyor."));
    EXPECT_EQ(textOf(QStringLiteral("home-current-debtors-empty")), utf8("Cari borcu olan öğrenci bulunmuyor."));
    EXPECT_EQ(textOf(QStringLiteral("home-whatsapp-empty")), utf8("Henüz mesaj geçmişi yok."));
}

// Follows a figure and a bar to the list of their students. These dialogs stay open under the
// student's page, unlike the debtors' dialog, which closes first.
TEST(HomePageTest, FiguresAndBarsListTheirStudentsAboveWhichTheDetailOpens)
{
    HomeEnv env;
    seedHomeFixture(env.database());
    env.signIn({QStringLiteral("view_finance")});
    HomePage &page = env.open();
    ASSERT_TRUE(env.settled(13));

    QTest::mouseClick(page.statCard(2), Qt::LeftButton);
    drainEvents();
    auto *list = shownChild<QListView>(*env.window, QStringLiteral("home-students-dialog-list"));
    ASSERT_TRUE(list);
    // The two students behind today's ₺700,00.
    EXPECT_EQ(listIds(list), (QStringList{QStringLiteral("n2"), QStringLiteral("p1")}));
    auto *title = shownChild<QLabel>(*env.window, QStringLiteral("home-students-dialog-title"));
    EXPECT_EQ(title->text(), utf8("Bugün Alınan Ödeme"));
    // The detail page opens above the dialog, which is still there after it closes.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 0)).center());
    drainEvents();
    EXPECT_EQ(env.openedStudents, QStringList{QStringLiteral("p1")});
    // Home page, dialog and student's page make 3; the pop that follows removes the student's page
    // alone.
    EXPECT_EQ(env.navigator->depth(), 3);
    env.navigator->pop();
    drainEvents();
    ASSERT_TRUE(shownChild<QListView>(*env.window, QStringLiteral("home-students-dialog-list")));
    QTest::mouseClick(shownChild<QPushButton>(*env.window, QStringLiteral("home-students-dialog-close")),
                      Qt::LeftButton);
    drainEvents();
    // The close button takes the dialog off the stack, leaving the home page.
    EXPECT_EQ(env.navigator->depth(), 1);

    // The bar of "5. Sınıf" lists the student stored as "  5. Sınıf " too.
    auto *bar = page.chart()->findChild<QAbstractButton *>(utf8("grade-bar-5. Sınıf"));
    ASSERT_TRUE(bar);
    QTest::mouseClick(bar, Qt::LeftButton);
    drainEvents();
    list = shownChild<QListView>(*env.window, QStringLiteral("home-students-dialog-list"));
    ASSERT_TRUE(list);
    // Two students, matching the count of 2 for this grade; n1 is the one stored with spaces, so
    // the bar must filter by the trimmed grade.
    EXPECT_EQ(listIds(list), (QStringList{QStringLiteral("n1"), QStringLiteral("p1")}));
    // The dialog has to go before the page's own button is clicked.
    env.navigator->pop();
    drainEvents();

    QTest::mouseClick(page.findChild<QPushButton *>(QStringLiteral("home-show-all-students")), Qt::LeftButton);
    EXPECT_EQ(env.showAllCalls, 1);
}

TEST(HomePageTest, LastValuesStayWhileTheStreamLoadsAgain)
{
    HomeEnv env;
    seedHomeFixture(env.database());
    env.signIn({QStringLiteral("view_finance")});
    HomePage &page = env.open();
    ASSERT_TRUE(env.settled(13));
    // Subscribing anew puts the stream back to loading; the figures keep their values.
    env.scope->studentOverviewsProvider().rebuild();
    // Checked before any events run, while the new subscription cannot yet have been answered
    // through the event loop.
    ASSERT_TRUE(env.scope->studentOverviewsProvider().isLoading());
    // One short round lets the page react to the loading state, which is when it could wrongly
    // clear its figures.
    drainEvents(1);
    EXPECT_EQ(page.statCard(0)->value(), QStringLiteral("11"));
    // The loading placeholder must not replace rows that already have data.
    EXPECT_FALSE(page.debtorsSection()->findChild<QWidget *>(QStringLiteral("home-current-debtors-loading")));
    // A change made elsewhere shows without reopening.
    seedHomePayments(env.database(),
                     {{QStringLiteral("pay-noon"), QStringLiteral("p1"), 10000, homeTime(2027, 1, 10, 12)}});
    // The added 10000 cents raise the day's 70000 to 80000. The delivery is asynchronous, hence
    // the wait instead of a direct comparison.
    ASSERT_TRUE(waitUntil([&] { return page.statCard(2)->value() == utf8("₺800,00"); }));
}

// A delivery remakes what stands on what it brought: a new message shows and leaves the
// rows of students as they are (the same widgets, nothing laid out again); a changed
// student shows wherever the student is named, the messages included.
TEST(HomePageTest, ADeliveryRemakesOnlyWhatStandsOnIt)
{
    HomeEnv env;
    seedHomeFixture(env.database());
    env.signIn({QStringLiteral("view_finance")});
    HomePage &page = env.open();
    ASSERT_TRUE(env.settled(13));
    // A QPointer turns null when its widget is destroyed, so a row that was remade is noticed; a
    // plain pointer would dangle instead.
    const QPointer<HomeRow> debtor =
        page.debtorsSection()->findChild<HomeRow *>(QStringLiteral("home-current-debtor-d4"));
    const QPointer<HomeRow> finished = page.finishedSection()->findChild<HomeRow *>(QStringLiteral("home-finished-f1"));
    const QPointer<HomeRow> newest = page.newestCard()->findChild<HomeRow *>(QStringLiteral("home-newest-n1"));
    ASSERT_TRUE(debtor && finished && newest);

    seedHomeMessages(env.database(), {{QStringLiteral("m3"), QStringLiteral("p1"), QStringLiteral("student"),
                                       QStringLiteral("Yarın ders var."), homeTime(2027, 1, 10, 11)}});
    ASSERT_TRUE(waitUntil([&] {
        auto *row = page.messagesSection()->findChild<HomeRow *>(QStringLiteral("home-whatsapp-m3"));
        return row && !row->isHidden();
    }));
    // Leaves time for late rebuilds and deferred deletions, which would otherwise come after the
    // check and go unnoticed.
    drainEvents(10);
    for (const QPointer<HomeRow> &row : {debtor, finished, newest})
        EXPECT_TRUE(row && row->isVisible());

    // p1 is the student of both m1 and m3, so one changed record has to reach two message rows
    // although no message changed.
    updateStudents(env, QStringLiteral("UPDATE students SET first_name = 'Sena' WHERE id = 'p1'"));
    ASSERT_TRUE(waitUntil([&] {
        auto *row = page.messagesSection()->findChild<HomeRow *>(QStringLiteral("home-whatsapp-m1"));
        return row && !row->isHidden() && row->content().title == QStringLiteral("Sena Tan");
    }));
    auto *latest = page.messagesSection()->findChild<HomeRow *>(QStringLiteral("home-whatsapp-m3"));
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->content().title, QStringLiteral("Sena Tan"));
    drainEvents(10);
    // The renaming changes no dues, so the remade section must give the same six rows in the same
    // order, again without d5.
    EXPECT_EQ(debtorRows(page), (QStringList{QStringLiteral("d4"), QStringLiteral("d1"), QStringLiteral("d7"),
                                             QStringLiteral("d6"), QStringLiteral("d2"), QStringLiteral("d3")}));
}

// The values sit on both sides of each limit. Cards are 12 apart: from 1000 three share a row with
// two gaps, (1000 - 24) / 3; from 560 two share it with one gap, (560 - 12) / 2 = 274; below that
// a card takes the full width.
TEST(HomeRulesTest, WidthsOfTheFiguresAndColumnsOfTheSections)
{
    struct Width {
        double width;
        double card;
    } widths[] = {{1280, (1280 - 24) / 3.0},
                  {1000, (1000 - 24) / 3.0},
                  {999, (999 - 12) / 2.0},
                  {560, (560 - 12) / 2.0},
                  {559, 559},
                  {320, 320}};
    for (const Width &w : widths)
        EXPECT_DOUBLE_EQ(statCardWidth(w.width), w.card) << w.width;
    // Three columns need a width of 1080 and two need 760. The text scale counts as well: 1.3
    // still allows two columns at 760, while 1.31 gives one even at 1400.
    struct Columns {
        double scale;
        double width;
        int columns;
    } columns[] = {{1.0, 1080, 3}, {1.0, 1079, 2}, {1.3, 760, 2}, {1.0, 759, 1}, {1.31, 1400, 1}, {1.5, 900, 1}};
    for (const Columns &c : columns)
        EXPECT_EQ(sectionColumns(c.scale, c.width), c.columns) << c.scale << " " << c.width;
}

TEST(HomeRulesTest, BranchNamesAndRecipientLabels)
{
    auto branch = [](const char *id, const char *name) {
        db::Branche b;
        b.id = QString::fromLatin1(id);
        b.name = QString::fromUtf8(name);
        return b;
    };
    // The id "a" occurs twice on purpose: the later entry, "Moda", is the name expected for it. An
    // id not found, or an empty list, gives the default name.
    const std::vector<db::Branche> branches = {branch("a", "Kadıköy"), branch("b", "Üsküdar"), branch("a", "Moda")};
    EXPECT_EQ(homeBranchName(branches, QStringLiteral("a")), QStringLiteral("Moda"));
    EXPECT_EQ(homeBranchName(branches, QStringLiteral("b")), utf8("Üsküdar"));
    EXPECT_EQ(homeBranchName(branches, QStringLiteral("x")), QStringLiteral("Vexa Merkez"));
    EXPECT_EQ(homeBranchName({}, QStringLiteral("a")), QStringLiteral("Vexa Merkez"));
    // An empty recipient type gets the same label as a guardian.
    const char *const labels[][2] = {
        {"student", "Öğrenci"}, {"mother", "Anne"}, {"father", "Baba"}, {"guardian", "Veli"}, {"", "Veli"}};
    for (const auto &l : labels)
        EXPECT_EQ(recipientLabel(QString::fromLatin1(l[0])), utf8(l[1]));
}

namespace {

// The home page with the students of a figure or of a grade's bar listed in their dialog.
OpenDialog listStudents(std::function<QAbstractButton *(HomePage &)> opener)
{
    // Shared and handed to openOn together with the window, since a plain local environment would
    // be destroyed at the return and take the window with it.
    auto env = std::make_shared<HomeEnv>();
    seedHomeFixture(env->database());
    env->signIn({QStringLiteral("view_finance")});
    HomePage &page = env->open();
    // An empty OpenDialog reports failure to the caller; the ASSERT macros cannot be used here
    // because they return from the function without a value.
    if (!env->settled(13))
        return {};
    // Looked up after the page has settled, because the bars of the chart exist only once the
    // grades are known.
    QAbstractButton *button = opener(page);
    if (!button)
        return {};
    QTest::mouseClick(button, Qt::LeftButton);
    waitUntil([&] { return shownChild<QWidget>(*env->window, QStringLiteral("home-students-dialog")); });
    return openOn(env, env->window.get());
}

// The page is built inside the lambdas, when a case runs. The array itself is initialised before
// main, when there is no QApplication yet and no widget may be created.
const DialogReadingCase kHomeDialogs[] = {
    {"StudentsRegisteredToday", [] { return listStudents([](HomePage &page) { return page.statCard(1); }); },
     utf8("Bugün Yeni Kayıt")},
    {"StudentsOfAGrade",
     [] {
         return listStudents(
             [](HomePage &page) { return page.chart()->findChild<QAbstractButton *>(utf8("grade-bar-5. Sınıf")); });
     },
     utf8("5. Sınıf")},
};

} // namespace

// Runs the tests defined for DialogReadingTest once for each entry above, with names made by
// dialogCaseName.
INSTANTIATE_TEST_SUITE_P(Home, DialogReadingTest, ::testing::ValuesIn(kHomeDialogs), dialogCaseName);
