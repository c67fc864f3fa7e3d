/*
 * Presents the sidebar's self-painted buttons to Qt's accessibility layer.
 * installSidebarAccessibility() registers a factory; when Qt asks for the interface of a tile,
 * branch picker or user block, the factory wraps the widget in a SidebarButtonAccessible, which
 * reads state, text and position from the live widget and turns a press into click(). Positions
 * come from paintedScreenRect(), because a widget can be wider than what it paints. Selection
 * changes are announced separately through notifySelectionChanged(), once the widget already holds
 * its new state.
 */
#include "features/shell/sidebar_accessibility.h"

#include "features/shell/sidebar.h"
#include "features/shell/sidebar_parts.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>

namespace kav {

namespace {

int paintedWidth(const QWidget *widget)
{
    if (auto *tile = qobject_cast<const SidebarTile *>(widget))
        return tile->paintedWidth();
    if (auto *picker = qobject_cast<const SidebarBranchPicker *>(widget))
        return picker->paintedWidth();
    return widget->width();
}

class SidebarButtonAccessible : public QAccessibleWidget {
public:
    SidebarButtonAccessible(QWidget *widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role)
    {}

    // The cast holds because sidebarFactory() creates this interface for QAbstractButton
    // subclasses only.
    QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (auto *tile = qobject_cast<SidebarTile *>(widget())) {
            // Menu entries and courses carry the selection; the collapse and sign-out entries do not.
            s.selectable = !tile->inputs().utility;
            s.selected = tile->isSelected();
        }
        if (button()->isDown())
            s.pressed = true;
        // A row scrolled out of the column has nothing left after clipping and is reported as off
        // screen.
        if (rect().isEmpty())
            s.offscreen = true;
        return s;
    }

    QRect rect() const override { return paintedScreenRect(widget()); }

    // Qt falls back to the tool tip when no description is set. A tip that is part of the name is
    // dropped, while "Eğitim Yoklamaları" on the entry named "Yoklama" is kept, since it adds
    // something.
    QString text(QAccessible::Text t) const override
    {
        // The tool tip shows the name beside a collapsed sidebar: read as a description
        // it would say the name twice.
        if (t == QAccessible::Description && widget()->accessibleDescription().isEmpty() &&
            QAccessibleWidget::text(QAccessible::Name).contains(widget()->toolTip()))
            return {};
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (widget()->isEnabled() && widget()->isVisible())
            names << pressAction();
        return names + QAccessibleWidget::actionNames();
    }

    // A press runs the same clicked handlers as the mouse. On a disabled or hidden widget it is
    // swallowed, not passed to the base class.
    void doAction(const QString &name) override
    {
        if (name == pressAction()) {
            if (widget()->isEnabled() && widget()->isVisible())
                button()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

    QStringList keyBindingsForAction(const QString &name) const override
    {
        if (name == pressAction())
            return {QStringLiteral("Space")};
        return QAccessibleWidget::keyBindingsForAction(name);
    }
};

QAccessibleInterface *sidebarFactory(const QString &className, QObject *object)
{
    // Only for the class itself, so that a subclass's own interface is not replaced.
    if (!object || !object->isWidgetType() || className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (qobject_cast<SidebarTile *>(object) || qobject_cast<SidebarUserBlock *>(object))
        return new SidebarButtonAccessible(widget, QAccessible::Button);
    if (qobject_cast<SidebarBranchPicker *>(object))
        return new SidebarButtonAccessible(widget, QAccessible::ButtonMenu);
    return nullptr;
}

} // namespace

void installSidebarAccessibility()
{
    // The static initialiser runs once, so every widget constructor may call this without
    // registering the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(sidebarFactory);
        return true;
    }();
    (void)installed;
}

void notifySelectionChanged(QWidget *entry)
{
    if (!QAccessible::isActive())
        return;
    // The event carries which state bits changed, not their new value. Tools then query state(),
    // so callers must update the widget first.
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent event(entry, changed);
    QAccessible::updateAccessibility(&event);
}

QRect paintedScreenRect(const QWidget *widget)
{
    // Starts from the painted box and intersects it with each ancestor up to the window. If
    // nothing remains, the result is a null rectangle.
    QRect rect(widget->mapToGlobal(QPoint(0, 0)), QSize(paintedWidth(widget), widget->height()));
    for (const QWidget *parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        rect &= QRect(parent->mapToGlobal(QPoint(0, 0)), parent->size());
        if (parent->isWindow())
            break;
    }
    return rect.isValid() ? rect : QRect();
}

} // namespace kav
