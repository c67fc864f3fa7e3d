/*
 * Drives the whole application by key presses and checks where the focus lands before, during and
 * after signing in. Each test builds an AppEnv, puts an App on top of it, waits for the login page
 * to settle and then sends keys to whichever widget has the focus at that moment. A wrong tab
 * order therefore shows up as a key going to the wrong control. The checks compare object names
 * and accessible names, so the page and the shell have to keep both.
 */
#include "app/app_test_env.h"
#include "app/kavrion_app.h"
#include "app/signed_in_content.h"
#include "core/auth/session_watchdog.h"
#include "core/widgets/desktop_window_frame.h"
#include "core/widgets/widget_test_util.h"
#include "core/widgets/window_control.h"
#include "features/auth/login_page.h"
#include "features/shell/shell_focus.h"
#include "support/test_util.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;

namespace {

// mkpath also succeeds when the folder is already there; one that can't be made shows up at the
// caller, whose save is asserted.
QString screenshotPath(const QString &name)
{
    const QString folder = kav::test::binPath(QStringLiteral("/../screenshots"));
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name;
}

// The application root as it runs: in a window under our own title bar.
struct App {
    // The layout hands root over to window, which deletes it with itself. The window has to be
    // active before a test goes on, because QApplication::focusWidget() reports a widget of the
    // active window. EXPECT is used since a fatal gtest assertion can't stand in a constructor.
    App(AppEnv &env, QSize size)
        : control(&window)
        , scope(env.overrides())
    {
        ensureTheme();
        initializeCustomFrame(control);
        root = new KavrionApp(scope);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(root);
        window.resize(size);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    LoginPage *loginPage() const { return qobject_cast<LoginPage *>(root->content()); }
    // Waits for the login page with its account list, and for its first focus.
    LoginPage *awaitLoginPage() const
    {
        // loginPage() is null while the root shows another page, so it is tested first. After a
        // timeout the result can be null, hence the ASSERT_TRUE around the calls.
        EXPECT_TRUE(waitUntil([&] { return loginPage() && loginPage()->accountsSettled(); }));
        drainEvents(5);
        return loginPage();
    }
    template <typename T = QWidget> T *find(const char *name) const
    {
        return window.findChild<T *>(QString::fromLatin1(name));
    }

    // Declared before control, which takes its address: members are built in this order and
    // destroyed in reverse, so the window outlives the control.
    QWidget window;
    QtWindowControl control;
    ProviderScope scope;
    KavrionApp *root = nullptr;
};

QString focusedName()
{
    QWidget *focused = QApplication::focusWidget();
    return focused ? focused->objectName() : QStringLiteral("<none>");
}

void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Looked up again for each key, since the key before may have moved the focus. The assertion
    // leaves just this function: the calling test runs on with the failure recorded.
    QWidget *focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, key, modifiers);
    drainEvents(2);
}

QStringList tabNames(int count)
{
    // Starts with the control focused now and presses Tab count - 1 times: tabNames(5) gives five
    // names after four presses and leaves the focus on the fifth.
    QStringList names{focusedName()};
    for (int i = 1; i < count; ++i) {
        press(Qt::Key_Tab);
        names << focusedName();
    }
    return names;
}

// Every control Tab reaches in the window has a name for assistive tools.
void expectNamedTabStops(QWidget *window)
{
    for (QWidget *stop : tabStopsWithin(window)) {
        if (!stop->isVisible())
            continue;
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(stop);
        ASSERT_NE(iface, nullptr);
        EXPECT_FALSE(iface->text(QAccessible::Name).trimmed().isEmpty())
            << stop->metaObject()->className() << " " << stop->objectName().toStdString();
    }
}

} // namespace

