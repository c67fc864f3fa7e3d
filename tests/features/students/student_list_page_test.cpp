/*
 * Drives the student list page with clicks, drags and keys sent to its widgets, then checks what
 * is shown, what the database stores and what goes to the server. Each test builds its own
 * StudentListEnv and seeds students whose data follow from their number, so expected counts and
 * first rows can be worked out by hand. Results that pass through the database worker or the
 * server arrive later and are polled with waitUntil, while drainEvents only lets queued events
 * run. The table at the end hands dialogs opened from row actions to DialogReadingTest.
 */
#include "features/students/student_list_test_env.h"

#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/dialog_reading.h"
#include "core/widgets/snack_bar.h"
#include "core/widgets/tab_walk.h"

#include "features/students/attendance_alerts.h"
#include "features/students/student_cards.h"
#include "features/students/student_column_dialog.h"
#include "features/students/student_list_density.h"
#include "features/students/student_table_model.h"
#include <qcoro/qcorofuture.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPromise>
#include <QScrollBar>
#include <QSlider>
#include <QToolButton>

namespace kav::test::studentlist {
namespace {

// Rows are named by seed number. The number stands in the seven digits after the id's first
// character, which is how the sort checks turn an id back into a SeedStudent with mid(1, 7).
QString sid(int n)
{
    return SeedStudent{n}.id();
}

// Clicks a heading of the table as a user would.
void clickHeading(StudentTable *table, const QString &key)
{
    // The click goes to the viewport, because the header view is a scroll area and its sections
    // live in viewport coordinates. sectionViewportPosition already takes sideways scrolling into
    // account.
    QHeaderView *header = table->view()->horizontalHeader();
    const int section = table->model()->columnOf(key);
    // An ASSERT in a helper leaves only the helper. With an unknown or hidden key the calling test
    // goes on without a click and fails at its next check.
    ASSERT_GE(section, 0);
    // The middle of the heading, 6 px to the left, keeps well away from the section's edges, where
    // a press would begin a resize instead of a sort.
    const int x = header->sectionViewportPosition(section) + header->sectionSize(section) / 2 - 6;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    drainEvents(2);
}

// Ticks or unticks a check box on its box, as a user would.
void tick(QAbstractButton *box)
{
    // The null check matters because the box usually comes from a lookup by column key or range
    // number. As in the other helpers, failing here does not stop the caller.
    ASSERT_NE(box, nullptr);
    // The click lands 8 px from the left, on the indicator. A click in the middle could miss,
    // since a check box stretched wider than its text does not react over the empty part.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

// Opens a row's action menu with a click on its cell and picks the entry.
void chooseAction(StudentTable *table, int row, const QString &value)
{
    // The steps depend on each other: scroll the actions column into view, let the view settle,
    // read the cell's rectangle, click, let the menu open, then click the entry. A rectangle read
    // before the scroll would point at the old place.
    QTableView *view = table->view();
    view->scrollTo(table->model()->index(row, table->model()->columnOf(QStringLiteral("actions"))));
    drainEvents(2);
    const QRect cell =
        view->visualRect(table->model()->index(row, table->model()->columnOf(QStringLiteral("actions"))));
    // 20 px from the cell's left edge at half its height, so the point does not depend on how wide
    // the column is.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.topLeft() + QPoint(20, cell.height() / 2));
    drainEvents(2);
    // The menu is looked up below the table by object name, so it must still exist as a descendant
    // of the table once the two event turns are over.
    auto *menu = table->findChild<QMenu *>(QStringLiteral("student-action-menu"));
    ASSERT_NE(menu, nullptr);
    // Entries are found by the value in their object name and not by their text. An action that
    // the row does not offer ends the helper here, with the menu still open.
    QAction *action = menu->findChild<QAction *>(QStringLiteral("student-action-") + value);
    ASSERT_NE(action, nullptr);
    // actionGeometry is in the menu's own coordinates, so the click can be sent straight to the
    // menu.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    drainEvents(2);
}

TEST(StudentListPageTest, TwoThousandStudentsSearchFilterSortAndPage)
{
    // The seed of 2000 carries the arithmetic of this test. Highest number means newest, one
    // student in five has completed the lessons, and 25 rows to a page make 80 full pages.
    StudentListEnv env;
    env.seed(2000);
    StudentListPage *page = env.openPage();
    StudentListContent *content = env.content();
    StudentTable *table = content->table();
    ASSERT_TRUE(content->showsTable());

    // Lessons still running, newest registration first, 25 to a page.
    EXPECT_EQ(content->countChip()->text(), QStringLiteral("1600 öğrenci"));
    EXPECT_EQ(table->model()->rowCount(), 25);
    // Student 1999 is the newest and still has lessons running, so it leads both this list of 1600
    // and the list of all 2000 below.
    EXPECT_EQ(table->model()->student(0).id, sid(1999));
    EXPECT_EQ(table->rangeLabel()->text(), QStringLiteral("1–25 / 1600"));
    // The arrow is part of the heading's display text and shows the direction of the current sort
    // column, here descending.
    EXPECT_EQ(table->model()->headerData(table->model()->columnOf(QStringLiteral("registered")), Qt::Horizontal,
                                         Qt::DisplayRole),
              QStringLiteral("Kayıt Tarihi ↓"));

    env.choose(content->statusBox(), QStringLiteral("all"));
    // shownIds gives the whole filtered list in its order, not just the page on screen. That is
    // why it can have 2000 entries while the model holds 25 rows.
    EXPECT_EQ(env.shownIds().size(), 2000);

    // Paging: next, last, and back to the first page when a filter changes.
    QTest::mouseClick(table->nextButton(), Qt::LeftButton);
    // The second page starts at index 25 of a list that counts down from 1999, so its first
    // student is 1999 - 25 = 1974.
    EXPECT_EQ(table->rangeLabel()->text(), QStringLiteral("26–50 / 2000"));
    EXPECT_EQ(table->model()->student(0).id, sid(1974));
    QTest::mouseClick(table->lastButton(), Qt::LeftButton);
    // 2000 students fill 80 pages exactly. The last one starts after 79 * 25 = 1975 students, at
    // 1976, and is full rather than empty or short.
    EXPECT_EQ(table->rangeLabel()->text(), QStringLiteral("1976–2000 / 2000"));
    EXPECT_EQ(table->model()->rowCount(), 25);
    EXPECT_FALSE(table->nextButton()->isEnabled());

    // The search lower-cases both sides, locale-independently, and drops the combining dot
    // that the lower case of "İ" carries.
    const struct {
        // Typed texts are UTF-8 literals and are decoded with fromUtf8 in the loop. Reading them
        // as Latin-1 would break the Turkish letters that several cases are about.
        const char *typed;
        int count;
        int first; // the first student shown, or -1
    } searches[] = {
        {"Öğrenci0007", 1, 7},        // both cases
        {"  öğrenci0012  ", 1, 12},   // blanks around are trimmed
        {"ÖĞRENCİ0007", 1, 7},        // "İ" lower-cases to "i" and a combining dot
        {"0007 10000000007", 1, 7},   // across the last name, the blank and the national id
        {"ogrenci16@EXAMPLE", 1, 16}, // the e-mail is searched too
        {"+905320000042", 1, 42},     // the phone as stored
        {"+90532 0000042", 0, -1},    // a blank inside a phone finds nothing
        {"İlker", 250, 1997},         // 1997 % 8 == 5
        {"ilker", 250, 1997},         // a lower-case i finds the dotted capital
        {"ÜMİT", 250, 1998},          // and the dotted capital a plain I
        {"ÜMIT", 250, 1998},          // the capital I lower-cases to "i"
        {"   ", 2000, 1999},          // blanks alone match everyone
    };
    // Each search replaces the text before it, so the entries are independent of each other. The
    // text is also the failure message, because all entries share the same checks.
    for (const auto &s : searches) {
        env.search(QString::fromUtf8(s.typed));
        // The count is compared with EXPECT, so a wrong entry does not hide the ones after it. The
        // emptiness guard below is then needed, since first() must not be called on an empty list.
        const QStringList ids = env.shownIds();
        EXPECT_EQ(ids.size(), s.count) << s.typed;
        if (s.first >= 0 && !ids.isEmpty())
            EXPECT_EQ(ids.first(), sid(s.first)) << s.typed;
        // A new search has to land on page 0, as a page number from a longer list may not exist in
        // a shorter result.
        EXPECT_EQ(table->page(), 0) << s.typed;
    }
    // Clearing the search restores the full list, which the filter counts below start from.
    env.search(QString());
    EXPECT_EQ(content->countChip()->text(), QStringLiteral("2000 öğrenci"));

    // Filters.
    env.choose(content->gradeBox(), QStringLiteral("3. Sınıf"));
    EXPECT_EQ(env.shownIds().size(), 167);
    // The grade is put back before the next filter because filters combine. Left in place, it
    // would cut the status counts below to one grade.
    env.choose(content->gradeBox(), QString());
    EXPECT_EQ(content->gradeBox()->currentText(), QStringLiteral("Tüm Sınıflar"));
    // The statuses form two pairs that each divide the whole seed: 400 + 1600 by lessons and 500 +
    // 1500 by payment. A student left out of both halves, or counted in both, would break a sum.
    const struct {
        const char *status;
        int count;
    } statuses[] = {{"education_completed", 400},
                    {"education_continuing", 1600},
                    {"payment_incomplete", 500},
                    {"payment_completed", 1500},
                    {"all", 2000}};
    for (const auto &s : statuses) {
        env.choose(content->statusBox(), QString::fromLatin1(s.status));
        EXPECT_EQ(env.shownIds().size(), s.count) << s.status;
    }
    // A service: the rows are that service's, once its stream has them.
    env.choose(content->serviceBox(), QStringLiteral("svc-physics"));
    ASSERT_TRUE(waitUntil([&] { return env.shownIds().size() == 334; }));
    EXPECT_EQ(content->serviceBox()->currentText(), QStringLiteral("Fizik"));
    // Here the full list is expected at once, without the wait that choosing a service needs.
    env.choose(content->serviceBox(), QString());
    EXPECT_EQ(env.shownIds().size(), 2000);

    // Sort by a heading: ascending first, the name without letter case, then reversed.
    clickHeading(table, QStringLiteral("student"));
    // Clicking a heading other than the current sort column starts ascending, although the list
    // was in descending order before. Only a second click on the same heading reverses it.
    EXPECT_EQ(content->filter().sortKey, QStringLiteral("student"));
    EXPECT_TRUE(content->filter().ascending);
    EXPECT_EQ(env.shownIds().first(), sid(0)); // "ayşe öğrenci0000"
    EXPECT_EQ(table->model()->student(0).id, sid(0));
    clickHeading(table, QStringLiteral("student"));
    EXPECT_FALSE(content->filter().ascending);
    // Reversed, the list starts with "şule", not "ümit", although ü follows ş in the Turkish
    // alphabet. Names compare by code point, where ş (U+015F) lies above ü (U+00FC). Among
    // students with the same first name the numbered last name decides, so 1996 leads.
    EXPECT_EQ(env.shownIds().first(), sid(1996)); // "şule öğrenci1996"
    // National id: missing ones first when ascending.
    clickHeading(table, QStringLiteral("tc"));
    // The ids are turned back into seed students, so the check compares the order with the seeded
    // data and not with what the table prints.
    const QStringList byTc = env.shownIds();
    // One student in ten has no national id, which makes 200 missing ones. ASSERT stops at the
    // first misplaced entry instead of reporting up to 200 failures.
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(SeedStudent{byTc[i].mid(1, 7).toInt()}.tc(), std::nullopt) << i;
    // The first student after the missing ones is number 1, so the 200 without an id are all in
    // front and none is left for later.
    EXPECT_EQ(byTc[200], sid(1));
    // Due amount: numbers compare as numbers.
    clickHeading(table, QStringLiteral("total"));
    // Only the two ends are checked: a student without a plan comes first and one with a plan
    // comes last.
    const QStringList byTotal = env.shownIds();
    EXPECT_EQ(SeedStudent{byTotal.first().mid(1, 7).toInt()}.hasPlan(), false);
    EXPECT_EQ(SeedStudent{byTotal.last().mid(1, 7).toInt()}.hasPlan(), true);
    // The memo: a second read with nothing changed filters nothing again.
    const int runs = content->filterRuns();
    content->_filtered();
    EXPECT_EQ(content->filterRuns(), runs);
    Q_UNUSED(page);
}

// The search texts are folded in the turns after the list shows, before the first key;
// keys that arrive in one turn filter once, with the text they leave.
TEST(StudentListPageTest, TheSearchIsFoldedAheadAndKeysArrivingTogetherFilterOnce)
{
    // The wait for searchPrepared comes before the counter is read. Otherwise work left over from
    // opening the page could be mistaken for a pass caused by the keys.
    StudentListEnv env;
    env.seed(300);
    StudentListPage *page = env.openPage();
    StudentListContent *content = page->content();
    ASSERT_TRUE(waitUntil([&] { return content->searchPrepared(); }));
    const int runs = content->filterRuns();
    // Five letters are typed with no event turn in between. The two turns that follow must then
    // cost one pass in all, not one for each key.
    StudentListEnv::type(content->searchField(), QStringLiteral("İlker"));
    drainEvents(2);
    EXPECT_EQ(content->filterRuns(), runs + 1);
    EXPECT_EQ(content->filter().search, QStringLiteral("İlker"));
    const QStringList ids = env.shownIds();
    // 37 of the 300 students are called İlker (5, 13, up to 293). The default status hides the 8
    // of them whose lessons are completed, which leaves 29.
    EXPECT_EQ(content->countChip()->text(), QStringLiteral("29 öğrenci"));
    ASSERT_FALSE(ids.isEmpty());
    EXPECT_EQ(ids.first(), sid(293)); // 293 % 8 == 5
}

// A return to the list finds its order and search texts made on the last visit, as long as
// the students are the same list.
TEST(StudentListPageTest, AReturnToTheListKeepsItsSearchTextsUntilTheStudentsChange)
{
    // The order and the search texts must outlive the page, so they are checked on pages built one
    // after another on the same env.scope.
    StudentListEnv env;
    env.seed(300);
    StudentListPage *page = env.openPage();
    ASSERT_TRUE(waitUntil([&] { return page->content()->searchPrepared(); }));
    const QStringList shown = env.shownIds();
    // The old page is closed before the new one is built on the same scope. The new page is
    // constructed directly and not opened through env, so nothing runs the event loop between
    // construction and the first check.
    const auto reopened = [&env] {
        env.closePage();
        return std::make_unique<StudentListPage>(*env.scope, StudentListPage::Hooks{});
    };
    // Made, not yet a turn of the event loop later.
    auto again = reopened();
    // No event turn has passed in which texts could have been folded, so a true answer here can
    // only come from the earlier visit.
    EXPECT_TRUE(again->content()->searchPrepared());
    QStringList shownAgain;
    // This page was not opened through env, so its rows are read from the page itself and not with
    // env.shownIds().
    for (const StudentOverview &o : *again->content()->_filtered())
        shownAgain << o.id;
    EXPECT_EQ(shownAgain, shown);
    // The page is destroyed before the write, so the next one is constructed after the change and
    // does not merely react to it.
    again.reset();

    // A student written in between: the students are read anew, and the texts made for them.
    onWorker(env.database(), [](db::Connection &c) {
        // The statement is plain SQL, so the changed table has to be named by hand with
        // markChanged for the readers of students to fetch it again.
        c.execute(QStringLiteral("UPDATE students SET first_name = 'Nehir' WHERE id = ?"), {sid(7)});
        c.markChanged(QStringLiteral("students"));
        return 0;
    });
    // The provider must hold the new list before a page is built. A page made too early could
    // still find the old list together with its finished texts, and the check for unprepared texts
    // would fail by chance.
    ASSERT_TRUE(waitUntil([&] {
        const auto list = env.scope->studentOverviewsProvider().value();
        // The value can be absent while the list is loading, so it is tested before its entries
        // are looked at.
        return list && std::any_of(list->cbegin(), list->cend(),
                                   [](const StudentOverview &o) { return o.firstName == QStringLiteral("Nehir"); });
    }));
    again = reopened();
    EXPECT_FALSE(again->content()->searchPrepared());
    again.reset();
    // Back to a page opened through env, because env.search and env.shownIds work on that one.
    page = env.openPage();
    env.search(QStringLiteral("nehir"));
    // The new first name is found although the texts of the earlier visit did not contain it, so
    // the search really uses the new list.
    EXPECT_EQ(env.shownIds(), QStringList{sid(7)});
}

TEST(StudentListPageTest, ColumnLayoutFromTheDialogSurvivesARestartPerBranch)
{
    // The test goes through the whole life of a layout: edited in the dialog, applied to the
    // table, stored with an event, read back after a restart, and kept apart from the other
    // branch.
    StudentListEnv env;
    env.seed(30);
    StudentListPage *page = env.openPage();
    QTest::mouseClick(page->content()->columnsButton(), Qt::LeftButton);
    ASSERT_TRUE(env.waitForTop(QStringLiteral("student-column-dialog")));
    auto *dialog = env.top()->findChild<StudentColumnDialog *>();
    ASSERT_NE(dialog, nullptr);
    // The fixed columns cannot be hidden.
    EXPECT_FALSE(dialog->visibleBox(QStringLiteral("student"))->isEnabled());
    EXPECT_TRUE(dialog->visibleBox(QStringLiteral("actions"))->isChecked());
    // Both boxes start ticked, so these clicks hide the two columns. The dialog edits a working
    // copy, and the table keeps its old columns until the layout is applied.
    tick(dialog->visibleBox(QStringLiteral("tc")));
    tick(dialog->visibleBox(QStringLiteral("email")));
    EXPECT_FALSE(dialog->working().visible.contains(QStringLiteral("email")));
    // Width by number: 2001 is refused at its last digit.
    QLineEdit *phone = dialog->widthField(QStringLiteral("phone"));
    // Selecting everything first makes the typed digits replace the old width instead of being
    // added to it.
    phone->selectAll();
    QTest::keyClicks(phone, QStringLiteral("2001"));
    EXPECT_EQ(phone->text(), QStringLiteral("200"));
    phone->selectAll();
    QTest::keyClicks(phone, QStringLiteral("150"));
    // Number field and slider show the same width, so typing in one has to move the other.
    EXPECT_EQ(dialog->widthSlider(QStringLiteral("phone"))->value(), 150);
    // Width by slider, and "status" moved up to the top with the keyboard on its handle.
    dialog->widthSlider(QStringLiteral("grade"))->setValue(90);
    EXPECT_EQ(dialog->widthLabel(QStringLiteral("grade"))->text(), QStringLiteral("90 px"));
    QToolButton *handle = dialog->handle(QStringLiteral("status"));
    handle->setFocus();
    // Twenty presses are more than the 15 columns need. The surplus also shows that pressing Up on
    // the topmost column leaves it there.
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(handle, Qt::Key_Up);
    EXPECT_EQ(dialog->working().order.first(), QStringLiteral("status"));
    env.saveScreenshot(QStringLiteral("student_list_column_dialog.png"));
    QTest::mouseClick(dialog->applyButton(), Qt::LeftButton);
    // The 15 default columns without tc and email make 13. Only status has moved; the others keep
    // their relative order.
    const QStringList shown = {"status", "student", "grade",         "phone",          "total",      "earned", "due",
                               "paid",   "balance", "planned_hours", "attended_hours", "registered", "actions"};
    // The table may change before the layout has reached the database, so the stored row is waited
    // for separately below.
    ASSERT_TRUE(waitUntil([&] { return page->content()->table()->model()->columns() == shown; }));
    // Stored once, as the user's layout of this branch, with its event in the outbox.
    ASSERT_TRUE(waitUntil([&] {
        return onWorker(env.database(), [](db::Connection &c) {
                   return c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM user_table_preferences"));
               }) == 1;
    }));
    // front() relies on the count of one that was just asserted. The row is returned by value, so
    // it can be used after the worker is done.
    const auto row = onWorker(
        env.database(), [](db::Connection &c) { return db::UserTablePreferencesTable().select(c, QString()).front(); });
    EXPECT_EQ(row.userId, env.userId);
    EXPECT_EQ(row.branchId, kCentral);
    EXPECT_EQ(row.tableNameValue, QStringLiteral("students"));
    // The visible columns are a set stored in alphabetical order, while the display order is kept
    // only in columnOrder. Comparing parsed JSON ignores spacing but not the order of the entries.
    EXPECT_EQ(Json::parse(row.visibleColumns->toStdString()),
              Json::parse(R"(["actions","attended_hours","balance","due","earned","grade","paid","phone",)"
                          R"("planned_hours","registered","status","student","total"])"));
    EXPECT_EQ(Json::parse(row.columnOrder->toStdString()).front(), "status");
    EXPECT_EQ(Json::parse(row.columnWidths->toStdString())["phone"], 150.0);
    EXPECT_EQ(Json::parse(row.columnWidths->toStdString())["grade"], 90.0);
    const auto events = env.outbox();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front().eventType, QStringLiteral("user_table_preference.updated"));
    // The event points to the stored preference row by its id, which ties the outbox entry to this
    // layout.
    EXPECT_EQ(events.front().aggregateId, row.id);

    // Another start: the layout comes back for this branch; the other branch shows the default.
    env.restart();
    // The page from before the restart is gone, so the pointer has to be taken again.
    page = env.openPage();
    EXPECT_EQ(page->content()->table()->model()->columns(), shown);
    // Section 3 is phone, after status, student and grade, and it has the width typed into the
    // dialog.
    EXPECT_EQ(page->content()->table()->view()->horizontalHeader()->sectionSize(3), 150);
    env.scope->selectedBranchIdProvider().setValue(kSecondBranch);
    // Fifteen columns are the full default set, so no part of the central branch's layout has
    // leaked into the second one.
    ASSERT_TRUE(waitUntil([&] { return page->content()->table()->model()->columns().size() == 15; }));
    EXPECT_EQ(page->content()->columnLayout(), StudentColumnLayout::defaults());
    // The students of the second branch have to arrive before the switch back, so that the change
    // of branch is complete and not overtaken halfway.
    ASSERT_TRUE(waitUntil([&] { return page->content()->countChip()->text() == QStringLiteral("2 öğrenci"); }));
    env.scope->selectedBranchIdProvider().setValue(kCentral);
    ASSERT_TRUE(waitUntil([&] { return page->content()->table()->model()->columns() == shown; }));
}

TEST(StudentListPageTest, DraggingAColumnLineStoresTheWidthOnceAndADoubleClickResetsIt)
{
    // The width has to be right at once, but it should be stored only when the drag ends. The
    // outbox size shows how many times it was written.
    StudentListEnv env;
    env.seed(5);
    StudentListPage *page = env.openPage();
    StudentTable *table = page->content()->table();
    QHeaderView *header = table->view()->horizontalHeader();
    const int section = table->model()->columnOf(QStringLiteral("tc"));
    // The last pixel of the section is the grip for resizing. A press further inside would count
    // as a click on the heading.
    const int edge = header->sectionViewportPosition(section) + header->sectionSize(section) - 1;
    const QPoint start(edge, header->height() / 2);
    // Two moves in one drag make the difference visible: storing on every move would leave more
    // than one event in the outbox.
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, start);
    QTest::mouseMove(header->viewport(), start + QPoint(40, 0));
    QTest::mouseMove(header->viewport(), start + QPoint(80, 0));
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, start + QPoint(80, 0));
    drainEvents(5);
    // The column starts at 100 px and is dragged 80 px to the right, which gives 180.
    EXPECT_EQ(page->content()->columnLayout().widthOf(QStringLiteral("tc")), 180);
    ASSERT_TRUE(waitUntil([&] { return env.outbox().size() == 1; }));

