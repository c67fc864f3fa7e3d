#pragma once

#include "core/database/schema/student_tables.h"

#include <QPixmap>

namespace kav {

// A round picture of the student: its photo cut to a circle, else its initials.
QPixmap studentAvatar(const db::Student &student, int size);
// The first letter of the first name and of the last name, upper-cased.
QString studentInitials(const db::Student &student);

} // namespace kav
