#include "core/widgets/current_item_focus.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>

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
        QItemSelectionModel *selection = m_view->selectionModel();
        if (watched != m_view || !selection)
            return false;
        // Before the view's own handler, which would otherwise make the first item current.
        if (event->type() == QEvent::FocusIn && !selection->currentIndex().isValid() && m_left.isValid())
            selection->setCurrentIndex(m_left, QItemSelectionModel::NoUpdate);
        else if (event->type() == QEvent::FocusOut && selection->currentIndex().isValid()) {
            m_left = selection->currentIndex();
            selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        }
        return false;
    }

private:
    QAbstractItemView *m_view;
    QPersistentModelIndex m_left;
};

} // namespace

void keepCurrentItemWithFocus(QAbstractItemView *view)
{
    view->installEventFilter(new CurrentItemKeeper(view));
}

} // namespace kav
