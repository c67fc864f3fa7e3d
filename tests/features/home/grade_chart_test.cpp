/*
 * Tests the grade distribution chart at two levels: the plain functions that pick the axis, order
 * the entries and choose colours, and the widget that shows the result. The widget tests build a
 * chart from label and count pairs, size it through its own heightForWidth, show it, and find its
 * parts by object names made of a prefix and the grade label. They then compare geometry, texts
 * and reported selections. Expected pixel sizes are multiplied by chart.scale(), so they follow
 * the scale in use.
 */
#include "features/home/grade_distribution_chart.h"

#include "core/widgets/widget_test_util.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kav;
using namespace kav::test;

namespace {

QString utf8(const char *text)
{
    return QString::fromUtf8(text);
}

// Keeps the order as written and keeps zero counts, so a test can pass in unsorted or empty
// entries and leave the sorting and filtering to the code under test.
GradeCounts counts(std::initializer_list<std::pair<const char *, int>> list)
{
    GradeCounts result;
    for (const auto &[label, count] : list)
        result.emplace_back(utf8(label), count);
    return result;
}

QStringList labelsOf(const GradeCounts &entries)
{
    QStringList labels;
    for (const auto &entry : entries)
        labels << entry.first;
    return labels;
}

} // namespace

// Steps are 1, 2 or 5 times a power of ten, and the top is the first multiple of the step that
// reaches the count: 333 with step 100 gives 400, while 250 with step 50 stays at 250. A count of
// 0 still gets a top of 1, so the axis never has zero height. Close rows such as 5 and 6, or 27
// and 30, pin where the step changes.
TEST(GradeChartRulesTest, AxisStepAndTopForTheLargestCount)
{
    struct Case {
        int max;
        int step;
        int top;
    } cases[] = {{0, 1, 1},      {1, 1, 1},      {4, 1, 4},       {5, 1, 5},         {6, 2, 6},        {7, 2, 8},
                 {12, 2, 12},    {20, 5, 20},    {27, 5, 30},     {30, 10, 30},      {31, 10, 40},     {57, 20, 60},
                 {101, 20, 120}, {250, 50, 250}, {333, 100, 400}, {1000, 200, 1000}, {2999, 500, 3000}};
    for (const Case &c : cases) {
        const GradeAxis axis = gradeAxis(c.max);
        EXPECT_EQ(axis.step, c.step) << "max " << c.max;
        EXPECT_EQ(axis.top, c.top) << "max " << c.max;
    }
    EXPECT_EQ(gradeAxisValues(gradeAxis(7)), (std::vector<int>{0, 2, 4, 6, 8}));
    EXPECT_EQ(gradeAxisValues(gradeAxis(1)), (std::vector<int>{0, 1}));
}

// The values fit 8 units per digit with a floor of 28: three digits would come to 24 and get 28,
// four give 32 and five give 40.
TEST(GradeChartRulesTest, AxisWidthGrowsWithTheTopsDigits)
{
    EXPECT_EQ(gradeAxisWidth(1), 28);
    EXPECT_EQ(gradeAxisWidth(999), 28);
    EXPECT_EQ(gradeAxisWidth(1000), 32);
    EXPECT_EQ(gradeAxisWidth(12000), 40);
}

TEST(GradeChartRulesTest, EntriesFollowTheGradeOrderThenTheirText)
{
    // Sorting by text would put "10. Sınıf" before "2. Sınıf" and "Sınıfı belirtilmemiş" before
    // "Yetişkin". The expected list has both pairs the other way round, so it depends on the fixed
    // grade order.
    const GradeCounts mixed =
        counts({{"Yetişkin", 1}, {"Sınıfı belirtilmemiş", 2}, {"10. Sınıf", 3}, {"2. Sınıf", 4}, {"Mezun", 5}});
    EXPECT_EQ(labelsOf(gradeChartEntries(mixed)), (QStringList{utf8("2. Sınıf"), utf8("10. Sınıf"), utf8("Mezun"),
                                                               utf8("Yetişkin"), utf8("Sınıfı belirtilmemiş")}));
    // Outside the order: plain character order, upper case first; zero counts drop out.
    const GradeCounts outside = counts({{"kurs", 1}, {"Hazırlık", 1}, {"Boş", 0}, {"Anasınıfı", 2}});
    EXPECT_EQ(labelsOf(gradeChartEntries(outside)), (QStringList{utf8("Anasınıfı"), utf8("Hazırlık"), utf8("kurs")}));
    EXPECT_TRUE(gradeChartEntries(counts({{"1. Sınıf", 0}})).empty());
}

