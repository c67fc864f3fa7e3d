#pragma once

#include "features/attendance/attendance_scope.h"
#include "features/shell/shell_icons.h"

#include <QAbstractButton>
#include <QColor>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace kav {

// Colours of the dark sidebar, all taken from the theme.
namespace sidebarColors {
QColor background();
QColor backgroundEnd();
QColor selectedTint();
QColor utilityTint();
QColor hoverTint();
QColor accent();
QColor icon();
QColor text();
QColor selectedText();
QColor utilityText();
QColor danger();
QColor divider();
QColor scrollHandle();
} // namespace sidebarColors

// Platform setting: animations are off (the sidebar then jumps, cross-fades switch at once).
bool sidebarAnimationsDisabled();

// Type, icon and spacing of one kind of sidebar row.
struct SidebarRowStyle {
    int fontSize;
    int iconSize;
    int iconLeft;
    int labelLeft;
    int verticalPadding;
    QFont::Weight weight;

    static SidebarRowStyle regular();
    static SidebarRowStyle utility();
    static SidebarRowStyle subEntry();
    static SidebarRowStyle branchPicker();
};

// The icon and label of an entry, placed by the expansion: on the rail the icon is
// centred in a 52-pixel column and the label has faded out.
struct SidebarRow {
    QString label;
    ShellIcon icon;
    double progress = 1;
    double width = 180;
    SidebarRowStyle style = SidebarRowStyle::regular();
    QColor iconColor;
    QColor labelColor;
    bool rotateIcon = false;
    std::optional<ShellIcon> trailingIcon;

    int height(const QFont &font) const;
    double iconX() const;
    double labelWidth() const;
    double trailingX() const;
    // Paints into `rect` (the row's own box), clipped to it.
    void paint(QPainter &painter, const QRect &rect, const QFont &font) const;
};

// One entry of the sidebar: a button that draws a SidebarRow on its tint.
class SidebarTile : public QAbstractButton {
    Q_OBJECT
public:
    struct Inputs {
        ShellIcon icon = ShellIcon::home;
        QString label;
        double progress = 1;
        double width = 180;
        bool selected = false;
        bool utility = false;
        bool rotateIcon = false;
        std::optional<QColor> color;
        bool subEntry = false;
        std::optional<ShellIcon> trailingIcon;

        static Inputs of(ShellIcon icon, const QString &label)
        {
            Inputs in;
            in.icon = icon;
            in.label = label;
            return in;
        }
    };

    explicit SidebarTile(Inputs inputs, QWidget *parent = nullptr);

    const Inputs &inputs() const { return m_inputs; }
    void setInputs(Inputs inputs);
    void setProgress(double progress);
    void setSelected(bool selected);
    void setLabel(const QString &label);
    bool isSelected() const { return m_inputs.selected; }
    // The width of the painted tint: 52 pixels on the rail, whatever the row's width.
    int paintedWidth() const;
    // The row as drawn now.
    SidebarRow row() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QColor targetTint() const;
    void animateTint();
    void applyAccessibility();

    Inputs m_inputs;
    bool m_hovered = false;
    bool m_keyboardFocus = false;
    QColor m_tint;
    QVariantAnimation *m_tintAnimation;
};

// Two variants of a block: the expanded one laid out at a fixed width and clipped
// (its text does not reflow while the box narrows), the collapsed one in a
// 52-pixel box; a cross-fade of 280 ms between them.
class SidebarCrossFade : public QWidget {
    Q_OBJECT
public:
    SidebarCrossFade(QWidget *expanded, QWidget *collapsed, QWidget *parent = nullptr);

    void setCollapsed(bool collapsed);
    void setExpandedWidth(int width);
    bool isCollapsed() const { return m_collapsed; }
    QWidget *expanded() const { return m_expanded; }
    QWidget *collapsedVariant() const { return m_collapsedWidget; }
    // 0: the expanded variant; 1: the collapsed one.
    double position() const { return m_position; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void apply();

    QWidget *m_expanded;
    QWidget *m_collapsedWidget;
    QGraphicsOpacityEffect *m_expandedOpacity;
    QGraphicsOpacityEffect *m_collapsedOpacity;
    QVariantAnimation *m_animation;
    bool m_collapsed = false;
    double m_position = 0;
    int m_expandedWidth = 148;
};

// The branch picker: a row with a location pin and the selected branch's name; a
// menu of every branch when there are two or more.
class SidebarBranchPicker : public QAbstractButton {
    Q_OBJECT
public:
    struct Branch {
        QString id;
        QString name;
    };

    explicit SidebarBranchPicker(QWidget *parent = nullptr);

    void setBranches(std::vector<Branch> branches, const QString &selectedId);
    void setGeometryInputs(double progress, double width);
    std::function<void(const QString &)> onSelectBranch;

    // The name of the selected branch, else "Şube seçin".
    static QString _selectedBranchName(const std::vector<Branch> &branches, const QString &selectedId);
    QString faceText() const { return _selectedBranchName(m_branches, m_selectedId); }
    // The menu as last opened (none before).
    QMenu *menu() const { return m_menu; }
    void openMenu();
    // The width of the painted face: 52 pixels on the rail.
    int paintedWidth() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    SidebarRow row() const;

    std::vector<Branch> m_branches;
    QString m_selectedId;
    double m_progress = 1;
    double m_width = 180;
    bool m_hovered = false;
    QPointer<QMenu> m_menu;
};

// The "Yoklama" entry with its courses: an inline list that opens and closes, or on
// the rail at rest a pop-up menu of the courses.
class AttendanceSidebarMenu : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        std::vector<AttendanceDestination> destinations;
        std::optional<AttendanceScope> scope;
        bool inAttendance = false;
        bool open = false;
        bool collapsed = false;
        double progress = 1;
        double width = 180;
        std::function<void()> onToggle;
        std::function<void(std::optional<AttendanceScope>)> onSelect;
    };

    explicit AttendanceSidebarMenu(QWidget *parent = nullptr);

    void setInputs(Inputs inputs);
    void setProgress(bool collapsed, double progress);
    const Inputs &inputs() const { return m_inputs; }

    // The label of a course: its name, " Yoklaması" and " (Arşiv)" when archived.
    static QString destinationLabel(const AttendanceDestination &destination);
    // The rail's pop-up is offered (collapsed and at rest).
    bool offersPopup() const { return m_inputs.collapsed && m_inputs.progress == 0; }
    SidebarTile *tile() const { return m_tile; }
    QWidget *list() const { return m_list; }
    std::vector<SidebarTile *> entries() const { return m_entries; }
    // The rail's pop-up menu as last opened (none before).
    QMenu *popupMenu() const { return m_popup; }
    void openPopup();
    // Chooses a pop-up item by its value: "courses" or a scope's key.
    void choosePopupValue(const QString &value);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuildEntries();
    void updateTile();
    void updateEntries();
    void place();
    int listFullHeight() const;

    Inputs m_inputs;
    SidebarTile *m_tile;
    QWidget *m_list;
    std::vector<SidebarTile *> m_entries;
    std::vector<AttendanceDestination> m_builtFor;
    QVariantAnimation *m_openAnimation;
    double m_openFactor = 0;
    QPointer<QMenu> m_popup;
};

} // namespace kav
