/*
 * Drives the receipts list and its page bar as real widgets, checking both what they show and what
 * they ask of their owner. Fixed payments and a small report feed the list, a wrapper puts it on
 * screen at a chosen width, and a recorder collects what its callbacks report. Most tests pass
 * payments, report, page, page size and sort order to setData, let the event loop run, then read
 * the widgets or click them. Paging and sorting are requests: the click is recorded, and the
 * display waits for its owner to supply the new state. The recorder has to outlive the list,
 * because the callbacks point into it.
 */
#include "core/database/store/finance_report.h"
#include "features/finance/finance_receipts.h"
#include "features/finance/finance_widgets.h"

#include "core/widgets/tab_walk.h"
#include "finance_test_env.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;

namespace {

// Ayşe is live, Can is archived and "ghost" has no student row at all.
std::shared_ptr<const FinanceReport> receiptsReport()
{
    // Just s1 gets an overview entry, and just s1's rows open a student in the tests below. A new
    // live student here would need both a student row and an overview to follow the same pattern.
    FinanceSnapshot snapshot;
    snapshot.branchId = kFinanceBranch;
    db::Student ayse;
    ayse.id = QStringLiteral("s1");
    ayse.firstName = QStringLiteral("Ayşe");
    ayse.lastName = QStringLiteral("Yılmaz");
    // Copied from ayse, so a field set on ayse above this line carries over to can unless it is
    // overwritten below.
    db::Student can = ayse;
    can.id = QStringLiteral("s2");
    can.firstName = QStringLiteral("Can");
    can.lastName = QStringLiteral("Er");
    can.isActive = false;
    snapshot.students = {ayse, can};
    StudentOverview live;
    live.id = QStringLiteral("s1");
    snapshot.overviews = {live};
    return std::make_shared<const FinanceReport>(std::move(snapshot));
}

// Builds payments whose fields follow from the index, so a test can work out a row by hand. For i
// = 25: 25 % 3 = 1 gives s2, the amount is 10025 cents, odd means card and a receiver, the date is
// 26 January, and there is neither a receipt number nor a note. Changing one of the divisors
// changes the texts expected in several tests.
std::shared_ptr<const std::vector<db::Payment>> receiptsPayments(int count)
{
    auto payments = std::make_shared<std::vector<db::Payment>>();
    const QString students[] = {QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("ghost")};
    for (int i = 0; i < count; ++i) {
        db::Payment p;
        p.id = QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0'));
        p.studentId = students[i % 3];
        p.amountCents = 10000 + i;
        p.method = i % 2 ? QStringLiteral("card") : QStringLiteral("cash");
        // The day wraps after 28 to stay inside January, so p028 is dated 1 January again like
        // p000. Dates identify a payment only while count is at most 28.
        p.paidAt = localTime(2027, 1, 1 + i % 28);
        if (i % 3 == 0)
            p.receiptNo = QStringLiteral("R-%1").arg(i);
        if (i % 4 == 0)
            p.note = QStringLiteral("Ocak taksidi");
        // Even indexes have no receiver, which the list shows as "-".
        p.receiverName = i % 2 ? std::optional<QString>(QStringLiteral("Mert Kaya")) : std::nullopt;
        payments->push_back(p);
    }
    return payments;
}

// Records what the list asks for, in the order it asks. The lambdas made by wire capture this, so
// the object must stay where it is and be declared before the list that uses them.
struct Calls {
    std::vector<int> pages;
    std::vector<int> sizes;
    QStringList opened;
    QStringList edited;
    QStringList deleted;
    std::vector<std::pair<int, bool>> sorts;

    FinanceReceiptsCallbacks wire(bool editable)
    {
        FinanceReceiptsCallbacks c;
        c.onPage = [this](int p) { pages.push_back(p); };
        c.onPageSize = [this](int s) { sizes.push_back(s); };
        c.onOpenStudent = [this](const QString &id) { opened << id; };
        // Without the edit right both callbacks stay empty, and that is what the list goes by: its
        // edit and delete buttons are then shown disabled.
        if (editable) {
            c.onEdit = [this](const db::Payment &p) { edited << p.id; };
            c.onDelete = [this](const db::Payment &p) { deleted << p.id; };
        }
        c.onSort = [this](int column, bool ascending) { sorts.emplace_back(column, ascending); };
        return c;
    }
};

// Owns a shown list of a given width. The width decides the form: 560 gives cards, while 900 and
// 1100 give the table.
struct Shown {
    explicit Shown(FinanceReceiptsCallbacks callbacks, int width)
        : receipts(std::move(callbacks))
    {
        applyShellTheme();
        receipts.resize(width, 600);
        receipts.show();
    }
    FinanceReceipts receipts;
};

} // namespace

