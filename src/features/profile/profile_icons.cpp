/*
 * Draws the profile page's icons as vector outlines at run time. profileIcon sets one pen for the
 * whole icon and hands gridIcon a callback; paint then picks the strokes for the requested value,
 * sharing paintEye between the open and the crossed-out eye.
 */
#include "features/profile/profile_icons.h"

#include "core/widgets/grid_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace kav {

namespace {

void paintEye(QPainter &p, bool crossed)
{
    // The curve reaches y = 7.125 at its middle, not the control points' 5.5, so a pupil spanning
    // 9 to 15 fits inside.
    QPainterPath lid;
    lid.moveTo(2.5, 12);
    lid.cubicTo(6, 5.5, 18, 5.5, 21.5, 12);
    lid.cubicTo(18, 18.5, 6, 18.5, 2.5, 12);
    p.drawPath(lid);
    p.drawEllipse(QPointF(12, 12), 3, 3);
    if (crossed)
        p.drawLine(QPointF(4, 20), QPointF(20, 4));
}

void paint(QPainter &p, ProfileIcon icon)
{
    switch (icon) {
    case ProfileIcon::lock:
        p.drawRoundedRect(QRectF(5, 10.5, 14, 10), 2, 2);
        // Qt counts arc angles in sixteenths of a degree. This upper half ends at y = 9, where the
        // two short lines carry the shackle down to the body.
        p.drawArc(QRectF(8, 4, 8, 10), 0, 180 * 16);
        p.drawLine(QPointF(8, 9), QPointF(8, 10.5));
        p.drawLine(QPointF(16, 9), QPointF(16, 10.5));
        p.drawLine(QPointF(12, 14.5), QPointF(12, 16.5));
        break;
    case ProfileIcon::eye:
        paintEye(p, false);
        break;
    case ProfileIcon::eyeOff:
        paintEye(p, true);
        break;
    case ProfileIcon::refresh:
        // Starts at 60° and runs 300° counter-clockwise, leaving a gap at the upper right for the
        // arrowhead.
        p.drawArc(QRectF(4.5, 4.5, 15, 15), 60 * 16, 300 * 16);
        p.drawPolyline(QPolygonF{QPointF(15.5, 3), QPointF(16.5, 6.5), QPointF(13, 7.5)});
        break;
    case ProfileIcon::phone:
        p.drawRoundedRect(QRectF(7, 2.5, 10, 19), 2, 2);
        p.drawLine(QPointF(10.5, 18.5), QPointF(13.5, 18.5));
        break;
    case ProfileIcon::computer:
        p.drawRoundedRect(QRectF(3, 4.5, 18, 12), 1.5, 1.5);
        p.drawLine(QPointF(12, 16.5), QPointF(12, 20));
        p.drawLine(QPointF(8, 20), QPointF(16, 20));
        break;
    }
}

} // namespace

QIcon profileIcon(ProfileIcon icon, const QColor &color)
{
    return gridIcon([=](QPainter &p) {
        p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        paint(p, icon);
    });
}

} // namespace kav
