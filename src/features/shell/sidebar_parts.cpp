/*
 * Draws the sidebar's building blocks and moves them between the wide column and the 52-pixel
 * rail. A progress value, 1 when wide and 0 on the rail, is pushed in from outside; tiles and the
 * branch picker turn their state into a SidebarRow, which works out the geometry and paints icon
 * and label. Choices leave through callbacks, and the new selection comes back through
 * setInputs(), setSelected() or setBranches(). SidebarCrossFade runs on its own animation instead
 * and swaps two whole widgets. AttendanceSidebarMenu joins a tile with a folding list of
 * sub-entries, replaced by a pop-up menu on the rail.
 */
#include "features/shell/sidebar_parts.h"

#include "core/widgets/theme.h"
#include "features/shell/sidebar_accessibility.h"

#include <QAccessible>
#include <QApplication>
#include <QEasingCurve>
#include <QFocusEvent>
#include <QGraphicsOpacityEffect>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace kav {

namespace sidebarColors {
QColor background()
{
    return QColor::fromRgba(colors::windowBackground);
}
QColor backgroundEnd()
{
    return QColor::fromRgba(colors::titleBarEnd);
}
// The tints are translucent, so the column's background shows through them.
QColor selectedTint()
{
    QColor c = QColor::fromRgba(colors::indigo500);
    c.setAlphaF(0.24f);
    return c;
}
QColor utilityTint()
{
    QColor c = QColor::fromRgba(colors::slate50);
    c.setAlphaF(0.05f);
    return c;
}
QColor hoverTint()
{
    QColor c = QColor::fromRgba(colors::slate50);
    c.setAlphaF(0.08f);
    return c;
}
QColor accent()
{
    return QColor::fromRgba(colors::indigo500).lighter(135);
}
QColor icon()
{
    return QColor::fromRgba(colors::slate400);
}
QColor text()
{
    return QColor::fromRgba(colors::slate300);
}
QColor selectedText()
{
    return QColor::fromRgba(colors::titleText);
}
QColor utilityText()
{
    return QColor::fromRgba(colors::slate400);
}
QColor danger()
{
    return QColor::fromRgba(colors::red500).lighter(130);
}
QColor divider()
{
    QColor c = QColor::fromRgba(colors::slate50);
    c.setAlphaF(0.10f);
    return c;
}
QColor scrollHandle()
{
    QColor c = QColor::fromRgba(colors::slate50);
    c.setAlphaF(0.32f);
    return c;
}
} // namespace sidebarColors

// Follows the platform's switch for interface effects. When it is off, the widgets below jump to
// the end value instead of starting an animation.
bool sidebarAnimationsDisabled()
{
    return !QApplication::isEffectEnabled(Qt::UI_General);
}

namespace {

constexpr int kCrossFadeMs = 280;
constexpr int kTintMs = 200;
constexpr int kListMs = 180;
// Width of the rail's visible column, in which icons are centred. The paintedWidth() methods write
// the same 52 out, so the two have to change together.
constexpr int kRailColumn = 52;

// Maps the last 45 % of the expansion to 0..1: 0.55 gives 0, 0.775 gives 0.5 and 1 gives 1. The
// clamp keeps lower progress at 0 instead of a negative opacity.
double labelOpacity(double t)
{
    return std::clamp((t - 0.55) / 0.45, 0.0, 1.0);
}

} // namespace

// ---- SidebarRowStyle / SidebarRow ----

SidebarRowStyle SidebarRowStyle::regular()
{
    return {typeSize::body, 20, 14, 48, 11, QFont::Medium};
}
SidebarRowStyle SidebarRowStyle::utility()
{
    return {13, 18, 15, 46, 8, QFont::Medium};
}
SidebarRowStyle SidebarRowStyle::subEntry()
{
    return {13, 16, 30, 54, 7, QFont::Medium};
}
SidebarRowStyle SidebarRowStyle::branchPicker()
{
    return {13, 18, 15, 46, 9, QFont::DemiBold};
}

