/*
 * Exercises a set of Qt widgets (a pager, snack bars, dialogs, a date picker, chips, cards and
 * batched rows) inside a real, shown window. The fixture puts a navigator in that window. Most
 * tests hand it a page or open a dialog on it, drain the event queue so that layout and focus
 * settle, and then act through clicks, keys or the accessibility interface. Dialog answers come
 * back through a coroutine that writes into an optional, which the test waits on. Snack bar tests
 * pass a fake clock, so durations elapse without real waiting.
 */
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/chip.h"
#include "core/widgets/collapsible_section.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/date_picker_dialog.h"
#include "core/widgets/flow_layout.h"
#include "core/widgets/navigator.h"
#include "core/widgets/pager.h"
#include "core/widgets/record_card.h"
#include "core/widgets/row_batches.h"
#include "core/widgets/screen_guard.h"
#include "core/widgets/snack_bar.h"
#include "core/widgets/text_scale.h"
#include "core/widgets/toolkit_icons.h"

#include "dialog_reading.h"
#include "widget_test_util.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

using namespace kav;
using kav::test::drainEvents;
using kav::test::waitUntil;

namespace {

// The window and its navigator are shared by the steps of one test, not between tests, because
// googletest builds a new fixture object for each TEST_F. A page or size left behind therefore
// can't reach the next test.
class ToolkitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The theme comes before any widget is shown, so sizes and fonts measured later are taken
        // with it in place.
        test::ensureTheme();
        window.resize(900, 700);
        auto *layout = new QVBoxLayout(&window);
        // Without margins the navigator fills the whole window, so a window width set by a test is
        // also the width the navigator has to lay out in.
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(new QWidget);
        layout->addWidget(navigator);
        // Visibility, geometry and focus checks need a window that is really shown. Draining the
        // events afterwards lets the first layout happen before a test adds its own widgets.
        window.show();
        drainEvents();
    }

    // Looks a widget up by object name through a shared helper, searching from the window down, so
    // dialogs on the navigator are reached the same way as pages. Callers have to be ready for
    // null when nothing matches.
    template <typename W> W *find(const QString &name) const { return test::shownChild<W>(window, name); }

    void click(const QString &name)
    {
        QWidget *w = find<QWidget>(name);
        // A fatal assertion returns only from this helper. The test is marked as failed but
        // carries on after the call, so later steps can't take for granted that the click
        // happened.
        ASSERT_NE(w, nullptr) << name.toStdString();
        QTest::mouseClick(w, Qt::LeftButton);
        // Draining here means that a caller can check the effects of a click on the next line,
        // including those delivered through queued events.
        drainEvents();
    }

    QWidget window;
    // Owned by the window, whose layout makes it a child, so no test deletes it.
    Navigator *navigator = nullptr;
};

} // namespace

// Pages are counted from zero in the state and from one in the label. For 73 records by 25, page 2
// starts at 2 × 25 + 1 = 51 and ends at 73, not 75, and 73 / 25 rounds up to 3 pages. An empty
// list still reads as page 1 of 1, and a page past the end, such as 9, is shown as the last one.
TEST_F(ToolkitTest, PagerShowsTheRangeAndDisablesButtonsAtTheEnds)
{
    const struct {
        int total, page, pageSize;
        const char *range;
        const char *pageText;
        bool previous, next;
    } cases[] = {
        {0, 0, 25, "0 kayıt", "1 / 1", false, false},
        {73, 2, 25, "51–73 / 73 kayıt", "3 / 3", true, false},
        {73, 0, 25, "1–25 / 73 kayıt", "1 / 3", false, true},
        {73, 1, 25, "26–50 / 73 kayıt", "2 / 3", true, true},
        {73, 9, 25, "51–73 / 73 kayıt", "3 / 3", true, false},
        {73, 0, 100, "1–73 / 73 kayıt", "1 / 1", false, false},
        {100, 1, 50, "51–100 / 100 kayıt", "2 / 2", true, false},
    };
    auto *pager = new Pager;
    navigator->setHome(pager);
    drainEvents();
    // One pager goes through all the cases, so each state has to replace everything the one before
    // it showed, including button states switched off earlier.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.range);
        pager->setState(c.total, c.page, c.pageSize);
        EXPECT_EQ(pager->rangeLabel()->text(), QString::fromUtf8(c.range));
        EXPECT_EQ(pager->pageLabel()->text(), QString::fromUtf8(c.pageText));
        EXPECT_EQ(pager->previousButton()->isEnabled(), c.previous);
        EXPECT_EQ(pager->nextButton()->isEnabled(), c.next);
        EXPECT_EQ(pager->pageSizeBox()->currentData().toInt(), c.pageSize);
    }

    // The spies start after the table has run, so they count only what follows. The last case left
    // the size at 50, so the next state moves the box to 25, which is the change that must not be
    // reported as a user's choice.
    QSignalSpy pages(pager, &Pager::pageRequested);
    QSignalSpy sizes(pager, &Pager::pageSizeRequested);
    pager->setState(73, 1, 25);
    click(QStringLiteral("pager-next"));
    click(QStringLiteral("pager-previous"));
    ASSERT_EQ(pages.size(), 2);
    // A click only asks for a page; the pager stays where it is until it is given a new state.
    // Both clicks therefore count from page 1: next asks for 2, and previous asks for 0 rather
    // than for 1.
    EXPECT_EQ(pages.at(0).at(0).toInt(), 2);
    EXPECT_EQ(pages.at(1).at(0).toInt(), 0);
    // The last page: next does nothing.
    pager->setState(73, 2, 25);
    click(QStringLiteral("pager-next"));
    EXPECT_EQ(pages.size(), 2);
    // Showing a state never asks for a size; the user's choice does.
    EXPECT_EQ(sizes.size(), 0);
    // Changing the index from code stands in for the user's choice here. The entry is found by its
    // data, so this step doesn't depend on the order of the sizes, while the text check below
    // does.
    pager->pageSizeBox()->setCurrentIndex(pager->pageSizeBox()->findData(50));
    ASSERT_EQ(sizes.size(), 1);
    EXPECT_EQ(sizes.at(0).at(0).toInt(), 50);
    EXPECT_EQ(pager->pageSizeBox()->itemText(2), QStringLiteral("100 / sayfa"));
}