    // The edge is worked out again because the column is now 80 px wider. The old point would lie
    // inside the heading, away from the grip.
    QTest::mouseDClick(
        header->viewport(), Qt::LeftButton, {},
        QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) - 1, header->height() / 2));
    drainEvents(5);
    EXPECT_EQ(page->content()->columnLayout().widthOf(QStringLiteral("tc")), 100);
    // The reset is a change like any other and is stored with an event of its own.
    ASSERT_TRUE(waitUntil([&] { return env.outbox().size() == 2; }));
}

TEST(StudentListPageTest, TheSyncButtonReportsTheRunAndASessionTheServerRefuses)
{
    StudentListEnv env;
    env.seed(6);
    StudentListPage *page = env.openPage();
    EXPECT_EQ(page->pendingText()->text(), QStringLiteral("Cihaz güncel"));

    // A change through a row action waits in the outbox, then goes with the button.
    env.choose(page->content()->statusBox(), QStringLiteral("all"));
    chooseAction(page->content()->table(), 0, QStringLiteral("education"));
    ASSERT_TRUE(waitUntil([&] { return page->pendingText()->text() == QStringLiteral("1 işlem eşitleme bekliyor"); }));
    QTest::mouseClick(page->syncButton(), Qt::LeftButton);
    // The button is disabled in the same turn as the click, before any answer can arrive, so a
    // second run cannot be started on top of the first.
    EXPECT_FALSE(page->syncButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !page->isSyncing(); }));
    // The message counts both directions: the one change that was waiting went out, and nothing
    // came in.
    EXPECT_EQ(page->snackBar()->text(), QStringLiteral("1 işlem gönderildi, 0 değişiklik alındı."));
    EXPECT_TRUE(page->syncButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return page->pendingText()->text() == QStringLiteral("Cihaz güncel"); }));

    // A run with nothing to send or fetch gets a short sentence of its own instead of two zeros.
    QTest::mouseClick(page->syncButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !page->isSyncing(); }));
    EXPECT_EQ(page->snackBar()->text(), QStringLiteral("Cihaz güncel."));

    // The server refuses the session during the push: reported, nobody signed out, the change kept.
    chooseAction(page->content()->table(), 0, QStringLiteral("education"));
    // Delivered events stay in the outbox, so the second change makes two entries although only
    // one is still waiting, as the pending text shows at the end.
    ASSERT_TRUE(waitUntil([&] { return env.outbox().size() == 2; }));
    // The fault is set just before the click and applies to one request only. It hits the push,
    // after the change is already stored on the device.
    env.server->setFault("POST", "/kv/api/v1/sync/push", {.status = 401, .detail = "Oturum geçersiz.", .times = 1});
    QTest::mouseClick(page->syncButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !page->isSyncing(); }));
    EXPECT_EQ(page->snackBar()->text(),
              QStringLiteral("Eşitleme tamamlanamadı: Oturum süresi doldu veya bu cihazın erişimi kapatıldı."));
    // The button must come back after a failed run too, or the change could not be sent again.
    EXPECT_TRUE(page->syncButton()->isEnabled());
    EXPECT_EQ(page->pendingText()->text(), QStringLiteral("1 işlem eşitleme bekliyor"));
}

