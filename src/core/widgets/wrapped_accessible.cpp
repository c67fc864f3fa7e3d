/*
 * Forwards a widget's accessibility questions to the accessible that Qt made for it, so that a
 * subclass can override single answers. qtAccessibleOf obtains that inner accessible, marking the
 * widget meanwhile so that a wrapping factory can step aside.
 */
#include "core/widgets/wrapped_accessible.h"

#include <QWidget>

namespace kav {

namespace {

// The object whose own accessible is being asked for; null outside qtAccessibleOf.
const QObject *g_making = nullptr;

} // namespace

WrappedAccessible::WrappedAccessible(QWidget *widget, QAccessibleInterface *qt)
    : m_widget(widget)
    , m_qt(qt)
    , m_qtId(QAccessible::uniqueId(qt))
{}

WrappedAccessible::~WrappedAccessible()
{
    // Deleted by its id through the cache that holds it; a plain delete would leave the cache with
    // a dangling entry.
    QAccessible::deleteAccessibleInterface(m_qtId);
}

bool WrappedAccessible::isValid() const
{
    // The widget is checked first, so Qt's accessible is not asked once the widget is gone.
    return m_widget && m_qt->isValid();
}

QObject *WrappedAccessible::object() const
{
    return m_widget;
}

QWindow *WrappedAccessible::window() const
{
    return m_qt->window();
}

QList<QPair<QAccessibleInterface *, QAccessible::Relation>>
WrappedAccessible::relations(QAccessible::Relation match) const
{
    return m_qt->relations(match);
}

QAccessibleInterface *WrappedAccessible::focusChild() const
{
    return m_qt->focusChild();
}

QAccessibleInterface *WrappedAccessible::childAt(int x, int y) const
{
    return m_qt->childAt(x, y);
}

QAccessibleInterface *WrappedAccessible::parent() const
{
    return m_qt->parent();
}

QAccessibleInterface *WrappedAccessible::child(int index) const
{
    return m_qt->child(index);
}

int WrappedAccessible::childCount() const
{
    return m_qt->childCount();
}

int WrappedAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    return m_qt->indexOfChild(child);
}

QString WrappedAccessible::text(QAccessible::Text t) const
{
    return m_qt->text(t);
}

void WrappedAccessible::setText(QAccessible::Text t, const QString &text)
{
    m_qt->setText(t, text);
}

QRect WrappedAccessible::rect() const
{
    return m_qt->rect();
}

QAccessible::Role WrappedAccessible::role() const
{
    return m_qt->role();
}

QAccessible::State WrappedAccessible::state() const
{
    return m_qt->state();
}

QColor WrappedAccessible::foregroundColor() const
{
    return m_qt->foregroundColor();
}

QColor WrappedAccessible::backgroundColor() const
{
    return m_qt->backgroundColor();
}

void *WrappedAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The interface returned is Qt's own, so calls made through it bypass a subclass's overrides.
    return m_qt->interface_cast(type);
}

QAccessibleInterface *qtAccessibleOf(QWidget *widget)
{
    // Restoring the earlier value, not null, keeps an outer call marked when calls nest.
    const QObject *before = g_making;
    g_making = widget;
    QAccessibleInterface *qt = QAccessible::queryAccessibleInterface(widget);
    g_making = before;
    return qt;
}

bool makingQtAccessible(const QObject *object)
{
    // Without the null check, a null object would match the idle state.
    return object && object == g_making;
}

} // namespace kav
