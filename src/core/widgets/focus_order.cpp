/*
 * Works out a Tab order from layouts and positions and moves the focus along it.
 * childrenInScreenOrder orders one level, collect walks the tree with it, parent before children,
 * and the public functions filter or search the resulting flat list. The list is built anew on
 * each call, so it follows changes in the page without any state to refresh.
 */
#include "core/widgets/focus_order.h"

#include <QLayout>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>

namespace kav {

namespace {

void collectLaidOut(const QLayout *layout, const QWidget *owner, std::vector<QWidget *> &out)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (!item)
            continue;
        if (QWidget *w = item->widget()) {
            // Widgets with another parent are left out here, because they belong to that parent's
            // own level.
            if (w->parentWidget() == owner)
                out.push_back(w);
        } else if (const QLayout *inner = item->layout()) {
            // A nested layout's widgets are still children of the same owner, so they join the
            // list at the nested layout's place; spacers are neither case and drop out.
            collectLaidOut(inner, owner, out);
        }
    }
}

// The children of `parent` in screen order: the layout's first, then the others by place.
std::vector<QWidget *> childrenInScreenOrder(const QWidget *parent)
{
    std::vector<QWidget *> laidOut;
    if (const QLayout *layout = parent->layout())
        collectLaidOut(layout, parent, laidOut);
    std::vector<QWidget *> placed;
    for (QObject *object : parent->children()) {
        auto *child = qobject_cast<QWidget *>(object);
        if (child && !child->isWindow() && std::find(laidOut.begin(), laidOut.end(), child) == laidOut.end())
            placed.push_back(child);
    }
    // Top to bottom, then left to right: (50,10), (0,40), (0,10) becomes (0,10), (50,10), (0,40).
    // Positions are comparable because siblings share a parent.
    std::stable_sort(placed.begin(), placed.end(), [](const QWidget *a, const QWidget *b) {
        const QPoint pa = a->pos(), pb = b->pos();
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    laidOut.insert(laidOut.end(), placed.begin(), placed.end());
    return laidOut;
}

void collect(QWidget *parent, const QWidget *root, std::vector<QWidget *> &out)
{
    for (QWidget *child : childrenInScreenOrder(parent)) {
        // Skipping a hidden widget skips its whole subtree. Visibility is taken relative to root,
        // so this works before the window is shown.
        if (child->isWindow() || !child->isVisibleTo(root))
            continue;
        out.push_back(child);
        collect(child, root, out);
    }
}

} // namespace

bool takesTabFocus(const QWidget *widget, const QWidget *within)
{
    // TabFocus is compared as a full mask, so StrongFocus passes and ClickFocus does not.
    return widget && (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && widget->isEnabled() &&
           widget->isVisibleTo(within) && !widget->focusProxy();
}

std::vector<QWidget *> widgetsInScreenOrder(QWidget *root)
{
    std::vector<QWidget *> widgets;
    if (root)
        collect(root, root, widgets);
    return widgets;
}

std::vector<QWidget *> tabStopsInScreenOrder(QWidget *root)
{
    std::vector<QWidget *> stops;
    for (QWidget *w : widgetsInScreenOrder(root)) {
        if (takesTabFocus(w, root))
            stops.push_back(w);
    }
    return stops;
}

bool moveFocusInScreenOrder(QWidget *root, QWidget *from, bool next)
{
    if (!root || !from || !root->isAncestorOf(from))
        return false;
    const std::vector<QWidget *> widgets = widgetsInScreenOrder(root);
    const auto at = std::find(widgets.begin(), widgets.end(), from);
    // A widget inside root can still be absent from the list, for instance when it is hidden.
    if (at == widgets.end())
        return false;
    // From the focused widget on, stop or not (a control that takes clicks only, say).
    const std::ptrdiff_t count = std::ptrdiff_t(widgets.size());
    const std::ptrdiff_t start = at - widgets.begin();
    for (std::ptrdiff_t step = 1; step <= count; ++step) {
        // The extra + count keeps the index from going negative: with 5 widgets, one step back
        // from 0 gives (-1 + 5) % 5 = 4. The last step lands on the start again, so a sole stop
        // keeps the focus and the result is true.
        const std::ptrdiff_t index = ((start + (next ? step : -step)) % count + count) % count;
        QWidget *candidate = widgets[std::size_t(index)];
        if (takesTabFocus(candidate, root)) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            // Every scroll area it lies in shows it; Qt scrolls only for Tab inside one area.
            for (QWidget *w = candidate->parentWidget(); w && w != root; w = w->parentWidget()) {
                auto *area = qobject_cast<QScrollArea *>(w);
                // A scroll area can have children outside its scrolled content, and scrolling
                // cannot bring those into view.
                if (area && area->widget() && area->widget()->isAncestorOf(candidate))
                    area->ensureWidgetVisible(candidate);
            }
            return true;
        }
    }
    return false;
}

} // namespace kav
