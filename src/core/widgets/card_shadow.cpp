/*
 * Paints a soft shadow around a card and keeps it current while the card moves or resizes.
 * Painting and bounds share one spread and drop, so repainting the bounds covers every layer. An
 * event filter on the card asks its parent for that repaint.
 */
#include "core/widgets/card_shadow.h"

#include <QEvent>
#include <QMoveEvent>
#include <QObject>
#include <QPainter>
#include <QResizeEvent>
#include <QWidget>

namespace kav {
namespace {

constexpr int kSpread = 14;
constexpr int kDrop = 4;

class ShadowFollower : public QObject {
public:
    explicit ShadowFollower(QWidget *card)
        : QObject(card)
    {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *card = static_cast<QWidget *>(watched);
        QRect before;
        if (event->type() == QEvent::Move)
            before = QRect(static_cast<QMoveEvent *>(event)->oldPos(), card->size());
        else if (event->type() == QEvent::Resize)
            before = QRect(card->pos(), static_cast<QResizeEvent *>(event)->oldSize());
        // Other events leave the rectangle null, and a first resize has an invalid old size;
        // neither repaints.
        if (before.isValid() && card->parentWidget())
            card->parentWidget()->update(cardShadowBounds(before) | cardShadowBounds(card->geometry()));
        return false;
    }
};

} // namespace

void paintCardShadow(QPainter &painter, const QRect &card, qreal radius, const QColor &shade)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF dropped = QRectF(card).translated(0, kDrop);
    QColor layer = shade;
    layer.setAlphaF(0.035f);
    painter.setBrush(layer);
    // Seven layers, 14 down to 2 pixels out, overlap: 3.5% shade at the rim builds up to about 22%
    // beside the card.
    for (int i = kSpread; i > 0; i -= 2)
        painter.drawRoundedRect(dropped.adjusted(-i, -i, i, i), radius + i, radius + i);
    painter.restore();
}

// Reaches 15 pixels past the sides, 11 above and 19 below.
QRect cardShadowBounds(const QRect &card)
{
    // One pixel more on each side for the antialiased edge.
    return card.adjusted(-kSpread - 1, -kSpread - 1 + kDrop, kSpread + 1, kSpread + 1 + kDrop);
}

void repaintShadowWithCard(QWidget *card)
{
    card->installEventFilter(new ShadowFollower(card));
}

} // namespace kav
