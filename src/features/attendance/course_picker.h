/*
 * Declares the course picker's widgets from the inside out: a card, a grid that sets cards in
 * columns, and the screen that holds the grids in a scroll area. One AttendanceSelect callback is
 * handed down through all three and called with the chosen card's scope. Card and picker keep
 * copies of their destinations and have no way to change them, so a new list needs a new picker.
 */
#pragma once

#include "features/attendance/attendance_scope.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QScrollArea;

namespace kav {

using AttendanceSelect = std::function<void(std::optional<AttendanceScope>)>;

// One destination's card of the course picker; a click, Enter or Space selects it.
class CourseCard : public QWidget {
    Q_OBJECT
public:
    CourseCard(const AttendanceDestination &destination, AttendanceSelect onSelect, QWidget *parent = nullptr);
    const AttendanceDestination &destination() const { return m_destination; }

    // The labels wrap, so a narrower card is a taller one.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void activate();

    AttendanceDestination m_destination;
    AttendanceSelect m_onSelect;
    bool m_hovered = false;
};

// Cards in 3 columns from 1040 px, 2 from 640 px, else 1, 12 px apart.
class CourseGrid : public QWidget {
public:
    static constexpr int gap = 12;

    CourseGrid(const std::vector<AttendanceDestination> &destinations, AttendanceSelect onSelect,
               QWidget *parent = nullptr);
    static int columnsFor(int width);
    const std::vector<CourseCard *> &cards() const { return m_cards; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    // No minimum, so the 600 px of sizeHint() are a wish and not a floor, and the grid can shrink
    // to one narrow column.
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Const although it moves the cards: they are separate widgets, and the grid's own members
    // stay as they are.
    int arrange(int width, bool apply) const;

    // In the order of the destinations, which is also the reading order. The grid owns the cards
    // as their parent.
    std::vector<CourseCard *> m_cards;
};

// The section's first screen: the live courses, then the archived ones.
class CoursePicker : public QWidget {
public:
    CoursePicker(const std::vector<AttendanceDestination> &destinations, AttendanceSelect onSelect,
                 QWidget *parent = nullptr);
    const std::vector<AttendanceDestination> &destinations() const { return m_destinations; }
    CourseCard *cardFor(const AttendanceScope &scope) const;

private:
    std::vector<AttendanceDestination> m_destinations;
    QScrollArea *m_scroll;
};

} // namespace kav
