/*
 * Runs the signed-in window: navigation, the current section's page, and periodic backup and
 * synchronisation. User actions and provider changes alter a few state members and then call
 * rebuild, which brings layout mode, page, sidebars, top bar, geometry and focus into line with
 * them. A new page is built first and revealed in a later turn, so m_page and m_shownPage can
 * differ for a while. Timers, and the application's return to the foreground, start _syncSilently,
 * which lets one run proceed at a time. Coroutines that resume after a wait check a QPointer
 * before touching the shell.
 */
#include "features/shell/app_shell.h"

#include "core/auth/auth_repository.h"
#include "core/management/local_backup_service.h"
#include "core/providers/provider_scope.h"
#include "core/providers/stream_provider.h"
#include "core/support/clock.h"
#include "core/sync/sync_result.h"
#include "core/widgets/covered_accessible.h"
#include "core/widgets/snack_bar.h"
#include "core/widgets/theme.h"
#include "features/attendance/attendance_workspace.h"
#include "features/finance/finance_page.h"
#include "features/home/home_page.h"
#include "features/management/management_page.h"
#include "features/profile/profile_page.h"
#include "features/shell/shell_chrome.h"
#include "features/shell/shell_focus.h"
#include "features/shell/sidebar.h"
#include "features/students/student_attendance_calendar.h"
#include "features/students/student_detail_page.h"
#include "features/students/student_list_page.h"
#include "features/whatsapp/whatsapp_workspace.h"

#include <QApplication>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace kav {

namespace {

// Takes the pointer by value, so the coroutine keeps its own guarded copy. If the service is
// already gone, the task completes without doing anything.
QCoro::Task<> runBackup(QPointer<LocalBackupService> backup, bool force)
{
    if (backup)
        co_await backup->backupIfDue(force);
}

// Work started by a trigger: nobody awaits it, so its failure ends here.
QCoro::Task<> detached(QCoro::Task<> task)
{
    // The task was moved into this coroutine's frame and lives there until it ends, so the caller
    // can drop the returned task at once.
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

bool isSuperadmin(const AuthUser &user)
{
    return user.role == QLatin1String("superadmin");
}

// The narrow layout's top bar: the drawer button, the section's title and the account button.
class ShellTopBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::scheme().surfaceContainerLowest);
        // A line one pixel high along the bottom edge; in a bar 56 pixels high it lies at y = 55.
        painter.fillRect(QRect(0, height() - 1, width(), 1), Theme::scheme().outlineVariant);
    }
};

QToolButton *topBarButton(ShellIcon icon, const QString &tooltip, const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(shellIcon(icon, Theme::scheme().onSurfaceVariant));
    button->setIconSize(QSize(24, 24));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setFixedSize(40, 40);
    button->setCursor(Qt::PointingHandCursor);
    // Keyboard users see where they are.
    button->setStyleSheet(
        QStringLiteral("QToolButton:focus { border: 2px solid %1; }").arg(Theme::scheme().primary.name()));
    return button;
}

// The open drawer covers the shell as a route covers the pages under it: tools read
// nothing under its scrim.
QAccessibleInterface *shellAccessible(const QString &key, QObject *object)
{
    // Qt offers this factory other classes too; a null result leaves them to the remaining
    // factories.
    if (key != QLatin1String(AppShell::staticMetaObject.className()))
        return nullptr;
    auto *shell = qobject_cast<AppShell *>(object);
    if (!shell)
        return nullptr;
    // The drawer is looked up at each call rather than captured, because it is first created when
    // the layout turns narrow. One set aside by the wide layout has been closed, so it does not
    // count as covering.
    return new CoveredAccessible(shell, [shell]() -> QWidget * {
        auto *drawer = shell->findChild<ShellDrawer *>(QString(), Qt::FindDirectChildrenOnly);
        return drawer && drawer->isOpen() ? drawer : nullptr;
    });
}

} // namespace

