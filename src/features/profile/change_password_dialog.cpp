/*
 * Asks for the current password and the new one twice, checks them when saving, and hands them to
 * a callback that does the change. open() builds the form, puts it in a frame and waits for the
 * route to end. A save runs validate(), sets the saving flag, awaits the callback, and then either
 * dismisses the frame or stores the error text. The flags and the error text are the shared state,
 * and refresh() carries them over to the widgets, so it has to follow a change to them.
 */
#include "features/profile/change_password_dialog.h"

#include "core/support/error_text.h"
#include "core/widgets/accessible_role.h"
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/field_parts.h"
#include "core/widgets/form_text_field.h"
#include "core/widgets/navigator.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "features/profile/profile_icons.h"
#include "features/update/dialog_fit.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace kav {

namespace {

const QString kSaveText = QStringLiteral("Şifreyi Güncelle");
const QString kSavingText = QStringLiteral("Kaydediliyor…");
const QString kShowPasswords = QStringLiteral("Şifreleri göster");
const QString kHidePasswords = QStringLiteral("Şifreleri gizle");

} // namespace

ChangePasswordDialog::ChangePasswordDialog(ChangePassword onChangePassword, QWidget *parent)
    : QWidget(parent)
    , m_onChangePassword(std::move(onChangePassword))
{
    setObjectName(QStringLiteral("change-password-dialog"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::xs);

    // Builds one caption, input and hidden error line, and returns the input; the error label goes
    // out through the reference parameter. The calls below must stay in reading order, since each
    // appends to the column.
    auto field = [&](const QString &label, const QString &name, QLabel *&error) {
        auto *caption = new QLabel(label, this);
        Theme::setTextRole(caption, TextRole::Muted);
        auto *edit = new QLineEdit(this);
        edit->setObjectName(name);
        edit->setAccessibleName(label);
        edit->setEchoMode(QLineEdit::Password);
        caption->setBuddy(edit);
        error = new QLabel(this);
        error->setObjectName(name + QStringLiteral("-error"));
        error->setWordWrap(true);
        Theme::setTextRole(error, TextRole::Error);
        error->hide();
        tieErrorLine(error, edit);
        // The gap goes in front of a field, so the first one, added to an empty column, gets none.
        if (column->count() > 0)
            column->addSpacing(spacing::sm);
        column->addWidget(caption);
        column->addWidget(edit);
        column->addWidget(error);
        return edit;
    };
    _currentController = field(QStringLiteral("Mevcut Şifre"), QStringLiteral("password-current"), m_currentError);
    _newController = field(QStringLiteral("Yeni Şifre"), QStringLiteral("password-new"), m_newError);
    _repeatController = field(QStringLiteral("Yeni Şifre Tekrar"), QStringLiteral("password-repeat"), m_repeatError);
    // The eye sits in the last field but switches all three. Its icon and text are left empty here
    // because refresh() sets them.
    m_eye = _repeatController->addAction(QIcon(), QLineEdit::TrailingPosition);
    m_eye->setObjectName(QStringLiteral("password-visibility"));
    connect(m_eye, &QAction::triggered, this, &ChangePasswordDialog::toggleObscure);
    connect(_repeatController, &QLineEdit::returnPressed, this, [this] { _save(); });

    m_error = new QLabel(this);
    // The server's words, never markup.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setObjectName(QStringLiteral("password-error"));
    m_error->setWordWrap(true);
    Theme::setTextRole(m_error, TextRole::Error);
    m_error->hide();
    // The back-end's refusal ("Mevcut şifre hatalı.") is read as the first field's error, where
    // the focus goes back to try again, and heard as it shows, wherever the focus stood.
    tieErrorLine(m_error, _currentController);
    readAsNotification(m_error);
    column->addSpacing(spacing::sm);
    column->addWidget(m_error);

    // Actions: the dialog's frame places them.
    m_cancel = dialogButton(QStringLiteral("Vazgeç"), QStringLiteral("password-cancel"), ButtonVariant::Text, this);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_frame)
            m_frame->dismiss();
    });
    m_submit = dialogButton(kSaveText, QStringLiteral("password-submit"), ButtonVariant::Filled, this);
    connect(m_submit, &QPushButton::clicked, this, [this] { _save(); });
    // Comes last because refresh() touches the three inputs, the eye, the error line and both
    // buttons, which must exist by then.
    refresh();
}

ChangePasswordDialog::~ChangePasswordDialog() = default;

QCoro::Task<> ChangePasswordDialog::open(Navigator &navigator, ChangePassword onChangePassword)
{
    auto *form = new ChangePasswordDialog(std::move(onChangePassword));
    AdaptiveFormDialog::Options options;
    options.title = QStringLiteral("Şifre Değiştir");
    options.content = form;
    options.actions = {form->m_cancel, form->m_submit};
    options.alwaysDialog = true;
    // The form's own width plus the padding on both sides, so the fields keep their 420 pixels.
    options.maxWidth = formWidth + 2 * spacing::xl;
    auto *frame = new AdaptiveFormDialog(std::move(options));
    frame->setObjectName(QStringLiteral("change-password-frame"));
    // Set before the route opens, as cancelling, closing after success and refitting all go
    // through this pointer.
    form->m_frame = frame;
    auto route = AdaptiveFormDialog::open(navigator, frame, true);
    // The frame placed the buttons first; the form reads top to bottom, then its actions.
    QWidget::setTabOrder(form->_currentController, form->_newController);
    QWidget::setTabOrder(form->_newController, form->_repeatController);
    QWidget::setTabOrder(form->_repeatController, form->m_cancel);
    QWidget::setTabOrder(form->m_cancel, form->m_submit);
    form->_currentController->setFocus(Qt::OtherFocusReason);
    // The task ends when the route does, so a caller that awaits open() continues after the dialog
    // has closed.
    co_await std::move(route);
}

