/*
 * Offers assistive tools a press action ahead of the base class's own, and carries it out as a
 * Space key press and release sent to the widget.
 */
#include "core/widgets/pressable_accessible.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace kav {

PressableAccessible::PressableAccessible(QWidget *widget)
    : QAccessibleWidget(widget, QAccessible::Button)
{}

QStringList PressableAccessible::actionNames() const
{
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
}

void PressableAccessible::doAction(const QString &name)
{
    if (name != pressAction()) {
        QAccessibleWidget::doAction(name);
        return;
    }
    if (!widget()->isEnabled())
        return;
    // sendEvent() delivers at once, so the widget's own key handling has run by the time this
    // returns.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(widget(), &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(widget(), &release);
}

} // namespace kav