// rebuild must come after the set-up above it: it reads m_branches and the selected branch, and
// layoutChildren uses m_snackBar without a null check. The first page is therefore built before
// the constructor returns, while the stored branch is restored from the event loop.
AppShell::AppShell(SignedInArguments arguments, BackgroundWork background, QWidget *parent)
    : SignedInContent(parent)
    , m_arguments(std::move(arguments))
    , m_background(std::move(background))
    , m_scope(m_arguments.scope)
    , _currentUser(m_arguments.user)
    , m_sidebarAnimation(new QVariantAnimation(this))
    , m_lifecycleState(QGuiApplication::applicationState())
{
    Q_ASSERT(m_scope);
    // The static local runs the installation once per process, however many shells are created by
    // later sign-ins.
    static const bool accessible = [] {
        QAccessible::installFactory(shellAccessible);
        return true;
    }();
    (void)accessible;
    setObjectName(QStringLiteral("app-shell"));
    setAttribute(Qt::WA_StyledBackground, false);
    AppDatabase &database = m_scope->databaseProvider();
    Clock &clock = m_scope->clock();

    // The shell's own backup service and cached-user read, unless the application gives its own.
    if (!m_background.backupIfDue) {
        LocalBackupService::Options options;
        options.clock = &clock;
        // Gets no parent here, because a running backup may have to outlive the shell; the
        // destructor decides when it goes.
        _localBackup = new LocalBackupService(database, options);
        QPointer<LocalBackupService> backup(_localBackup);
        m_background.backupIfDue = [backup](bool force) { return runBackup(backup, force); };
        if (!m_background.lastBackupError)
            m_background.lastBackupError = [backup]() -> std::optional<QString> {
                return backup ? backup->lastError() : std::nullopt;
            };
    }
    // Covers an application that supplies its own backup but no way to read its error:
    // _syncSilently can then call this unconditionally and sees no error.
    if (!m_background.lastBackupError)
        m_background.lastBackupError = [] { return std::optional<QString>(); };
    if (!m_background.readCachedUser)
        m_background.readCachedUser = [] { return AuthRepository::readCachedUser(); };

    m_branches = new StreamProvider<std::vector<db::Branche>>(
        [db = QPointer<AppDatabase>(&database)]() { return db->watchBranches(); }, this);
    // Both the branch list and the selected id feed effectiveBranchId, so a change of either has
    // to pass through rebuild.
    connect(m_branches, &StreamProviderBase::changed, this, &AppShell::rebuild);
    connect(&m_scope->selectedBranchIdProvider(), &SelectedBranchNotifier::valueChanged, this, &AppShell::rebuild);

    // The animation moves the raw controller value evenly; sidebarProgress applies the easing. A
    // curve here as well would ease the movement twice.
    m_sidebarAnimation->setEasingCurve(QEasingCurve::Linear);
    connect(m_sidebarAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { onControllerTick(value.toDouble()); });

    m_snackBar = new SnackBarHost(this, &clock);
    m_snackBar->setObjectName(QStringLiteral("shell-snackbar"));

    connect(qApp, &QGuiApplication::applicationStateChanged, this, &AppShell::didChangeAppLifecycleState);

    // The background rhythms, on the scope's clock.
    // The first run: due after a short delay, at once if home is not reading its first
    // figures then, else when it has them, and at the latest after the bound.
    const auto firstRunTimer = [this, &clock](qint64 ms) {
        // Both first-run timers do the same thing when they fire. What differs is that the later
        // one is then no longer active, which startFirstRunWhenFree takes as the end of its
        // patience.
        ClockTimer *timer = clock.createTimer(this);
        timer->setSingleShot(true);
        connect(timer, &ClockTimer::timeout, this, [this] {
            _firstRunDue = true;
            startFirstRunWhenFree();
        });
        timer->start(ms);
        return timer;
    };
    _firstSyncTimer = firstRunTimer(firstSyncDelayMs);
    _firstSyncLatestTimer = firstRunTimer(firstSyncLatestMs);
    _syncTimer = clock.createTimer(this);
    // This timer and the backup timer are not set to single shot, unlike the two above, and run
    // until the destructor stops them.
    connect(_syncTimer, &ClockTimer::timeout, this, &AppShell::runSilently);
    _syncTimer->start(syncIntervalMs);
    _backupTimer = clock.createTimer(this);
    connect(_backupTimer, &ClockTimer::timeout, this, &AppShell::forceBackup);
    _backupTimer->start(backupIntervalMs);

    rebuild();
    // After the creation step, not within it.
    QTimer::singleShot(0, this, [this] { detached(_restoreBranch()); });
}

// Cuts the application's state signal and stops the timers and the animation first, so that none
// of them calls into the shell during its destruction.
AppShell::~AppShell()
{
    disconnect(qApp, nullptr, this, nullptr);
    _firstSyncTimer->stop();
    _firstSyncLatestTimer->stop();
    _syncTimer->stop();
    _backupTimer->stop();
    m_sidebarAnimation->stop();
    // A backup under way finishes its copy; the service goes once it has.
    if (_localBackup) {
        // Only the shell's own service is handled here; _localBackup stays null when the
        // application supplied the backup. With a copy under way, the service deletes itself on
        // its own runFinished signal, needing nothing from the shell.
        if (_localBackup->isRunning())
            connect(_localBackup, &LocalBackupService::runFinished, _localBackup, &QObject::deleteLater);
        else
            delete _localBackup;
    }
}

// ---- state ----

double AppShell::sidebarProgress() const
{
    // Turns the linear controller value into the eased one: 0.25 becomes 4 × 0.25³ = 0.0625, while
    // 0, 0.5 and 1 stay as they are.
    return QEasingCurve(QEasingCurve::InOutCubic).valueForProgress(_sidebarController);
}

