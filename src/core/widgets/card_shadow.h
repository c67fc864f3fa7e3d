#pragma once

#include <QColor>
#include <QRect>

class QPainter;
class QWidget;

namespace kav {

// The soft shadow a scrim draws under its dialog card: layered rounded rectangles
// spreading past the card and dropped a little.
void paintCardShadow(QPainter &painter, const QRect &card, qreal radius, const QColor &shade);

// What the shadow of a card at `card` covers.
QRect cardShadowBounds(const QRect &card);

// The shadow lies outside the card, where Qt repaints nothing when the card moves or
// resizes: repaints the parent's old and new shadow areas on every such change.
void repaintShadowWithCard(QWidget *card);

} // namespace kav