TEST(FinanceReceiptsTest, PaginationShowsItsRangeAndAsksForPages)
{
    // Page numbers are zero-based in the calls and one-based in the label, so page 2 of 73 records
    // at 25 each reads "3 / 3" and covers 51 to 73. Page 9 lies past the end and is shown as the
    // last page, and an empty list still reads "1 / 1" with both buttons off.
    applyShellTheme();
    std::vector<int> pages, sizes;
    struct Case {
        int total, page, size;
        QString range, pageText;
        bool previous, next;
    } cases[] = {
        {0, 0, 25, QStringLiteral("0 kayıt"), QStringLiteral("1 / 1"), false, false},
        {73, 2, 25, QStringLiteral("51–73 / 73 kayıt"), QStringLiteral("3 / 3"), true, false},
        {73, 1, 25, QStringLiteral("26–50 / 73 kayıt"), QStringLiteral("2 / 3"), true, true},
        {73, 9, 25, QStringLiteral("51–73 / 73 kayıt"), QStringLiteral("3 / 3"), true, false},
    };
    for (const Case &c : cases) {
        FinancePagination bar(
            c.total, c.page, c.size, [&](int p) { pages.push_back(p); }, [&](int s) { sizes.push_back(s); });
        bar.show();
        EXPECT_EQ(bar.rangeLabel()->text(), c.range);
        EXPECT_EQ(bar.pageLabel()->text(), c.pageText);
        EXPECT_EQ(bar.previousButton()->isEnabled(), c.previous);
        EXPECT_EQ(bar.nextButton()->isEnabled(), c.next);
    }
    FinancePagination bar(
        73, 1, 25, [&](int p) { pages.push_back(p); }, [&](int s) { sizes.push_back(s); });
    bar.show();
    // Drops whatever the bars above may have reported, so the expectation covers the two clicks
    // alone. sizes is not cleared, so its expectation also shows that building the bars reported
    // no size.
    pages.clear();
    QTest::mouseClick(bar.nextButton(), Qt::LeftButton);
    QTest::mouseClick(bar.previousButton(), Qt::LeftButton);
    // The bar stays on page 1 until its owner builds or sets it anew: next asks for 1 + 1 = 2, and
    // previous then asks for 1 - 1 = 0, not for 1.
    EXPECT_EQ(pages, (std::vector<int>{2, 0}));
    // Index 2 is the third size on offer, 100 records a page.
    bar.pageSizeBox()->setCurrentIndex(2);
    EXPECT_EQ(sizes, std::vector<int>{100});
    EXPECT_EQ(bar.pageSizeBox()->currentText(), QStringLiteral("100 / sayfa"));
}