// Returns the branches this user may choose, in the stream's order. The result is empty both
// before the first value and when no branch is permitted, so effectiveBranchId checks the stream
// itself to tell the two apart.
std::vector<db::Branche> AppShell::branchList() const
{
    std::vector<db::Branche> branches;
    if (!m_branches->value())
        return branches;
    for (const db::Branche &branch : *m_branches->value()) {
        if (isSuperadmin(_currentUser) || _currentUser.branchIds.contains(branch.id))
            branches.push_back(branch);
    }
    return branches;
}

// Gives the branch the shell should be using, without changing the selection. With branches a and
// b on offer, a selected b stays, while a selected c yields a.
QString AppShell::effectiveBranchId() const
{
    const QString selected = m_scope->selectedBranchIdProvider().value();
    // Before the list's first value (and before the restore has set the stored
    // branch) nothing is corrected: an empty list would replace a restored branch.
    if (!m_branches->value() || !m_branchRestored)
        return selected;
    const std::vector<db::Branche> branches = branchList();
    if (std::any_of(branches.begin(), branches.end(), [&](const db::Branche &b) { return b.id == selected; }))
        return selected;
    // With no branch on offer, the central branch's id stands in, so front() below is not called
    // on an empty list.
    if (branches.empty())
        return QString::fromLatin1(db::kCentralBranchId);
    return branches.front().id;
}

// Builds the menu from the user's permissions, in display order. The conditions for finance and
// management must match those in _acceptUser, or a user could remain on a page whose entry has
// gone.
std::vector<MenuItem> AppShell::_items() const
{
    std::vector<MenuItem> items = {
        {ShellIcon::home, appSectionTitle(AppSection::home), AppSection::home},
        {ShellIcon::people, appSectionTitle(AppSection::students), AppSection::students},
        {ShellIcon::calendarEdit, appSectionTitle(AppSection::attendance), AppSection::attendance},
    };
    if (_currentUser.can(QStringLiteral("view_finance")))
        items.push_back({ShellIcon::money, appSectionTitle(AppSection::finance), AppSection::finance});
    // The staff role gets no management entry even when it holds the permission.
    if (_currentUser.can(QStringLiteral("view_management")) && _currentUser.role != QLatin1String("staff"))
        items.push_back({ShellIcon::settings, appSectionTitle(AppSection::management), AppSection::management});
    return items;
}

// Creates a new page for _section on each call, as a child of the shell. It neither stores nor
// shows the page; updatePage and revealPage do that and dispose of the previous one.
QWidget *AppShell::_page()
{
    switch (_section) {
    case AppSection::attendance:
        return new AttendanceWorkspace(
            *m_scope, _attendanceScope,
            [this](std::optional<AttendanceScope> scope) { _selectAttendance(std::move(scope)); }, this,
            [this](const QString &planId, QDate month, bool readOnly, const QString &studentId) {
                showStudentAttendanceCalendar(this, studentId, planId, month, readOnly);
            });
    case AppSection::home: {
        HomePage::Hooks hooks;
        // Captures the scope pointer by value, so the hook does not refer to the shell.
        hooks.studentDetailPage = [scope = m_scope](const QString &studentId) -> QWidget * {
            return new StudentDetailPage(*scope, studentId);
        };
        hooks.showWhatsappWorkspace = [](QWidget *context, const QString &studentId) {
            showWhatsappWorkspace(context, studentId);
        };
        auto *home = new HomePage(
            *m_scope, [this] { _select(AppSection::students); }, _currentUser.fullName, std::move(hooks), this);
        // Only needed until the first figures have been read once; home pages opened later have no
        // part in timing the first run.
        if (!_homeFiguresSettled) {
            const auto settled = [this] {
                _homeFiguresSettled = true;
                startFirstRunWhenFree();
            };
            // Figures that are already there would start the first run while this page is still
            // being built and m_page is not yet set, so the call is put off to the event loop.
            if (home->firstFiguresSettled())
                QTimer::singleShot(0, this, settled);
            else
                connect(home, &HomePage::firstFiguresSettledNow, this, settled);
        }
        return home;
    }
    case AppSection::profile:
        // The repository belongs to the shell and not to the page, so it survives when this page
        // is replaced.
        return new ProfilePage(
            {_currentUser, m_arguments.onChangePassword, &ProfilePage::shellRepository(*this, *m_scope), true},
            *m_scope, this);
    case AppSection::finance: {
        FinancePage::Hooks hooks;
        hooks.studentDetailPage = [scope = m_scope](const QString &studentId) -> QWidget * {
            return new StudentDetailPage(*scope, studentId);
        };
        return new FinancePage(*m_scope, std::move(hooks), this);
    }
    case AppSection::management:
        return new ManagementPage(*m_scope, &showStudentDetail, this);
    case AppSection::students: {
        StudentListPage::Hooks hooks;
        // The list page reads the cached user through the same function as the silent run,
        // including one supplied by the application.
        hooks.readCachedUser = m_background.readCachedUser;
        return new StudentListPage(*m_scope, std::move(hooks), this);
    }
    default:
        break;
    }
    // A section whose page is not built yet shows its title above an empty page.
    return new SectionPage(_section, this);
}