// On a list of two pages, Space on the arrow that its page change turns off hands the focus
// to the other arrow, which comes on with the same change: Space goes back and forth.
TEST_F(ToolkitTest, SpaceOnAPagerArrowAtTheEndGoesOnFromTheOtherArrow)
{
    auto *pager = new Pager;
    navigator->setHome(pager);
    // Plays the part of the page that owns the list by answering each request with a new state. 30
    // records by 25 make two pages, so every move reaches an end and turns off the arrow that was
    // just pressed.
    QObject::connect(pager, &Pager::pageRequested, pager, [pager](int page) { pager->setState(30, page, 25); });
    pager->setState(30, 0, 25);
    window.activateWindow();
    // Keyboard focus exists only in an active window. If the window can't be activated the test
    // stops here, because the focus checks below would mean nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    pager->nextButton()->setFocus(Qt::TabFocusReason);
    drainEvents();
    const struct {
        int page;
        QToolButton *focused;
    } steps[] = {
        {1, pager->previousButton()}, {0, pager->nextButton()}, {1, pager->previousButton()}, {0, pager->nextButton()}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.page);
        ASSERT_TRUE(QApplication::focusWidget());
        // The key goes to whichever widget has the focus, not to a named arrow. Each step thus
        // starts from where the last one left the focus, and a lost focus breaks the chain at
        // once.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        drainEvents();
        EXPECT_EQ(pager->page(), step.page);
        ASSERT_TRUE(QApplication::focusWidget());
        ASSERT_EQ(QApplication::focusWidget(), step.focused) << QApplication::focusWidget()->objectName().toStdString();
    }
}

// Each control reads what it is once: the size choice is named by what it sets, its value
// staying its value, and a description that would only repeat the name (an icon button's
// tool tip, a search field's placeholder) is dropped, while one that says more stays.
TEST_F(ToolkitTest, ControlsReadTheirNameOnceAndTheirValueApart)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *pager = new Pager(page);
    pager->setState(30, 0, 25);
    auto *back = toolIconButton(ToolIcon::chevronLeft, QStringLiteral("Geri"), QStringLiteral("back"), page);
    auto *edit = toolIconButton(ToolIcon::calendar, QStringLiteral("Ödemeyi düzenle"), QStringLiteral("edit"), page);
    // This description says more than the button's name, so it has to survive, unlike those of the
    // two plain icon buttons that only echo theirs.
    edit->setAccessibleDescription(QStringLiteral("Ayşe Yılmaz • 10.01.2027 • ₺200,00"));
    auto *refresh = new QPushButton(QStringLiteral("Yenile"), page);
    refresh->setToolTip(QStringLiteral("Cihaz listesini yenile"));
    auto *search = new QLineEdit(page);
    search->setPlaceholderText(QStringLiteral("Ad veya telefon ara"));
    // Name and placeholder are made equal on purpose: this is the case in which the description
    // would be the same words read twice.
    search->setAccessibleName(search->placeholderText());
    for (QWidget *w : std::initializer_list<QWidget *>{pager, back, edit, refresh, search})
        layout->addWidget(w);
    navigator->setHome(page);
    drainEvents();

    // Reads a control the way a screen reader would, through its accessibility interface, so the
    // check covers what is reported and not just the properties set on the widget.
    auto read = [](QWidget *w, QAccessible::Text t) { return QAccessible::queryAccessibleInterface(w)->text(t); };
    EXPECT_EQ(read(pager->pageSizeBox(), QAccessible::Name), QStringLiteral("Sayfa başına kayıt"));
    EXPECT_EQ(read(pager->pageSizeBox(), QAccessible::Value), QStringLiteral("25 / sayfa"));
    const struct {
        QWidget *control;
        const char *name;
        const char *description;
    } cases[] = {
        {pager->previousButton(), "Önceki sayfa", ""},
        {pager->nextButton(), "Sonraki sayfa", ""},
        {back, "Geri", ""},
        {edit, "Ödemeyi düzenle", "Ayşe Yılmaz • 10.01.2027 • ₺200,00"},
        {refresh, "Yenile", "Cihaz listesini yenile"},
        {search, "Ad veya telefon ara", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.control, QAccessible::Name), QString::fromUtf8(c.name));
        EXPECT_EQ(read(c.control, QAccessible::Description), QString::fromUtf8(c.description));
    }
    // The rest is Qt's own: the button still presses.
    QSignalSpy pressed(back, &QToolButton::clicked);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(back);
    ASSERT_TRUE(iface->actionInterface());
    // Pressing through the action interface has to end in the same clicked signal as a mouse
    // press, so changed texts must not cost the button its actions or its role.
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(pressed.size(), 1);
    EXPECT_EQ(iface->role(), QAccessible::Button);
}

// The size choice, named by what it sets, reads its value as a drop-down's: as its text,
// and as the selected item of its list, whatever the page shows.
TEST_F(ToolkitTest, ThePageSizeChoiceReadsItsValue)
{
    auto *pager = new Pager;
    navigator->setHome(pager);
    drainEvents();
    // The items of the box's list that tools read as selected.
    auto selectedItems = [&](QAccessibleInterface *box) {
        QStringList names;
        // The entries are two levels below the box: its children are searched, and then theirs. A
        // child without an interface is skipped by the loop condition, and entries are gathered
        // from every child, so a second selected entry would show up as well.
        for (int i = 0; i < box->childCount(); ++i) {
            QAccessibleInterface *list = box->child(i);
            for (int j = 0; list && j < list->childCount(); ++j)
                if (QAccessibleInterface *item = list->child(j); item && item->state().selected)
                    names << item->text(QAccessible::Name);
        }
        return names;
    };
    // The sizes are not in rising order, so the selection has to move forwards and then back. A
    // selection that was only added and never cleared would leave two names in the list.
    for (const int size : {25, 100, 50}) {
        SCOPED_TRACE(size);
        pager->setState(230, 0, size);
        const QString value = QStringLiteral("%1 / sayfa").arg(size);
        QAccessibleInterface *box = QAccessible::queryAccessibleInterface(pager->pageSizeBox());
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(QAccessible::Name), QStringLiteral("Sayfa başına kayıt"));
        QAccessibleTextInterface *text = box->textInterface();
        ASSERT_TRUE(text) << "no text to read the value from";
        EXPECT_EQ(text->characterCount(), value.size());
        // Length and text are checked apart because a tool first asks for the count and then reads
        // that many characters; a wrong count would cut the value short.
        EXPECT_EQ(text->text(0, text->characterCount()), value);
        EXPECT_EQ(selectedItems(box), QStringList{value});
    }
}

