#pragma once

#include "core/auth/auth_repository.h"
#include "core/database/app_database.h"
#include "core/platform/data_protection.h"
#include "core/providers/provider_scope.h"
#include "core/support/clock.h"
#include "core/widgets/desktop_window_frame.h"
#include "core/widgets/navigator.h"
#include "core/widgets/theme.h"
#include "core/widgets/window_control.h"
#include "credential_store/credential_store.h"
#include "features/home/home_page.h"
#include "features/shell/app_shell.h"

#include "core/widgets/widget_test_util.h"
#include "support/test_util.h"

#include <QApplication>
#include <QDir>
#include <QObject>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <exception>
#include <memory>

namespace kav {

struct AppShellTestAccess {
    static std::vector<MenuItem> items(const AppShell &shell) { return shell._items(); }
    static void select(AppShell &shell, AppSection section) { shell._select(section); }
    static void selectAttendance(AppShell &shell, std::optional<AttendanceScope> scope)
    {
        shell._selectAttendance(std::move(scope));
    }
    static void toggleAttendance(AppShell &shell) { shell._toggleAttendance(); }
    static void toggleSidebar(AppShell &shell) { shell._toggleSidebar(); }
    static void selectBranch(AppShell &shell, const QString &id) { shell._selectBranch(id); }
    static QCoro::Task<> syncSilently(AppShell &shell) { return shell._syncSilently(); }
};

namespace test {

inline AuthUser shellUser(QString role, QStringList branches = {}, QStringList permissions = {},
                          QString name = QStringLiteral("Ayşe Kaya"))
{
    AuthUser user;
    user.id = QStringLiteral("u-1");
    user.fullName = std::move(name);
    user.email = QStringLiteral("ayse.kaya@example.com");
    user.role = std::move(role);
    user.branchIds = std::move(branches);
    user.permissions = std::move(permissions);
    return user;
}

inline void applyShellTheme()
{
    static const bool applied = [] {
        Theme::apply(*qApp);
        installTurkishLocale(*qApp);
        // Offscreen has no platform animations; the tests that want them turn them on.
        QApplication::setEffectEnabled(Qt::UI_General, false);
        return true;
    }();
    (void)applied;
}

// A gate a fake awaits until the test opens it.
struct Gate {
    Gate()
    {
        promise.start();
        future = promise.future();
    }
    void open()
    {
        isOpen = true;
        promise.finish();
    }
    bool isOpen = false;
    QPromise<void> promise;
    QFuture<void> future;
};

// Background work that counts its calls; the synchronisation can be held or made to fail.
struct FakeWork {
    int backups = 0;
    int forcedBackups = 0;
    int syncs = 0;
    int cachedReads = 0;
    std::optional<QString> backupError;
    std::optional<AuthUser> cachedUser;
    std::exception_ptr syncFailure;
    Gate *hold = nullptr;

    static QCoro::Task<> backup(FakeWork *work, bool force)
    {
        ++(force ? work->forcedBackups : work->backups);
        co_return;
    }
    static QCoro::Task<> sync(FakeWork *work)
    {
        ++work->syncs;
        if (work->hold && !work->hold->isOpen)
            co_await work->hold->future;
        if (work->syncFailure)
            std::rethrow_exception(work->syncFailure);
    }
    static QCoro::Task<std::optional<AuthUser>> read(FakeWork *work)
    {
        ++work->cachedReads;
        // A copy: co_return moves from what it is given.
        std::optional<AuthUser> user = work->cachedUser;
        co_return user;
    }

    BackgroundWork wire()
    {
        BackgroundWork w;
        w.backupIfDue = [this](bool force) { return backup(this, force); };
        w.lastBackupError = [this] { return backupError; };
        w.synchronize = [this] { return sync(this); };
        w.readCachedUser = [this] { return read(this); };
        return w;
    }
};

// One signed-in world: a credential store in a temporary folder, a scope over an
// in-memory database on a fake clock, and the branches the tests add.
class ShellEnv {
public:
    ShellEnv()
    {
        applyShellTheme();
        CredentialStore::Options options;
        options.folder = folder.filePath(QStringLiteral("support"));
        options.protection =
            std::make_shared<SecretBoxProtection>(folder.filePath(QStringLiteral("keys/data-protection.key")));
        CredentialStore::registerWith(std::make_shared<CredentialStore>(options));
        newScope();
    }

