#pragma once

#include <QColor>
#include <QIcon>
#include <QPen>
#include <QPixmap>

#include <functional>
#include <initializer_list>

class QPainter;

namespace kav {

// An icon drawn by `paint` on a 24-unit grid (antialiased, already scaled to the
// pixmap), for `sizes` at the device pixel ratios `ratios`. Each pixmap is drawn when first
// shown, so `paint` is kept with the icon: it must hold copies of what it draws, not
// references to the caller's locals.
QIcon gridIcon(std::function<void(QPainter &)> paint, std::initializer_list<int> sizes = {16, 18, 20, 24, 32, 48},
               std::initializer_list<qreal> ratios = {1.0, 2.0});

// One pixmap of such an icon: `size` units square at the device pixel ratio `ratio`.
QPixmap gridPixmap(const std::function<void(QPainter &)> &paint, int size, qreal ratio);

// The pen of the outline icons: round caps and joins.
QPen outlinePen(const QColor &color, double width);

} // namespace kav