// Covers the life of one bar: shown, replaced, timed out, shown again with an action, and closed
// by pressing that action.
TEST_F(ToolkitTest, SnackBarIsReplacedByTheNextAndHidesAfterItsDuration)
{
    FakeClock clock;
    auto *page = new QWidget;
    auto *inner = new QLabel(QStringLiteral("içerik"), page);
    navigator->setHome(page);
    // The bar measures its time on the clock passed in here, so it runs out only when the test
    // advances that clock.
    auto *host = new SnackBarHost(page, &clock);
    drainEvents();
    // The host is found from a label inside the page, so code deep in a page can show a message
    // without being handed the host.
    ASSERT_EQ(SnackBarHost::of(inner), host);

    host->show(QStringLiteral("Birinci"), 3000);
    EXPECT_TRUE(host->isVisible());
    EXPECT_EQ(host->text(), QStringLiteral("Birinci"));
    EXPECT_FALSE(host->actionButton()->isVisible());
    clock.advance(2000);
    // The first message would end at 3000. Replaced at 2000, the second one runs until 5000, so
    // the bar is still up at 3500, where a leftover first timer would have hidden it, and is gone
    // at 5000.
    host->show(QStringLiteral("İkinci"), 3000);
    EXPECT_EQ(host->text(), QStringLiteral("İkinci"));
    // A second message reuses the same bar; the page must not collect one host per message.
    EXPECT_EQ(page->findChildren<SnackBarHost *>().size(), 1);
    // The first one's time no longer counts.
    clock.advance(1500);
    EXPECT_TRUE(host->isVisible());
    clock.advance(1500);
    EXPECT_FALSE(host->isVisible());
    EXPECT_EQ(host->text(), QString());

    // At the bottom centre of the page.
    int acted = 0;
    host->show(QStringLiteral("Silindi"), 4000, QStringLiteral("Geri al"), [&] { ++acted; });
    drainEvents();
    // The host is a child of the page, so its geometry and the page's rectangle share one
    // coordinate system. One pixel of slack covers the rounding when an odd and an even width are
    // centred.
    EXPECT_NEAR(host->geometry().center().x(), page->rect().center().x(), 1);
    EXPECT_GT(host->geometry().top(), page->height() / 2);
    ASSERT_TRUE(host->actionButton()->isVisible());
    EXPECT_EQ(host->actionButton()->text(), QStringLiteral("Geri al"));
    QTest::mouseClick(host->actionButton(), Qt::LeftButton);
    // One press both runs the callback, once, and closes the bar, well before its 4000 ms are
    // over.
    EXPECT_EQ(acted, 1);
    EXPECT_FALSE(host->isVisible());
}

// Each message is told to assistive tools as it shows, a replacing one too, and the focus stays.
TEST_F(ToolkitTest, SnackBarMessagesAreAnnouncedAsTheyShow)
{
    FakeClock clock;
    auto *page = new QWidget;
    auto *field = new QLineEdit(page);
    navigator->setHome(page);
    auto *host = new SnackBarHost(page, &clock);
    drainEvents();
    field->setFocus();
    // The log is made after the field takes the focus, so the events of that step don't mix with
    // those of the messages.
    test::AccessibleEventLog log;
    host->show(QStringLiteral("Kaydedildi."));
    // The helper answers with a description of what was wrong, so an empty string is the passing
    // result, and a failure prints its own reason.
    EXPECT_EQ(test::announcementFault(log, QStringLiteral("Kaydedildi.")), QString());
    host->show(QStringLiteral("Kaydedilemedi: Bu işlem için yetkiniz yok."), SnackBarHost::untilDismissed);
    EXPECT_EQ(test::announcementFault(log, QStringLiteral("Kaydedilemedi: Bu işlem için yetkiniz yok.")), QString());
    EXPECT_EQ(QApplication::focusWidget(), field);
    // A message replacing one whose button has the focus keeps it there, and Escape still
    // gives it back to the page.
    host->closeButton()->setFocus();
    host->show(QStringLiteral("Tekrar deneyin."), SnackBarHost::untilDismissed);
    EXPECT_EQ(test::announcementFault(log, QStringLiteral("Tekrar deneyin.")), QString());
    EXPECT_EQ(QApplication::focusWidget(), host->closeButton());
    QTest::keyClick(host->closeButton(), Qt::Key_Escape);
    EXPECT_EQ(QApplication::focusWidget(), field);
    host->show(QStringLiteral("Kaydedilemedi: Bu işlem için yetkiniz yok."), SnackBarHost::untilDismissed);
    // Tools reach it from the page it lies over.
    QAccessibleInterface *notification = QAccessible::queryAccessibleInterface(host);
    EXPECT_EQ(notification->role(), QAccessible::Notification);
    EXPECT_EQ(notification->parent()->object(), page);
    // The link is checked both ways: from the bar up to the page, and from the page down to the
    // bar. A tool that walks the tree from the page would miss a bar that knows its parent but
    // isn't listed among its children.
    EXPECT_GE(notification->parent()->indexOfChild(notification), 0);
}

