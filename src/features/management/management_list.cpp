/*
 * Shows records as a scrolling list of cards and turns mouse and keyboard input into signals
 * carrying a record's id and, for a control, its key. The model holds the items; the delegate's
 * geometry() computes where everything on a card lies, and sizing, painting and hit testing all go
 * through it, so what is drawn and what is clicked agree. The view gives the delegate its width
 * before a layout, and remembers the top and the current card by id and row, so that new items do
 * not move the user away from them. The outer widget puts an optional add button, headers and a
 * text for the empty list around the view.
 */
#include "features/management/management_list.h"

#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"
#include "features/management/management_list_accessible.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <utility>

namespace kav {

namespace {

// Also the space between the title, the subtitle and the note.
constexpr int kGap = 4;  // half the space between two cards
constexpr int kPad = 14; // inside a card
constexpr int kAvatar = 40;
constexpr int kIconButton = 32;
constexpr int kTonalHeight = 36;
constexpr int kChipHeight = 26;
constexpr int kControlGap = 8;
constexpr int kMeasuredPerTurn = 20;
// The height of a card with one line of text: no card is lower.

QFont titleFont()
{
    return Theme::font(typeSize::body, QFont::DemiBold);
}
QFont subtitleFont()
{
    return Theme::font(typeSize::small + 1);
}
QFont noteFont()
{
    return Theme::font(typeSize::small);
}
QFont controlFont()
{
    return Theme::font(typeSize::small + 1, QFont::Medium);
}

// Measured once per font, width and text (UI thread only): a list laid out anew (a restore,
// a synchronisation) meets the same texts again, and their measuring is the cost of laying
// out a long list.
int textHeight(const QFont &font, int width, const QString &text)
{
    // Height 0 tells geometry() to leave out the line together with the gap before it.
    if (text.isEmpty())
        return 0;
    static QHash<QString, int> known;
    // The text comes last in the key, so line breaks inside it cannot be confused with the
    // separators.
    const QString key = font.key() + QLatin1Char('\n') + QString::number(width) + QLatin1Char('\n') + text;
    if (const auto found = known.constFind(key); found != known.cend())
        return *found;
    // Bounds the memory; emptying the whole cache costs no more than measuring the texts again.
    if (known.size() > 20000)
        known.clear();
    // The width is kept at 1 or more and the height is practically unlimited, so a long text wraps
    // to its full height.
    const int height =
        QFontMetrics(font).boundingRect(QRect(0, 0, std::max(1, width), INT_MAX), Qt::TextWordWrap, text).height();
    known.insert(key, height);
    return height;
}

// For a tonal button: 16 before the icon, 8 between icon and text, 20 after the text. paint() uses
// the same numbers and the same font, so a change here must be made there too, or the text no
// longer fits its button.
int actionWidth(const ManagementAction &action)
{
    if (!action.tonal)
        return kIconButton;
    return 16 + density::icon + 8 + QFontMetrics(controlFont()).horizontalAdvance(action.text) + 20;
}

int chipWidth(const QString &text)
{
    // The text is painted centred, which leaves 12 on either side.
    return QFontMetrics(controlFont()).horizontalAdvance(text) + 24;
}

// Null for an invalid index, another model's index or a row past the end, so callers test the
// result instead of the index. The pointer leads into the model's vector and does not outlive the
// next setItems().
const ManagementItem *itemOf(const QModelIndex &index)
{
    if (!index.isValid())
        return nullptr;
    auto *model = qobject_cast<const ManagementListModel *>(index.model());
    if (!model || index.row() >= int(model->items().size()))
        return nullptr;
    return &model->items()[std::size_t(index.row())];
}

} // namespace

// ---- model ----

void ManagementListModel::setItems(std::vector<ManagementItem> items)
{
    // Announces the reset while the old items are still in place: the view reads the current
    // card's id at this moment, so the move must come after it.
    beginResetModel();
    m_items = std::move(items);
    endResetModel();
}

void ManagementListModel::setActionEnabled(const QString &id, const QString &key, bool enabled)
{
    // Does not stop at the first match, so every row with this id is updated. An unknown id
    // changes nothing.
    for (std::size_t row = 0; row < m_items.size(); ++row) {
        if (m_items[row].id != id)
            continue;
        for (ManagementAction &action : m_items[row].actions)
            if (action.key == key)
                action.enabled = enabled;
        const QModelIndex changed = index(int(row));
        Q_EMIT dataChanged(changed, changed);
    }
}

int ManagementListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: the cards themselves have no child rows.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant ManagementListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_items.size()))
        return {};
    const ManagementItem &item = m_items[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return item.title;
    case Qt::AccessibleDescriptionRole: {
        QStringList parts{item.subtitle, item.note, item.chip};
        for (const ManagementAction &action : item.actions)
            parts << action.text;
        // Drops the empty parts, so no stray commas are read out: subtitle "A", no note and chip
        // "B" give "A, B".
        parts.removeAll(QString());
        return parts.join(QStringLiteral(", "));
    }
    case Qt::ToolTipRole:
        return {};
    default:
        return {};
    }
}