TEST(StudentListPageTest, RowActionsAskFirstAndReportRefusals)
{
    StudentListEnv env;
    env.seed(4);
    StudentListPage *page = env.openPage();
    env.choose(page->content()->statusBox(), QStringLiteral("all"));
    StudentTable *table = page->content()->table();
    // The order is fixed first because the actions below go by row: row 0 is student 3, row 1
    // student 2 and row 2 student 1.
    ASSERT_EQ(env.shownIds(), (QStringList{sid(3), sid(2), sid(1), sid(0)}));

    // The name opens the card; a drag that starts on it scrolls the rows sideways instead.
    QWidget *rows = table->view()->viewport();
    // Column 0 is the name in the default layout. The rectangle is taken once, while the table is
    // not scrolled sideways.
    const QRect name = table->view()->visualRect(table->model()->index(1, 0));
    QTest::mousePress(rows, Qt::LeftButton, {}, name.center());
    // The mouse goes 120 px to the left in two steps, and the scroll bar has to follow by the same
    // 120 px. The release must not count as a click on the name.
    QTest::mouseMove(rows, name.center() - QPoint(60, 0));
    QTest::mouseMove(rows, name.center() - QPoint(120, 0));
    QTest::mouseRelease(rows, Qt::LeftButton, {}, name.center() - QPoint(120, 0));
    EXPECT_EQ(table->view()->horizontalScrollBar()->value(), 120);
    EXPECT_TRUE(env.opened.isEmpty());
    // Scrolling back makes the stored rectangle valid again for the plain click that follows.
    table->view()->horizontalScrollBar()->setValue(0);
    QTest::mouseClick(rows, Qt::LeftButton, {}, name.center());
    EXPECT_EQ(env.opened, QStringList{sid(2)});

    // No plan: the payment action fails with the store's sentence and shows no dialog.
    chooseAction(table, 0, QStringLiteral("payment"));
    ASSERT_TRUE(waitUntil([&] { return !page->snackBar()->text().isEmpty(); }));
    EXPECT_TRUE(page->snackBar()->text().startsWith(QStringLiteral("İşlem tamamlanamadı: ")));
    EXPECT_TRUE(page->snackBar()->text().endsWith(QStringLiteral("Aktif eğitim planı bulunamadı.")));
    EXPECT_EQ(env.navigator->depth(), 1);

    // One plan: only the confirmation; cancelling it changes nothing.
    chooseAction(table, 1, QStringLiteral("payment"));
    ASSERT_TRUE(env.waitForTop(QStringLiteral("confirm-dialog")));
    EXPECT_TRUE(env.topChild<QLabel>(QStringLiteral("confirm-dialog-message"))
                    ->text()
                    .endsWith(QStringLiteral("Bu işlem anlaşma tutarını değiştirir. Devam edilsin mi?")));
    env.click(env.topChild(QStringLiteral("confirm-dialog-cancel")));
    ASSERT_TRUE(waitUntil([&] { return env.navigator->depth() == 1; }));
    // The empty outbox covers both attempts, the refused one and the cancelled one: neither wrote
    // a change.
    EXPECT_TRUE(env.outbox().empty());

    // Delete asks first; "Sil" deletes.
    chooseAction(table, 2, QStringLiteral("delete"));
    // The name in the question is built from the seed, so it also shows that the action reached
    // the student of the clicked row.
    ASSERT_TRUE(env.waitForTop(QStringLiteral("confirm-dialog")));
    EXPECT_EQ(env.topChild<QLabel>(QStringLiteral("confirm-dialog-message"))->text(),
              SeedStudent{1}.first() + QLatin1Char(' ') + SeedStudent{1}.last() +
                  QStringLiteral(" kaydı silinsin mi?"));
    env.click(env.topChild(QStringLiteral("confirm-dialog-confirm")));
    // Only student 1 disappears, and the others keep their order. The row leaves after the
    // deletion is stored, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return env.shownIds() == QStringList({sid(3), sid(2), sid(0)}); }));
}