// Entering attendance this way clears the scope and unfolds its submenu, even if the section is
// already open. _selectAttendance is the way in that keeps a chosen scope.
void AppShell::_select(AppSection section)
{
    _section = section;
    if (section == AppSection::attendance) {
        _attendanceScope.reset();
        _attendanceMenuOpen = true;
    }
    rebuild();
}

// If attendance is already the current section, the page key stays the same and updatePage passes
// the new scope to the existing workspace.
void AppShell::_selectAttendance(std::optional<AttendanceScope> scope)
{
    _section = AppSection::attendance;
    _attendanceScope = std::move(scope);
    _attendanceMenuOpen = true;
    rebuild();
}

void AppShell::_toggleAttendance()
{
    // Folds or unfolds the submenu only while attendance is the current section; from elsewhere
    // the same click opens the section.
    if (_section == AppSection::attendance) {
        _attendanceMenuOpen = !_attendanceMenuOpen;
        rebuild();
        return;
    }
    _select(AppSection::attendance);
}

// The flag changes at once, while the width follows through the animation. A second click during
// the movement stops it and turns back from the width reached so far.
void AppShell::_toggleSidebar()
{
    _sidebarCollapsed = !_sidebarCollapsed;
    const double target = _sidebarCollapsed ? 0.0 : 1.0;
    m_sidebarAnimation->stop();
    if (sidebarAnimationsDisabled()) {
        // Goes straight to the final width, through the same handler an animation step uses.
        onControllerTick(target);
    } else {
        // Starting at the current value avoids a jump, and the duration shrinks with the distance
        // left: from 0.4 back to 1 takes 0.6 of sidebarAnimationMs, but at least 1 ms.
        m_sidebarAnimation->setStartValue(_sidebarController);
        m_sidebarAnimation->setEndValue(target);
        m_sidebarAnimation->setDuration(
            std::max(1, int(std::round(sidebarAnimationMs * std::abs(target - _sidebarController)))));
        m_sidebarAnimation->start();
    }
    rebuild();
}

// Stores the user and leaves a section the new rights no longer allow, falling back to home. It
// does not refresh the window, so each caller follows it with rebuild.
void AppShell::_acceptUser(const AuthUser &user)
{
    _currentUser = user;
    if (_section == AppSection::finance && !user.can(QStringLiteral("view_finance")))
        _section = AppSection::home;
    if (_section == AppSection::management &&
        (!user.can(QStringLiteral("view_management")) || user.role == QLatin1String("staff")))
        _section = AppSection::home;
}

void AppShell::setUser(const AuthUser &user)
{
    _acceptUser(user);
    rebuild();
}

void AppShell::setAttendanceDestinations(std::optional<std::vector<AttendanceDestination>> destinations)
{
    // No value is shown as an empty list of destinations; updateSidebars makes that substitution.
    m_destinations = std::move(destinations);
    rebuild();
}

// ---- branch selection ----

void AppShell::_selectBranch(const QString &branchId)
{
    // Order matters here: the scope is cleared and the shell rebuilt while the old branch is still
    // selected. An open attendance workspace has thus dropped its course before listeners hear of
    // the new branch.
    SelectedBranchNotifier &notifier = m_scope->selectedBranchIdProvider();
    if (notifier.value() != branchId) {
        // The attendance section goes back to its course picker.
        _attendanceScope.reset();
        rebuild();
    }
    notifier.setValue(branchId);
    // Also when unchanged; not awaited, a failure is not reported.
    detached(AuthRepository::saveSelectedBranch(branchId));
}

// Sets the stored branch if this user may use it, otherwise the first of the user's own. With
// branches b and c permitted and a stored, b is selected; a user with no listed branches and
// nothing usable stored keeps the current selection.
QCoro::Task<> AppShell::_restoreBranch()
{
    QPointer<AppShell> self(this);
    std::optional<QString> stored;
    bool readFailed = false;
    try {
        stored = co_await AuthRepository::readSelectedBranch();
    } catch (...) {
        // An unreadable store leaves the selection as it is.
        readFailed = true;
    }
    if (!self)
        co_return;
    SelectedBranchNotifier &notifier = m_scope->selectedBranchIdProvider();
    if (!readFailed) {
        if (stored && (isSuperadmin(_currentUser) || _currentUser.branchIds.contains(*stored)))
            notifier.setValue(*stored);
        else if (!_currentUser.branchIds.isEmpty())
            notifier.setValue(_currentUser.branchIds.first());
    }
    // Set after a failed read too, because effectiveBranchId corrects nothing until this is true.
    // The rebuild that follows makes the first correction possible.
    m_branchRestored = true;
    rebuild();
}

