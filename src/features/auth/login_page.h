#pragma once

#include "core/support/json.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace kav {

// The sign-in screen: an optional notice, a picker of the accounts the back-end
// lists, the e-mail and password fields and one sign-in button. It hands what was
// typed to the root's sign-in callback and shows the failure's text.
class LoginPage : public QWidget {
    Q_OBJECT
public:
    using LoginCallback = std::function<QCoro::Task<>(QString email, QString password)>;

    struct Options {
        // The authentication repository's progress text; later values via setProgress().
        QString progress;
        LoginCallback onLogin;
        std::optional<QString> notice;
        // The back-end origin the account list is asked from.
        QString apiBaseUrl;
    };

    explicit LoginPage(Options options, QWidget *parent = nullptr);
    ~LoginPage() override;

    bool isBusy() const { return _busy; }
    const std::optional<QString> &error() const { return _error; }
    const QList<Json> &accounts() const { return _accounts; }
    // The account list has been fetched, or its fallback has run.
    bool accountsSettled() const { return m_accountsSettled; }
    bool isPasswordObscured() const { return _obscurePassword; }

public Q_SLOTS:
    void setProgress(const QString &text);

Q_SIGNALS:
    void accountsSettledChanged();

protected:
    void showEvent(QShowEvent *event) override;

private:
    // The account picker when it is shown, else the e-mail field.
    void focusFirstField();
    QCoro::Task<> _loadAccounts();
    QCoro::Task<> _submit();
    // Field messages; true when both fields are valid.
    bool validate();
    void setAccounts(QList<Json> accounts);
    void togglePasswordVisibility();
    void chooseAccount(int index);
    void refresh();

    LoginCallback m_onLogin;
    QString m_apiBaseUrl;
    QString m_progress;

    bool _obscurePassword = true;
    bool _busy = false;
    std::optional<QString> _error;
    QList<Json> _accounts;
    bool m_accountsSettled = false;

    QLabel *m_notice = nullptr;
    QWidget *m_pickerBox = nullptr;
    QComboBox *m_picker = nullptr;
    QLineEdit *_email = nullptr;
    QLabel *m_emailError = nullptr;
    QLineEdit *_password = nullptr;
    QAction *m_eye = nullptr;
    QToolButton *m_eyeButton = nullptr;
    bool m_focusPlaced = false;
    QLabel *m_passwordError = nullptr;
    QLabel *m_errorLabel = nullptr;
    QLabel *m_progressLabel = nullptr;
    QPushButton *m_submit = nullptr;
};

// The text a sign-in failure is shown with: the first "Bad state: " taken out.
QString loginFailureText(const std::exception &error);

} // namespace kav
