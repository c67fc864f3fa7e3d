/*
 * Checks the login page on its own, without the application around it. openPage builds a page
 * against an address and waits until its account list has settled; the Page helper then finds the
 * controls by object name and reads a hidden label as no text at all. Sign-ins go to a
 * ScriptedLogin, which holds each attempt open until release() is called, so a test can look at
 * the busy page, choose the outcome and let it end. The ScriptedLogin is declared before the page,
 * because the page's callback holds a raw pointer to it.
 */
#include "features/auth/login_page.h"

#include "app/app_test_env.h"
#include "core/auth/auth_repository.h"
#include "core/auth/auth_user.h"
#include "core/database/database_file_error.h"
#include "core/support/errors.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <qcoro/qcorosignal.h>

#include <coroutine>
#include <stdexcept>

using namespace kav;
using namespace kav::test;

namespace {

// A sign-in callback that records its calls and finishes only when told to.
class ScriptedLogin : public QObject {
    Q_OBJECT
public:
    // The call is recorded at once, then the coroutine sleeps until the next released signal. A
    // release() sent before anybody waits is lost, so it must follow the click that starts the
    // attempt. The texts are taken by value because they have to live on in the coroutine across
    // the wait.
    QCoro::Task<> login(QString email, QString password)
    {
        calls << qMakePair(email, password);
        co_await qCoro(this, &ScriptedLogin::released);
        // Read after the wait, so the value at the time of release() decides: null ends the
        // sign-in as a success, anything else is thrown to whoever awaits the task.
        if (failure)
            std::rethrow_exception(failure);
    }
    void release() { Q_EMIT released(); }

    QList<QPair<QString, QString>> calls;
    std::exception_ptr failure;

Q_SIGNALS:
    void released();
};

struct Page {
    std::unique_ptr<LoginPage> page;
    QComboBox *picker() const { return page->findChild<QComboBox *>(QStringLiteral("login-account-picker")); }
    QLineEdit *email() const { return page->findChild<QLineEdit *>(QStringLiteral("login-email")); }
    QLineEdit *password() const { return page->findChild<QLineEdit *>(QStringLiteral("login-password")); }
    QPushButton *submit() const { return page->findChild<QPushButton *>(QStringLiteral("login-submit")); }
    QLabel *label(const char *name) const { return page->findChild<QLabel *>(QString::fromLatin1(name)); }
    // isVisibleTo asks whether the picker is hidden within the page, so the answer doesn't depend
    // on the page being on the screen.
    bool pickerShown() const { return picker()->isVisibleTo(page.get()); }
    // The text of a label, or none while it is hidden.
    std::optional<QString> shown(const char *name) const
    {
        QLabel *l = label(name);
        // The optional keeps a hidden label apart from a visible one with empty text, and lets a
        // test compare both cases with one EXPECT_EQ.
        return l->isVisibleTo(page.get()) ? std::optional(l->text()) : std::nullopt;
    }
};

Page openPage(const QString &baseUrl, ScriptedLogin *login = nullptr, std::optional<QString> notice = std::nullopt)
{
    LoginPage::Options options;
    options.apiBaseUrl = baseUrl;
    options.notice = std::move(notice);
    options.progress = QStringLiteral("Giriş hazırlanıyor…");
    if (login)
        options.onLogin = [login](QString email, QString password) { return login->login(email, password); };
    Page p{std::make_unique<LoginPage>(std::move(options))};
    p.page->resize(800, 700);
    p.page->show();
    // Tests start from a page whose list has been answered or given up. The check is non-fatal,
    // since a function that returns a value can't use ASSERT.
    EXPECT_TRUE(waitUntil([&] { return p.page->accountsSettled(); }));
    return p;
}

QString deadUrl()
{
    // A loopback port nobody listens on.
    devserver::DevServer probe;
    probe.start();
    // Read while the probe still runs; after stop() the address stays well formed but a connection
    // to it fails.
    const QString url = QString::fromStdString(probe.baseUrl());
    probe.stop();
    return url;
}

} // namespace