// ---- background work ----

void AppShell::runSilently()
{
    detached(_syncSilently());
}

// Safe to call at every event that might free the way, such as a timer, settled figures or a
// change of page. It does nothing until the run is due and lets it start once.
void AppShell::startFirstRunWhenFree()
{
    if (_firstRunStarted || !_firstRunDue)
        return;
    const bool homeReading = _section == AppSection::home && !_homeFiguresSettled;
    // While the later timer is still running, home's first reading has priority. Once that timer
    // has fired it is inactive, and the run starts even though home is still reading.
    if (homeReading && _firstSyncLatestTimer->isActive())
        return;
    _firstRunStarted = true;
    _firstSyncTimer->stop();
    _firstSyncLatestTimer->stop();
    runSilently();
}

void AppShell::forceBackup()
{
    // A failure shows only at the next silent run.
    detached(m_background.backupIfDue(true));
}

void AppShell::didChangeAppLifecycleState(Qt::ApplicationState state)
{
    // Counts only the change into the active state; a repeated active report starts nothing. The
    // previous state must be compared before the next line overwrites it.
    const bool resumed = state == Qt::ApplicationActive && m_lifecycleState != Qt::ApplicationActive;
    m_lifecycleState = state;
    // Before the first run, a resume leaves the start's order as it is.
    if (resumed && _firstRunStarted)
        runSilently();
}

// Performs one background round: a backup if due, then synchronisation, then a fresh read of the
// cached user. A failure in one step skips the steps after it, and an expired session leads to the
// logout below.
QCoro::Task<> AppShell::_syncSilently()
{
    // A trigger that arrives during a run is dropped rather than queued; the next one starts a new
    // round.
    if (_syncing)
        co_return;
    _syncing = true;
    QPointer<AppShell> self(this);
    // Copies: the run may outlive the shell.
    const BackgroundWork work = m_background;
    const auto onLogout = m_arguments.onLogout;
    const auto onUserRefreshed = m_arguments.onUserRefreshed;

    bool expired = false;
    try {
        co_await work.backupIfDue(false);
        if (!self)
            co_return;
        const std::optional<QString> backupError = work.lastBackupError();
        // An error text is announced once: if the next run reports the same text, no second
        // message appears, while a different text does.
        if (backupError && backupError != _lastBackupError) {
            _lastBackupError = backupError;
            showSnackBar(backupFailedMessage);
        }
        // Synchronisation is optional; without it the round still makes the backup and reads the
        // user.
        if (work.synchronize)
            co_await work.synchronize();
        const std::optional<AuthUser> user = co_await work.readCachedUser();
        // The shell may have gone during the two waits above, so it is checked again before its
        // state is changed.
        if (user && self) {
            // The new user may have lost access to the current section, so the rights are applied
            // and the window rebuilt before the application is told.
            _acceptUser(*user);
            rebuild();
            if (onUserRefreshed)
                onUserRefreshed(*user);
        }
    } catch (const SessionExpiredException &) {
        // Only noted here, because C++ does not allow co_await inside a catch handler; the logout
        // is awaited after the try block.
        expired = true;
    } catch (...) {
        // Synchronisation and refresh failures stay silent; the next trigger tries again.
    }
    if (expired && self && onLogout) {
        std::exception_ptr logoutFailure;
        try {
            co_await onLogout();
        } catch (...) {
            // Held back so that _syncing is cleared first; the failure is then rethrown to whoever
            // awaits this task. For runs started by runSilently it ends in detached.
            logoutFailure = std::current_exception();
        }
        // The flag stays set throughout the logout, so no trigger can start another round with the
        // expired session meanwhile.
        if (self)
            _syncing = false;
        if (logoutFailure)
            std::rethrow_exception(logoutFailure);
        co_return;
    }
    if (self)
        _syncing = false;
}

void AppShell::showSnackBar(const QString &text)
{
    m_snackBar->show(text, backupMessageMs);
}

// ---- building ----

Sidebar *AppShell::sidebar() const
{
    // Returns the sidebar of the layout in use, which in the narrow layout sits inside the drawer.
    // The one kept for the other layout is not returned.
    return m_wideLayout ? m_wideSidebar : (m_drawer ? m_drawer->sidebar() : nullptr);
}

bool AppShell::isDrawerOpen() const
{
    return m_drawer && m_drawer->isOpen();
}

void AppShell::openDrawer()
{
    if (m_drawer)
        m_drawer->open();
}

void AppShell::closeDrawer()
{
    if (m_drawer)
        m_drawer->close();
}