// Assistive tools read a row's cell as focused only while the table has the focus, though the
// table keeps its current row for when the focus comes back.
TEST(StudentListPageTest, TheTableReadsItsCurrentCellAsFocusedOnlyWithTheFocus)
{
    StudentListEnv env;
    env.seed(4);
    StudentListPage *page = env.openPage();
    StudentTable *table = page->content()->table();
    // Two presses of Down need at least three rows, or the current row could not move as far as
    // intended.
    ASSERT_GE(env.shownIds().size(), 3);
    // A widget has keyboard focus only in an active window. Without this wait the focus checks
    // would depend on how fast the window system answers.
    env.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(env.window.get()));
    QTableView *view = table->view();
    view->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Down);
    // The row is remembered so that the last check can tell a kept current row from one that was
    // chosen anew when the focus came back.
    const int row = view->currentIndex().row();
    EXPECT_EQ(focusedItemsInside(view), 1);
    QWidget *other = page->content()->statusBox();
    other->setFocus(Qt::TabFocusReason);
    // If the focus had not really moved, the check after it would say nothing about the table, so
    // the test stops here.
    ASSERT_EQ(QApplication::focusWidget(), other);
    EXPECT_EQ(focusedItemsInside(view), 0) << "after the focus went on";
    view->setFocus(Qt::BacktabFocusReason);
    EXPECT_EQ(focusedItemsInside(view), 1);
    EXPECT_EQ(view->currentIndex().row(), row);
}