// The row is as high as the taller of icon and text line, plus padding above and below. With font
// size 13, icon 18, padding 8 and no text scaling, the text needs 18.2, rounded up to 19, so the
// row is 35 pixels high. A font without a pixel size counts as unscaled.
int SidebarRow::height(const QFont &font) const
{
    // The platform's text scaling shows in the widget font's size.
    const double scale = font.pixelSize() > 0 ? font.pixelSize() / double(typeSize::body) : 1.0;
    const double text = 1.4 * style.fontSize * scale;
    return int(std::ceil(std::max<double>(style.iconSize, text))) + 2 * style.verticalPadding;
}

// Slides the icon from its place in the wide row to the centre of the rail. An icon of 20 pixels
// with a left edge of 14 ends at 26 - 10 = 16 when progress is 0.
double SidebarRow::iconX() const
{
    const double left = style.iconLeft;
    return left + (kRailColumn / 2.0 - style.iconSize / 2.0 - left) * (1.0 - progress);
}

// Uses the full sidebar width, not the current one, so the text is not elided anew while the
// column moves. At width 180 and a label start of 48, the label gets 90 pixels, or 72 with a
// trailing icon; it then ends at 120, four pixels before trailingX() at 124. A very narrow width
// gives 0, never a negative box.
double SidebarRow::labelWidth() const
{
    return std::max(0.0, width - 32 - style.labelLeft - (trailingIcon ? 28 : 10));
}

double SidebarRow::trailingX() const
{
    return width - 32 - 24;
}

// Paints at full-width positions and relies on the clip to rect for whatever does not fit. The
// outer save and restore return the painter to the caller without the clip, opacity, font and pen
// set here.
void SidebarRow::paint(QPainter &painter, const QRect &rect, const QFont &baseFont) const
{
    painter.save();
    painter.setClipRect(rect);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF iconBox(rect.x() + iconX(), rect.y() + (rect.height() - style.iconSize) / 2.0, style.iconSize,
                         style.iconSize);
    if (rotateIcon) {
        // Turns the icon about its own centre, from upright when expanded to 180 degrees on the
        // rail. The inner save and restore keep the label from turning with it.
        painter.save();
        painter.translate(iconBox.center());
        painter.rotate((1.0 - progress) * 180.0);
        painter.translate(-iconBox.center());
        paintShellIcon(painter, icon, iconBox, iconColor);
        painter.restore();
    } else {
        paintShellIcon(painter, icon, iconBox, iconColor);
    }
    const double opacity = labelOpacity(progress);
    // On the rail and up to 55 % expansion, neither the label nor the trailing icon is painted,
    // which also skips the font and eliding work.
    if (opacity > 0) {
        painter.setOpacity(opacity);
        QFont font = Theme::font(style.fontSize, style.weight);
        // Applies the same text scale as height(), so the text fits the row height computed there.
        // With a base font at 1.5 times the body size, size 13 becomes 19.5 and rounds to 20.
        if (baseFont.pixelSize() > 0 && baseFont.pixelSize() != typeSize::body)
            font.setPixelSize(qRound(style.fontSize * baseFont.pixelSize() / double(typeSize::body)));
        painter.setFont(font);
        painter.setPen(labelColor);
        const QRectF labelBox(rect.x() + style.labelLeft, rect.y(), labelWidth(), rect.height());
        const QString text = QFontMetrics(font).elidedText(label, Qt::ElideRight, int(labelBox.width()));
        painter.drawText(labelBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
        if (trailingIcon) {
            const QRectF box(rect.x() + trailingX(), rect.y() + (rect.height() - 16) / 2.0, 16, 16);
            paintShellIcon(painter, *trailingIcon, box, sidebarColors::icon());
        }
    }
    painter.restore();
}

// ---- SidebarTile ----

SidebarTile::SidebarTile(Inputs inputs, QWidget *parent)
    : QAbstractButton(parent)
    , m_inputs(std::move(inputs))
    , m_tintAnimation(new QVariantAnimation(this))
{
    installSidebarAccessibility();
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    m_tintAnimation->setDuration(kTintMs);
    connect(m_tintAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_tint = value.value<QColor>();
        update();
    });
    // The first tint is set directly, so a tile created as selected does not fade in.
    m_tint = targetTint();
    applyAccessibility();
}