// Brings the whole window into line with the state members and may be called at any change of
// them. ensureLayoutMode comes first because the later steps work on the widgets it selects; the
// page follows, since geometry and tab order depend on it.
void AppShell::rebuild()
{
    // The fix-up: a selection the list does not offer is corrected after this frame.
    const QString selected = m_scope->selectedBranchIdProvider().value();
    const QString effective = effectiveBranchId();
    // A direct call would recurse without end, because _selectBranch itself calls rebuild before
    // it changes the selected value.
    if (effective != selected) {
        QTimer::singleShot(0, this, [this, effective] { _selectBranch(effective); });
    }
    ensureLayoutMode();
    updatePage();
    updateSidebars();
    updateTopBar();
    layoutChildren();
    orderFocus();
    // A page still to be shown takes the focus when it is.
    if (m_refocusPage && !m_revealTimer.isActive()) {
        m_refocusPage = false;
        focusFirstControl();
    }
    // Set by ensureLayoutMode when the focus was in the navigation being replaced. It goes to the
    // selected entry of the wide sidebar, or its toggle if nothing is selected, and in the narrow
    // layout to the drawer button.
    if (m_refocusChrome) {
        m_refocusChrome = false;
        QWidget *target = m_wideSidebar ? static_cast<QWidget *>(m_wideSidebar->selectedEntry()) : m_drawerButton;
        if (!target && m_wideSidebar)
            target = m_wideSidebar->toggleTile();
        if (target)
            target->setFocus(Qt::OtherFocusReason);
    }
}

// Chains the tab order as navigation first, then the page. It has to run again whenever either is
// replaced, since the chain names individual widgets.
void AppShell::orderFocus()
{
    std::vector<QWidget *> order;
    if (m_wideSidebar)
        order = m_wideSidebar->tabOrder();
    else
        order = {m_drawerButton, m_profileButton};
    for (QWidget *stop : tabStopsWithin(m_page))
        order.push_back(stop);
    chainTabOrder(order);
}

// Prefers the page's first tab stop, then the selected sidebar entry, then the drawer button. A
// page without controls thus still leaves keyboard users a starting point.
void AppShell::focusFirstControl()
{
    const std::vector<QWidget *> pageStops = tabStopsWithin(m_page);
    QWidget *target = pageStops.empty() ? nullptr : pageStops.front();
    if (!target && m_wideSidebar)
        target = m_wideSidebar->selectedEntry();
    if (!target)
        target = m_drawerButton;
    if (target)
        target->setFocus(Qt::OtherFocusReason);
}

void AppShell::showEvent(QShowEvent *event)
{
    SignedInContent::showEvent(event);
    if (m_firstFocusDone)
        return;
    // Later shows, such as after the window was hidden, leave the focus where it is.
    m_firstFocusDone = true;
    // After the root has put the shell in place of the login page.
    QTimer::singleShot(0, this, [this] { focusFirstControl(); });
}

void AppShell::changeEvent(QEvent *event)
{
    SignedInContent::changeEvent(event);
    if (event->type() != QEvent::EnabledChange)
        return;
    // The session check disables the shell under its cover, which takes the focus and
    // keeps it when it hides: the focus comes back where it was, or to the first control.
    QWidget *focused = window()->focusWidget();
    if (!isEnabled()) {
        // A focus outside the shell is not remembered, as it is not the shell's to restore.
        if (focused && isAncestorOf(focused))
            m_focusBeforeCover = focused;
        return;
    }
    // Something usable already has the focus, so nothing is taken away from it.
    if (focused && focused->isVisible() && focused->isEnabled())
        return;
    // Copied and cleared, so a later cover cannot restore an old target. The pointer is null if
    // the widget was deleted meanwhile, and the first control is used instead.
    QPointer<QWidget> before = m_focusBeforeCover;
    m_focusBeforeCover.clear();
    if (before && isTabStop(before) && before->isVisible())
        before->setFocus(Qt::OtherFocusReason);
    else
        focusFirstControl();
}

