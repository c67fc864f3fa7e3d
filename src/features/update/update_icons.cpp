/*
 * Draws the update screens' icons as strokes in the requested colour. updateIcon wraps paintIcon
 * in a function and hands it to gridIcon, which supplies the painter.
 */
#include "features/update/update_icons.h"

#include "core/widgets/grid_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace kav {

namespace {

// Drawn on a 24-unit grid.
void paintIcon(QPainter &p, UpdateIcon icon, const QColor &color)
{
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case UpdateIcon::update: {
        // Two arcs chasing each other, with arrow heads.
        const QRectF circle(4, 4, 16, 16);
        // Qt measures arcs in sixteenths of a degree, counterclockwise from three o'clock. These
        // cover 30 to 180 and 210 to 360 degrees, leaving two 30-degree gaps; the arrow heads sit
        // at 30 and 210.
        p.drawArc(circle, 30 * 16, 150 * 16);
        p.drawArc(circle, 210 * 16, 150 * 16);
        p.drawPolyline(QPolygonF{QPointF(17.5, 3.5), QPointF(19.0, 7.5), QPointF(15.0, 8.5)});
        p.drawPolyline(QPolygonF{QPointF(6.5, 20.5), QPointF(5.0, 16.5), QPointF(9.0, 15.5)});
        break;
    }
    case UpdateIcon::download:
        p.drawLine(QPointF(12, 4), QPointF(12, 15));
        p.drawPolyline(QPolygonF{QPointF(7.5, 10.5), QPointF(12, 15), QPointF(16.5, 10.5)});
        p.drawPolyline(QPolygonF{QPointF(5, 16), QPointF(5, 20), QPointF(19, 20), QPointF(19, 16)});
        break;
    }
}

} // namespace

QIcon updateIcon(UpdateIcon icon, const QColor &color)
{
    // Captures by value, so the painting function does not depend on the caller's colour object.
    return gridIcon([=](QPainter &painter) { paintIcon(painter, icon, color); });
}

} // namespace kav