TEST(FinanceReceiptsTest, WideListIsATableOfThePage)
{
    Calls calls;
    Shown s(calls.wire(true), 1100);
    const auto payments = receiptsPayments(30);
    // Second page of 30 payments at 25 each, which leaves 30 - 25 = 5 rows, p025 to p029. The
    // payments' amounts already rise with the index, so the ascending order by column 3 agrees
    // with the order they are handed over in.
    s.receipts.setData(payments, receiptsReport(), 1, 25, 3, true);
    drainEvents();
    ASSERT_TRUE(s.receipts.showsTable());
    FinancePaymentsModel *model = s.receipts.model();
    ASSERT_EQ(model->rowCount(), 5);
    EXPECT_EQ(model->payment(0).id, QStringLiteral("p025"));
    EXPECT_EQ(s.receipts.topPagination()->rangeLabel()->text(), QStringLiteral("26–30 / 30 kayıt"));
    EXPECT_TRUE(s.receipts.bottomPagination()->isVisible());

    QStringList headings;
    for (int c = 0; c < model->columnCount(); ++c)
        headings << model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_EQ(headings, (QStringList{QStringLiteral("Tarih"), QStringLiteral("Öğrenci"), QStringLiteral("Makbuz No"),
                                     QStringLiteral("Tutar"), QStringLiteral("Yöntem"), QStringLiteral("Tahsil Eden"),
                                     QStringLiteral("Not"), QStringLiteral("İşlemler")}));
    auto cell = [&](int row, int column) { return model->index(row, column).data().toString(); };
    // p025: s2 (archived), card, no receipt, a receiver; p026: ghost; p027: s1 with receipt.
    EXPECT_EQ(cell(0, 0), QStringLiteral("26.01.2027"));
    EXPECT_EQ(cell(0, 1), QStringLiteral("Can Er • Arşiv"));
    EXPECT_EQ(cell(0, 2), QStringLiteral("-"));
    EXPECT_EQ(cell(0, 3), QStringLiteral("₺100,25"));
    EXPECT_EQ(cell(0, 4), QStringLiteral("Kredi Kartı"));
    EXPECT_EQ(cell(0, 5), QStringLiteral("Mert Kaya"));
    // A payment whose student has no row keeps its place in the list, under a fallback name and
    // with the same archive mark as an archived student.
    EXPECT_EQ(cell(1, 1), QStringLiteral("Öğrenci kaydı bulunamadı • Arşiv"));
    EXPECT_EQ(cell(1, 5), QStringLiteral("-"));
    EXPECT_EQ(cell(2, 1), QStringLiteral("Ayşe Yılmaz"));
    EXPECT_EQ(cell(2, 2), QStringLiteral("R-27"));
    // Row 3 is p028, and 28 % 4 = 0 gives it the note.
    EXPECT_EQ(cell(3, 6), QStringLiteral("Ocak taksidi"));
    QHeaderView *header = s.receipts.table()->horizontalHeader();
    // The header's arrow mirrors the column and direction passed to setData.
    EXPECT_EQ(header->sortIndicatorSection(), 3);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);

    // Rows of live students open the student; archived ones do nothing.
    QTableView *table = s.receipts.table();
    // These rows belong to s2, "ghost" and s1 in turn, so the single s1 recorded comes from the
    // last click. The clicks land in column 0, away from the buttons of the actions column.
    for (int row : {0, 1, 2})
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(model->index(row, 0)).center());
    EXPECT_EQ(calls.opened, QStringList{QStringLiteral("s1")});

    // The archived student's payment keeps both actions.
    QWidget *actions = table->indexWidget(model->index(0, FinancePaymentsModel::actions));
    ASSERT_TRUE(actions);
    auto *edit = actions->findChild<QToolButton *>(QStringLiteral("finance-payment-edit"));
    auto *remove = actions->findChild<QToolButton *>(QStringLiteral("finance-payment-delete"));
    ASSERT_TRUE(edit && remove);
    EXPECT_EQ(edit->accessibleName(), QStringLiteral("Ödemeyi düzenle"));
    EXPECT_EQ(remove->toolTip(), QStringLiteral("Ödemeyi sil"));
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(calls.edited, QStringList{QStringLiteral("p025")});
    EXPECT_EQ(calls.deleted, QStringList{QStringLiteral("p025")});
    // Still the one entry from the row click, so pressing edit and delete opened no student.
    EXPECT_TRUE(calls.opened.size() == 1);
}

TEST(FinanceReceiptsTest, HeadingsAskForTheirOrder)
{
    Calls calls;
    Shown s(calls.wire(true), 1100);
    // Starts from column 0 descending, the state that the click on the first heading has to turn
    // round.
    s.receipts.setData(receiptsPayments(4), receiptsReport(), 0, 25, 0, false);
    drainEvents();
    QHeaderView *header = s.receipts.table()->horizontalHeader();
    // Clicks the middle of a heading on the header's viewport, which is where a QHeaderView takes
    // its mouse events. sectionViewportPosition gives the section's place as it is currently
    // scrolled.
    auto clickHeading = [&](int column) {
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2));
    };
    // The current column turns round; another sortable one starts ascending; the others do nothing.
    for (int column : {0, 1, 2, 3, 4, 5, 6, 7})
        clickHeading(column);
    EXPECT_EQ(calls.sorts, (std::vector<std::pair<int, bool>>{{0, true}, {1, true}, {3, true}, {5, true}}));
    // Four requests later the arrow has not moved, since a click reports the wanted order and the
    // header keeps the order of the last setData.
    EXPECT_EQ(header->sortIndicatorSection(), 0);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
}