TEST(StudentListPageTest, AlertsCountTheListedStudentsAndKeepTheChoice)
{
    // The test follows the choice of hour ranges through the dialog, the page's button, the
    // credential store and a second page.
    StudentListEnv env;
    env.seed(8);
    // Attended hours for two students who owe money.
    onWorker(env.database(), [](db::Connection &c) {
        db::Transaction tx(c);
        for (int n : {2, 6}) {
            const SeedStudent s{n};
            // Each entry counts 3 hours, one entry a day from registration on. Seven days give
            // student 2 21 hours, and six days give student 6 18 hours.
            for (int day = 0; day < (n == 2 ? 7 : 6); ++day)
                c.execute(QStringLiteral("INSERT INTO attendance(id, branch_id, student_id, enrollment_id, "
                                         "attendance_date, hours) VALUES (?, ?, ?, ?, ?, 3)"),
                          {QStringLiteral("a%1-%2").arg(n).arg(day), kCentral, s.id(),
                           QStringLiteral("e") + s.id().mid(1), s.registeredSecs() + qint64(day) * 86400});
        }
        // The table is marked before the commit, inside the same transaction, so the rows and the
        // notice about them belong together.
        c.markChanged(QSet<QString>{QStringLiteral("attendance")});
        tx.commit();
        return 0;
    });
    StudentListPage *page = env.openPage();
    AttendanceAlerts *alerts = page->content()->alerts();
    // The button is used only after the alerts have finished loading, since the dialog works on
    // the loaded hours and choice.
    ASSERT_TRUE(waitUntil([&] { return !alerts->isLoading(); }));
    QTest::mouseClick(alerts->button(), Qt::LeftButton);
    ASSERT_TRUE(env.waitForTop(QStringLiteral("attendance-alerts-dialog")));
    auto *dialog = env.top()->findChild<AttendanceAlertsDialog *>();
    ASSERT_NE(dialog, nullptr);
    // The switch is on at first, so the click turns the policy off, which brings up the range
    // section and is stored as "false" later.
    tick(dialog->policySwitch());
    EXPECT_TRUE(dialog->rangeSection()->isVisible());
    EXPECT_EQ(dialog->rangesSubtitle()->text(),
              QStringLiteral("9 aralık seçili • Bu cihazda kullanıcı ve şube için saklanır."));
    // Clearing starts from a known empty selection, so each tick below can be checked by the
    // students it adds.
    QTest::mouseClick(dialog->clearButton(), Qt::LeftButton);
    EXPECT_EQ(dialog->summaryLabel()->text(), QStringLiteral("Görmek istediğiniz saat aralıklarını seçin."));
    // 21 hours (student 2) lie in band 1; 18 hours (student 6) in band 0.
    tick(dialog->rangeBox(1));
    ASSERT_EQ(dialog->studentList()->count(), 1);
    EXPECT_TRUE(dialog->studentList()->item(0)->text().contains(QStringLiteral("21 saat • Cari borç: ")));
    tick(dialog->rangeBox(0));
    EXPECT_EQ(dialog->summaryLabel()->text(),
              QStringLiteral("2 öğrenci • Yalnızca seçili saat aralıkları ve cari borcu olanlar"));
    env.saveScreenshot(QStringLiteral("student_list_alerts_dialog.png"));
    // A click on a student applies the choice and opens its card.
    auto *list = dialog->studentList();
    // Which of the two students comes first is not fixed here, so the test checks only that some
    // card was opened once the dialog has closed.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    ASSERT_TRUE(waitUntil([&] { return env.navigator->depth() == 1 && !env.opened.isEmpty(); }));
    EXPECT_EQ(alerts->button()->text(), QStringLiteral("Yoklama uyarıları • 2"));
    // The key is made from user and branch, so the choice belongs to that pair and not to the
    // device as a whole.
    const QString key = attendanceAlertsKey(env.userId, kCentral);
    // Band 1 was ticked before band 0, but the stored list is in ascending order. The write runs
    // after the click has been handled, so it is polled.
    ASSERT_TRUE(waitUntil([&] { return await(CredentialStore::instance().read(key)) == QStringLiteral("[0,1]"); }));
    EXPECT_EQ(await(CredentialStore::instance().read(key + QStringLiteral(".policy"))), QStringLiteral("false"));

    // Another page for the same user and branch starts from the stored choice; the
    // search narrows what the button counts.
    page = env.openPage();
    alerts = page->content()->alerts();
    ASSERT_TRUE(waitUntil([&] { return !alerts->isLoading(); }));
    EXPECT_EQ(alerts->choice().selection, (QSet<int>{0, 1}));
    EXPECT_FALSE(alerts->choice().policy);
    EXPECT_EQ(alerts->count(), 2);
    // Student 6 alone matches the last name, so one of the two alerts remains. The count follows
    // the listed students, not the whole branch.
    env.search(SeedStudent{6}.last());
    EXPECT_EQ(alerts->button()->text(), QStringLiteral("Yoklama uyarıları • 1"));
}

// The table as the style draws its plain cells, text layout and elision included: what the
// table's own drawing of those cells must match to the pixel.
class StyleDrawnCells : public StudentTableDelegate {
public:
    using StudentTableDelegate::StudentTableDelegate;
    // The three columns with drawing of their own go to the base delegate, so they look the same
    // in both pictures. The other cells skip it with the qualified call to
    // QStyledItemDelegate::paint.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QString key = index.data(StudentTableModel::ColumnKeyRole).toString();
        if (key == QLatin1String("student") || key == QLatin1String("status") || key == QLatin1String("actions")) {
            StudentTableDelegate::paint(painter, option, index);
            return;
        }
        // The option arrives const, so the margin of 4 px on each side and the elision are set on
        // a copy. They have to match the table's own cells, or every picture would differ.
        QStyleOptionViewItem opt(option);
        opt.rect = option.rect.adjusted(4, 0, -4, 0);
        opt.textElideMode = Qt::ElideRight;
        QStyledItemDelegate::paint(painter, opt, index);
    }
};

TEST(StudentListPageTest, PlainCellsLookExactlyAsTheStyleDrawsThem)
{
    StudentListEnv env;
    env.seed(40);
    // The same table is grabbed twice for each set of widths, once with its own delegate and once
    // with StyleDrawnCells, and the images must be equal.
    StudentListPage *page = env.openPage(QSize(1400, 860));
    StudentTable *table = page->content()->table();
    QTableView *view = table->view();
    auto *own = view->itemDelegate();
    StyleDrawnCells style;
    // Both delegates need the same density, since fonts and sizes depend on it.
    style.setCompact(table->isCompact());
    // Column widths: as laid out; texts cut with an ellipsis (numbers are aligned right);
    // widths that leave a text just fitting or just not.
    const struct {
        const char *key;
        int width;
    } widths[][3] = {
        {{"phone", 0}, {"total", 0}, {"email", 0}},
        {{"phone", 60}, {"total", 44}, {"email", 70}},
        {{"phone", 111}, {"total", 77}, {"email", 3}},
        {{"phone", 112}, {"total", 78}, {"registered", 40}},
    };
    for (const auto &row : widths) {
        QHeaderView *header = view->horizontalHeader();
        for (const auto &w : row)
            if (w.width > 0)
                header->resizeSection(table->model()->columnOf(QString::fromLatin1(w.key)), w.width);
        view->setFocus();
        // A focused view with a current cell in the phone column brings selection and focus
        // drawing into the comparison, not just plain text.
        view->setCurrentIndex(table->model()->index(2, table->model()->columnOf(QStringLiteral("phone"))));
        drainEvents(2);
        view->setItemDelegate(own);
        const QImage drawn = view->viewport()->grab().toImage();
        view->setItemDelegate(&style);
        const QImage expected = view->viewport()->grab().toImage();
        // The view does not own a delegate set on it, and style is destroyed at the end of the
        // test, before env. The view therefore gets its own delegate back after each grab.
        view->setItemDelegate(own);
        EXPECT_EQ(drawn, expected) << row[0].width << ", " << row[1].width << ", " << row[2].width;
    }
}

TEST(StudentListPageTest, WideTableNarrowCardsAndTheEmptyBranchLookFinished)
{
    StudentListEnv env;
    env.seed(40);
    StudentListPage *page = env.openPage(QSize(1400, 860));
    EXPECT_TRUE(page->content()->showsTable());
    EXPECT_TRUE(page->content()->hintLabel()->isVisible());
    // The search field's clear button, named for tools.
    QLineEdit *search = page->content()->searchField();
    EXPECT_TRUE(search->isClearButtonEnabled());
    // This is the object name Qt itself gives the clear action of a line edit. It is an internal
    // name, so the lookup depends on the Qt release.
    auto *clear = search->findChild<QAction *>(QStringLiteral("_q_qlineeditclearaction"));
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->text(), QStringLiteral("Temizle"));
    EXPECT_TRUE(page->pendingText()->isVisible());
    // The floating button leaves the page buttons under the table free to click.
    auto *lastPage = page->findChild<QWidget *>(QStringLiteral("student-page-last"));
    ASSERT_NE(lastPage, nullptr);
    // lastPage sits deeper in the page, and its geometry() would be relative to its own parent.
    // Mapping the corner into the page makes the two rectangles comparable.
    const QRect lastRect(lastPage->mapTo(page, QPoint(0, 0)), lastPage->size());
    EXPECT_FALSE(lastRect.intersects(page->addButton()->geometry()));
    env.saveScreenshot(QStringLiteral("student_list_table.png"));

    // A second page in a window 600 px wide shows cards in place of the table and drops the hint
    // and the pending text.
    page = env.openPage(QSize(600, 900));
    EXPECT_FALSE(page->content()->showsTable());
    EXPECT_FALSE(page->content()->hintLabel()->isVisible());
    EXPECT_FALSE(page->pendingText()->isVisible());
    StudentCards *cards = page->content()->cards();
    // 32 of the 40 students are listed, because the default status leaves out the 8 with completed
    // lessons.
    ASSERT_EQ(cards->cardsModel()->rowCount(), 32);
    const StudentOverview &first = cards->cardsModel()->student(0);
    EXPECT_EQ(StudentCardsModel::detailLine(first), QStringLiteral("4. Sınıf • +905320000039"));
    EXPECT_EQ(StudentCardsModel::moneyLine(first), QStringLiteral("Toplam: ₺0,00 • Kalan: ₺0,00"));
    // The search field takes a row of its own on a narrow toolbar.
    EXPECT_EQ(page->content()->searchField()->width(), page->content()->width());
    // The floating button opens the student dialog for a new student.
    ASSERT_NE(page->addButton(), nullptr);
    EXPECT_EQ(page->addButton()->text(), QStringLiteral("Öğrenci ekle"));
    QTest::mouseClick(page->addButton(), Qt::LeftButton);
    ASSERT_TRUE(env.waitForTop(QStringLiteral("student-dialog-frame")));
    // The dialog is closed first, so that the click on the card below reaches the page.
    env.navigator->popUntilFirst();
    drainEvents(5);
    // A click on a card's name opens the student.
    const QRect rect = cards->visualRect(cards->cardsModel()->index(1));
    QTest::mouseClick(cards->viewport(), Qt::LeftButton, {},
                      StudentCardDelegate::nameRect(rect, cards->cardsModel()->student(1)).center());
    EXPECT_EQ(env.opened, QStringList{cards->cardsModel()->student(1).id});
    env.saveScreenshot(QStringLiteral("student_list_cards.png"));

    // A branch without students: the welcome card, whatever the filters.
    env.choose(page->content()->statusBox(), QStringLiteral("payment_completed"));
    onWorker(env.database(), [](db::Connection &c) {
        c.execute(QStringLiteral("INSERT INTO branches(id, name, code) VALUES ('b-empty', 'Boş', 'BOS')"));
        return 0;
    });
    env.scope->selectedBranchIdProvider().setValue(QStringLiteral("b-empty"));
    ASSERT_TRUE(waitUntil([&] { return page->content()->showsWelcome(); }));
    env.saveScreenshot(QStringLiteral("student_list_empty.png"));
}

} // namespace
} // namespace kav::test::studentlist

