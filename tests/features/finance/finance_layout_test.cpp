#include "core/widgets/chip.h"
#include "core/widgets/collapsible_section.h"
#include "core/widgets/sort_header_view.h"
#include "features/finance/finance_filter_card.h"
#include "features/finance/finance_overview.h"
#include "features/finance/finance_receipts.h"

#include "finance_test_env.h"

#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace kav;
using namespace kav::test;

TEST(FinanceLayoutTest, FilterCardKeepsItsHeightAcrossRebuildsAndMetricRowsLineUp)
{
    for (const QSize size : {QSize(1400, 900), QSize(1000, 700), QSize(760, 560)}) {
        SCOPED_TRACE(size.width());
        FinanceEnv env;
        env.signIn({QStringLiteral("view_finance"), QStringLiteral("student_edit")});
        seedFinanceBranch(env.database());
        FinancePage &page = env.open(size);
        ASSERT_TRUE(env.settled());
        drainEvents(3);
        FinanceFilterCard *card = page.filterCard();
        const int height = card->height();

        // Rebuilds that change nothing the card shows: the table below must not move.
        tap(page.viewChip(FinanceView::receipts));
        EXPECT_EQ(card->height(), height);
        tap(page.viewChip(FinanceView::overview));
        EXPECT_EQ(card->height(), height);
        const auto before = page.report();
        seedPayments(env.database(), {{QStringLiteral("p-new"), QStringLiteral("s1"), 5000, QStringLiteral("cash"),
                                       localTime(2026, 3, 1, 9), std::nullopt, std::nullopt, std::nullopt}});
        ASSERT_TRUE(waitUntil([&] { return page.report() != before; }));
        drainEvents(3);
        EXPECT_EQ(card->height(), height);

        // The summary under the title is shown whole.
        auto *subtitle = card->section()->findChild<QLabel *>(QStringLiteral("collapsible-section-subtitle"));
        ASSERT_NE(subtitle, nullptr);
        EXPECT_GE(subtitle->height(), subtitle->heightForWidth(subtitle->width()));

        // The metric cards of one row share a height.
        std::map<int, std::set<int>> heightsByRow;
        for (int i = 0; i < 6; ++i) {
            QWidget *metric = page.overview()->metricCard(i);
            heightsByRow[metric->y()].insert(metric->height());
        }
        for (const auto &[y, heights] : heightsByRow)
            EXPECT_EQ(heights.size(), 1u) << "row at " << y;

        // A full row of cards ends where the filter card ends.
        std::map<int, std::pair<int, int>> countAndRightByRow;
        for (int i = 0; i < 6; ++i) {
            QWidget *metric = page.overview()->metricCard(i);
            auto &[count, right] = countAndRightByRow[metric->mapTo(&page, QPoint(0, 0)).y()];
            ++count;
            right = std::max(right, metric->mapTo(&page, QPoint(metric->width(), 0)).x());
        }
        const int fullRow = countAndRightByRow.begin()->second.first;
        const int cardRight = card->mapTo(&page, QPoint(card->width(), 0)).x();
        for (const auto &[y, row] : countAndRightByRow) {
            if (row.first == fullRow)
                EXPECT_NEAR(row.second, cardRight, fullRow) << "row at " << y;
        }
    }
}

namespace {

// The receipts table at 1400×900 over the seeded branch.
FinancePage &openReceipts(FinanceEnv &env)
{
    env.signIn({QStringLiteral("view_finance"), QStringLiteral("student_edit")});
    seedFinanceBranch(env.database());
    FinancePage &page = env.open({1400, 900});
    EXPECT_TRUE(env.settled());
    tap(page.viewChip(FinanceView::receipts));
    EXPECT_TRUE(page.receipts()->table());
    return page;
}

// Clicks a heading as a user does; the header the table has after the rebuild.
QHeaderView *clickHeading(FinancePage &page, int column)
{
    QHeaderView *header = page.receipts()->table()->horizontalHeader();
    QTest::mouseClick(
        header->viewport(), Qt::LeftButton, {},
        QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2));
    drainEvents(3);
    return page.receipts()->table()->horizontalHeader();
}

// Whether the header draws the column's heading whole: its text cut to the width of the
// heading's box, as the header paints it, is all of it.
bool headingShowsWhole(FinancePage &page, const SortHeaderView *header, int column)
{
    QFont bold = header->font();
    bold.setWeight(QFont::DemiBold);
    const QString heading = page.receipts()->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    return QFontMetrics(bold).elidedText(heading, Qt::ElideRight, header->sectionParts(column).text.width()) == heading;
}

} // namespace

