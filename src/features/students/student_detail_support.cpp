/*
 * Serves the student screens in two ways: it finds or makes the snack bar host their messages go
 * to, and it draws their line icons. A message first makes sure a host exists, then is shown
 * through the widget it came from. An icon request wraps one set of strokes in a painter callback,
 * sets pen and brush there, and leaves the pixmaps to gridIcon.
 */
#include "features/students/student_detail_support.h"

#include "core/providers/provider_scope.h"
#include "core/widgets/grid_icon.h"
#include "core/widgets/navigator.h"
#include "core/widgets/snack_bar.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace kav {

SnackBarHost *studentSnackBar(QWidget *widget, ProviderScope &scope)
{
    if (SnackBarHost *host = SnackBarHost::of(widget))
        return host;
    // Reached only when no host was found for the widget. Without a navigator either, the result
    // is null and the caller must cope with that.
    Navigator *navigator = Navigator::of(widget);
    if (!navigator)
        return nullptr;
    auto *host = new SnackBarHost(navigator, &scope.clock());
    host->setObjectName(QStringLiteral("student-card-snackbar"));
    return host;
}

void showStudentSnack(QWidget *widget, ProviderScope &scope, const QString &text)
{
    // The returned host is only tested: the call matters because it creates a missing host before
    // showFor runs. With null the text is dropped silently.
    if (studentSnackBar(widget, scope))
        SnackBarHost::showFor(widget, text);
}

namespace {

// Outlines on a 24×24 grid.
void paint(QPainter &p, StudentCardIcon icon)
{
    switch (icon) {
    case StudentCardIcon::back:
        p.drawLine(QPointF(20, 12), QPointF(4, 12));
        p.drawLine(QPointF(4, 12), QPointF(10, 6));
        p.drawLine(QPointF(4, 12), QPointF(10, 18));
        break;
    case StudentCardIcon::badge:
        p.drawRoundedRect(QRectF(3, 5, 18, 14), 2, 2);
        p.drawEllipse(QPointF(9, 11), 2, 2);
        p.drawLine(QPointF(6, 16), QPointF(12, 16));
        p.drawLine(QPointF(14, 10), QPointF(18, 10));
        p.drawLine(QPointF(14, 14), QPointF(18, 14));
        break;
    case StudentCardIcon::payments:
        p.drawRoundedRect(QRectF(2, 6, 20, 12), 2, 2);
        p.drawEllipse(QPointF(12, 12), 2.5, 2.5);
        p.drawLine(QPointF(5, 9), QPointF(5, 9.01));
        p.drawLine(QPointF(19, 15), QPointF(19, 15.01));
        break;
    case StudentCardIcon::calendarMonth:
        p.drawRoundedRect(QRectF(3, 5, 18, 16), 2, 2);
        p.drawLine(QPointF(3, 10), QPointF(21, 10));
        p.drawLine(QPointF(8, 3), QPointF(8, 7));
        p.drawLine(QPointF(16, 3), QPointF(16, 7));
        // Two rows of three points: x is 8, 12, 16 and y is 14, then 18, all below the header line
        // at 10.
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c)
                p.drawPoint(QPointF(8 + 4 * c, 14 + 4 * r));
        break;
    case StudentCardIcon::man:
        p.drawEllipse(QPointF(12, 6), 3, 3);
        p.drawLine(QPointF(12, 10), QPointF(12, 16));
        p.drawRoundedRect(QRectF(8, 10, 8, 6), 1.5, 1.5);
        p.drawLine(QPointF(10, 16), QPointF(10, 21));
        p.drawLine(QPointF(14, 16), QPointF(14, 21));
        break;
    case StudentCardIcon::woman: {
        p.drawEllipse(QPointF(12, 6), 3, 3);
        QPainterPath dress;
        dress.moveTo(10, 10);
        dress.lineTo(14, 10);
        dress.lineTo(17, 17);
        dress.lineTo(7, 17);
        dress.closeSubpath();
        p.drawPath(dress);
        p.drawLine(QPointF(10.5, 17), QPointF(10.5, 21));
        p.drawLine(QPointF(13.5, 17), QPointF(13.5, 21));
        break;
    }
    case StudentCardIcon::chat: {
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(3, 4, 18, 13), 3, 3);
        p.drawPath(bubble);
        // The tail starts and ends on the bubble's bottom edge, y = 4 + 13 = 17.
        p.drawLine(QPointF(7, 17), QPointF(6, 21));
        p.drawLine(QPointF(6, 21), QPointF(11, 17));
        break;
    }
    case StudentCardIcon::print:
        p.drawRect(QRectF(7, 3, 10, 5));
        p.drawRoundedRect(QRectF(3, 8, 18, 9), 2, 2);
        p.drawRect(QRectF(7, 14, 10, 7));
        break;
    }
}

} // namespace

QIcon studentCardIcon(StudentCardIcon icon, const QColor &color)
{
    // The lambda captures colour and icon by value, so it stays valid after this function returns.
    return gridIcon(
        [=](QPainter &p) {
            p.setPen(outlinePen(color, 1.8));
            p.setBrush(Qt::NoBrush);
            paint(p, icon);
        },
        {18, 24, 36, 48}, {1.0});
}

} // namespace kav
