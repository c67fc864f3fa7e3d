/*
 * Ties the current item to the keyboard focus, in item views and in tab rows. For a view, an event
 * filter puts the current index away when the focus leaves and restores it when the focus returns.
 * For tab rows, an accessibility factory wraps Qt's own interface: the row hands out its own tab
 * objects, which pass most questions to Qt's tab and answer the focused state themselves. A tab
 * fetches Qt's tab through its row each time instead of keeping a pointer to it.
 */
#include "core/widgets/current_item_focus.h"

#include "core/widgets/wrapped_accessible.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QEvent>
#include <QHash>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTabBar>

namespace kav {

namespace {

class CurrentItemKeeper : public QObject {
public:
    explicit CurrentItemKeeper(QAbstractItemView *view)
        : QObject(view)
        , m_view(view)
    {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Asked for at each event, because setting another model on the view replaces its
        // selection model.
        QItemSelectionModel *selection = m_view->selectionModel();
        if (watched != m_view || !selection)
            return false;
        // Before the view's own handler, which would otherwise make the first item current.
        if (event->type() == QEvent::FocusIn && !selection->currentIndex().isValid() && m_left.isValid())
            selection->setCurrentIndex(m_left, QItemSelectionModel::NoUpdate);
        else if (event->type() == QEvent::FocusOut && selection->currentIndex().isValid()) {
            // Saved before it is cleared. NoUpdate moves only the current index, so the selected
            // rows stay selected.
            m_left = selection->currentIndex();
            selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        }
        // The event is never swallowed; the view still handles its focus change.
        return false;
    }

private:
    QAbstractItemView *m_view;
    // A persistent index follows its item when rows move and turns invalid when the item is
    // removed, in which case nothing is restored.
    QPersistentModelIndex m_left;
};

class TabRowAccessible;

// One tab: Qt's own, read as focused only while its row has the focus.
class TabAccessible : public LeafAccessible {
public:
    TabAccessible(TabRowAccessible *row, int index)
        : m_row(row)
        , m_index(index)
    {}

    bool isValid() const override;
    QAccessibleInterface *parent() const override;
    QString text(QAccessible::Text t) const override { return qt() ? qt()->text(t) : QString(); }
    QRect rect() const override { return qt() ? qt()->rect() : QRect(); }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return qt() ? qt()->interface_cast(type) : nullptr;
    }

private:
    // Null once the row is no longer valid or Qt has no tab at this index, so callers check it
    // first.
    QAccessibleInterface *qt() const;

    TabRowAccessible *m_row;
    int m_index;
};

class TabRowAccessible : public WrappedAccessible {
public:
    using WrappedAccessible::WrappedAccessible;
    // The tabs are registered with QAccessible, which keeps them until told otherwise. They hold a
    // bare pointer to this row and so must go with it.
    ~TabRowAccessible() override
    {
        for (QAccessible::Id id : std::as_const(m_tabs))
            QAccessible::deleteAccessibleInterface(id);
    }

    QTabBar *tabBar() const { return static_cast<QTabBar *>(widget()); }
    QAccessibleInterface *qtChild(int index) const { return qt()->child(index); }

    QAccessibleInterface *child(int index) const override
    {
        QAccessibleInterface *own = qt()->child(index);
        // The scroll buttons are widgets of their own; the tabs are Qt's tabs.
        if (!own || own->object())
            return own;
        // The stored id may no longer lead to an interface; then a new tab is made and its id
        // replaces the old one.
        if (auto found = m_tabs.constFind(index); found != m_tabs.constEnd())
            if (QAccessibleInterface *tab = QAccessible::accessibleInterface(found.value()))
                return tab;
        QAccessibleInterface *tab = new TabAccessible(const_cast<TabRowAccessible *>(this), index);
        m_tabs.insert(index, QAccessible::registerAccessibleInterface(tab));
        return tab;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Qt's interface does not know the tabs made here, so they are looked up first; the scroll
        // buttons are left to Qt.
        for (auto it = m_tabs.cbegin(); it != m_tabs.cend(); ++it)
            if (QAccessible::accessibleInterface(it.value()) == child)
                return it.key();
        return qt()->indexOfChild(child);
    }
    // Goes through child() so that a point on a tab yields the tab object made here and not Qt's.
    QAccessibleInterface *childAt(int x, int y) const override
    {
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface *tab = child(i); tab && tab->rect().contains(x, y))
                return tab;
        return nullptr;
    }
    QAccessibleInterface *focusChild() const override
    {
        QTabBar *bar = tabBar();
        return bar && bar->hasFocus() && bar->currentIndex() >= 0 ? child(bar->currentIndex()) : nullptr;
    }

private:
    // Tab index to registered id; mutable because child() is const and fills it on demand.
    mutable QHash<int, QAccessible::Id> m_tabs;
};

bool TabAccessible::isValid() const
{
    return m_row->isValid() && qt() && qt()->isValid();
}

QAccessibleInterface *TabAccessible::parent() const
{
    return m_row;
}

QAccessibleInterface *TabAccessible::qt() const
{
    return m_row->isValid() ? m_row->qtChild(m_index) : nullptr;
}

QAccessible::State TabAccessible::state() const
{
    QAccessible::State s = qt() ? qt()->state() : QAccessible::State();
    QTabBar *bar = m_row->tabBar();
    // Only this flag is replaced. With the second of three tabs current, index 1 reads as focused
    // while the bar has the focus, and no tab does once it is lost.
    s.focused = bar && bar->hasFocus() && bar->currentIndex() == m_index;
    return s;
}

// Returning null leaves the object to the other accessibility factories.
QAccessibleInterface *tabRowAccessible(const QString &key, QObject *object)
{
    if (key != QLatin1String("QTabBar") || makingQtAccessible(object) || !object || !object->isWidgetType())
        return nullptr;
    auto *bar = static_cast<QWidget *>(object);
    QAccessibleInterface *qt = qtAccessibleOf(bar);
    return qt ? new TabRowAccessible(bar, qt) : nullptr;
}

} // namespace

void installCurrentTabFocus(QApplication &)
{
    // The static's initialiser runs once, so repeated calls do not add the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(tabRowAccessible);
        return true;
    }();
    (void)installed;
}

void keepCurrentItemWithFocus(QAbstractItemView *view)
{
    view->installEventFilter(new CurrentItemKeeper(view));
}

} // namespace kav
