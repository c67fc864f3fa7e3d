/*
 * Draws students per grade as bars in a scrolling area, with a fixed value axis beside them and
 * legend chips below, and reports the grade a user presses. New counts go through setCounts, which
 * filters and sorts them and derives the axis; rebuild then replaces the child widgets and arrange
 * places them. The children read scale, axis and entries back from the chart, so these must be
 * current before a rebuild. An event filter on the scrolling widgets turns mouse drags into
 * horizontal scrolling. A click on a bar, label or chip ends in select.
 */
#include "features/home/grade_distribution_chart.h"

#include "core/widgets/flow_layout.h"
#include "core/widgets/text_scale.h"
#include "core/widgets/theme.h"
#include "features/home/home_text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace kav {

namespace {

const QString kEmptyText = QStringLiteral("Sınıf verisi bulunmuyor.");

QString barTooltip(const QString &label, int count)
{
    return label + QStringLiteral(": ") + QString::number(count) + QStringLiteral(" öğrenci");
}

// The bar itself, so that its painted height can be found by name.
class BarFill : public QWidget {
public:
    BarFill(const QColor &color, QWidget *parent)
        : QWidget(parent)
        , m_color(color)
    {
        // The fill covers part of its slot. Letting mouse events through keeps the whole slot one
        // button for hovering, pressing and dragging.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        // The radius shrinks with the bar: one 2 pixels high gets 2 instead of 6, so the curve
        // does not start below the bar's foot.
        const double round = std::min({6.0, r.width() / 2, r.height()});
        QPainterPath path;
        path.moveTo(r.bottomLeft());
        path.lineTo(r.left(), r.top() + round);
        path.quadTo(r.topLeft(), QPointF(r.left() + round, r.top()));
        path.lineTo(r.right() - round, r.top());
        path.quadTo(r.topRight(), QPointF(r.right(), r.top() + round));
        path.lineTo(r.bottomRight());
        path.closeSubpath();
        painter.fillPath(path, m_color);
    }

private:
    QColor m_color;
};

void paintFocus(QPainter &painter, const QRectF &box)
{
    painter.setPen(QPen(Theme::scheme().primary, 1.5));
    painter.setBrush(Qt::NoBrush);
    // The inset leaves room for the outer half of the pen, 0.75 pixels, which the widget's edge
    // would otherwise cut off.
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius::small, radius::small);
}

} // namespace

// The value axis: the texts of the axis values, each standing on its grid line.
class GradeDistributionChart::Axis : public QWidget {
public:
    explicit Axis(GradeDistributionChart *chart)
        : QWidget(chart)
        , m_chart(chart)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const double s = m_chart->scale();
        const double plot = plotHeight * s;
        const GradeAxis axis = m_chart->axis();
        QFont font = Theme::font(std::max(9, int(std::lround(typeSize::caption * s))));
        painter.setFont(font);
        painter.setPen(Theme::scheme().onSurfaceVariant);
        const QFontMetricsF metrics(font);
        // The foot is the bars' foot; the labels of low values reach below it.
        const double foot = std::ceil((plotHeight + boxExtra) * s);
        for (int v : gradeAxisValues(axis)) {
            // The value's share of the plot is measured up from the foot, then lowered by 7 * s so
            // that the text straddles its line. The text of 0 therefore ends 7 * s below the foot,
            // which is why arrange makes this widget taller than the box.
            const double bottom = foot - (v * plot / axis.top - 7 * s);
            const QRectF box(0, bottom - metrics.height(), width() - 6, metrics.height());
            painter.drawText(box, Qt::AlignRight | Qt::AlignBottom, QString::number(v));
        }
    }

private:
    GradeDistributionChart *m_chart;
};

