#include "features/profile/change_password_dialog.h"

#include "core/widgets/dialog_reading.h"
#include "core/widgets/tab_walk.h"
#include "profile_test_env.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

using namespace kav;
using namespace kav::test;

namespace {

const QString kNewPassword = QStringLiteral("Yeni-Sifre-2027");

ChangePasswordDialog *openDialog(ProfileWorld &w)
{
    ProfilePage *page = w.openProfile();
    EXPECT_NE(page, nullptr);
    QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("profile-change-password")), Qt::LeftButton);
    drainEvents();
    return w.navigator->findChild<ChangePasswordDialog *>(QStringLiteral("change-password-dialog"));
}

QLineEdit *field(QWidget *dialog, const char *name)
{
    return dialog->findChild<QLineEdit *>(QString::fromLatin1(name));
}

// The message under a field, or an empty text when none is shown.
QString message(QWidget *dialog, const char *name)
{
    auto *label = dialog->findChild<QLabel *>(QString::fromLatin1(name));
    return label && label->isVisibleTo(dialog) ? label->text() : QString();
}

void fill(QWidget *dialog, const QString &current, const QString &next, const QString &repeat)
{
    for (auto [name, text] : {std::pair{"password-current", current}, std::pair{"password-new", next},
                              std::pair{"password-repeat", repeat}}) {
        QLineEdit *edit = field(dialog, name);
        edit->clear();
        QTest::keyClicks(edit, text);
    }
}

int changeRequests(ProfileWorld &w)
{
    return w.env.count("POST", "/api/v1/auth/change-password");
}

bool dialogOpen(ProfileWorld &w)
{
    return w.navigator->depth() > 1;
}

} // namespace

TEST(ChangePasswordTest, PasswordRuleTable)
{
    const struct {
        const char *password;
        bool valid;
    } cases[] = {
        {"Abcdefg1", false},                   // capital and digit, but only letters and digits
        {"Abcdefg1!", true},                   // one punctuation mark makes it acceptable
        {"İstanbul1", false},                  // the dotted capital is a symbol, not an A-Z capital
        {"İstanbuL1", true},                   // with an A-Z capital it passes
        {"Ab1!xyz", false},                    // seven characters
        {"Ab1!xyzw", true},                    // one more lower-case letter
        {"ABCDEFG1 ", true},                   // a space is a symbol; no lower-case letter is needed
        {"abcdefg1!", false},                  // no capital
        {"Abcdefgh!", false},                  // no digit
        {"şifreŞ12A", true},                   // Turkish letters count as symbols
        {"", false},          {"😀😀😀1A", true}, // eight UTF-16 units from three emoji, a digit and a capital
        {"😀1A", false},                        // four UTF-16 units
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.password);
        const std::optional<QString> result = ChangePasswordDialog::_validatePassword(QString::fromUtf8(c.password));
        EXPECT_EQ(!result.has_value(), c.valid);
        if (result)
            EXPECT_EQ(*result, QStringLiteral("En az 8 karakter, büyük harf, sayı ve sembol kullanın."));
    }
    EXPECT_EQ(ChangePasswordDialog::_validatePassword(std::nullopt), ChangePasswordDialog::passwordRuleMessage);
}

