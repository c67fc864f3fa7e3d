#pragma once

#include <QHeaderView>

namespace kav {

// A horizontal header that paints each heading in a box of its own and the sort arrow
// (pointing up for ascending) in a box at the section's right end, so that neither
// covers the other whatever the heading's alignment.
class SortHeaderView : public QHeaderView {
    Q_OBJECT
public:
    explicit SortHeaderView(QWidget *parent = nullptr);

    struct Parts {
        // Where the heading's text is drawn (as wide as the text, or the room it has).
        QRect text;
        // Where the arrow is drawn; empty when the section shows none.
        QRect arrow;
    };
    // The parts of a section in viewport coordinates.
    Parts sectionParts(int logicalIndex) const;

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    QSize sectionSizeFromContents(int logicalIndex) const override;

private:
    Parts partsIn(const QRect &rect, int logicalIndex) const;
    QFont headingFont() const;
    QString heading(int logicalIndex) const;
    // The heading's drawn width in whole pixels, never less than it needs.
    int headingWidth(int logicalIndex) const;
    Qt::Alignment headingAlignment(int logicalIndex) const;
};

} // namespace kav
