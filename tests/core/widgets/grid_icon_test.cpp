/*
 * Compares icons made by gridIcon with reference icons whose pixmaps drawnAhead renders up front
 * through gridPixmap, both from the same drawMark picture. The first two tests expect equal
 * pixels, sizes and ratios, whether the icon is asked for a pixmap or paints into a rect. The last
 * wraps drawMark in a counter to pin down when drawing happens and that its result is kept.
 */
#include "core/widgets/grid_icon.h"

#include "widget_test_util.h"

#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

using namespace kav;

namespace {

void drawMark(QPainter &painter)
{
    painter.setPen(outlinePen(QColor(0x33, 0x66, 0xcc), 1.8));
    painter.setBrush(QColor(0xcc, 0x33, 0x66, 120));
    QPainterPath path;
    path.addEllipse(QPointF(12, 12), 8, 8);
    path.moveTo(7, 17), path.lineTo(17, 7);
    painter.drawPath(path);
}

// Every size at every ratio, drawn ahead: what the icons were before they were drawn on demand.
QIcon drawnAhead(std::initializer_list<int> sizes, std::initializer_list<qreal> ratios)
{
    QIcon icon;
    for (int size : sizes)
        for (qreal ratio : ratios)
            icon.addPixmap(gridPixmap(drawMark, size, ratio));
    return icon;
}

// QImage equality also depends on the pixel format, so both sides are brought to one format before
// they are compared.
QImage imageOf(const QPixmap &pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

TEST(GridIconTest, ShowsWhatDrawingAheadShowed)
{
    test::ensureTheme();
    struct Case {
        std::initializer_list<int> sizes;
        std::initializer_list<qreal> ratios;
    };
    // The second set is drawn at ratio 1.0 alone, while the loop below also asks for 2.0, so the
    // fallback to a pixmap of another ratio is compared too.
    for (const Case &c : {Case{{16, 18, 20, 24, 32, 48}, {1.0, 2.0}}, Case{{18, 24, 36, 48}, {1.0}}}) {
        const QIcon ahead = drawnAhead(c.sizes, c.ratios);
        const QIcon onDemand = gridIcon(drawMark, c.sizes, c.ratios);
        for (int size : c.sizes) {
            for (qreal ratio : {1.0, 2.0}) {
                for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected}) {
                    SCOPED_TRACE(testing::Message() << size << " at " << ratio << " mode " << mode);
                    const QPixmap expected = ahead.pixmap(QSize(size, size), ratio, mode);
                    const QPixmap shown = onDemand.pixmap(QSize(size, size), ratio, mode);
                    EXPECT_EQ(shown.size(), expected.size());
                    EXPECT_EQ(shown.devicePixelRatio(), expected.devicePixelRatio());
                    EXPECT_EQ(imageOf(shown), imageOf(expected));
                }
            }
        }
        // Sizes asked for between and beyond the drawn ones, square or not, come out as large.
        for (const QSize asked : {QSize(8, 8), QSize(22, 22), QSize(30, 20), QSize(64, 64), QSize(100, 40)})
            EXPECT_EQ(onDemand.actualSize(asked), ahead.actualSize(asked)) << asked.width() << "x" << asked.height();
        // Sizes are counted once whatever the number of ratios: the first set has 6 sizes at 2
        // ratios and must give 6, not 12.
        EXPECT_EQ(onDemand.availableSizes().size(), qsizetype(c.sizes.size()));
        EXPECT_FALSE(onDemand.isNull());
    }
}

TEST(GridIconTest, PaintsIntoARectAsDrawingAheadDid)
{
    test::ensureTheme();
    const QIcon ahead = drawnAhead({16, 20, 24, 32}, {1.0, 2.0});
    const QIcon onDemand = gridIcon(drawMark, {16, 20, 24, 32}, {1.0, 2.0});
    for (qreal ratio : {1.0, 2.0}) {
        const auto painted = [ratio](const QIcon &icon) {
            // The rect painted below is in logical units. At ratio 2.0 the target is 80 by 80
            // pixels and the 24 by 24 rect covers 48 by 48 of them, starting at pixel (8, 12).
            QPixmap target(QSize(40, 40) * ratio);
            target.setDevicePixelRatio(ratio);
            target.fill(Qt::white);
            QPainter painter(&target);
            icon.paint(&painter, QRect(4, 6, 24, 24));
            painter.end();
            return imageOf(target);
        };
        EXPECT_EQ(painted(onDemand), painted(ahead)) << "ratio " << ratio;
    }
}

TEST(GridIconTest, DrawsEachPixmapOnceWhenFirstAskedFor)
{
    test::ensureTheme();
    int draws = 0;
    QIcon icon = gridIcon(
        [&draws](QPainter &painter) {
            ++draws;
            drawMark(painter);
        },
        {16, 24, 32});
    EXPECT_EQ(draws, 0);
    icon.pixmap(QSize(24, 24), 1.0);
    EXPECT_EQ(draws, 1);
    // Copies of a QIcon share their data, so a pixmap drawn through the original must serve the
    // copy without another draw.
    const QIcon copy = icon;
    copy.pixmap(QSize(24, 24), 1.0);
    icon.pixmap(QSize(24, 24), 1.0, QIcon::Disabled);
    EXPECT_EQ(draws, 1) << "kept, and the disabled look is made from it";
    // The same picture at another size and ratio is a pixmap of its own, which takes the count
    // from 1 to 2.
    icon.pixmap(QSize(16, 16), 2.0);
    EXPECT_EQ(draws, 2);
}