TEST(LoginPageTest, PickerListsTheServersAccountsAndFillsTheEmail)
{
    AppEnv env;
    Page p = openPage(env.baseUrl());
    ASSERT_TRUE(p.pickerShown());
    // The stand-in lists active accounts by full name.
    ASSERT_EQ(p.picker()->count(), 2);
    EXPECT_EQ(p.picker()->itemText(0), QStringLiteral("Ayşe Kaya"));
    EXPECT_EQ(p.picker()->itemText(1), QStringLiteral("Mert Demir"));
    EXPECT_EQ(p.picker()->currentIndex(), -1);
    EXPECT_TRUE(p.email()->text().isEmpty());
    EXPECT_EQ(env.count("GET", "/api/v1/auth/accounts"), 1);
    // The list is asked for without credentials.
    EXPECT_TRUE(env.server->requests().back().header("Authorization").empty());

    // setCurrentIndex doesn't emit activated, which Qt sends for a user's choice, so the test
    // emits it by hand to act as the click.
    p.picker()->setCurrentIndex(1);
    Q_EMIT p.picker()->activated(1);
    EXPECT_EQ(p.email()->text(), QString::fromLatin1(kAdminEmail));
}

TEST(LoginPageTest, AccountListFallsBackToTheLastSignedInUser)
{
    struct Case {
        const char *what;
        bool serverUp;
        devserver::Fault fault;
        bool cachedUser;
    };
    devserver::Fault status500;
    status500.status = 500;
    devserver::Fault notAnArray;
    notAnArray.malformedBody = true;
    const Case cases[] = {
        {"no accounts at all", true, {}, false},
        {"status 500, cached user", true, status500, true},
        {"malformed body, cached user", true, notAnArray, true},
        {"no server, cached user", false, {}, true},
        {"no server, nobody before", false, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AppEnv env(/*withAccounts=*/false);
        AuthUser cached{QStringLiteral("u-1"),
                        QStringLiteral("Zeynep Ak"),
                        QStringLiteral("zeynep@example.com"),
                        std::nullopt,
                        QStringLiteral("staff"),
                        {QStringLiteral("b-1")},
                        {}};
        // The user and the fault must both be in place before openPage, which returns with the
        // account list already settled.
        if (c.cachedUser)
            await(CredentialStore::instance().write(AuthRepository::userKey, cached.toJsonText()));
        if (c.fault.status || c.fault.malformedBody)
            env.server->setFault("GET", "/api/v1/auth/accounts", c.fault);
        const QString url = c.serverUp ? env.baseUrl() : deadUrl();
        Page p = openPage(url);
        // The saved user is expected where the server's answer fails. With status 500 the inner
        // bracket is false and its negation true, so one entry must be offered; with nobody saved
        // the first operand settles it and the picker stays hidden.
        if (c.cachedUser && !(c.serverUp && !c.fault.status && !c.fault.malformedBody)) {
            ASSERT_TRUE(p.pickerShown());
            ASSERT_EQ(p.picker()->count(), 1);
            EXPECT_EQ(p.picker()->itemText(0), cached.fullName);
            EXPECT_EQ(p.page->accounts().front(), cached.toJson());
            // A lone saved user is filled in straight away, unlike the two accounts from the
            // server, which leave the field empty until one is chosen.
            EXPECT_EQ(p.email()->text(), cached.email);
        } else {
            EXPECT_FALSE(p.pickerShown());
            EXPECT_TRUE(p.email()->text().isEmpty());
        }
        EXPECT_FALSE(p.shown("login-error"));
    }
}

TEST(LoginPageTest, InvalidFieldsStartNothing)
{
    struct Case {
        const char *email;
        const char *password;
        std::optional<QString> emailError;
        std::optional<QString> passwordError;
    };
    const Case cases[] = {
        {"ayse.example.com", "x", QStringLiteral("Geçerli bir e-posta girin."), std::nullopt},
        {"ayse@example.com", "", std::nullopt, QStringLiteral("Şifre zorunludur.")},
        {"", "", QStringLiteral("Geçerli bir e-posta girin."), QStringLiteral("Şifre zorunludur.")},
    };
    AppEnv env;
    ScriptedLogin login;
    Page p = openPage(env.baseUrl(), &login);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.email);
        p.email()->setText(QString::fromUtf8(c.email));
        p.password()->setText(QString::fromUtf8(c.password));
        QTest::mouseClick(p.submit(), Qt::LeftButton);
        // One page serves the rows in turn, so old messages must go too: the first row shows the
        // e-mail error and the second, with a good address, expects it hidden again.
        EXPECT_EQ(p.shown("login-email-error"), c.emailError);
        EXPECT_EQ(p.shown("login-password-error"), c.passwordError);
        EXPECT_FALSE(p.page->isBusy());
    }
    EXPECT_TRUE(login.calls.isEmpty());
}