// Follows a message without a time limit through a dialog opening and closing, with the bar's
// place in the stack depending on which widget each message was shown for.
TEST_F(ToolkitTest, LastingSnackBarStaysUnderLaterDialogsLeavesTheFocusAndClosesByKeyboard)
{
    FakeClock clock;
    // One host for the routes of the navigator, as pages above the shell share it.
    auto *host = new SnackBarHost(navigator, &clock);
    auto *page = new QWidget;
    auto *field = new QLineEdit(page);
    auto pageRoute = navigator->pushPage(page);
    drainEvents();
    // The field stands for the place where the user is typing. Later checks come back to it,
    // because neither a message nor a dialog that has closed may leave the focus elsewhere.
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    // Whether the bar is what the user sees at its own centre.
    auto onTop = [&] {
        // The topmost child at the bar's centre may be the bar itself or something inside it, such
        // as a label or a button, so both count. The bar's parent is the navigator, which makes
        // its geometry valid as a position there.
        QWidget *hit = navigator->childAt(host->geometry().center());
        return hit == host || host->isAncestorOf(hit);
    };

    int opened = 0;
    // The widget passed first says on whose behalf the message is shown. The bar is looked up from
    // it, and it decides whether the bar lies above or below an open dialog.
    SnackBarHost::showFor(field, QStringLiteral("Rapor kaydedildi: /tmp/a.csv"), SnackBarHost::untilDismissed,
                          QStringLiteral("Aç"), [&] { ++opened; });
    drainEvents();
    EXPECT_TRUE(field->hasFocus());
    EXPECT_TRUE(onTop());
    EXPECT_TRUE(host->closeButton()->isVisible());
    // Ten minutes, in milliseconds, to show that no hidden time limit applies to a message that
    // stays until dismissed.
    clock.advance(10 * 60 * 1000);
    EXPECT_TRUE(host->isVisible());

    // A question opened over the page dims the bar with the page, and so does a message
    // the page gives while the question is open; one from the question shows above it.
    ConfirmOptions options;
    options.title = QStringLiteral("Kaydı sil");
    options.message = QStringLiteral("Elif Şahin kaydını silmek istiyor musunuz?");
    std::optional<bool> answer;
    // The coroutine reads its captures from the lambda object after it resumes, so the lambda is
    // kept in a named variable that outlives the dialog. Calling a temporary one would leave those
    // references dangling.
    auto ask = [&]() -> QCoro::Task<> { answer = co_await confirmDialog(*navigator, options); };
    auto task = ask();
    drainEvents();
    EXPECT_FALSE(onTop());
    SnackBarHost::showFor(field, QStringLiteral("Rapor kaydedildi: /tmp/b.csv"), SnackBarHost::untilDismissed,
                          QStringLiteral("Aç"), [&] { ++opened; });
    drainEvents();
    EXPECT_FALSE(onTop());
    // The same bar comes to the front because this message belongs to the dialog and not to the
    // page beneath it.
    SnackBarHost::showFor(find<QWidget>(QStringLiteral("confirm-dialog")), QStringLiteral("Silinemedi."));
    drainEvents();
    EXPECT_TRUE(onTop());
    click(QStringLiteral("confirm-dialog-cancel"));
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    // Closing the question returns the focus to the field, even though the bar was shown twice
    // while the question was open.
    EXPECT_TRUE(field->hasFocus());

    // Tab reaches its buttons; Escape there closes it and hands the focus back.
    SnackBarHost::showFor(field, QStringLiteral("Rapor kaydedildi: /tmp/c.csv"), SnackBarHost::untilDismissed,
                          QStringLiteral("Aç"), [&] { ++opened; });
    drainEvents();
    EXPECT_TRUE(onTop());
    EXPECT_TRUE(field->hasFocus());
    host->actionButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(host->actionButton(), Qt::Key_Escape);
    drainEvents();
    EXPECT_FALSE(host->isVisible());
    EXPECT_TRUE(field->hasFocus());
    // Escape dismisses the message without running its action. The depth of 2, the home page and
    // the pushed one, shows that the key stopped at the bar and didn't also close the page.
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(navigator->depth(), 2);

    // A timed message has no close button.
    host->show(QStringLiteral("Kaydedildi."));
    EXPECT_FALSE(host->closeButton()->isVisible());
}

// Escape on the bar goes back to the page, never to a control outside the bar's parent
// that had the focus before the bar's buttons did.
TEST_F(ToolkitTest, EscapeOnASnackBarGivesTheFocusBackToThePage)
{
    FakeClock clock;
    // A child of the window but not of the navigator, so it lies outside the bar's parent. It
    // takes the focus just before the bar does, which makes it the tempting but wrong place to
    // return to.
    auto *titleButton = new QToolButton(&window);
    titleButton->setAccessibleName(QStringLiteral("Kapat"));
    titleButton->setFocusPolicy(Qt::StrongFocus);
    titleButton->show();
    auto *page = new QWidget;
    auto *first = new QLineEdit(page);
    auto *field = new QLineEdit(page);
    new QVBoxLayout(page);
    page->layout()->addWidget(first);
    // The order of the two fields matters: when the page has had no focus to go back to, the first
    // of them is the expected target.
    page->layout()->addWidget(field);
    navigator->setHome(page);
    auto *host = new SnackBarHost(navigator, &clock);
    drainEvents();

    const struct {
        const char *what;
        QWidget *focusedBefore;
        QWidget *back;
    } cases[] = {
        {"from a field of the page", field, field},
        {"never on the page", nullptr, first},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.focusedBefore)
            c.focusedBefore->setFocus(Qt::MouseFocusReason);
        SnackBarHost::showFor(page, QStringLiteral("Rapor kaydedildi: /tmp/a.csv"), SnackBarHost::untilDismissed,
                              QStringLiteral("Aç"), [] {});
        drainEvents();
        // The focus leaves the page for a control outside it, then comes to the bar's action.
        titleButton->setFocus(Qt::TabFocusReason);
        // The focus reaches the action straight from the outside button. A bar that simply
        // remembered the last focused widget would hand it back there; the right answer is the
        // field on the page, or the page's first field if none was used.
        host->actionButton()->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(host->actionButton()->hasFocus());
        QTest::keyClick(host->actionButton(), Qt::Key_Escape);
        drainEvents();
        EXPECT_FALSE(host->isVisible());
        EXPECT_EQ(QApplication::focusWidget(), c.back)
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
        // A fresh start for the next case: the page never had the focus.
        delete host;
        // Whatever the old host remembered about the focus goes with it, so the first case can't
        // supply the answer to the second.
        host = new SnackBarHost(navigator, &clock);
        titleButton->setFocus();
    }
}

// A button the application draws itself (a sidebar tile, a home card, a calendar day).
class DrawnButton : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;

protected:
    // Painting is pure virtual in QAbstractButton, so this empty body is what lets the class be
    // created. Nothing here looks at its pixels.
    void paintEvent(QPaintEvent *) override {}
};

