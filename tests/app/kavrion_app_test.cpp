/*
 * Drives the application root against a test server and a hand-moved clock, and checks what it
 * shows as a session begins, is restored, refreshed, revoked or ended. Most tests build an
 * environment, then a root over it, sign in through the login page as a user would, and then
 * compare the root's content, user, notice, watchdog and route depth. Work runs through the event
 * loop, so state that arrives later is waited for, and request counts are taken before the step
 * that should raise them. Time moves when a test advances the clock, which makes the watchdog's
 * and the sync's delays exact.
 */
#include "app/kavrion_app.h"

#include "app/app_test_env.h"
#include "app/session_watchdog_view.h"
#include "app/signed_in_content.h"
#include "core/auth/auth_repository.h"
#include "core/auth/auth_session.h"
#include "core/auth/session_watchdog.h"
#include "core/widgets/navigator.h"
#include "features/auth/login_page.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace kav {

// Delivers a session event straight to the root, with a user or revision the test picks, so that
// late and outdated events can be tried without arranging the server answers that would cause
// them.
struct KavrionAppTestAccess {
    static void userRefreshed(KavrionApp &app, const AuthUser &user) { app._userRefreshed(user); }
    static void sessionRevoked(KavrionApp &app, qint64 revision) { app._sessionRevoked(revision); }
};

} // namespace kav

using namespace kav;
using namespace kav::test;

namespace {

// Compared whole with both the root's notice and the label on the login page, so a change to the
// app's wording has to be made here as well.
const QString kRevokedNotice =
    QStringLiteral("Bu cihazın oturumu kapatıldı veya süresi doldu. Yeniden giriş yapabilirsiniz.");

// The root in a window of its own, over the test world's stand-in.
struct Root {
    explicit Root(AppEnv &env)
        : scope(env.overrides())
        , app(scope)
    {
        // The window is really shown because the tests ask isVisible() of the content, which is
        // false for any child of a hidden window.
        app.resize(1000, 720);
        app.show();
    }
    // The order of these two members matters: the root is built from the scope, so the scope must
    // be constructed first, and it is destroyed last.
    ProviderScope scope;
    KavrionApp app;
};

// Null while other content is in place, so the tests also use it to ask which page is up.
LoginPage *loginPage(KavrionApp &app)
{
    return qobject_cast<LoginPage *>(app.content());
}

// Null until the shell is in place. The object found here reports the class name kav::AppShell;
// the cast goes through the type the root's signed-in content shares.
SignedInContent *signedIn(KavrionApp &app)
{
    return qobject_cast<SignedInContent *>(app.content());
}

// Waits for the login page and its account list.
LoginPage *awaitLoginPage(KavrionApp &app)
{
    // The page is looked up again on each poll because the content may be swapped while waiting. A
    // timeout is recorded as a non-fatal failure and gives null, so callers must check the result.
    const bool shown = waitUntil([&] { return loginPage(app) && loginPage(app)->accountsSettled(); });
    EXPECT_TRUE(shown);
    return shown ? loginPage(app) : nullptr;
}

// The signed-in user's name as the shell's sidebar shows it.
QString signedInName(QWidget *content)
{
    // A missing button gives an empty string, which then fails the caller's comparison instead of
    // crashing the test.
    auto *user = content->findChild<QAbstractButton *>(QStringLiteral("sidebar-user"));
    return user ? user->text() : QString();
}

QString shownText(QWidget *page, const char *name)
{
    // isVisibleTo asks whether the label would show if the page does, so the answer does not
    // depend on the window's own state. A missing, hidden or blank label all read as empty.
    auto *label = page->findChild<QLabel *>(QString::fromLatin1(name));
    return label && label->isVisibleTo(page) ? label->text() : QString();
}

// Picks the account in the picker, types the password and presses Enter once.
void signInThroughThePage(KavrionApp &app, const QString &accountName, const QString &password)
{
    LoginPage *page = awaitLoginPage(app);
    // A fatal assertion leaves this helper alone; the calling test carries on unless it wraps the
    // call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_NE(page, nullptr);
    auto *picker = page->findChild<QComboBox *>(QStringLiteral("login-account-picker"));
    const int index = picker->findText(accountName);
    ASSERT_GE(index, 0);
    picker->setCurrentIndex(index);
    // Setting the index from code does not emit activated, which Qt keeps for a choice made by the
    // user, so the signal is sent by hand.
    Q_EMIT picker->activated(index);
    auto *field = page->findChild<QLineEdit *>(QStringLiteral("login-password"));
    // keyClicks adds to what the field holds, so text left from a failed attempt would be joined
    // to the new password.
    field->clear();
    QTest::keyClicks(field, password);
    QTest::keyClick(field, Qt::Key_Return);
}

// Leaves the root signed in with the watchdog's first check finished, so that tests count requests
// and time from a settled point. Call it inside ASSERT_NO_FATAL_FAILURE, since its assertions end
// this function and not the test.
void signIn(AppEnv &env, KavrionApp &app)
{
    signInThroughThePage(app, QStringLiteral("Ayşe Kaya"), QString::fromLatin1(kStaffPassword));
    ASSERT_TRUE(waitUntil([&] { return signedIn(app) != nullptr; }));
    // The watchdog checks at once when the session becomes active.
    const int checks = env.count("GET", "/api/v1/auth/session");
    // Advancing by zero runs what is already due without using up any time, so the delays a test
    // measures afterwards still start from the sign-in.
    env.clock.advance(0);
    ASSERT_TRUE(waitUntil([&] { return env.count("GET", "/api/v1/auth/session") == checks + 1; }));
    // The next check is timed from the end of this one, so returning earlier would make the later
    // advances inexact.
    ASSERT_TRUE(waitUntil([&] { return !app.watchdog().isChecking(); }));
}

// Identity and role are fixed, so two users made here differ in their branches and permissions
// alone, including the order these are listed in.
AuthUser staffUser(QStringList branches, QStringList permissions)
{
    return AuthUser{QStringLiteral("u-7"), QStringLiteral("Ayşe Kaya"), QStringLiteral("ayse.kaya@example.com"),
                    std::nullopt,          QStringLiteral("staff"),     std::move(branches),
                    std::move(permissions)};
}

} // namespace

