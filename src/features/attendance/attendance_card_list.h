#pragma once

#include "core/support/later_pass.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QPointer>

#include <functional>
#include <vector>

namespace kav {

class AttendanceStudentCard;

// The attendance page's scrolling list: a header block, then one card per row.
// Cards exist only for the rows in view and are reused as the list scrolls, so a
// course with hundreds of plans keeps a screenful of widgets.
class AttendanceCardList : public QAbstractScrollArea {
    Q_OBJECT
public:
    using Bind = std::function<void(AttendanceStudentCard *card, int index)>;

    static constexpr int padding = 24;
    static constexpr int gap = 12;

    explicit AttendanceCardList(QWidget *header, QWidget *parent = nullptr);
    ~AttendanceCardList() override;

    void setBinder(Bind bind) { m_bind = std::move(bind); }
    // New rows: measures the rows in view and binds their cards anew; the other rows
    // are measured a few at a time between events (a long list would hold the thread).
    // `keptFrom[i]`, when given, is the old row the new row i is unchanged from (-1 for none):
    // at the same width it keeps that row's height, so a change of one row measures that row.
    void setCount(int count, const std::vector<int> &keptFrom = {});
    // Same rows, changed state (marks in progress): rebinds the cards in view.
    void rebindVisible();
    int count() const { return m_count; }
    QWidget *header() const { return m_header; }
    // The card of a row while it is in view; null otherwise.
    AttendanceStudentCard *cardAt(int index) const { return m_live.value(index); }
    // Scrolls the row into view (its card exists afterwards).
    void scrollToIndex(int index);
    // Cards in existence (in view or kept for reuse).
    int cardCount() const { return int(m_live.size() + m_pool.size()); }
    // Rows measured at the current width; the others have an estimated height.
    int measuredCount() const { return m_measuredCount; }
    // At most this many rows are measured in one turn of the event loop, besides those in view.
    static constexpr int measureBatch = 8;

Q_SIGNALS:
    // A card was made; the owner connects its signals once.
    void cardCreated(AttendanceStudentCard *card);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;

private:
    int contentWidth() const;
    int headerHeight() const;
    void remeasure(const std::vector<int> &keptFrom = {});
    bool measureRow(int index);
    void measureMore();
    int estimatedHeight() const;
    int computeTops();
    void placeItems(bool rebindAll);
    void revealFocus(QWidget *focused);
    // The row whose card holds the widget; -1 when none does.
    int rowOf(const QWidget *widget) const;
    void enterFromBelow(QWidget *before, QWidget *now);
    AttendanceStudentCard *takeCard();

    QWidget *m_header;
    Bind m_bind;
    int m_count = 0;
    int m_measuredWidth = -1;
    std::vector<int> m_heights;
    std::vector<bool> m_measured;
    int m_measuredCount = 0;
    qint64 m_measuredSum = 0;
    int m_nextToMeasure = 0;
    LaterPass m_measureTimer{this, [this] { measureMore(); }};
    std::vector<int> m_tops;
    int m_headerHeight = 0;
    AttendanceStudentCard *m_measure;
    QHash<int, AttendanceStudentCard *> m_live;
    std::vector<AttendanceStudentCard *> m_pool;
    bool m_placing = false;
    Qt::FocusReason m_focusReason = Qt::OtherFocusReason;
};

} // namespace kav
