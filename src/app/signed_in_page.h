#pragma once

#include "app/signed_in_content.h"

#include <QPointer>

class QLabel;
class QPushButton;

namespace kav {

// The signed-in page until the application shell takes its place: the user's name
// and a sign-out button.
class SignedInPage : public SignedInContent {
    Q_OBJECT
public:
    explicit SignedInPage(SignedInArguments arguments, QWidget *parent = nullptr);

    void setUser(const AuthUser &user) override;
    const AuthUser &user() const { return m_arguments.user; }

private:
    QCoro::Task<> signOut();

    SignedInArguments m_arguments;
    QLabel *m_name;
    QLabel *m_error;
    QPushButton *m_signOut;
};

} // namespace kav
