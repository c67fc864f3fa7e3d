#pragma once

#include <QColor>
#include <QIcon>

namespace kav {

// Line icons of the settings page, drawn from our own outlines.
enum class ManagementIcon { add, edit, trash, people, list, person, restore, restoreFromTrash, shield, eye, eyeOff };

QIcon managementIcon(ManagementIcon icon, const QColor &color);

} // namespace kav
