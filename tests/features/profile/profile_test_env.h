#pragma once

// A signed-in shell over the stand-in with its profile section open.

#include "app/app_test_env.h"
#include "core/auth/auth_repository.h"
#include "core/widgets/navigator.h"
#include "core/widgets/widget_test_util.h"
#include "features/profile/device_sessions_card.h"
#include "features/profile/profile_page.h"
#include "features/shell/app_shell.h"
#include "features/shell/shell_test_env.h"
#include "features/shell/sidebar.h"
#include "features/update/update_test_env.h"
#include "support/server_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace kav::test {

class ProfileWorld {
public:
    // With host options, the shell sits in an update host as the root shows it.
    explicit ProfileWorld(const char *email = kStaffEmail, const char *password = kStaffPassword,
                          QSize size = QSize(1200, 800), std::optional<AppUpdateHost::Options> host = std::nullopt)
        : scope(env.overrides())
    {
        ensureTheme();
        AuthRepository::Options options;
        options.baseUrl = env.baseUrl();
        options.clock = &env.clock;
        root = std::make_unique<AuthRepository>(scope.databaseProvider(), options);
        user = await(root->login(QString::fromLatin1(email), QString::fromLatin1(password)));
        // This installation's own session, as the stand-in lists it.
        currentSessionCount = sessionsOf(user.id).size();

        SignedInArguments arguments;
        arguments.user = user;
        arguments.scope = &scope;
        arguments.onLogout = []() -> QCoro::Task<> { co_return; };
        AuthRepository *repository = root.get();
        arguments.onChangePassword = [repository](QString current, QString next) {
            return repository->changePassword(current, next);
        };
        shell = new AppShell(std::move(arguments), work.wire());
        if (host)
            updateHost = new AppUpdateHost(shell, *host);
        navigator = new Navigator(updateHost ? static_cast<QWidget *>(updateHost) : shell);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator);
        window.resize(size);
        window.show();
        drainEvents();
    }

    ~ProfileWorld()
    {
        window.close();
        drainEvents(10);
        expectSessionWriteLockReleased();
    }

    // Opens the profile section the way a user does, from the sidebar's user block.
    ProfilePage *openProfile()
    {
        shell->sidebar()->userBlock()->click();
        drainEvents();
        return qobject_cast<ProfilePage *>(shell->page());
    }

    DeviceSessionsCard *card() { return qobject_cast<ProfilePage *>(shell->page())->sessionsCard(); }

    // Waits until the card has a list (or an error) and no refresh runs.
    bool settled()
    {
        return waitUntil([&] { return card() && !card()->isLoading() && (card()->sessions() || card()->error()); });
    }

    std::vector<devserver::Session> sessionsOf(const QString &userId)
    {
        return env.server->store().activeSessions(userId.toStdString(), env.server->nowMs());
    }

    // A session of the same account on another device, with a token we know.
    devserver::Session otherDevice(const std::string &deviceId, std::optional<std::string> name,
                                   const std::string &token, std::int64_t ageMs = 0)
    {
        const std::int64_t now = env.server->nowMs();
        return env.server->store().createSession(user.id.toStdString(), deviceId, std::move(name),
                                                 devserver::sha256Hex(token), now - ageMs, now + 3600 * 1000);
    }

    AppEnv env;
    ProviderScope scope;
    std::unique_ptr<AuthRepository> root;
    AuthUser user;
    std::size_t currentSessionCount = 0;
    FakeWork work;
    QWidget window;
    Navigator *navigator = nullptr;
    AppShell *shell = nullptr;
    AppUpdateHost *updateHost = nullptr;
};

} // namespace kav::test
