/*
 * Drives the shell's sidebar, drawer and top bar through real key presses, mouse clicks and Qt's
 * accessibility interfaces, then checks where the focus lands and which section opens. Each test
 * builds a World, which owns the environment and a shell, alone or inside a window with a title
 * bar. Focus is read by object name, and a full Tab round is compared with the list that
 * sidebarStops() builds for the layout in question. The window has to be active before a key is
 * sent, and events have to be drained after each change of layout or section, because focus and
 * geometry are settled in later event passes.
 */
#include "features/finance/finance_page.h"
#include "features/shell/app_shell.h"
#include "features/shell/shell_focus.h"
#include "features/shell/sidebar.h"
#include "features/students/student_list_page.h"

#include "shell_test_env.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;

namespace {

// Expected Tab order, kept in one place for the tests that compare a round with it. The toggle is
// left out for the drawer, and the course entries for the rail or a folded list. With both flags
// set there are 13 names; the drawer with open courses has 12, the rail 9.
QStringList sidebarStops(bool withCollapse, bool coursesOpen)
{
    QStringList names;
    if (withCollapse)
        names << QStringLiteral("sidebar-toggle");
    names << QStringLiteral("sidebar-user") << QStringLiteral("sidebar-branch-picker")
          << QStringLiteral("sidebar-menu-home") << QStringLiteral("sidebar-menu-students")
          << QStringLiteral("sidebar-menu-attendance");
    // The course entries come between attendance and finance, as children of the entry above them.
    // The unassigned entry stands before svc-3, so the order is that of the list and not of the
    // ids.
    if (coursesOpen)
        names << QStringLiteral("attendance-menu-service:svc-1") << QStringLiteral("attendance-menu-service:svc-2")
              << QStringLiteral("attendance-menu-unassigned") << QStringLiteral("attendance-menu-service:svc-3");
    names << QStringLiteral("sidebar-menu-finance") << QStringLiteral("sidebar-menu-management")
          << QStringLiteral("sidebar-logout");
    return names;
}

// Presses a key on whatever has the focus, as a user does.
void press(Qt::Key key)
{
    QWidget *focused = QApplication::focusWidget();
    // A failed ASSERT leaves press() alone, not the calling test: the failure is recorded and the
    // caller's loop goes on. Loops around press() therefore have a limit of their own.
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, key);
    drainEvents(2);
}

// The placeholder lets callers compare names without a null check, and shows up readably in a
// failure message. A focused widget without an object name gives an empty string instead.
QString focusedName()
{
    QWidget *focused = QApplication::focusWidget();
    return focused ? focused->objectName() : QStringLiteral("<none>");
}

// Tabs from the focused control until the focus comes back to it; the names on the way.
QStringList tabRound(Qt::Key key = Qt::Key_Tab, int limit = 40)
{
    // The round ends when the starting name comes up again, and that name is listed once: from a
    // over b and c back to a gives {a, b, c}. Names are compared, not widgets, so a second control
    // with the starting name would end the round early. If the focus does not come back, 40
    // presses leave 41 names, and the comparison in the test fails instead of hanging.
    const QString first = focusedName();
    QStringList names{first};
    for (int i = 0; i < limit; ++i) {
        press(key);
        if (focusedName() == first)
            return names;
        names << focusedName();
    }
    return names;
}

// One running shell with its surroundings. Exactly one of owned and window holds the shell; the
// raw pointers shell and host look into whichever it is, so tests need not care which form they
// asked for.
struct World {
    World(QSize size, bool inWindow = false)
    {
        // The branches have to exist before the shell is made and its list is awaited below.
        env.addBranch(QStringLiteral("Kadıköy Şubesi"), QStringLiteral("KDK"));
        env.addBranch(QStringLiteral("Çankaya Şubesi"), QStringLiteral("CNK"));
        auto content = env.shell(shellUser(QStringLiteral("superadmin"), {}, {}, QStringLiteral("Mert Demir")), work,
                                 size.width(), size.height());
        content->setAttendanceDestinations(sampleCourses());
        if (inWindow) {
            window = std::make_unique<ShellWindow>(std::move(content), size);
            shell = window->shell;
            host = &window->window;
        } else {
            owned = std::move(content);
            shell = owned.get();
            host = shell;
        }
        // The host is the top-level widget in both forms: the shell itself, or the window around
        // it.
        host->activateWindow();
        // As long as a busy machine needs: only an active window's widgets take the focus.
        EXPECT_TRUE(waitUntil([this] { return host->isActiveWindow(); }));
        // The list is expected to hold one entry more than the two branches added above. Waiting
        // for it keeps a late change to the sidebar from disturbing the focus in the middle of a
        // test.
        EXPECT_TRUE(waitUntil([&] { return shell->branchList().size() == 3; }));
        drainEvents(5);
    }
    // Searches below the shell and gives null when nothing matches. The title bar's buttons are
    // outside the shell, so tests look those up from window->window.
    template <typename T = QWidget> T *find(const QString &name) const { return shell->findChild<T *>(name); }

