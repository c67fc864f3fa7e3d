/*
 * Shows assistive tools only those child widgets of a container that lie at or above its cover.
 * The three child queries each ask m_cover afresh and filter through childrenFromCover(), so
 * counts and indexes agree with one another and follow the cover without a stored list.
 * announceCover() compares two such lists and sends the matching events.
 */
#include "core/widgets/covered_accessible.h"

#include <QAccessible>
#include <QWidget>

namespace kav {

CoveredAccessible::CoveredAccessible(QWidget *container, std::function<QWidget *()> cover)
    : QAccessibleWidget(container, QAccessible::Client)
    , m_cover(std::move(cover))
{}

int CoveredAccessible::childCount() const
{
    return int(childrenFromCover(widget(), m_cover()).size());
}

QAccessibleInterface *CoveredAccessible::child(int index) const
{
    const QList<QWidget *> children = childrenFromCover(widget(), m_cover());
    return index >= 0 && index < children.size() ? QAccessible::queryAccessibleInterface(children[index]) : nullptr;
}

int CoveredAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    return child ? int(childrenFromCover(widget(), m_cover()).indexOf(qobject_cast<QWidget *>(child->object()))) : -1;
}

QList<QWidget *> childrenFromCover(const QWidget *container, const QWidget *cover)
{
    QList<QWidget *> shown;
    // Children A, B and C with cover B give B and C. With no cover all are taken; a cover that is
    // not among the children gives an empty list.
    bool above = !cover;
    for (QObject *object : container->children()) {
        auto *child = qobject_cast<QWidget *>(object);
        if (!child || child->isWindow())
            continue;
        above = above || child == cover;
        if (above)
            shown << child;
    }
    return shown;
}

void announceCover(QWidget *container, const QList<QWidget *> &before, const QList<QWidget *> &after)
{
    if (!QAccessible::isActive())
        return;
    for (QWidget *child : before)
        if (!after.contains(child)) {
            QAccessibleEvent event(child, QAccessible::ObjectHide);
            QAccessible::updateAccessibility(&event);
        }
    // A child that is back in the list but hidden for its own reasons is not announced as shown.
    for (QWidget *child : after)
        if (!before.contains(child) && child->isVisible()) {
            QAccessibleEvent event(child, QAccessible::ObjectShow);
            QAccessible::updateAccessibility(&event);
        }
    QAccessibleEvent reorder(container, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&reorder);
}

} // namespace kav
