/*
 * Turns raw grade counts into what the chart draws: sorted entries, a rounded value axis, its tick
 * values and the colours. The functions keep no state beyond the constant grade list. The chart
 * filters and sorts the entries first, takes each colour by position in that result, and feeds the
 * largest count to gradeAxis.
 */
#include "features/home/grade_chart_rules.h"

#include "core/widgets/theme.h"

#include <algorithm>

namespace kav {

const QStringList &gradeOrder()
{
    static const QStringList order = {
        QStringLiteral("1. Sınıf"),  QStringLiteral("2. Sınıf"),  QStringLiteral("3. Sınıf"),
        QStringLiteral("4. Sınıf"),  QStringLiteral("5. Sınıf"),  QStringLiteral("6. Sınıf"),
        QStringLiteral("7. Sınıf"),  QStringLiteral("8. Sınıf"),  QStringLiteral("9. Sınıf"),
        QStringLiteral("10. Sınıf"), QStringLiteral("11. Sınıf"), QStringLiteral("12. Sınıf"),
        QStringLiteral("Mezun"),     QStringLiteral("Yetişkin"),
    };
    return order;
}

GradeCounts gradeChartEntries(const GradeCounts &counts)
{
    GradeCounts entries;
    for (const auto &entry : counts)
        if (entry.second > 0)
            entries.push_back(entry);
    const QStringList &order = gradeOrder();
    // A label outside the list ranks one past the last grade, so such labels form one group at the
    // end.
    auto rank = [&order](const QString &label) {
        const qsizetype i = order.indexOf(label);
        return i < 0 ? order.size() : i;
    };
    std::stable_sort(entries.begin(), entries.end(), [&](const auto &a, const auto &b) {
        const qsizetype ra = rank(a.first);
        const qsizetype rb = rank(b.first);
        if (ra != rb)
            return ra < rb;
        // Plain code-unit comparison: upper case sorts before lower case.
        return ra == order.size() && QString::compare(a.first, b.first, Qt::CaseSensitive) < 0;
    });
    return entries;
}

// With 23 the step grows to 10 and the quotient is 2.3, so the step drops to 5 and the top becomes
// 25. A maximum of 0 counts as 1, which keeps the top above zero for code that divides by it.
GradeAxis gradeAxis(int maxCount)
{
    const int max = std::max(maxCount, 1);
    int step = 1;
    while (double(max) / step > 5)
        step *= 10;
    const double q = double(max) / step;
    if (step > 1 && q < 2)
        step /= 5;
    else if (step > 1 && q < 3)
        step /= 2;
    return {step, (max + step - 1) / step * step};
}

std::vector<int> gradeAxisValues(const GradeAxis &axis)
{
    std::vector<int> values;
    for (int v = 0; v <= axis.top; v += axis.step)
        values.push_back(v);
    return values;
}

int gradeAxisWidth(int top)
{
    return std::max(28, 8 * int(QString::number(top).size()));
}

QColor gradeChartColor(int index)
{
    const auto &palette = colors::chartPalette;
    return QColor::fromRgb(palette[std::size_t(index) % palette.size()]);
}

QColor gradeLegendTextColor(const QColor &color)
{
    const QColor hsl = color.toHsl();
    return QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), 0.32, 1.0).toRgb();
}

} // namespace kav