// Switches between sidebar and top bar when the width crosses the limit. The outgoing widgets are
// hidden and kept rather than deleted, so each set is built at most once and only when first
// needed.
void AppShell::ensureLayoutMode()
{
    const bool wide = isWide();
    if (m_layoutBuilt && wide == m_wideLayout)
        return;
    // The focus in the old sidebar or top bar moves to its counterpart in the new one.
    QWidget *focused = window()->focusWidget();
    const auto holds = [focused](QWidget *chrome) { return focused && chrome && chrome->isAncestorOf(focused); };
    // Must be read before anything is hidden, since hiding a widget moves the focus out of it.
    m_refocusChrome = holds(m_sidebarBox) || holds(m_topBar) || holds(m_drawer);
    m_layoutBuilt = true;
    m_wideLayout = wide;
    if (m_sidebarBox) {
        m_sidebarBox->hide();
        m_keptWide = {m_sidebarBox, m_wideSidebar};
        m_sidebarBox = nullptr;
        m_wideSidebar = nullptr;
    }
    if (m_topBar) {
        // A drawer put aside while open would still count as covering the shell for accessibility
        // tools.
        m_drawer->close();
        m_topBar->hide();
        m_keptNarrow = {m_topBar, m_topTitle, m_drawer, m_drawerButton, m_profileButton};
        m_topBar = nullptr;
        m_topTitle = nullptr;
        m_drawer = nullptr;
        m_drawerButton = nullptr;
        m_profileButton = nullptr;
    }

    if (wide) {
        if (m_keptWide.box) {
            m_sidebarBox = m_keptWide.box;
            m_wideSidebar = m_keptWide.sidebar;
            // Each set is referenced either by the live members or by the kept ones, not by both;
            // updateSidebars relies on this to find it.
            m_keptWide = {};
        } else {
            m_sidebarBox = new QWidget(this);
            m_sidebarBox->setObjectName(QStringLiteral("desktop-sidebar"));
            m_wideSidebar = new Sidebar(m_sidebarBox);
        }
        m_sidebarBox->show();
        return;
    }
    if (m_keptNarrow.topBar) {
        m_topBar = m_keptNarrow.topBar;
        m_topTitle = m_keptNarrow.title;
        m_drawer = m_keptNarrow.drawer;
        m_drawerButton = m_keptNarrow.drawerButton;
        m_profileButton = m_keptNarrow.profileButton;
        m_keptNarrow = {};
        m_topBar->show();
        return;
    }
    m_topBar = new ShellTopBar(this);
    m_topBar->setObjectName(QStringLiteral("shell-top-bar"));
    auto *row = new QHBoxLayout(m_topBar);
    row->setContentsMargins(spacing::sm, 0, spacing::sm, 0);
    row->setSpacing(spacing::sm);
    QToolButton *menu =
        topBarButton(ShellIcon::menu, QStringLiteral("Menüyü aç"), QStringLiteral("shell-drawer-button"), m_topBar);
    connect(menu, &QToolButton::clicked, this, &AppShell::openDrawer);
    m_topTitle = new QLabel(m_topBar);
    m_topTitle->setObjectName(QStringLiteral("shell-top-title"));
    Theme::setTextRole(m_topTitle, TextRole::Title);
    QToolButton *profile =
        topBarButton(ShellIcon::account, QStringLiteral("Profilim"), QStringLiteral("shell-profile-button"), m_topBar);
    connect(profile, &QToolButton::clicked, this, [this] { _select(AppSection::profile); });
    row->addWidget(menu);
    row->addWidget(m_topTitle, 1);
    row->addWidget(profile);
    m_topBar->show();
    m_drawerButton = menu;
    m_profileButton = profile;
    m_drawer = new ShellDrawer(drawerWidth, this);
    // The button is the connection's context object, so the connection ends with it.
    connect(m_drawer, &ShellDrawer::closedWithFocus, menu, [menu] { menu->setFocus(Qt::OtherFocusReason); });
}

// Replaces the page only when the section changes, comparing section names. Other changes of
// state, such as a new branch or user, leave the existing page in place.
void AppShell::updatePage()
{
    const QString key = appSectionName(_section);
    if (m_page && key == m_pageKey) {
        // The attendance section keeps its page and follows the scope.
        if (auto *workspace = qobject_cast<AttendanceWorkspace *>(m_page))
            workspace->setScope(_attendanceScope);
        return;
    }
    // A page built for a section left before it was shown goes unseen.
    if (m_page && m_page != m_shownPage)
        m_page->deleteLater();
    m_pageKey = key;
    m_page = _page();
    // Another section than home: the first run waits for nothing more.
    startFirstRunWhenFree();
    // Puts the new page beneath its siblings, so it cannot cover the sidebar, an open drawer or a
    // message.
    m_page->lower();
    // With no earlier page to keep on screen, waiting would only show an empty area.
    if (!m_shownPage) {
        revealPage();
        return;
    }
    // The page is built in this turn and shown in a later one, where its layout and first
    // paint come: in one turn a large list's page held the window too long. Meanwhile
    // the page that goes stays as it was.
    m_revealTimer.start();
}

// Swaps the built page for the visible one. It returns at once if there is no page or it is
// already shown, so a surplus call does no harm.
void AppShell::revealPage()
{
    m_revealTimer.stop();
    if (!m_page || m_page == m_shownPage)
        return;
    if (m_shownPage) {
        // Hiding it would hand its focus to the next control in the window's chain,
        // which may be the title bar's.
        const QWidget *focused = window()->focusWidget();
        m_refocusPage = m_refocusPage || (focused && m_shownPage->isAncestorOf(focused));
        m_shownPage->hide();
        m_shownPage->deleteLater();
    }
    m_shownPage = m_page;
    m_page->show();
    // Chained again now that the page is visible, and before focusFirstControl picks from its tab
    // stops.
    orderFocus();
    if (m_refocusPage) {
        m_refocusPage = false;
        focusFirstControl();
    }
}

