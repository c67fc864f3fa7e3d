/*
 * Tests the shell that frames the signed-in application: which entries a user's rights give, which
 * page is on screen, and how the sidebar, the drawer and the top bar stay in step when the window
 * crosses the width limit. Each test gets its shell from ShellEnv with a FakeWork, changes it by
 * clicking tiles or through AppShellTestAccess, and compares the shell's state with the widgets
 * found by object name. Layout changes and new pages settle in the event loop, so resizes are
 * followed by drainEvents before anything is read.
 */
#include "features/shell/app_shell.h"
#include "features/shell/shell_chrome.h"
#include "features/shell/sidebar.h"

#include "shell_test_env.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

using namespace kav;
using namespace kav::test;

namespace {

// Keeps the order of the items, so comparing with an expected list checks the order of the menu as
// well.
QStringList labels(const std::vector<MenuItem> &items)
{
    QStringList result;
    for (const MenuItem &item : items)
        result << item.label;
    return result;
}

QStringList tileNames(const AppShell &shell)
{
    QStringList names;
    for (SidebarTile *tile : shell.sidebar()->menuTiles())
        names << tile->objectName();
    return names;
}

// Rights as they stand in a user's permission list; the superadmin in the tests below needs
// neither.
const QString kView = QStringLiteral("view_finance");
const QString kManage = QStringLiteral("view_management");

} // namespace

TEST(AppShellTest, MenuFollowsTheRights)
{
    struct Case {
        const char *what;
        AuthUser user;
        QStringList expected;
    };
    // Entries each case is expected to have, whatever the rights; the cases append to them in menu
    // order.
    const QStringList base = {QStringLiteral("Ana Sayfa"), QStringLiteral("Öğrenciler"), QStringLiteral("Yoklama")};
    // Staff holding both rights still get no "Ayarlar", while an admin with view_management does:
    // that entry depends on the role as well as the right. A superadmin gets both extra entries
    // with no permission at all.
    const Case cases[] = {
        {"superadmin without permissions", shellUser(QStringLiteral("superadmin")),
         base + QStringList{QStringLiteral("Finans"), QStringLiteral("Ayarlar")}},
        {"staff without view_finance", shellUser(QStringLiteral("staff"), {}, {QStringLiteral("student_edit")}), base},
        {"staff with both rights", shellUser(QStringLiteral("staff"), {}, {kView, kManage}),
         base + QStringList{QStringLiteral("Finans")}},
        {"admin with management only", shellUser(QStringLiteral("admin"), {}, {kManage}),
         base + QStringList{QStringLiteral("Ayarlar")}},
    };
    ShellEnv env;
    FakeWork work;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto shell = env.shell(c.user, work);
        EXPECT_EQ(labels(AppShellTestAccess::items(*shell)), c.expected);
        // The sidebar shows the same entries, the attendance entry among them.
        QStringList names = tileNames(*shell);
        // Compared as two booleans, so an entry that is shown without the right fails just like
        // one that is missing.
        EXPECT_EQ(names.contains(QStringLiteral("sidebar-menu-finance")),
                  c.expected.contains(QStringLiteral("Finans")));
        EXPECT_EQ(names.contains(QStringLiteral("sidebar-menu-management")),
                  c.expected.contains(QStringLiteral("Ayarlar")));
        EXPECT_TRUE(names.contains(QStringLiteral("sidebar-menu-home")));
        // The attendance entry is a widget of its own, so it is checked apart from the tile names;
        // isVisibleTo gives the answer even while the shell's window is not shown.
        EXPECT_TRUE(shell->sidebar()->attendanceMenu()->isVisibleTo(shell.get()));
    }
}

