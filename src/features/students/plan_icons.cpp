/*
 * Draws the small line icons of the plan screens with QPainter calls instead of image files.
 * planIcon hands gridIcon a callback that sets the pen and clears the brush, then lets paint trace
 * the outline of the requested icon. The shapes set no pen or brush themselves, so colour and line
 * width come from that callback alone.
 */
#include "features/students/plan_icons.h"

#include "core/widgets/grid_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace kav {

namespace {

// Outlines on a 24×24 grid.
void paint(QPainter &p, PlanIcon icon)
{
    // With no default branch, an enum value added without a case here would draw nothing.
    switch (icon) {
    case PlanIcon::edit: {
        QPainterPath pencil;
        pencil.moveTo(4, 20);
        pencil.lineTo(5, 15.5);
        pencil.lineTo(15.5, 5);
        pencil.lineTo(19, 8.5);
        pencil.lineTo(8.5, 19);
        pencil.closeSubpath();
        p.drawPath(pencil);
        p.drawLine(QPointF(13.5, 7), QPointF(17, 10.5));
        break;
    }
    case PlanIcon::remove:
        p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
        p.drawLine(QPointF(9.5, 6.5), QPointF(9.5, 4));
        p.drawLine(QPointF(9.5, 4), QPointF(14.5, 4));
        p.drawLine(QPointF(14.5, 4), QPointF(14.5, 6.5));
        p.drawRoundedRect(QRectF(6, 6.5, 12, 14), 1.5, 1.5);
        p.drawLine(QPointF(10, 10), QPointF(10, 17));
        p.drawLine(QPointF(14, 10), QPointF(14, 17));
        break;
    case PlanIcon::school: {
        QPainterPath cap;
        cap.moveTo(2, 9);
        cap.lineTo(12, 4);
        cap.lineTo(22, 9);
        cap.lineTo(12, 14);
        cap.closeSubpath();
        p.drawPath(cap);
        p.drawLine(QPointF(6, 11), QPointF(6, 16));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // Starting at 180 and sweeping 180 gives the lower half, from (6, 15) through (12, 19) to
        // (18, 15), which joins the two side lines.
        p.drawArc(QRectF(6, 11, 12, 8), 180 * 16, 180 * 16);
        p.drawLine(QPointF(18, 11), QPointF(18, 16));
        p.drawLine(QPointF(22, 9), QPointF(22, 15));
        break;
    }
    case PlanIcon::info:
        p.drawEllipse(QRectF(3, 3, 18, 18));
        p.drawLine(QPointF(12, 11), QPointF(12, 17));
        p.drawPoint(QPointF(12, 7.5));
        break;
    case PlanIcon::listAdd:
        p.drawLine(QPointF(3, 6), QPointF(14, 6));
        p.drawLine(QPointF(3, 11), QPointF(14, 11));
        p.drawLine(QPointF(3, 16), QPointF(10, 16));
        p.drawLine(QPointF(17, 13), QPointF(17, 21));
        p.drawLine(QPointF(13, 17), QPointF(21, 17));
        break;
    case PlanIcon::payments:
        p.drawRoundedRect(QRectF(2.5, 6, 19, 12), 2, 2);
        p.drawEllipse(QRectF(9.5, 9.5, 5, 5));
        p.drawLine(QPointF(5.5, 9), QPointF(5.5, 9));
        p.drawLine(QPointF(18.5, 15), QPointF(18.5, 15));
        break;
    }
}

} // namespace

QIcon planIcon(PlanIcon icon, const QColor &color)
{
    // The callback captures colour and icon by value, so it does not depend on the caller's colour
    // reference staying alive.
    return gridIcon(
        [=](QPainter &p) {
            p.setPen(outlinePen(color, 1.8));
            p.setBrush(Qt::NoBrush);
            paint(p, icon);
        },
        {16, 18, 24, 32, 48}, {1.0});
}

} // namespace kav