// Hands both sidebars a complete set of inputs, computed afresh from the shell's state. They
// report choices back through the callbacks and the shell then rebuilds, so the state itself stays
// here.
void AppShell::updateSidebars()
{
    std::vector<db::Branche> branches = branchList();
    const QString effective = effectiveBranchId();
    auto inputsFor = [&](bool drawer) {
        Sidebar::Inputs in;
        in.section = _section;
        in.items = _items();
        in.user = _currentUser;
        in.onLogout = m_arguments.onLogout;
        in.branches = branches;
        in.selectedBranchId = effective;
        in.onSelectBranch = [this](const QString &id) { _selectBranch(id); };
        in.attendanceDestinations = m_destinations.value_or(std::vector<AttendanceDestination>{});
        in.attendanceScope = _attendanceScope;
        in.attendanceMenuOpen = _attendanceMenuOpen;
        in.onToggleAttendance = [this] { _toggleAttendance(); };
        if (drawer) {
            // The drawer is shown fully open whatever the wide sidebar's collapsed state, and gets
            // no toggle callback.
            in.collapsed = false;
            in.progress = 1;
            in.width = drawerWidth;
            // Choosing in the drawer closes it first.
            in.onSelect = [this](AppSection section) {
                closeDrawer();
                _select(section);
            };
            in.onSelectAttendance = [this](std::optional<AttendanceScope> scope) {
                closeDrawer();
                _selectAttendance(std::move(scope));
            };
        } else {
            in.collapsed = _sidebarCollapsed;
            in.progress = sidebarProgress();
            in.width = sidebarWidth;
            in.onToggleSidebar = [this] { _toggleSidebar(); };
            in.onSelect = [this](AppSection section) { _select(section); };
            in.onSelectAttendance = [this](std::optional<AttendanceScope> scope) {
                _selectAttendance(std::move(scope));
            };
        }
        return in;
    };
    // The layout not shown is kept current too: resizing the window across the narrow width
    // then only shows it, instead of rebuilding its menu in the resize's turn.
    if (Sidebar *wide = m_wideSidebar ? m_wideSidebar : m_keptWide.sidebar)
        wide->setInputs(inputsFor(false));
    if (ShellDrawer *drawer = m_drawer ? m_drawer : m_keptNarrow.drawer)
        drawer->setInputs(inputsFor(true));
}

void AppShell::updateTopBar()
{
    // The wide layout has no title to update. A top bar taken back into use gets the current title
    // here, because rebuild runs this after ensureLayoutMode.
    if (!m_topTitle)
        return;
    m_topTitle->setText(appSectionTitle(_section));
    m_topTitle->setAccessibleName(m_topTitle->text());
}

// Serves each animation step and the direct jump when animations are off. It avoids rebuild, which
// would renew all sidebar inputs and the tab order at every step.
void AppShell::onControllerTick(double value)
{
    _sidebarController = value;
    // Only the sidebar's box and the sidebar follow a tick.
    if (m_wideSidebar)
        m_wideSidebar->setProgress(_sidebarCollapsed, sidebarProgress());
    layoutChildren();
}

// Places the children by hand, as the shell has no layout object of its own. It is cheap enough to
// run on every resize and animation step because it only sets geometry.
void AppShell::layoutChildren()
{
    const QRect area = rect();
    if (m_wideLayout && m_sidebarBox) {
        // Eased progress 0 gives the rail's width, 1 the full width and 0.5 the midpoint; the page
        // takes what is left.
        const int boxWidth = qRound(railWidth + (sidebarWidth - railWidth) * sidebarProgress());
        m_sidebarBox->setGeometry(0, 0, boxWidth, area.height());
        // Laid out at the full width and clipped by its box.
        m_wideSidebar->setGeometry(0, 0, sidebarWidth, area.height());
        if (m_page)
            m_page->setGeometry(boxWidth, 0, std::max(0, area.width() - boxWidth), area.height());
    } else {
        if (m_topBar)
            m_topBar->setGeometry(0, 0, area.width(), topBarHeight);
        // Limited to zero, so a window shorter than the top bar does not give the page a negative
        // height.
        if (m_page)
            m_page->setGeometry(0, topBarHeight, area.width(), std::max(0, area.height() - topBarHeight));
        if (m_drawer && m_drawer->isOpen())
            m_drawer->setGeometry(area);
    }
    // Pages built after the message must not cover it.
    if (!m_snackBar->isHidden())
        m_snackBar->raise();
}

void AppShell::resizeEvent(QResizeEvent *event)
{
    SignedInContent::resizeEvent(event);
    // Only crossing the width limit needs a rebuild; any other resize just moves the children.
    if (isWide() != m_wideLayout)
        rebuild();
    else
        layoutChildren();
}

} // namespace kav
