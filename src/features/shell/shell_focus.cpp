/*
 * Finds the widgets Tab stops at below a root and links given widgets in their window's focus
 * chain. The drawer uses the stops to keep Tab inside it, and the sidebar uses the chain so that
 * Tab follows the screen.
 */
#include "features/shell/shell_focus.h"

#include "core/widgets/focus_order.h"

#include <QWidget>

namespace kav {

bool isTabStop(const QWidget *widget)
{
    return widget && (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && widget->isEnabled() &&
           widget->isVisibleTo(widget->window()) && !widget->focusProxy();
}

std::vector<QWidget *> tabStopsWithin(QWidget *root)
{
    std::vector<QWidget *> stops;
    for (QWidget *w : tabStopsInScreenOrder(root)) {
        if (isTabStop(w))
            stops.push_back(w);
    }
    return stops;
}

void chainTabOrder(const std::vector<QWidget *> &widgets)
{
    QWidget *previous = nullptr;
    for (QWidget *w : widgets) {
        if (!w || w->focusPolicy() == Qt::NoFocus)
            continue;
        // Qt links only widgets of one window, so a pair from two windows stays unlinked.
        if (previous && previous->window() == w->window())
            QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

} // namespace kav