    // Declared before the shell's owners on purpose: members are destroyed in reverse order, so
    // the shell goes first, while env and work, which it was made with, still exist.
    ShellEnv env;
    FakeWork work;
    std::unique_ptr<AppShell> owned;
    std::unique_ptr<ShellWindow> window;
    AppShell *shell = nullptr;
    QWidget *host = nullptr;
};

// The sidebar's controls as assistive tools see them, by object name.
void collectAccessible(QAccessibleInterface *iface, std::map<QString, QAccessibleInterface *> &found)
{
    // A child index may yield no interface, so the recursion checks for null here rather than at
    // each call.
    if (!iface)
        return;
    // Some interfaces have no QObject behind them. They are not recorded, but their children are
    // still visited, so a control below such a node is found. Should a name occur twice, the later
    // one in the walk replaces the earlier.
    if (QObject *object = iface->object()) {
        const QString name = object->objectName();
        if (name.startsWith(QLatin1String("sidebar-")) || name.startsWith(QLatin1String("attendance-menu-")))
            found[name] = iface;
    }
    for (int i = 0; i < iface->childCount(); ++i)
        collectAccessible(iface->child(i), found);
}

// The map holds plain pointers that belong to Qt's accessibility layer. They are not to be
// deleted, and a map should be taken anew after a change of layout, since the widgets behind it
// may have been replaced.
std::map<QString, QAccessibleInterface *> accessibleSidebar(AppShell *shell)
{
    std::map<QString, QAccessibleInterface *> found;
    collectAccessible(QAccessible::queryAccessibleInterface(shell), found);
    return found;
}

} // namespace

TEST(ShellKeyboardTest, TabFollowsTheScreenInTheWideAndRailLayouts)
{
    World w(QSize(1200, 760));
    // Choosing a course opens the list under attendance, which the expected order with its four
    // course entries depends on.
    AppShellTestAccess::selectAttendance(*w.shell, AttendanceScope{QStringLiteral("svc-1")});
    drainEvents(3);
    w.find(QStringLiteral("sidebar-toggle"))->setFocus(Qt::TabFocusReason);

    QStringList round = tabRound();
    // Whatever the page offers comes after the sidebar.
    const QStringList expected = sidebarStops(true, true);
    // The 13 sidebar names must come first; what follows from index 13 on depends on the page and
    // is checked by parentage instead of by a fixed list.
    ASSERT_GE(round.size(), expected.size());
    EXPECT_EQ(round.mid(0, expected.size()), expected);
    for (const QString &name : round.mid(expected.size()))
        EXPECT_TRUE(w.shell->page()->findChild<QWidget *>(name)) << name.toStdString();
    // Shift+Tab walks the same way back.
    QStringList back = tabRound(Qt::Key_Backtab);
    // Both rounds begin at the toggle, so the first name stays put and the rest is turned round:
    // forward {a, b, c} goes back as {a, c, b}, and reversing after the first element gives {a, b,
    // c} again.
    std::reverse(back.begin() + 1, back.end());
    EXPECT_EQ(back, round);

    // On the rail the courses' list is gone; the entries keep their order.
    AppShellTestAccess::toggleSidebar(*w.shell);
    drainEvents(3);
    // The round has to start at the toggle again, as its name is expected at index 0.
    w.find(QStringLiteral("sidebar-toggle"))->setFocus(Qt::TabFocusReason);
    round = tabRound();
    const QStringList rail = sidebarStops(true, false);
    EXPECT_EQ(round.mid(0, rail.size()), rail);
}

