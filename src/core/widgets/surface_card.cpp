/*
 * Builds a bare widget whose background is the surface colour, read once at creation.
 */
#include "core/widgets/surface_card.h"

#include "core/widgets/theme.h"

#include <QPalette>
#include <QWidget>

namespace kav {

QWidget *surfaceCard(const QString &objectName, QWidget *parent)
{
    auto *card = new QWidget(parent);
    card->setObjectName(objectName);
    // Without this a plain child widget would not paint its Window colour.
    card->setAutoFillBackground(true);
    QPalette pal = card->palette();
    pal.setColor(QPalette::Window, Theme::scheme().surface);
    card->setPalette(pal);
    return card;
}

} // namespace kav
