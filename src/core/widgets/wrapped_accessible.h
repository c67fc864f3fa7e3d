#pragma once

#include <QAccessibleInterface>
#include <QPointer>

class QWidget;

namespace kav {

// Qt's own accessible of a widget, answered through this one: a subclass changes a few of
// its answers and leaves the rest to Qt's (Qt keeps its widget accessibles private). Qt's
// stays in the accessibility cache beside this one and goes with it.
class WrappedAccessible : public QAccessibleInterface {
public:
    WrappedAccessible(QWidget *widget, QAccessibleInterface *qt);
    ~WrappedAccessible() override;

    bool isValid() const override;
    QObject *object() const override;
    QWindow *window() const override;
    QList<QPair<QAccessibleInterface *, QAccessible::Relation>> relations(QAccessible::Relation match) const override;
    QAccessibleInterface *focusChild() const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text t, const QString &text) override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    QColor foregroundColor() const override;
    QColor backgroundColor() const override;
    void *interface_cast(QAccessible::InterfaceType type) override;

protected:
    QWidget *widget() const { return m_widget; }
    QAccessibleInterface *qt() const { return m_qt; }

private:
    QPointer<QWidget> m_widget;
    QAccessibleInterface *m_qt;
    QAccessible::Id m_qtId;
};

// A part drawn inside a widget (a tab, a card's control), read by tools as a child of the
// widget's accessible: no object and no children of its own.
class LeafAccessible : public QAccessibleInterface {
public:
    QObject *object() const override { return nullptr; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    void setText(QAccessible::Text, const QString &) override {}
};

// Qt's own accessible of the widget, as the factories installed before the asking one make
// it. A factory that wraps it gives none while `makingQtAccessible` holds for the object.
QAccessibleInterface *qtAccessibleOf(QWidget *widget);
bool makingQtAccessible(const QObject *object);

} // namespace kav