// Each case starts as a superadmin, who can open every section in the table, and then receives a
// user with fewer rights. A section the new user may not see falls back to home; the others stay.
TEST(AppShellTest, LosingARightLeavesOnlyThatPage)
{
    struct Case {
        const char *what;
        AppSection section;
        AuthUser refreshed;
        AppSection expected;
    };
    const AuthUser bare = shellUser(QStringLiteral("staff"));
    const Case cases[] = {
        {"finance without view_finance", AppSection::finance, bare, AppSection::home},
        {"management as staff", AppSection::management, shellUser(QStringLiteral("staff"), {}, {kManage}),
         AppSection::home},
        {"management without the right", AppSection::management, shellUser(QStringLiteral("admin")), AppSection::home},
        {"finance kept with the right", AppSection::finance, shellUser(QStringLiteral("staff"), {}, {kView}),
         AppSection::finance},
        {"students stay", AppSection::students, bare, AppSection::students},
        {"attendance stays", AppSection::attendance, bare, AppSection::attendance},
        {"profile stays", AppSection::profile, bare, AppSection::profile},
    };
    ShellEnv env;
    FakeWork work;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto shell = env.shell(shellUser(QStringLiteral("superadmin")), work);
        AppShellTestAccess::select(*shell, c.section);
        // Guards the starting point: without it a case expecting home could pass because the
        // section never opened.
        ASSERT_EQ(shell->section(), c.section);
        shell->setUser(c.refreshed);
        EXPECT_EQ(shell->section(), c.expected);
        // The page must be replaced too, not just the section value; a page's object name is
        // "page-" followed by its section's name.
        EXPECT_EQ(shell->page()->objectName(), QStringLiteral("page-") + appSectionName(c.expected));
        EXPECT_EQ(shell->currentUser(), c.refreshed);
    }
}

TEST(AppShellTest, SectionsShowTheirTitledPageAndTheirText)
{
    ShellEnv env;
    FakeWork work;
    auto shell = env.shell(shellUser(QStringLiteral("superadmin")), work);
    EXPECT_EQ(shell->section(), AppSection::home);
    for (AppSection section : kAppSections) {
        AppShellTestAccess::select(*shell, section);
        // The dashboard opens on its welcome banner instead of a title.
        if (section == AppSection::home) {
            EXPECT_TRUE(shell->page()->findChild<QWidget *>(QStringLiteral("home-welcome")));
            continue;
        }
        // A page that loads its data shows its title once the data is there.
        QLabel *title = nullptr;
        // The lambda also stores the label it finds, so title is not null once the wait has
        // succeeded.
        ASSERT_TRUE(waitUntil(
            [&] { return (title = shell->page()->findChild<QLabel *>(QStringLiteral("page-title"))) != nullptr; }));
        // The student list's bar names the application above "Öğrenci yönetimi".
        EXPECT_EQ(title->text(),
                  section == AppSection::students ? QStringLiteral("Kavrion") : appSectionTitle(section));
    }
    // appSectionText gives the identifier form of a section, appSectionTitle the text shown to the
    // user.
    EXPECT_EQ(appSectionText(AppSection::home), QStringLiteral("AppSection.home"));
    EXPECT_EQ(appSectionText(AppSection::management), QStringLiteral("AppSection.management"));
    EXPECT_EQ(appSectionTitle(AppSection::profile), QStringLiteral("Profilim"));

    // Choosing a sidebar entry selects its section.
    shell->findChild<SidebarTile *>(QStringLiteral("sidebar-menu-students"))->click();
    EXPECT_EQ(shell->section(), AppSection::students);
    EXPECT_TRUE(shell->findChild<SidebarTile *>(QStringLiteral("sidebar-menu-students"))->isSelected());
    shell->sidebar()->userBlock()->click();
    EXPECT_EQ(shell->section(), AppSection::profile);
}

// A new page is built at once and shown a turn later; until then the page it replaces
// stays on screen. A page left before it was shown is never shown.
TEST(AppShellTest, ANewPageIsShownATurnAfterItsBuild)
{
    ShellEnv env;
    FakeWork work;
    auto shell = env.shell(shellUser(QStringLiteral("superadmin")), work);
    shell->resize(1200, 800);
    shell->show();
    shell->activateWindow();
    // Qt gives a widget the keyboard focus only in an active window, so the focus checks at the
    // end would mean nothing without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell.get()));
    test::drainEvents();
    QPointer<QWidget> home = shell->page();
    ASSERT_TRUE(home && home->isVisible());
    const auto homeStops = home->findChildren<QWidget *>();
    // Picks the first visible widget that Tab can reach; focusing it puts the focus inside the
    // page that is about to go.
    const auto stop = std::find_if(homeStops.begin(), homeStops.end(),
                                   [](QWidget *w) { return w->isVisible() && (w->focusPolicy() & Qt::TabFocus); });
    ASSERT_NE(stop, homeStops.end());
    (*stop)->setFocus(Qt::TabFocusReason);

    AppShellTestAccess::select(*shell, AppSection::students);
    QPointer<QWidget> students = shell->page();
    // page() names the new page at once, though the old one is still the one on screen.
    ASSERT_NE(students, home);
    EXPECT_FALSE(students->isVisible());
    EXPECT_TRUE(home->isVisible());

    // No events run between the two selections, so students is replaced before its turn to be
    // shown comes.
    AppShellTestAccess::select(*shell, AppSection::finance);
    QPointer<QWidget> finance = shell->page();
    test::drainEvents();
    // Processing events by hand outside a running event loop does not reliably carry out
    // deleteLater, so the deferred deletes are sent explicitly before the pointers to the old
    // pages are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(finance && finance->isVisible());
    EXPECT_EQ(finance->geometry().left(), AppShell::sidebarWidth);
    EXPECT_TRUE(home.isNull());
    EXPECT_TRUE(students.isNull());
    // The focus the page that went had goes to the page shown, or to its sidebar entry
    // while the page still loads; never to the title bar or a page that went.
    QWidget *focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(focused->isVisible());
    EXPECT_TRUE(finance->isAncestorOf(focused) || shell->sidebar()->isAncestorOf(focused));
}

