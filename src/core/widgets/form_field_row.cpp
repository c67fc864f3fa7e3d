/*
 * Lays form fields side by side at widths that grow with the text size, and wraps them when the
 * row is too narrow. FormFieldRow::pack does the arithmetic on plain numbers and touches no
 * widget; the layout's arrange feeds it the current width and text scale, then turns the
 * placements into heights and rectangles. Bases and layout items are matched by index, so the two
 * lists must stay in the same order.
 */
#include "core/widgets/form_field_row.h"

#include "core/widgets/text_scale.h"
#include "core/widgets/theme.h"

#include <QFontInfo>

#include <algorithm>
#include <cmath>

namespace kav {

FormFieldRow::FormFieldRow(std::vector<FormFieldItem> items, double spacing, QWidget *parent)
    : QWidget(parent)
    , m_items(std::move(items))
    , m_spacing(spacing)
{
    auto *layout = new FormFieldRowLayout(this, spacing);
    std::vector<Base> bases;
    // Widget and base are added in the same pass, which gives both the same index.
    for (const FormFieldItem &item : m_items) {
        layout->addWidget(item.child);
        bases.push_back({item.width, item.flexible});
    }
    layout->setBases(std::move(bases));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a parent layout would not ask for the height at a given width, and wrapped
    // lines would get no room.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

double FormFieldRow::textScale(const QWidget *widget)
{
    // Text below normal size does not shrink the fields, and above 1.8 they stop growing.
    return std::clamp(widgetTextScale(widget), 1.0, 1.8);
}

std::vector<FormFieldRow::Placement> FormFieldRow::pack(const std::vector<Base> &items, double available,
                                                        double spacing, double scale)
{
    const double a = std::max(0.0, available);
    std::vector<double> widths;
    // A field wider than the row is cut to the row's width, so it still fits on a line of its own.
    for (const Base &item : items)
        widths.push_back(std::clamp(item.width * scale, 0.0, a));

    // Lines, greedily in item order.
    std::vector<std::vector<int>> lines;
    double lineWidth = 0;
    for (int i = 0; i < int(items.size()); ++i) {
        // The 0.01 absorbs rounding in the scaled widths. For bases 200 and 240 with spacing 12,
        // 452 pixels hold both on one line at scale 1; at scale 1.5 they need 300 + 12 + 360 =
        // 672.
        if (!lines.empty() && !lines.back().empty() && lineWidth + spacing + widths[i] > a + 0.01) {
            lines.push_back({});
            lineWidth = 0;
        }
        if (lines.empty())
            lines.push_back({});
        lineWidth += (lines.back().empty() ? 0 : spacing) + widths[i];
        lines.back().push_back(i);
    }

    std::vector<Placement> placements;
    for (int line = 0; line < int(lines.size()); ++line) {
        const std::vector<int> &members = lines[line];
        double sum = 0;
        int flexible = 0;
        for (int i : members) {
            sum += widths[i];
            flexible += items[i].flexible ? 1 : 0;
        }
        // Left-over width is shared equally by the line's flexible fields: in 500 pixels, a
        // flexible 200 beside a fixed 240 with spacing 12 leaves 48 and becomes 248. A line
        // without flexible fields leaves it unused.
        const double spare = std::clamp(a - sum - spacing * (int(members.size()) - 1), 0.0, a);
        for (int i : members) {
            const double grow = flexible && items[i].flexible ? spare / flexible : 0.0;
            placements.push_back({i, line, widths[i] + grow});
        }
    }
    return placements;
}

// ---- FormFieldRowLayout ----

FormFieldRowLayout::FormFieldRowLayout(FormFieldRow *row, double spacing)
    : QLayout(row)
    , m_row(row)
    , m_spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FormFieldRowLayout::~FormFieldRowLayout()
{
    for (QLayoutItem *item : m_items)
        delete item;
}

void FormFieldRowLayout::addItem(QLayoutItem *item)
{
    m_items.push_back(item);
}

QLayoutItem *FormFieldRowLayout::itemAt(int index) const
{
    return index >= 0 && index < count() ? m_items[std::size_t(index)] : nullptr;
}

QLayoutItem *FormFieldRowLayout::takeAt(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem *item = m_items[std::size_t(index)];
    m_items.erase(m_items.begin() + index);
    // The base goes with its item, or later items would take the wrong widths. The size check
    // covers items added before setBases has run.
    if (std::size_t(index) < m_bases.size())
        m_bases.erase(m_bases.begin() + index);
    return item;
}

QSize FormFieldRowLayout::sizeHint() const
{
    // The width that puts all fields on one line, rounded up so that pack does not wrap the last
    // one over a fraction of a pixel.
    const double scale = FormFieldRow::textScale(m_row);
    double width = 0;
    for (std::size_t i = 0; i < m_bases.size(); ++i)
        width += m_bases[i].width * scale + (i ? m_spacing : 0);
    return {int(std::ceil(width)), heightForWidth(int(std::ceil(width)))};
}

QSize FormFieldRowLayout::minimumSize() const
{
    // The height is measured at the widest minimum of the fields, where they tend to stack, while
    // the reported width of 0 lets the container shrink the row and make it wrap.
    int width = 0;
    for (QLayoutItem *item : m_items)
        width = std::max(width, item->minimumSize().width());
    return {0, heightForWidth(std::max(width, 1))};
}

int FormFieldRowLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

void FormFieldRowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FormFieldRowLayout::arrange(const QRect &rect, bool apply) const
{
    const auto placements = FormFieldRow::pack(m_bases, rect.width(), m_spacing, FormFieldRow::textScale(m_row));
    int y = rect.y();
    // Kept as a double so that fractions do not add up to a drift along the line; rounding happens
    // just when a rectangle is set.
    double x = rect.x();
    int line = 0;
    int lineHeight = 0;
    // Heights first: each line is as tall as its tallest field.
    std::vector<int> lineHeights;
    for (const auto &p : placements) {
        QLayoutItem *item = m_items[std::size_t(p.index)];
        const int w = int(std::floor(p.width));
        const int h = item->hasHeightForWidth() ? item->heightForWidth(w) : item->sizeHint().height();
        // Line numbers start at 0 and rise by one at a time, so one new entry is enough.
        if (p.line >= int(lineHeights.size()))
            lineHeights.push_back(0);
        lineHeights[std::size_t(p.line)] = std::max(lineHeights[std::size_t(p.line)], h);
    }
    for (const auto &p : placements) {
        if (p.line != line) {
            y += lineHeight + int(m_spacing);
            x = rect.x();
            line = p.line;
        }
        lineHeight = lineHeights[std::size_t(p.line)];
        if (apply) {
            QLayoutItem *item = m_items[std::size_t(p.index)];
            // The width is rounded down so a field does not spill past its share, and each field
            // gets the height of its line, not its own.
            item->setGeometry(QRect(int(std::round(x)), y, int(std::floor(p.width)), lineHeight));
        }
        x += p.width + m_spacing;
    }
    // A row without fields has no last line to add and gives a height of 0.
    if (!placements.empty())
        y += lineHeights.back();
    return y - rect.y();
}

} // namespace kav