// Index 15 wraps to index 0, which ties the test to a palette of 15 colours. Legend text keeps the
// hue of its colour and changes the lightness to about 0.32; the tolerance leaves room for
// rounding in the colour channels.
TEST(GradeChartRulesTest, PaletteRepeatsAndLegendTextIsDark)
{
    EXPECT_EQ(gradeChartColor(0), QColor(0x63, 0x66, 0xF1));
    EXPECT_EQ(gradeChartColor(14), QColor(0xA7, 0x8B, 0xFA));
    EXPECT_EQ(gradeChartColor(15), gradeChartColor(0));
    const QColor text = gradeLegendTextColor(gradeChartColor(1));
    EXPECT_NEAR(text.toHsl().lightnessF(), 0.32, 0.01);
    EXPECT_EQ(text.toHsl().hslHue(), gradeChartColor(1).toHsl().hslHue());
}

TEST(GradeChartTest, EmptyCountsShowTheEmptyText)
{
    ensureTheme();
    // No entries and nothing but zero entries must look the same, because zero counts drop out
    // before bars are made.
    for (const GradeCounts &given : {GradeCounts{}, counts({{"1. Sınıf", 0}, {"Mezun", 0}})}) {
        GradeDistributionChart chart(given);
        chart.resize(400, chart.heightForWidth(400));
        chart.show();
        auto *empty = chart.findChild<QLabel *>(QStringLiteral("grade-chart-empty"));
        ASSERT_TRUE(empty);
        EXPECT_TRUE(empty->isVisible());
        EXPECT_EQ(empty->text(), utf8("Sınıf verisi bulunmuyor."));
        EXPECT_FALSE(chart.findChild<QWidget *>(utf8("grade-bar-1. Sınıf")));
    }
}

TEST(GradeChartTest, BarsStandInProportionAndAClickHandsOnTheLabel)
{
    ensureTheme();
    // Declared before the chart because the callback holds a reference to it, so it is destroyed
    // after the chart.
    QStringList selected;
    GradeDistributionChart chart(counts({{"5. Sınıf", 7}, {"2. Sınıf", 2}}),
                                 [&](const QString &label) { selected << label; });
    QSignalSpy spy(&chart, &GradeDistributionChart::gradeSelected);
    chart.resize(500, chart.heightForWidth(500));
    chart.show();
    drainEvents();
    EXPECT_EQ(chart.axis(), (GradeAxis{2, 8}));

    auto *bar = chart.findChild<QAbstractButton *>(utf8("grade-bar-5. Sınıf"));
    auto *fill = chart.findChild<QWidget *>(utf8("grade-bar-fill-5. Sınıf"));
    auto *other = chart.findChild<QWidget *>(utf8("grade-bar-fill-2. Sınıf"));
    ASSERT_TRUE(bar && fill && other);
    // The largest count is 7, so the axis runs to 8 and even the tallest bar stays below the full
    // plot: 7/8 of it, against 2/8 for the other. One pixel of tolerance covers rounding to whole
    // pixels.
    const double plot = GradeDistributionChart::plotHeight * chart.scale();
    EXPECT_NEAR(fill->height(), plot * 7 / 8, 1.0);
    EXPECT_NEAR(other->height(), plot * 2 / 8, 1.0);
    // A widget's geometry() is in its parent's coordinates, so this comparison relies on the fill
    // being a direct child of the bar. It shows that the fill grows up from the bottom edge.
    EXPECT_EQ(fill->geometry().bottom(), bar->rect().bottom());
    // The grade order puts "2. Sınıf" left of "5. Sınıf".
    EXPECT_LT(chart.findChild<QWidget *>(utf8("grade-bar-2. Sınıf"))->x(), bar->x());
    EXPECT_EQ(bar->toolTip(), utf8("5. Sınıf: 7 öğrenci"));
    EXPECT_EQ(bar->accessibleName(), utf8("5. Sınıf: 7 öğrenci, öğrencileri gör"));

    // Four activations follow, by bar, label, legend chip and the space key. Each must reach the
    // callback and the signal exactly once, which gives the order 5, 2, 2, 5 and a spy count of 4.
    QTest::mouseClick(bar, Qt::LeftButton);
    QTest::mouseClick(chart.findChild<QAbstractButton *>(utf8("grade-label-2. Sınıf")), Qt::LeftButton);
    auto *chip = chart.findChild<QAbstractButton *>(utf8("grade-legend-2. Sınıf"));
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->text(), utf8("2. Sınıf: 2"));
    QTest::mouseClick(chip, Qt::LeftButton);
    bar->setFocus();
    QTest::keyClick(bar, Qt::Key_Space);
    EXPECT_EQ(selected, (QStringList{utf8("5. Sınıf"), utf8("2. Sınıf"), utf8("2. Sınıf"), utf8("5. Sınıf")}));
    ASSERT_EQ(spy.count(), 4);
    EXPECT_EQ(spy.at(0).at(0).toString(), utf8("5. Sınıf"));
}

