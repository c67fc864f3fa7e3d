#pragma once

#include "core/auth/auth_user.h"
#include "core/support/later_pass.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

namespace kav {

class AppUpdateHost;
class AuthRepository;
class Navigator;
class ProviderScope;
class SessionWatchdog;
class SessionWatchdogView;

// The root of the application's screens. It owns the session state of the running
// application (restoring, who is signed in, the notice after a session ended from
// outside), the root authentication repository and the navigator, and shows a spinner
// while the stored session is restored, the login page while nobody is signed in and
// the signed-in content while somebody is. Every route sits inside the session
// watchdog and the desktop window frame.
class KavrionApp : public QWidget {
    Q_OBJECT
public:
    explicit KavrionApp(ProviderScope &scope, QWidget *parent = nullptr);
    ~KavrionApp() override;

    const std::optional<AuthUser> &user() const { return m_user; }
    const std::optional<QString> &notice() const { return m_notice; }
    bool isRestoring() const { return m_isRestoring; }

    // The one navigator; every route above its first is closed on sign-out.
    Navigator *navigator() const { return m_navigator; }
    SessionWatchdog &watchdog() const { return *m_watchdog; }
    SessionWatchdogView *watchdogView() const { return m_watchdogView; }
    AuthRepository &auth() const { return *m_auth; }
    // The spinner, the login page or the signed-in content.
    QWidget *content() const { return m_content; }

    // The user's id, role, sorted branch ids and sorted permissions: equal keys, equal rights.
    static QString _accessKey(const AuthUser &user);

Q_SIGNALS:
    void contentChanged();

private:
    friend struct KavrionAppTestAccess;
    enum class ContentKind { Spinner, Login, SignedIn };

    QCoro::Task<> _restore();
    QCoro::Task<> _login(QString email, QString password);
    QCoro::Task<> _logout();
    void _userRefreshed(const AuthUser &user);
    void _sessionRevoked(qint64 revision);
    // Applies the state: the watchdog's active flag, then the content.
    void apply();
    QWidget *buildContent(ContentKind kind);
    // Puts the content built last in place of the one shown.
    void showBuiltContent();

    ProviderScope &m_scope;
    AuthRepository *m_auth;
    SessionWatchdog *m_watchdog;
    SessionWatchdogView *m_watchdogView;
    Navigator *m_navigator;
    AppUpdateHost *m_contentHost;
    // The content shown, and the content built but not shown yet (for one turn).
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_builtContent;
    LaterPass m_showTimer{this, [this] { showBuiltContent(); }};
    ContentKind m_contentKind = ContentKind::Spinner;

    std::optional<AuthUser> m_user;
    std::optional<QString> m_notice;
    bool m_isRestoring = true;
};

} // namespace kav