TEST(LoginKeyboardTest, FocusStartsOnTheFirstUsefulControlAtEveryTurn)
{
    {
        // Nobody to offer: the e-mail field.
        AppEnv env(/*withAccounts=*/false);
        // The inner block ends this window and its environment before the second pair is built, so
        // the focus checks below concern one window.
        App app(env, QSize(1000, 720));
        ASSERT_TRUE(app.awaitLoginPage());
        EXPECT_EQ(focusedName(), QStringLiteral("login-email"));
    }
    AppEnv env;
    App app(env, QSize(1000, 720));
    ASSERT_TRUE(app.awaitLoginPage());
    EXPECT_EQ(focusedName(), QStringLiteral("login-account-picker"));
    expectNamedTabStops(&app.window);

    // Signed in by keyboard alone: an account, the password, Enter.
    press(Qt::Key_Down);
    // The picker starts with nothing chosen, so the first Down takes row 0 and this one row 1, the
    // admin account. The two Tabs then pass the e-mail field to the password.
    press(Qt::Key_Down);
    EXPECT_EQ(app.find<QLineEdit>("login-email")->text(), QString::fromLatin1(kAdminEmail));
    press(Qt::Key_Tab);
    press(Qt::Key_Tab);
    ASSERT_EQ(focusedName(), QStringLiteral("login-password"));
    QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(kAdminPassword));
    press(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<SignedInContent *>(app.root->content()) != nullptr; }));
    drainEvents(5);
    // The session check at start and on every resume covers the shell while it runs;
    // the focus comes back when it ends.
    const int checks = env.count("GET", "/api/v1/auth/session");
    app.root->watchdog().applicationStateChanged(SessionWatchdog::Lifecycle::Resumed);
    ASSERT_TRUE(app.root->watchdog().blocksInput());
    drainEvents(2);
    env.clock.advance(0);
    ASSERT_TRUE(waitUntil([&] { return env.count("GET", "/api/v1/auth/session") == checks + 1; }));
    ASSERT_TRUE(waitUntil([&] { return !app.root->watchdog().isChecking(); }));
    drainEvents(5);
    QWidget *content = app.root->content();
    // The page's first control, or the entry of the section shown when the page has none.
    QWidget *focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(content->isAncestorOf(focused)) << focusedName().toStdString();
    EXPECT_TRUE(focused->isVisible());
    EXPECT_FALSE(qobject_cast<CaptionButton *>(focused));
    expectNamedTabStops(&app.window);

    // Signed out by keyboard: back on the picker.
    for (int i = 0; i < 30 && focusedName() != QLatin1String("sidebar-logout"); ++i)
        press(Qt::Key_Tab);
    // The loop above gives up after 30 Tabs, so a logout entry that Tab can't reach fails here
    // instead of hanging the test.
    ASSERT_EQ(focusedName(), QStringLiteral("sidebar-logout"));
    press(Qt::Key_Space);
    ASSERT_TRUE(app.awaitLoginPage());
    EXPECT_EQ(focusedName(), QStringLiteral("login-account-picker"));
}