TEST(FinanceReceiptsTest, NarrowListIsCardsAndEmptyListSaysSo)
{
    Calls calls;
    Shown s(calls.wire(false), 560);
    s.receipts.setData(receiptsPayments(3), receiptsReport(), 0, 25, 0, false);
    drainEvents();
    EXPECT_FALSE(s.receipts.showsTable());
    QList<FinanceRecordCard *> cards = s.receipts.cards();
    ASSERT_EQ(cards.size(), 3);
    EXPECT_FALSE(s.receipts.bottomPagination()->isVisible());
    EXPECT_EQ(cards[0]->titleLabel()->text(), QStringLiteral("Ayşe Yılmaz"));
    // A missing receipt or receiver is written as "-" within its line, but a missing note drops
    // its whole line: p000 has three lines and p001 two.
    EXPECT_EQ(cards[0]->subtitleLabel()->text(),
              QStringLiteral("01.01.2027 • Nakit\nMakbuz: R-0 • Tahsil eden: -\nOcak taksidi"));
    EXPECT_EQ(cards[0]->amountLabel()->text(), QStringLiteral("₺100,00"));
    EXPECT_EQ(cards[1]->titleLabel()->text(), QStringLiteral("Can Er • Arşiv"));
    EXPECT_EQ(cards[1]->subtitleLabel()->text(),
              QStringLiteral("02.01.2027 • Kredi Kartı\nMakbuz: - • Tahsil eden: Mert Kaya"));
    // Without the edit right both actions are there, disabled.
    for (FinanceRecordCard *card : cards) {
        auto *edit = card->findChild<QToolButton *>(QStringLiteral("finance-payment-edit"));
        auto *remove = card->findChild<QToolButton *>(QStringLiteral("finance-payment-delete"));
        ASSERT_TRUE(edit && remove);
        EXPECT_FALSE(edit->isEnabled());
        EXPECT_FALSE(remove->isEnabled());
    }
    for (FinanceRecordCard *card : cards)
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(5, 5));
    // The cards stand for s1, s2 and "ghost"; as in the table, just the live student's opens.
    EXPECT_EQ(calls.opened, QStringList{QStringLiteral("s1")});

    // Widening the same list turns it into the table.
    s.receipts.resize(900, 600);
    drainEvents();
    EXPECT_TRUE(s.receipts.showsTable());

    // No payments, yet page 3 is asked for. The empty notice replaces the table although the list
    // is still 900 wide, and the range reads as zero records instead of counting from page 3.
    s.receipts.setData(std::make_shared<const std::vector<db::Payment>>(), receiptsReport(), 3, 25, 0, false);
    drainEvents();
    EXPECT_FALSE(s.receipts.showsTable());
    auto *empty = s.receipts.findChild<QWidget *>(QStringLiteral("finance-receipts-empty"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->findChild<QLabel *>()->text(), QStringLiteral("Seçilen filtrelerde tahsilat bulunamadı."));
    EXPECT_EQ(s.receipts.topPagination()->rangeLabel()->text(), QStringLiteral("0 kayıt"));
}

// By keyboard on a row's button: the page shown anew (as after an edit) makes the rows'
// buttons anew, and the focus goes to the same button of the same payment, on the table's
// row or on its card once the card is made a batch later.
TEST(FinanceReceiptsTest, AFocusedRowButtonKeepsItsPaymentWhenThePageIsShownAnew)
{
    // A card made with the list's first batch, and one made batches later.
    for (const auto &[width, day] :
         {std::pair{560, "02.01.2027"}, std::pair{560, "09.01.2027"}, std::pair{900, "09.01.2027"}}) {
        SCOPED_TRACE(std::to_string(width) + " " + day);
        Calls calls;
        Shown s(calls.wire(true), width);
        s.receipts.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&s.receipts));
        // Twelve payments fall on twelve different days, so a date picks out exactly one button.
        // It must not pass 28, where the dates start to repeat.
        constexpr int kRows = 12;
        auto payments = receiptsPayments(kRows);
        s.receipts.setData(payments, receiptsReport(), 0, 25, 0, false);
        // The rows' edit buttons on screen (a list shown anew lets its old ones go later).
        auto editButtons = [&] {
            QList<QToolButton *> shown;
            for (QToolButton *b : s.receipts.findChildren<QToolButton *>(QStringLiteral("finance-payment-edit")))
                if (b->isVisible())
                    shown << b;
            return shown;
        };
        // Waits for the full count because cards are made in batches; the button for 9 January
        // belongs to the ninth payment and may not exist at first.
        ASSERT_TRUE(waitUntil([&] { return editButtons().size() == kRows; }));
        EXPECT_EQ(s.receipts.showsTable(), width == 900);
        // The payment's button: each tells its payment in its description.
        QToolButton *button = nullptr;
        for (QToolButton *b : editButtons())
            if (b->accessibleDescription().contains(QString::fromLatin1(day)))
                button = b;
        ASSERT_TRUE(button);
        // Kept as a string because the button itself is replaced below, and its description is
        // what recognises the payment afterwards.
        const QString payment = button->accessibleDescription();
        button->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), button);

        // Another payment changed: the same page again, read anew.
        std::vector<db::Payment> again = *payments;
        // Index 2 is the payment of 3 January, neither of the days under test, so the focused
        // payment's own description stays the same.
        again[2].amountCents += 100;
        s.receipts.setData(FinancePayments(std::move(again)), receiptsReport(), 0, 25, 0, false);
        // Waits until the new buttons have taken over. From here on the old button's pointer is
        // compared but not followed, as its widget may already be gone.
        ASSERT_TRUE(waitUntil([&] { return editButtons().size() == kRows && !editButtons().contains(button); }));
        // The card that takes the focus may come a batch later.
        waitUntil([&] {
            QWidget *focus = QApplication::focusWidget();
            return focus && focus->accessibleDescription() == payment;
        });
        QWidget *focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        EXPECT_EQ(focus->objectName().toStdString(), "finance-payment-edit");
        EXPECT_EQ(focus->accessibleDescription().toStdString(), payment.toStdString());
    }
}