namespace kav::test::studentlist {
namespace {

TEST(StudentListPageTest, AWideWindowGivesTheToolbarACompactLook)
{
    // The window is resized while the page is open, from 800 to 900 px and back. The border for
    // the compact look lies somewhere between the two widths.
    StudentListEnv env;
    env.seed(5);
    StudentListPage *page = env.openPage(QSize(800, 860));
    StudentListContent *content = page->content();
    struct Look {
        bool compact;
        int search, grade, help, textPixels;
    };
    // Each call measures the live widgets again, so the same lambda serves before, during and
    // after the change.
    auto look = [&] {
        return Look{content->isCompact(), content->searchField()->height(), content->gradeBox()->height(),
                    content->helpButton()->height(), QFontInfo(content->searchField()->font()).pixelSize()};
    };
    const Look roomy = look();
    env.window->resize(900, 860);
    drainEvents();
    const Look dense = look();
    env.saveScreenshot(QStringLiteral("student_list_compact_900.png"));
    EXPECT_FALSE(roomy.compact);
    EXPECT_TRUE(dense.compact);
    EXPECT_LT(dense.search, roomy.search);
    EXPECT_LT(dense.grade, roomy.grade);
    EXPECT_LT(dense.help, roomy.help);
    // The compact text is smaller than the usual one but stays within 11 to 12 px, so it cannot
    // shrink without limit.
    EXPECT_GE(dense.textPixels, 11);
    EXPECT_LE(dense.textPixels, 12);
    EXPECT_GT(roomy.textPixels, 12);
    // Back below the width, the usual look returns.
    env.window->resize(800, 860);
    drainEvents();
    // Returning to the exact earlier sizes shows that the compact look is taken back completely
    // and leaves no font or height behind.
    EXPECT_EQ(look().search, roomy.search);
    EXPECT_EQ(look().textPixels, roomy.textPixels);
    env.saveScreenshot(QStringLiteral("student_list_roomy_800.png"));
}

// The compact look covers the whole body, table or cards, on a wide window only; the
// navigation of the application may leave the body narrower than the window.
TEST(StudentListPageTest, TheCompactLookCoversTheWholeBodyAndFollowsTheWindowLive)
{
    // One page goes through all cases, so each look is reached by a live change and not by opening
    // a new page.
    StudentListEnv env;
    env.seed(40);
    StudentListPage *page = env.openPage(QSize(800, 860));
    StudentListContent *content = page->content();
    auto pixels = [](const QWidget *w) { return QFontInfo(w->font()).pixelSize(); };
    StudentTable *table = content->table();
    StudentCards *cards = content->cards();
    QPushButton *alerts = content->alerts()->button();
    struct Case {
        const char *name;
        int window;
        int navigation;
        bool compact;
        bool tableShown;
    };
    // Window width decides the compact look, body width decides between table and cards. A window
    // of 1000 px with 200 px of navigation is compact, yet its body of 800 px shows cards, just
    // like a plain window of 800 px that is not compact.
    const Case cases[] = {
        {"narrow window, cards", 800, 0, false, false},
        {"wide window, table", 1100, 0, true, true},
        {"wide window beside a navigation, cards", 1000, 200, true, false},
        {"back to a narrow window", 800, 0, false, false},
    };
    // Measured while the window is still narrow, this size is what every text has to return to in
    // the cases that are not compact.
    const int roomyText = pixels(content->searchField());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The left margin of the window's layout takes the room a navigation would, which narrows
        // the body without narrowing the window.
        env.window->layout()->setContentsMargins(c.navigation, 0, 0, 0);
        env.window->resize(c.window, 860);
        drainEvents();
        env.saveScreenshot(QStringLiteral("student_list_body_%1_%2.png").arg(c.window).arg(c.navigation));
        // Both flags are asserted, because the checks below take their expected sizes from them
        // and would only add misleading failures.
        ASSERT_EQ(content->isCompact(), c.compact);
        ASSERT_EQ(content->showsTable(), c.tableShown);
        // Table and cards both follow the density, including the one that is hidden at the moment,
        // so switching between them does not bring up an old look.
        EXPECT_EQ(table->isCompact(), c.compact);
        EXPECT_EQ(cards->isCompact(), c.compact);
        // Inputs and buttons of the toolbar and the alerts strip; the table's paging.
        const std::vector<std::pair<const char *, QWidget *>> texts = {
            {"search", content->searchField()},
            {"grade", content->gradeBox()},
            {"count", content->countChip()},
            {"columns", content->columnsButton()},
            {"alerts", alerts},
            {"range", table->rangeLabel()},
            {"next page", table->nextButton()},
        };
        for (const auto &[what, w] : texts) {
            if (c.compact) {
                EXPECT_GE(pixels(w), 11) << what;
                EXPECT_LE(pixels(w), 12) << what;
            } else {
                EXPECT_EQ(pixels(w), roomyText) << what;
            }
        }
        // The 0 is only a placeholder: control is used where the look is compact, and elsewhere
        // the heights are just compared as greater than the compact one.
        const int control = c.compact ? StudentListDensity::compactControl : 0;
        if (c.compact) {
            for (QWidget *w : {static_cast<QWidget *>(content->columnsButton()), static_cast<QWidget *>(alerts),
                               static_cast<QWidget *>(table->nextButton())})
                EXPECT_EQ(w->height(), control) << w->objectName().toStdString();
        } else {
            EXPECT_GT(alerts->height(), StudentListDensity::compactControl);
            EXPECT_GT(content->columnsButton()->height(), StudentListDensity::compactControl);
            EXPECT_GT(table->nextButton()->height(), StudentListDensity::compactControl);
        }
        if (content->hintLabel()->isVisible())
            EXPECT_EQ(pixels(content->hintLabel()), 11);
        // The cards: their height and every text painted on them.
        const StudentCardDelegate::Metrics card = StudentCardDelegate::metrics(c.compact);
        // Row geometry is checked only while the cards are on screen. A row is the card plus the
        // gap to the next one, so both are added.
        if (!c.tableShown) {
            EXPECT_EQ(cards->visualRect(cards->cardsModel()->index(0)).height(),
                      card.height + StudentCardDelegate::gap);
            EXPECT_EQ(cards->menuRect(0).height(), c.compact ? control : 32);
        }
        for (const QFont &font : {card.initial, card.name, card.badge, card.line})
            if (c.compact) {
                EXPECT_GE(font.pixelSize(), 11);
                EXPECT_LE(font.pixelSize(), 12);
            }
        // The badge goes against the rest: its text is 11 px in the compact look and 10 px in the
        // usual one, which lifts it to the compact minimum.
        EXPECT_EQ(StudentTableDelegate::badgeFont(c.compact).pixelSize(), c.compact ? 11 : 10);
    }
    // A click on a compact card's name still opens that student.
    env.window->layout()->setContentsMargins(200, 0, 0, 0);
    env.window->resize(1000, 860);
    drainEvents();
    ASSERT_TRUE(cards->isCompact());
    QTest::mouseClick(cards->viewport(), Qt::LeftButton, {}, cards->nameRect(2).center());
    EXPECT_EQ(env.opened, QStringList{cards->cardsModel()->student(2).id});
}

// A second, newer plan of student 2 under a service deleted since; its id.
QString addNewerPlanOfStudent2(StudentListEnv &env)
{
    const QString newer = QStringLiteral("e9000000-0000-4000-8000-000000000000");
    onWorker(env.database(), [newer](db::Connection &c) {
        c.execute(QStringLiteral("INSERT INTO services(id, name, deleted_at) VALUES ('svc-gone', 'Satranç', 1)"));
        c.execute(QStringLiteral(
                      "INSERT INTO enrollments(id, branch_id, student_id, months, total_price_cents, deposit_cents, "
                      "service_id, start_date, total_hours, monthly_hours, monthly_days, lesson_schedule, status, "
                      "created_at) VALUES (?, ?, ?, 2, 250000, 0, 'svc-gone', ?, 48, 24, '8,8,8', '[]', 'active', ?)"),
                  {newer, kCentral, SeedStudent{2}.id(), SeedStudent{2}.registeredSecs(), qint64(4102444800LL)});
        // Plans and services were both written with plain SQL, so both tables have to be named for
        // their readers.
        c.markChanged(QSet<QString>{QStringLiteral("enrollments"), QStringLiteral("services")});
        return 0;
    });
    return newer;
}

TEST(StudentListPageTest, ClosingADebtAsksWhichPlanNewestFirst)
{
    StudentListEnv env;
    env.seed(4);
    const QString newer = addNewerPlanOfStudent2(env);
    StudentListPage *page = env.openPage();
    env.choose(page->content()->statusBox(), QStringLiteral("all"));
    ASSERT_EQ(env.shownIds().at(1), sid(2));
    chooseAction(page->content()->table(), 1, QStringLiteral("complete_all"));
    ASSERT_TRUE(env.waitForTop(QStringLiteral("student-plan-choice")));
    // The newer plan is option 0. Its service is deleted, so the label says "Eğitim" and not
    // "Satranç", and its 250000 cents read 2500,00 TL.
    EXPECT_EQ(env.topChild(QStringLiteral("student-plan-option-0"))->text(),
              QStringLiteral("Eğitim • 2 ay • 2500,00 TL"));
    EXPECT_EQ(env.topChild(QStringLiteral("student-plan-option-1"))->text(),
              QStringLiteral("Matematik • 1 ay • 1000,00 TL"));
    // The test picks the second option, the older plan. An action that ignored the choice and took
    // the newest plan would be caught below.
    env.click(env.topChild(QStringLiteral("student-plan-option-1")));
    ASSERT_TRUE(env.waitForTop(QStringLiteral("confirm-dialog")));
    EXPECT_TRUE(
        env.topChild<QLabel>(QStringLiteral("confirm-dialog-message"))
            ->text()
            .endsWith(QStringLiteral(" Hizmetin eğitimi de tamamlandı olarak işaretlenecek. Devam edilsin mi?")));
    env.click(env.topChild(QStringLiteral("confirm-dialog-confirm")));
    // A seeded plan has its student's id with the first character replaced by "e", so its id can
    // be worked out without a query.
    const QString older = QStringLiteral("e") + SeedStudent{2}.id().mid(1);
    // Reads the status from the database on the worker each time it is called, which lets
    // waitUntil poll it. The result is dereferenced at once, so the plan must exist.
    auto statusOf = [&](const QString &planId) {
        return onWorker(env.database(), [planId](db::Connection &c) {
            return db::FieldReader<QString>::read(
                *c.scalar(QStringLiteral("SELECT status FROM enrollments WHERE id = ?"), {planId}));
        });
    };
    ASSERT_TRUE(waitUntil([&] { return statusOf(older) == QStringLiteral("completed"); }));
    // The plan that was not chosen has to stay active, since the action closes a single plan and
    // not all of the student's.
    EXPECT_EQ(statusOf(newer), QStringLiteral("active"));
    EXPECT_TRUE(page->snackBar()->text().isEmpty());
}

TEST(StudentListPageTest, TheRulesDialogAndACancelledColumnDialog)
{
    StudentListEnv env;
    env.seed(3);
    StudentListPage *page = env.openPage();
    EXPECT_EQ(page->content()->helpButton()->toolTip(), QStringLiteral("Kayıt ve ödeme kuralları"));
    QTest::mouseClick(page->content()->helpButton(), Qt::LeftButton);
    ASSERT_TRUE(env.waitForTop(QStringLiteral("student-rules-dialog")));
    EXPECT_TRUE(env.topChild<QLabel>(QStringLiteral("student-rules-text"))
                    ->text()
                    .startsWith(QStringLiteral("Aynı şubede aktif ve silinmemiş başka bir öğrencinin")));
    env.click(env.topChild(QStringLiteral("student-rules-ok")));
    ASSERT_TRUE(waitUntil([&] { return env.navigator->depth() == 1; }));

    // "Kompakt ölçüler" brings every width back; "Vazgeç" keeps and stores nothing.
    QTest::mouseClick(page->content()->columnsButton(), Qt::LeftButton);
    ASSERT_TRUE(env.waitForTop(QStringLiteral("student-column-dialog")));
    auto *dialog = env.top()->findChild<StudentColumnDialog *>();
    // Every control of a column has to follow the others: the slider moves the number field here,
    // and the compact button then resets both to 130.
    dialog->widthSlider(QStringLiteral("email"))->setValue(400);
    EXPECT_EQ(dialog->widthField(QStringLiteral("email"))->text(), QStringLiteral("400"));
    QTest::mouseClick(dialog->compactButton(), Qt::LeftButton);
    EXPECT_EQ(dialog->working().widths, StudentColumnLayout::defaults().widths);
    EXPECT_EQ(dialog->widthField(QStringLiteral("email"))->text(), QStringLiteral("130"));
    // A new difference from the defaults is made on purpose, so that cancelling has something to
    // throw away.
    dialog->widthSlider(QStringLiteral("email"))->setValue(300);
    // Dragging a card by its handle drops it where the mouse lets go.
    QToolButton *handle = dialog->handle(QStringLiteral("tc"));
    QWidget *emailCard = dialog->findChild<QWidget *>(QStringLiteral("student-column-card-email"));
    ASSERT_NE(emailCard, nullptr);
    // Mouse events are sent in the handle's coordinates, but the card's geometry is relative to
    // the cards' container. mapFrom needs that container to be an ancestor of the handle.
    const QPoint drop = handle->mapFrom(emailCard->parentWidget(), emailCard->geometry().center());
    // Press, move and release all go to the handle, even when the point lies outside it, as a
    // pressed widget keeps receiving the mouse until the release.
    QTest::mousePress(handle, Qt::LeftButton, {}, handle->rect().center());
    QTest::mouseMove(handle, drop);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, drop);
    // Let go over the middle of the email card, tc lands directly behind it.
    EXPECT_EQ(dialog->working().order.mid(0, 5), (QStringList{"student", "grade", "phone", "email", "tc"}));
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return env.navigator->depth() == 1; }));
    // A wrongly started write would need a few turns to reach the outbox, so the check for an
    // empty one waits for them.
    drainEvents(5);
    EXPECT_EQ(page->content()->columnLayout(), StudentColumnLayout::defaults());
    EXPECT_TRUE(env.outbox().empty());
}

} // namespace
} // namespace kav::test::studentlist

