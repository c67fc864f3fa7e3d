/*
 * Presents the record cards that a list view paints, which are no widgets, to assistive tools as a
 * tree of list, cards and controls. Qt asks the factory for the view's interface; cards and
 * controls are then made on demand, registered with QAccessible and cached by id. They keep just a
 * row and a control number and read the model and the view on each call, so no copy of a record
 * can go stale. A model reset drops them all. A press goes out through the view's own signal, and
 * focus is announced by walking from the list to its current card and control.
 */
#include "features/management/management_list_accessible.h"

#include "core/widgets/wrapped_accessible.h"
#include "features/management/management_list.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

namespace kav {

namespace {

class ListAccessible;

// One control of one card.
class ControlAccessible : public LeafAccessible, public QAccessibleActionInterface {
public:
    ControlAccessible(ListAccessible *list, int row, int control)
        : m_list(list)
        , m_row(row)
        , m_control(control)
    {}

    bool isValid() const override;
    QAccessibleInterface *parent() const override;
    QString text(QAccessible::Text t) const override;
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::PushButton; }
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override;
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    const ManagementAction *action() const;

    ListAccessible *m_list;
    int m_row;
    int m_control;
};

// One record card: its title and texts, its controls as children.
class CardAccessible : public QAccessibleInterface {
public:
    CardAccessible(ListAccessible *list, int row)
        : m_list(list)
        , m_row(row)
    {}

    bool isValid() const override;
    // Cards are painted, so there is no QObject behind them; Qt can reach them through their
    // registered id alone.
    QObject *object() const override { return nullptr; }
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *focusChild() const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override;

private:
    ListAccessible *m_list;
    int m_row;
};

class ListAccessible : public QAccessibleWidget {
public:
    explicit ListAccessible(ManagementListView *view)
        : QAccessibleWidget(view, QAccessible::List)
    {
        // The rows change only by a reset: the cards and controls given out so far go.
        m_reset = QObject::connect(view->listModel(), &QAbstractItemModel::modelReset, view, [this] { forget(); });
    }
    ~ListAccessible() override
    {
        // The connection belongs to the view, which can outlive this object: left in place, a
        // later reset would call forget() on a destroyed list.
        QObject::disconnect(m_reset);
        forget();
    }

    ManagementListView *view() const { return static_cast<ManagementListView *>(widget()); }
    // Null for a row outside the records, which is how leftovers of vanished rows turn invalid.
    // The pointer aims into the model's vector, so it must not be kept past the next setItems().
    const ManagementItem *item(int row) const
    {
        const auto &items = view()->listModel()->items();
        return row >= 0 && row < int(items.size()) ? &items[std::size_t(row)] : nullptr;
    }

    int childCount() const override { return int(view()->listModel()->items().size()); }
    QAccessibleInterface *child(int index) const override { return item(index) ? card(index) : nullptr; }
    // Searches the cards handed out so far, whose cache key is their row; an interface that is not
    // among them gives -1.
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (auto it = m_cards.begin(); it != m_cards.end(); ++it)
            if (QAccessible::accessibleInterface(it.value()) == child)
                return it.key();
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QModelIndex index = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(index.row()) : nullptr;
    }
    QAccessibleInterface *focusChild() const override
    {
        const QModelIndex current = view()->currentIndex();
        return view()->hasFocus() && current.isValid() ? child(current.row()) : nullptr;
    }

    QAccessibleInterface *card(int row) const
    {
        return cached(m_cards, row, [&] { return new CardAccessible(const_cast<ListAccessible *>(this), row); });
    }
    QAccessibleInterface *control(int row, int index) const
    {
        // Row and control share one key: control 1 of row 2 gets 2 * 1000 + 1 = 2001. Keys stay
        // distinct while a card has fewer than 1000 controls.
        return cached(m_controls, row * 1000 + index,
                      [&] { return new ControlAccessible(const_cast<ListAccessible *>(this), row, index); });
    }

private:
    // Returns the same interface for the same key, which the indexOfChild methods need because
    // they compare pointers. When Qt no longer knows the stored id, a new interface is made,
    // registered and written over the old entry.
    template <typename Make> static QAccessibleInterface *cached(QHash<int, QAccessible::Id> &ids, int key, Make make)
    {
        if (auto found = ids.constFind(key); found != ids.constEnd())
            if (QAccessibleInterface *iface = QAccessible::accessibleInterface(found.value()))
                return iface;
        QAccessibleInterface *iface = make();
        ids.insert(key, QAccessible::registerAccessibleInterface(iface));
        return iface;
    }

    void forget()
    {
        // Controls go before the cards they name as parent. Deleting by id unregisters and frees
        // the interface, and the emptied tables make the next query build new ones for the new
        // rows.
        for (QHash<int, QAccessible::Id> *ids : {&m_controls, &m_cards}) {
            for (QAccessible::Id id : std::as_const(*ids))
                QAccessible::deleteAccessibleInterface(id);
            ids->clear();
        }
    }

    mutable QHash<int, QAccessible::Id> m_cards;
    mutable QHash<int, QAccessible::Id> m_controls;
    QMetaObject::Connection m_reset;
};

// The list is asked first: once the view is destroyed, item() would go through a null view.
bool CardAccessible::isValid() const
{
    return m_list->isValid() && m_list->item(m_row);
}

QAccessibleInterface *CardAccessible::parent() const
{
    return m_list;
}