TEST(ShellKeyboardTest, TabStaysInTheOpenDrawerAndEscapeGoesBack)
{
    World w(QSize(820, 680));
    ASSERT_FALSE(w.shell->isWide());
    // With attendance selected the drawer shows its course entries, which the full comparison
    // further down expects.
    AppShellTestAccess::select(*w.shell, AppSection::attendance);
    drainEvents(3);
    w.find(QStringLiteral("shell-drawer-button"))->setFocus(Qt::TabFocusReason);
    const QStringList top = tabRound();
    ASSERT_GE(top.size(), 2);
    EXPECT_EQ(top.mid(0, 2),
              (QStringList{QStringLiteral("shell-drawer-button"), QStringLiteral("shell-profile-button")}));

    // Space on the menu button opens the drawer with the focus on its first control.
    w.find(QStringLiteral("shell-drawer-button"))->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    ASSERT_TRUE(w.shell->isDrawerOpen());
    EXPECT_EQ(focusedName(), QStringLiteral("sidebar-user"));
    // The whole round is compared, not its beginning: a single control of the page or the top bar
    // in it would mean that Tab had left the open drawer.
    EXPECT_EQ(tabRound(), sidebarStops(false, true));

    press(Qt::Key_Escape);
    EXPECT_FALSE(w.shell->isDrawerOpen());
    EXPECT_EQ(focusedName(), QStringLiteral("shell-drawer-button"));
}

TEST(ShellKeyboardTest, SpaceOnAFocusedEntryOpensItsSection)
{
    // One way to reach a section by keyboard: the window size decides between the fixed sidebar
    // and the drawer, entry is the object name to tab to, and section is what Space must open.
    struct Case {
        const char *what;
        QSize size;
        const char *entry;
        AppSection section;
    };
    const Case cases[] = {
        {"wide", {1200, 760}, "sidebar-menu-students", AppSection::students},
        {"wide, finance", {1200, 760}, "sidebar-menu-finance", AppSection::finance},
        {"drawer", {820, 680}, "sidebar-menu-management", AppSection::management},
        {"drawer, a course", {820, 680}, "attendance-menu-service:svc-2", AppSection::attendance},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh World for each case, so neither the section nor the focus carries over from the
        // one before.
        World w(c.size);
        if (!w.shell->isWide()) {
            // Unfolds the course list so that a course entry can be reached by Tab, then goes home
            // so that the section under test is not already the current one.
            AppShellTestAccess::toggleAttendance(*w.shell);
            AppShellTestAccess::select(*w.shell, AppSection::home);
            w.shell->openDrawer();
            drainEvents(2);
        }
        // Reached by Tab from the first control, as a user would.
        const QString target = QString::fromLatin1(c.entry);
        // Thirty presses are more than the drawer's 12 stops, so a reachable entry is met within
        // one round, and an unreachable one ends in the assertion below instead of an endless
        // loop.
        for (int i = 0; i < 30 && focusedName() != target; ++i)
            press(Qt::Key_Tab);
        ASSERT_EQ(focusedName(), target);
        press(Qt::Key_Space);
        EXPECT_EQ(w.shell->section(), c.section);
        EXPECT_EQ(w.env.logouts, 0);
        if (c.section == AppSection::attendance)
            EXPECT_EQ(w.shell->attendanceScope(), AttendanceScope{QStringLiteral("svc-2")});
        // Choosing an entry closes the drawer. The focused entry goes out of sight with it, so the
        // focus must return to the button that opens the drawer.
        if (!w.shell->isWide()) {
            EXPECT_FALSE(w.shell->isDrawerOpen());
            EXPECT_EQ(focusedName(), QStringLiteral("shell-drawer-button"));
        } else {
            // The focus stays on the entry, which now reads as selected.
            EXPECT_EQ(focusedName(), target);
            EXPECT_TRUE(w.find<SidebarTile>(target)->isSelected());
        }
    }
}

