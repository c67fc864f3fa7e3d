#pragma once

#include "core/auth/auth_user.h"

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

namespace kav {

class ProviderScope;

// What the application root hands to the content shown while somebody is signed in.
struct SignedInArguments {
    AuthUser user;
    ProviderScope *scope = nullptr;
    // Signs out; a failure reaches the caller and changes nothing.
    std::function<QCoro::Task<>()> onLogout;
    std::function<QCoro::Task<>(QString currentPassword, QString newPassword)> onChangePassword;
    // A synchronisation brought a fresh copy of the signed-in user.
    std::function<void(const AuthUser &)> onUserRefreshed;
};

// The content of the signed-in state. The root keeps it while the user stays signed
// in and hands it each refreshed copy of the user.
class SignedInContent : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void setUser(const AuthUser &user) = 0;
};

// The one place that builds the signed-in content.
SignedInContent *createSignedInContent(SignedInArguments arguments, QWidget *parent = nullptr);

} // namespace kav
