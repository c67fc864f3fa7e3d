#pragma once

#include "app/signed_in_content.h"
#include "core/auth/auth_user.h"
#include "core/database/schema/reference_tables.h"
#include "core/support/later_pass.h"
#include "features/attendance/attendance_scope.h"
#include "features/shell/app_section.h"
#include "features/shell/background_work.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class QLabel;
class QToolButton;
class QVariantAnimation;

namespace kav {

class ClockTimer;
class LocalBackupService;
class ProviderScope;
class ShellDrawer;
class SnackBarHost;
class Sidebar;
template <typename T> class StreamProvider;

// The frame of the application while a user is signed in: one page at a time,
// chosen by the current section, next to the sidebar on wide windows or under a
// top bar with the sidebar in a drawer on narrow ones. It owns the selected
// branch's restore and corrections and the background work (silent backup,
// synchronisation and user refresh; the forced backup).
class AppShell : public SignedInContent {
    Q_OBJECT
public:
    static constexpr int wideMinWidth = 900;
    static constexpr int railWidth = 72;
    static constexpr int sidebarWidth = 180;
    static constexpr int drawerWidth = 240;
    static constexpr int topBarHeight = 56;
    static constexpr int sidebarAnimationMs = 280;
    static constexpr qint64 firstSyncDelayMs = 2'000;
    // The first run waits while home reads its first figures (the backup's copy of the
    // whole file and the synchronisation would compete with that cold read), up to this.
    static constexpr qint64 firstSyncLatestMs = 30'000;
    static constexpr qint64 syncIntervalMs = 120'000;
    static constexpr qint64 backupIntervalMs = 300'000;
    static constexpr qint64 backupMessageMs = 4'000;
    static inline const QString backupFailedMessage = QStringLiteral(
        "Cihaz yedeği alınamadı. Depolama alanını ve uygulama klasörünün yazma izinlerini kontrol edin.");

    // `arguments.scope` is required: its database, selected branch and clock.
    explicit AppShell(SignedInArguments arguments, BackgroundWork background = {}, QWidget *parent = nullptr);
    ~AppShell() override;

    // The application root rebuilt the shell with another user object.
    void setUser(const AuthUser &user) override;
    // The courses of the attendance menu (the destinations' provider feeds them);
    // none while they load.
    void setAttendanceDestinations(std::optional<std::vector<AttendanceDestination>> destinations);

    const AuthUser &currentUser() const { return _currentUser; }
    AppSection section() const { return _section; }
    const std::optional<AttendanceScope> &attendanceScope() const { return _attendanceScope; }
    bool attendanceMenuOpen() const { return _attendanceMenuOpen; }
    bool sidebarCollapsed() const { return _sidebarCollapsed; }
    // The expansion the sidebar follows (eased controller value).
    double sidebarProgress() const;
    bool isWide() const { return width() >= wideMinWidth; }
    bool isSyncing() const { return _syncing; }
    const std::optional<QString> &lastBackupError() const { return _lastBackupError; }
    // The branches offered to the user and the id the sidebar shows.
    std::vector<db::Branche> branchList() const;
    QString effectiveBranchId() const;
    // The page of the current section.
    QWidget *page() const { return m_page; }
    // The sidebar of the current layout (the drawer's on narrow windows).
    Sidebar *sidebar() const;
    bool isDrawerOpen() const;
    void openDrawer();
    void closeDrawer();

    // The application lifecycle: a resume runs the silent synchronisation.
    void didChangeAppLifecycleState(Qt::ApplicationState state);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    friend struct AppShellTestAccess;

    std::vector<MenuItem> _items() const;
    // The section's page, made inside the shell: made elsewhere and moved in, it would be
    // styled twice.
    QWidget *_page();
    void revealPage();
    void _select(AppSection section);
    void _selectAttendance(std::optional<AttendanceScope> scope);
    void _toggleAttendance();
    void _toggleSidebar();
    void _acceptUser(const AuthUser &user);
    void _selectBranch(const QString &branchId);
    QCoro::Task<> _syncSilently();
    QCoro::Task<> _restoreBranch();
    void runSilently();
    void forceBackup();
    // Starts the first silent run once it is due and home's first figures do not wait for it.
    void startFirstRunWhenFree();

    // Re-derives what the screen shows from the state (the shell's "build").
    void rebuild();
    void layoutChildren();
    void ensureLayoutMode();
    void updatePage();
    void updateSidebars();
    void updateTopBar();
    void showSnackBar(const QString &text);
    // Tab follows the screen: the sidebar or top bar, then the page.
    void orderFocus();
    // The page's first control, else the current section's entry or the drawer button.
    void focusFirstControl();
    void onControllerTick(double value);

    SignedInArguments m_arguments;
    BackgroundWork m_background;
    ProviderScope *m_scope;

    AuthUser _currentUser;
    AppSection _section = AppSection::home;
    std::optional<AttendanceScope> _attendanceScope;
    bool _attendanceMenuOpen = false;
    bool _sidebarCollapsed = false;
    // 0 (rail) to 1 (expanded); the sidebar follows its ease-in-out cubic curve.
    double _sidebarController = 1.0;
    QVariantAnimation *m_sidebarAnimation;
    LocalBackupService *_localBackup = nullptr;
    ClockTimer *_firstSyncTimer = nullptr;
    ClockTimer *_firstSyncLatestTimer = nullptr;
    bool _firstRunDue = false;
    bool _firstRunStarted = false;
    bool _homeFiguresSettled = false;
    ClockTimer *_syncTimer = nullptr;
    ClockTimer *_backupTimer = nullptr;
    std::optional<QString> _lastBackupError;
    bool _syncing = false;

    StreamProvider<std::vector<db::Branche>> *m_branches = nullptr;
    std::optional<std::vector<AttendanceDestination>> m_destinations;
    // The stored branch has been restored (or its read failed).
    bool m_branchRestored = false;
    Qt::ApplicationState m_lifecycleState;

    // Narrow: top bar, drawer. Wide: the sidebar's box.
    bool m_wideLayout = true;
    bool m_layoutBuilt = false;
    QWidget *m_sidebarBox = nullptr;
    Sidebar *m_wideSidebar = nullptr;
    QWidget *m_topBar = nullptr;
    QLabel *m_topTitle = nullptr;
    ShellDrawer *m_drawer = nullptr;
    QToolButton *m_drawerButton = nullptr;
    QToolButton *m_profileButton = nullptr;
    // The other layout's chrome, hidden: a window widened and narrowed again builds and
    // styles no sidebar or top bar anew.
    struct WideChrome {
        QWidget *box = nullptr;
        Sidebar *sidebar = nullptr;
    } m_keptWide;
    struct NarrowChrome {
        QWidget *topBar = nullptr;
        QLabel *title = nullptr;
        ShellDrawer *drawer = nullptr;
        QToolButton *drawerButton = nullptr;
        QToolButton *profileButton = nullptr;
    } m_keptNarrow;
    bool m_firstFocusDone = false;
    bool m_refocusChrome = false;
    // The page that went had the focus: the new page's first control takes it.
    bool m_refocusPage = false;
    // Where the focus was when the session check covered the shell.
    QPointer<QWidget> m_focusBeforeCover;
    // The current section's page, and the page on screen: they differ for the one turn
    // between a page's build and its showing.
    QPointer<QWidget> m_page;
    QPointer<QWidget> m_shownPage;
    LaterPass m_revealTimer{this, [this] { revealPage(); }};
    QString m_pageKey;
    SnackBarHost *m_snackBar;
};

} // namespace kav