// ---- delegate ----

ManagementCardDelegate::ManagementCardDelegate(int rowMinWidth, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_rowMinWidth(rowMinWidth)
{}

// An action of -1 means the pointer is on the card but on none of its controls. This only stores
// the state; the view asks for the repaint.
void ManagementCardDelegate::setHovered(const QModelIndex &index, int action)
{
    m_hoverIndex = index;
    m_hoverAction = action;
}

// Works in two shapes. At m_rowMinWidth or wider, the chip and the controls stand to the right of
// the texts; below that they get a line of their own under them. Only the position and the width
// of rect are used: the height is a result, which lets sizeHint() pass a rectangle of height 0.
ManagementCardGeometry ManagementCardDelegate::geometry(const ManagementItem &item, const QRect &rect) const
{
    ManagementCardGeometry g;
    g.card = QRect(rect.x(), rect.y() + kGap, rect.width(), 0);
    const int width = rect.width();
    g.row = width >= m_rowMinWidth;
    // On a narrow card the chip may become a further line of the subtitle. It then takes no place
    // among the controls and g.chip stays empty.
    const bool foldChip = !g.row && item.chipFoldsIntoSubtitle && !item.chip.isEmpty();
    g.subtitleText = foldChip ? item.subtitle + QLatin1Char('\n') + item.chip : item.subtitle;
    const bool chipShown = !item.chip.isEmpty() && !foldChip;

    // The trailing controls, laid out from the left at x = 0 first.
    QList<QRect> controls;
    int trailingWidth = 0;
    int controlsHeight = 0;
    // Adds a control to the right of those before it, with a gap except before the first. A chip
    // of 80 and two icon buttons take 80 + 8 + 32 + 8 + 32 = 160.
    auto place = [&](int w, int h) {
        if (trailingWidth > 0)
            trailingWidth += kControlGap;
        controls << QRect(trailingWidth, 0, w, h);
        trailingWidth += w;
        controlsHeight = std::max(controlsHeight, h);
    };
    if (chipShown)
        place(chipWidth(item.chip), kChipHeight);
    for (const ManagementAction &action : item.actions)
        place(actionWidth(action), action.tonal ? kTonalHeight : kIconButton);

    const int textLeft = rect.x() + kPad + kAvatar + (g.row ? 16 : 12);
    const int textRight =
        g.row ? rect.right() - kPad - (trailingWidth > 0 ? trailingWidth + 16 : 0) : rect.right() - kPad;
    // The lower limit keeps the wrapping width positive on a very narrow card or beside wide
    // controls.
    const int textWidth = std::max(40, textRight - textLeft);
    const int titleH = textHeight(titleFont(), textWidth, item.title);
    const int subtitleH = textHeight(subtitleFont(), textWidth, g.subtitleText);
    const int noteH = textHeight(noteFont(), textWidth, item.note);
    // A gap counts only with a line that exists: a title of 20 and a subtitle of 16 without a note
    // make 20 + 4 + 16 = 40.
    const int textH = titleH + (subtitleH ? kGap + subtitleH : 0) + (noteH ? kGap + noteH : 0);
    const int top = g.card.y() + kPad;
    // The body is never lower than the avatar. Controls count towards it only in the wide shape,
    // where they stand beside the texts.
    int body = std::max(kAvatar, textH);
    if (g.row)
        body = std::max(body, controlsHeight);
    g.avatar = QRect(rect.x() + kPad, top + (g.row ? (body - kAvatar) / 2 : 0), kAvatar, kAvatar);
    // In the wide shape the texts are centred in the body. In the narrow one the avatar stays at
    // the top, and the texts are centred against it only while they are lower than it is.
    int y = top + (g.row ? (body - textH) / 2 : std::max(0, (kAvatar - textH) / 2));
    g.title = QRect(textLeft, y, textWidth, titleH);
    y += titleH + (subtitleH ? kGap : 0);
    g.subtitle = QRect(textLeft, y, textWidth, subtitleH);
    y += subtitleH + (noteH ? kGap : 0);
    g.note = QRect(textLeft, y, textWidth, noteH);

    int height = kPad + body + kPad;
    QPoint origin;
    if (g.row) {
        // QRect::right() is the last column inside the rectangle, hence the + 1: the last control
        // then ends exactly kPad before the edge.
        origin = QPoint(rect.right() - kPad - trailingWidth + 1, top + (body - controlsHeight) / 2);
    } else if (!controls.isEmpty()) {
        origin = QPoint(rect.right() - kPad - trailingWidth + 1, top + body + 12);
        height += 12 + controlsHeight;
    }
    // Moves the controls from x = 0 to their place and centres each in the line: a chip of 26
    // beside a button of 36 sits 5 lower. The chip was placed first, so taking out entry 0 keeps
    // g.actions in step with item.actions, on which painting and hit testing by index rely.
    for (int i = 0; i < controls.size(); ++i) {
        QRect r = controls[i].translated(origin);
        r.moveTop(origin.y() + (controlsHeight - r.height()) / 2);
        if (chipShown && i == 0)
            g.chip = r;
        else
            g.actions << r;
    }
    g.card.setHeight(height);
    // The row includes the gap above and below the card. A body of 40 gives a card of 14 + 40 + 14
    // = 68 and a row of 76.
    g.height = height + 2 * kGap;
    return g;
}

QSize ManagementCardDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const ManagementItem *item = itemOf(index);
    if (!item)
        return {};
    // Measured at the width set by the view, not at the option's rectangle, so setWidth() must
    // come before the layout.
    return {m_width, geometry(*item, QRect(0, 0, m_width, 0)).height};
}

void ManagementCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    const ManagementItem *item = itemOf(index);
    if (!item)
        return;
    const ColorScheme &scheme = Theme::scheme();
    const ManagementCardGeometry g = geometry(*item, option.rect);
    const bool hovered = m_hoverIndex == index;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    // Card.
    const bool focused = (option.state & QStyle::State_HasFocus) != 0;
    painter->setPen(QPen(focused ? scheme.primary : scheme.outlineVariant, focused ? 2 : 1));
    // The card lights up only if a click would open it: while the pointer is on one of its
    // controls it stays plain.
    painter->setBrush(hovered && item->tappable && m_hoverAction < 0 ? scheme.surfaceContainerLow
                                                                     : scheme.surfaceContainerLowest);
    // Half a pixel inwards, so that a line one pixel wide falls on whole pixels.
    painter->drawRoundedRect(QRectF(g.card).adjusted(0.5, 0.5, -0.5, -0.5), radius::large, radius::large);

    // Avatar.
    painter->setPen(Qt::NoPen);
    painter->setBrush(scheme.primaryContainer);
    painter->drawEllipse(g.avatar);
    if (item->avatarText.isEmpty()) {
        const QPixmap icon =
            managementIcon(item->avatarIcon, scheme.onPrimaryContainer).pixmap(20, 20, QIcon::Normal, QIcon::On);
        // The centre of a QRect of even size rounds down: for the avatar of 40 it is at 19, and 19
        // - 9 = 10 leaves 10 on both sides of an icon of 20.
        painter->drawPixmap(g.avatar.center() - QPoint(9, 9), icon);
    } else {
        painter->setPen(scheme.onPrimaryContainer);
        painter->setFont(Theme::font(typeSize::body, QFont::Bold));
        painter->drawText(g.avatar, Qt::AlignCenter, item->avatarText);
    }

    // Texts.
    painter->setPen(scheme.onSurface);
    painter->setFont(titleFont());
    painter->drawText(g.title, Qt::TextWordWrap, item->title);
    painter->setPen(scheme.onSurfaceVariant);
    painter->setFont(subtitleFont());
    painter->drawText(g.subtitle, Qt::TextWordWrap, g.subtitleText);
    painter->setFont(noteFont());
    painter->drawText(g.note, Qt::TextWordWrap, item->note);

    // Status pill.
    painter->setFont(controlFont());
    // Empty if the item has no chip or if it was folded into the subtitle.
    if (!g.chip.isEmpty()) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(item->chipPositive ? colors::green100 : colors::slate100));
        painter->drawRoundedRect(g.chip, g.chip.height() / 2.0, g.chip.height() / 2.0);
        painter->setPen(QColor(item->chipPositive ? colors::green800 : colors::slate600));
        painter->drawText(g.chip, Qt::AlignCenter, item->chip);
    }

    // Controls.
    for (int i = 0; i < g.actions.size() && i < item->actions.size(); ++i) {
        const ManagementAction &action = item->actions[i];
        const QRect r = g.actions[i];
        const bool hot = hovered && m_hoverAction == i && action.enabled;
        // The ring needs the focus as well as the index, because the index alone says nothing
        // about which card it belongs to.
        const bool keyed = focused && m_keyboardAction == i;
        QColor ink = action.icon == ManagementIcon::trash ? scheme.error : scheme.onSurfaceVariant;
        if (action.tonal)
            ink = scheme.onSecondaryContainer;
        // Comes after the other colours, so a disabled control looks disabled even if it is the
        // bin or tonal.
        if (!action.enabled) {
            ink = scheme.onSurface;
            ink.setAlphaF(0.38);
        }
        if (action.tonal) {
            QColor fill = action.enabled ? scheme.secondaryContainer : scheme.surfaceContainerHighest;
            if (hot)
                fill = fill.darker(106);
            painter->setPen(Qt::NoPen);
            painter->setBrush(fill);
            painter->drawRoundedRect(r, r.height() / 2.0, r.height() / 2.0);
            const QPixmap icon = managementIcon(action.icon, ink).pixmap(density::icon, density::icon);
            painter->drawPixmap(r.x() + 16, r.center().y() - density::icon / 2 + 1, icon);
            painter->setPen(ink);
            // The same insets as in actionWidth(), which leave just the text's own width.
            painter->drawText(r.adjusted(16 + density::icon + 8, 0, -20, 0), Qt::AlignVCenter | Qt::AlignLeft,
                              action.text);
        } else {
            if (hot) {
                painter->setPen(Qt::NoPen);
                painter->setBrush(scheme.surfaceContainerHigh);
                painter->drawEllipse(r);
            }
            const QPixmap icon = managementIcon(action.icon, ink).pixmap(20, 20);
            painter->drawPixmap(r.center() - QPoint(9, 9), icon);
        }
        if (keyed) {
            painter->setPen(QPen(scheme.primary, 2));
            painter->setBrush(Qt::NoBrush);
            const QRectF ring = QRectF(r).adjusted(-1, -1, 1, 1);
            painter->drawRoundedRect(ring, ring.height() / 2.0, ring.height() / 2.0);
        }
    }
    painter->restore();
}

