#pragma once

#include <QPointer>
#include <QStyledItemDelegate>

namespace kav {

// Paints one log entry as a card: the state icon, the title and up to three
// lines of time and error (or record id). Every card has the same height, so the
// list lays out 10,000 rows without measuring them.
class SyncLogDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int cardHeight = 100;
    static constexpr int cardGap = 8;
    static constexpr int maxCardWidth = 960;
    static constexpr int subtitleLines = 3;

    // Cards are centred on the whole view, scroll bar included, so they line up
    // with the page's notices above the list.
    explicit SyncLogDelegate(QWidget *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The card's rectangle inside the row's rectangle of a view `viewWidth` wide.
    static QRect cardRect(const QRect &row, int viewWidth);
    QRect cardRect(const QRect &row) const;
    // The text in at most `maxLines` lines of `width`, the last one cut with an ellipsis.
    static QStringList wrappedLines(const QString &text, const QFont &font, int width, int maxLines);

private:
    QPointer<QWidget> m_view;
};

} // namespace kav
