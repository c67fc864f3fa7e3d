/*
 * Draws each header section in two steps: the style paints the background and line, then the
 * heading and sort arrow go into the boxes worked out by partsIn(). sectionParts() returns those
 * same boxes for a section's current place in the viewport. Measuring and painting share
 * headingFont() and heading(), and the width asked for a section has to cover what partsIn() takes
 * away.
 */
#include "core/widgets/sort_header_view.h"

#include "core/widgets/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionHeader>

#include <algorithm>
#include <cmath>

namespace kav {

namespace {
// The style sheet's section padding, and the arrow's box with its gap to the text.
constexpr int kSidePadding = 8;
constexpr int kArrowSize = 8;
constexpr int kArrowGap = 6;
} // namespace

SortHeaderView::SortHeaderView(QWidget *parent)
    : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsClickable(true);
}

QFont SortHeaderView::headingFont() const
{
    // Both headingWidth() and paintSection() use this font; with a different weight in one of them
    // the text would no longer fit its box.
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    return f;
}

QString SortHeaderView::heading(int logicalIndex) const
{
    return model() ? model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString() : QString();
}

int SortHeaderView::headingWidth(int logicalIndex) const
{
    // Rounded up: a box of the rounded advance is a fraction too narrow, and the heading
    // drawn into it would lose its end to an ellipsis.
    return int(std::ceil(QFontMetricsF(headingFont()).horizontalAdvance(heading(logicalIndex))));
}

Qt::Alignment SortHeaderView::headingAlignment(int logicalIndex) const
{
    const QVariant value =
        model() ? model()->headerData(logicalIndex, orientation(), Qt::TextAlignmentRole) : QVariant();
    return value.isValid() ? Qt::Alignment(value.toInt()) : (Qt::AlignLeft | Qt::AlignVCenter);
}

SortHeaderView::Parts SortHeaderView::partsIn(const QRect &rect, int logicalIndex) const
{
    Parts parts;
    QRect area = rect.adjusted(kSidePadding, 0, -kSidePadding, 0);
    if (isSortIndicatorShown() && sortIndicatorSection() == logicalIndex) {
        // QRect::right() is the last pixel inside, hence the + 1. For a section 100 wide and 30
        // high at 0,0 the area spans x 8 to 91, the arrow covers x 84 to 91 and y 10 to 17, and
        // the text's room ends at x 78.
        parts.arrow = QRect(area.right() - kArrowSize + 1, rect.center().y() - kArrowSize / 2, kArrowSize, kArrowSize);
        area.setRight(parts.arrow.left() - kArrowGap);
    }
    const QFontMetrics metrics(headingFont());
    // A section narrower than its padding leaves a negative area width, and std::clamp needs an
    // upper bound that is not below the lower one.
    const int width = std::clamp(headingWidth(logicalIndex), 0, std::max(0, area.width()));
    parts.text = QStyle::alignedRect(layoutDirection(), headingAlignment(logicalIndex) | Qt::AlignVCenter,
                                     QSize(width, metrics.height()), area);
    return parts;
}

SortHeaderView::Parts SortHeaderView::sectionParts(int logicalIndex) const
{
    const QRect rect(sectionViewportPosition(logicalIndex), 0, sectionSize(logicalIndex), height());
    return partsIn(rect, logicalIndex);
}

void SortHeaderView::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    if (!rect.isValid())
        return;
    // The section's background and line as the style sheet draws them, without text or arrow.
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    opt.rect = rect;
    opt.section = logicalIndex;
    opt.sortIndicator = QStyleOptionHeader::None;
    style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);

    const Parts parts = partsIn(rect, logicalIndex);
    const QColor ink = Theme::scheme().onSurfaceVariant;
    // The header paints its sections with one painter, so the font, pen and antialiasing must not
    // carry over.
    painter->save();
    painter->setFont(headingFont());
    painter->setPen(ink);
    const QString text = painter->fontMetrics().elidedText(heading(logicalIndex), Qt::ElideRight, parts.text.width());
    painter->drawText(parts.text, int(headingAlignment(logicalIndex) | Qt::AlignVCenter), text);
    if (!parts.arrow.isEmpty()) {
        const QRectF a(parts.arrow);
        QPainterPath arrow;
        // The triangle reaches a quarter of the box height above and below the centre: 8 wide and
        // 4 high in an 8 pixel box.
        if (sortIndicatorOrder() == Qt::AscendingOrder) {
            arrow.moveTo(a.left(), a.center().y() + a.height() / 4);
            arrow.lineTo(a.right(), a.center().y() + a.height() / 4);
            arrow.lineTo(a.center().x(), a.center().y() - a.height() / 4);
        } else {
            arrow.moveTo(a.left(), a.center().y() - a.height() / 4);
            arrow.lineTo(a.right(), a.center().y() - a.height() / 4);
            arrow.lineTo(a.center().x(), a.center().y() + a.height() / 4);
        }
        arrow.closeSubpath();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillPath(arrow, ink);
    }
    painter->restore();
}

QSize SortHeaderView::sectionSizeFromContents(int logicalIndex) const
{
    QSize size = QHeaderView::sectionSizeFromContents(logicalIndex);
    int width = 2 * kSidePadding + headingWidth(logicalIndex);
    // Reserved for every section, not just the sorted one, so a column sized this way keeps its
    // full heading when the sort moves to it.
    if (isSortIndicatorShown())
        width += kArrowGap + kArrowSize;
    size.setWidth(width);
    return size;
}

} // namespace kav