TEST(LoginKeyboardTest, TabGoesDownTheCardAndReachesTheEye)
{
    AppEnv env;
    App app(env, QSize(1000, 720));
    ASSERT_TRUE(app.awaitLoginPage());
    ASSERT_EQ(focusedName(), QStringLiteral("login-account-picker"));
    EXPECT_EQ(tabNames(5),
              (QStringList{QStringLiteral("login-account-picker"), QStringLiteral("login-email"),
                           QStringLiteral("login-password"), QStringLiteral("login-password-visibility-button"),
                           QStringLiteral("login-submit")}));
    // On round: the card again; the title bar's buttons are left to the window menu.
    press(Qt::Key_Tab);
    EXPECT_EQ(focusedName(), QStringLiteral("login-account-picker"));
    press(Qt::Key_Backtab);
    EXPECT_EQ(focusedName(), QStringLiteral("login-submit"));

    // The eye by keyboard: Space shows the password, again hides it.
    app.find("login-submit")->setFocus(Qt::OtherFocusReason);
    press(Qt::Key_Backtab);
    ASSERT_EQ(focusedName(), QStringLiteral("login-password-visibility-button"));
    // The name tells what a press will do, not the present state: "show" while the password is
    // hidden, "hide" once it is visible.
    EXPECT_EQ(QApplication::focusWidget()->accessibleName(), QStringLiteral("Şifreyi göster"));
    press(Qt::Key_Space);
    EXPECT_FALSE(app.loginPage()->isPasswordObscured());
    EXPECT_EQ(app.find<QLineEdit>("login-password")->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(QApplication::focusWidget()->accessibleName(), QStringLiteral("Şifreyi gizle"));
    press(Qt::Key_Space);
    EXPECT_TRUE(app.loginPage()->isPasswordObscured());
}

TEST(LoginKeyboardTest, AFailedSignInByTheButtonLeavesTheFocusOnThePassword)
{
    AppEnv env;
    App app(env, QSize(1000, 720));
    ASSERT_TRUE(app.awaitLoginPage());
    // An address has to be in the form, or the field check would stop the attempt before the
    // server saw it. One Down takes the first account, two Tabs lead to the password and two more
    // pass the eye to the button.
    press(Qt::Key_Down);
    press(Qt::Key_Tab);
    press(Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("yanlis-sifre"));
    press(Qt::Key_Tab);
    press(Qt::Key_Tab);
    ASSERT_EQ(focusedName(), QStringLiteral("login-submit"));
    press(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return !app.loginPage()->isBusy() && app.loginPage()->error(); }));
    drainEvents(2);
    // The button is disabled while a sign-in runs and can't keep the focus, so the page has to
    // place it when the failure arrives.
    EXPECT_EQ(focusedName(), QStringLiteral("login-password"));
}

TEST(LoginKeyboardTest, PickerPopupShowsTheAccountsWholeInsideTheWindow)
{
    const QSize sizes[] = {{1000, 720}, {480, 360}};
    for (const QSize &size : sizes) {
        SCOPED_TRACE(size.width());
        AppEnv env;
        App app(env, size);
        ASSERT_TRUE(app.awaitLoginPage());
        auto *picker = app.find<QComboBox>("login-account-picker");
        ASSERT_EQ(picker->count(), 2);
        ASSERT_EQ(QApplication::focusWidget(), picker);
        press(Qt::Key_F4);
        QAbstractItemView *list = picker->view();
        QWidget *popup = list->window();
        ASSERT_TRUE(waitUntil([&] { return popup->isVisible(); }));
        drainEvents(5);

        // Both accounts whole, without a scroll bar.
        const QRect viewport = list->viewport()->rect();
        for (int row = 0; row < picker->count(); ++row) {
            // visualRect and the viewport share one coordinate system. The height check catches a
            // squeezed row, the contains check one that is cut off or scrolled away.
            const QRect r = list->visualRect(picker->model()->index(row, 0));
            EXPECT_GE(r.height(), list->sizeHintForRow(row)) << row;
            EXPECT_TRUE(viewport.contains(r)) << row;
        }
        EXPECT_FALSE(list->verticalScrollBar()->isVisible());
        // Inside the window.
        const QRect window(app.window.mapToGlobal(QPoint(0, 0)), app.window.size());
        EXPECT_TRUE(window.contains(popup->geometry()));

        // The window with the open list drawn where it shows.
        QImage shot = app.window.grab().toImage();
        // window.grab() leaves out the popup, which is a window of its own, so it is painted in at
        // its offset: a popup at (340, 300) over a window at (200, 100) is drawn at (140, 200).
        QPainter painter(&shot);
        painter.drawPixmap(popup->geometry().topLeft() - window.topLeft(), popup->grab());
        painter.end();
        ASSERT_TRUE(shot.save(screenshotPath(QStringLiteral("login_account_picker_open_%1.png").arg(size.width()))));

        // Down and Enter choose the second account.
        press(Qt::Key_Down);
        press(Qt::Key_Down);
        press(Qt::Key_Return);
        EXPECT_FALSE(popup->isVisible());
        EXPECT_EQ(app.find<QLineEdit>("login-email")->text(), QString::fromLatin1(kAdminEmail));
    }
}
