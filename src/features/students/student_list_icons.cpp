/*
 * Draws the student list's line icons as vector strokes, so an icon can take a theme colour when
 * it is asked for. studentListIcon sets up the pen and hands paint to gridIcon as a callback;
 * paint then picks the strokes for the wanted icon, with the cloud outline shared by both cloud
 * states.
 */
#include "features/students/student_list_icons.h"

#include "core/widgets/grid_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace kav {

namespace {

// One closed outline: clockwise up the left lobe from (6, 18) to (6, 10), over the large middle
// lobe, then down the right one from (18, 10) to (18, 18). arcTo joins the arcs with straight
// lines, and closing the path draws the flat base. Angles here are whole degrees, and a negative
// sweep runs clockwise.
void cloud(QPainter &p)
{
    QPainterPath path;
    path.moveTo(7, 18);
    path.arcTo(QRectF(2, 10, 8, 8), 270, -180);
    path.arcTo(QRectF(5, 5, 11, 11), 160, -150);
    path.arcTo(QRectF(14, 10, 8, 8), 90, -180);
    path.closeSubpath();
    p.drawPath(path);
}

// Outlines on a 24×24 grid.
void paint(QPainter &p, StudentListIcon icon)
{
    switch (icon) {
    case StudentListIcon::sync:
        // drawArc counts in sixteenths of a degree, unlike arcTo, hence the factor 16. The arcs
        // cover 30 to 180 and 210 to 360 degrees, which leaves two gaps of 30 degrees.
        p.drawArc(QRectF(4.5, 4.5, 15, 15), 30 * 16, 150 * 16);
        p.drawArc(QRectF(4.5, 4.5, 15, 15), 210 * 16, 150 * 16);
        p.drawLine(QPointF(4.5, 8), QPointF(6, 11.5));
        p.drawLine(QPointF(6, 11.5), QPointF(9, 9.5));
        p.drawLine(QPointF(19.5, 16), QPointF(18, 12.5));
        p.drawLine(QPointF(18, 12.5), QPointF(15, 14.5));
        break;
    case StudentListIcon::cloudDone:
        cloud(p);
        p.drawLine(QPointF(9, 13), QPointF(11, 15));
        p.drawLine(QPointF(11, 15), QPointF(15, 11));
        break;
    case StudentListIcon::cloudOff:
        cloud(p);
        p.drawLine(QPointF(3, 3), QPointF(21, 21));
        break;
    case StudentListIcon::personAdd:
        p.drawEllipse(QRectF(5, 4, 7, 7));
        p.drawArc(QRectF(2, 13, 13, 12), 0, 180 * 16);
        p.drawLine(QPointF(19, 8), QPointF(19, 14));
        p.drawLine(QPointF(16, 11), QPointF(22, 11));
        break;
    case StudentListIcon::bell: {
        QPainterPath bell;
        bell.moveTo(5, 17);
        bell.lineTo(6.5, 15);
        bell.lineTo(6.5, 10.5);
        bell.arcTo(QRectF(6.5, 4.5, 11, 11), 180, -180);
        bell.lineTo(17.5, 15);
        bell.lineTo(19, 17);
        bell.closeSubpath();
        p.drawPath(bell);
        p.drawArc(QRectF(10, 17.5, 4, 3), 180 * 16, 180 * 16);
        break;
    }
    case StudentListIcon::columns:
        p.drawRoundedRect(QRectF(3.5, 4.5, 17, 15), 1.5, 1.5);
        p.drawLine(QPointF(9.2, 4.5), QPointF(9.2, 19.5));
        p.drawLine(QPointF(14.8, 4.5), QPointF(14.8, 19.5));
        break;
    case StudentListIcon::search:
        p.drawEllipse(QRectF(4, 4, 11, 11));
        p.drawLine(QPointF(13.5, 13.5), QPointF(20, 20));
        break;
    case StudentListIcon::dragHandle:
        // Six dots in two columns. There is no brush, but a 1.8 pen on a radius of 0.9 reaches the
        // centre, so they look solid.
        for (double y : {7.0, 12.0, 17.0})
            for (double x : {9.0, 15.0})
                p.drawEllipse(QPointF(x, y), 0.9, 0.9);
        break;
    }
}

} // namespace

QIcon studentListIcon(StudentListIcon icon, const QColor &color)
{
    // The lambda captures by value, so it keeps its own colour and does not depend on the caller's
    // reference.
    return gridIcon(
        [=](QPainter &p) {
            p.setPen(outlinePen(color, 1.8));
            p.setBrush(Qt::NoBrush);
            paint(p, icon);
        },
        {16, 18, 20, 24, 32, 48}, {1.0});
}

} // namespace kav
