#include "app/kavrion_app.h"

#include "app/progress_indicator.h"
#include "app/session_watchdog_view.h"
#include "app/signed_in_content.h"
#include "core/auth/auth_repository.h"
#include "core/auth/session_watchdog.h"
#include "core/providers/provider_scope.h"
#include "core/widgets/desktop_window_frame.h"
#include "core/widgets/navigator.h"
#include "features/auth/login_page.h"
#include "features/update/app_update_host.h"

#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kav {

KavrionApp::KavrionApp(ProviderScope &scope, QWidget *parent)
    : QWidget(parent)
    , m_scope(scope)
{
    setObjectName(QStringLiteral("kavrion-app"));
    scope.provide(this);

    AuthRepository::Options authOptions;
    authOptions.baseUrl = scope.apiBaseUrl();
    authOptions.clock = &scope.clock();
    // Read once from the database provider; lives as long as the root.
    m_auth = new AuthRepository(scope.databaseProvider(), authOptions, this);
    m_watchdog = new SessionWatchdog(*m_auth, false, &scope.clock(), this);
    connect(m_watchdog, &SessionWatchdog::sessionRevoked, this, &KavrionApp::_sessionRevoked);

    // From outside in: the session watchdog, the window frame, the navigator.
    // The update host is the navigator's home; the content is its child.
    AppUpdateHost::Options updateOptions;
    updateOptions.clock = &scope.clock();
    m_contentHost = new AppUpdateHost(nullptr, updateOptions);
    m_navigator = new Navigator(m_contentHost);
    m_watchdogView = new SessionWatchdogView(m_watchdog, new DesktopWindowFrame(m_navigator), this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_watchdogView);

    m_content = buildContent(ContentKind::Spinner);
    m_contentHost->setChild(m_content);

    // After the first build, not within it.
    QTimer::singleShot(0, this, [this] { _restore(); });
}

KavrionApp::~KavrionApp() = default;

QString KavrionApp::_accessKey(const AuthUser &user)
{
    QStringList branches = user.branchIds;
    QStringList permissions = user.permissions;
    std::sort(branches.begin(), branches.end());
    std::sort(permissions.begin(), permissions.end());
    return QStringList{user.id, user.role, branches.join(QLatin1Char(',')), permissions.join(QLatin1Char(','))}.join(
        QLatin1Char('|'));
}

QWidget *KavrionApp::buildContent(ContentKind kind)
{
    switch (kind) {
    case ContentKind::Spinner:
        return createSpinnerPage();
    case ContentKind::Login: {
        LoginPage::Options options;
        options.progress = m_auth->progress();
        options.onLogin = [this](QString email, QString password) { return _login(email, password); };
        options.notice = m_notice;
        options.apiBaseUrl = m_scope.apiBaseUrl();
        auto *page = new LoginPage(std::move(options));
        connect(m_auth, &AuthRepository::progressChanged, page, &LoginPage::setProgress);
        return page;
    }
    case ContentKind::SignedIn: {
        SignedInArguments arguments;
        arguments.user = *m_user;
        arguments.scope = &m_scope;
        arguments.onLogout = [this] { return _logout(); };
        AuthRepository *auth = m_auth;
        arguments.onChangePassword = [auth](QString currentPassword, QString newPassword) {
            return auth->changePassword(currentPassword, newPassword);
        };
        arguments.onUserRefreshed = [this](const AuthUser &user) { _userRefreshed(user); };
        return createSignedInContent(std::move(arguments));
    }
    }
    return nullptr;
}

void KavrionApp::apply()
{
    m_watchdog->setActive(!m_isRestoring && m_user.has_value());

    const ContentKind kind = m_isRestoring ? ContentKind::Spinner : m_user ? ContentKind::SignedIn : ContentKind::Login;
    QWidget *current = m_builtContent ? m_builtContent.data() : m_content.data();
    if (kind == m_contentKind && current) {
        if (auto *signedIn = qobject_cast<SignedInContent *>(current))
            signedIn->setUser(*m_user);
        return;
    }
    // Content left before it was shown goes unseen.
    if (m_builtContent) {
        m_showTimer.stop();
        m_builtContent->deleteLater();
        m_builtContent = nullptr;
    }
    m_contentKind = kind;
    m_builtContent = buildContent(kind);
    // Content that takes the signed-in shell's place (a sign-out, a revoked session) comes
    // at once.
    if (qobject_cast<SignedInContent *>(m_content.data())) {
        showBuiltContent();
        return;
    }
    // Other content is built in this turn, hidden under its host, and shown in a timer's
    // turn after, where its layout and first paint come: in one turn the shell, or the
    // login page with the restore before it, held the window too long. What was shown
    // stays meanwhile.
    m_builtContent->setParent(m_contentHost);
    m_showTimer.start();
}

void KavrionApp::showBuiltContent()
{
    m_showTimer.stop();
    if (!m_builtContent)
        return;
    // Removed later: its own code may be on the stack (a sign-in or sign-out it started).
    // It stays our child meanwhile, so it never outlives the window and the scope it reads.
    if (m_content) {
        m_content->hide();
        m_content->setParent(this);
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = m_builtContent;
    m_builtContent = nullptr;
    m_contentHost->setChild(m_content);
    m_content->show();
    Q_EMIT contentChanged();
}

QCoro::Task<> KavrionApp::_restore()
{
    QPointer<KavrionApp> self(this);
    std::optional<AuthUser> user;
    try {
        user = co_await m_auth->restore();
    } catch (...) {
        // An unreadable store or the like: signed out, the stored keys left alone.
        if (self)
            m_scope.databaseProvider().clearActor();
        user.reset();
    }
    if (!self)
        co_return;
    m_user = std::move(user);
    m_isRestoring = false;
    apply();
}

QCoro::Task<> KavrionApp::_login(QString email, QString password)
{
    QPointer<KavrionApp> self(this);
    // A failure reaches the login page unchanged.
    AuthUser user = co_await m_auth->login(email, password);
    if (!self)
        co_return;
    m_user = std::move(user);
    m_notice.reset();
    apply();
}

QCoro::Task<> KavrionApp::_logout()
{
    QPointer<KavrionApp> self(this);
    co_await m_auth->logout();
    if (!self)
        co_return;
    m_navigator->popUntilFirst();
    m_user.reset();
    m_notice.reset();
    apply();
}

void KavrionApp::_userRefreshed(const AuthUser &user)
{
    // A refresh that lands after the session ended must not bring the user back.
    if (!m_user || m_isRestoring)
        return;
    // Nothing opened under the old rights stays open.
    if (_accessKey(*m_user) != _accessKey(user))
        m_navigator->popUntilFirst();
    m_user = user;
    apply();
}

void KavrionApp::_sessionRevoked(qint64 revision)
{
    // The watchdog has cleared the stored session of `revision`; only the clearing
    // that moved the revision on by exactly one may change the screen.
    if (AuthRepository::sessionRevision() != revision + 1)
        return;
    m_navigator->popUntilFirst();
    m_user.reset();
    m_notice = SessionWatchdog::revokedNotice;
    apply();
}

} // namespace kav