TEST(KavrionAppTest, SpinnerThenLoginPageThenOneSignIn)
{
    AppEnv env;
    // Declared after the environment so that it is destroyed before it; its scope uses what the
    // environment provides.
    Root root(env);
    EXPECT_TRUE(root.app.isRestoring());
    EXPECT_EQ(root.app.content()->objectName(), QStringLiteral("spinner-page"));
    EXPECT_FALSE(root.app.watchdog().isActive());
    // Each content change shows the new content alone: the signed-in shell, built a turn
    // before it is shown, is never on screen beside the page it replaces.
    QStringList shown;
    QObject::connect(&root.app, &KavrionApp::contentChanged, [&] {
        QWidget *content = root.app.content();
        const auto siblings = content->parentWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        const auto visible = std::count_if(siblings.begin(), siblings.end(), [](QWidget *w) { return w->isVisible(); });
        // A proper change logs the bare class name. If the shell came up while the login page was
        // still visible, two siblings would count and the entry would read "kav::AppShell beside
        // another".
        shown << QString::fromLatin1(content->metaObject()->className()) + (content->isVisible() ? "" : " hidden") +
                     (visible == 1 ? "" : " beside another");
    });

    signInThroughThePage(root.app, QStringLiteral("Ayşe Kaya"), QString::fromLatin1(kStaffPassword));
    ASSERT_TRUE(waitUntil([&] { return signedIn(root.app) != nullptr; }));
    // The spinner is missing from the list because it was in place before the connection was made.
    // An exact match also rules out a repeated or extra change.
    EXPECT_EQ(shown, (QStringList{QStringLiteral("kav::LoginPage"), QStringLiteral("kav::AppShell")}));

    EXPECT_EQ(env.count("POST", "/api/v1/auth/login"), 1);
    ASSERT_TRUE(root.app.user());
    EXPECT_EQ(root.app.user()->email, QString::fromLatin1(kStaffEmail));
    EXPECT_EQ(signedInName(root.app.content()), QStringLiteral("Ayşe Kaya"));
    EXPECT_FALSE(root.app.isRestoring());
    EXPECT_TRUE(root.app.watchdog().isActive());
    // The content sits under the navigator's first route.
    EXPECT_TRUE(root.app.navigator()->isAncestorOf(root.app.content()));
    // The first route counts as one, so a depth of 1 means that nothing is open above the content.
    EXPECT_EQ(root.app.navigator()->depth(), 1);
}

