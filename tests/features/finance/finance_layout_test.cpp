#include "core/widgets/chip.h"
#include "core/widgets/collapsible_section.h"
#include "core/widgets/sort_header_view.h"
#include "features/finance/finance_filter_card.h"
#include "features/finance/finance_overview.h"
#include "features/finance/finance_receipts.h"

#include "finance_test_env.h"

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
    }
}

TEST(FinanceLayoutTest, SortArrowNeverCoversTheHeading)
{
    FinanceEnv env;
    env.signIn({QStringLiteral("view_finance"), QStringLiteral("student_edit")});
    seedFinanceBranch(env.database());
    FinancePage &page = env.open({1400, 900});
    ASSERT_TRUE(env.settled());
    tap(page.viewChip(FinanceView::receipts));
    ASSERT_TRUE(page.receipts()->table());
    auto *header = qobject_cast<SortHeaderView *>(page.receipts()->table()->horizontalHeader());
    ASSERT_NE(header, nullptr);
    QFont bold = header->font();
    bold.setWeight(QFont::DemiBold);
    // Every sortable heading, the right-aligned amount among them, in both orders.
    for (int column : {0, 1, 3, 5}) {
        for (int round = 0; round < 2; ++round) {
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                                     header->height() / 2));
            drainEvents(3);
            header = qobject_cast<SortHeaderView *>(page.receipts()->table()->horizontalHeader());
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
            const QString heading =
                page.receipts()->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
            EXPECT_GE(parts.text.width(), QFontMetrics(bold).horizontalAdvance(heading));
        }
    }
}