// Plain buttons answer Return and Enter as they do Space, while anything that can be checked
// changes only with Space. Each row gives the key, who has the focus and the expected counts.
TEST_F(ToolkitTest, ReturnAndEnterPressTheFocusedButton)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *push = new QPushButton(QStringLiteral("Kaydet"), page);
    auto *tool = new QToolButton(page);
    tool->setFocusPolicy(Qt::StrongFocus);
    auto *check = new QCheckBox(QStringLiteral("Seç"), page);
    auto *pushToggle = new QPushButton(QStringLiteral("Filtre"), page);
    pushToggle->setCheckable(true);
    auto *toolToggle = new QToolButton(page);
    toolToggle->setCheckable(true);
    toolToggle->setFocusPolicy(Qt::StrongFocus);
    auto *field = new QLineEdit(page);
    auto *drawn = new DrawnButton(page);
    auto *toggle = new DrawnButton(page);
    toggle->setCheckable(true);
    for (QAbstractButton *b : {static_cast<QAbstractButton *>(drawn), static_cast<QAbstractButton *>(toggle)})
        b->setFocusPolicy(Qt::StrongFocus);
    for (QWidget *w : std::initializer_list<QWidget *>{push, tool, check, pushToggle, toolToggle, field, drawn, toggle})
        layout->addWidget(w);
    navigator->setHome(page);
    drainEvents();
    int pushed = 0;
    // Shared by the tool button and both drawn ones. Only one widget gets a key in each case, so
    // the sum still tells who was pressed. The standard toggles have no counter and are judged by
    // their checked state.
    int tooled = 0;
    QObject::connect(push, &QPushButton::clicked, [&] { ++pushed; });
    QObject::connect(tool, &QToolButton::clicked, [&] { ++tooled; });
    QObject::connect(drawn, &QAbstractButton::clicked, [&] { ++tooled; });
    QObject::connect(toggle, &QAbstractButton::clicked, [&] { ++tooled; });

    const struct {
        const char *what;
        QWidget *focused;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool repeated;
        int pushed;
        int tooled;
        bool checked;
    } cases[] = {
        {"Return on a push button", push, Qt::Key_Return, Qt::NoModifier, false, 1, 0, false},
        {"keypad Enter on a push button", push, Qt::Key_Enter, Qt::KeypadModifier, false, 1, 0, false},
        {"Space, as before", push, Qt::Key_Space, Qt::NoModifier, false, 1, 0, false},
        {"Return on a tool button", tool, Qt::Key_Return, Qt::NoModifier, false, 0, 1, false},
        {"a held Return presses once", push, Qt::Key_Return, Qt::NoModifier, true, 0, 0, false},
        {"Ctrl+Return is left to shortcuts", push, Qt::Key_Return, Qt::ControlModifier, false, 0, 0, false},
        {"a check box keeps Space for itself", check, Qt::Key_Return, Qt::NoModifier, false, 0, 0, false},
        {"Return in a field presses nothing", field, Qt::Key_Return, Qt::NoModifier, false, 0, 0, false},
        {"Return on a drawn button", drawn, Qt::Key_Return, Qt::NoModifier, false, 0, 1, false},
        {"a drawn toggle keeps Space for itself", toggle, Qt::Key_Return, Qt::NoModifier, false, 0, 0, false},
        {"a checkable push button keeps Space for itself", pushToggle, Qt::Key_Return, Qt::NoModifier, false, 0, 0,
         false},
        {"a checkable tool button keeps Space for itself", toolToggle, Qt::Key_Return, Qt::NoModifier, false, 0, 0,
         false},
        {"Space toggles a checkable tool button", toolToggle, Qt::Key_Space, Qt::NoModifier, false, 0, 0, true},
    };
    const QList<QAbstractButton *> toggles{check, pushToggle, toolToggle, toggle};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        pushed = tooled = 0;
        // Toggles are cleared before each case so that one left on can't pass for a new change.
        // Setting the state from code emits toggled but not clicked, so the counters stay at zero.
        for (QAbstractButton *t : toggles)
            t->setChecked(false);
        c.focused->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(c.focused->hasFocus());
        if (c.repeated) {
            // A held key is an event with the auto-repeat flag, the last argument here. keyClick
            // sends a fresh press and release instead, so this event is built and sent by hand.
            QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, QStringLiteral("\r"), true);
            QApplication::sendEvent(c.focused, &press);
        } else {
            QTest::keyClick(c.focused, c.key, c.modifiers);
        }
        drainEvents();
        EXPECT_EQ(pushed, c.pushed);
        EXPECT_EQ(tooled, c.tooled);
        EXPECT_EQ(std::any_of(toggles.begin(), toggles.end(), [](QAbstractButton *t) { return t->isChecked(); }),
                  c.checked);
    }
    // A disabled button is not pressed either (nor does it hold the focus).
    push->setFocus(Qt::TabFocusReason);
    // The button is disabled while it has the focus, the case in which a key could still be on its
    // way to it.
    push->setEnabled(false);
    pushed = 0;
    QTest::keyClick(push, Qt::Key_Return);
    EXPECT_EQ(pushed, 0);
}

// The question has to fit on one line at the two larger window sizes. At the small size it is
// doubled so that it must wrap, and there only the fit inside the window and a least width are
// checked.
TEST_F(ToolkitTest, ConfirmDialogKeepsAShortQuestionOnOneLine)
{
    const struct {
        QSize window;
        bool oneLine;
    } cases[] = {{{1400, 900}, true}, {{900, 700}, true}, {{480, 360}, false}};
    const QString sentence = QStringLiteral("Elif Şahin kaydını silmek istiyor musunuz?");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.window.width());
        window.resize(c.window);
        drainEvents();
        ConfirmOptions options;
        options.title = QStringLiteral("Kaydı sil");
        options.message = c.oneLine ? sentence : sentence + QLatin1Char(' ') + sentence;
        auto task = confirmDialog(*navigator, options);
        drainEvents();
        auto *message = find<QLabel>(QStringLiteral("confirm-dialog-message"));
        ASSERT_NE(message, nullptr);
        // Whole lines only: integer division drops any extra height smaller than a line, so a
        // little padding doesn't count as a second line.
        const int lines = message->height() / message->fontMetrics().lineSpacing();
        if (c.oneLine)
            EXPECT_EQ(lines, 1);
        // Always inside the window, whatever it wraps to.
        QWidget *card = message->parentWidget()->parentWidget();
        // The card is two levels above the message. Its corner is mapped into the navigator's
        // coordinates first, since positions relative to different parents can't be compared.
        EXPECT_TRUE(navigator->rect().contains(QRect(card->mapTo(navigator, QPoint()), card->size())));
        // The text may not be squeezed into a narrow column: it gets the width of the sentence, or
        // 300 pixels when the sentence is wider than that.
        EXPECT_GE(message->width(), std::min(message->fontMetrics().horizontalAdvance(sentence), 300));
        // Closes the dialog without an answer, so the next size starts with no older dialog whose
        // message the lookup by name could find instead.
        navigator->popUntilFirst();
        drainEvents();
    }
}