TEST(KavrionAppTest, WrongPasswordShowsTheServersDetailAndKeepsTheNotice)
{
    AppEnv env;
    Root root(env);
    signInThroughThePage(root.app, QStringLiteral("Ayşe Kaya"), QStringLiteral("Yanlis-Sifre-1"));
    LoginPage *page = loginPage(root.app);
    ASSERT_TRUE(waitUntil([&] { return page->error().has_value(); }));
    EXPECT_EQ(shownText(page, "login-error"), QStringLiteral("E-posta veya şifre hatalı."));
    // The same page object must survive a refused attempt; a rebuilt page would lose what the user
    // had entered.
    EXPECT_EQ(loginPage(root.app), page);
    EXPECT_FALSE(root.app.user());
    EXPECT_FALSE(root.app.watchdog().isActive());
}

TEST(KavrionAppTest, RevokedSessionBringsTheLoginPageWithTheNotice)
{
    AppEnv env;
    Root root(env);
    ASSERT_NO_FATAL_FAILURE(signIn(env, root.app));

    Navigator *navigator = root.app.navigator();
    auto page = navigator->pushPage(new QLabel(QStringLiteral("Öğrenci")));
    auto dialog = navigator->showDialog(new QLabel(QStringLiteral("Ödeme")));
    ASSERT_EQ(navigator->depth(), 3);

    // The shell's first silent run (2 s after it opens) synchronises while the session
    // still holds; a 401 there would sign out without the watchdog's notice.
    const int pulls = env.count("GET", "/api/v1/sync/pull");
    env.clock.advance(2000);
    ASSERT_TRUE(waitUntil([&] { return env.count("GET", "/api/v1/sync/pull") > pulls; }));
    // A counted pull does not prove that the run has ended, so the loop gets some turns to finish
    // it before the session is revoked.
    drainEvents(20);

    // Another device ends this device's session.
    const auto sessions = env.server->store().activeSessions(env.staffId.toStdString(), env.server->nowMs());
    // Exactly one session makes front() certain to be this device's.
    ASSERT_EQ(sessions.size(), 1u);
    ASSERT_TRUE(env.server->store().revokeSession(sessions.front().id, env.staffId.toStdString(), env.server->nowMs()));

    // One watchdog check later (3 s after the one at sign-in ended).
    const int checks = env.count("GET", "/api/v1/auth/session");
    // The clock already moved 2000 ms for the silent run, so another 1000 ms reaches the 3000 ms
    // at which the next check is due.
    env.clock.advance(1000);
    ASSERT_TRUE(waitUntil([&] { return loginPage(root.app) != nullptr; }));
    EXPECT_EQ(env.count("GET", "/api/v1/auth/session"), checks + 1);
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_EQ(root.app.notice(), kRevokedNotice);
    EXPECT_EQ(shownText(root.app.content(), "login-notice"), kRevokedNotice);
    EXPECT_FALSE(root.app.user());
    EXPECT_FALSE(root.app.watchdog().isActive());
    // The stored token has to go too, or the next start would try to restore the ended session.
    EXPECT_FALSE(await(AuthRepository::readToken()));

    // The notice stays across a failed attempt and goes with the next sign-in.
    signInThroughThePage(root.app, QStringLiteral("Ayşe Kaya"), QStringLiteral("Yanlis-Sifre-1"));
    ASSERT_TRUE(waitUntil([&] { return loginPage(root.app)->error().has_value(); }));
    EXPECT_EQ(shownText(root.app.content(), "login-notice"), kRevokedNotice);
    ASSERT_NO_FATAL_FAILURE(signIn(env, root.app));
    EXPECT_FALSE(root.app.notice());
}

TEST(KavrionAppTest, SignOutClosesEveryRouteAndShowsTheLoginPageWithoutNotice)
{
    AppEnv env;
    Root root(env);
    ASSERT_NO_FATAL_FAILURE(signIn(env, root.app));
    auto dialog = root.app.navigator()->showDialog(new QLabel(QStringLiteral("Ödeme")));
    ASSERT_EQ(root.app.navigator()->depth(), 2);

    auto *signOut = root.app.content()->findChild<QAbstractButton *>(QStringLiteral("sidebar-logout"));
    ASSERT_NE(signOut, nullptr);
    // click() acts on the button directly, with no mouse event for the open dialog to take.
    signOut->click();
    ASSERT_TRUE(waitUntil([&] { return loginPage(root.app) != nullptr; }));
    EXPECT_EQ(root.app.navigator()->depth(), 1);
    EXPECT_FALSE(root.app.notice());
    EXPECT_TRUE(shownText(root.app.content(), "login-notice").isEmpty());
    EXPECT_FALSE(root.app.watchdog().isActive());
    EXPECT_FALSE(await(AuthRepository::readToken()));
    EXPECT_FALSE(root.scope.databaseProvider().actorId());
    // The login page may appear before the server has been told, so the request is waited for and
    // not expected to be there already.
    ASSERT_TRUE(waitUntil([&] { return env.count("POST", "/api/v1/auth/logout") == 1; }));
}

