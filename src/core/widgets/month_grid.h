#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QDate>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QGridLayout;
class QLabel;
class QPainter;

namespace kav {

// What one day cell of a MonthGrid shows.
struct MonthGridCell {
    QColor background;
    QColor foreground;
    // A short sign drawn under the day number ("✓", "×"), or empty.
    QString mark;
    QString toolTip;
    // The cell's object name (its view key); empty keeps "month-day-<d>".
    QString objectName;
    // The mark's colour; invalid: the foreground.
    QColor markColor;
    // Tall cells only: the number at the top in bold, the mark in the middle and
    // this small line ("2 ödeme") under it, so every day keeps its number in one place.
    bool stacked = false;
    QString detail;
};

// One clickable day of a MonthGrid.
class MonthGridDay : public QAbstractButton {
    Q_OBJECT
public:
    MonthGridDay(const QDate &date, QWidget *parent = nullptr);
    const QDate &date() const { return m_date; }
    const MonthGridCell &cell() const { return m_cell; }
    void setCell(const MonthGridCell &cell);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void paintThreeLines(QPainter &painter, const QRectF &box);

    QDate m_date;
    MonthGridCell m_cell;
};

// A calendar month laid out Monday first: the weekday heads, then 7 columns of day
// cells, blanks before the 1st and after the last day up to whole weeks. What each
// day shows comes from a content callback, so the same grid serves every calendar.
class MonthGrid : public QWidget {
    Q_OBJECT
public:
    using CellContent = std::function<MonthGridCell(const QDate &date)>;

    explicit MonthGrid(QWidget *parent = nullptr);

    // Shows the month of the date (any day of it).
    void setMonth(const QDate &anyDay);
    QDate month() const { return m_first; }
    void setCellContent(CellContent content);
    // Height of one row of days, in pixels.
    void setRowHeight(int height);
    // The weekday heads, Monday first (7 texts); the two-letter ones unless set.
    void setWeekdayHeads(const QStringList &heads);
    int rowHeight() const { return m_rowHeight; }
    // Asks the callback again for every day (after the data behind it changed).
    void refresh();

    // The cell of day d of the shown month, or null.
    MonthGridDay *dayCell(int day) const;
    // Cells in the grid, blanks included.
    int cellCount() const { return cellCount(m_first); }

    // Blanks before the 1st: its weekday counted from Monday = 0.
    static int leadingBlanks(const QDate &first);
    // Blanks plus the days of the month, filled up to whole weeks.
    static int cellCount(const QDate &first);

Q_SIGNALS:
    void dayClicked(const QDate &date);

private:
    void rebuild();

    QGridLayout *m_grid;
    QDate m_first;
    CellContent m_content;
    int m_rowHeight = 48;
    QList<MonthGridDay *> m_days;
    QList<QWidget *> m_blanks;
    QList<QLabel *> m_heads;
};

} // namespace kav