void SidebarTile::setInputs(Inputs inputs)
{
    // Both comparisons need the old inputs and must come before the move overwrites them.
    const bool tintChanges = inputs.selected != m_inputs.selected || inputs.utility != m_inputs.utility;
    const bool selectionChanges = inputs.selected != m_inputs.selected;
    m_inputs = std::move(inputs);
    applyAccessibility();
    // Sent after m_inputs is replaced, because assistive tools react by reading the tile's state
    // again.
    if (selectionChanges)
        notifySelectionChanged(this);
    if (tintChanges)
        animateTint();
    updateGeometry();
    update();
}

// Called on each step of the sidebar's expansion. The size hint does not depend on progress, so a
// repaint is enough and no layout pass is requested.
void SidebarTile::setProgress(double progress)
{
    if (m_inputs.progress == progress)
        return;
    m_inputs.progress = progress;
    update();
}

void SidebarTile::setSelected(bool selected)
{
    if (m_inputs.selected == selected)
        return;
    m_inputs.selected = selected;
    applyAccessibility();
    notifySelectionChanged(this);
    // Also takes care of the repaint, either at once or with the animation's ticks.
    animateTint();
}

// Width of the visible box: 52 on the rail and the sidebar's width less 20 when expanded. At width
// 180, progress 0.5 gives 52 + 108 * 0.5 = 106. It is capped at the widget's real width. The
// accessibility code uses it for the tile's place on screen.
int SidebarTile::paintedWidth() const
{
    return int(std::min<double>(width(), 52 + (m_inputs.width - 72) * m_inputs.progress));
}

void SidebarTile::setLabel(const QString &label)
{
    if (m_inputs.label == label)
        return;
    m_inputs.label = label;
    applyAccessibility();
    update();
}

// Overwrites the tool tip with the label each time, so a caller wanting another tip must set it
// after setInputs(), as AttendanceSidebarMenu::updateTile() does.
void SidebarTile::applyAccessibility()
{
    setText(m_inputs.label);
    setToolTip(m_inputs.label);
    setAccessibleName(m_inputs.label);
}

// Selection takes precedence over the faint standing tint of utility entries.
QColor SidebarTile::targetTint() const
{
    if (m_inputs.selected)
        return sidebarColors::selectedTint();
    if (m_inputs.utility)
        return sidebarColors::utilityTint();
    return QColor(Qt::transparent);
}

void SidebarTile::animateTint()
{
    const QColor target = targetTint();
    // Stopping leaves m_tint at the colour reached so far, so a quick change of selection
    // continues from there without a jump.
    m_tintAnimation->stop();
    if (sidebarAnimationsDisabled() || !isVisible()) {
        m_tint = target;
        update();
        return;
    }
    // Qt::transparent is black with alpha 0. Starting from it would pass through dark shades, so a
    // fade-in starts from the target's own colour at alpha 0 and changes the alpha alone.
    m_tintAnimation->setStartValue(m_tint.alpha() == 0 ? QColor(target.red(), target.green(), target.blue(), 0)
                                                       : m_tint);
    m_tintAnimation->setEndValue(target);
    m_tintAnimation->start();
}