std::optional<QString> ChangePasswordDialog::_validatePassword(const std::optional<QString> &text)
{
    const QString value = text.value_or(QString());
    // QString counts UTF-16 code units.
    if (value.size() < 8)
        return passwordRuleMessage;
    // The ranges are spelled out because QChar::isUpper() would also accept letters such as Ş,
    // which this rule counts as symbols.
    auto isUpper = [](QChar c) { return c >= QLatin1Char('A') && c <= QLatin1Char('Z'); };
    auto isLower = [](QChar c) { return c >= QLatin1Char('a') && c <= QLatin1Char('z'); };
    auto isDigit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    const bool upper = std::any_of(value.begin(), value.end(), isUpper);
    const bool digit = std::any_of(value.begin(), value.end(), isDigit);
    // Turkish letters, spaces and punctuation all count as symbols.
    const bool symbol =
        std::any_of(value.begin(), value.end(), [&](QChar c) { return !isUpper(c) && !isLower(c) && !isDigit(c); });
    if (!upper || !digit || !symbol)
        return passwordRuleMessage;
    return std::nullopt;
}

bool ChangePasswordDialog::validate()
{
    std::optional<QString> current;
    // The current password is checked for presence alone; the strength rule applies to the new
    // one.
    if (_currentController->text().isEmpty())
        current = QStringLiteral("Mevcut şifre zorunludur.");
    const std::optional<QString> next = _validatePassword(_newController->text());
    std::optional<QString> repeat;
    // Two empty fields are equal, so an entirely empty form reports the new password's rule and no
    // mismatch.
    if (_repeatController->text() != _newController->text())
        repeat = QStringLiteral("Yeni şifreler eşleşmiyor.");
    // Every line shows its error; the first failing field takes the focus.
    const auto show = [](QLabel *line, std::optional<QString> error) {
        // The label and the error are captured by value because the check runs later, in
        // form.validate(), after the parameters of this helper are gone.
        return [line, error] {
            showLine(line, error);
            return !error;
        };
    };
    FormValidator form;
    form.add(_currentController, show(m_currentError, current));
    form.add(_newController, show(m_newError, next));
    form.add(_repeatController, show(m_repeatError, repeat));
    const bool valid = form.validate();
    // Must follow form.validate(), which shows or hides the error line that describeCurrent()
    // reads.
    describeCurrent();
    refitFormDialog(this, m_frame);
    return valid;
}

QCoro::Task<> ChangePasswordDialog::_save()
{
    // The fields are checked first, so pressing Enter during a running save updates their errors
    // but starts no second change.
    if (!validate() || _saving)
        co_return;
    QPointer<ChangePasswordDialog> self(this);
    _saving = true;
    _error.reset();
    refresh();
    // The callback is copied into the coroutine, so the running call does not depend on the
    // dialog's member if the dialog is destroyed while waiting.
    const ChangePassword change = m_onChangePassword;
    std::optional<QString> failure;
    try {
        co_await change(_currentController->text(), _newController->text());
    } catch (const std::exception &e) {
        // A state error shows its sentence alone, any other failure its full text.
        failure = errorTextWithoutBadState(e);
    } catch (...) {
        // Something thrown that is not a std::exception carries no text to read, hence the fixed
        // sentence.
        failure = QStringLiteral("Şifre değiştirilemedi.");
    }
    // Closed meanwhile: the outcome is not shown.
    if (!self)
        co_return;
    // On success the saving flag stays set, so the buttons remain disabled while the frame closes.
    if (!failure) {
        if (m_frame)
            m_frame->dismiss();
        co_return;
    }
    _saving = false;
    _error = failure;
    refresh();
    // Leads the user back to the current password after the refused attempt; refresh() has already
    // enabled the buttons and shown the error.
    revealField(_currentController);
}

void ChangePasswordDialog::toggleObscure()
{
    _obscure = !_obscure;
    refresh();
}

void ChangePasswordDialog::describeCurrent()
{
    // The field's own error wins over the back-end's. isHidden() tells whether the line itself was
    // hidden, whereas isVisible() would also be false while the dialog is not on screen yet.
    const QString own = m_currentError->isHidden() ? QString() : m_currentError->text();
    _currentController->setAccessibleDescription(own.isEmpty() ? _error.value_or(QString()) : own);
}

void ChangePasswordDialog::refresh()
{
    const QLineEdit::EchoMode mode = _obscure ? QLineEdit::Password : QLineEdit::Normal;
    for (QLineEdit *edit : {_currentController, _newController, _repeatController})
        edit->setEchoMode(mode);
    // An open eye while the text is hidden, a crossed-out one while it shows.
    m_eye->setIcon(profileIcon(_obscure ? ProfileIcon::eye : ProfileIcon::eyeOff, Theme::scheme().onSurfaceVariant));
    m_eye->setText(_obscure ? kShowPasswords : kHidePasswords);
    m_eye->setToolTip(m_eye->text());
    showLine(m_error, _error);
    describeCurrent();
    // Showing or hiding the error line changes the height the form needs, so the frame is refitted
    // after it.
    refitFormDialog(this, m_frame);
    m_submit->setText(_saving ? kSavingText : kSaveText);
    m_submit->setAccessibleName(m_submit->text());
    m_submit->setEnabled(!_saving);
    m_cancel->setEnabled(!_saving);
}

} // namespace kav
