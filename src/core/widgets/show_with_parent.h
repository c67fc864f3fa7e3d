#pragma once

#include <QWidget>

namespace kav {

// Shows a child now when its parent is on screen, and leaves it to show with its parent
// otherwise. An explicit show polishes the child's tree and lays it out at once; under a
// parent not yet shown that work is done again when the tree moves or shows.
inline void showWithParent(QWidget *widget)
{
    if (widget->isHidden())
        widget->show();
}

} // namespace kav