TEST(LoginPageTest, OneSignInAtATimeWithTheTextsAsTyped)
{
    AppEnv env;
    ScriptedLogin login;
    Page p = openPage(env.baseUrl(), &login);
    QTest::keyClicks(p.email(), QStringLiteral("  Ayse.Kaya@Example.com "));
    QTest::keyClicks(p.password(), QStringLiteral("gizli"));
    QTest::keyClick(p.password(), Qt::Key_Return);
    // The first Return has started the attempt and the callback is still waiting, so this Return
    // and the click after it arrive while the page is busy and must not add a call.
    QTest::keyClick(p.password(), Qt::Key_Return);
    QTest::mouseClick(p.submit(), Qt::LeftButton);

    ASSERT_EQ(login.calls.size(), 1);
    // The field check accepts the address with its outer spaces, yet the callback gets it
    // unchanged, capitals and spaces included.
    EXPECT_EQ(login.calls.front().first, QStringLiteral("  Ayse.Kaya@Example.com "));
    EXPECT_EQ(login.calls.front().second, QStringLiteral("gizli"));
    EXPECT_TRUE(p.page->isBusy());
    EXPECT_FALSE(p.submit()->isEnabled());
    EXPECT_EQ(p.submit()->text(), QStringLiteral("Giriş yapılıyor…"));
    // The repository's progress is shown while it moves from step to step.
    EXPECT_EQ(p.shown("login-progress"), QStringLiteral("Giriş hazırlanıyor…"));
    p.page->setProgress(QStringLiteral("Sunucuda giriş doğrulanıyor…"));
    EXPECT_EQ(p.shown("login-progress"), QStringLiteral("Sunucuda giriş doğrulanıyor…"));

    login.release();
    ASSERT_TRUE(waitUntil([&] { return !p.page->isBusy(); }));
    EXPECT_TRUE(p.submit()->isEnabled());
    EXPECT_EQ(p.submit()->text(), QStringLiteral("Giriş Yap"));
    EXPECT_FALSE(p.shown("login-progress"));
    EXPECT_FALSE(p.shown("login-error"));
}

