#include "features/attendance/attendance_card_list.h"

#include "core/widgets/focus_order.h"
#include "features/attendance/attendance_student_card.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

namespace kav {

AttendanceCardList::AttendanceCardList(QWidget *header, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_header(header)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes to the header's and the cards' controls; the list follows the focus.
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);
    m_header->setParent(viewport());
    m_header->installEventFilter(this);
    // Measures rows off screen; never shown.
    m_measure = new AttendanceStudentCard(this);
    m_measure->setAttribute(Qt::WA_DontShowOnScreen);
    m_measure->hide();
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *before, QWidget *now) {
        enterFromBelow(before, now);
        revealFocus(now);
    });
    // Cards exist for the rows in view only: how the focus came into one tells where it came from.
    qApp->installEventFilter(this);
}

AttendanceCardList::~AttendanceCardList()
{
    qApp->removeEventFilter(this);
}

int AttendanceCardList::rowOf(const QWidget *widget) const
{
    for (auto it = m_live.cbegin(); it != m_live.cend(); ++it)
        if (it.value() == widget || it.value()->isAncestorOf(widget))
            return it.key();
    return -1;
}

bool AttendanceCardList::focusNextPrevChild(bool next)
{
    // Tab past a card's edge goes on to the next row's card: brought into view first, so it exists.
    QWidget *focused = QApplication::focusWidget();
    const int row = rowOf(focused);
    const int target = row + (next ? 1 : -1);
    if (row >= 0 && target >= 0 && target < m_count) {
        const std::vector<QWidget *> stops = tabStopsInScreenOrder(m_live.value(row));
        if (!stops.empty() && focused == (next ? stops.back() : stops.front()))
            scrollToIndex(target);
    }
    return QAbstractScrollArea::focusNextPrevChild(next);
}

void AttendanceCardList::enterFromBelow(QWidget *before, QWidget *now)
{
    // Shift+Tab from below the list comes to the last card in view: the last row's instead.
    const int row = rowOf(now);
    if (m_focusReason != Qt::BacktabFocusReason || row < 0 || row == m_count - 1 ||
        (before && viewport()->isAncestorOf(before)))
        return;
    // The list holds the focus while the card that has it goes out of view: hidden, it
    // would hand it on and the list would scroll back to it.
    setFocus(Qt::OtherFocusReason);
    scrollToIndex(m_count - 1);
    const std::vector<QWidget *> stops = tabStopsInScreenOrder(m_live.value(m_count - 1));
    if (!stops.empty())
        stops.back()->setFocus(Qt::BacktabFocusReason);
}

int AttendanceCardList::contentWidth() const
{
    return std::max(0, viewport()->width() - 2 * padding);
}

int AttendanceCardList::headerHeight() const
{
    const int width = contentWidth();
    return m_header->hasHeightForWidth() ? m_header->heightForWidth(width) : m_header->sizeHint().height();
}

void AttendanceCardList::setCount(int count)
{
    m_count = count;
    remeasure();
    placeItems(true);
}

void AttendanceCardList::rebindVisible()
{
    placeItems(true);
}

void AttendanceCardList::remeasure()
{
    const int width = contentWidth();
    m_measuredWidth = width;
    m_heights.assign(size_t(m_count), 0);
    if (m_bind) {
        for (int i = 0; i < m_count; ++i) {
            m_bind(m_measure, i);
            m_heights[size_t(i)] = m_measure->measure(width);
        }
    }
}

AttendanceStudentCard *AttendanceCardList::takeCard()
{
    if (!m_pool.empty()) {
        AttendanceStudentCard *card = m_pool.back();
        m_pool.pop_back();
        return card;
    }
    auto *card = new AttendanceStudentCard(viewport());
    card->installEventFilter(this);
    Q_EMIT cardCreated(card);
    return card;
}

void AttendanceCardList::placeItems(bool rebindAll)
{
    if (m_placing)
        return;
    m_placing = true;
    const int width = contentWidth();
    if (width != m_measuredWidth)
        remeasure();
    m_headerHeight = headerHeight();
    m_tops.assign(size_t(m_count), 0);
    int y = padding + m_headerHeight + gap;
    for (int i = 0; i < m_count; ++i) {
        m_tops[size_t(i)] = y;
        y += m_heights[size_t(i)] + gap;
    }
    const int total = y - gap + padding;
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, total - viewport()->height()));
    const int offset = bar->value();

    m_header->setGeometry(padding, padding - offset, width, m_headerHeight);

    // Rows in view: the first whose bottom is below the top, up to the first below the bottom.
    const int top = offset;
    const int bottom = offset + viewport()->height();
    int lo = 0;
    int hi = m_count;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (m_tops[size_t(mid)] + m_heights[size_t(mid)] < top)
            lo = mid + 1;
        else
            hi = mid;
    }
    const int from = lo;
    int to = from;
    while (to < m_count && m_tops[size_t(to)] < bottom)
        ++to;

    // Cards that left the view go back to the pool.
    for (auto it = m_live.begin(); it != m_live.end();) {
        if (it.key() < from || it.key() >= to) {
            it.value()->hide();
            m_pool.push_back(it.value());
            it = m_live.erase(it);
        } else {
            ++it;
        }
    }
    for (int i = from; i < to; ++i) {
        AttendanceStudentCard *card = m_live.value(i);
        const bool fresh = !card;
        if (fresh) {
            card = takeCard();
            m_live.insert(i, card);
        }
        if ((fresh || rebindAll) && m_bind)
            m_bind(card, i);
        card->setGeometry(padding, m_tops[size_t(i)] - offset, width, m_heights[size_t(i)]);
        card->show();
    }
    m_placing = false;
}

void AttendanceCardList::scrollToIndex(int index)
{
    if (index < 0 || index >= m_count || size_t(index) >= m_tops.size())
        return;
    QScrollBar *bar = verticalScrollBar();
    const int rowTop = m_tops[size_t(index)];
    const int rowBottom = rowTop + m_heights[size_t(index)];
    if (rowTop < bar->value())
        bar->setValue(rowTop - gap);
    else if (rowBottom > bar->value() + viewport()->height())
        bar->setValue(rowBottom - viewport()->height() + gap);
    placeItems(false);
}

void AttendanceCardList::revealFocus(QWidget *focused)
{
    if (!focused || !viewport()->isAncestorOf(focused))
        return;
    QScrollBar *bar = verticalScrollBar();
    const QRect box(focused->mapTo(viewport(), QPoint(0, 0)), focused->size());
    if (box.top() < 0)
        bar->setValue(bar->value() + box.top() - gap);
    else if (box.bottom() > viewport()->height())
        bar->setValue(bar->value() + box.bottom() - viewport()->height() + gap);
}

bool AttendanceCardList::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn) {
        m_focusReason = static_cast<QFocusEvent *>(event)->reason();
        return false;
    }
    // The wheel over a card scrolls the list, whoever sent it.
    if (event->type() == QEvent::Wheel && watched != m_header && watched->parent() == viewport()) {
        wheelEvent(static_cast<QWheelEvent *>(event));
        return true;
    }
    if (watched == m_header && event->type() == QEvent::LayoutRequest)
        QMetaObject::invokeMethod(
            this, [this] { placeItems(false); }, Qt::QueuedConnection);
    return QAbstractScrollArea::eventFilter(watched, event);
}

void AttendanceCardList::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    placeItems(false);
}

void AttendanceCardList::scrollContentsBy(int, int)
{
    placeItems(false);
}

bool AttendanceCardList::viewportEvent(QEvent *event)
{
    return QAbstractScrollArea::viewportEvent(event);
}

} // namespace kav