// Translates the tile's inputs into a drawable row. A sub-entry's style wins over the utility
// style, and an explicit colour replaces both icon and label colour, even on a selected tile.
SidebarRow SidebarTile::row() const
{
    SidebarRow r;
    r.label = m_inputs.label;
    r.icon = m_inputs.icon;
    r.progress = m_inputs.progress;
    r.width = m_inputs.width;
    r.style = m_inputs.subEntry  ? SidebarRowStyle::subEntry()
              : m_inputs.utility ? SidebarRowStyle::utility()
                                 : SidebarRowStyle::regular();
    r.rotateIcon = m_inputs.rotateIcon;
    r.trailingIcon = m_inputs.trailingIcon;
    if (m_inputs.color) {
        r.iconColor = *m_inputs.color;
        r.labelColor = *m_inputs.color;
    } else {
        r.iconColor = m_inputs.selected ? sidebarColors::accent() : sidebarColors::icon();
        r.labelColor = m_inputs.selected  ? sidebarColors::selectedText()
                       : m_inputs.utility ? sidebarColors::utilityText()
                                          : sidebarColors::text();
    }
    return r;
}

// The width comes from the full sidebar width, so the layout keeps a stable row while
// paintedWidth() shrinks the visible box.
QSize SidebarTile::sizeHint() const
{
    return {int(m_inputs.width - 20), row().height(font())};
}

void SidebarTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Hover brightens an existing tint and gives an untinted tile the hover colour. A selected or
    // disabled tile does not react to it.
    QColor fill = m_tint;
    if (m_hovered && !m_inputs.selected && isEnabled())
        fill = fill.alpha() > 0 ? fill.lighter(120) : sidebarColors::hoverTint();
    // The tint follows the visible part of the column: 52 pixels on the rail.
    const QRectF box = QRectF(0, 0, paintedWidth(), height()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (fill.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(box, radius::medium + 2, radius::medium + 2);
    }
    if (hasFocus() && m_keyboardFocus) {
        painter.setPen(QPen(sidebarColors::accent(), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, radius::medium + 2, radius::medium + 2);
    }
    // The row goes on last, so icon and label lie above tint and focus ring. It gets the whole
    // widget as its clip, not the narrower box.
    row().paint(painter, rect(), font());
}

void SidebarTile::focusInEvent(QFocusEvent *event)
{
    // The ring marks keyboard navigation only.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void SidebarTile::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SidebarTile::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// ---- SidebarCrossFade ----

SidebarCrossFade::SidebarCrossFade(QWidget *expanded, QWidget *collapsed, QWidget *parent)
    : QWidget(parent)
    , m_expanded(expanded)
    , m_collapsedWidget(collapsed)
    , m_expandedOpacity(new QGraphicsOpacityEffect(this))
    , m_collapsedOpacity(new QGraphicsOpacityEffect(this))
    , m_animation(new QVariantAnimation(this))
{
    // Taking over a widget with setParent() hides it; the apply() at the end of the constructor
    // shows the variant that belongs to the current position.
    expanded->setParent(this);
    collapsed->setParent(this);
    expanded->setGraphicsEffect(m_expandedOpacity);
    collapsed->setGraphicsEffect(m_collapsedOpacity);
    m_animation->setDuration(kCrossFadeMs);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        // The position runs from 0 for the expanded variant to 1 for the collapsed one.
        m_position = value.toDouble();
        apply();
    });
    apply();
}

void SidebarCrossFade::setCollapsed(bool collapsed)
{
    if (m_collapsed == collapsed)
        return;
    m_collapsed = collapsed;
    m_animation->stop();
    const double target = collapsed ? 1.0 : 0.0;
    // An invisible widget takes the end position at once, so it does not appear halfway through a
    // fade.
    if (sidebarAnimationsDisabled() || !isVisible()) {
        m_position = target;
        apply();
        return;
    }
    m_animation->setStartValue(m_position);
    m_animation->setEndValue(target);
    // A reversal takes only the time for the remaining distance: turning back at 0.25 lasts 280 *
    // 0.25 + 1 = 71 ms. The added millisecond keeps the duration above zero.
    m_animation->setDuration(int(kCrossFadeMs * std::abs(target - m_position)) + 1);
    m_animation->start();
}

void SidebarCrossFade::setExpandedWidth(int width)
{
    if (m_expandedWidth == width)
        return;
    m_expandedWidth = width;
    apply();
}