TEST(GradeChartTest, ManyGradesScrollSidewaysAndKeepTheirPosition)
{
    ensureTheme();
    GradeCounts many;
    for (const QString &grade : gradeOrder())
        many.emplace_back(grade, 3);
    many.emplace_back(utf8("Hazırlık"), 1);
    many.emplace_back(utf8("Kurs"), 2);
    GradeDistributionChart chart(many);
    chart.resize(320, chart.heightForWidth(320));
    chart.show();
    drainEvents();
    QScrollArea *scroll = chart.scrollArea();
    EXPECT_EQ(scroll->objectName(), QStringLiteral("grade-chart-scroll"));
    // The two extra grades bring the total to 16 slots, so gradeOrder() is taken to hold 14.
    // Adding a grade there changes this number. At 320 wide each slot is at its minimum width and
    // the content overflows.
    EXPECT_EQ(chart.contentWidth(), int(std::ceil(16 * GradeDistributionChart::slotMinWidth * chart.scale())));
    EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_GT(scroll->horizontalScrollBar()->maximum(), 0);
    // The axis stays where it is; the 16th entry takes the first colour again.
    EXPECT_EQ(scroll->x(), int(std::ceil(28 * chart.scale())));

    // A mouse drag scrolls and clicks nothing.
    QStringList selected;
    QObject::connect(&chart, &GradeDistributionChart::gradeSelected, [&](const QString &l) { selected << l; });
    auto *bar = chart.findChild<QWidget *>(utf8("grade-bar-3. Sınıf"));
    const QPoint start = bar->rect().center();
    QTest::mousePress(bar, Qt::LeftButton, {}, start);
    // The move is built by hand so that it reports no newly changed button but the left one still
    // held, as in a real drag. Moving 120 to the left takes the scroll value from 0 to 120.
    QMouseEvent move(QEvent::MouseMove, QPointF(start - QPoint(120, 0)),
                     bar->mapToGlobal(QPointF(start - QPoint(120, 0))), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &move);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, start - QPoint(120, 0));
    EXPECT_EQ(scroll->horizontalScrollBar()->value(), 120);
    EXPECT_TRUE(selected.isEmpty());

    // A finger drags the same way, half way back, and taps nothing.
    const std::unique_ptr<QPointingDevice> finger(QTest::createTouchDevice());
    const QPoint at = scroll->viewport()->mapTo(&chart, scroll->viewport()->rect().center());
    // Each touchEvent temporary sends its event when it is destroyed, at the end of its own
    // statement, so these are four separate events. The finger ends 60 to the right, which takes
    // the scroll value from 120 back to 60.
    QTest::touchEvent(&chart, finger.get()).press(0, at, &chart);
    QTest::touchEvent(&chart, finger.get()).move(0, at + QPoint(30, 0), &chart);
    QTest::touchEvent(&chart, finger.get()).move(0, at + QPoint(60, 0), &chart);
    QTest::touchEvent(&chart, finger.get()).release(0, at + QPoint(60, 0), &chart);
    drainEvents();
    EXPECT_EQ(scroll->horizontalScrollBar()->value(), 60);
    EXPECT_TRUE(selected.isEmpty());

    // New counts keep the scroll position.
    many[0].second = 4;
    chart.setCounts(many);
    drainEvents();
    EXPECT_EQ(scroll->horizontalScrollBar()->value(), 60);

    // Wide enough: no scrolling.
    chart.resize(1200, chart.heightForWidth(1200));
    drainEvents();
    EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // With room to spare the slots stretch, and the content fills whatever the 28 units of the
    // axis leave over.
    EXPECT_EQ(chart.contentWidth(), 1200 - int(std::ceil(28 * chart.scale())));
}

