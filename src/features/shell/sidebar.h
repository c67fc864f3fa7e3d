#pragma once

#include "core/auth/auth_user.h"
#include "core/database/schema/reference_tables.h"
#include "features/attendance/attendance_scope.h"
#include "features/shell/app_section.h"
#include "features/shell/sidebar_parts.h"

#include <QAbstractButton>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QScrollArea;
class QScrollBar;
class QVBoxLayout;

namespace kav {

class SidebarNameTag;

// The user's name and the way to the profile page; on the rail an avatar with the initials.
class SidebarUserBlock : public QAbstractButton {
    Q_OBJECT
public:
    explicit SidebarUserBlock(QWidget *parent = nullptr);
    void setUser(const QString &fullName, const QString &initials);
    void setCollapsed(bool collapsed, int expandedWidth);
    SidebarCrossFade *crossFade() const { return m_fade; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    SidebarCrossFade *m_fade;
    SidebarNameTag *m_nameTag;
    QLabel *m_avatar;
};

// The shell's navigation column. It holds no state: every input comes from the
// shell and every action calls back into it.
class Sidebar : public QWidget {
    Q_OBJECT
public:
    // Decodes the maker's logo for the sidebar on a pool thread, at the screens' pixel ratio.
    static void readMakerLogoAhead(qreal ratio);

    struct Inputs {
        AppSection section = AppSection::home;
        std::function<void(AppSection)> onSelect;
        std::vector<MenuItem> items;
        AuthUser user;
        std::function<QCoro::Task<>()> onLogout;
        bool collapsed = false;
        double progress = 1;
        double width = 180;
        std::vector<db::Branche> branches;
        QString selectedBranchId;
        std::function<void(const QString &)> onSelectBranch;
        // None in the drawer: no collapse entry.
        std::function<void()> onToggleSidebar;
        std::vector<AttendanceDestination> attendanceDestinations;
        std::optional<AttendanceScope> attendanceScope;
        bool attendanceMenuOpen = false;
        std::function<void()> onToggleAttendance;
        std::function<void(std::optional<AttendanceScope>)> onSelectAttendance;
    };

    explicit Sidebar(QWidget *parent = nullptr);

    void setInputs(Inputs inputs);
    // One animation tick: only the expansion changes.
    void setProgress(bool collapsed, double progress);
    const Inputs &inputs() const { return m_inputs; }

    // The first characters of the first two words of the name, in upper case.
    static QString _initials(const QString &fullName);
    // Labels are invisible below 55 % expansion and fade in over the last 45 %.
    static double _sidebarLabelOpacity(double t);

    SidebarBranchPicker *branchPicker() const { return m_branchPicker; }
    AttendanceSidebarMenu *attendanceMenu() const { return m_attendance; }
    SidebarUserBlock *userBlock() const { return m_user; }
    SidebarTile *toggleTile() const { return m_toggle; }
    SidebarTile *logoutTile() const { return m_logout; }
    SidebarCrossFade *credits() const { return m_credits; }
    // The menu's tiles other than the attendance entry, in order.
    std::vector<SidebarTile *> menuTiles() const;
    // The entry of the current section (the attendance entry for attendance), if shown.
    SidebarTile *selectedEntry() const;
    // The controls in the order Tab visits them: collapse, user block, branch picker,
    // menu entries top to bottom, sign-out. Hidden ones and those that take no focus
    // are in the list too; Tab passes them by.
    std::vector<QWidget *> tabOrder() const;
    // The column scrolls as one when the window is too low for it.
    QScrollArea *scrollArea() const { return m_outer; }
    QScrollBar *scrollBar() const { return m_scrollBar; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuildMenu();
    void placeScrollBar();
    void applyProgress();
    void applyLogo();
    QWidget *buildExpandedCredits();
    QWidget *buildCollapsedCredits();

    Inputs m_inputs;
    std::vector<MenuItem> m_builtItems;
    QScrollArea *m_outer;
    QWidget *m_content;
    QScrollBar *m_scrollBar;
    QVBoxLayout *m_layout;
    QLabel *m_logo;
    // The height and pixel ratio the logo was last scaled to.
    int m_logoHeight = -1;
    qreal m_logoRatio = 0;
    SidebarTile *m_toggle;
    SidebarUserBlock *m_user;
    SidebarBranchPicker *m_branchPicker;
    QWidget *m_menu;
    QVBoxLayout *m_menuLayout;
    std::vector<std::pair<AppSection, SidebarTile *>> m_tiles;
    AttendanceSidebarMenu *m_attendance;
    SidebarTile *m_logout;
    QWidget *m_divider;
    SidebarCrossFade *m_credits;
};

} // namespace kav