// ---- view ----

ManagementListView::ManagementListView(int rowMinWidth, QWidget *parent)
    : QListView(parent)
    , m_model(new ManagementListModel(this))
    , m_delegate(new ManagementCardDelegate(rowMinWidth, this))
{
    // Before the model is set: the view's accessible is made at its first query.
    installManagementListAccessibility();
    setModel(m_model);
    setItemDelegate(m_delegate);
    setObjectName(QStringLiteral("management-list"));
    setFrameShape(QFrame::NoFrame);
    // Nothing gets selected, but there is still a current card, which the keyboard moves and which
    // shows the focus.
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(false);
    // Each card is measured by laying out its texts: hundreds of them (the trash of a large
    // centre) are measured a batch per turn of the event loop, not in one go.
    setLayoutMode(QListView::Batched);
    setBatchSize(kMeasuredPerTurn);
    // Without tracking, move events would come only while a button is held, and hovering would
    // show nothing.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);
    // A new list (a record restored from the trash, a synchronisation) keeps the cards the user
    // was looking at where they were (doItemsLayout) and the keyboard on its card; a card that
    // went is followed by the one that took its row.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &ManagementListView::noteTopCard);
    // Runs before the items are replaced, so id and row still describe the old list. The controls
    // of the next list may differ, so the keyboard goes back to the card itself.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        m_keptCurrent = {};
        if (const ManagementItem *item = itemOf(currentIndex()))
            m_keptCurrent = {item->id, currentIndex().row()};
        m_keyboardAction = -1;
        m_delegate->setKeyboardAction(-1);
    });
    // Connected after setModel(), so it runs after the view's own handling of the reset, which
    // drops the current index.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        if (m_model->rowCount() == 0)
            return;
        // Made current where it lies: the list does not scroll to it.
        setAutoScroll(false);
        // A negative row from rowOf() becomes 0, so a filled list has a current card for the
        // keyboard.
        setCurrentIndex(m_model->index(std::max(rowOf(std::exchange(m_keptCurrent, {})), 0)));
        setAutoScroll(true);
    });
}

