#pragma once

#include <QColor>
#include <QIcon>

#include <functional>

class QPainter;

namespace kav {

// Line icons of the update screens, drawn from our own outlines.
enum class UpdateIcon { update, download };

QIcon updateIcon(UpdateIcon icon, const QColor &color);

// An icon drawn by `paint` on a 24-unit grid, rendered sharp at the usual sizes.
QIcon gridIcon(const std::function<void(QPainter &)> &paint);

} // namespace kav
