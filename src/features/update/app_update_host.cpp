/*
 * Runs the update cycle: the timer, a resume and a user's request all end in _check, which stops
 * the timer, asks the service and arms the timer again by the number of failures in a row. The
 * result is kept in the release, failure and time fields, and rebuild copies them to the banner
 * and the scope. The scope's callbacks lead back into _check and _showRelease, which closes the
 * loop. Coroutines hold a QPointer to the host and test it after each wait, because the widget may
 * be destroyed meanwhile.
 */
#include "features/update/app_update_host.h"

#include "core/support/clock.h"
#include "core/widgets/navigator.h"
#include "core/widgets/snack_bar.h"
#include "features/update/app_update_scope.h"
#include "features/update/update_banner.h"
#include "features/update/update_dialog.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace kav {

namespace {

// A coroutine only to match the type of the readInstalledVersion option; an empty version counts
// as unknown.
QCoro::Task<std::optional<QString>> hostProgramVersion()
{
    // The host program names its version when it creates the application object.
    const QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        co_return std::nullopt;
    co_return version;
}

} // namespace

AppUpdateHost::AppUpdateHost(QWidget *child, QWidget *parent)
    : AppUpdateHost(child, Options(), parent)
{}

// Members are initialised in the order the class declares them, so m_options and m_clock must stay
// declared before the snack bar and the timer that use the clock. A clock passed in is held by
// reference and must outlive the host.
AppUpdateHost::AppUpdateHost(QWidget *child, Options options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_clock(m_options.clock ? *m_options.clock : Clock::system())
    , m_layout(new QVBoxLayout(this))
    , m_scope(new AppUpdateScope(this))
    , m_snackBar(new SnackBarHost(this, &m_clock))
    , _timer(m_clock.createTimer(this))
    // Starts as resumed: the window's first activation is no return to the application.
    , m_lifecycleState(Qt::ApplicationActive)
{
    setObjectName(QStringLiteral("app-update-host"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    if (child)
        setChild(child);

    connect(qApp, &QGuiApplication::applicationStateChanged, this, &AppUpdateHost::didChangeAppLifecycleState);
    // Single shot, because each check arms the next one when it ends; a slow check can then never
    // overlap the following tick.
    _timer->setSingleShot(true);
    connect(_timer, &ClockTimer::timeout, this, [this] { _check(false); });
    armTimer(firstCheckDelayMs);
    // The task is dropped on purpose: a QCoro task starts at once and runs on without its handle.
    // The scope already exists here, so a reader that finishes immediately can publish.
    _readInstalledVersion();
    rebuild();
}

AppUpdateHost::~AppUpdateHost()
{
    // QObject would cut this connection only in its own destructor, after the members used by the
    // slot are gone.
    disconnect(qApp, nullptr, this, nullptr);
    _timer->stop();
}

void AppUpdateHost::setChild(QWidget *child)
{
    if (child == m_child)
        return;
    // The pointer is null if the owner has already deleted the previous child.
    if (m_child && m_layout->indexOf(m_child) >= 0)
        m_layout->removeWidget(m_child);
    m_child = child;
    if (child)
        m_layout->addWidget(child, 1);
}

UpdateService &AppUpdateHost::service()
{
    // Created on first use and owned through the parent. The host's clock is filled in only when
    // the service options name none.
    if (!_service) {
        UpdateService::Options options = m_options.service.value_or(UpdateService::Options());
        if (!options.clock)
            options.clock = &m_clock;
        _service = new UpdateService(std::move(options), this);
    }
    return *_service;
}

qint64 AppUpdateHost::nextDelayMs(int failures)
{
    // Failures 1, 2, 3 wait 1, 2 and 5 minutes; from the fourth on it is 15 minutes, the same as
    // the normal interval. So 3 failures give 5 * 60,000 = 300,000 ms.
    if (failures <= 0)
        return checkIntervalMs;
    static constexpr std::array<qint64, 4> backOffMinutes = {1, 2, 5, 15};
    return backOffMinutes[std::size_t(std::min(std::max(failures - 1, 0), 3))] * 60'000;
}

std::optional<qint64> AppUpdateHost::pendingDelayMs() const
{
    // The stored delay outlives a stopped timer, so the timer itself has to be asked first.
    if (!_timer->isActive())
        return std::nullopt;
    return m_timerDelayMs;
}

void AppUpdateHost::armTimer(qint64 delayMs)
{
    m_timerDelayMs = delayMs;
    _timer->start(delayMs);
}

QCoro::Task<> AppUpdateHost::_check(bool userInitiated)
{
    // Never more than one check: a timer, a resume and a user's press meet here.
    if (_checking)
        co_return;
    QPointer<AppUpdateHost> self(this);
    _timer->stop();
    // Taken at the start, not the end: the quiet time after a resume is measured from here,
    // whether or not the check succeeds.
    _lastAttempt = m_clock.now();
    // Nothing is awaited between the test above and this line, so on the one GUI thread a second
    // caller cannot slip in.
    _checking = true;
    rebuild();

    std::optional<AppRelease> found;
    bool succeeded = false;
    try {
        found = co_await service().check();
        succeeded = true;
    } catch (...) {
        // Unreachable feed, refused signature, malformed payload: all the same here.
    }
    if (!self)
        co_return;

    if (succeeded) {
        // A successful check that finds nothing withdraws an earlier release and so hides the
        // banner. The shared pointer lets an open dialog keep the release it was given.
        _release = found ? std::make_shared<const AppRelease>(std::move(*found)) : nullptr;
        _failed = false;
        _failures = 0;
        _lastSuccess = m_clock.now();
        if (_release) {
            // Automatic checks open the dialog once per build: after build 120 was shown, finding
            // 120 again stays silent and 121 opens it. A user's check opens it each time.
            if (userInitiated || !_shownBuild || *_shownBuild != _release->buildNumber)
                _showRelease();
        } else if (userInitiated) {
            showMessage(upToDateMessage);
        }
    } else {
        // A known release stays offered.
        _failed = true;
        ++_failures;
        if (userInitiated)
            showMessage(checkFailedMessage);
    }
    // Cleared before rebuild, so that the scope is told the check has ended.
    _checking = false;
    armTimer(nextDelayMs(_failures));
    rebuild();
}

bool AppUpdateHost::isTopmostRoute() const
{
    const Navigator *navigator = Navigator::of(this);
    if (!navigator)
        return false;
    const QWidget *top = navigator->topContent();
    // The host may be the top content itself or lie somewhere inside it; anything else on top
    // means the dialog has to wait.
    return top && (top == this || top->isAncestorOf(this));
}

void AppUpdateHost::_showRelease()
{
    if (!_release || _dialogOpen || !isTopmostRoute())
        return; // a later automatic check offers it again
    // Both fields are set before the call, because openDialog runs at once up to its first wait
    // and could already clear the flag. A blocked attempt returns above without recording the
    // build.
    _dialogOpen = true;
    _shownBuild = _release->buildNumber;
    openDialog(_release);
}

QCoro::Task<> AppUpdateHost::openDialog(std::shared_ptr<const AppRelease> release)
{
    QPointer<AppUpdateHost> self(this);
    try {
        // The parameter keeps the release alive while the dialog is open, even if a later check
        // replaces _release. The navigator is not null here, as isTopmostRoute has just found one.
        co_await UpdateDialog::open(*Navigator::of(this), *release, &service());
    } catch (...) {
    }
    // Reached after an exception too; otherwise the flag would block every later dialog.
    if (self)
        _dialogOpen = false;
}

QCoro::Task<> AppUpdateHost::_readInstalledVersion()
{
    QPointer<AppUpdateHost> self(this);
    std::optional<QString> version;
    try {
        version = co_await (m_options.readInstalledVersion ? m_options.readInstalledVersion() : hostProgramVersion());
    } catch (...) {
        co_return; // stays unknown
    }
    if (!self || !version)
        co_return;
    _installedVersion = version;
    rebuild();
}

void AppUpdateHost::didChangeAppLifecycleState(Qt::ApplicationState state)
{
    // Only the change into the active state counts; a repeated active signal is ignored.
    const bool resumed = state == Qt::ApplicationActive && m_lifecycleState != Qt::ApplicationActive;
    m_lifecycleState = state;
    if (!resumed)
        return;
    // An attempt at 10:00:00 makes a resume at 10:00:20 pass quietly, while one at 10:00:30 checks
    // again. With no attempt yet the resume checks at once, and _check stops the pending first
    // timer.
    if (_lastAttempt && _lastAttempt->msecsTo(m_clock.now()) < resumeQuietMs)
        return;
    _check(false);
}

void AppUpdateHost::rebuild()
{
    if (_release) {
        // Made on the first release only: most starts never show it, and the first frame
        // is drawn without it.
        if (!m_banner) {
            m_banner = new UpdateBanner(this);
            m_banner->setOnUpdate([this] { _showRelease(); });
            // Index 0 puts the banner above the child, whichever was added first.
            m_layout->insertWidget(0, m_banner);
        }
        m_banner->setVersion(_release->version);
        m_banner->show();
    } else if (m_banner) {
        m_banner->hide();
    }
    AppUpdateScope::State state;
    state.checking = _checking;
    state.release = _release;
    state.installedVersion = _installedVersion;
    state.lastSuccess = _lastSuccess;
    state.failed = _failed;
    // The scope keeps these callbacks, so they hold a guarded pointer instead of this.
    QPointer<AppUpdateHost> self(this);
    m_scope->update(
        std::move(state),
        [self] {
            if (self)
                self->_check(true);
        },
        [self] {
            if (self)
                self->_showRelease();
        });
}

void AppUpdateHost::showMessage(const QString &text)
{
    if (m_options.showMessage)
        m_options.showMessage(text, messageMs);
    else
        m_snackBar->show(text, messageMs);
}

} // namespace kav