void ManagementListView::noteTopCard()
{
    // The scroll bar also changes during doItemsLayout(); noting those passing positions would
    // overwrite the card that is to be kept.
    if (m_layingOut)
        return;
    // At the very top no card is held on to, so cards added above the first one come into sight.
    if (verticalScrollBar()->value() == 0) {
        m_topCard = {};
        return;
    }
    // While the cards are being laid out anew there may be none here yet: the last one stays.
    const QModelIndex top = indexAt(QPoint(0, 0));
    // The offset is how far the card's row is scrolled off, for example -30 if its upper 30 pixels
    // are hidden.
    if (const ManagementItem *item = itemOf(top))
        m_topCard = {item->id, top.row(), visualRect(top).top()};
}

// Tries the old row first, then searches for the id, and last takes the card now in the old row.
// If row 5 was the last of six and is removed, min(5, 4) gives row 4. The result is -1 only
// without a remembered row or without items.
int ManagementListView::rowOf(const CardPlace &card) const
{
    const auto &items = m_model->items();
    const int rows = int(items.size());
    if (card.row < 0 || rows == 0)
        return -1;
    if (card.row < rows && items[std::size_t(card.row)].id == card.id)
        return card.row;
    for (int row = 0; row < rows; ++row)
        if (items[std::size_t(row)].id == card.id)
            return row;
    return std::min(card.row, rows - 1);
}

void ManagementListView::doItemsLayout()
{
    // Laid out anew (new rows, a changed card, a new width), the cards are measured a batch
    // per turn from the top, and the view would fall back to where the first batch ends. A view
    // away from its top is laid out now instead, and stays on the card at its top.
    const int top = rowOf(m_topCard);
    // Nothing to hold on to: the view is at its top, or the list is empty, and measuring in
    // batches will do.
    if (top < 0) {
        QListView::doItemsLayout();
        return;
    }
    const QModelIndex index = m_model->index(top);
    m_layingOut = true;
    // Every card at once: a batched list finds no card anywhere (its paint draws none) until
    // its last batch is measured, so the rest measured a batch per turn left the view empty
    // meanwhile. The texts' heights are kept, so only texts not met before are measured.
    setLayoutMode(QListView::SinglePass);
    QListView::doItemsLayout();
    setLayoutMode(QListView::Batched);
    // visualRect() is relative to the viewport, so the difference is added to the present value.
    // At value 100, a card now at 250 that was at -30 gives 100 + 250 + 30 = 380, which puts it
    // back at -30.
    verticalScrollBar()->setValue(verticalScrollBar()->value() + visualRect(index).top() - m_topCard.offset);
    m_layingOut = false;
    // The scroll bar may have limited the value, or another card may have taken the row, so the
    // place is noted again, now that noting is no longer held back.
    noteTopCard();
}

// In viewport coordinates and without the gaps around the card; empty for a row that does not
// exist.
QRect ManagementListView::cardRect(int row) const
{
    const QModelIndex index = m_model->index(row);
    const ManagementItem *item = itemOf(index);
    return item ? m_delegate->geometry(*item, visualRect(index)).card : QRect();
}

// Finds the control by its key and returns its place in viewport coordinates, or an empty
// rectangle if the row or the key is unknown.
QRect ManagementListView::actionRect(int row, const QString &key) const
{
    const QModelIndex index = m_model->index(row);
    const ManagementItem *item = itemOf(index);
    if (!item)
        return {};
    const ManagementCardGeometry g = m_delegate->geometry(*item, visualRect(index));
    for (int i = 0; i < item->actions.size() && i < g.actions.size(); ++i)
        if (item->actions[i].key == key)
            return g.actions[i];
    return {};
}

// Computed from the items rather than from the laid out rows, so it does not depend on how many
// batches are measured yet. It goes through the whole list at each call.
int ManagementListView::contentHeight() const
{
    int height = 0;
    for (const ManagementItem &item : m_model->items())
        height += m_delegate->geometry(item, QRect(0, 0, viewport()->width(), 0)).height;
    return height;
}

