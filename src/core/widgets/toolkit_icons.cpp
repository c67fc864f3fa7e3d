/*
 * Strokes small line icons from vector outlines and builds the shared buttons that use them. An
 * outline is chosen by icon value as a path, and toolIcon hands gridIcon a painter that strokes it
 * in the given colour. toolIconButton puts such an icon on a new button, while dialogButton makes
 * a button with text only. A new button belongs to the parent passed in, or to the caller when
 * that is null.
 */
#include "core/widgets/toolkit_icons.h"

#include "core/widgets/grid_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>

namespace kav {

namespace {

// The outline on a 24-unit grid.
QPainterPath outlineOf(ToolIcon icon)
{
    QPainterPath p;
    switch (icon) {
    case ToolIcon::chevronLeft:
        p.moveTo(15, 5), p.lineTo(8, 12), p.lineTo(15, 19);
        break;
    case ToolIcon::chevronRight:
        p.moveTo(9, 5), p.lineTo(16, 12), p.lineTo(9, 19);
        break;
    case ToolIcon::expandMore:
        p.moveTo(6, 9), p.lineTo(12, 15), p.lineTo(18, 9);
        break;
    case ToolIcon::expandLess:
        p.moveTo(6, 15), p.lineTo(12, 9), p.lineTo(18, 15);
        break;
    case ToolIcon::close:
        // The second moveTo lifts the pen, so the two diagonals are not joined by a line along the
        // right side.
        p.moveTo(6, 6), p.lineTo(18, 18), p.moveTo(18, 6), p.lineTo(6, 18);
        break;
    case ToolIcon::addCircle:
        p.addEllipse(QPointF(12, 12), 9, 9);
        p.moveTo(12, 7.5), p.lineTo(12, 16.5), p.moveTo(7.5, 12), p.lineTo(16.5, 12);
        break;
    case ToolIcon::removeCircle:
        p.addEllipse(QPointF(12, 12), 9, 9);
        p.moveTo(7.5, 12), p.lineTo(16.5, 12);
        break;
    case ToolIcon::calendar:
        // The frame runs from 3.5 to 20.5 across, which is why the header line below has the same
        // ends; the two rings cross its top edge at 5.
        p.addRoundedRect(QRectF(3.5, 5, 17, 15.5), 2, 2);
        p.moveTo(3.5, 9.5), p.lineTo(20.5, 9.5);
        p.moveTo(8, 3), p.lineTo(8, 6.5), p.moveTo(16, 3), p.lineTo(16, 6.5);
        break;
    }
    return p;
}

} // namespace

QIcon toolIcon(ToolIcon icon, const QColor &color)
{
    const QPainterPath path = outlineOf(icon);
    return gridIcon(
        [=](QPainter &painter) {
            painter.setPen(outlinePen(color, 2.0));
            // A brush would close and fill the open outlines, turning a chevron into a solid
            // triangle.
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(path);
        },
        {16, 20, 24, 32, 48});
}

QToolButton *toolIconButton(ToolIcon icon, const QString &tooltip, const QString &objectName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    // The colour is read from the scheme once, at this call; the button does not follow a later
    // change by itself.
    button->setIcon(toolIcon(icon, Theme::scheme().onSurfaceVariant));
    button->setIconSize(QSize(density::icon, density::icon));
    button->setFixedSize(density::iconButton, density::iconButton);
    button->setAutoRaise(true);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QPushButton *dialogButton(const QString &text, const QString &objectName, ButtonVariant variant, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setAccessibleName(text);
    Theme::setVariant(button, variant);
    return button;
}

} // namespace kav
