#pragma once

#include "core/auth/auth_user.h"
#include "features/profile/device_sessions_card.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace kav {

class AuthRepository;
class ProviderScope;

// The page of the shell's profile section: who is signed in, the account's signed-in
// devices, the password change and the application's update status. The user's name,
// e-mail and role follow the stored user row, so a refresh elsewhere shows at once.
class ProfilePage : public QWidget {
    Q_OBJECT
public:
    using ChangePassword = std::function<QCoro::Task<>(QString currentPassword, QString newPassword)>;

    struct Inputs {
        AuthUser user;
        // The root repository's password change.
        ChangePassword onChangePassword;
        // The shell's own repository, for the device list; not owned.
        AuthRepository *authRepository = nullptr;
        bool showHeading = true;
    };

    static constexpr int fieldWidth = 220;

    ProfilePage(Inputs inputs, ProviderScope &scope, QWidget *parent = nullptr);

    // The shell's own repository: built at its first use from the scope's database,
    // it lives as long as the shell.
    static AuthRepository &shellRepository(QObject &shell, ProviderScope &scope);

    // "Süper Yönetici" for "superadmin", else the role as stored.
    static QString roleText(const QString &role);

    const AuthUser &user() const { return m_inputs.user; }
    DeviceSessionsCard *sessionsCard() const { return m_sessionsCard; }

private:
    void showUser();
    void followStoredUser();
    void placeSessionsCard();
    QCoro::Task<> openPasswordDialog();

    Inputs m_inputs;
    ProviderScope &m_scope;
    QVBoxLayout *m_column = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_email = nullptr;
    QLabel *m_role = nullptr;
    QPointer<DeviceSessionsCard> m_sessionsCard;
    QString m_sessionsKey;
};

} // namespace kav