// Returns disabled controls too; callers check enabled themselves. The chip is not a control and
// gives -1.
int ManagementListView::actionAt(const QModelIndex &index, const QPoint &pos) const
{
    const ManagementItem *item = itemOf(index);
    if (!item)
        return -1;
    const ManagementCardGeometry g = m_delegate->geometry(*item, visualRect(index));
    for (int i = 0; i < g.actions.size(); ++i)
        if (g.actions[i].contains(pos))
            return i;
    return -1;
}

void ManagementListView::mouseReleaseEvent(QMouseEvent *event)
{
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    const ManagementItem *item = itemOf(index);
    if (!item)
        return;
    const int action = actionAt(index, event->position().toPoint());
    const QString id = item->id;
    // A click on a control ends here even if it is disabled, so it does not open the card behind
    // it.
    if (action >= 0) {
        const ManagementAction &a = item->actions[action];
        if (a.enabled)
            Q_EMIT actionTriggered(id, a.key);
        return;
    }
    // The row reaches kGap beyond the card above and below; a click there does nothing.
    if (item->tappable && m_delegate->geometry(*item, visualRect(index)).card.contains(event->position().toPoint()))
        Q_EMIT tapped(id);
}

void ManagementListView::mouseMoveEvent(QMouseEvent *event)
{
    QListView::mouseMoveEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    const int action = actionAt(index, event->position().toPoint());
    const ManagementItem *item = itemOf(index);
    // The hand appears just where a click has an effect: on an enabled control, or on a tappable
    // card outside its controls.
    const bool pointing = item && ((action >= 0 && item->actions[action].enabled) || (action < 0 && item->tappable));
    viewport()->setCursor(pointing ? Qt::PointingHandCursor : Qt::ArrowCursor);
    m_delegate->setHovered(index, action);
    // Repaints everything visible, since both the card the pointer left and the one it entered may
    // change.
    viewport()->update();
}

void ManagementListView::leaveEvent(QEvent *event)
{
    QListView::leaveEvent(event);
    m_delegate->setHovered({}, -1);
    viewport()->update();
}

void ManagementListView::activate(const QModelIndex &index)
{
    const ManagementItem *item = itemOf(index);
    if (!item)
        return;
    // A tappable card opens at once; its controls are reached with the left and right keys instead
    // of the menu.
    if (item->tappable) {
        Q_EMIT tapped(item->id);
        return;
    }
    // By keyboard the card's controls are offered as a menu.
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // popup() returns at once and the menu outlives this call, so the entries keep copies of id
    // and key rather than pointers to the item.
    const QString id = item->id;
    for (const ManagementAction &action : item->actions) {
        QAction *entry = menu->addAction(managementIcon(action.icon, Theme::scheme().onSurfaceVariant), action.text);
        entry->setEnabled(action.enabled);
        const QString key = action.key;
        connect(entry, &QAction::triggered, this, [this, id, key] { Q_EMIT actionTriggered(id, key); });
    }
    // A menu that is never shown is never closed, so WA_DeleteOnClose would not delete it.
    if (menu->isEmpty()) {
        delete menu;
        return;
    }
    const QRect card = cardRect(index.row());
    menu->popup(viewport()->mapToGlobal(QPoint(card.right() - 200, card.center().y())));
}

void ManagementListView::keyPressEvent(QKeyEvent *event)
{
    const ManagementItem *item = itemOf(currentIndex());
    const int controls = item ? int(item->actions.size()) : 0;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // With a control chosen, the key belongs to that control: if it is disabled nothing
        // happens, and the card is not opened in its place.
        if (item && m_keyboardAction >= 0 && m_keyboardAction < controls) {
            const ManagementAction &action = item->actions[m_keyboardAction];
            if (action.enabled)
                Q_EMIT actionTriggered(item->id, action.key);
        } else {
            activate(currentIndex());
        }
        event->accept();
        return;
    case Qt::Key_Right:
    case Qt::Key_Left: {
        const int step = event->key() == Qt::Key_Right ? 1 : -1;
        // -1 stands for the card itself. With two controls, Right goes from -1 to 0 to 1 and stays
        // there, and Left goes back to the card. Without controls both limits are -1.
        setKeyboardAction(std::clamp(m_keyboardAction + step, -1, controls - 1));
        event->accept();
        return;
    }
    default:
        QListView::keyPressEvent(event);
    }
}

