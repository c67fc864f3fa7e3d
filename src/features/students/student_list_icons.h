#pragma once

#include <QColor>
#include <QIcon>

namespace kav {

// Line icons of the student list, drawn from our own outlines in any theme colour.
enum class StudentListIcon { sync, cloudDone, cloudOff, personAdd, bell, columns, search, dragHandle };

QIcon studentListIcon(StudentListIcon icon, const QColor &color);

} // namespace kav