TEST(KavrionAppTest, StoredSessionRestoresOnlineAndOffline)
{
    struct Case {
        const char *what;
        bool offline;
    };
    for (const Case c : {Case{"online", false}, Case{"offline", true}}) {
        SCOPED_TRACE(c.what);
        AppEnv env;
        {
            // The block destroys the first root without signing out, which leaves its stored
            // session for the second one to find.
            Root first(env);
            ASSERT_NO_FATAL_FAILURE(signIn(env, first.app));
        }
        devserver::Fault drop;
        drop.dropConnection = true;
        if (c.offline)
            env.server->setFault("GET", "/api/v1/auth/me", drop);
        // Counted after the first sign-in, so that only requests made by the second root can raise
        // it.
        const int asked = env.count("GET", "/api/v1/auth/me");

        Root second(env);
        ASSERT_TRUE(waitUntil([&] { return !second.app.isRestoring(); }));
        // The shell is put in place a turn after its build.
        ASSERT_TRUE(waitUntil([&] { return signedIn(second.app) != nullptr; }));
        // In the offline case the profile request gets no answer, so this user has to come from
        // what was stored locally.
        EXPECT_EQ(second.app.user()->email, QString::fromLatin1(kStaffEmail));
        // Qt may repeat a GET whose connection dropped: asked at least once.
        EXPECT_GT(env.count("GET", "/api/v1/auth/me"), asked);
        EXPECT_EQ(second.scope.databaseProvider().actorId(), env.staffId);
        EXPECT_TRUE(second.app.watchdog().isActive());
    }
}

TEST(KavrionAppTest, FailedRestoreSignsOutAndLeavesTheStoredKeys)
{
    AppEnv env;
    // Written through the store first so that its file exists; the block below then replaces the
    // contents.
    await(CredentialStore::instance().write(AuthRepository::tokenKey, QStringLiteral("token")));
    // The store's file can no longer be read.
    const QString file = QDir(env.storeFolder()).filePath(QStringLiteral("kavrion_secure_storage_v2.dat"));
    {
        // Leaving the block closes the file, so the new contents are on disk before the root reads
        // them.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("not a protected file");
    }
    ProviderScope scope(env.overrides());
    await(scope.databaseProvider().cacheAuthenticatedUser(AuthenticatedUserData{QStringLiteral("u-7"),
                                                                                QStringLiteral("Ayşe Kaya"),
                                                                                QStringLiteral("ayse@example.com"),
                                                                                std::nullopt,
                                                                                QStringLiteral("staff"),
                                                                                {},
                                                                                {}}));
    // Without an actor here, the later check that the actor is gone would pass even if nothing had
    // been cleared.
    ASSERT_TRUE(scope.databaseProvider().actorId());

    // Built without the Root helper, because the cached user must be in the database before the
    // root starts restoring.
    KavrionApp app(scope);
    app.show();
    ASSERT_TRUE(waitUntil([&] { return !app.isRestoring(); }));
    // The login page is put in place a turn after its build.
    EXPECT_TRUE(waitUntil([&] { return loginPage(app) != nullptr; }));
    EXPECT_FALSE(app.user());
    EXPECT_FALSE(app.notice());
    EXPECT_FALSE(scope.databaseProvider().actorId());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The bytes must be untouched: a store that cannot be read is neither rewritten nor removed by
    // the failed restore.
    EXPECT_EQ(f.readAll(), QByteArray("not a protected file"));
}