// The bars' box: the grid lines behind the bar slots.
class GradeDistributionChart::Box : public QWidget {
public:
    explicit Box(GradeDistributionChart *chart, QWidget *parent)
        : QWidget(parent)
        , m_chart(chart)
    {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const double plot = plotHeight * m_chart->scale();
        const GradeAxis axis = m_chart->axis();
        for (int v : gradeAxisValues(axis)) {
            const double y = height() - v * plot / axis.top;
            // The line of 0 would start at height(), just outside the widget, so it is moved up
            // into the last pixel row.
            painter.fillRect(QRectF(0, std::min(y, height() - 1.0), width(), 1), QColor(colors::slate100));
        }
    }

private:
    GradeDistributionChart *m_chart;
};

// One bar's slot over the box's whole height: the bar, and its count above it.
class GradeDistributionChart::BarSlot : public QAbstractButton {
public:
    BarSlot(GradeDistributionChart *chart, const QString &label, int count, const QColor &color, QWidget *parent)
        : QAbstractButton(parent)
        , m_chart(chart)
        , m_count(count)
        , m_fill(new BarFill(color, this))
    {
        setObjectName(QStringLiteral("grade-bar-") + label);
        m_fill->setObjectName(QStringLiteral("grade-bar-fill-") + label);
        // The text holds the grade but is not painted; paintEvent draws the count instead.
        setText(label);
        setToolTip(barTooltip(label, count));
        setAccessibleName(barTooltip(label, count) + QStringLiteral(", öğrencileri gör"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

    // Sizes the fill from the chart's current scale, axis and content width. arrange calls it
    // explicitly because a slot that keeps its size, or is still hidden, gets no resize event at
    // that moment.
    void place()
    {
        const double s = m_chart->scale();
        const double plot = plotHeight * s;
        const int n = std::max<int>(1, int(m_chart->entries().size()));
        // A bar takes 62 percent of its slot: 6 entries on a content width of 600 give 62 pixels,
        // unless barMaxWidth at this scale is smaller.
        const double barWidth = std::min(barMaxWidth * s, m_chart->contentWidth() / double(n) * 0.62);
        // The axis top is not below the largest count, so a bar stays within the plot height: 23
        // on an axis up to 25 fills 92 percent. The boxExtra strip above the plot leaves space for
        // the count.
        const int barHeight = int(std::lround(plot * m_count / m_chart->axis().top));
        const int w = int(std::lround(barWidth));
        m_fill->setGeometry((width() - w) / 2, height() - barHeight, w, barHeight);
    }
    QWidget *fill() const { return m_fill; }

protected:
    void resizeEvent(QResizeEvent *) override { place(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double s = m_chart->scale();
        // isDown also covers a press from the keyboard, when the mouse may be elsewhere.
        if (underMouse() || isDown())
            painter.fillRect(rect(), QColor(colors::slate50));
        QFont font = Theme::font(std::max(10, int(std::lround(typeSize::small * s))), QFont::Bold);
        painter.setFont(font);
        painter.setPen(Theme::scheme().onSurface);
        const QFontMetrics metrics(font);
        // The count hangs on the fill's position, so it is right only after place has run for the
        // current size.
        const int bottom = m_fill->y() - int(std::lround(5 * s));
        painter.drawText(QRect(0, bottom - metrics.height(), width(), metrics.height()), Qt::AlignCenter,
                         QString::number(m_count));
        if (hasFocus())
            paintFocus(painter, rect());
    }
    void enterEvent(QEnterEvent *event) override
    {
        // The background depends on underMouse, so entering and leaving each ask for a repaint.
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override
    {
        update();
        QAbstractButton::leaveEvent(event);
    }

private:
    GradeDistributionChart *m_chart;
    int m_count;
    BarFill *m_fill;
};

// A grade's label under its bar: a text button of at most two lines.
class GradeDistributionChart::LabelButton : public QAbstractButton {
public:
    LabelButton(const QString &label, int count, double scale, QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("grade-label-") + label);
        setText(label);
        // Named as its bar: a grade alone ("9") says nothing of what a press shows.
        setAccessibleName(barTooltip(label, count) + QStringLiteral(", öğrencileri gör"));
        setToolTip(label);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // The font is fixed here from the scale passed in, while a BarSlot works its font out at
        // each paint. A changed scale therefore needs new label buttons, which rebuild makes.
        setFont(Theme::font(std::max(10, int(std::lround(typeSize::small * scale))), QFont::Medium));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || isDown()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(colors::indigo50));
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 2, -1, -2), radius::small, radius::small);
        }
        const int inset = 4;
        const QFontMetrics metrics(font());
        const QStringList lines = wrappedLines(font(), text(), width() - 2 * inset, 2);
        const int total = int(lines.size()) * metrics.lineSpacing();
        // The lines are centred as one block, so a label of one line sits in the middle of the row
        // rather than at its top.
        int y = (height() - total) / 2;
        painter.setPen(Theme::scheme().primary);
        painter.setFont(font());
        for (const QString &line : lines) {
            painter.drawText(QRect(inset, y, width() - 2 * inset, metrics.lineSpacing()), Qt::AlignCenter, line);
            y += metrics.lineSpacing();
        }
        if (hasFocus())
            paintFocus(painter, rect());
    }
    void enterEvent(QEnterEvent *event) override
    {
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override
    {
        update();
        QAbstractButton::leaveEvent(event);
    }
};

// A legend chip: the label and the count in the entry's colour.
class GradeDistributionChart::LegendChip : public QAbstractButton {
public:
    LegendChip(const QString &label, int count, const QColor &color, QWidget *parent)
        : QAbstractButton(parent)
        , m_color(color)
    {
        setObjectName(QStringLiteral("grade-legend-") + label);
        setText(label + QStringLiteral(": ") + QString::number(count));
        setAccessibleName(barTooltip(label, count) + QStringLiteral(", öğrencileri gör"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFont(Theme::font(typeSize::small, QFont::Bold));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // The 20 pixels leave 10 on each side of the centred text, clear of the rounded ends. With the
    // fixed size policy the chip keeps exactly this size in the flow layout.
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 20, 26}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = m_color;
        fill.setAlphaF(underMouse() ? 0.16 : 0.08);
        QColor border = m_color;
        border.setAlphaF(0.25);
        painter.setPen(QPen(border, 1));
        painter.setBrush(fill);
        // A pen 1 pixel wide is centred on its path, so the half-pixel inset puts the border on
        // whole pixels inside the chip.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        painter.setPen(gradeLegendTextColor(m_color));
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
        // The ring is drawn here and not by paintFocus, because it has to follow the chip's
        // half-round ends, one pixel further in.
        if (hasFocus()) {
            painter.setPen(QPen(Theme::scheme().primary, 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), box.height() / 2 - 1, box.height() / 2 - 1);
        }
    }
    void enterEvent(QEnterEvent *event) override
    {
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override
    {
        update();
        QAbstractButton::leaveEvent(event);
    }

private:
    QColor m_color;
};

// Builds the lasting frame of widgets once; later counts replace only the bars, labels and chips
// inside it. m_column starts without a parent because setWidget hands it to the scroll area. The
// box and the label row are its children, so they scroll together while the axis stays in place.
GradeDistributionChart::GradeDistributionChart(GradeCounts counts, std::function<void(const QString &)> onSelect,
                                               QWidget *parent)
    : QWidget(parent)
    , m_onSelect(std::move(onSelect))
    , m_empty(new QLabel(kEmptyText, this))
    , m_chart(new QWidget(this))
    , m_axisView(new Axis(this))
    , m_scroll(new QScrollArea(m_chart))
    , m_column(new QWidget)
    , m_box(new Box(this, m_column))
    , m_labels(new QWidget(m_column))
    , m_legend(new QWidget(this))
    , m_legendLayout(new FlowLayout(m_legend, 6, 6))
{
    setObjectName(QStringLiteral("grade-chart"));
    m_empty->setObjectName(QStringLiteral("grade-chart-empty"));
    m_empty->setAccessibleName(kEmptyText);
    m_empty->setAlignment(Qt::AlignCenter);
    Theme::setTextRole(m_empty, TextRole::Muted);
    // Axis takes the chart both as its source of values and as its parent. Moving it under m_chart
    // makes it hide and show together with the bars.
    m_axisView->setParent(m_chart);
    m_scroll->setObjectName(QStringLiteral("grade-chart-scroll"));
    m_scroll->setAccessibleName(QStringLiteral("Sınıf dağılımı grafiği"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_scroll->setWidget(m_column);
    m_scroll->viewport()->setAutoFillBackground(false);
    // setWidget switches the column's automatic background fill on, so this has to come after it;
    // set earlier, it would be undone and the column would paint an opaque background.
    m_column->setAutoFillBackground(false);
    m_legendLayout->setContentsMargins(0, 0, 0, 0);
    // Mouse, touch and pen drag through our own filter below: Qt turns unhandled touch
    // and pen input into mouse events. No scroller gesture: Qt leaks the recogniser of
    // every grab that never saw a gesture, one per chart.
    watchDrag(m_scroll->viewport());
    watchDrag(m_column);
    watchDrag(m_box);
    watchDrag(m_labels);
    // This comes last because rebuild and arrange use all the widgets and the layout made above.
    setCounts(std::move(counts));
}

double GradeDistributionChart::scale() const
{
    return widgetTextScale(this);
}

void GradeDistributionChart::setCounts(GradeCounts counts)
{
    GradeCounts entries = gradeChartEntries(counts);
    // The comparison is made after filtering and sorting, so a different input order of known
    // grades or added zero counts cause no rebuild. Without the check for children, a first call
    // with no entries would look unchanged and the empty text would never be arranged.
    if (entries == m_entries && !m_box->children().isEmpty())
        return;
    m_entries = std::move(entries);
    int max = 0;
    for (const auto &entry : m_entries)
        max = std::max(max, entry.second);
    m_axis = gradeAxis(max);
    rebuild();
}

// Deletes and recreates the widgets of all grades, so pointers to bars, labels or chips must not
// be kept across a call. m_entries and m_axis have to be set already.
void GradeDistributionChart::rebuild()
{
    const int keepScroll = m_scroll->horizontalScrollBar()->value();
    // Only direct children are listed: a slot deletes its own fill, so a recursive search would
    // return the fill as well and delete it twice.
    qDeleteAll(m_box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
    qDeleteAll(m_labels->findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
    // takeAt gives the item away, and a layout item does not own its widget, so both are deleted
    // here.
    while (QLayoutItem *item = m_legendLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const bool empty = m_entries.empty();
    // The new bars, labels and chips are made while their parents are hidden: a child
    // shown in a visible window asks the X server where the cursor is, one round trip each.
    m_chart->hide();
    m_legend->hide();
    const double s = scale();
    for (int i = 0; i < int(m_entries.size()); ++i) {
        const auto &[label, count] = m_entries[std::size_t(i)];
        // The colour follows the position among the shown entries, not the grade itself. A grade
        // can change colour when an earlier one gains or loses its last student.
        const QColor color = gradeChartColor(i);
        auto *slot = new BarSlot(this, label, count, color, m_box);
        // The handler keeps its own copy of the label, since the reference into m_entries is only
        // good until the entries are replaced. The label button and the chip do the same.
        connect(slot, &QAbstractButton::clicked, this, [this, label = label] { select(label); });
        watchDrag(slot);
        slot->show();
        auto *button = new LabelButton(label, count, s, m_labels);
        connect(button, &QAbstractButton::clicked, this, [this, label = label] { select(label); });
        watchDrag(button);
        button->show();
        auto *chip = new LegendChip(label, count, color, m_legend);
        connect(chip, &QAbstractButton::clicked, this, [this, label = label] { select(label); });
        m_legendLayout->addWidget(chip);
        // Shown now (to its hidden parent), so that the legend's height counts it at once.
        chip->show();
    }
    // Tab goes bar by bar, then label by label, then along the legend.
    QWidget *previous = nullptr;
    auto chain = [&previous](QWidget *w) {
        if (previous)
            QWidget::setTabOrder(previous, w);
        previous = w;
    };
    // findChildren returns the widgets in the order they were created, which is the order of the
    // entries.
    for (QWidget *w : m_box->findChildren<QAbstractButton *>(Qt::FindDirectChildrenOnly))
        chain(w);
    for (QWidget *w : m_labels->findChildren<QAbstractButton *>(Qt::FindDirectChildrenOnly))
        chain(w);
    for (int i = 0; i < m_legendLayout->count(); ++i)
        chain(m_legendLayout->itemAt(i)->widget());
    m_empty->setVisible(empty);
    m_chart->setVisible(!empty);
    m_legend->setVisible(!empty);
    arrange();
    // Restored after arrange because the scroll range depends on the new content width. A value
    // beyond the new range is clamped to its end.
    m_scroll->horizontalScrollBar()->setValue(keepScroll);
    updateGeometry();
    update();
}

// Width of the scrolled content for a given chart width. While the slots fit, they share the room
// beside the axis; once the entries need more than slotMinWidth each allows, the content grows
// past the room and has to be scrolled.
int GradeDistributionChart::contentWidthFor(int width) const
{
    const double s = scale();
    const double room = std::max(1.0, width - gradeAxisWidth(m_axis.top) * s);
    return int(std::ceil(std::max(room, double(m_entries.size()) * slotMinWidth * s)));
}

// This is the width last set by arrange, not one worked out afresh, so it lags behind the entries
// until arrange has run.
int GradeDistributionChart::contentWidth() const
{
    return m_column->width();
}

int GradeDistributionChart::heightForWidth(int width) const
{
    if (m_entries.empty())
        return m_empty->sizeHint().height() + 2 * spacing::xl;
    const double s = scale();
    const double room = std::max(1.0, width - gradeAxisWidth(m_axis.top) * s);
    // The content width is rounded up, so the room is rounded up as well. With a room of 300.4 and
    // slots that fit, the content is 301, and comparing it with 300.4 would wrongly reserve height
    // for a scroll bar.
    const bool scrolls = contentWidthFor(width) > std::ceil(room);
    const int chart = int(std::ceil((plotHeight + boxExtra + labelRowHeight) * s)) +
                      (scrolls ? m_scroll->horizontalScrollBar()->sizeHint().height() : 0);
    return chart + legendGap + m_legendLayout->heightForWidth(width);
}

QSize GradeDistributionChart::sizeHint() const
{
    const int w = 360;
    // The height depends on the width, so the hint works it out for an assumed width of 360.
    return {w, heightForWidth(w)};
}

QSize GradeDistributionChart::minimumSizeHint() const
{
    return {120, 0};
}

// Gives every part its geometry for the current width; rebuild and resizeEvent both end up here.
// From top to bottom come the box, the label row, the scroll bar if there is one, a gap and the
// legend.
void GradeDistributionChart::arrange()
{
    const int w = width();
    if (m_entries.empty()) {
        m_empty->setGeometry(0, 0, w, height());
        return;
    }
    const double s = scale();
    const int boxHeight = int(std::ceil((plotHeight + boxExtra) * s));
    const int labelHeight = int(std::ceil(labelRowHeight * s));
    const int axisWidth = int(std::ceil(gradeAxisWidth(m_axis.top) * s));
    const int room = std::max(1, w - axisWidth);
    const int content = contentWidthFor(w);
    const bool scrolls = content > room;
    // The policy is forced on or off instead of left to appear as needed, so the bar's height is
    // known here and is added below the labels rather than taken from them.
    m_scroll->setHorizontalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    const int bar = scrolls ? m_scroll->horizontalScrollBar()->sizeHint().height() : 0;
    const int chartHeight = boxHeight + labelHeight + bar;
    m_chart->setGeometry(0, 0, w, chartHeight);
    m_axisView->setGeometry(0, 0, axisWidth, boxHeight + labelHeight);
    m_scroll->setGeometry(axisWidth, 0, room, chartHeight);
    // The column must have its new width before the loop below, because place reads it through
    // contentWidth.
    m_column->setFixedSize(content, boxHeight + labelHeight);
    m_box->setGeometry(0, 0, content, boxHeight);
    m_labels->setGeometry(0, boxHeight, content, labelHeight);
    const int n = int(m_entries.size());
    // BarSlot and LabelButton declare no meta-object of their own, so these searches match any
    // QAbstractButton. The box and the label row may therefore hold no other buttons as direct
    // children, and the creation order must stay that of the entries for index i to pair them.
    const auto bars = m_box->findChildren<BarSlot *>(Qt::FindDirectChildrenOnly);
    const auto labels = m_labels->findChildren<LabelButton *>(Qt::FindDirectChildrenOnly);
    for (int i = 0; i < n && i < bars.size() && i < labels.size(); ++i) {
        // Both edges are rounded from the exact position, so neighbours share an edge and no pixel
        // is lost. A content width of 100 with 3 entries gives edges 0, 33, 67 and 100.
        const int x0 = int(std::lround(double(content) * i / n));
        const int x1 = int(std::lround(double(content) * (i + 1) / n));
        bars[i]->setGeometry(x0, 0, x1 - x0, boxHeight);
        bars[i]->place();
        labels[i]->setGeometry(x0, 0, x1 - x0, labelHeight);
    }
    const int legendTop = chartHeight + legendGap;
    m_legend->setGeometry(0, legendTop, w, m_legendLayout->heightForWidth(w));
}

void GradeDistributionChart::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
}

bool GradeDistributionChart::event(QEvent *event)
{
    // A font change (text scale) changes every length.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        const bool result = QWidget::event(event);
        // A new layout alone would not do, since the label buttons took their font from the old
        // scale when they were made. The base class handles the event first.
        rebuild();
        return result;
    }
    return QWidget::event(event);
}

// Listeners of the signal are told before the callback, which may be empty.
void GradeDistributionChart::select(const QString &label)
{
    Q_EMIT gradeSelected(label);
    if (m_onSelect)
        m_onSelect(label);
}

// A press goes to the innermost widget under the cursor, so the filter has to sit on each bar and
// label as well as on the surfaces behind them. The legend chips lie outside the scroll area and
// are not watched.
void GradeDistributionChart::watchDrag(QWidget *widget)
{
    widget->installEventFilter(this);
}

// Follows one left press through to its release. The events pass on untouched until the pointer
// has moved far enough to be a drag; from then on the moves and the release are swallowed here.
bool GradeDistributionChart::eventFilter(QObject *watched, QEvent *event)
{
    QScrollBar *bar = m_scroll->horizontalScrollBar();
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            m_pressed = true;
            m_dragging = false;
            // Global coordinates are used because the watched widget itself moves while scrolling,
            // which would shift positions measured within it.
            m_pressAt = mouse->globalPosition().toPoint();
            m_pressValue = bar->value();
        }
        break;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // When all the bars fit there is nothing to scroll, so moving the pointer does not turn a
        // press into a drag.
        if (!m_pressed || bar->maximum() == 0)
            break;
        const int dx = mouse->globalPosition().toPoint().x() - m_pressAt.x();
        // Small movements stay part of a click. Once the threshold is reached, the button is
        // released without a click so that it does not look pressed while the chart scrolls.
        if (!m_dragging && std::abs(dx) >= QApplication::startDragDistance()) {
            m_dragging = true;
            if (auto *button = qobject_cast<QAbstractButton *>(watched))
                button->setDown(false);
        }
        if (m_dragging) {
            // The content follows the pointer: from a start value of 40, moving 30 pixels to the
            // left gives 70. Counting from the press, not from the last move, avoids adding up
            // errors.
            bar->setValue(m_pressValue - dx);
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        // Read before the reset, because the release has to clear the state whether or not it ends
        // a drag.
        const bool dragged = m_dragging;
        m_pressed = false;
        m_dragging = false;
        if (dragged) {
            // A drag is no click.
            if (auto *button = qobject_cast<QAbstractButton *>(watched))
                button->setDown(false);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kav
