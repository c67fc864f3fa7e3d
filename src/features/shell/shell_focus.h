#pragma once

#include <vector>

class QWidget;

namespace kav {

// A widget Tab stops at: it takes Tab focus, is shown (or would be, once its window
// is), is enabled and does not hand its focus on to another widget.
bool isTabStop(const QWidget *widget);

// The Tab stops inside `root`, in screen order.
std::vector<QWidget *> tabStopsWithin(QWidget *root);

// Puts the widgets one after another in their window's focus chain, after the first
// of them; widgets that take no focus are left out.
void chainTabOrder(const std::vector<QWidget *> &widgets);

} // namespace kav