TEST_F(ToolkitTest, DatePickerReturnsTheChosenDay)
{
    DatePickerOptions options;
    options.initial = QDate(2026, 12, 14);
    // Two layers with different meanings: the outer one is filled when the dialog has closed, and
    // the inner one holds the day, or nothing after a cancel. A single optional couldn't tell a
    // cancelled dialog from one that is still open.
    std::optional<std::optional<QDate>> result;
    auto ask = [&]() -> QCoro::Task<> { result = co_await pickDate(*navigator, options); };
    auto task = ask();
    drainEvents();

    auto *panel = find<DatePickerPanel>(QStringLiteral("date-picker-panel"));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->monthLabel()->text(), QStringLiteral("Aralık 2026"));
    // Monday first: 1 December 2026 is a Tuesday, in the second column.
    auto *first = panel->dayButton(1);
    auto *eighth = panel->dayButton(8);
    ASSERT_TRUE(first && eighth);
    // The 8th lies exactly one row below the 1st, so the distance is a button's height plus the
    // gap of 2 pixels.
    EXPECT_EQ(first->y(), eighth->y() - eighth->height() - 2);
    // 7 December 2026 is a Monday and so sits in the first column. The 1st, a Tuesday, has to be
    // to the right of it although its number is lower.
    EXPECT_GT(first->x(), panel->dayButton(7)->x());
    EXPECT_EQ(first->x(), eighth->x());

    // Going on from December has to carry into the next year, and going back has to return to it;
    // the day is picked only after both moves.
    click(QStringLiteral("date-picker-next"));
    EXPECT_EQ(panel->monthLabel()->text(), QStringLiteral("Ocak 2027"));
    click(QStringLiteral("date-picker-previous"));
    QTest::mouseClick(panel->dayButton(22), Qt::LeftButton);
    EXPECT_EQ(panel->selectedDate(), QDate(2026, 12, 22));
    EXPECT_EQ(find<QLabel>(QStringLiteral("date-picker-selected"))->text(), QStringLiteral("22 Aralık 2026, Sal"));
    click(QStringLiteral("date-picker-confirm"));
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::optional<QDate>(QDate(2026, 12, 22)));
    EXPECT_EQ(navigator->depth(), 1);
}

// The range runs from 2 January to 10 February 2020, so each end falls inside a month. That allows
// a day outside it and the arrow leading out of it to be checked at both ends.
TEST_F(ToolkitTest, DatePickerKeepsToItsRangeAndCancelGivesNothing)
{
    DatePickerOptions options;
    options.initial = QDate(2020, 1, 3);
    options.first = QDate(2020, 1, 2);
    options.last = QDate(2020, 2, 10);
    std::optional<std::optional<QDate>> result;
    auto ask = [&]() -> QCoro::Task<> { result = co_await pickDate(*navigator, options); };
    auto task = ask();
    drainEvents();
    auto *panel = find<DatePickerPanel>(QStringLiteral("date-picker-panel"));
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->dayButton(1)->isEnabled());
    EXPECT_TRUE(panel->dayButton(2)->isEnabled());
    // All of December 2019 lies before the first allowed day, so there is no month to go back to.
    // The next arrow is off in February for the same reason.
    EXPECT_FALSE(find<QToolButton>(QStringLiteral("date-picker-previous"))->isEnabled());
    click(QStringLiteral("date-picker-next"));
    EXPECT_FALSE(panel->dayButton(11)->isEnabled());
    EXPECT_FALSE(find<QToolButton>(QStringLiteral("date-picker-next"))->isEnabled());
    // The keyboard moves the selection a week on, within the range.
    QTest::keyClick(panel, Qt::Key_Down);
    // Paging to February changed only the month on view. The selection was still 3 January, so a
    // week on is 10 January and not a day in February.
    EXPECT_EQ(panel->selectedDate(), QDate(2020, 1, 10));
    click(QStringLiteral("date-picker-cancel"));
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    // The outer optional is known to be filled by now, so this compares the inner one: the dialog
    // has ended and no day was chosen.
    EXPECT_EQ(*result, std::nullopt);
}

// The confirm button is the only one of the three ways out that answers true; the cancel button
// and Escape both answer false. In each case the dialog has to be gone from the navigator
// afterwards.
TEST_F(ToolkitTest, ConfirmDialogAnswers)
{
    const struct {
        const char *action;
        bool expected;
    } cases[] = {{"confirm-dialog-confirm", true}, {"confirm-dialog-cancel", false}, {"escape", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.action);
        std::optional<bool> answer;
        ConfirmOptions options;
        options.title = QStringLiteral("Ödeme silinsin mi?");
        options.message = QStringLiteral("Bu işlem geri alınamaz.");
        options.confirmText = QStringLiteral("Sil");
        options.destructive = true;
        auto ask = [&]() -> QCoro::Task<> { answer = co_await confirmDialog(*navigator, options); };
        auto task = ask();
        drainEvents();
        ASSERT_EQ(find<QLabel>(QStringLiteral("confirm-dialog-title"))->text(), options.title);
        // Escape is a key and not a button name, so it takes its own branch. It is sent to the
        // focused widget, which also requires the dialog to have taken the focus when it opened.
        if (QString::fromUtf8(c.action) == QStringLiteral("escape"))
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        else
            click(QString::fromUtf8(c.action));
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, c.expected);
        EXPECT_EQ(navigator->depth(), 1);
    }
}

TEST_F(ToolkitTest, LockedFormDialogRefusesToCloseFromOutside)
{
    auto *form = new QLabel(QStringLiteral("Form"));
    AdaptiveFormDialog::Options options;
    options.title = QStringLiteral("Kayıt");
    options.content = form;
    options.onClose = [] {};
    auto *dialog = new AdaptiveFormDialog(options);
    // Records only that the dialog has closed; the value it closed with isn't looked at. While the
    // dialog is locked this has to stay empty.
    std::optional<QVariant> closed;
    auto run = [&]() -> QCoro::Task<> { closed = co_await AdaptiveFormDialog::open(*navigator, dialog, true); };
    auto task = run();
    drainEvents();
    ASSERT_EQ(navigator->depth(), 2);

    dialog->setLocked(true);
    EXPECT_FALSE(dialog->closeButton()->isVisible());
    // Three ways out are tried while the dialog is locked: a pop from code, Escape, and a click
    // near the dialog's top left corner. The pop has to report its refusal, and none of them may
    // change the depth.
    EXPECT_FALSE(navigator->pop());
    QTest::keyClick(dialog, Qt::Key_Escape);
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
    drainEvents();
    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_FALSE(closed.has_value());

    dialog->setLocked(false);
    EXPECT_TRUE(dialog->closeButton()->isVisible());
    // Asking whether the dialog may go doesn't close it, so the pop after it still has a route to
    // remove.
    EXPECT_TRUE(navigator->mayPop(dialog));
    EXPECT_TRUE(navigator->pop());
    ASSERT_TRUE(waitUntil([&] { return closed.has_value(); }));
}