// A grade's three controls (bar, label under it, legend chip) open the same list: each says
// which grade and how many, also where the grade alone is a bare number.
TEST(GradeChartTest, EveryControlOfAGradeSaysItsGradeAndCount)
{
    GradeDistributionChart chart(counts({{"9", 4}, {"Mezun", 1}}), [](const QString &) {});
    chart.resize(500, chart.heightForWidth(500));
    chart.show();
    drainEvents();
    for (const char *kind : {"grade-bar-", "grade-label-", "grade-legend-"}) {
        SCOPED_TRACE(kind);
        auto *nine = chart.findChild<QAbstractButton *>(utf8(kind) + QStringLiteral("9"));
        auto *graduates = chart.findChild<QAbstractButton *>(utf8(kind) + QStringLiteral("Mezun"));
        ASSERT_TRUE(nine && graduates);
        EXPECT_EQ(nine->accessibleName(), utf8("9: 4 öğrenci, öğrencileri gör"));
        EXPECT_EQ(graduates->accessibleName(), utf8("Mezun: 1 öğrenci, öğrencileri gör"));
    }
}

// New counts on a shown chart: the bars, labels and chips are those of the new grades
// alone, in grade order, shown and placed side by side, with the new counts.
TEST(GradeChartTest, NewCountsOnAShownChartShowOnlyTheNewGrades)
{
    ensureTheme();
    QWidget window;
    // The window owns the chart through the parent argument. It has no layout, so the chart is
    // sized by hand.
    auto *chart = new GradeDistributionChart(counts({{"5. Sınıf", 7}, {"2. Sınıf", 2}, {"Mezun", 1}}), {}, &window);
    window.resize(600, 420);
    chart->resize(600, chart->heightForWidth(600));
    window.show();
    drainEvents();
    // The steps run on one chart, so each starts from what the previous one left. The first
    // replaces every grade, the second keeps "9. Sınıf" with a new count and swaps its neighbour,
    // and the third adds a grade in front, which moves the others along.
    struct Step {
        GradeCounts given;
        QStringList labels;
        QStringList chips;
    } steps[] = {
        {counts({{"Yetişkin", 3}, {"9. Sınıf", 4}}),
         {utf8("9. Sınıf"), utf8("Yetişkin")},
         {utf8("9. Sınıf: 4"), utf8("Yetişkin: 3")}},
        {counts({{"9. Sınıf", 5}, {"Mezun", 2}}),
         {utf8("9. Sınıf"), utf8("Mezun")},
         {utf8("9. Sınıf: 5"), utf8("Mezun: 2")}},
        {counts({{"1. Sınıf", 1}, {"9. Sınıf", 5}, {"Mezun", 2}}),
         {utf8("1. Sınıf"), utf8("9. Sınıf"), utf8("Mezun")},
         {utf8("1. Sınıf: 1"), utf8("9. Sınıf: 5"), utf8("Mezun: 2")}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.labels.join(QLatin1Char(',')).toStdString());
        chart->setCounts(step.given);
        drainEvents();
        // Returns the visible buttons with a prefix from left to right, since findChildren follows
        // the object tree and not the screen. Positions are mapped to the window so that buttons
        // with different parents compare correctly. The fills also have names starting with
        // "grade-bar-", so the search for buttons alone is what keeps them out.
        auto shownOf = [&](const char *prefix) {
            QList<QAbstractButton *> shown;
            for (QAbstractButton *b : chart->findChildren<QAbstractButton *>())
                if (b->objectName().startsWith(utf8(prefix)) && b->isVisible())
                    shown << b;
            std::sort(shown.begin(), shown.end(), [](QWidget *a, QWidget *b) {
                return a->mapTo(a->window(), QPoint()).x() < b->mapTo(b->window(), QPoint()).x() ||
                       (a->mapTo(a->window(), QPoint()).x() == b->mapTo(b->window(), QPoint()).x() &&
                        a->mapTo(a->window(), QPoint()).y() < b->mapTo(b->window(), QPoint()).y());
            });
            return shown;
        };
        QStringList bars, labels, chips;
        for (QAbstractButton *b : shownOf("grade-bar-"))
            bars << b->text();
        for (QAbstractButton *b : shownOf("grade-label-"))
            labels << b->text();
        for (QAbstractButton *b : shownOf("grade-legend-"))
            chips << b->text();
        EXPECT_EQ(bars, step.labels);
        EXPECT_EQ(labels, step.labels);
        EXPECT_EQ(chips, step.chips);
        // Nothing of an earlier set is left.
        EXPECT_EQ(chart->findChildren<QAbstractButton *>().size(), 3 * step.labels.size());
        // The button has the full slot height whatever its count, so a grade with 1 gives as large
        // a target as one with 5; only the fill inside it varies.
        for (QAbstractButton *b : shownOf("grade-bar-")) {
            EXPECT_GT(b->width(), 0);
            EXPECT_EQ(b->height(),
                      int(std::ceil((GradeDistributionChart::plotHeight + GradeDistributionChart::boxExtra) *
                                    chart->scale())));
        }
    }
}
