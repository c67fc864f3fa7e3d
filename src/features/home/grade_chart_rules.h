#pragma once

// The arithmetic of the grade distribution chart, apart from its painting: the
// order of the bars, the value axis and the colours.

#include <QColor>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace kav {

// Grade label and number of students, in the order the owner found them.
using GradeCounts = std::vector<std::pair<QString, int>>;

struct GradeAxis {
    int step = 1;
    // The smallest multiple of the step not below the largest count.
    int top = 1;
    friend bool operator==(const GradeAxis &, const GradeAxis &) = default;
};

// The fourteen grades in school order; other labels follow them.
const QStringList &gradeOrder();
// The entries with a count above 0, in grade order; labels outside it after those, by text.
GradeCounts gradeChartEntries(const GradeCounts &counts);
// Steps of 1, 2 or 5 times a power of ten, so that at most about five lines stand on the axis.
GradeAxis gradeAxis(int maxCount);
// The axis values 0, step, … up to and including the top.
std::vector<int> gradeAxisValues(const GradeAxis &axis);
// Width of the value axis at scale 1: room for the top's digits, at least 28.
int gradeAxisWidth(int top);
// The colour of the entry at that position; the palette repeats every 15 entries.
QColor gradeChartColor(int index);
// The legend chip's text: the entry's colour made dark (HSL lightness 0.32).
QColor gradeLegendTextColor(const QColor &color);

} // namespace kav
