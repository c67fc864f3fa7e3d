/*
 * Wraps items into rows, with one routine, arrange, both measuring and placing them.
 * heightForWidth runs it as a dry run and setGeometry runs it for real, so the promised height and
 * the actual rows follow the same rules. Empty items, such as hidden widgets, take no space or
 * spacing.
 */
#include "core/widgets/flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace kav {

FlowLayout::FlowLayout(QWidget *parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent)
    , m_hSpacing(horizontalSpacing)
    , m_vSpacing(verticalSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // The layout owns its items; takeAt gives nullptr once the list is empty, which ends the loop.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

int FlowLayout::count() const
{
    return int(m_items.size());
}

QLayoutItem *FlowLayout::itemAt(int index) const
{
    // value() gives nullptr for an index out of range, which Qt's own loops over a layout rely on.
    return m_items.value(index);
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    // Items can wrap one per row, so the width needs to hold just the widest of them.
    QSize size;
    for (QLayoutItem *item : m_items) {
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const
{
    // One row holding everything.
    int width = 0;
    int height = 0;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        width += (width ? m_hSpacing : 0) + item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect &rect, bool apply) const
{
    // For example, with 200 pixels, spacing 8 and three items 90 wide, the second ends at 188 and
    // fits; the third would end at 286 and starts a new row.
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    // The current row's items, placed once its height is known.
    QList<std::pair<QLayoutItem *, QRect>> row;
    auto placeRow = [&] {
        for (auto &[item, r] : row) {
            if (m_uniformRows)
                r.setHeight(lineHeight);
            item->setGeometry(r);
        }
        row.clear();
    };
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        const int width = std::min(hint.width(), std::max(0, area.width()));
        // The first test keeps an item at the start of a row from wrapping, which would only add
        // an empty row above it.
        if (x > area.x() && x + width > area.x() + area.width()) {
            // Must run before lineHeight is reset, since uniform rows take their height from it.
            placeRow();
            x = area.x();
            y += lineHeight + m_vSpacing;
            lineHeight = 0;
        }
        const int height = item->hasHeightForWidth() ? item->heightForWidth(width) : hint.height();
        if (apply)
            row.append({item, QRect(QPoint(x, y), QSize(width, height))});
        x += width + m_hSpacing;
        lineHeight = std::max(lineHeight, height);
    }
    // The last row has no wrap after it to place it. In a dry run the list is empty and this does
    // nothing.
    placeRow();
    const QMargins m = contentsMargins();
    return y + lineHeight - rect.y() + m.bottom();
}

} // namespace kav
