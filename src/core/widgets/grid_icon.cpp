#include "core/widgets/grid_icon.h"

#include <QPainter>
#include <QPixmap>

namespace kav {

QIcon gridIcon(const std::function<void(QPainter &)> &paint, std::initializer_list<int> sizes,
               std::initializer_list<qreal> ratios)
{
    QIcon result;
    for (int size : sizes) {
        for (qreal ratio : ratios)
            result.addPixmap(gridPixmap(paint, size, ratio));
    }
    return result;
}

QPixmap gridPixmap(const std::function<void(QPainter &)> &paint, int size, qreal ratio)
{
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 24.0, size / 24.0);
    paint(painter);
    painter.end();
    return pixmap;
}

QPen outlinePen(const QColor &color, double width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

} // namespace kav