TEST(KavrionAppTest, RefreshedUserClosesRoutesOnlyWhenRightsChange)
{
    struct Case {
        const char *what;
        AuthUser refreshed;
        bool routesClosed;
    };
    const AuthUser signedInUser = staffUser({QStringLiteral("b-1"), QStringLiteral("b-2")},
                                            {QStringLiteral("student_edit"), QStringLiteral("view_finance")});
    // Both lists are reversed and the name below is new, so the user differs while the rights,
    // once sorted, are the same: b-1,b-2 and student_edit,view_finance.
    AuthUser renamed = staffUser({QStringLiteral("b-2"), QStringLiteral("b-1")},
                                 {QStringLiteral("view_finance"), QStringLiteral("student_edit")});
    renamed.fullName = QStringLiteral("Ayşe Kaya Yılmaz");
    const Case cases[] = {
        {"same rights in another order", renamed, false},
        {"gained a permission",
         staffUser({QStringLiteral("b-1"), QStringLiteral("b-2")},
                   {QStringLiteral("student_edit"), QStringLiteral("view_finance"), QStringLiteral("view_management")}),
         true},
        {"lost a branch",
         staffUser({QStringLiteral("b-1")}, {QStringLiteral("student_edit"), QStringLiteral("view_finance")}), true},
    };
    AppEnv env;
    Root root(env);
    ASSERT_NO_FATAL_FAILURE(signIn(env, root.app));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Puts back the same starting rights for each case. This step may close routes itself, so
        // the dialog is opened after it.
        KavrionAppTestAccess::userRefreshed(root.app, signedInUser);
        root.app.navigator()->popUntilFirst();
        QWidget *content = root.app.content();
        auto dialog = root.app.navigator()->showDialog(new QLabel(QStringLiteral("Ödeme")));
        ASSERT_EQ(root.app.navigator()->depth(), 2);

        KavrionAppTestAccess::userRefreshed(root.app, c.refreshed);
        EXPECT_EQ(root.app.navigator()->depth(), c.routesClosed ? 1 : 2);
        // The new user is taken over in all three cases, including the one where the dialog stays
        // open.
        EXPECT_EQ(*root.app.user(), c.refreshed);
        // The signed-in content stays; it is given the fresh user.
        EXPECT_EQ(root.app.content(), content);
        EXPECT_EQ(signedInName(content), c.refreshed.fullName);
    }
}

TEST(KavrionAppTest, StaleSessionEventsLeaveTheCurrentStateAlone)
{
    AppEnv env;
    Root root(env);
    ASSERT_NO_FATAL_FAILURE(signIn(env, root.app));
    // A revocation found for an older session (the user signed out and in meanwhile).
    KavrionAppTestAccess::sessionRevoked(root.app, session::revision() - 2);
    // The revision passed is two behind the current one, for example 3 when the session is at 5,
    // so the event must not touch this session.
    EXPECT_NE(signedIn(root.app), nullptr);
    EXPECT_FALSE(root.app.notice());

    // A refresh that lands after sign-out does not bring the user back.
    const AuthUser user = *root.app.user();
    root.app.content()->findChild<QAbstractButton *>(QStringLiteral("sidebar-logout"))->click();
    ASSERT_TRUE(waitUntil([&] { return loginPage(root.app) != nullptr; }));
    // The copy was taken while signed in, so it is a valid user that merely arrives too late.
    KavrionAppTestAccess::userRefreshed(root.app, user);
    EXPECT_FALSE(root.app.user());
    EXPECT_NE(loginPage(root.app), nullptr);
}

TEST(KavrionAppTest, ResumeCoversTheScreenUntilTheCheckAnswers)
{
    AppEnv env;
    Root root(env);
    ASSERT_NO_FATAL_FAILURE(signIn(env, root.app));
    SessionWatchdogView *view = root.app.watchdogView();
    EXPECT_FALSE(view->isCovered());

    root.app.watchdog().applicationStateChanged(SessionWatchdog::Lifecycle::Resumed);
    // Checked before any event is processed: the cover must be up as soon as the call returns,
    // with no moment in which the old screen shows.
    EXPECT_TRUE(view->isCovered());
    // Disabled as well as covered, so that keyboard input cannot reach the content behind the
    // cover.
    EXPECT_FALSE(view->child()->isEnabled());
    env.clock.advance(0);
    ASSERT_TRUE(waitUntil([&] { return !view->isCovered(); }));
    EXPECT_TRUE(view->child()->isEnabled());
    EXPECT_NE(signedIn(root.app), nullptr);
}

TEST(KavrionAppTest, AccessKeyJoinsSortedRights)
{
    const AuthUser user = staffUser({QStringLiteral("b-2"), QStringLiteral("b-1")},
                                    {QStringLiteral("view_finance"), QStringLiteral("student_edit")});
    // The parts are id, role, branches and permissions. Both lists were given in reverse, so this
    // result shows that each is sorted before it is joined.
    EXPECT_EQ(KavrionApp::_accessKey(user), QStringLiteral("u-7|staff|b-1,b-2|student_edit,view_finance"));
    // Empty lists keep their separators, so the number of parts stays the same and a branch cannot
    // be mistaken for a permission.
    EXPECT_EQ(KavrionApp::_accessKey(staffUser({}, {})), QStringLiteral("u-7|staff||"));
}
