#pragma once

#include <QAccessibleWidget>
#include <QList>

#include <functional>

class QWidget;

namespace kav {

// What lies under a cover (a route's page or scrim, the shell's open drawer) is not read
// out, as a modal window's owner is left unread: assistive tools see a container's
// children from its top cover up only.
class CoveredAccessible : public QAccessibleWidget {
public:
    // `cover` gives the child that covers the ones before it, none while nothing does.
    CoveredAccessible(QWidget *container, std::function<QWidget *()> cover);

    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;

private:
    std::function<QWidget *()> m_cover;
};

// The container's child widgets from `cover` on, in stacking order; all when none.
QList<QWidget *> childrenFromCover(const QWidget *container, const QWidget *cover);

// Tells assistive tools which of the container's children went out of sight under a
// cover, or came back, from those they saw before (`before`) and see now (`after`).
void announceCover(QWidget *container, const QList<QWidget *> &before, const QList<QWidget *> &after);

} // namespace kav