TEST(ChangePasswordTest, ChecksLocallyThenShowsTheServersRefusalThenChanges)
{
    ProfileWorld w;
    ChangePasswordDialog *dialog = openDialog(w);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(w.navigator->findChild<QLabel *>(QStringLiteral("adaptive-dialog-title"))->text(),
              QStringLiteral("Şifre Değiştir"));
    QPushButton *submit = w.navigator->findChild<QPushButton *>(QStringLiteral("password-submit"));
    ASSERT_NE(submit, nullptr);
    // Focus starts in the first field and Tab follows the form, then its actions.
    EXPECT_EQ(QApplication::focusWidget(), field(dialog, "password-current"));
    EXPECT_EQ(field(dialog, "password-repeat")->nextInFocusChain(),
              w.navigator->findChild<QPushButton *>(QStringLiteral("password-cancel")));

    // Local checks send nothing.
    const struct {
        const char *name;
        QString current, next, repeat;
        const char *field;
        QString message;
        const char *input;
    } local[] = {
        {"empty current", QString(), kNewPassword, kNewPassword, "password-current-error",
         QStringLiteral("Mevcut şifre zorunludur."), "password-current"},
        {"weak new", QString::fromLatin1(kStaffPassword), QStringLiteral("Abcdefg1"), QStringLiteral("Abcdefg1"),
         "password-new-error", ChangePasswordDialog::passwordRuleMessage, "password-new"},
        {"different repeat", QString::fromLatin1(kStaffPassword), kNewPassword, kNewPassword + QLatin1Char('x'),
         "password-repeat-error", QStringLiteral("Yeni şifreler eşleşmiyor."), "password-repeat"},
    };
    for (const auto &c : local) {
        SCOPED_TRACE(c.name);
        fill(dialog, c.current, c.next, c.repeat);
        QTest::mouseClick(submit, Qt::LeftButton);
        drainEvents();
        EXPECT_EQ(message(dialog, c.field), c.message);
        // Read with its field by assistive tools.
        EXPECT_EQ(errorTieFault(field(dialog, c.input), c.message), QString());
        EXPECT_EQ(changeRequests(w), 0);
        EXPECT_TRUE(dialogOpen(w));
    }

    // The eye shows and hides all three fields.
    QAction *eye = dialog->findChild<QAction *>(QStringLiteral("password-visibility"));
    ASSERT_NE(eye, nullptr);
    EXPECT_EQ(eye->text(), QStringLiteral("Şifreleri göster"));
    eye->trigger();
    for (const char *name : {"password-current", "password-new", "password-repeat"})
        EXPECT_EQ(field(dialog, name)->echoMode(), QLineEdit::Normal) << name;
    eye->trigger();
    EXPECT_EQ(field(dialog, "password-current")->echoMode(), QLineEdit::Password);

    // A wrong current password: the server's detail under the fields, the text kept.
    fill(dialog, QStringLiteral("Yanlis-Sifre-1"), kNewPassword, kNewPassword);
    QTest::keyClick(field(dialog, "password-repeat"), Qt::Key_Return);
    EXPECT_TRUE(dialog->isSaving());
    EXPECT_EQ(submit->text(), QStringLiteral("Kaydediliyor…"));
    EXPECT_FALSE(submit->isEnabled());
    EXPECT_FALSE(w.navigator->findChild<QPushButton *>(QStringLiteral("password-cancel"))->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !dialog->isSaving(); }));
    EXPECT_EQ(message(dialog, "password-error"), QStringLiteral("Mevcut şifre hatalı."));
    // Read with the field the focus goes back to, also after the eye shows the texts.
    EXPECT_EQ(QApplication::focusWidget(), field(dialog, "password-current"));
    eye->trigger();
    EXPECT_EQ(errorTieFault(field(dialog, "password-current"), QStringLiteral("Mevcut şifre hatalı.")), QString());
    eye->trigger();
    EXPECT_EQ(field(dialog, "password-new")->text(), kNewPassword);
    EXPECT_EQ(submit->text(), QStringLiteral("Şifreyi Güncelle"));
    drainEvents();
    ASSERT_TRUE(w.window.grab().save(screenshotPath(QStringLiteral("profile_password_refused.png"))));

    // The right one: the dialog closes, no message follows.
    field(dialog, "password-current")->clear();
    QTest::keyClicks(field(dialog, "password-current"), QString::fromLatin1(kStaffPassword));
    QTest::mouseClick(submit, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !dialogOpen(w); }));
    EXPECT_EQ(changeRequests(w), 2);

    // The new password signs in; the old one no longer does.
    AuthRepository::Options options;
    options.baseUrl = w.env.baseUrl();
    options.clock = &w.env.clock;
    AuthRepository other(w.scope.databaseProvider(), options);
    EXPECT_FALSE(errorOf(other.login(QString::fromLatin1(kStaffEmail), QString::fromLatin1(kStaffPassword))).isEmpty());
    EXPECT_EQ(await(other.login(QString::fromLatin1(kStaffEmail), kNewPassword)).id, w.user.id);
}