// Only what has the focus reads as focused: the table's cell gives it up with the focus and
// takes it back on return.
TEST(FinanceReceiptsTest, ACellReadsAsFocusedOnlyWhileTheTableHasTheFocus)
{
    Calls calls;
    // Holds a second focusable widget beside the list, so the focus can leave the table while the
    // window stays active.
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *other = new QPushButton(QStringLiteral("Takvim"), &window);
    auto *receipts = new FinanceReceipts(calls.wire(true), &window);
    layout->addWidget(other);
    layout->addWidget(receipts);
    applyShellTheme();
    window.resize(1100, 700);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    receipts->setData(receiptsPayments(6), receiptsReport(), 0, 25, 0, false);
    drainEvents();
    QTableView *table = receipts->table();
    ASSERT_TRUE(table);
    table->setFocus(Qt::TabFocusReason);
    table->setCurrentIndex(table->model()->index(2, 1));
    drainEvents(2);
    EXPECT_EQ(focusedItemsInside(table), 1);
    other->setFocus(Qt::TabFocusReason);
    drainEvents(2);
    EXPECT_EQ(focusedItemsInside(table), 0);
    table->setFocus(Qt::TabFocusReason);
    drainEvents(2);
    // The current cell survives the loss of focus; what comes and goes is its being reported as
    // focused.
    EXPECT_EQ(table->currentIndex(), table->model()->index(2, 1));
    EXPECT_EQ(focusedItemsInside(table), 1);
}

// The top and bottom bars of a long list read apart; what they show stays the same.
TEST(FinanceReceiptsTest, TheTwoPagersReadApartAndShowTheSame)
{
    Calls calls;
    Shown s(calls.wire(true), 1100);
    // 60 payments at 25 each make three pages, and page 1 is the middle one, so there is a page to
    // go to in both directions.
    s.receipts.setData(receiptsPayments(60), receiptsReport(), 1, 25, 0, false);
    drainEvents();
    Pager *top = s.receipts.topPagination();
    Pager *bottom = s.receipts.bottomPagination();
    ASSERT_TRUE(top->isVisible() && bottom->isVisible());
    // Joins accessible name and description, so two controls count as apart when either of them
    // differs.
    auto reading = [](QWidget *w) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
        return iface->text(QAccessible::Name) + QLatin1Char('|') + iface->text(QAccessible::Description);
    };
    const std::pair<QWidget *, QWidget *> pairs[] = {{top->previousButton(), bottom->previousButton()},
                                                     {top->nextButton(), bottom->nextButton()},
                                                     {top->pageSizeBox(), bottom->pageSizeBox()}};
    for (const auto &[upper, lower] : pairs) {
        EXPECT_NE(reading(upper), reading(lower)) << reading(upper).toStdString();
        EXPECT_FALSE(QAccessible::queryAccessibleInterface(upper)->text(QAccessible::Description).isEmpty());
    }
    // The size choice is named by what it sets, not by its value.
    for (Pager *pager : {top, bottom}) {
        QAccessibleInterface *sizes = QAccessible::queryAccessibleInterface(pager->pageSizeBox());
        EXPECT_EQ(sizes->text(QAccessible::Name), QStringLiteral("Sayfa başına kayıt"));
        EXPECT_EQ(sizes->text(QAccessible::Value), QStringLiteral("25 / sayfa"));
    }
    EXPECT_EQ(top->pageLabel()->text(), bottom->pageLabel()->text());
    EXPECT_EQ(top->nextButton()->text(), bottom->nextButton()->text());
    EXPECT_EQ(top->pageSizeBox()->currentText(), QStringLiteral("25 / sayfa"));
    EXPECT_EQ(bottom->pageSizeBox()->currentText(), QStringLiteral("25 / sayfa"));
}