void ManagementListView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // The next card keeps the column of controls the keyboard was in, as far as it has one.
    const ManagementItem *item = itemOf(current);
    // From control 2 to a card with a single control the keyboard lands on control 0; a card
    // without controls gives -1.
    m_keyboardAction = std::min(m_keyboardAction, item ? int(item->actions.size()) - 1 : -1);
    m_delegate->setKeyboardAction(m_keyboardAction);
    QListView::currentChanged(current, previous);
    // The base class deals with the change of card; only a chosen control inside it needs its own
    // announcement.
    if (m_keyboardAction >= 0)
        announceManagementFocus(this);
}

void ManagementListView::setKeyboardAction(int action)
{
    // At either end of the controls the key changes nothing, so nothing is repainted or announced
    // again.
    if (action == m_keyboardAction)
        return;
    m_keyboardAction = action;
    m_delegate->setKeyboardAction(action);
    viewport()->update();
    announceManagementFocus(this);
}

void ManagementListView::resizeEvent(QResizeEvent *event)
{
    // Must come first: the layouts below ask sizeHint(), which measures at this width.
    m_delegate->setWidth(viewport()->width());
    QListView::resizeEvent(event);
    // Goes through the override above, so a view away from its top keeps its card while the texts
    // wrap anew.
    doItemsLayout();
}

bool ManagementListView::viewportEvent(QEvent *event)
{
    // The tooltip belongs to a single control, not to the row, so it is found by position here. It
    // names disabled controls as well, and elsewhere on the card an open one is hidden.
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        const int action = actionAt(index, help->pos());
        if (const ManagementItem *item = itemOf(index); item && action >= 0)
            QToolTip::showText(help->globalPos(), item->actions[action].text, viewport());
        else
            QToolTip::hideText();
        return true;
    }
    return QListView::viewportEvent(event);
}

// ---- list ----

ManagementList::ManagementList(const QString &addLabel, const QString &objectName, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(objectName);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(20, 20, 20, 0);
    m_column->setSpacing(0);
    // Without a label there is no button and no line for it.
    if (!addLabel.isEmpty()) {
        m_add = dialogButton(addLabel, QStringLiteral("management-add"), ButtonVariant::Filled, this);
        m_add->setIcon(managementIcon(ManagementIcon::add, Theme::scheme().onPrimary));
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(m_add);
        m_column->addLayout(row);
        m_column->addSpacing(12);
    }
    m_empty = new QLabel(this);
    m_empty->setObjectName(QStringLiteral("management-empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->hide();
    m_column->addWidget(m_empty);
    // From a width of 620 on, the controls stand beside the texts.
    m_view = new ManagementListView(620, this);
    m_column->addWidget(m_view, 1);
    // Takes the room while the cards are hidden, so the button stays at the top.
    m_column->addStretch(0);
}

void ManagementList::setListName(const QString &name)
{
    m_view->setAccessibleName(name);
}

void ManagementList::addHeader(QWidget *widget)
{
    // Inserted just before the empty text, so headers appear below the button in the order they
    // were added, each followed by a space of 12.
    const int at = m_column->indexOf(m_empty);
    m_column->insertWidget(at, widget);
    m_column->insertSpacing(at + 1, 12);
}

void ManagementList::setEmptyText(const QString &text, bool asCard)
{
    m_empty->setText(text);
    m_empty->setAccessibleName(text);
    // Passing false later does not take the card look away again.
    if (asCard) {
        Theme::setCard(m_empty);
        m_empty->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
    }
    refreshEmpty();
}

void ManagementList::setItems(std::vector<ManagementItem> items)
{
    m_view->listModel()->setItems(std::move(items));
    // After the model has its new items, because the row count decides whether the text shows.
    refreshEmpty();
}

void ManagementList::setListShown(bool shown)
{
    m_listShown = shown;
    m_view->setVisible(shown);
    refreshEmpty();
}

void ManagementList::refreshEmpty()
{
    // The text shows only in place of a list that is meant to be visible: a hidden list, for
    // example, shows neither cards nor the text.
    m_empty->setVisible(m_listShown && !m_empty->text().isEmpty() && m_view->listModel()->rowCount() == 0);
}

} // namespace kav