namespace kav::test::studentlist {
namespace {

TEST(StudentListPageTest, ASynchronisationOutlivesThePageThatStartedIt)
{
    // The run must not depend on the page that started it, since leaving the list during a
    // synchronisation is an everyday case.
    StudentListEnv env;
    env.seed(2);
    StudentListPage *page = env.openPage();
    env.choose(page->content()->statusBox(), QStringLiteral("all"));
    chooseAction(page->content()->table(), 0, QStringLiteral("education"));
    ASSERT_TRUE(waitUntil([&] { return env.outbox().size() == 1; }));
    // The 400 ms delay holds the push open long enough for the page to be closed while the request
    // is under way.
    env.server->setFault("POST", "/kv/api/v1/sync/push", {.delayMs = 400, .times = 1});
    QTest::mouseClick(page->syncButton(), Qt::LeftButton);
    // Without a run in progress at this point, closing the page would prove nothing.
    ASSERT_TRUE(page->isSyncing());
    // From here on the page pointer must not be used. Only env, which outlives the page, can tell
    // how the run ended.
    env.closePage();
    // The run goes on and delivers; nothing is shown on the closed page.
    ASSERT_TRUE(waitUntil([&] { return env.outbox().front().deliveredAt.has_value(); }));
    // A late notice to the closed page would arrive in these turns, while the test is still
    // running.
    drainEvents(5);
}

} // namespace
} // namespace kav::test::studentlist