// Blends the sizes of both variants so that the surrounding layout moves smoothly. The position is
// linear and eased here: at 0.25 the curve gives 0.0625, so heights of 100 and 40 yield 96.25,
// rounded to 96.
QSize SidebarCrossFade::sizeHint() const
{
    // heightForWidth() is not positive for a widget whose height does not depend on its width; the
    // size hint serves then.
    const int expandedHeight = m_expanded->heightForWidth(m_expandedWidth) > 0
                                   ? m_expanded->heightForWidth(m_expandedWidth)
                                   : m_expanded->sizeHint().height();
    const int collapsedHeight = m_collapsedWidget->sizeHint().height();
    const double t = QEasingCurve(QEasingCurve::InOutCubic).valueForProgress(m_position);
    const int height = qRound(expandedHeight + (collapsedHeight - expandedHeight) * t);
    const int width = qRound(m_expandedWidth + (kRailColumn - m_expandedWidth) * t);
    return {width, height};
}

void SidebarCrossFade::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    apply();
}

// Brings opacity, visibility and geometry in line with m_position. Between 0.45 and 0.55 both
// variants are hidden, so the two never overlap. Hiding a faded variant matters because a widget
// at opacity 0 would still take clicks and focus.
void SidebarCrossFade::apply()
{
    // The expanded variant fades over the first 45 %, the collapsed one over the last 45 %.
    const double expandedOpacity = 1.0 - std::clamp(m_position / 0.45, 0.0, 1.0);
    const double collapsedOpacity = std::clamp((m_position - 0.55) / 0.45, 0.0, 1.0);
    m_expandedOpacity->setOpacity(expandedOpacity);
    m_collapsedOpacity->setOpacity(collapsedOpacity);
    m_expanded->setVisible(expandedOpacity > 0);
    m_collapsedWidget->setVisible(collapsedOpacity > 0);
    const int expandedHeight = m_expanded->heightForWidth(m_expandedWidth) > 0
                                   ? m_expanded->heightForWidth(m_expandedWidth)
                                   : m_expanded->sizeHint().height();
    // Centred in the row, which is 12 pixels wider than the expanded variant.
    m_expanded->setGeometry(6, 0, m_expandedWidth, expandedHeight);
    // Both variants keep their own full size during the fade instead of being squeezed;
    // updateGeometry() then makes the layout read the blended size hint.
    m_collapsedWidget->setGeometry(0, 0, kRailColumn, m_collapsedWidget->sizeHint().height());
    updateGeometry();
}

// ---- SidebarBranchPicker ----

SidebarBranchPicker::SidebarBranchPicker(QWidget *parent)
    : QAbstractButton(parent)
{
    installSidebarAccessibility();
    setObjectName(QStringLiteral("sidebar-branch-picker"));
    setToolTip(QStringLiteral("Şube seç"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, &SidebarBranchPicker::openMenu);
    // Starts with no branches: disabled, and with its texts already set.
    setBranches({}, {});
}

// Returns the first branch with the given id. An empty list or an id that matches nothing gives
// the prompt to choose a branch.
QString SidebarBranchPicker::_selectedBranchName(const std::vector<Branch> &branches, const QString &selectedId)
{
    for (const Branch &branch : branches) {
        if (branch.id == selectedId)
            return branch.name;
    }
    return QStringLiteral("Şube seçin");
}

void SidebarBranchPicker::setBranches(std::vector<Branch> branches, const QString &selectedId)
{
    m_branches = std::move(branches);
    m_selectedId = selectedId;
    // With a single branch there is nothing to choose, so the picker just shows its text; row()
    // leaves out the drop-down arrow by the same limit.
    setEnabled(m_branches.size() > 1);
    setText(faceText());
    setAccessibleName(QStringLiteral("Şube seç: ") + faceText());
    updateGeometry();
    update();
}

void SidebarBranchPicker::setGeometryInputs(double progress, double width)
{
    if (m_progress == progress && m_width == width)
        return;
    m_progress = progress;
    m_width = width;
    update();
}

// Builds a fresh menu for each opening, so it reflects the current branches and selection. A
// choice is only reported through onSelectBranch; the picker's own text and tick change when
// setBranches() is called with the new id.
void SidebarBranchPicker::openMenu()
{
    if (m_branches.size() < 2)
        return;
    if (m_menu)
        m_menu->deleteLater();
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("sidebar-branch-menu"));
    // popup() returns at once while the menu stays open, so the menu deletes itself on closing.
    m_menu->setAttribute(Qt::WA_DeleteOnClose);
    // Each branch 48 pixels high.
    m_menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 34px; padding: 7px 24px 7px 12px; }"));
    for (const Branch &branch : m_branches) {
        QAction *action = m_menu->addAction(branch.name);
        action->setData(branch.id);
        action->setIcon(branch.id == m_selectedId ? shellIcon(ShellIcon::check, Theme::scheme().primary) : QIcon());
        // The copy keeps the id valid if setBranches() replaces the list while the menu is open.
        const QString id = branch.id;
        connect(action, &QAction::triggered, this, [this, id] {
            if (onSelectBranch)
                onSelectBranch(id);
        });
    }
    m_menu->popup(mapToGlobal(QPoint(0, height())));
}