TEST(AppShellTest, AttendanceEntryOpensAndClosesItsCourses)
{
    ShellEnv env;
    FakeWork work;
    auto shell = env.shell(shellUser(QStringLiteral("superadmin")), work);
    const AttendanceScope math{QStringLiteral("svc-math")};
    // The last field marks an archived course, which the label checked at the end shows as
    // "(Arşiv)". The unassigned scope gets a tile name of its own instead of one built from a
    // course id.
    shell->setAttendanceDestinations(std::vector<AttendanceDestination>{
        {math, QStringLiteral("Matematik"), 4, false},
        {AttendanceScope::unassigned(), QStringLiteral("Eğitimi Belirlenmemiş"), 1, false},
        {AttendanceScope{QStringLiteral("svc-old")}, QStringLiteral("Satranç"), 2, true}});

    // From another section: the course picker with the list open.
    AppShellTestAccess::selectAttendance(*shell, math);
    // A course was chosen before leaving, so the empty scope below shows that coming back through
    // the entry drops it.
    AppShellTestAccess::select(*shell, AppSection::students);
    AppShellTestAccess::toggleAttendance(*shell);
    EXPECT_EQ(shell->section(), AppSection::attendance);
    EXPECT_FALSE(shell->attendanceScope());
    EXPECT_TRUE(shell->attendanceMenuOpen());

    // A course from the list; then the entry again only closes the list.
    auto *entry = shell->findChild<SidebarTile *>(QStringLiteral("attendance-menu-service:svc-math"));
    ASSERT_NE(entry, nullptr);
    entry->click();
    EXPECT_EQ(shell->attendanceScope(), math);
    EXPECT_TRUE(entry->isSelected());
    // The section is already attendance and the list is open, so this click closes the list and
    // leaves course and section alone.
    shell->findChild<SidebarTile *>(QStringLiteral("sidebar-menu-attendance"))->click();
    EXPECT_FALSE(shell->attendanceMenuOpen());
    EXPECT_EQ(shell->attendanceScope(), math);
    EXPECT_EQ(shell->section(), AppSection::attendance);

    auto *archived = shell->findChild<SidebarTile *>(QStringLiteral("attendance-menu-service:svc-old"));
    ASSERT_NE(archived, nullptr);
    EXPECT_EQ(archived->text(), QStringLiteral("Satranç Yoklaması (Arşiv)"));
    EXPECT_NE(shell->findChild<SidebarTile *>(QStringLiteral("attendance-menu-unassigned")), nullptr);
}