TEST(FinanceLayoutTest, SortArrowNeverCoversTheHeading)
{
    FinanceEnv env;
    FinancePage &page = openReceipts(env);
    auto *header = qobject_cast<SortHeaderView *>(page.receipts()->table()->horizontalHeader());
    ASSERT_NE(header, nullptr);
    // Every sortable heading, the right-aligned amount among them, in both orders.
    for (int column : {0, 1, 3, 5}) {
        for (int round = 0; round < 2; ++round) {
            header = qobject_cast<SortHeaderView *>(clickHeading(page, column));
            ASSERT_EQ(header->sortIndicatorSection(), column);
            const SortHeaderView::Parts parts = header->sectionParts(column);
            const QRect section(header->sectionViewportPosition(column), 0, header->sectionSize(column),
                                header->height());
            SCOPED_TRACE(column);
            EXPECT_FALSE(parts.arrow.isEmpty());
            EXPECT_FALSE(parts.text.intersects(parts.arrow));
            EXPECT_TRUE(section.contains(parts.arrow));
            EXPECT_TRUE(section.contains(parts.text));
            // The whole heading fits beside the arrow.
            EXPECT_TRUE(headingShowsWhole(page, header, column));
        }
    }
}

// A heading is drawn whole wherever its column has room for it, sorted or not.
TEST(FinanceLayoutTest, EveryHeadingShowsWholeWhereItsColumnHasRoom)
{
    FinanceEnv env;
    FinancePage &page = openReceipts(env);
    auto *header = qobject_cast<SortHeaderView *>(page.receipts()->table()->horizontalHeader());
    ASSERT_NE(header, nullptr);
    for (int column = 0; column < header->count(); ++column)
        EXPECT_TRUE(headingShowsWhole(page, header, column)) << column;
}

// What a user sees: in the painted header, the sort arrow is one mark with a blank column
// between it and the heading, which it leaves as long as it was before the column was
// sorted (it was drawn over the end of a right-aligned heading).
TEST(FinanceLayoutTest, TheSortArrowIsPaintedBesideTheHeadingNotOverIt)
{
    FinanceEnv env;
    FinancePage &page = openReceipts(env);
    auto sortBy = [&](int column) {
        QHeaderView *header = clickHeading(page, column);
        EXPECT_EQ(header->sortIndicatorSection(), column);
        return header;
    };
    const std::vector<int> sortable{0, 1, 3, 5};
    for (std::size_t i = 0; i < sortable.size(); ++i) {
        const int column = sortable[i];
        SCOPED_TRACE(column);
        // The ink columns of the section, from its left edge to its right edge.
        auto inkOf = [column](QHeaderView *header) {
            const QImage image = header->viewport()->grab().toImage();
            const int left = header->sectionViewportPosition(column) + 2;
            const int right = left + header->sectionSize(column) - 5;
            const QColor background = image.pixelColor(left + 1, 2);
            std::vector<bool> ink;
            for (int x = left; x <= right; ++x) {
                bool any = false;
                for (int y = 3; y < image.height() - 3 && !any; ++y) {
                    const QColor c = image.pixelColor(x, y);
                    any = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                              std::abs(c.blue() - background.blue()) >
                          90;
                }
                ink.push_back(any);
            }
            return ink;
        };
        auto extent = [](const std::vector<bool> &ink, int end) {
            int first = end;
            for (int x = 0; x <= end; ++x) {
                if (ink[std::size_t(x)]) {
                    first = x;
                    break;
                }
            }
            return end - first + 1;
        };
        const std::vector<bool> plain = inkOf(sortBy(sortable[(i + 1) % sortable.size()]));
        int plainEnd = int(plain.size()) - 1;
        while (plainEnd >= 0 && !plain[std::size_t(plainEnd)])
            --plainEnd;
        ASSERT_GE(plainEnd, 0);

        const std::vector<bool> sorted = inkOf(sortBy(column));
        int x = int(sorted.size()) - 1;
        while (x >= 0 && !sorted[std::size_t(x)])
            --x;
        const int arrowEnd = x;
        while (x >= 0 && sorted[std::size_t(x)])
            --x;
        EXPECT_GE(arrowEnd - x, 3);
        EXPECT_LE(arrowEnd - x, 16);
        while (x >= 0 && !sorted[std::size_t(x)])
            --x;
        ASSERT_GE(x, 0);
        EXPECT_GE(extent(sorted, x), extent(plain, plainEnd) - 1);
    }
}