// Same formula as SidebarTile::paintedWidth(), so the picker's box lines up with the tiles at
// every step.
int SidebarBranchPicker::paintedWidth() const
{
    return int(std::min<double>(width(), 52 + (m_width - 72) * m_progress));
}

SidebarRow SidebarBranchPicker::row() const
{
    SidebarRow r;
    r.label = faceText();
    r.icon = ShellIcon::locationPin;
    r.progress = m_progress;
    r.width = m_width;
    r.style = SidebarRowStyle::branchPicker();
    r.iconColor = sidebarColors::accent();
    r.labelColor = sidebarColors::selectedText();
    if (m_branches.size() >= 2)
        r.trailingIcon = ShellIcon::dropDown;
    return r;
}

QSize SidebarBranchPicker::sizeHint() const
{
    return {int(m_width - 20), row().height(font())};
}

void SidebarBranchPicker::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel border on whole pixels, which keeps its straight
    // edges sharp under antialiasing.
    const QRectF box = QRectF(0, 0, paintedWidth(), height()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = sidebarColors::utilityTint();
    if (m_hovered && isEnabled())
        fill = sidebarColors::hoverTint();
    painter.setPen(QPen(sidebarColors::divider(), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, radius::medium + 2, radius::medium + 2);
    if (hasFocus()) {
        painter.setPen(QPen(sidebarColors::accent(), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, radius::medium + 2, radius::medium + 2);
    }
    row().paint(painter, rect(), font());
}

void SidebarBranchPicker::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SidebarBranchPicker::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// ---- AttendanceSidebarMenu ----

AttendanceSidebarMenu::AttendanceSidebarMenu(QWidget *parent)
    : QWidget(parent)
    , m_tile(new SidebarTile(SidebarTile::Inputs::of(ShellIcon::calendarEdit, QStringLiteral("Yoklama")), this))
    , m_list(new QWidget(this))
    , m_openAnimation(new QVariantAnimation(this))
{
    m_tile->setObjectName(QStringLiteral("sidebar-menu-attendance"));
    m_list->setObjectName(QStringLiteral("sidebar-attendance-list"));
    // On the rail at rest the entry is the pop-up menu's button: a tap, Space or an
    // assistive tool's press opens the courses; otherwise it opens or closes the list.
    connect(m_tile, &QAbstractButton::clicked, this, [this] {
        if (offersPopup())
            openPopup();
        else if (m_inputs.onToggle)
            m_inputs.onToggle();
    });
    m_openAnimation->setDuration(kListMs);
    m_openAnimation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(m_openAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_openFactor = value.toDouble();
        place();
    });
}

QString AttendanceSidebarMenu::destinationLabel(const AttendanceDestination &destination)
{
    QString label = destination.name + QStringLiteral(" Yoklaması");
    if (destination.archived)
        label += QStringLiteral(" (Arşiv)");
    return label;
}

// Entries are rebuilt only when the destinations differ from those they were built for; otherwise
// the existing tiles get new values, which keeps their focus and running tints.
void AttendanceSidebarMenu::setInputs(Inputs inputs)
{
    // Both flags compare with the previous state and have to be taken before the move.
    const bool openChanged = inputs.open != m_inputs.open;
    const bool rebuild = inputs.destinations != m_builtFor;
    m_inputs = std::move(inputs);
    if (rebuild)
        rebuildEntries();
    updateTile();
    updateEntries();
    const double target = m_inputs.open ? 1.0 : 0.0;
    // A change of the open state animates from the current factor. Other updates leave a running
    // animation alone and otherwise set the factor to its end value.
    if (openChanged && !sidebarAnimationsDisabled() && isVisible()) {
        m_openAnimation->stop();
        m_openAnimation->setStartValue(m_openFactor);
        m_openAnimation->setEndValue(target);
        m_openAnimation->start();
    } else if (m_openAnimation->state() != QAbstractAnimation::Running) {
        m_openFactor = target;
    }
    place();
}

void AttendanceSidebarMenu::setProgress(bool collapsed, double progress)
{
    if (m_inputs.collapsed == collapsed && m_inputs.progress == progress)
        return;
    m_inputs.collapsed = collapsed;
    m_inputs.progress = progress;
    updateTile();
    updateEntries();
    place();
}

// Replaces the tiles in the order of the destinations, which updateEntries() relies on to pair
// them by index. Width, progress and selection are not filled in here; setInputs() calls
// updateEntries() right afterwards.
void AttendanceSidebarMenu::rebuildEntries()
{
    for (SidebarTile *entry : m_entries)
        delete entry;
    m_entries.clear();
    m_builtFor = m_inputs.destinations;
    for (const AttendanceDestination &destination : m_inputs.destinations) {
        SidebarTile::Inputs in;
        // The archive icon comes first: an archived destination without a service id gets history,
        // not help.
        in.icon = destination.archived           ? ShellIcon::history
                  : !destination.scope.serviceId ? ShellIcon::help
                                                 : ShellIcon::book;
        in.label = destinationLabel(destination);
        in.subEntry = true;
        auto *entry = new SidebarTile(in, m_list);
        entry->setObjectName(QStringLiteral("attendance-menu-") + destination.scope.key());
        // Captured by value because the destinations are replaced by later inputs. The callback,
        // in contrast, is read from m_inputs at the click, so the latest one is called.
        const AttendanceScope scope = destination.scope;
        connect(entry, &QAbstractButton::clicked, this, [this, scope] {
            if (m_inputs.onSelect)
                m_inputs.onSelect(scope);
        });
        // A child created under a parent that is already visible stays hidden until it is shown.
        entry->show();
        m_entries.push_back(entry);
    }
}

// Starts from the tile's present inputs, so its label and icon are kept. The arrow is dropped when
// the tile offers the pop-up menu.
void AttendanceSidebarMenu::updateTile()
{
    SidebarTile::Inputs in = m_tile->inputs();
    in.progress = m_inputs.progress;
    in.width = m_inputs.width;
    in.selected = m_inputs.inAttendance;
    in.trailingIcon =
        offersPopup() ? std::nullopt : std::optional(m_inputs.open ? ShellIcon::expandLess : ShellIcon::expandMore);
    m_tile->setInputs(in);
    // Must follow setInputs(), which sets the tool tip back to the label.
    if (offersPopup())
        m_tile->setToolTip(QStringLiteral("Eğitim Yoklamaları"));
}

void AttendanceSidebarMenu::updateEntries()
{
    for (std::size_t i = 0; i < m_entries.size() && i < m_inputs.destinations.size(); ++i) {
        SidebarTile *entry = m_entries[i];
        SidebarTile::Inputs in = entry->inputs();
        in.progress = m_inputs.progress;
        in.width = m_inputs.width;
        // An entry is marked only inside the attendance section and with a scope set; without a
        // scope the main entry alone is selected.
        in.selected = m_inputs.inAttendance && m_inputs.scope && *m_inputs.scope == m_inputs.destinations[i].scope;
        entry->setInputs(in);
        // While the sidebar collapses the shrinking list takes neither taps nor focus.
        entry->setAttribute(Qt::WA_TransparentForMouseEvents, m_inputs.collapsed);
        entry->setFocusPolicy(m_inputs.collapsed ? Qt::NoFocus : Qt::TabFocus);
    }
}

// Two pixels above the first entry and two after each, plus two at the end. Two entries of 33
// pixels give 2 * 35 + 2 = 72; an empty list takes no room at all.
int AttendanceSidebarMenu::listFullHeight() const
{
    int height = 0;
    for (SidebarTile *entry : m_entries)
        height += entry->sizeHint().height() + 2;
    return height ? height + 2 : 0;
}

// Entries keep their full height and fixed places; only the list box around them shrinks. Its
// height is the product of expansion and open factor, so both movements can run together: 72
// pixels at progress 0.5 and fully open show 36.
void AttendanceSidebarMenu::place()
{
    const int rowWidth = std::max(0, width());
    const int tileHeight = m_tile->sizeHint().height();
    m_tile->setGeometry(0, 0, rowWidth, tileHeight);
    int y = 2;
    for (SidebarTile *entry : m_entries) {
        const int h = entry->sizeHint().height();
        entry->setGeometry(0, y, rowWidth, h);
        y += h + 2;
    }
    const bool showList = !offersPopup();
    const int visible = showList ? qRound(listFullHeight() * m_inputs.progress * m_openFactor) : 0;
    // Anchored at the top and clipped by the list box.
    m_list->setGeometry(0, tileHeight, rowWidth, visible);
    m_list->setVisible(visible > 0);
    updateGeometry();
}

// Has to use the same height formula as place(), or the layout would reserve more or less room
// than the list takes.
QSize AttendanceSidebarMenu::sizeHint() const
{
    const int tileHeight = m_tile->sizeHint().height();
    const int visible = offersPopup() ? 0 : qRound(listFullHeight() * m_inputs.progress * m_openFactor);
    return {int(m_inputs.width - 20), tileHeight + visible};
}

void AttendanceSidebarMenu::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

// Offers the course overview followed by the destinations. Each action carries a string, either
// "courses" or the scope's key, which choosePopupValue() resolves.
void AttendanceSidebarMenu::openPopup()
{
    if (m_popup)
        m_popup->deleteLater();
    m_popup = new QMenu(this);
    m_popup->setObjectName(QStringLiteral("sidebar-attendance-menu"));
    m_popup->setAttribute(Qt::WA_DeleteOnClose);
    QAction *courses = m_popup->addAction(QStringLiteral("Eğitimleri Gör"));
    courses->setData(QStringLiteral("courses"));
    for (const AttendanceDestination &destination : m_inputs.destinations) {
        QAction *action = m_popup->addAction(destinationLabel(destination));
        action->setData(destination.scope.key());
    }
    connect(m_popup, &QMenu::triggered, this, [this](QAction *action) { choosePopupValue(action->data().toString()); });
    // Beside the painted entry: on the rail the row reaches under the page.
    m_popup->popup(m_tile->mapToGlobal(QPoint(m_tile->paintedWidth() + 8, 0)));
}

// Reports no scope for the overview and the matching scope for a key. The key is looked up in the
// current destinations, so one that disappeared while the menu was open is ignored.
void AttendanceSidebarMenu::choosePopupValue(const QString &value)
{
    if (!m_inputs.onSelect)
        return;
    if (value == QLatin1String("courses")) {
        m_inputs.onSelect(std::nullopt);
        return;
    }
    for (const AttendanceDestination &destination : m_inputs.destinations) {
        if (destination.scope.key() == value) {
            m_inputs.onSelect(destination.scope);
            return;
        }
    }
}

} // namespace kav
