#include "core/widgets/chip.h"
#include "core/widgets/pager.h"
#include "features/finance/finance_debtors.h"
#include "features/finance/finance_instalments.h"
#include "features/finance/finance_widgets.h"

#include "core/widgets/widget_test_util.h"
#include "finance_test_env.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;

namespace {

// A finance list with a pager, as the page shows it.
struct PagedList {
    const char *name;
    FinanceView view;
    int students;
    std::function<QWidget *(FinancePage &)> list;
    const char *pager;
    std::function<int(FinancePage &)> page;
    std::function<int(FinancePage &)> pageSize;
};

// Each list holds 60 records: three pages of 25.
const PagedList kPagedLists[] = {
    {"debtors", FinanceView::debtors, 60, [](FinancePage &p) -> QWidget * { return p.debtors(); }, "finance-pagination",
     [](FinancePage &p) { return p.debtorState().page; }, [](FinancePage &p) { return p.debtorState().pageSize; }},
    // Three open instalments per plan.
    {"instalments", FinanceView::dues, 20, [](FinancePage &p) -> QWidget * { return p.dues(); }, "finance-pagination",
     [](FinancePage &p) { return p.dues() ? p.dues()->page() : -1; },
     [](FinancePage &p) { return p.dues() ? p.dues()->pageSize() : -1; }},
};

// Walks the list's pages and sizes from the keyboard; a failed step ends this list only.
void walkPager(const PagedList &row)
{
    FinanceEnv env;
    std::vector<SeedStudent> students;
    for (int i = 0; i < row.students; ++i)
        students.push_back({QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("Öğrenci"),
                            QStringLiteral("No %1").arg(i)});
    seedStudents(env.database(), students);
    env.signIn({QStringLiteral("view_finance")});
    env.open();
    ASSERT_TRUE(env.settled());
    env.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(env.window.get()));
    tap(env.page->viewChip(row.view));
    FinancePage &page = *env.page;
    Pager *pager = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        pager = row.list(page) ? row.list(page)->findChild<Pager *>(QString::fromLatin1(row.pager)) : nullptr;
        return pager && pager->pageLabel()->text() == QStringLiteral("1 / 3");
    }));
    pager->nextButton()->setFocus(Qt::TabFocusReason);
    const struct {
        Qt::Key key;
        int page;
        int pageSize;
        const char *focused;
    } steps[] = {{Qt::Key_Space, 1, 25, "pager-next"},     {Qt::Key_Space, 2, 25, "pager-previous"},
                 {Qt::Key_Space, 1, 25, "pager-previous"}, {Qt::Key_Space, 0, 25, "pager-next"},
                 {Qt::Key_Tab, 0, 25, "pager-size"},       {Qt::Key_Down, 0, 50, "pager-size"},
                 {Qt::Key_Down, 0, 100, "pager-size"},     {Qt::Key_Up, 0, 50, "pager-size"}};
    int index = 0;
    for (const auto &step : steps) {
        SCOPED_TRACE(index++);
        QWidget *before = QApplication::focusWidget();
        ASSERT_TRUE(before);
        QTest::keyClick(before, step.key);
        ASSERT_TRUE(waitUntil([&] { return row.page(page) == step.page && row.pageSize(page) == step.pageSize; }));
        drainEvents(5);
        QWidget *now = QApplication::focusWidget();
        ASSERT_TRUE(now);
        EXPECT_EQ(now->objectName(), QString::fromLatin1(step.focused));
        EXPECT_TRUE(now->isVisible());
        auto *holder = qobject_cast<Pager *>(now->parentWidget());
        ASSERT_TRUE(holder);
        EXPECT_TRUE(row.list(page)->isAncestorOf(holder));
        EXPECT_EQ(holder->page(), step.page);
    }
}

} // namespace

// Space on a pager's buttons turns the pages and arrows change the page size; the focus
// stays on the pager, on the other button where the pressed one is off at the list's end.
TEST(FinancePagerTest, EveryFinanceListKeepsTheKeyboardFocusOnItsPager)
{
    for (const PagedList &row : kPagedLists) {
        SCOPED_TRACE(row.name);
        walkPager(row);
    }
}
