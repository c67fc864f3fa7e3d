#include "features/attendance/attendance_card_list.h"

#include "core/widgets/focus_order.h"
#include "features/attendance/attendance_student_card.h"

#include <QApplication>
#include <QElapsedTimer>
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
    m_measure->setMeasuredOnly(true);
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

void AttendanceCardList::setCount(int count, const std::vector<int> &keptFrom)
{
    m_count = count;
    remeasure(m_measuredWidth == contentWidth() ? keptFrom : std::vector<int>());
    placeItems(true);
}

void AttendanceCardList::rebindVisible()
{
    placeItems(true);
}

int AttendanceCardList::estimatedHeight() const
{
    return m_measuredCount > 0 ? int(m_measuredSum / m_measuredCount) : 0;
}

void AttendanceCardList::remeasure(const std::vector<int> &keptFrom)
{
    // Until a row is measured it has the mean height of the rows measured before.
    int estimate = estimatedHeight();
    std::vector<int> heights(size_t(m_count), estimate);
    std::vector<bool> measured(size_t(m_count), false);
    int measuredCount = 0;
    qint64 measuredSum = 0;
    for (size_t i = 0; i < keptFrom.size() && i < size_t(m_count); ++i) {
        const int from = keptFrom[i];
        if (from < 0 || size_t(from) >= m_measured.size() || !m_measured[size_t(from)])
            continue;
        heights[i] = m_heights[size_t(from)];
        measured[i] = true;
        ++measuredCount;
        measuredSum += heights[i];
    }
    if (measuredCount > 0 && measuredCount < m_count) {
        estimate = int(measuredSum / measuredCount);
        for (size_t i = 0; i < heights.size(); ++i)
            if (!measured[i])
                heights[i] = estimate;
    }
    m_measuredWidth = contentWidth();
    m_heights = std::move(heights);
    m_measured = std::move(measured);
    m_measuredCount = measuredCount;
    m_measuredSum = measuredSum;
    m_nextToMeasure = 0;
    if (m_count > 0 && estimate <= 0 && measuredCount == 0) {
        measureRow(0);
        estimate = m_heights[0];
        std::fill(m_heights.begin() + 1, m_heights.end(), estimate);
    }
    if (m_measuredCount < m_count)
        m_measureTimer.start();
    else
        m_measureTimer.stop();
}

bool AttendanceCardList::measureRow(int index)
{
    if (index < 0 || index >= m_count || m_measured[size_t(index)])
        return false;
    int height = 0;
    if (m_bind) {
        m_bind(m_measure, index);
        height = m_measure->measure(m_measuredWidth);
    }
    m_heights[size_t(index)] = height;
    m_measured[size_t(index)] = true;
    ++m_measuredCount;
    m_measuredSum += height;
    return true;
}

void AttendanceCardList::measureMore()
{
    if (m_measuredWidth != contentWidth()) {
        placeItems(false);
        return;
    }
    // A few rows in list order; those above the view move what is in view, and the
    // scroll position follows them so that it stays in place.
    const int offset = verticalScrollBar()->value();
    QElapsedTimer clock;
    clock.start();
    int shift = 0;
    int measured = 0;
    while (m_nextToMeasure < m_count && measured < measureBatch && (measured == 0 || clock.elapsed() < 8)) {
        const int index = m_nextToMeasure++;
        const int before = m_heights[size_t(index)];
        if (!measureRow(index))
            continue;
        ++measured;
        if (size_t(index) < m_tops.size() && m_tops[size_t(index)] + before <= offset)
            shift += m_heights[size_t(index)] - before;
    }
    if (shift != 0) {
        QScrollBar *bar = verticalScrollBar();
        bar->setRange(0, std::max(0, computeTops() - viewport()->height()));
        bar->setValue(offset + shift);
    }
    placeItems(false);
    if (m_nextToMeasure < m_count)
        m_measureTimer.start();
}

int AttendanceCardList::computeTops()
{
    m_headerHeight = headerHeight();
    m_tops.assign(size_t(m_count), 0);
    int y = padding + m_headerHeight + gap;
    for (int i = 0; i < m_count; ++i) {
        m_tops[size_t(i)] = y;
        y += m_heights[size_t(i)] + gap;
    }
    return y - gap + padding;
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
    QScrollBar *bar = verticalScrollBar();
    int offset = 0;
    int from = 0;
    int to = 0;
    // The rows in view are measured before they show; that may bring others into view.
    for (bool measured = true; measured;) {
        const int total = computeTops();
        bar->setPageStep(viewport()->height());
        bar->setRange(0, std::max(0, total - viewport()->height()));
        offset = bar->value();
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
        from = lo;
        to = from;
        while (to < m_count && m_tops[size_t(to)] < bottom)
            ++to;
        measured = false;
        for (int i = from; i < to; ++i)
            measured = measureRow(i) || measured;
    }

    m_header->setGeometry(padding, padding - offset, width, m_headerHeight);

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
    // Twice: measuring the rows brought into view may move the row once more.
    for (int round = 0; round < 2; ++round) {
        if (m_measuredWidth == contentWidth())
            measureRow(index);
        bar->setRange(0, std::max(0, computeTops() - viewport()->height()));
        const int rowTop = m_tops[size_t(index)];
        const int rowBottom = rowTop + m_heights[size_t(index)];
        if (rowTop < bar->value())
            bar->setValue(rowTop - gap);
        else if (rowBottom > bar->value() + viewport()->height())
            bar->setValue(rowBottom - viewport()->height() + gap);
        placeItems(false);
    }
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