namespace kav::test::studentlist {
namespace {

TEST(StudentListPageTest, AColumnResizedWhileTheBranchLayoutLoadsWinsOverTheStoredOne)
{
    // The two branches show 3 and 2 students, so the count in the chip tells which branch's rows
    // have arrived.
    StudentListEnv env;
    env.seed(4, 3);
    // The second branch gets a stored layout that differs clearly from the default: a single
    // column and a tc width of 300. It is awaited, so it exists before the page can ask for it.
    await(env.database().saveVisibleStudentColumns(env.userId, kSecondBranch, {QStringLiteral("student")},
                                                   {QStringLiteral("student")}, {{QStringLiteral("tc"), 300}}));
    // The cached user is read through a gate the test opens, so the load can be caught midway.
    auto gate = std::make_shared<std::optional<QPromise<void>>>();
    StudentListPage::Hooks hooks;
    const QString user = env.userId;
    // A lambda coroutine keeps its captures in the lambda object, not in its own frame. The hook
    // must therefore live as long as a read that waits at the gate, because user is read after the
    // wait.
    hooks.readCachedUser = [gate, user]() -> QCoro::Task<std::optional<AuthUser>> {
        if (*gate)
            co_await (*gate)->future();
        AuthUser cached;
        cached.id = user;
        co_return cached;
    };
    StudentListPage *page = env.openPage(QSize(1400, 900), hooks);
    StudentListContent *content = page->content();
    // The gate closes only after the page has opened, so the first branch loads without waiting.
    // The promise is started before the hook can ask for its future.
    gate->emplace();
    (*gate)->start();
    env.scope->selectedBranchIdProvider().setValue(kSecondBranch);
    ASSERT_TRUE(waitUntil([&] { return content->loadedBranch() == kSecondBranch; }));
    // The user's change falls between the start of the load and its result, which is the moment
    // this test is about.
    content->_resizeColumn(QStringLiteral("grade"), 75);
    (*gate)->finish();
    // The promise is finished first and removed second, since destroying an unfinished promise
    // cancels its future. With the gate empty again, later reads pass straight through.
    gate->reset();
    ASSERT_TRUE(waitUntil([&] { return content->countChip()->text() == QStringLiteral("2 öğrenci"); }));
    drainEvents(10);
    // The stored layout is dropped as a whole and not merged. All 15 default columns stay, grade
    // keeps the new 75 and tc its default 100 instead of the stored 300.
    EXPECT_EQ(content->columnLayout().shownColumns().size(), 15);
    EXPECT_EQ(content->columnLayout().widthOf(QStringLiteral("grade")), 75);
    EXPECT_EQ(content->columnLayout().widthOf(QStringLiteral("tc")), 100);

    // Back and forth without a local change: the stored layout of the branch applies.
    env.scope->selectedBranchIdProvider().setValue(kCentral);
    ASSERT_TRUE(waitUntil([&] { return content->countChip()->text() == QStringLiteral("3 öğrenci"); }));
    env.scope->selectedBranchIdProvider().setValue(kSecondBranch);
    // Only student was stored as visible, yet two columns show, because a fixed column cannot be
    // hidden by a stored layout.
    ASSERT_TRUE(waitUntil([&] { return content->table()->model()->columns().size() == 2; }));
    // The stored width of 300 is back, so the resize made during the load did not overwrite the
    // stored layout.
    EXPECT_EQ(content->columnLayout().widthOf(QStringLiteral("tc")), 300);
}

TEST(StudentListPageTest, TheAttendanceAlertsDialogIsAFullPageOnSmallWindows)
{
    StudentListEnv env;
    env.seed(2);
    StudentListPage *page = env.openPage();
    // The second and third sizes are small in one direction only, 599 px wide or 499 px high, so
    // either of them alone has to lead to the full page.
    const struct {
        QSize window;
        AdaptiveFormDialog::Layout layout;
    } cases[] = {
        {{1400, 900}, AdaptiveFormDialog::Layout::Alert},
        {{599, 800}, AdaptiveFormDialog::Layout::FullScreen},
        {{800, 499}, AdaptiveFormDialog::Layout::FullScreen},
        {{480, 360}, AdaptiveFormDialog::Layout::FullScreen},
    };
    for (const auto &c : cases) {
        env.window->resize(c.window);
        drainEvents();
        // The dialog is opened directly with an empty list and a default choice, since only its
        // frame and width matter here.
        AttendanceAlertsDialog::open(page, std::make_shared<const StudentRows>(), AttendanceAlertChoice{});
        ASSERT_TRUE(env.waitForTop(QStringLiteral("attendance-alerts-dialog")));
        auto *frame = qobject_cast<AdaptiveFormDialog *>(env.top());
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->layoutKind(), c.layout) << c.window.width() << "x" << c.window.height();
        // The body is never wider than the window leaves it.
        auto *body = frame->findChild<AttendanceAlertsDialog *>();
        ASSERT_NE(body, nullptr);
        // The body is at most 560 px wide, or as wide as the window if that is less: at 480 px the
        // limit is 480.
        EXPECT_LE(body->width(), std::min(560, c.window.width())) << c.window.width();
        EXPECT_GT(body->width(), 0);
        if (c.layout == AdaptiveFormDialog::Layout::FullScreen)
            EXPECT_EQ(frame->surface()->geometry(), frame->rect());
        // Each dialog is closed before the next size, so that env.top() is the dialog of the
        // current case.
        env.navigator->popUntilFirst();
        drainEvents();
    }
}

} // namespace
namespace {

// Four students, all listed (the newest first), with the row action chosen on the row.
OpenDialog chooseOnRow(int row, const QString &action, bool twoPlans = false)
{
    // The environment has to outlive this function, because the dialog is examined after the
    // return. It is shared for that reason and handed on together with its window.
    auto env = std::make_shared<StudentListEnv>();
    env->seed(4);
    if (twoPlans)
        addNewerPlanOfStudent2(*env);
    StudentListPage *page = env->openPage();
    env->choose(page->content()->statusBox(), QStringLiteral("all"));
    chooseAction(page->content()->table(), row, action);
    // A depth above 1 means that a dialog lies on top of the page. The turns after it let the
    // dialog finish its layout before it is read.
    waitUntil([&] { return env->navigator->depth() > 1; });
    drainEvents();
    return openOn(env, env->window.get());
}

// Each entry holds a name, a way to open the dialog, its title and its text, which is left empty
// for the choice of plans. The lambdas delay all window work until a test runs, since this table
// is built before main, when no QApplication exists. Rows count down from student 3, so row 2 is
// student 1 and row 1 is student 2.
const DialogReadingCase kStudentListDialogs[] = {
    {"StudentDeletion", [] { return chooseOnRow(2, QStringLiteral("delete")); }, QStringLiteral("Öğrenciyi sil"),
     SeedStudent{1}.first() + QLatin1Char(' ') + SeedStudent{1}.last() + QStringLiteral(" kaydı silinsin mi?")},
    {"ChoosingThePlanWhoseDebtCloses",
     [] { return chooseOnRow(1, QStringLiteral("complete_all"), true); },
     QStringLiteral("Tamamlanacak Hizmeti Seçin"),
     {}},
    {"ClosingTheRemainingDebt", [] { return chooseOnRow(1, QStringLiteral("payment")); },
     QStringLiteral("Kalan Borcu Kapat"),
     QStringLiteral("Seçilen hizmetin anlaşma tutarı, bugüne kadar alınan toplam ödemeye indirilerek kalan borç "
                    "kapatılacak. Bu işlem anlaşma tutarını değiştirir. Devam edilsin mi?")},
};

} // namespace

// Every entry of the table becomes a test of its own, with its name made by dialogCaseName. A
// further dialog needs only another entry.
INSTANTIATE_TEST_SUITE_P(StudentList, DialogReadingTest, ::testing::ValuesIn(kStudentListDialogs), dialogCaseName);

} // namespace kav::test::studentlist
