/*
 * Draws the shell's icons from vector outlines. outlineOf turns an icon into two paths on a
 * 24-unit grid, one to be stroked and one to be filled, and paintShellIcon scales that grid into
 * the square centred in the target box. shellIcon wraps the same drawing in a QIcon, so painted
 * widgets and buttons show the same shapes. Colour enters only when painting; the outlines hold
 * none.
 */
#include "features/shell/shell_icons.h"

#include "core/widgets/grid_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <numbers>

namespace kav {

namespace {

// Outlines on a 24-unit grid: `stroke` is drawn as a line, `fill` filled.
struct Outline {
    QPainterPath stroke;
    QPainterPath fill;
    // In grid units, so the line scales with the icon: at 16 pixels the default becomes 1.8 * 16 /
    // 24 = 1.2 pixels.
    double width = 1.8;
};

Outline outlineOf(ShellIcon icon)
{
    // Both paths start empty and paintShellIcon skips an empty one, so an icon without a case here
    // would paint nothing. Coordinates run from the top left, with y growing downwards.
    Outline o;
    QPainterPath &s = o.stroke;
    switch (icon) {
    case ShellIcon::home:
        s.moveTo(3, 11);
        s.lineTo(12, 3.5);
        s.lineTo(21, 11);
        s.moveTo(5.5, 9.5);
        s.lineTo(5.5, 20);
        s.lineTo(18.5, 20);
        s.lineTo(18.5, 9.5);
        // The doorway has three sides only; the floor line at y = 20 closes it.
        s.moveTo(10, 20);
        s.lineTo(10, 14.5);
        s.lineTo(14, 14.5);
        s.lineTo(14, 20);
        break;
    case ShellIcon::people:
        s.addEllipse(QPointF(9, 8), 3.2, 3.2);
        s.moveTo(3, 19.5);
        s.cubicTo(3, 16, 5.8, 14, 9, 14);
        s.cubicTo(12.2, 14, 15, 16, 15, 19.5);
        // The second person is an open curve, so the first figure appears to stand in front.
        s.moveTo(15.2, 5.3);
        s.cubicTo(17.6, 5.3, 18.8, 7.2, 18.8, 8.4);
        s.cubicTo(18.8, 10, 17.6, 11.4, 15.6, 11.5);
        s.moveTo(17.2, 14.2);
        s.cubicTo(19.6, 14.8, 21, 16.6, 21, 19.5);
        break;
    case ShellIcon::calendarEdit:
        // The frame runs from (11, 20) round to (19, 10) and stays open at the lower right, where
        // the pencil is drawn.
        s.moveTo(11, 20);
        s.lineTo(5, 20);
        s.cubicTo(3.9, 20, 3, 19.1, 3, 18);
        s.lineTo(3, 7);
        s.cubicTo(3, 5.9, 3.9, 5, 5, 5);
        s.lineTo(17, 5);
        s.cubicTo(18.1, 5, 19, 5.9, 19, 7);
        s.lineTo(19, 10);
        s.moveTo(3, 9.5);
        s.lineTo(19, 9.5);
        s.moveTo(7, 3);
        s.lineTo(7, 6.5);
        s.moveTo(15, 3);
        s.lineTo(15, 6.5);
        s.moveTo(13.5, 21);
        s.lineTo(14, 18);
        s.lineTo(19.5, 12.5);
        s.lineTo(22, 15);
        s.lineTo(16.5, 20.5);
        s.closeSubpath();
        break;
    case ShellIcon::money:
        s.addRoundedRect(QRectF(2.5, 6, 19, 12), 2, 2);
        s.addEllipse(QPointF(12, 12), 2.8, 2.8);
        // A line of 0.01 units shows as a dot, because the pen's round caps extend it by half the
        // line width on either side. The chat icon makes its three dots the same way.
        s.moveTo(6, 12);
        s.lineTo(6.01, 12);
        s.moveTo(18, 12);
        s.lineTo(18.01, 12);
        break;
    case ShellIcon::settings: {
        s.addEllipse(QPointF(12, 12), 3, 3);
        s.addEllipse(QPointF(12, 12), 6.6, 6.6);
        // Eight teeth, 45 degrees apart, run from the ring at radius 6.6 out to 9.4. For i = 2 the
        // tooth goes from (12, 18.6) to (12, 21.4).
        for (int i = 0; i < 8; ++i) {
            const double a = i * std::numbers::pi / 4.0;
            s.moveTo(12 + 6.6 * std::cos(a), 12 + 6.6 * std::sin(a));
            s.lineTo(12 + 9.4 * std::cos(a), 12 + 9.4 * std::sin(a));
        }
        break;
    }
    case ShellIcon::chevronLeft:
        s.moveTo(15, 5);
        s.lineTo(8, 12);
        s.lineTo(15, 19);
        o.width = 2.2;
        break;
    case ShellIcon::logout:
        s.moveTo(10, 4);
        s.lineTo(6, 4);
        s.cubicTo(4.9, 4, 4, 4.9, 4, 6);
        s.lineTo(4, 18);
        s.cubicTo(4, 19.1, 4.9, 20, 6, 20);
        s.lineTo(10, 20);
        s.moveTo(15, 8);
        s.lineTo(19, 12);
        s.lineTo(15, 16);
        s.moveTo(19, 12);
        s.lineTo(9.5, 12);
        break;
    case ShellIcon::locationPin:
        s.moveTo(12, 21.5);
        // The first control point lies on the start point, and the last curve ends the same way,
        // so the two sides meet in a sharp tip. At (5, 9.8) and (19, 9.8) the control points lie
        // straight above and below, which keeps the sides smooth there.
        s.cubicTo(12, 21.5, 5, 15, 5, 9.8);
        s.cubicTo(5, 5.9, 8.1, 2.8, 12, 2.8);
        s.cubicTo(15.9, 2.8, 19, 5.9, 19, 9.8);
        s.cubicTo(19, 15, 12, 21.5, 12, 21.5);
        s.closeSubpath();
        s.addEllipse(QPointF(12, 9.8), 2.5, 2.5);
        break;
    case ShellIcon::chat:
        s.moveTo(7.5, 17);
        s.lineTo(6, 17);
        s.cubicTo(4.3, 17, 3, 15.7, 3, 14);
        s.lineTo(3, 7);
        s.cubicTo(3, 5.3, 4.3, 4, 6, 4);
        s.lineTo(18, 4);
        s.cubicTo(19.7, 4, 21, 5.3, 21, 7);
        s.lineTo(21, 14);
        s.cubicTo(21, 15.7, 19.7, 17, 18, 17);
        s.lineTo(12.5, 17);
        s.lineTo(7.5, 21);
        // Closing draws the tail's straight edge from (7.5, 21) up to (7.5, 17).
        s.closeSubpath();
        s.moveTo(8, 10.5);
        s.lineTo(8.01, 10.5);
        s.moveTo(12, 10.5);
        s.lineTo(12.01, 10.5);
        s.moveTo(16, 10.5);
        s.lineTo(16.01, 10.5);
        break;
    case ShellIcon::history:
        // arcTo would join the arc to the current point with a line, so the path moves to the
        // arc's start first. Angles count anticlockwise from three o'clock: from 160 a sweep of
        // -310 runs clockwise over the top to -150, that is 210, and leaves a gap of 50 degrees at
        // the left for the arrowhead.
        s.arcMoveTo(QRectF(3.5, 3.5, 17, 17), 160);
        s.arcTo(QRectF(3.5, 3.5, 17, 17), 160, -310);
        s.moveTo(3.2, 6.5);
        s.lineTo(3.9, 10.9);
        s.lineTo(8, 9.6);
        s.moveTo(12, 7.5);
        s.lineTo(12, 12);
        s.lineTo(15, 14);
        break;
    case ShellIcon::help:
        s.addEllipse(QPointF(12, 12), 9, 9);
        s.moveTo(9.4, 9.6);
        s.cubicTo(9.4, 8.1, 10.6, 7, 12, 7);
        s.cubicTo(13.5, 7, 14.6, 8.1, 14.6, 9.5);
        s.cubicTo(14.6, 11.4, 12, 11.6, 12, 13.6);
        o.fill.addEllipse(QPointF(12, 16.9), 1.2, 1.2);
        break;
    case ShellIcon::book:
        s.moveTo(12, 6.5);
        s.cubicTo(10, 5, 6.5, 4.5, 3, 5);
        s.lineTo(3, 18.5);
        s.cubicTo(6.5, 18, 10, 18.5, 12, 20);
        s.cubicTo(14, 18.5, 17.5, 18, 21, 18.5);
        s.lineTo(21, 5);
        s.cubicTo(17.5, 4.5, 14, 5, 12, 6.5);
        s.closeSubpath();
        s.moveTo(12, 6.5);
        s.lineTo(12, 20);
        break;
    case ShellIcon::expandLess:
        s.moveTo(6, 15);
        s.lineTo(12, 9);
        s.lineTo(18, 15);
        o.width = 2.2;
        break;
    case ShellIcon::expandMore:
        s.moveTo(6, 9);
        s.lineTo(12, 15);
        s.lineTo(18, 9);
        o.width = 2.2;
        break;
    case ShellIcon::dropDown:
        // Only the fill path is used, so the stroke pass is skipped and the triangle has no
        // outline.
        o.fill.moveTo(7, 10);
        o.fill.lineTo(17, 10);
        o.fill.lineTo(12, 15);
        o.fill.closeSubpath();
        break;
    case ShellIcon::close:
        s.moveTo(6, 6);
        s.lineTo(18, 18);
        s.moveTo(18, 6);
        s.lineTo(6, 18);
        o.width = 2.0;
        break;
    case ShellIcon::account:
        s.addEllipse(QPointF(12, 12), 9.5, 9.5);
        s.addEllipse(QPointF(12, 9.6), 3.2, 3.2);
        s.moveTo(6.3, 18.6);
        s.cubicTo(7.6, 16.2, 9.6, 15.1, 12, 15.1);
        s.cubicTo(14.4, 15.1, 16.4, 16.2, 17.7, 18.6);
        break;
    case ShellIcon::menu:
        for (double y : {6.5, 12.0, 17.5}) {
            s.moveTo(4, y);
            s.lineTo(20, y);
        }
        o.width = 2.0;
        break;
    case ShellIcon::check:
        s.moveTo(5, 12.5);
        s.lineTo(10, 17.5);
        s.lineTo(19.5, 7);
        o.width = 2.2;
        break;
    case ShellIcon::receipt:
        // A slip with a torn lower edge and three lines of text.
        s.moveTo(5, 3);
        s.lineTo(19, 3);
        s.lineTo(19, 21);
        s.lineTo(16.7, 19.5);
        s.lineTo(14.3, 21);
        s.lineTo(12, 19.5);
        s.lineTo(9.7, 21);
        s.lineTo(7.3, 19.5);
        s.lineTo(5, 21);
        s.closeSubpath();
        for (double y : {8.0, 11.5, 15.0}) {
            s.moveTo(8.5, y);
            // The last line is shorter. The exact comparison holds because y takes the very
            // literal 15.0 from the list.
            s.lineTo(y == 15.0 ? 12.5 : 15.5, y);
        }
        break;
    case ShellIcon::error:
        s.addEllipse(QPointF(12, 12), 9, 9);
        s.moveTo(12, 7.5);
        s.lineTo(12, 13);
        o.fill.addEllipse(QPointF(12, 16.3), 1.2, 1.2);
        break;
    case ShellIcon::admin:
        // A shield with a person on it.
        s.moveTo(12, 2.5);
        s.lineTo(19.5, 5.5);
        s.lineTo(19.5, 11);
        s.cubicTo(19.5, 15.8, 16.3, 19.6, 12, 21.5);
        s.cubicTo(7.7, 19.6, 4.5, 15.8, 4.5, 11);
        s.lineTo(4.5, 5.5);
        s.closeSubpath();
        s.addEllipse(QPointF(12, 9.8), 2.2, 2.2);
        s.moveTo(8.3, 16.3);
        s.cubicTo(8.8, 14.4, 10.2, 13.5, 12, 13.5);
        s.cubicTo(13.8, 13.5, 15.2, 14.4, 15.7, 16.3);
        break;
    case ShellIcon::photo:
        s.addRoundedRect(QRectF(3, 4.5, 18, 15), 2.5, 2.5);
        s.addEllipse(QPointF(8.5, 9.5), 1.8, 1.8);
        s.moveTo(3.5, 17.5);
        s.lineTo(9, 12.5);
        s.lineTo(13, 16);
        s.lineTo(16, 13);
        s.lineTo(20.5, 17);
        break;
    case ShellIcon::info:
        s.addEllipse(QPointF(12, 12), 9, 9);
        s.moveTo(12, 11);
        s.lineTo(12, 16.5);
        o.fill.addEllipse(QPointF(12, 7.8), 1.2, 1.2);
        break;
    }
    return o;
}

} // namespace

void paintShellIcon(QPainter &painter, ShellIcon icon, const QRectF &box, const QColor &color)
{
    const Outline o = outlineOf(icon);
    const double side = std::min(box.width(), box.height());
    const double scale = side / 24.0;
    // Saved and restored so that the caller's pen, brush, render hints and transform come back
    // unchanged.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Translated before scaling, so the offset counts in the box's units and not in grid units. A
    // box of 40 by 20 at the origin gives side 20, a shift of 10 to the right and a scale of 20 /
    // 24.
    painter.translate(box.center().x() - side / 2.0, box.center().y() - side / 2.0);
    painter.scale(scale, scale);
    if (!o.stroke.isEmpty()) {
        painter.setPen(QPen(color, o.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(o.stroke);
    }
    if (!o.fill.isEmpty()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(o.fill);
    }
    painter.restore();
}

QIcon shellIcon(ShellIcon icon, const QColor &color)
{
    // The box equals the grid, so paintShellIcon scales by 1 here and gridIcon deals with the
    // listed sizes. The lambda copies icon and colour and keeps no reference to this call's
    // arguments.
    return gridIcon([=](QPainter &painter) { paintShellIcon(painter, icon, QRectF(0, 0, 24, 24), color); },
                    {16, 18, 20, 24, 32});
}

} // namespace kav
