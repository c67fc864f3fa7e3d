/*
 * Gives widgets an accessible role by storing it as a dynamic property, which a factory reads when
 * Qt asks for the widget's accessible interface.
 */
#include "core/widgets/accessible_role.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace kav {

namespace {

constexpr const char *kRole = "kavAccessibleRole";

QAccessibleInterface *roleAccessible(const QString &, QObject *object)
{
    // Null leaves the object to Qt's other factories, so widgets without the property keep their
    // usual interface.
    if (!object || !object->isWidgetType())
        return nullptr;
    const QVariant role = object->property(kRole);
    return role.isValid() ? new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Role(role.toInt()))
                          : nullptr;
}

void setRole(QWidget *widget, QAccessible::Role role)
{
    // The static initialiser installs the factory once, however many widgets get a role.
    static const bool installed = [] {
        QAccessible::installFactory(roleAccessible);
        return true;
    }();
    (void)installed;
    widget->setProperty(kRole, int(role));
}

} // namespace

void readAsDialog(QWidget *widget, const QString &title, const QString &text)
{
    setRole(widget, QAccessible::Dialog);
    widget->setAccessibleName(title);
    widget->setAccessibleDescription(text);
}

void readAsNotification(QWidget *widget)
{
    setRole(widget, QAccessible::Notification);
}

} // namespace kav
