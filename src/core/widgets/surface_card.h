#pragma once

#include <QString>

class QWidget;

namespace kav {

// A plain widget filled with the theme's surface colour, for the cards of dialogs
// drawn over a scrim.
QWidget *surfaceCard(const QString &objectName, QWidget *parent);

} // namespace kav