TEST(LoginPageTest, FailureTextLosesOnlyTheFirstBadStatePrefix)
{
    const QString kDamaged = QStringLiteral("Veritabanı dosyası bozuk olduğu için açılamadı. Dosya değiştirilmedi; "
                                            "silmeyin ve üzerine yazmayın. Verilerin yedekten geri alınması için "
                                            "teknik desteğe başvurun.");
    struct Case {
        std::exception_ptr error;
        QString shown;
    };
    // The second row's message itself begins with the prefix, and that copy has to survive. The
    // FormatError row is shown with a prefix its message doesn't have, so other prefixes than the
    // one for StateError stay in place.
    const Case cases[] = {
        {std::make_exception_ptr(StateError(QStringLiteral("Sunucuya bağlanılamadı."))),
         QStringLiteral("Sunucuya bağlanılamadı.")},
        {std::make_exception_ptr(StateError(QStringLiteral("Bad state: iç içe"))), QStringLiteral("Bad state: iç içe")},
        {std::make_exception_ptr(FormatError(QStringLiteral("Sunucu yanıtı bozuk."))),
         QStringLiteral("FormatException: Sunucu yanıtı bozuk.")},
        {std::make_exception_ptr(std::runtime_error("disk dolu")), QStringLiteral("disk dolu")},
        // An unusable database file: the sentence, SQLite's text only as the detail.
        {std::make_exception_ptr(DatabaseFileError(QStringLiteral("Veritabanı dosyası açılamadı."),
                                                   QStringLiteral("unable to open database file"))),
         QStringLiteral("Veritabanı dosyası açılamadı.\n\nAyrıntı: unable to open database file")},
        // A sentence of several lines.
        {std::make_exception_ptr(DatabaseFileError(kDamaged, QStringLiteral("database disk image is malformed"))),
         kDamaged + QStringLiteral("\n\nAyrıntı: database disk image is malformed")},
    };
    AppEnv env;
    ScriptedLogin login;
    Page p = openPage(env.baseUrl(), &login);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        p.email()->setText(QStringLiteral("ayse@example.com"));
        p.password()->setText(QStringLiteral("yanlis"));
        login.failure = c.error;
        QTest::mouseClick(p.submit(), Qt::LeftButton);
        // The click has already brought the callback to its wait; release() now makes it throw
        // c.error.
        login.release();
        ASSERT_TRUE(waitUntil([&] { return !p.page->isBusy(); }));
        EXPECT_EQ(p.shown("login-error"), c.shown);
        // Every line of it, and of the card above it, is shown whole.
        drainEvents();
        QLabel *error = p.label("login-error");
        // heightForWidth gives the height the wrapped text needs at the label's present width; a
        // lower label would cut off lines. The long kDamaged sentence puts this to the test.
        EXPECT_GE(error->height(), error->heightForWidth(error->width()));
        QLabel *logo = p.label("login-logo");
        // The pixmap is measured in device independent pixels like the widget: 128 pixels at a
        // ratio of 2 count as 64.
        EXPECT_GE(logo->height(), logo->pixmap().deviceIndependentSize().height());
        // The fields keep what was typed and the button can be used again.
        EXPECT_EQ(p.email()->text(), QStringLiteral("ayse@example.com"));
        EXPECT_EQ(p.password()->text(), QStringLiteral("yanlis"));
        EXPECT_TRUE(p.submit()->isEnabled());
    }
    // The next attempt starts without the old failure.
    login.failure = nullptr;
    QTest::mouseClick(p.submit(), Qt::LeftButton);
    // Checked before release(), so the old text must go when the attempt starts, not when it
    // succeeds.
    EXPECT_FALSE(p.shown("login-error"));
    login.release();
    ASSERT_TRUE(waitUntil([&] { return !p.page->isBusy(); }));
}

TEST(LoginPageTest, NoticeAndPasswordVisibility)
{
    AppEnv env;
    const QString notice =
        QStringLiteral("Bu cihazın oturumu kapatıldı veya süresi doldu. Yeniden giriş yapabilirsiniz.");
    Page withNotice = openPage(env.baseUrl(), nullptr, notice);
    EXPECT_EQ(withNotice.shown("login-notice"), notice);
    Page plain = openPage(env.baseUrl());
    EXPECT_FALSE(plain.shown("login-notice"));

    EXPECT_EQ(plain.password()->echoMode(), QLineEdit::Password);
    auto *eye = plain.page->findChild<QAction *>(QStringLiteral("login-password-visibility"));
    ASSERT_NE(eye, nullptr);
    EXPECT_EQ(eye->text(), QStringLiteral("Şifreyi göster"));
    eye->trigger();
    EXPECT_EQ(plain.password()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(eye->text(), QStringLiteral("Şifreyi gizle"));
    eye->trigger();
    EXPECT_TRUE(plain.page->isPasswordObscured());
}

#include "login_page_test.moc"
