/*
 * Draws a calendar month as a grid of custom-painted day buttons. rebuild() makes the cells for
 * the month in m_first, then refresh() asks the content callback about each day and hands the
 * answer to setCell(), which stores it and schedules a repaint. paintEvent() then picks a layout
 * from the cell's height and content. Changing the month deletes the cells and makes new ones, so
 * a pointer from dayCell() must not be kept across setMonth(). A click on a day leaves the grid as
 * dayClicked() with that day's date.
 */
#include "core/widgets/month_grid.h"

#include "core/formatters/display_text.h"
#include "core/widgets/theme.h"

#include <QFontMetricsF>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace kav {

MonthGridDay::MonthGridDay(const QDate &date, QWidget *parent)
    : QAbstractButton(parent)
    , m_date(date)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setObjectName(QStringLiteral("month-day-%1").arg(date.day()));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // These colours show until the first setCell(), which replaces the whole cell, colours
    // included.
    m_cell.background = QColor(colors::slate50);
    m_cell.foreground = QColor(colors::slate500);
}

void MonthGridDay::setCell(const MonthGridCell &cell)
{
    m_cell = cell;
    // An empty name leaves the current one, even when that came from earlier content rather than
    // the constructor.
    if (!cell.objectName.isEmpty())
        setObjectName(cell.objectName);
    // Each new name is sent to assistive tools: a grid's refresh leaves most of them as they were.
    if (toolTip() != cell.toolTip)
        setToolTip(cell.toolTip);
    // The number is only painted and the button has no text, so without a tooltip the date serves
    // as its accessible name.
    const QString name = cell.toolTip.isEmpty() ? dateText(m_date) : cell.toolTip;
    if (accessibleName() != name)
        setAccessibleName(name);
    update();
}

QSize MonthGridDay::sizeHint() const
{
    return {40, 40};
}

void MonthGridDay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset leaves room for the focus outline: a pen 2 wide, centred on the path, reaches 1
    // pixel outside it.
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    QPainterPath path;
    path.addRoundedRect(box, radius::medium, radius::medium);
    painter.fillPath(path, m_cell.background);
    if (hasFocus() || underMouse()) {
        painter.setPen(QPen(Theme::scheme().primary, hasFocus() ? 2 : 1));
        painter.drawPath(path);
    }
    painter.setPen(m_cell.foreground);
    // The box is 4 pixels lower than the widget, so tall starts at a row height of 60; the default
    // 48 gives 44 and the one-line layout, where `stacked` has no effect.
    const bool tall = box.height() >= 56;
    if (tall && m_cell.stacked) {
        paintThreeLines(painter, box);
        return;
    }
    painter.setFont(Theme::font(typeSize::body, QFont::DemiBold));
    if (m_cell.mark.isEmpty() || !tall) {
        QRectF numberBox = box;
        // Number and mark share the line. In a cell 40 wide the box runs from 2 to 38: the number
        // is centred in 2 to 24, the mark in 22 to 38.
        if (!m_cell.mark.isEmpty())
            numberBox.setRight(box.center().x() + 4);
        painter.drawText(numberBox, Qt::AlignCenter, QString::number(m_date.day()));
        if (!m_cell.mark.isEmpty()) {
            QRectF markBox = box;
            markBox.setLeft(box.center().x() + 2);
            painter.setFont(Theme::font(typeSize::small, QFont::Bold));
            painter.drawText(markBox, Qt::AlignCenter, m_cell.mark);
        }
        return;
    }
    QRectF top = box;
    top.setBottom(box.center().y() + 2);
    painter.drawText(top, Qt::AlignHCenter | Qt::AlignBottom, QString::number(m_date.day()));
    QRectF bottom = box;
    bottom.setTop(box.center().y() + 4);
    painter.setFont(Theme::font(typeSize::title, QFont::Bold));
    painter.drawText(bottom, Qt::AlignHCenter | Qt::AlignTop, m_cell.mark);
}

void MonthGridDay::paintThreeLines(QPainter &painter, const QRectF &box)
{
    // Number, mark and detail in three bands; mark and detail shrink to fit a narrow cell.
    const double band = box.height() / 3.0;
    const QRectF inner = box.adjusted(2, 0, -2, 0);
    painter.setFont(Theme::font(typeSize::body, QFont::Bold));
    painter.drawText(QRectF(inner.left(), box.top(), inner.width(), band), Qt::AlignCenter,
                     QString::number(m_date.day()));
    int size = typeSize::title;
    QFont markFont = Theme::font(size, QFont::Bold);
    // The floor of 8 ends the loop however narrow the cell is; a text still too wide at that size
    // is elided when drawn.
    while (size > 8 && QFontMetricsF(markFont).horizontalAdvance(m_cell.mark) > inner.width())
        markFont = Theme::font(--size, QFont::Bold);
    painter.setFont(markFont);
    painter.setPen(m_cell.markColor.isValid() ? m_cell.markColor : m_cell.foreground);
    painter.drawText(QRectF(inner.left(), box.top() + band, inner.width(), band), Qt::AlignCenter,
                     QFontMetricsF(markFont).elidedText(m_cell.mark, Qt::ElideRight, inner.width()));
    size = typeSize::small;
    QFont detailFont = Theme::font(size);
    while (size > 8 && QFontMetricsF(detailFont).horizontalAdvance(m_cell.detail) > inner.width())
        detailFont = Theme::font(--size);
    painter.setFont(detailFont);
    // The mark may have been drawn in its own colour, so the pen goes back to the foreground.
    painter.setPen(m_cell.foreground);
    painter.drawText(QRectF(inner.left(), box.top() + 2 * band, inner.width(), band), Qt::AlignHCenter | Qt::AlignTop,
                     QFontMetricsF(detailFont).elidedText(m_cell.detail, Qt::ElideRight, inner.width()));
}

