#pragma once

#include <QColor>
#include <QIcon>

namespace kav {

// Line icons of the profile page, drawn from our own outlines.
enum class ProfileIcon { lock, eye, eyeOff, refresh, phone, computer };

QIcon profileIcon(ProfileIcon icon, const QColor &color);

} // namespace kav