TEST(ShellKeyboardTest, FocusStartsOnThePageOrTheCurrentEntry)
{
    {
        // The block ends this World before the narrow one is built, so the two shells do not
        // compete for the active window and the focus.
        World wide(QSize(1200, 760));
        // The section's page has no control of its own yet: the current section's entry.
        QWidget *pageStop = nullptr;
        for (QWidget *child : wide.shell->page()->findChildren<QWidget *>()) {
            // TabFocus is one bit of the policy: StrongFocus contains it, ClickFocus does not.
            // isVisibleTo() asks about visibility relative to the page, so a control hidden inside
            // it does not count as a stop.
            if (child->focusPolicy() & Qt::TabFocus && child->isVisibleTo(wide.shell->page())) {
                pageStop = child;
                break;
            }
        }
        // pageStop just tells which rule applies. With a stop on the page the focus must be
        // somewhere inside the page, not necessarily on that very control.
        if (pageStop)
            EXPECT_TRUE(wide.shell->page()->isAncestorOf(QApplication::focusWidget()));
        else
            EXPECT_EQ(focusedName(), QStringLiteral("sidebar-menu-home"));
        EXPECT_FALSE(qobject_cast<CaptionButton *>(QApplication::focusWidget()));
    }
    {
        // The window form matters here: its title bar has focusable candidates outside the shell,
        // and the initial focus must not fall on one of them.
        World narrow(QSize(820, 680), /*inWindow=*/true);
        QWidget *focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_FALSE(qobject_cast<CaptionButton *>(focused)) << focusedName().toStdString();
        EXPECT_TRUE(narrow.shell->isAncestorOf(focused)) << focusedName().toStdString();
    }
}

