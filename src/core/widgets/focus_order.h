#pragma once

#include <vector>

class QWidget;

namespace kav {

// A widget Tab stops at: it takes Tab focus, is shown inside `within` (or would be, once
// its window is), is enabled and does not hand its focus on to another widget.
bool takesTabFocus(const QWidget *widget, const QWidget *within);

// The widgets inside `root` in the order the screen shows them: a container's children in
// the order of its layout, then those it places itself from the top left; hidden ones
// left out. Qt's focus chain follows the order widgets were made in, and a page that
// builds a part again later would send Tab there last.
std::vector<QWidget *> widgetsInScreenOrder(QWidget *root);

// The Tab stops inside `root` in screen order.
std::vector<QWidget *> tabStopsInScreenOrder(QWidget *root);

// Moves the focus from `from` to the next (or previous) Tab stop inside `root` in screen
// order, round from the last to the first; false when `from` is not inside it or there
// is no stop.
bool moveFocusInScreenOrder(QWidget *root, QWidget *from, bool next);

} // namespace kav