    // A scope as after a restart: the selection back at the central branch.
    void newScope()
    {
        scope.reset();
        ProviderScope::Overrides o;
        o.database = [] { return std::make_unique<AppDatabase>(db::DatabaseExecutor::inMemory()); };
        o.clock = &clock;
        o.apiBaseUrl = QStringLiteral("http://127.0.0.1:9/");
        scope = std::make_unique<ProviderScope>(o);
    }

    QString addBranch(const QString &name, const QString &code)
    {
        SaveBranchInput input;
        input.name = name;
        input.code = code;
        return await(scope->databaseProvider().saveBranch(input));
    }

    // The shell with home's first figures read: the first silent run waits for them, so a
    // test that moves the clock to that run must not start before them.
    std::unique_ptr<AppShell> shell(const AuthUser &user, FakeWork &work, int width = 1200, int height = 760)
    {
        auto made = shellWhileHomeReads(user, work, width, height);
        EXPECT_TRUE(waitUntil([&] {
            const auto *home = made->findChild<HomePage *>();
            return !home || home->firstFiguresSettled();
        }));
        drainEvents();
        return made;
    }

    std::unique_ptr<AppShell> shellWhileHomeReads(const AuthUser &user, FakeWork &work, int width = 1200,
                                                  int height = 760)
    {
        SignedInArguments arguments;
        arguments.user = user;
        arguments.scope = scope.get();
        arguments.onLogout = [this] { return logout(this); };
        arguments.onChangePassword = [](QString, QString) -> QCoro::Task<> { co_return; };
        arguments.onUserRefreshed = [this](const AuthUser &u) { refreshed.push_back(u); };
        auto shell = std::make_unique<AppShell>(std::move(arguments), work.wire());
        // The platform makes the test's windows active when it gets to it, later under load,
        // and the shell runs its silent work at each activation: the tests give it its
        // resumes themselves.
        QObject::disconnect(qApp, &QGuiApplication::applicationStateChanged, shell.get(), nullptr);
        shell->resize(width, height);
        shell->show();
        drainEvents();
        return shell;
    }

    static QCoro::Task<> logout(ShellEnv *env)
    {
        ++env->logouts;
        co_return;
    }

    QString storedBranch() { return await(AuthRepository::readSelectedBranch()).value_or(QString()); }
    QString selectedBranch() { return scope->selectedBranchIdProvider().value(); }

    QTemporaryDir folder;
    FakeClock clock;
    std::unique_ptr<ProviderScope> scope;
    int logouts = 0;
    std::vector<AuthUser> refreshed;
};

inline std::vector<AttendanceDestination> sampleCourses()
{
    return {{AttendanceScope{QStringLiteral("svc-1")}, QStringLiteral("LGS Matematik"), 18, false},
            {AttendanceScope{QStringLiteral("svc-2")}, QStringLiteral("YKS Fizik"), 12, false},
            {AttendanceScope::unassigned(), QStringLiteral("Eğitimi Belirlenmemiş"), 2, false},
            {AttendanceScope{QStringLiteral("svc-3")}, QStringLiteral("Satranç"), 3, true}};
}

inline QString screenshotPath(const QString &name)
{
    const QString folder = kav::test::binPath(QStringLiteral("/../screenshots"));
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name;
}

// The shell as the application shows it: under our title bar, as the navigator's first route.
struct ShellWindow {
    explicit ShellWindow(std::unique_ptr<AppShell> content, QSize size)
        : control(&window)
    {
        initializeCustomFrame(control);
        shell = content.release();
        auto *navigator = new Navigator(shell);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new DesktopWindowFrame(navigator));
        window.resize(size);
        window.show();
        drainEvents(10);
    }
    QWidget window;
    QtWindowControl control;
    AppShell *shell;
};

} // namespace test
} // namespace kav