// The guard is for code that resumes after a wait and must know whether its widget can still be
// used. Two endings are covered: a route that closes while its widget still exists, and a widget
// that is deleted outright.
TEST_F(ToolkitTest, ScreenGuardFailsOnceTheRouteClosedOrTheWidgetWent)
{
    auto *content = new QLabel(QStringLiteral("İçerik"));
    auto route = navigator->showDialog(content);
    drainEvents();
    ScreenGuard guard(content);
    EXPECT_TRUE(guard.alive());
    navigator->popRoute(content);
    // Closed but not yet deleted: already not alive.
    EXPECT_FALSE(guard.alive());
    EXPECT_EQ(guard.get(), nullptr);

    auto *plain = new QLabel(QStringLiteral("Sayfa"));
    // This label was never put on the navigator, so there is no route to close. The guard counts
    // it as alive for as long as the object exists.
    ScreenGuard pageGuard(plain);
    EXPECT_TRUE(pageGuard);
    delete plain;
    EXPECT_FALSE(pageGuard);
}

TEST_F(ToolkitTest, ChipsWrapInAFlowLayoutAndToggle)
{
    auto *box = new QWidget;
    auto *flow = new FlowLayout(box, 8, 8);
    QList<Chip *> chips;
    for (const char *label : {"Nakit", "Kredi Kartı", "Havale / EFT", "Tümü"}) {
        auto *chip = new Chip(QString::fromUtf8(label));
        chips.append(chip);
        flow->addWidget(chip);
    }
    navigator->setHome(box);
    // The width is exactly that of the first two chips plus the gap of 8, so they just fit side by
    // side and the third has to start a new row.
    box->setFixedWidth(chips[0]->sizeHint().width() + chips[1]->sizeHint().width() + 8);
    drainEvents();
    EXPECT_EQ(chips[0]->y(), chips[1]->y());
    EXPECT_GT(chips[2]->y(), chips[1]->y());
    // QRect::bottom() is the last pixel inside the rectangle, top + height - 1, so one is added to
    // get a height. The last chip is on the lowest row, which makes its lower edge the height of
    // the whole flow.
    EXPECT_EQ(flow->heightForWidth(box->width()), chips[3]->geometry().bottom() + 1);
    QSignalSpy toggled(chips[1], &Chip::toggled);
    QTest::mouseClick(chips[1], Qt::LeftButton);
    EXPECT_TRUE(chips[1]->isSelected());
    EXPECT_EQ(toggled.size(), 1);
    EXPECT_EQ(chips[1]->accessibleName(), QStringLiteral("Kredi Kartı"));
}

// Assistive tools choose a chip as a click does: its toggle and its press click it.
TEST_F(ToolkitTest, AssistiveToolsChooseAChipAsAClickDoes)
{
    auto *chip = new Chip(QStringLiteral("Tahsilatlar"));
    navigator->setHome(chip);
    drainEvents();
    QSignalSpy clicked(chip, &Chip::clicked);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(chip);
    ASSERT_NE(iface, nullptr);
    ASSERT_NE(iface->actionInterface(), nullptr);
    EXPECT_EQ(iface->role(), QAccessible::CheckBox);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Tahsilatlar"));
    iface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(clicked.size(), 1);
    EXPECT_TRUE(chip->isSelected());
    EXPECT_TRUE(iface->state().checked);
    // A press on a chip that is already chosen clears it again, so the two actions together give
    // two clicks and leave the chip off.
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicked.size(), 2);
    EXPECT_FALSE(chip->isSelected());
}

// The body stays hidden until the header is clicked. The subtitle is set while the section is
// closed and must come through the opening unchanged.
TEST_F(ToolkitTest, CollapsibleSectionOpensAndCloses)
{
    auto *body = new QLabel(QStringLiteral("Filtreler"));
    auto *section = new CollapsibleSection(QStringLiteral("Rapor Filtreleri"), body, false);
    navigator->setHome(section);
    drainEvents();
    EXPECT_FALSE(body->isVisible());
    section->setSubtitle(QStringLiteral("01.12.2026 – 31.12.2026"));
    QSignalSpy changed(section, &CollapsibleSection::expandedChanged);
    QTest::mouseClick(section->header(), Qt::LeftButton);
    EXPECT_TRUE(section->isExpanded());
    EXPECT_TRUE(body->isVisible());
    // The spy was connected after the section was built, so exactly one signal means that the
    // click reported its change once, with the new state as its argument.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_TRUE(changed.at(0).at(0).toBool());
    EXPECT_EQ(section->subtitle(), QStringLiteral("01.12.2026 – 31.12.2026"));
}