TEST(ChangePasswordTest, WithoutAStoredSessionItSaysSoAndATapOutsideCloses)
{
    ProfileWorld w;
    ChangePasswordDialog *dialog = openDialog(w);
    ASSERT_NE(dialog, nullptr);
    // The stored session goes away (signed out elsewhere in this process).
    await(w.root->clear());
    fill(dialog, QString::fromLatin1(kStaffPassword), kNewPassword, kNewPassword);
    QTest::mouseClick(w.navigator->findChild<QPushButton *>(QStringLiteral("password-submit")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !dialog->isSaving(); }));
    EXPECT_EQ(message(dialog, "password-error"), QStringLiteral("Şifre değişikliği için çevrimiçi oturum gereklidir."));
    EXPECT_EQ(changeRequests(w), 0);

    QTest::mouseClick(w.navigator->findChild<QWidget *>(QStringLiteral("change-password-frame")), Qt::LeftButton, {},
                      QPoint(3, 3));
    drainEvents();
    EXPECT_FALSE(dialogOpen(w));
}

TEST(ChangePasswordTest, TheSamePasswordAgainIsSentAndClosesOnSuccess)
{
    ProfileWorld w;
    ChangePasswordDialog *dialog = openDialog(w);
    ASSERT_NE(dialog, nullptr);
    const QString same = QString::fromLatin1(kStaffPassword);
    fill(dialog, same, same, same);
    QTest::keyClick(field(dialog, "password-repeat"), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !dialogOpen(w); }));
    EXPECT_EQ(changeRequests(w), 1);
}

namespace {

// The form filled in with a new password that breaks the rules, then saved.
OpenDialog saveWeakPassword()
{
    auto w = std::make_shared<ProfileWorld>();
    ChangePasswordDialog *dialog = openDialog(*w);
    if (!dialog)
        return {};
    fill(dialog, QString::fromLatin1(kStaffPassword), QStringLiteral("Abcdefg1"), QStringLiteral("Abcdefg1"));
    QTest::mouseClick(w->navigator->findChild<QPushButton *>(QStringLiteral("password-submit")), Qt::LeftButton);
    drainEvents();
    return openOn(w, w->navigator->window());
}

// A wrong current password sent, by Enter in the last field or by the save button, which
// the running save disables (the focus moves on from it before the refusal comes).
OpenDialog sendWrongCurrentPassword(bool byEnter)
{
    auto w = std::make_shared<ProfileWorld>();
    ChangePasswordDialog *dialog = openDialog(*w);
    if (!dialog)
        return {};
    fill(dialog, QStringLiteral("Yanlis-Sifre-1"), kNewPassword, kNewPassword);
    QWidget *from = byEnter ? static_cast<QWidget *>(field(dialog, "password-repeat"))
                            : w->navigator->findChild<QPushButton *>(QStringLiteral("password-submit"));
    from->setFocus(Qt::TabFocusReason);
    QTest::keyClick(from, byEnter ? Qt::Key_Return : Qt::Key_Space);
    if (!waitUntil([&] { return !dialog->isSaving(); }))
        return {};
    return openOn(w, w->navigator->window());
}

const DialogReadingCase kProfileDialogs[] = {
    {"PasswordBreakingTheRules",
     saveWeakPassword,
     QStringLiteral("Şifre Değiştir"),
     {},
     QStringLiteral("Yeni Şifre"),
     ChangePasswordDialog::passwordRuleMessage},
    {"WrongCurrentPasswordSentByEnter",
     [] { return sendWrongCurrentPassword(true); },
     QStringLiteral("Şifre Değiştir"),
     {},
     QStringLiteral("Mevcut Şifre"),
     QStringLiteral("Mevcut şifre hatalı."),
     QStringLiteral("Mevcut şifre hatalı.")},
    {"WrongCurrentPasswordSentByTheButton",
     [] { return sendWrongCurrentPassword(false); },
     QStringLiteral("Şifre Değiştir"),
     {},
     QStringLiteral("Mevcut Şifre"),
     QStringLiteral("Mevcut şifre hatalı."),
     QStringLiteral("Mevcut şifre hatalı.")},
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Profile, DialogReadingTest, ::testing::ValuesIn(kProfileDialogs), dialogCaseName);