TEST(ShellKeyboardTest, AssistiveToolsSeeButtonsThatOpenTheirSection)
{
    World w(QSize(1200, 760));
    AppShellTestAccess::selectAttendance(*w.shell, AttendanceScope{QStringLiteral("svc-1")});
    drainEvents(3);
    auto found = accessibleSidebar(w.shell);
    const QStringList entries = sidebarStops(true, true);
    for (const QString &name : entries) {
        SCOPED_TRACE(name.toStdString());
        // Checked before found[name], because operator[] would insert a null interface for a
        // missing name and the calls below would dereference it.
        ASSERT_TRUE(found.count(name));
        QAccessibleInterface *iface = found[name];
        const QAccessible::Role role = iface->role();
        EXPECT_TRUE(role == QAccessible::Button || role == QAccessible::ButtonMenu) << role;
        EXPECT_FALSE(iface->text(QAccessible::Name).isEmpty());
        // A description says what the name does not: never the name again.
        const QString description = iface->text(QAccessible::Description);
        // An empty description is let through first, since every string contains the empty one and
        // contains() alone would reject it.
        EXPECT_TRUE(description.isEmpty() || !iface->text(QAccessible::Name).contains(description))
            << description.toStdString();
        ASSERT_NE(iface->actionInterface(), nullptr);
        EXPECT_TRUE(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        // Which entry is current is told by the selected state, tested below, and not by a checked
        // state.
        EXPECT_FALSE(iface->state().checkable);
    }
    EXPECT_EQ(found[QStringLiteral("sidebar-menu-home")]->role(), QAccessible::Button);
    EXPECT_EQ(found[QStringLiteral("sidebar-menu-home")]->text(QAccessible::Name), QStringLiteral("Ana Sayfa"));
    // The selection is visible to them: the open course and its section.
    EXPECT_TRUE(found[QStringLiteral("attendance-menu-service:svc-1")]->state().selected);
    EXPECT_TRUE(found[QStringLiteral("sidebar-menu-attendance")]->state().selected);
    EXPECT_FALSE(found[QStringLiteral("sidebar-menu-home")]->state().selected);
    EXPECT_TRUE(found[QStringLiteral("sidebar-menu-home")]->state().selectable);

    // Their press opens the section, as a tap does.
    found[QStringLiteral("sidebar-menu-finance")]->actionInterface()->doAction(
        QAccessibleActionInterface::pressAction());
    // The interfaces are asked for their state at the time of the call, so the same map shows the
    // selection moving from attendance to finance.
    EXPECT_EQ(w.shell->section(), AppSection::finance);
    EXPECT_TRUE(found[QStringLiteral("sidebar-menu-finance")]->state().selected);
    EXPECT_FALSE(found[QStringLiteral("sidebar-menu-attendance")]->state().selected);
    found[QStringLiteral("attendance-menu-service:svc-2")]->actionInterface()->doAction(
        QAccessibleActionInterface::pressAction());
    EXPECT_EQ(w.shell->section(), AppSection::attendance);
    EXPECT_EQ(w.shell->attendanceScope(), AttendanceScope{QStringLiteral("svc-2")});
    found[QStringLiteral("sidebar-user")]->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(w.shell->section(), AppSection::profile);
    EXPECT_EQ(w.env.logouts, 0);

    // On the rail they report the place they are painted at, within the rail.
    AppShellTestAccess::toggleSidebar(*w.shell);
    drainEvents(3);
    QWidget *box = w.find(QStringLiteral("desktop-sidebar"));
    ASSERT_NE(box, nullptr);
    // Accessible rectangles are in screen coordinates, so the sidebar's box is mapped to the
    // screen before the two are compared.
    const QRect rail(box->mapToGlobal(QPoint(0, 0)), box->size());
    ASSERT_EQ(rail.width(), AppShell::railWidth);
    // Collected again after the switch to the rail, so that the rectangles come from the controls
    // now in place.
    found = accessibleSidebar(w.shell);
    for (const QString &name : sidebarStops(true, false)) {
        SCOPED_TRACE(name.toStdString());
        const QRect rect = found[name]->rect();
        EXPECT_FALSE(rect.isEmpty());
        EXPECT_TRUE(rail.contains(rect)) << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
    }
    // On the rail "Yoklama" opens its pop-up of courses.
    found[QStringLiteral("sidebar-menu-attendance")]->actionInterface()->doAction(
        QAccessibleActionInterface::pressAction());
    QMenu *popup = w.shell->sidebar()->attendanceMenu()->popupMenu();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_GE(popup->geometry().left(), rail.left());
    // QRect::right() is left + width - 1. A pop-up that starts right beside the rail has its left
    // edge at right() + 1, so the limit leaves room for a gap of up to 15 pixels.
    EXPECT_LE(popup->geometry().left(), rail.right() + 16);
    popup->close();
}

TEST(ShellKeyboardTest, DrawerScrollsAsOneAtSmallHeights)
{
    struct Case {
        QSize size;
        const char *file;
    };
    const Case cases[] = {{{760, 560}, "shell_drawer_760x560"}, {{480, 360}, "shell_drawer_480x360"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        World w(c.size, /*inWindow=*/true);
        // The open course list makes the column taller, and going home shows that it stays open
        // while another section is current. The loop over the stops below needs the course
        // entries.
        AppShellTestAccess::toggleAttendance(*w.shell);
        AppShellTestAccess::select(*w.shell, AppSection::home);
        w.shell->openDrawer();
        drainEvents(5);
        Sidebar *sidebar = w.shell->sidebar();
        ASSERT_TRUE(sidebar->isVisible());
        QScrollArea *scroll = sidebar->scrollArea();
        ASSERT_TRUE(w.window->window.grab().save(screenshotPath(QString::fromLatin1(c.file) + ".png")));

        // The column is higher than the drawer: it scrolls, and its bar shows it.
        EXPECT_GT(scroll->widget()->height(), scroll->viewport()->height());
        EXPECT_TRUE(sidebar->scrollBar()->isVisible());
        // The bar that is seen must cover the same range as the scroll area's own, or its end
        // would not be the end of the column.
        EXPECT_EQ(sidebar->scrollBar()->maximum(), scroll->verticalScrollBar()->maximum());
        // Nothing overlaps: the blocks follow one another down the column.
        const QStringList blocks = {QStringLiteral("sidebar-logo"),          QStringLiteral("sidebar-user"),
                                    QStringLiteral("sidebar-branch-picker"), QStringLiteral("sidebar-menu"),
                                    QStringLiteral("sidebar-logout"),        QStringLiteral("sidebar-credits")};
        int bottom = 0;
        for (const QString &name : blocks) {
            QWidget *block = sidebar->findChild<QWidget *>(name);
            ASSERT_NE(block, nullptr) << name.toStdString();
            // Positions are taken in the scrolled widget's coordinates, so they do not depend on
            // how far the column is scrolled.
            const QRect r(block->mapTo(scroll->widget(), QPoint(0, 0)), block->size());
            EXPECT_GE(r.top(), bottom) << name.toStdString();
            // A column short of height must scroll rather than squeeze its blocks below their
            // minimum.
            EXPECT_GE(r.height(), block->minimumSizeHint().height()) << name.toStdString();
            // QRect::bottom() is the last row inside the rectangle: a block at 0 with a height of
            // 40 gives 39, and the next block's top is held against that.
            bottom = r.bottom();
        }
        EXPECT_LE(bottom, scroll->widget()->height());
        // Every control comes into view when Tab reaches it.
        const QRect view(scroll->viewport()->mapToGlobal(QPoint(0, 0)), scroll->viewport()->size());
        for (const QString &name : sidebarStops(false, true)) {
            QWidget *control = sidebar->findChild<QWidget *>(name);
            for (int i = 0; i < 30 && QApplication::focusWidget() != control; ++i)
                press(Qt::Key_Tab);
            ASSERT_EQ(QApplication::focusWidget(), control) << name.toStdString();
            // Mapped after the key press, so it reflects the scrolling that the focus change
            // brought about. The control must be in view whole, not in part.
            const QRect r(control->mapToGlobal(QPoint(0, 0)), control->size());
            EXPECT_TRUE(view.contains(r)) << name.toStdString();
        }
        // Scrolled to the end: the sign-out entry and the credits whole.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        drainEvents(2);
        ASSERT_TRUE(w.window->window.grab().save(screenshotPath(QString::fromLatin1(c.file) + "_end.png")));
        QWidget *credits = sidebar->credits();
        // The credits are not among the Tab stops, so the loop above does not prove that they can
        // be reached; scrolling to the end does.
        const QRect creditsRect(credits->mapToGlobal(QPoint(0, 0)), credits->size());
        EXPECT_TRUE(view.contains(creditsRect));
    }
}

TEST(ShellKeyboardTest, AfterALayoutSwitchThePageStillComesAfterTheSidebar)
{
    World w(QSize(1200, 760), /*inWindow=*/true);
    // The page is the parent and owns the field. It also guarantees the page at least one Tab
    // stop, which front() in firstPageStop relies on.
    auto *field = new QLineEdit(w.shell->page());
    field->setObjectName(QStringLiteral("page-field"));
    field->setAccessibleName(QStringLiteral("Arama"));
    field->show();
    // Narrow and wide again: the sidebar is built anew, after the page's field.
    w.find(QStringLiteral("sidebar-menu-students"))->setFocus(Qt::TabFocusReason);
    w.window->window.resize(820, 680);
    drainEvents(5);
    ASSERT_FALSE(w.shell->isWide());
    // The focus that was in the sidebar goes to the top bar's menu button.
    EXPECT_EQ(focusedName(), QStringLiteral("shell-drawer-button"));
    // Starting at the close button gives the round a fixed origin just before the shell. The title
    // bar's other buttons then come at the end and do not shift the indices.
    w.window->window.findChild<QWidget *>(QStringLiteral("title-bar-close"))->setFocus(Qt::TabFocusReason);
    // The page's own first stop (the dashboard has controls of its own before the field).
    auto firstPageStop = [&w] { return tabStopsWithin(w.shell->page()).front()->objectName(); };
    EXPECT_EQ(tabRound().mid(0, 4),
              (QStringList{QStringLiteral("title-bar-close"), QStringLiteral("shell-drawer-button"),
                           QStringLiteral("shell-profile-button"), firstPageStop()}));
    // This button belongs to the narrow top bar. Focusing it before the window widens tests the
    // opposite handover, in which the focus must move to the current section's entry.
    w.find(QStringLiteral("shell-profile-button"))->setFocus(Qt::TabFocusReason);
    w.window->window.resize(1200, 760);
    drainEvents(5);
    ASSERT_TRUE(w.shell->isWide());
    EXPECT_EQ(focusedName(), QStringLiteral("sidebar-menu-home"));
    w.window->window.findChild<QWidget *>(QStringLiteral("title-bar-close"))->setFocus(Qt::TabFocusReason);
    const QStringList round = tabRound();
    const QStringList sidebar = sidebarStops(true, false);
    // Index 0 is the close button, 1 to 9 are the sidebar's nine stops with the courses folded,
    // and 10 is the page's first stop, so at least 11 names are needed.
    ASSERT_GE(round.size(), sidebar.size() + 2);
    EXPECT_EQ(round.mid(1, sidebar.size()), sidebar);
    EXPECT_EQ(round.at(sidebar.size() + 1), firstPageStop());
    EXPECT_TRUE(round.contains(QStringLiteral("page-field")));
}

TEST(ShellKeyboardTest, WideSidebarScrollsWithItsBarOnThePaintedEdge)
{
    World w(QSize(1000, 400), /*inWindow=*/true);
    // Unfolding the courses lengthens the column, so that it overflows the window's 400 pixels.
    AppShellTestAccess::toggleAttendance(*w.shell);
    drainEvents(3);
    ASSERT_TRUE(w.shell->isWide());
    QWidget *box = w.find(QStringLiteral("desktop-sidebar"));
    // The order matters: toggleSidebar() flips the state of one shared shell, so the expanded form
    // is measured first and the toggle then leads to the rail.
    for (const bool rail : {false, true}) {
        SCOPED_TRACE(rail ? "rail" : "expanded");
        if (rail)
            AppShellTestAccess::toggleSidebar(*w.shell);
        drainEvents(3);
        Sidebar *sidebar = w.shell->sidebar();
        ASSERT_TRUE(sidebar->scrollBar()->isVisible());
        // Measured in each pass, since the box changes its width between the two forms.
        const QRect visible(box->mapToGlobal(QPoint(0, 0)), box->size());
        const QRect bar(sidebar->scrollBar()->mapToGlobal(QPoint(0, 0)), sidebar->scrollBar()->size());
        EXPECT_TRUE(visible.contains(bar));
        // The bar must sit within ten pixels of the box's right edge: with a box ending at x =
        // 259, the bar has to end at 249 or beyond.
        EXPECT_GE(bar.right(), visible.right() - 10);
        ASSERT_TRUE(w.window->window.grab().save(screenshotPath(rail ? QStringLiteral("shell_rail_1000x400.png")
                                                                     : QStringLiteral("shell_wide_1000x400.png"))));
    }
}

namespace {

// The section's page once the shell shows it and its content is in: the shell shows a new
// page on a later pass, and the pages fill in as their data comes, which may take the
// place of the controls they showed before.
QWidget *settledPage(World &w, AppSection section)
{
    AppShellTestAccess::select(*w.shell, section);
    // Read anew on each attempt, because the shell may swap the page while the wait runs. If the
    // wait times out the last value is still returned, possibly null, so callers have to check it.
    QWidget *page = nullptr;
    EXPECT_TRUE(waitUntil([&] {
        page = w.shell->page();
        if (!page || !page->isVisible())
            return false;
        // The student list counts as ready when the body it shows is its content and not something
        // standing in for it; finance needs both its report and its overview.
        if (auto *students = qobject_cast<StudentListPage *>(page))
            return students->shownBody() == students->content();
        if (auto *finance = qobject_cast<FinancePage *>(page))
            return finance->report() && finance->overview();
        return true;
    })) << appSectionName(section).toStdString();
    // Lets the freshly filled page finish its layout before a caller collects its stops.
    drainEvents(5);
    return page;
}

} // namespace

// The old page goes with the focus in it; Qt would hand the focus to the next control in
// the window's chain, the title bar's minimise button.
TEST(ShellKeyboardTest, ChangingSectionsNeverLeavesTheFocusOnTheTitleBar)
{
    World w(QSize(1200, 760), /*inWindow=*/true);
    const struct {
        AppSection from;
        const char *entry;
        AppSection to;
    } moves[] = {
        {AppSection::students, "sidebar-menu-finance", AppSection::finance},
        {AppSection::finance, "sidebar-menu-home", AppSection::home},
    };
    for (const auto &move : moves) {
        SCOPED_TRACE(move.entry);
        QWidget *from = settledPage(w, move.from);
        ASSERT_NE(from, nullptr);
        // Collected after the page has settled, as controls replaced during loading would leave
        // stale pointers here.
        const std::vector<QWidget *> stops = tabStopsWithin(from);
        ASSERT_FALSE(stops.empty());
        // The page's last stop is the hardest case: the next control in the chain already lies
        // outside the page.
        stops.back()->setFocus(Qt::MouseFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), stops.back());

        QTest::mouseClick(w.find(QString::fromLatin1(move.entry)), Qt::LeftButton);
        ASSERT_EQ(w.shell->section(), move.to);
        // Until the new page has taken the old one's place.
        ASSERT_TRUE(waitUntil([&] { return w.shell->page() != from && w.shell->page()->isVisible(); }));
        drainEvents(5);
        QWidget *focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_FALSE(qobject_cast<CaptionButton *>(focused)) << focusedName().toStdString();
        // Two places are acceptable: a control of the new page, or the sidebar entry that was
        // clicked. Which one depends on whether the page offers a stop and on when it takes the
        // focus.
        EXPECT_TRUE(w.shell->page()->isAncestorOf(focused) || focused == w.find(QString::fromLatin1(move.entry)))
            << focusedName().toStdString();
    }
}
