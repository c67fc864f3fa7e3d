#include "features/shell/shell_focus.h"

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
    if (!root)
        return stops;
    QWidget *start = root->window();
    for (QWidget *w = start->nextInFocusChain(); w && w != start; w = w->nextInFocusChain()) {
        if (root->isAncestorOf(w) && isTabStop(w) && w->isVisibleTo(root))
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
        if (previous && previous->window() == w->window())
            QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

} // namespace kav