// A card remembers its height for a few widths; whatever changes inside it is measured anew
// at once, as a card made with the new content measures.
TEST_F(ToolkitTest, RecordCardMeasuresAChangedContentAtOnce)
{
    const QString longTitle = QStringLiteral("Ayşe Gül Yılmaz Çelikoğlu ").repeated(8);
    // Each call creates a new button, so no two cards ever share one as their action.
    auto options = [](QString title, QString subtitle, QString amount) {
        return RecordCard::Options{std::move(title),
                                   std::move(subtitle),
                                   std::move(amount),
                                   {new QPushButton(QStringLiteral("Ödeme Al"))},
                                   {}};
    };
    // Each case pairs a change to a finished card with the options of a new card that has the same
    // content from the start. The new card's heights are the expected values, so no pixel sizes
    // are written down here.
    const struct {
        const char *change;
        std::function<void(RecordCard &)> apply;
        RecordCard::Options made;
    } cases[] = {
        {"a longer title", [&](RecordCard &c) { c.titleLabel()->setText(longTitle); },
         options(longTitle, QStringLiteral("Telefon yok\nGüncel talep: ₺10,00"), QStringLiteral("₺1,00"))},
        {"the subtitle hidden", [](RecordCard &c) { c.subtitleLabel()->hide(); },
         options(QStringLiteral("Ali Yılmaz"), QString(), QStringLiteral("₺1,00"))},
        {"a wider amount", [](RecordCard &c) { c.amountLabel()->setText(QStringLiteral("₺1.234.567.890,00")); },
         options(QStringLiteral("Ali Yılmaz"), QStringLiteral("Telefon yok\nGüncel talep: ₺10,00"),
                 QStringLiteral("₺1.234.567.890,00"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.change);
        auto *holder = new QWidget;
        auto *layout = new QVBoxLayout(holder);
        auto *card =
            new RecordCard(options(QStringLiteral("Ali Yılmaz"), QStringLiteral("Telefon yok\nGüncel talep: ₺10,00"),
                                   QStringLiteral("₺1,00")));
        auto *made = new RecordCard(c.made);
        layout->addWidget(card);
        layout->addWidget(made);
        layout->addStretch(1);
        navigator->setHome(holder);
        window.resize(800, 700);
        drainEvents();
        ASSERT_TRUE(card->isRow() && made->isRow());
        const int widths[] = {700, 560, 760, 420};
        // The answers are thrown away: asking is what makes the card remember a height for each
        // width. Without this there would be nothing out of date for the change to reveal.
        for (int width : widths)
            card->heightForWidth(width);
        // No events are drained between the change and the measuring, so a card that forgot its
        // old heights only on a later layout pass would fail.
        c.apply(*card);
        for (int width : widths)
            EXPECT_EQ(card->heightForWidth(width), made->heightForWidth(width)) << width;
    }
}

// Rows come a few per turn, in order; a new start stops the rows still to come, and so
// does the list going away.
TEST_F(ToolkitTest, RowBatchesAddTheRowsInOrderAFewPerTurn)
{
    auto texts = [](const QBoxLayout &layout) {
        QStringList shown;
        // The cast relies on every item in the layout being a label, which holds because the row
        // makers here create nothing else and no stretch is added.
        for (int i = 0; i < layout.count(); ++i)
            shown << static_cast<QLabel *>(layout.itemAt(i)->widget())->text();
        return shown;
    };
    auto rowsOf = [](const QString &prefix, int count) {
        QStringList rows;
        for (int i = 0; i < count; ++i)
            rows << prefix + QString::number(i);
        return rows;
    };
    auto maker = [](const QString &prefix) {
        return [prefix](int index, QWidget *parent) { return new QLabel(prefix + QString::number(index), parent); };
    };
    // Two rows short of three full turns, so the last turn has to stop early instead of adding a
    // whole batch.
    const int count = 3 * RowBatches::rowsPerTurn - 2;
    RowBatches rows;

    QWidget list;
    auto *layout = new QVBoxLayout(&list);
    rows.start(&list, layout, count, maker(QStringLiteral("a")));
    // The first batch is there as soon as start returns, before any event is handled, so a list
    // isn't empty when it is first shown.
    EXPECT_EQ(texts(*layout), rowsOf(QStringLiteral("a"), RowBatches::rowsPerTurn));
    EXPECT_TRUE(rows.pending());
    ASSERT_TRUE(waitUntil([&] { return !rows.pending(); }));
    EXPECT_EQ(texts(*layout), rowsOf(QStringLiteral("a"), count));

    // Started anew on another list before the first is done.
    QWidget first, second;
    auto *firstLayout = new QVBoxLayout(&first);
    auto *secondLayout = new QVBoxLayout(&second);
    rows.start(&first, firstLayout, count, maker(QStringLiteral("b")));
    rows.start(&second, secondLayout, count, maker(QStringLiteral("c")));
    ASSERT_TRUE(waitUntil([&] { return !rows.pending(); }));
    drainEvents();
    // The list that was given up keeps the rows it already had. Only those still to come are
    // dropped, and the second list gets all of its own.
    EXPECT_EQ(texts(*firstLayout), rowsOf(QStringLiteral("b"), RowBatches::rowsPerTurn));
    EXPECT_EQ(texts(*secondLayout), rowsOf(QStringLiteral("c"), count));

    // The list goes, or the rows are stopped: nothing more is made.
    int made = 0;
    auto *gone = new QWidget;
    rows.start(gone, new QVBoxLayout(gone), count, [&](int, QWidget *parent) {
        ++made;
        return new QLabel(parent);
    });
    delete gone;
    // Pending has to end with the deletion itself, before another event runs, because a later turn
    // would otherwise add rows to a layout that is gone.
    EXPECT_FALSE(rows.pending());
    drainEvents(5);
    // Only the rows made within start are counted; the drained events gave later turns their
    // chance, and none was used.
    EXPECT_EQ(made, RowBatches::rowsPerTurn);
    QWidget stopped;
    auto *stoppedLayout = new QVBoxLayout(&stopped);
    rows.start(&stopped, stoppedLayout, count, maker(QStringLiteral("e")));
    rows.stop();
    EXPECT_FALSE(rows.pending());
    drainEvents(5);
    EXPECT_EQ(stoppedLayout->count(), RowBatches::rowsPerTurn);
    // The stops and restarts since then leave a list that was already complete as it was.
    EXPECT_EQ(texts(*secondLayout), rowsOf(QStringLiteral("c"), count));
}

// The card picks its form from its own width and the text scale, and it has to change form again
// whenever either of them changes.
TEST_F(ToolkitTest, RecordCardIsOneRowWhenWideAndAColumnWhenNarrow)
{
    int taps = 0;
    RecordCard::Options options;
    options.title = QStringLiteral("Ali Yılmaz");
    options.subtitle = QStringLiteral("14.12.2026 • Nakit");
    options.amount = QStringLiteral("₺1.234,56");
    options.actions = {new QPushButton(QStringLiteral("Düzenle"))};
    options.onTap = [&] { ++taps; };
    auto *holder = new QWidget;
    auto *layout = new QVBoxLayout(holder);
    auto *card = new RecordCard(options);
    layout->addWidget(card);
    // The stretch takes the spare height, so the card keeps the height it asks for and the
    // positions of its labels can be compared.
    layout->addStretch(1);
    navigator->setHome(holder);
    // Wide, narrow and wide again: the last step shows that a card which has become a column goes
    // back to a row.
    for (const auto &[width, row] : {std::pair{800, true}, std::pair{500, false}, std::pair{720, true}}) {
        SCOPED_TRACE(width);
        window.resize(width, 600);
        drainEvents();
        EXPECT_EQ(card->isRow(), card->width() >= RecordCard::rowMinWidth);
        EXPECT_EQ(card->isRow(), row);
        // In a row the amount starts above the lower edge of the subtitle, so the two overlap in
        // height; in a column it comes wholly below.
        if (row)
            EXPECT_EQ(card->amountLabel()->y() < card->subtitleLabel()->geometry().bottom(), true);
        else
            EXPECT_GT(card->amountLabel()->y(), card->subtitleLabel()->geometry().bottom());
    }
    // Large text: a column even when wide.
    setTextScale(1.5);
    // Wider than the 800 at which the card was a row before, so a column here can only come from
    // the larger text.
    window.resize(900, 600);
    drainEvents();
    EXPECT_FALSE(card->isRow());
    // The scale is set by a free function and doesn't belong to this window, so it is put back
    // here and not left at 1.5.
    setTextScale(1.0);
    // The point lies in the card's corner and the click is sent to the card itself, so it counts
    // as a tap on the card and not as a press of its button.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(taps, 1);
}