// Checks both sides of the limit, 900 and 899 pixels, and goes back and forth over it. Both
// layouts keep their widgets while hidden, so box and title, once found, stay usable through the
// later resizes.
TEST(AppShellTest, WideFromNinehundredPixelsNarrowBelow)
{
    ShellEnv env;
    FakeWork work;
    auto shell = env.shell(shellUser(QStringLiteral("superadmin")), work, 900, 700);
    ASSERT_NE(shell->findChild<QWidget *>(QStringLiteral("desktop-sidebar")), nullptr);
    EXPECT_EQ(shell->findChild<QWidget *>(QStringLiteral("desktop-sidebar"))->width(), AppShell::sidebarWidth);
    const auto *topBar = shell->findChild<QWidget *>(QStringLiteral("shell-top-bar"));
    // In the wide layout the top bar may be absent or merely hidden; both are accepted.
    EXPECT_TRUE(!topBar || !topBar->isVisible());
    EXPECT_EQ(shell->page()->geometry().left(), AppShell::sidebarWidth);

    AppShellTestAccess::select(*shell, AppSection::students);
    shell->resize(899, 700);
    test::drainEvents();
    EXPECT_FALSE(shell->findChild<QWidget *>(QStringLiteral("desktop-sidebar"))->isVisible());
    auto *title = shell->findChild<QLabel *>(QStringLiteral("shell-top-title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Öğrenciler"));
    EXPECT_EQ(shell->page()->geometry().top(), AppShell::topBarHeight);

    // The closed drawer holds no sidebar yet; opened, it has one that shows the section chosen meanwhile.
    EXPECT_EQ(shell->findChild<ShellDrawer *>()->findChild<Sidebar *>(), nullptr);
    shell->findChild<QToolButton *>(QStringLiteral("shell-drawer-button"))->click();
    ASSERT_TRUE(shell->isDrawerOpen());
    // sidebar() follows the layout: with the drawer open it is the drawer's sidebar, after
    // widening it is the one inside desktop-sidebar.
    auto *students = shell->sidebar()->findChild<SidebarTile *>(QStringLiteral("sidebar-menu-students"));
    ASSERT_NE(students, nullptr);
    EXPECT_TRUE(students->isSelected());
    EXPECT_TRUE(students->isVisible());

    // The drawer's sidebar is fully expanded and has no collapse entry.
    EXPECT_EQ(shell->sidebar()->width(), AppShell::drawerWidth);
    EXPECT_FALSE(shell->sidebar()->toggleTile()->isVisibleTo(shell->sidebar()));
    EXPECT_EQ(shell->sidebar()->inputs().progress, 1.0);

    // Opening the attendance entry keeps the drawer; choosing a section closes it first.
    AppShellTestAccess::selectAttendance(*shell, std::nullopt);
    shell->sidebar()->findChild<SidebarTile *>(QStringLiteral("sidebar-menu-attendance"))->click();
    EXPECT_TRUE(shell->isDrawerOpen());
    shell->sidebar()->findChild<SidebarTile *>(QStringLiteral("sidebar-menu-home"))->click();
    EXPECT_FALSE(shell->isDrawerOpen());
    EXPECT_EQ(shell->section(), AppSection::home);
    EXPECT_EQ(title->text(), QStringLiteral("Ana Sayfa"));

    // The account button of the top bar opens the profile.
    auto *account = shell->findChild<QToolButton *>(QStringLiteral("shell-profile-button"));
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(account->toolTip(), QStringLiteral("Profilim"));
    account->click();
    EXPECT_EQ(shell->section(), AppSection::profile);

    // Widened with the drawer open: the sidebar kept from before shows the section chosen
    // meanwhile, and the drawer is closed; narrowed again, the top bar kept names it.
    shell->findChild<QToolButton *>(QStringLiteral("shell-drawer-button"))->click();
    ASSERT_TRUE(shell->isDrawerOpen());
    // Set through the test access, because choosing a section in the drawer would close the drawer
    // before the window is widened.
    AppShellTestAccess::select(*shell, AppSection::finance);
    shell->resize(900, 700);
    test::drainEvents();
    auto *box = shell->findChild<QWidget *>(QStringLiteral("desktop-sidebar"));
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(title->isVisible());
    EXPECT_FALSE(shell->isDrawerOpen());
    EXPECT_EQ(shell->sidebar()->parentWidget(), box);
    EXPECT_TRUE(shell->sidebar()->findChild<SidebarTile *>(QStringLiteral("sidebar-menu-finance"))->isSelected());
    EXPECT_EQ(shell->page()->geometry().left(), AppShell::sidebarWidth);
    AppShellTestAccess::select(*shell, AppSection::students);
    shell->resize(899, 700);
    test::drainEvents();
    EXPECT_FALSE(box->isVisible());
    EXPECT_TRUE(title->isVisible());
    EXPECT_EQ(title->text(), QStringLiteral("Öğrenciler"));
    EXPECT_EQ(shell->page()->geometry().top(), AppShell::topBarHeight);
}

