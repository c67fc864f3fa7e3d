#pragma once

#include <QColor>
#include <QIcon>

#include <functional>

class QPainter;

namespace kav {

// Line icons of the update screens, drawn from our own outlines.
enum class UpdateIcon { update, download };

QIcon updateIcon(UpdateIcon icon, const QColor &color);

} // namespace kav
