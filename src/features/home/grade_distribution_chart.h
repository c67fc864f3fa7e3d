#pragma once

#include "features/home/grade_chart_rules.h"

#include <QWidget>

#include <functional>

class QLabel;
class QScrollArea;

namespace kav {

class FlowLayout;

// The number of students per grade as vertical bars over a value axis, with a label
// under each bar and a legend of chips. A click on a bar, its label or its chip hands
// the grade label on. The counts are replaced on every rebuild of the owner; the
// sideways scroll position stays.
class GradeDistributionChart : public QWidget {
    Q_OBJECT
public:
    static constexpr int plotHeight = 170;
    static constexpr int boxExtra = 28;
    static constexpr int labelRowHeight = 46;
    static constexpr int slotMinWidth = 44;
    static constexpr int barMaxWidth = 52;
    static constexpr int legendGap = 12;

    explicit GradeDistributionChart(GradeCounts counts = {}, std::function<void(const QString &)> onSelect = {},
                                    QWidget *parent = nullptr);

    void setCounts(GradeCounts counts);
    // The shown entries, in bar order.
    const GradeCounts &entries() const { return m_entries; }
    GradeAxis axis() const { return m_axis; }
    // The text scale the lengths are multiplied by.
    double scale() const;
    QScrollArea *scrollArea() const { return m_scroll; }
    // Width of the bars' column (wider than the view when it scrolls).
    int contentWidth() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void gradeSelected(const QString &label);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;

private:
    class Axis;
    class Box;
    class BarSlot;
    class LabelButton;
    class LegendChip;

    void rebuild();
    void arrange();
    void select(const QString &label);
    void watchDrag(QWidget *widget);
    int contentWidthFor(int width) const;

    std::function<void(const QString &)> m_onSelect;
    GradeCounts m_entries;
    GradeAxis m_axis;
    QLabel *m_empty;
    QWidget *m_chart;
    Axis *m_axisView;
    QScrollArea *m_scroll;
    QWidget *m_column;
    Box *m_box;
    QWidget *m_labels;
    QWidget *m_legend;
    FlowLayout *m_legendLayout;
    // Mouse drag scrolling of the bars.
    QPoint m_pressAt;
    int m_pressValue = 0;
    bool m_pressed = false;
    bool m_dragging = false;
};

} // namespace kav