TEST(AppShellTest, TheHiddenLayoutFollowsTheStateSoResizingBuildsNoEntry)
{
    ShellEnv env;
    FakeWork work;
    auto shell = env.shell(shellUser(QStringLiteral("superadmin")), work, 900, 700);
    // The shell starts wide so that the sidebar is built, and is then narrowed so that it is
    // hidden; the assertions on box depend on that order.
    shell->resize(899, 700);
    test::drainEvents();
    auto *box = shell->findChild<QWidget *>(QStringLiteral("desktop-sidebar"));
    ASSERT_NE(box, nullptr);
    ASSERT_FALSE(box->isVisible());

    // The courses change while the window is narrow: the hidden sidebar lists them already,
    // and widening shows those very entries instead of building them in the resize.
    shell->setAttendanceDestinations(std::vector<AttendanceDestination>{
        {AttendanceScope{QStringLiteral("svc-math")}, QStringLiteral("Matematik"), 4, false}});
    const QString name = QStringLiteral("attendance-menu-service:svc-math");
    // QPointer goes null if the tile is deleted, so a tile rebuilt during the widening cannot pass
    // the later comparison even if it got the same address.
    QPointer<SidebarTile> entry = box->findChild<SidebarTile *>(name);
    ASSERT_NE(entry, nullptr);
    // Selected while the wide sidebar is hidden, so the check after widening covers its selection
    // as well as its entries.
    AppShellTestAccess::select(*shell, AppSection::finance);
    shell->resize(900, 700);
    test::drainEvents();
    ASSERT_TRUE(box->isVisible());
    EXPECT_EQ(box->findChild<SidebarTile *>(name), entry.data());
    EXPECT_TRUE(shell->sidebar()->findChild<SidebarTile *>(QStringLiteral("sidebar-menu-finance"))->isSelected());

    // Narrowed again: the drawer, never opened, shows the section chosen while wide.
    AppShellTestAccess::select(*shell, AppSection::students);
    shell->resize(899, 700);
    test::drainEvents();
    shell->findChild<QToolButton *>(QStringLiteral("shell-drawer-button"))->click();
    ASSERT_TRUE(shell->isDrawerOpen());
    EXPECT_TRUE(shell->sidebar()->findChild<SidebarTile *>(QStringLiteral("sidebar-menu-students"))->isSelected());
    // The drawer's sidebar also lists the course, which was set before the drawer was ever opened.
    EXPECT_NE(shell->sidebar()->findChild<SidebarTile *>(name), nullptr);
}

TEST(AppShellTest, CollapsingTheSidebar)
{
    ShellEnv env;
    FakeWork work;
    auto shell = env.shell(shellUser(QStringLiteral("superadmin")), work);
    auto *box = shell->findChild<QWidget *>(QStringLiteral("desktop-sidebar"));
    auto *toggle = shell->findChild<SidebarTile *>(QStringLiteral("sidebar-toggle"));
    ASSERT_TRUE(box && toggle);
    EXPECT_EQ(toggle->text(), QStringLiteral("Menüyü Daralt"));

    // Animations off: at once.
    toggle->click();
    EXPECT_TRUE(shell->sidebarCollapsed());
    // The box shrinks to the rail while the sidebar inside keeps its full width, so only the part
    // that fits the box can show.
    EXPECT_EQ(box->width(), AppShell::railWidth);
    EXPECT_EQ(shell->sidebar()->width(), AppShell::sidebarWidth);
    EXPECT_EQ(toggle->text(), QStringLiteral("Menüyü Genişlet"));
    // On the rail at rest the attendance entry offers its pop-up menu.
    EXPECT_TRUE(shell->sidebar()->attendanceMenu()->offersPopup());

    // Animated: the box widens to 180 over the curve.
    QApplication::setEffectEnabled(Qt::UI_General, true);
    toggle->click();
    // The flag flips with the click; the width follows only as sidebarProgress runs to 1.0, hence
    // the wait before the box is measured.
    EXPECT_FALSE(shell->sidebarCollapsed());
    EXPECT_FALSE(shell->sidebar()->attendanceMenu()->offersPopup());
    EXPECT_TRUE(test::waitUntil([&] { return shell->sidebarProgress() == 1.0; }));
    EXPECT_EQ(box->width(), AppShell::sidebarWidth);
    // The setting belongs to the whole application, so it is turned off again for the tests that
    // run after this one.
    QApplication::setEffectEnabled(Qt::UI_General, false);
}
