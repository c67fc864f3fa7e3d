#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kav {

class AdaptiveFormDialog;
class Navigator;

// The form of the password change: the current password, the new one twice, checked
// here only when saving, then handed to the back-end. A failure shows under the
// fields and the user may try again; success closes the dialog without a message.
class ChangePasswordDialog : public QWidget {
    Q_OBJECT
public:
    using ChangePassword = std::function<QCoro::Task<>(QString currentPassword, QString newPassword)>;

    static constexpr int formWidth = 420;
    static inline const QString passwordRuleMessage =
        QStringLiteral("En az 8 karakter, büyük harf, sayı ve sembol kullanın.");

    explicit ChangePasswordDialog(ChangePassword onChangePassword, QWidget *parent = nullptr);
    ~ChangePasswordDialog() override;

    // Opens the dialog over the navigator's routes; a tap outside it closes it.
    static QCoro::Task<> open(Navigator &navigator, ChangePassword onChangePassword);

    // None when the new password is acceptable, else the one rule message: at least 8
    // UTF-16 units, an ASCII capital, an ASCII digit and a character that is neither
    // an ASCII letter nor an ASCII digit.
    static std::optional<QString> _validatePassword(const std::optional<QString> &text);

    bool isSaving() const { return _saving; }
    bool isObscured() const { return _obscure; }
    const std::optional<QString> &error() const { return _error; }

    QCoro::Task<> _save();

private:
    // Field messages; true when all three fields are valid.
    bool validate();
    void refresh();
    void toggleObscure();
    // "Mevcut Şifre" reads its own error, else the back-end's refusal shown under the fields.
    void describeCurrent();

    ChangePassword m_onChangePassword;
    QPointer<AdaptiveFormDialog> m_frame;

    QLineEdit *_currentController;
    QLineEdit *_newController;
    QLineEdit *_repeatController;
    QLabel *m_currentError;
    QLabel *m_newError;
    QLabel *m_repeatError;
    QLabel *m_error;
    QAction *m_eye;
    QPushButton *m_cancel;
    QPushButton *m_submit;

    bool _saving = false;
    bool _obscure = true;
    std::optional<QString> _error;
};

} // namespace kav
