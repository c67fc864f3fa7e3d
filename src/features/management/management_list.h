#pragma once

#include "features/management/management_icons.h"

#include <QAbstractListModel>
#include <QList>
#include <QListView>
#include <QString>
#include <QStyledItemDelegate>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kav {

// One control at the right end of a record card: an icon button (its text is the tooltip)
// or, tonal, a button with an icon and its text.
struct ManagementAction {
    QString key;
    QString text;
    ManagementIcon icon = ManagementIcon::edit;
    bool tonal = false;
    bool enabled = true;
};

// One record card of the settings page's lists, as data: the delegate paints it.
struct ManagementItem {
    QString id;
    // A circle with this text, or with the icon when the text is empty.
    QString avatarText;
    ManagementIcon avatarIcon = ManagementIcon::list;
    QString title;
    // May hold line breaks.
    QString subtitle;
    // A second subtitle line in small type.
    QString note;
    // A status pill before the actions; empty: none.
    QString chip;
    bool chipPositive = true;
    // Narrow rows show the pill as the subtitle's last line instead (member lists).
    bool chipFoldsIntoSubtitle = false;
    QList<ManagementAction> actions;
    // A click on the card outside its actions opens it.
    bool tappable = false;
};

// The records of one list; a new list replaces the rows in one reset.
class ManagementListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { ItemRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    void setItems(std::vector<ManagementItem> items);
    const std::vector<ManagementItem> &items() const { return m_items; }
    // Turns one action of one record on or off in place.
    void setActionEnabled(const QString &id, const QString &key, bool enabled);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    std::vector<ManagementItem> m_items;
};

// Where the parts of one card lie, for painting, sizing and hit tests.
struct ManagementCardGeometry {
    QRect card;
    QRect avatar;
    QRect title;
    QRect subtitle;
    QRect note;
    QRect chip;
    QList<QRect> actions;
    bool row = false;
    int height = 0;
    QString subtitleText;
};

// Paints the records as cards: one row when the card is at least `rowMinWidth` wide,
// else the text beside the avatar and the controls underneath, aligned right.
class ManagementCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ManagementCardDelegate(int rowMinWidth, QObject *parent = nullptr);

    ManagementCardGeometry geometry(const ManagementItem &item, const QRect &rect) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    int rowMinWidth() const { return m_rowMinWidth; }
    void setHovered(const QModelIndex &index, int action);
    // The control of the current card the keyboard is on (painted ringed while the list
    // has the focus); -1: the card itself.
    void setKeyboardAction(int action) { m_keyboardAction = action; }
    void setWidth(int width) { m_width = width; }

private:
    int m_rowMinWidth;
    int m_width = 600;
    QPersistentModelIndex m_hoverIndex;
    int m_hoverAction = -1;
    int m_keyboardAction = -1;
};

// The list view of record cards: clicks on a card's controls report the action, a click
// elsewhere on a tappable card opens it. By keyboard Up and Down go from card to card,
// Left and Right along the current card's controls, and Enter or Space presses the control
// or, on the card itself, opens it or offers its controls.
class ManagementListView : public QListView {
    Q_OBJECT
public:
    explicit ManagementListView(int rowMinWidth = 620, QWidget *parent = nullptr);

    ManagementListModel *listModel() const { return m_model; }
    ManagementCardDelegate *cardDelegate() const { return m_delegate; }
    // Where the action of a record lies in viewport coordinates (for tests and tooltips); empty when absent.
    QRect actionRect(int row, const QString &key) const;
    QRect cardRect(int row) const;
    // The current card's control the keyboard is on; -1: the card itself.
    int keyboardAction() const { return m_keyboardAction; }
    // The height the rows need at the current width (a list sized to its content).
    int contentHeight() const;

Q_SIGNALS:
    void actionTriggered(const QString &id, const QString &key);
    void tapped(const QString &id);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    // Keeps the card at the top of the view where it stands.
    void doItemsLayout() override;

private:
    // A card by id and, for when it is gone, by row; the top card also by its offset.
    struct CardPlace {
        QString id;
        int row = -1;
        int offset = 0;
    };

    int actionAt(const QModelIndex &index, const QPoint &pos) const;
    void activate(const QModelIndex &index);
    void setKeyboardAction(int action);
    void noteTopCard();
    // The row of the card, else its former row within the rows there are now; -1 for none.
    int rowOf(const CardPlace &card) const;

    ManagementListModel *m_model;
    ManagementCardDelegate *m_delegate;
    int m_keyboardAction = -1;
    // The card at the top of the view, none while the list is at its top.
    CardPlace m_topCard;
    // The keyboard's card while the rows are replaced.
    CardPlace m_keptCurrent;
    bool m_layingOut = false;
};

// A list of the settings page: the add button at the right, then the cards. Widgets set as
// the header stand between the button and the cards; the empty text shows with no rows.
class ManagementList : public QWidget {
    Q_OBJECT
public:
    ManagementList(const QString &addLabel, const QString &objectName, QWidget *parent = nullptr);

    QPushButton *addButton() const { return m_add; }
    ManagementListView *view() const { return m_view; }
    // Under the button, above the cards.
    void addHeader(QWidget *widget);
    void setEmptyText(const QString &text, bool asCard);
    void setItems(std::vector<ManagementItem> items);
    // The cards hidden (the list has no value yet): the add button alone.
    void setListShown(bool shown);
    // What assistive tools call the list.
    void setListName(const QString &name);
    QLabel *emptyLabel() const { return m_empty; }

private:
    void refreshEmpty();

    QVBoxLayout *m_column;
    QPushButton *m_add = nullptr;
    ManagementListView *m_view;
    QLabel *m_empty;
    bool m_listShown = true;
};

} // namespace kav
