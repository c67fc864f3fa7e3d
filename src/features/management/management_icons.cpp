/*
 * Draws the settings page's line icons with QPainter from outlines written in code.
 * managementIcon() is the entry: it passes the two eye icons to profileIcon() and hands the others
 * to gridIcon() as a function that sets a pen and calls paint(), which picks the strokes by icon.
 */
#include "features/management/management_icons.h"

#include "core/widgets/grid_icon.h"
#include "features/profile/profile_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace kav {

namespace {

// Shared by trash and restoreFromTrash, which add their own strokes inside the bin's body, so a
// change here alters both icons.
void paintBin(QPainter &p)
{
    p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
    p.drawPolyline(QPolygonF{QPointF(9, 6.5), QPointF(9.5, 3.5), QPointF(14.5, 3.5), QPointF(15, 6.5)});
    p.drawPolyline(QPolygonF{QPointF(6, 6.5), QPointF(7, 20.5), QPointF(17, 20.5), QPointF(18, 6.5)});
}

void paint(QPainter &p, ManagementIcon icon)
{
    switch (icon) {
    case ManagementIcon::add:
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        break;
    case ManagementIcon::edit:
        p.drawPolygon(
            QPolygonF{QPointF(4, 20), QPointF(5, 15.5), QPointF(15.5, 5), QPointF(19, 8.5), QPointF(8.5, 19)});
        p.drawLine(QPointF(13, 7.5), QPointF(16.5, 11));
        break;
    case ManagementIcon::trash:
        paintBin(p);
        p.drawLine(QPointF(10, 10), QPointF(10, 17));
        p.drawLine(QPointF(14, 10), QPointF(14, 17));
        break;
    case ManagementIcon::people:
        p.drawEllipse(QPointF(9, 8), 3.2, 3.2);
        // QPainter counts angles in sixteenths of a degree, counterclockwise from three o'clock,
        // so 180 * 16 is the upper half of the ellipse: the shoulders.
        p.drawArc(QRectF(3, 13, 12, 12), 0, 180 * 16);
        p.drawEllipse(QPointF(16.5, 8.5), 2.6, 2.6);
        // Only 120 degrees from the right, so the second figure's shoulders stop short of their
        // left end, beside the first figure.
        p.drawArc(QRectF(13, 13.5, 9, 10), 0, 120 * 16);
        break;
    case ManagementIcon::list:
        for (double y : {7.0, 12.0, 17.0}) {
            p.drawEllipse(QPointF(5.5, y), 0.8, 0.8);
            p.drawLine(QPointF(9, y), QPointF(19.5, y));
        }
        break;
    case ManagementIcon::person:
        p.drawEllipse(QPointF(12, 8), 3.8, 3.8);
        p.drawArc(QRectF(4.5, 14, 15, 14), 0, 180 * 16);
        break;
    case ManagementIcon::restore:
        // A clock face turning back, open at the lower left, its arrow head there.
        p.drawArc(QRectF(4.5, 4.5, 15, 15), 200 * 16, -320 * 16);
        // The middle point is the arc's start: 200 degrees on a radius of 7.5 around (12, 12)
        // gives about (4.95, 14.6). Move the two together.
        p.drawPolyline(QPolygonF{QPointF(2.3, 12.2), QPointF(4.95, 14.6), QPointF(7.6, 12.6)});
        p.drawPolyline(QPolygonF{QPointF(12, 8.5), QPointF(12, 12), QPointF(14.5, 13.5)});
        break;
    case ManagementIcon::restoreFromTrash:
        paintBin(p);
        p.drawLine(QPointF(12, 18), QPointF(12, 10));
        p.drawPolyline(QPolygonF{QPointF(9, 13), QPointF(12, 10), QPointF(15, 13)});
        break;
    case ManagementIcon::shield: {
        QPainterPath shield;
        shield.moveTo(12, 3);
        shield.lineTo(19.5, 6);
        shield.cubicTo(19.5, 13, 16.5, 18.5, 12, 21);
        shield.cubicTo(7.5, 18.5, 4.5, 13, 4.5, 6);
        shield.closeSubpath();
        p.drawPath(shield);
        p.drawPolyline(QPolygonF{QPointF(8.5, 12), QPointF(11, 14.5), QPointF(15.5, 9.5)});
        break;
    }
    // managementIcon() returns before painting these; the cases keep the switch complete without a
    // default.
    case ManagementIcon::eye:
    case ManagementIcon::eyeOff:
        break;
    }
}

} // namespace

QIcon managementIcon(ManagementIcon icon, const QColor &color)
{
    // The profile page draws the same eye.
    if (icon == ManagementIcon::eye || icon == ManagementIcon::eyeOff)
        return profileIcon(icon == ManagementIcon::eye ? ProfileIcon::eye : ProfileIcon::eyeOff, color);
    // Captured by value, so the painting function holds no reference to this call's parameters.
    return gridIcon([=](QPainter &p) {
        QPen pen(color, 1.8);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        paint(p, icon);
    });
}

} // namespace kav
