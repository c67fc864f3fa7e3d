#pragma once

#include <QColor>
#include <QIcon>

namespace kav {

// Line icons of the plan screens, drawn from our own outlines in any theme colour.
enum class PlanIcon { edit, remove, school, info, listAdd, payments };

QIcon planIcon(PlanIcon icon, const QColor &color);

} // namespace kav