QAccessibleInterface *CardAccessible::child(int index) const
{
    const ManagementItem *item = m_list->item(m_row);
    return item && index >= 0 && index < item->actions.size() ? m_list->control(m_row, index) : nullptr;
}

int CardAccessible::childCount() const
{
    const ManagementItem *item = m_list->item(m_row);
    return item ? int(item->actions.size()) : 0;
}

int CardAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    for (int i = 0; i < childCount(); ++i)
        if (m_list->control(m_row, i) == child)
            return i;
    return -1;
}

QAccessibleInterface *CardAccessible::childAt(int x, int y) const
{
    for (int i = 0; i < childCount(); ++i)
        if (QAccessibleInterface *control = child(i); control->rect().contains(x, y))
            return control;
    return nullptr;
}

QAccessibleInterface *CardAccessible::focusChild() const
{
    ManagementListView *view = m_list->view();
    const int control = view->keyboardAction();
    // keyboardAction() is -1 while the keyboard is on the card itself; the null result then means
    // that the card, not a child, has the focus.
    return view->hasFocus() && view->currentIndex().row() == m_row && control >= 0 ? child(control) : nullptr;
}

QString CardAccessible::text(QAccessible::Text t) const
{
    const QModelIndex index = m_list->view()->listModel()->index(m_row);
    if (t == QAccessible::Name)
        return index.data(Qt::AccessibleTextRole).toString();
    if (t == QAccessible::Description)
        return index.data(Qt::AccessibleDescriptionRole).toString();
    return {};
}

QRect CardAccessible::rect() const
{
    ManagementListView *view = m_list->view();
    const QRect card = view->cardRect(m_row);
    // The corner alone is mapped, as the size is the same on the screen. An empty rectangle stays
    // empty instead of gaining a screen position.
    return card.isEmpty() ? QRect() : QRect(view->viewport()->mapToGlobal(card.topLeft()), card.size());
}

QAccessible::State CardAccessible::state() const
{
    QAccessible::State s;
    ManagementListView *view = m_list->view();
    s.focusable = true;
    s.focused = view->hasFocus() && view->currentIndex().row() == m_row;
    // A card scrolled out of the viewport counts as invisible but remains in the tree, so it can
    // still be read.
    s.invisible = !view->isVisible() || !view->viewport()->rect().intersects(view->cardRect(m_row));
    return s;
}

// Null when the record or the control is gone; the callers turn that into empty text, an empty
// rectangle and the disabled state. No lower bound is tested because the card's methods number
// controls from 0.
const ManagementAction *ControlAccessible::action() const
{
    const ManagementItem *item = m_list->item(m_row);
    return item && m_control < item->actions.size() ? &item->actions[m_control] : nullptr;
}

bool ControlAccessible::isValid() const
{
    return m_list->isValid() && action();
}

QAccessibleInterface *ControlAccessible::parent() const
{
    return m_list->card(m_row);
}

QString ControlAccessible::text(QAccessible::Text t) const
{
    const ManagementAction *a = action();
    return a && t == QAccessible::Name ? a->text : QString();
}

QRect ControlAccessible::rect() const
{
    const ManagementAction *a = action();
    ManagementListView *view = m_list->view();
    const QRect r = a ? view->actionRect(m_row, a->key) : QRect();
    return r.isEmpty() ? QRect() : QRect(view->viewport()->mapToGlobal(r.topLeft()), r.size());
}

QAccessible::State ControlAccessible::state() const
{
    QAccessible::State s;
    const ManagementAction *a = action();
    ManagementListView *view = m_list->view();
    s.disabled = !a || !a->enabled;
    s.invisible = rect().isEmpty() || !view->isVisible();
    s.focusable = true;
    s.focused = view->hasFocus() && view->currentIndex().row() == m_row && view->keyboardAction() == m_control;
    return s;
}

void ControlAccessible::doAction(const QString &name)
{
    const ManagementAction *a = action();
    // A disabled or vanished control ignores the press. Otherwise the view's signal is emitted, so
    // a press from a tool reaches the same slots as a click.
    if (name != pressAction() || !a || !a->enabled)
        return;
    const ManagementItem *item = m_list->item(m_row);
    Q_EMIT m_list->view()->actionTriggered(item->id, a->key);
}

QAccessibleInterface *listFactory(const QString &key, QObject *object)
{
    // Qt passes a class name, trying the object's own class and then its bases. The name includes
    // the namespace, so it is taken from the meta object; null leaves other classes to other
    // factories.
    if (key == QLatin1String(ManagementListView::staticMetaObject.className()))
        if (auto *view = qobject_cast<ManagementListView *>(object))
            return new ListAccessible(view);
    return nullptr;
}

} // namespace

void announceManagementFocus(ManagementListView *view)
{
    // With no assistive tool active, no interfaces are built; without the focus, the keyboard is
    // not in this list and there is nothing to report.
    if (!view->hasFocus() || !QAccessible::isActive())
        return;
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(view);
    QAccessibleInterface *card = list ? list->focusChild() : nullptr;
    if (!card)
        return;
    // Null while the keyboard is on the card itself, and the event then names the card.
    QAccessibleInterface *control = card->focusChild();
    QAccessibleEvent event(control ? control : card, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
}

void installManagementListAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(listFactory);
        return true;
    }();
    (void)installed;
}

} // namespace kav
