#pragma once

#include <QLayout>
#include <QWidget>

#include <vector>

namespace kav {

// One field of a FormFieldRow: its base width (before text scaling) and whether it
// takes a share of its line's spare width.
struct FormFieldItem {
    QWidget *child = nullptr;
    double width = 0;
    bool flexible = false;
};

// Packs fields of given base widths into lines in the width it is given and shares
// each line's spare width among the line's flexible fields.
class FormFieldRow : public QWidget {
    Q_OBJECT
public:
    // One packed item: its index in the row, its line and its final width.
    struct Placement {
        int index;
        int line;
        double width;
    };
    struct Base {
        double width;
        bool flexible;
    };

    explicit FormFieldRow(std::vector<FormFieldItem> items, double spacing = 12, QWidget *parent = nullptr);

    const std::vector<FormFieldItem> &items() const { return m_items; }
    double spacing() const { return m_spacing; }

    // The text scale the widths follow: widgetTextScale kept between 1.0 and 1.8.
    static double textScale(const QWidget *widget);
    // Greedy lines in item order, then the spare width of each line shared by its
    // flexible items. `available` is the width the row is given.
    static std::vector<Placement> pack(const std::vector<Base> &items, double available, double spacing, double scale);

private:
    std::vector<FormFieldItem> m_items;
    double m_spacing;
};

// The layout behind FormFieldRow: a wrapping flow of boxes of the packed widths.
class FormFieldRowLayout : public QLayout {
public:
    FormFieldRowLayout(FormFieldRow *row, double spacing);
    ~FormFieldRowLayout() override;

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override { return int(m_items.size()); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

    void setBases(std::vector<FormFieldRow::Base> bases) { m_bases = std::move(bases); }

private:
    int arrange(const QRect &rect, bool apply) const;

    FormFieldRow *m_row;
    double m_spacing;
    std::vector<QLayoutItem *> m_items;
    std::vector<FormFieldRow::Base> m_bases;
};

} // namespace kav