MonthGrid::MonthGrid(QWidget *parent)
    : QWidget(parent)
    , m_grid(new QGridLayout(this))
{
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(spacing::xs);
    m_grid->setVerticalSpacing(spacing::xs);
    for (int column = 0; column < 7; ++column) {
        auto *head = new QLabel(turkishWeekdayShortName(column + 1), this);
        head->setObjectName(QStringLiteral("month-weekday-%1").arg(column + 1));
        head->setAlignment(Qt::AlignCenter);
        head->setFont(Theme::font(typeSize::small, QFont::DemiBold));
        head->setStyleSheet(QStringLiteral("color: %1;").arg(QColor(colors::slate500).name()));
        m_grid->addWidget(head, 0, column);
        m_heads.append(head);
        m_grid->setColumnStretch(column, 1);
    }
    // On the 17th this adds -16 days, giving the 1st. It must be set before rebuild(), which lays
    // out the month from it.
    m_first = QDate::currentDate().addDays(1 - QDate::currentDate().day());
    rebuild();
}

void MonthGrid::setMonth(const QDate &anyDay)
{
    // Reduced to the 1st, any day of the month already shown compares equal, and the existing
    // cells are kept.
    const QDate first(anyDay.year(), anyDay.month(), 1);
    if (first == m_first)
        return;
    m_first = first;
    rebuild();
}

void MonthGrid::setCellContent(CellContent content)
{
    m_content = std::move(content);
    // An empty callback makes refresh() return at once: the cells keep their last content until
    // the month changes.
    refresh();
}

void MonthGrid::setRowHeight(int height)
{
    if (height == m_rowHeight)
        return;
    // Kept as well as applied, because rebuild() gives this height to the cells of the next month.
    m_rowHeight = height;
    for (MonthGridDay *day : m_days)
        day->setFixedHeight(height);
    for (QWidget *blank : m_blanks)
        blank->setFixedHeight(height);
}

void MonthGrid::setWeekdayHeads(const QStringList &heads)
{
    for (int column = 0; column < m_heads.size() && column < heads.size(); ++column) {
        m_heads[column]->setText(heads[column]);
        m_heads[column]->setAccessibleName(heads[column]);
    }
}

void MonthGrid::refresh()
{
    if (!m_content)
        return;
    for (MonthGridDay *day : m_days)
        day->setCell(m_content(day->date()));
}

MonthGridDay *MonthGrid::dayCell(int day) const
{
    // Day d sits at index d - 1, so in a 30-day month 31 gives null.
    return day >= 1 && day <= m_days.size() ? m_days[day - 1] : nullptr;
}

int MonthGrid::leadingBlanks(const QDate &first)
{
    // Qt counts weekdays from Monday = 1 to Sunday = 7: a month starting on a Thursday has 3
    // blanks.
    return first.dayOfWeek() - 1;
}

int MonthGrid::cellCount(const QDate &first)
{
    const int used = leadingBlanks(first) + first.daysInMonth();
    // Rounds up to a multiple of 7: 5 blanks and 31 days make 36, so 42 cells; 28 days from a
    // Monday stay 28.
    return (used + 6) / 7 * 7;
}

void MonthGrid::rebuild()
{
    qDeleteAll(m_days);
    qDeleteAll(m_blanks);
    // The lists now hold dangling pointers; m_days must also start empty for dayCell() to find a
    // day by its index.
    m_days.clear();
    m_blanks.clear();
    const int blanks = leadingBlanks(m_first);
    const int count = cellCount(m_first);
    const int last = m_first.daysInMonth();
    for (int index = 0; index < count; ++index) {
        // With 3 blanks, index 0 gives -2 and index 3 gives day 1; values outside the month become
        // blanks.
        const int day = index - blanks + 1;
        QWidget *cell;
        if (day >= 1 && day <= last) {
            auto *button = new MonthGridDay(QDate(m_first.year(), m_first.month(), day), this);
            connect(button, &QAbstractButton::clicked, this, [this, button] { Q_EMIT dayClicked(button->date()); });
            // Named by its content when the grid has one, once.
            if (!m_content)
                button->setAccessibleName(dateText(button->date()));
            m_days.append(button);
            cell = button;
        } else {
            cell = new QWidget(this);
            m_blanks.append(cell);
        }
        cell->setFixedHeight(m_rowHeight);
        // Row 0 holds the weekday heads, so index 10 lands in row 2, column 3.
        m_grid->addWidget(cell, 1 + index / 7, index % 7);
    }
    refresh();
}

} // namespace kav
