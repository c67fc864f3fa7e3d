/*
 * Drives the finance page as a user would, through taps, typing and date picks, and checks what it
 * then shows, filters, exports and rebuilds. The tests build a FinanceEnv, sign in, seed a
 * database and open the page, in that order, and wait for it to settle wherever they need a
 * finished report. A database change reaches the page in two stages: the snapshot provider reads a
 * new snapshot, then a report is built from it on the report pool and handed back through the
 * event loop. Tests about that path therefore alternate between waiting, draining events and
 * holding the pool. The environment's clock is moved by hand, so search delays and message
 * lifetimes are exact.
 */
#include "core/database/store/finance_report.h"
#include "core/formatters/display_text.h"
#include "core/support/errors.h"
#include "core/widgets/chip.h"
#include "core/widgets/collapsible_section.h"
#include "core/widgets/date_picker_dialog.h"
#include "features/finance/finance_filter_card.h"
#include "features/finance/finance_overview.h"
#include "features/finance/finance_receipts.h"
#include "features/finance/finance_report_pool.h"
#include "features/finance/finance_widgets.h"

#include "core/widgets/widget_test_util.h"
#include "features/shell/shell_focus.h"
#include "finance_test_env.h"

#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>

#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

using namespace kav;
using namespace kav::test;

namespace {

// The tests pick from these by index. Both together open the page without the read-only note, the
// first alone opens it with the note, and the second alone has the finance data refused.
const QString kRights[] = {QStringLiteral("view_finance"), QStringLiteral("student_edit")};

// 60 payments of Işık and 5 of Ayşe between 1 and 10 January.
void seedMany(AppDatabase &database)
{
    // The names carry ı, ş, Ö and ü on purpose, so a search that folds letters wrongly finds the
    // wrong number of rows. The 60 to 5 split lets a bare count tell which student was matched.
    seedStudents(database, {{QStringLiteral("s1"), QStringLiteral("Ayşe"), QStringLiteral("Yılmaz")},
                            {QStringLiteral("s2"), QStringLiteral("Işık"), QStringLiteral("Öztürk")}});
    std::vector<SeedPayment> payments;
    // The day cycles with i % 10 and the hour grows with i / 10, so p59 falls on 10 January at
    // 13:00 and is the newest, while p60 to p64 fall on 1 to 5 January at 14:00. p00 has both the
    // earliest time and the smallest amount. Odd numbers are card payments: 30 of Işık's and 2 of
    // Ayşe's. The paging test depends on these numbers.
    for (int i = 0; i < 65; ++i) {
        const bool isik = i < 60;
        payments.push_back({QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0')),
                            isik ? QStringLiteral("s2") : QStringLiteral("s1"), 1000 + i,
                            i % 2 ? QStringLiteral("card") : QStringLiteral("cash"),
                            localTime(2027, 1, 1 + i % 10, 8 + i / 10), text("Mert Kaya"), std::nullopt, std::nullopt});
    }
    seedPayments(database, payments);
}

// Searches the whole tree below the root, and gives null when no descendant has both that type and
// that object name. Callers that use the result directly rely on the widget existing.
template <typename T> T *child(QWidget *root, const QString &name)
{
    return root->findChild<T *>(name);
}

// Holds the ids of the rows on the page being shown, in display order. Compare with filteredIds,
// which covers the whole filtered list across its pages.
QStringList pageIds(const FinancePage &page)
{
    QStringList ids;
    for (const db::Payment &p : page.receipts()->pageRows())
        ids << p.id;
    return ids;
}

QStringList filteredIds(const FinancePage &page)
{
    QStringList ids;
    for (const db::Payment &p : page.filteredPayments())
        ids << p.id;
    return ids;
}

// Goes through a tap on the chip instead of setting the dates, so the wiring from chip to period
// is tested as well.
void clickChip(FinancePage &page, FinancePeriodChip chip)
{
    tap(page.filterCard()->periodChip(chip));
}

} // namespace

// Pins the exact texts of the overview for the seeded branch. The amounts used in later tests,
// such as the total of ₺1.340,00, are the same seeded figures, so a change to the seed data has to
// be carried through those tests too.
TEST(FinancePageTest, OverviewShowsTheBranchFiguresForTheDefaultPeriod)
{
    FinanceEnv env;
    env.signIn({kRights[0], kRights[1]});
    seedFinanceBranch(env.database());
    FinancePage &page = env.open();
    ASSERT_TRUE(env.settled());

    EXPECT_EQ(child<QLabel>(&page, QStringLiteral("page-title"))->text(), QStringLiteral("Finans"));
    EXPECT_TRUE(page.viewChip(FinanceView::overview)->isSelected());
    EXPECT_FALSE(page.viewChip(FinanceView::receipts)->isSelected());
    EXPECT_FALSE(child<QLabel>(&page, QStringLiteral("finance-read-only"))->isVisible());
    // The first day of the month to today.
    EXPECT_EQ(page.filterCard()->startButton()->text(), QStringLiteral("Başlangıç Tarihi: 01.01.2027"));
    EXPECT_EQ(page.filterCard()->endButton()->text(), QStringLiteral("Bitiş Tarihi: 10.01.2027"));
    EXPECT_EQ(page.filterCard()->section()->subtitle(), QStringLiteral("01.01.2027 – 10.01.2027"));
    EXPECT_TRUE(page.filterCard()->section()->isExpanded());

    FinanceOverview *o = page.overview();
    EXPECT_EQ(o->metricCard(0)->valueLabel()->text(), QStringLiteral("₺1.340,00"));
    EXPECT_EQ(o->metricCard(1)->valueLabel()->text(), QStringLiteral("₺500,00"));
    EXPECT_EQ(o->metricCard(1)->captionLabel()->text(), QStringLiteral("2 tahsilat • rapor filtrelerine göre."));
    EXPECT_EQ(o->metricCard(5)->valueLabel()->text(), QString::number(page.report()->debtorCount()));
    // The comparison period is as long as the chosen one and ends the day before it starts. 1 to
    // 10 January is ten days, so it is compared with 22 to 31 December. With 500 now and 400
    // before, the difference is 100, and 100 / 400 gives 25.0 percent.
    EXPECT_EQ(o->previousLabel()->text(), QStringLiteral("22.12.2026 – 31.12.2026: ₺400,00"));
    EXPECT_EQ(o->differenceLabel()->text(), QStringLiteral("Fark: ₺100,00"));
    EXPECT_EQ(o->changeLabel()->text(), QStringLiteral("Değişim: %25.0"));
    EXPECT_EQ(o->methodBreakdown()->lines(),
              (QStringList{QStringLiteral("Kredi Kartı: ₺300,00"), QStringLiteral("Nakit: ₺200,00")}));
    // " Mert Kaya " and "Mert Kaya" are one person.
    EXPECT_EQ(o->receiverBreakdown()->lines(), QStringList{QStringLiteral("Mert Kaya: ₺500,00")});

    // August to January, whatever the filters; the largest month fills its bar.
    QStringList months;
    for (int i = 0; i < 6; ++i)
        months << o->monthLabel(i)->text() + QLatin1Char(' ') + o->monthAmountLabel(i)->text();
    // The six months add up to 1150, while the total collected is 1340. The other 190 was paid
    // outside these months, which shows that the chart is a window of its own and not a split of
    // the total.
    EXPECT_EQ(months, (QStringList{QStringLiteral("08.2026 ₺100,00"), QStringLiteral("09.2026 ₺0,00"),
                                   QStringLiteral("10.2026 ₺0,00"), QStringLiteral("11.2026 ₺0,00"),
                                   QStringLiteral("12.2026 ₺550,00"), QStringLiteral("01.2027 ₺500,00")}));
    // Bars are scaled to the largest month and not to the total. December with 550 is full, and
    // September with nothing collected has a fraction of zero.
    EXPECT_DOUBLE_EQ(o->monthBar(4)->fraction(), 1.0);
    EXPECT_DOUBLE_EQ(o->monthBar(1)->fraction(), 0.0);
    EXPECT_EQ(o->monthBar(5)->accessibleName(), QStringLiteral("01.2027 tahsilatı"));
}

TEST(FinancePageTest, PeriodChipsSetTheirRangesAndTheComparisonFollows)
{
    FinanceEnv env;
    env.signIn({kRights[0], kRights[1]});
    seedFinanceBranch(env.database());
    FinancePage &page = env.open();
    ASSERT_TRUE(env.settled());
    FinanceOverview *o = page.overview();
    const QString noPrevious = QStringLiteral("Önceki dönemde tahsilat olmadığı için yüzde karşılaştırması yapılmaz.");
    const QString up25 = QStringLiteral("Değişim: %25.0");
    const QString down33 = QStringLiteral("Değişim: %-33.3");
    // Each case gives a chip, the range it must set, the sum collected in that range and the
    // change against the equally long range before it. For today that is 200 against 300 on 9
    // January, so -100 / 300 gives -33.3 percent. For last month the 31 days before hold no
    // payment, so the sentence without a percentage is expected instead of a division by zero.
    struct Case {
        FinancePeriodChip chip;
        QDate start, end;
        QString period, change;
    } cases[] = {
        {FinancePeriodChip::today, {2027, 1, 10}, {2027, 1, 10}, QStringLiteral("₺200,00"), down33},
        // A Sunday: the Monday six days before to today.
        {FinancePeriodChip::thisWeek, {2027, 1, 4}, {2027, 1, 10}, QStringLiteral("₺500,00"), up25},
        {FinancePeriodChip::lastMonth, {2026, 12, 1}, {2026, 12, 31}, QStringLiteral("₺550,00"), noPrevious},
        {FinancePeriodChip::thisYear, {2027, 1, 1}, {2027, 1, 10}, QStringLiteral("₺500,00"), up25},
        // The future payment of 15 February moves the end.
        {FinancePeriodChip::allDates, {2026, 7, 15}, {2027, 2, 15}, QStringLiteral("₺1.340,00"), noPrevious},
        {FinancePeriodChip::thisMonth, {2027, 1, 1}, {2027, 1, 10}, QStringLiteral("₺500,00"), up25},
    };
    // The chips are tapped one after another on the same page, so each range must replace the one
    // before it completely. thisMonth comes last because the check after the loop looks at the
    // chip that was just tapped.
    for (const Case &c : cases) {
        clickChip(page, c.chip);
        // Added to each expectation, because a failure inside the loop would otherwise not say
        // which chip it belongs to.
        const std::string label = financePeriodChipLabel(c.chip).toStdString();
        EXPECT_EQ(page.periodStart(), c.start) << label;
        EXPECT_EQ(page.periodEnd(), c.end) << label;
        EXPECT_EQ(page.filterCard()->startButton()->date(), c.start) << label;
        EXPECT_EQ(o->metricCard(1)->valueLabel()->text(), c.period) << label;
        EXPECT_EQ(o->changeLabel()->text(), c.change) << label;
    }
    // No chip stays chosen.
    EXPECT_FALSE(page.filterCard()->periodChip(FinancePeriodChip::thisMonth)->isChecked());
}

TEST(FinancePageTest, DateButtonsNeverInvertThePeriod)
{
    FinanceEnv env;
    env.signIn({kRights[0]});
    seedFinanceBranch(env.database());
    FinancePage &page = env.open();
    ASSERT_TRUE(env.settled());
    // Tab walks the filters in the order they are seen.
    const std::vector<QWidget *> stops = tabStopsWithin(page.filterCard());
    // Compared as a whole list, so a missing stop, an extra one or a changed order fails alike. A
    // new control in the filter card that takes the tab focus has to be added here at its visual
    // position.
    const std::vector<QWidget *> expected = {
        page.filterCard()->section()->header(),
        page.filterCard()->periodChip(FinancePeriodChip::today),
        page.filterCard()->periodChip(FinancePeriodChip::thisWeek),
        page.filterCard()->periodChip(FinancePeriodChip::thisMonth),
        page.filterCard()->periodChip(FinancePeriodChip::lastMonth),
        page.filterCard()->periodChip(FinancePeriodChip::thisYear),
        page.filterCard()->periodChip(FinancePeriodChip::allDates),
        page.filterCard()->startButton(),
        page.filterCard()->endButton(),
        page.filterCard()->searchField(),
        page.filterCard()->methodField(),
        page.filterCard()->receiverField(),
        page.filterCard()->clearButton(),
    };
    EXPECT_EQ(stops, expected);
    // Only viewing: the note says so.
    EXPECT_TRUE(child<QLabel>(&page, QStringLiteral("finance-read-only"))->isVisible());

    // Opens the picker from a date button, checks that it starts on that button's date, steps back
    // the given number of months and confirms a day. The cast holds because the lambda is called
    // only with the card's start and end buttons. An ASSERT in here leaves the lambda but not the
    // test, so the expectations after a call still run.
    auto pick = [&](QPushButton *button, int monthsBack, int day) {
        tap(button);
        auto *panel = shownChild<DatePickerPanel>(*env.navigator, QStringLiteral("date-picker-panel"));
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->selectedDate(), static_cast<FinanceDateButton *>(button)->date());
        for (int i = 0; i < monthsBack; ++i)
            panel->showMonth(panel->shownMonth().addMonths(-1));
        tap(panel->dayButton(day));
        tap(shownChild<QPushButton>(*env.navigator, QStringLiteral("date-picker-confirm")));
    };
    // A start after the end takes the end with it.
    pick(page.filterCard()->startButton(), 0, 20);
    EXPECT_EQ(page.periodStart(), QDate(2027, 1, 20));
    EXPECT_EQ(page.periodEnd(), QDate(2027, 1, 20));
    // An end before the start takes the start with it.
    pick(page.filterCard()->endButton(), 1, 15);
    // One month back from 20 January is December, so the pick is 15 December, which lies before
    // the start. Both ends land on that day, giving a period of one day instead of an inverted
    // one.
    EXPECT_EQ(page.periodStart(), QDate(2026, 12, 15));
    EXPECT_EQ(page.periodEnd(), QDate(2026, 12, 15));
    EXPECT_EQ(page.filterCard()->section()->subtitle(), QStringLiteral("15.12.2026 – 15.12.2026"));

    // Dismissing the picker changes nothing.
    tap(page.filterCard()->startButton());
    tap(shownChild<QPushButton>(*env.navigator, QStringLiteral("date-picker-cancel")));
    EXPECT_EQ(page.periodStart(), QDate(2026, 12, 15));
}

// Walks one page through search, paging, method filter, page size and sorting without starting
// afresh. The order matters, since the expected counts and page numbers build on the filters left
// by the steps before.
TEST(FinancePageTest, SearchFoldsTurkishLettersAndPagingWalksTheList)
{
    FinanceEnv env;
    env.signIn({kRights[0], kRights[1]});
    seedMany(env.database());
    FinancePage &page = env.open();
    ASSERT_TRUE(env.settled());
    tap(page.viewChip(FinanceView::receipts));
    ASSERT_EQ(page.view(), 1);
    EXPECT_FALSE(page.overview()->isVisible());
    EXPECT_EQ(page.receipts()->topPagination()->rangeLabel()->text(), QStringLiteral("1–25 / 65 kayıt"));
    // Newest first.
    EXPECT_EQ(pageIds(page).first(), QStringLiteral("p59"));

    // Typing within the wait applies the last text once it has passed.
    QLineEdit *search = page.filterCard()->searchField();
    typeText(search, QStringLiteral("AYŞ"));
    // Stops one millisecond short of the wait, where nothing may have been applied yet. The E
    // typed next restarts the wait, so a second advance of the same length still changes nothing
    // and the last single millisecond applies the text. A timer that did not restart would already
    // have searched for AYŞ.
    env.clock.advance(FinancePage::searchDebounceMs - 1);
    EXPECT_EQ(page.searchText(), QString());
    EXPECT_EQ(page.filteredPayments().size(), 65u);
    typeText(search, QStringLiteral("E"));
    env.clock.advance(FinancePage::searchDebounceMs - 1);
    EXPECT_EQ(page.searchText(), QString());
    env.clock.advance(1);
    EXPECT_EQ(page.searchText(), QStringLiteral("AYŞE"));
    EXPECT_EQ(page.filteredPayments().size(), 5u);
    EXPECT_EQ(page.filterCard()->section()->subtitle(), QStringLiteral("01.01.2027 – 10.01.2027 • Arama: AYŞE"));

    search->clear();
    // The words are typed in a different case from the stored name and span first name and
    // surname. The match therefore has to treat ı and I, and Ö and ö, as equal and look at the
    // full name. All 60 payments of Işık Öztürk must remain.
    typeText(search, QStringLiteral("ışık ÖZ"));
    env.clock.advance(FinancePage::searchDebounceMs);
    ASSERT_EQ(page.filteredPayments().size(), 60u);
    EXPECT_EQ(page.receipts()->topPagination()->rangeLabel()->text(), QStringLiteral("1–25 / 60 kayıt"));
    EXPECT_TRUE(page.receipts()->bottomPagination()->isVisible());
    tap(page.receipts()->topPagination()->nextButton());
    tap(page.receipts()->bottomPagination()->nextButton());
    EXPECT_EQ(page.currentPage(), 2);
    EXPECT_EQ(page.receipts()->topPagination()->rangeLabel()->text(), QStringLiteral("51–60 / 60 kayıt"));
    // With 25 rows a page, page index 2 starts at row 50, so it must hold exactly the last 10 of
    // the 60 filtered payments, in the same order.
    EXPECT_EQ(pageIds(page), filteredIds(page).mid(50));
    EXPECT_FALSE(page.receipts()->topPagination()->nextButton()->isEnabled());

    // Changing the view keeps the page; a narrower filter pulls it back to the last page.
    tap(page.viewChip(FinanceView::overview));
    tap(page.viewChip(FinanceView::receipts));
    EXPECT_EQ(page.currentPage(), 2);
    // Looks the entry up by its stored key and not by its translated label. The search is still in
    // force, so the 30 card payments of Işık remain and not the 32 in the whole list. The page
    // goes from index 2 to 0, although 30 rows would still fill an index 1.
    page.filterCard()->methodField()->setCurrentIndex(
        page.filterCard()->methodField()->findData(QStringLiteral("card")));
    drainEvents();
    EXPECT_EQ(page.methodFilter(), QStringLiteral("card"));
    EXPECT_EQ(page.currentPage(), 0);
    EXPECT_EQ(page.filteredPayments().size(), 30u);
    tap(page.receipts()->topPagination()->nextButton());
    EXPECT_EQ(page.currentPage(), 1);
    search->clear();
    // Plain ASCII letters must find Ayşe as well, so s stands for ş here. Together with the card
    // filter that leaves p61 and p63.
    typeText(search, QStringLiteral("ayse"));
    env.clock.advance(FinancePage::searchDebounceMs);
    // Two card payments of Ayşe; the search set the page to 0 anyway.
    EXPECT_EQ(page.filteredPayments().size(), 2u);
    EXPECT_EQ(page.currentPage(), 0);

    // A page size or a sort column returns to the first page.
    tap(page.filterCard()->clearButton());
    EXPECT_EQ(page.filteredPayments().size(), 65u);
    EXPECT_EQ(search->text(), QString());
    // Moves off the first page before the size is changed. Without this step the expected page 0
    // would hold even if the change of size reset nothing. The same is done again before the click
    // on the column header.
    tap(page.receipts()->topPagination()->nextButton());
    page.receipts()->topPagination()->pageSizeBox()->setCurrentIndex(1);
    drainEvents();
    EXPECT_EQ(page.pageSize(), 50);
    EXPECT_EQ(page.currentPage(), 0);
    tap(page.receipts()->topPagination()->nextButton());
    EXPECT_EQ(page.currentPage(), 1);
    QHeaderView *header = page.receipts()->table()->horizontalHeader();
    // Item views take mouse input on their viewport, so the click goes there, 10 pixels into
    // column 3. The first click on this column sorts it ascending, which brings p00 to the top in
    // place of p59.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(3) + 10, header->height() / 2));
    drainEvents();
    EXPECT_EQ(page.sortColumn(), 3);
    EXPECT_TRUE(page.sortAscending());
    EXPECT_EQ(page.currentPage(), 0);
    EXPECT_EQ(pageIds(page).first(), QStringLiteral("p00"));
}

// Exports from the second page of the list, so that a file with just the visible rows would be
// noticed, and then follows the result message to its action button.
TEST(FinancePageTest, ExportWritesEveryFilteredPaymentInTheListOrder)
{
    FinanceEnv env;
    env.signIn({kRights[0], kRights[1]});
    seedMany(env.database());
    FinancePage &page = env.open();
    ASSERT_TRUE(env.settled());
    tap(page.viewChip(FinanceView::receipts));
    tap(page.receipts()->topPagination()->nextButton());
    ASSERT_TRUE(page.exportButton()->isEnabled());
    tap(page.exportButton());

    // The name carries the time to the millisecond, here 14:00:00.000 on 10 January 2027. It can
    // be predicted because the environment fixes the time.
    const QString name = QStringLiteral("finans_raporu_2027-01-10_140000_000.csv");
    const QString path = QDir(env.exportFolder).filePath(name);
    // The file is written off the UI thread: the export ends with its message.
    ASSERT_TRUE(waitUntil([&] { return !env.snackText().isEmpty(); }));
    ASSERT_TRUE(QFile::exists(path));
    // The name of the file the page wrote, as found in the folder.
    const QStringList written = QDir(env.exportFolder).entryList(QDir::Files);
    ASSERT_EQ(written.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^finans_raporu_\\d{4}-\\d{2}-\\d{2}_\\d{6}_\\d{3}\\.csv$"))
                    .match(written.front())
                    .hasMatch())
        << written.front().toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file must match, byte for byte, the text made from the filtered list and the report's
    // student names. That covers order, encoding and content in one comparison, while the checks
    // below pin the form of that text itself.
    EXPECT_EQ(bytes, financePaymentsCsv(page.filteredPayments(), page.report()->studentNames()).toUtf8());
    // The header and all 65 payments, not only the page shown.
    EXPECT_EQ(bytes.count("\r\n"), 65);
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    // Nothing else is left in the folder.
    EXPECT_EQ(QDir(env.exportFolder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList{name});

    EXPECT_EQ(env.snackText(), QStringLiteral("Finans raporu kaydedildi: ") + path);
    SnackBarHost *snack = SnackBarHost::of(&page);
    ASSERT_EQ(snack->actionButton()->text(), QStringLiteral("Aç"));
    // It stays until the action is used.
    env.clock.advance(60'000);
    EXPECT_FALSE(env.snackText().isEmpty());
    tap(snack->actionButton());
    EXPECT_EQ(env.opened, QStringList{path});
    EXPECT_TRUE(env.snackText().isEmpty());

    // With nothing passing the filters there is nothing to export.
    typeText(page.filterCard()->searchField(), QStringLiteral("yok böyle biri"));
    env.clock.advance(FinancePage::searchDebounceMs);
    EXPECT_FALSE(page.exportButton()->isEnabled());
}

// The file is made and written off the UI thread: meanwhile the button shows its spinner and
// keeps the keyboard, and a second press starts nothing; the spinner goes when the file is there.
TEST(FinancePageTest, TheExportShowsItsProgressOnTheButtonUntilTheFileIsWritten)
{
    FinanceEnv env;
    env.signIn({kRights[0], kRights[1]});
    seedMany(env.database());
    FinancePage &page = env.open();
    ASSERT_TRUE(env.settled());
    BusyButton *button = page.exportButton();
    auto *spinner = button->findChild<QWidget *>(QStringLiteral("busy-button-spinner"));
    ASSERT_TRUE(spinner);
    EXPECT_FALSE(button->isBusy());
    // A widget has the keyboard focus only while its window is active, so the window is activated
    // and waited for first. Without that the focus checks below would fail whatever the button
    // does.
    env.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(env.window.get()));
    button->setFocus();
    ASSERT_TRUE(waitUntil([&] { return button->hasFocus(); }));

    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_TRUE(button->isBusy());
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_TRUE(button->hasFocus());
    // The second press comes while the button is still busy. It has to be ignored and not queued,
    // which the single entry in the folder and the idle button at the end confirm.
    QTest::keyClick(button, Qt::Key_Space);

    ASSERT_TRUE(waitUntil([&] { return !env.snackText().isEmpty(); }));
    const QString path = QDir(env.exportFolder).filePath(QStringLiteral("finans_raporu_2027-01-10_140000_000.csv"));
    EXPECT_EQ(env.snackText(), QStringLiteral("Finans raporu kaydedildi: ") + path);
    EXPECT_FALSE(button->isBusy());
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(button->hasFocus());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), financePaymentsCsv(page.filteredPayments(), page.report()->studentNames()).toUtf8());
    // One file, and nothing the second press began is still under way.
    drainEvents();
    EXPECT_EQ(QDir(env.exportFolder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).size(), 1);
    EXPECT_FALSE(button->isBusy());
}

// The saved-report message stays until closed: meanwhile the page's end scrolls clear of
// it, and it goes with the page when another section is chosen instead of following there.
TEST(FinancePageTest, TheLastingExportMessageLeavesThePageEndFreeAndStaysWithThePage)
{
    FinanceEnv env;
    env.signIn({kRights[0], kRights[1]});
    seedFinanceBranch(env.database());
    FinancePage &page = env.open({1260, 800});
    ASSERT_TRUE(env.settled());
    // As in the shell: one host over all of its pages.
    auto *shared = new SnackBarHost(env.navigator, &env.clock);
    tap(page.exportButton());
    ASSERT_TRUE(waitUntil([&] { return !shared->text().isEmpty(); }));
    // The calendar's last row at the page's end.
    tap(page.viewChip(FinanceView::calendar));
    ASSERT_TRUE(shared->showsLastingMessage());
    drainEvents(3);

    auto *scroll = page.findChild<QScrollArea *>(QStringLiteral("finance-scroll"));
    ASSERT_NE(scroll, nullptr);
    // Scrolls as far as the page allows. If the page kept no room for the message, its last layout
    // item would stay behind it even at this position.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    drainEvents();
    QLayout *content = scroll->widget()->layout();
    QLayoutItem *last = content->itemAt(content->count() - 1);
    // The item's geometry is relative to the scrolled content, while the message's is relative to
    // the navigator. Mapping the bottom edge into the navigator makes the two y values comparable,
    // whatever the scroll position.
    const int lastBottom = scroll->widget()->mapTo(env.navigator, last->geometry().bottomLeft()).y();
    EXPECT_LT(lastBottom, shared->geometry().top());

    // Another section takes the page's place.
    page.hide();
    drainEvents();
    EXPECT_TRUE(shared->text().isEmpty());
    EXPECT_FALSE(shared->isVisible());
    page.show();
    drainEvents();
    EXPECT_TRUE(shared->text().isEmpty());
}

// Forces the write to fail by occupying the target name, then checks the message, the folder and
// the lifetime of the message.
TEST(FinancePageTest, FailedExportSaysSoAndLeavesNoHalfFile)
{
    FinanceEnv env;
    env.signIn({kRights[0], kRights[1]});
    seedFinanceBranch(env.database());
    FinancePage &page = env.open();
    ASSERT_TRUE(env.settled());
    // The file's name is taken by a folder: the write cannot take it over.
    const QString name = QStringLiteral("finans_raporu_2027-01-10_140000_000.csv");
    ASSERT_TRUE(QDir(env.exportFolder).mkdir(name));
    tap(page.exportButton());
    ASSERT_TRUE(waitUntil([&] { return !env.snackText().isEmpty(); }));
    EXPECT_EQ(env.snackText(), QStringLiteral("Rapor kaydedilemedi. Boş alanı ve dosya izinlerini kontrol edin."));
    // The folder that blocks the name must be the one entry left, and it must still be a folder.
    // This rules out both a leftover temporary file and an export that replaced what was in its
    // way.
    EXPECT_EQ(QDir(env.exportFolder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList{name});
    EXPECT_TRUE(QFileInfo(QDir(env.exportFolder).filePath(name)).isDir());
    // Unlike the message of a successful export, this one has no file to open and goes by itself
    // once its time has passed.
    env.clock.advance(FinancePage::exportFailureMessageMs);
    EXPECT_TRUE(env.snackText().isEmpty());
    EXPECT_TRUE(env.opened.isEmpty());
}

TEST(FinancePageTest, BranchChangeClearsReceiverAndPageAndKeepsTheRest)
{
    FinanceEnv env;
    const QString second = QStringLiteral("00000000-0000-4000-8000-0000000000b2");
    // The branch row is written straight through the worker's connection, before the sign-in names
    // the branch and before a student and a payment are seeded into it.
    onWorker(env.database(), [second](db::Connection &c) {
        c.execute(QStringLiteral("INSERT INTO branches (id, name, code) VALUES (?, 'Kadıköy', 'KDK')"), {second});
    });
    env.signIn({kRights[0], kRights[1]}, {kFinanceBranch, second});
    seedFinanceBranch(env.database());
    seedStudents(env.database(),
                 {{QStringLiteral("k1"), QStringLiteral("Deniz"), QStringLiteral("Ak"), false, second}});
    seedPayments(env.database(), {{QStringLiteral("k-p1"), QStringLiteral("k1"), 5000, QStringLiteral("card"),
                                   localTime(2027, 1, 8), text("Selin Tan"), std::nullopt, std::nullopt, second}});
    FinancePage &page = env.open();
    ASSERT_TRUE(env.settled());
    tap(page.viewChip(FinanceView::receipts));
    QComboBox *receiver = page.filterCard()->receiverField();
    EXPECT_EQ(receiver->itemText(0), QStringLiteral("Tüm personel"));
    receiver->setCurrentIndex(receiver->findData(QStringLiteral("Mert Kaya")));
    drainEvents();
    ASSERT_EQ(page.receiverFilter(), std::optional<QString>(QStringLiteral("Mert Kaya")));
    EXPECT_EQ(filteredIds(page), QStringList{QStringLiteral("p-jan10")});
    EXPECT_EQ(page.filterCard()->section()->subtitle(), QStringLiteral("01.01.2027 – 10.01.2027 • Mert Kaya"));
    page.filterCard()->methodField()->setCurrentIndex(
        page.filterCard()->methodField()->findData(QStringLiteral("card")));
    // The filters left in place, card and the letter a, are chosen to match the second branch's
    // one payment, by Deniz Ak. If the receiver filter survived the change as well, the list would
    // be empty.
    typeText(page.filterCard()->searchField(), QStringLiteral("a"));
    env.clock.advance(FinancePage::searchDebounceMs);

    env.scope->selectedBranchIdProvider().setValue(second);
    // The page may still hold the old branch's report for a while, so the wait looks at the branch
    // id inside the report and not just for a report to exist.
    ASSERT_TRUE(waitUntil([&] { return page.report() && page.report()->snapshot().branchId == second; }));
    drainEvents();
    EXPECT_EQ(page.receiverFilter(), std::nullopt);
    EXPECT_EQ(receiver->currentIndex(), 0);
    EXPECT_EQ(page.currentPage(), 0);
    EXPECT_EQ(page.view(), 1);
    EXPECT_EQ(page.methodFilter(), QStringLiteral("card"));
    EXPECT_EQ(page.searchText(), QStringLiteral("a"));
    EXPECT_EQ(filteredIds(page), QStringList{QStringLiteral("k-p1")});
    // The entry for everyone and Selin Tan make two, so the first branch's receivers are gone from
    // the list.
    EXPECT_EQ(receiver->count(), 2);
    EXPECT_EQ(receiver->itemText(1), QStringLiteral("Selin Tan"));
}

TEST(FinancePageTest, ChangesElsewhereShowAndAVanishedReceiverIsCleared)
{
    FinanceEnv env;
    env.signIn({kRights[0], kRights[1], QStringLiteral("student_create"), QStringLiteral("student_delete")});
    seedFinanceBranch(env.database());
    // Set before the page is opened, so the click on a row at the end has a student page to push.
    env.withStudentPage = true;
    FinancePage &page = env.open();
    ASSERT_TRUE(env.settled());
    tap(page.viewChip(FinanceView::receipts));
    ASSERT_EQ(filteredIds(page), (QStringList{QStringLiteral("p-jan10"), QStringLiteral("p-jan09")}));

    // A payment taken elsewhere arrives through the store.
    AddPaymentInput input;
    input.studentId = QStringLiteral("s4");
    input.enrollmentId = QStringLiteral("e-s4");
    input.amountCents = 7500;
    input.method = QStringLiteral("eft_havale");
    input.paidAt = localTime(2027, 1, 10, 13);
    input.receiverName = QStringLiteral("Ece Su");
    const QString added = await(env.database().addPayment(input));
    ASSERT_TRUE(waitUntil([&] { return page.filteredPayments().size() == 3; }));
    EXPECT_EQ(filteredIds(page).first(), added);

    QComboBox *receiver = page.filterCard()->receiverField();
    receiver->setCurrentIndex(receiver->findData(QStringLiteral("Ece Su")));
    drainEvents();
    ASSERT_EQ(page.receiverFilter(), std::optional<QString>(QStringLiteral("Ece Su")));
    // Deletes the one payment that had this receiver. Keeping the filter would leave an empty list
    // under a name that can no longer be chosen, so the page has to drop it and show the two
    // seeded payments again.
    await(env.database().deletePayment(added));
    ASSERT_TRUE(waitUntil([&] { return !page.receiverFilter(); }));
    EXPECT_EQ(receiver->currentIndex(), 0);
    EXPECT_EQ(page.filteredPayments().size(), 2u);

    // A live student's row opens the student's page; the detail page is pushed over the finance page.
    QTableView *table = page.receipts()->table();
    ASSERT_TRUE(table);
    // Clicks the middle of the first row's second cell. After the deletion the first row is
    // p-jan10 again, which belongs to s1.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualRect(page.receipts()->model()->index(0, 1)).center());
    drainEvents();
    EXPECT_EQ(env.openedStudents, QStringList{QStringLiteral("s1")});
    EXPECT_EQ(env.navigator->depth(), 2);
}

TEST(FinancePageTest, RefusedSnapshotShowsTheErrorBlockUntilRightsAllowIt)
{
    FinanceEnv env;
    // Signs in without the right to view finance, so the read is refused and no figures arrive.
    env.signIn({kRights[1]});
    seedFinanceBranch(env.database());
    FinancePage &page = env.open();
    auto *error = child<QWidget>(&page, QStringLiteral("finance-error"));
    ASSERT_TRUE(waitUntil([&] { return error->isVisible(); }));
    EXPECT_EQ(child<QLabel>(&page, QStringLiteral("finance-error-text"))->text(),
              QStringLiteral("Finans verileri alınamadı. Bağlantı, şube ve görüntüleme yetkinizi kontrol edin."));
    auto &provider = env.scope->financeSnapshotProvider();
    const int builds = provider.builds();
    tap(child<QPushButton>(&page, QStringLiteral("finance-retry")));
    // The retry has to ask the provider again at once, which the build counter shows before any
    // event is processed. The rights have not changed, so the error is expected to remain.
    EXPECT_EQ(provider.builds(), builds + 1);
    ASSERT_TRUE(waitUntil([&] { return error->isVisible(); }));

    // Signing in with both rights is enough to recover. The retry button is not pressed again.
    env.signIn({kRights[0], kRights[1]});
    ASSERT_TRUE(env.settled());
    EXPECT_FALSE(error->isVisible());
    EXPECT_EQ(page.overview()->metricCard(0)->valueLabel()->text(), QStringLiteral("₺1.340,00"));
}

// A report build that throws ends like any other: the error block says why, and the
// report of the next snapshot replaces it.
TEST(FinancePageTest, AFailedReportBuildShowsTheErrorAndTheNextSnapshotIsBuilt)
{
    FinanceEnv env;
    env.signIn({kRights[0], kRights[1]});
    seedFinanceBranch(env.database());
    // Atomic because the builder counts on the pool's thread while the test reads the number on
    // its own.
    std::atomic<int> builds = 0;
    // Takes the place of the page's report builder. The first call throws and later calls build in
    // full from the snapshot, ignoring the earlier report passed as the second argument. The text
    // of the exception must reach the error block unchanged.
    env.buildReport = [&builds](std::shared_ptr<const FinanceSnapshot> snapshot, const FinanceReport *) {
        if (++builds == 1)
            throw ArgumentError(QStringLiteral("Geçersiz ödeme planı."));
        return std::shared_ptr<const FinanceReport>(new FinanceReport(std::move(snapshot)));
    };
    FinancePage &page = env.open();
    auto *error = child<QWidget>(&page, QStringLiteral("finance-error"));
    ASSERT_TRUE(waitUntil([&] { return error->isVisible(); }));
    EXPECT_EQ(page.report(), nullptr);
    EXPECT_EQ(child<QLabel>(&page, QStringLiteral("finance-error-detail"))->text(),
              QStringLiteral("Geçersiz ödeme planı."));
    // Nothing is built again for the same snapshot.
    drainEvents(5);
    EXPECT_EQ(builds, 1);

    tap(child<QPushButton>(&page, QStringLiteral("finance-retry")));
    ASSERT_TRUE(env.settled());
    ASSERT_TRUE(waitUntil([&] { return page.overview()->isVisible(); }));
    EXPECT_FALSE(error->isVisible());
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(page.overview()->metricCard(0)->valueLabel()->text(), QStringLiteral("₺1.340,00"));
}

namespace {

// Derives the enrollment id from the student id, so it fits students whose enrollment is seeded
// under that pattern, such as e-s4 for s4.
AddPaymentInput paymentOf(const QString &student, qint64 cents, const QDateTime &paidAt, const QString &receiver)
{
    AddPaymentInput input;
    input.studentId = student;
    input.enrollmentId = QStringLiteral("e-") + student;
    input.amountCents = cents;
    input.method = QStringLiteral("cash");
    input.paidAt = paidAt;
    input.receiverName = receiver;
    return input;
}

// The report pool's thread, held by tasks the test releases; whatever happens, it
// lets them go.
class HeldPool {
public:
    // Opens the gates before waiting, because a task still blocked on its gate would make
    // waitForDone hang. The wait is needed since the tasks use raw pointers into the vectors
    // below, which are destroyed right after. An extra permit on a gate already released does no
    // harm. Tests declare the pool after the environment, so it is emptied before the environment
    // goes.
    ~HeldPool()
    {
        for (auto &gate : m_gates)
            gate->release();
        financeReportPool().waitForDone();
    }
    // Queues a task that holds the thread until `release(index)`; returns the index.
    int hold()
    {
        m_gates.push_back(std::make_unique<QSemaphore>());
        m_started.push_back(std::make_unique<std::atomic<bool>>(false));
        // The task keeps plain pointers. They stay valid when a later hold makes the vectors grow,
        // because the vectors move the owning pointers and not the objects they point to.
        QSemaphore *gate = m_gates.back().get();
        std::atomic<bool> *started = m_started.back().get();
        financeReportPool().start([gate, started] {
            *started = true;
            gate->acquire();
            // Gives the permit back, so the gate stays open once it has been released.
            gate->release();
        });
        return int(m_gates.size()) - 1;
    }
    bool started(int index) const { return *m_started[std::size_t(index)]; }
    void release(int index) { m_gates[std::size_t(index)]->release(); }

private:
    std::vector<std::unique_ptr<QSemaphore>> m_gates;
    std::vector<std::unique_ptr<std::atomic<bool>>> m_started;
};

} // namespace

// Holds the pool twice to put the builds in a known order. The build for the first added payment
// waits behind the first gate, and the second gate is queued after it.
TEST(FinancePageTest, AReportOvertakenByANewerSnapshotIsNeverShown)
{
    FinanceEnv env;
    env.signIn({kRights[0], kRights[1]});
    seedFinanceBranch(env.database());
    FinancePage &page = env.open();
    ASSERT_TRUE(env.settled());
    const FinanceReport *seeded = page.report();
    auto &provider = env.scope->financeSnapshotProvider();
    // Waits on the provider and not on the page, because the page cannot get a new report while
    // the pool is held. The seed has 7 payments, so 8 and 9 stand for the first and the second
    // addition.
    auto snapshotHas = [&](qsizetype payments) {
        return waitUntil(
            [&] { return provider.value() && provider.value()->payments.size() == std::size_t(payments); });
    };

    HeldPool pool;
    const int first = pool.hold();
    await(env.database().addPayment(
        paymentOf(QStringLiteral("s1"), 7500, localTime(2027, 1, 10, 12), QStringLiteral("Ece Su"))));
    ASSERT_TRUE(snapshotHas(8));
    // Lets the page react to the snapshot with 8 payments, so that its build is in the queue
    // before the next write.
    drainEvents();
    await(env.database().addPayment(
        paymentOf(QStringLiteral("s4"), 2500, localTime(2027, 1, 10, 13), QStringLiteral("Ece Su"))));
    ASSERT_TRUE(snapshotHas(9));
    drainEvents();
    // The report of the first change is built while the second is already known.
    const int second = pool.hold();
    EXPECT_EQ(page.report(), seeded);
    pool.release(first);
    // The second task can start only when the pool's thread has finished what was queued before
    // it, so the overtaken build is over by then. The drain that follows would deliver its result,
    // and the page must still show the seeded report.
    ASSERT_TRUE(waitUntil([&] { return pool.started(second); }));
    drainEvents(5);
    EXPECT_EQ(page.report(), seeded);
    EXPECT_EQ(page.overview()->metricCard(0)->valueLabel()->text(), QStringLiteral("₺1.340,00"));

    pool.release(second);
    ASSERT_TRUE(waitUntil([&] { return page.report() != seeded; }));
    EXPECT_EQ(page.report()->snapshot(), *provider.value());
    // 1340 with the added 75 and 25 makes 1440. A figure of 1415 would mean that the overtaken
    // report was the one shown.
    EXPECT_EQ(page.overview()->metricCard(0)->valueLabel()->text(), QStringLiteral("₺1.440,00"));
}

// The content needs no data: it is built while the first report is still being made,
// in a turn of its own, and the report only fills it.
TEST(FinancePageTest, TheContentIsBuiltWhileTheFirstReportIsMade)
{
    FinanceEnv env;
    env.signIn({kRights[0], kRights[1]});
    seedFinanceBranch(env.database());
    HeldPool pool;
    // Held before the page is opened, so the first report cannot be finished while the content is
    // being built.
    const int held = pool.hold();
    FinancePage &page = env.open();
    auto &provider = env.scope->financeSnapshotProvider();
    ASSERT_TRUE(waitUntil([&] { return provider.hasData() && page.overview(); }));
    drainEvents(3);
    EXPECT_EQ(page.report(), nullptr);
    EXPECT_TRUE(child<QWidget>(&page, QStringLiteral("finance-loading"))->isVisible());
    EXPECT_FALSE(page.overview()->isVisible());
    // Remembers the addresses of both widgets. Finding the same ones after the report has arrived
    // shows that they were filled and not built a second time.
    const FinanceOverview *overview = page.overview();
    const FinanceFilterCard *filters = page.filterCard();

    pool.release(held);
    ASSERT_TRUE(env.settled());
    ASSERT_TRUE(waitUntil([&] { return page.overview()->isVisible(); }));
    EXPECT_EQ(page.overview(), overview);
    EXPECT_EQ(page.filterCard(), filters);
    EXPECT_EQ(page.overview()->metricCard(0)->valueLabel()->text(), QStringLiteral("₺1.340,00"));
}

// Changes written one after another without waiting: the page ends on the report of
// the last snapshot, with the figures a report built from it in full gives.
TEST(FinancePageTest, ChangesInQuickSuccessionEndOnTheLatestSnapshot)
{
    FinanceEnv env;
    env.signIn({kRights[0], kRights[1]});
    seedFinanceBranch(env.database());
    FinancePage &page = env.open();
    ASSERT_TRUE(env.settled());
    AppDatabase &database = env.database();
    using Change = std::function<QCoro::Task<>()>;
    const Change changes[] = {
        [&]() -> QCoro::Task<> {
            co_await database.addPayment(
                paymentOf(QStringLiteral("s2"), 4100, localTime(2027, 1, 3), QStringLiteral("Işıl Ak")));
        },
        [&]() -> QCoro::Task<> { co_await database.deletePayment(QStringLiteral("p-jan09")); },
        [&]() -> QCoro::Task<> {
            UpdatePaymentInput input;
            input.id = QStringLiteral("p-dec30");
            input.amountCents = 99000;
            input.method = QStringLiteral("card");
            input.paidAt = localTime(2027, 1, 2, 10);
            input.receiverName = QStringLiteral("Ali Veli");
            co_await database.updatePayment(input);
        },
        [&]() -> QCoro::Task<> {
            co_await database.addPayment(
                paymentOf(QStringLiteral("s1"), 100, localTime(2026, 11, 30, 23), QStringLiteral(" ")));
        },
    };
    for (const Change &change : changes) {
        // Calling the change starts its write, and one turn of the event loop lets the page react
        // in the middle of it. The writes themselves stay in order, but the page is never given
        // time to settle between them.
        auto task = change();
        drainEvents(1);
        await(std::move(task));
    }
    auto &provider = env.scope->financeSnapshotProvider();
    // The seven seeded payments with two added and one deleted make 8. Comparing the page's
    // snapshot with the provider's makes sure that the report has caught up with it.
    ASSERT_TRUE(waitUntil([&] {
        return page.report() && provider.value() && page.report()->snapshot() == *provider.value() &&
               provider.value()->payments.size() == 8;
    }));
    drainEvents();
    // Built from scratch as the reference. If the page's report was derived from an earlier one,
    // any trace of an old state in its receivers, search keys or monthly sums shows up as a
    // difference.
    const FinanceReport full(*provider.value());
    FinanceOverview *o = page.overview();
    EXPECT_EQ(o->metricCard(0)->valueLabel()->text(), financeMoney(full.totalCollectedCents()));
    // From 1340, adding 41 and 1 and taking away the deleted 300 gives 1082. The update raises
    // p-dec30 from 400 to 990, which adds another 590 and gives 1672.
    EXPECT_EQ(o->metricCard(0)->valueLabel()->text(), QStringLiteral("₺1.672,00"));
    EXPECT_EQ(o->metricCard(4)->valueLabel()->text(), financeMoney(full.advanceCents()));
    EXPECT_EQ(page.report()->receivers(), full.receivers());
    EXPECT_EQ(page.report()->paymentSearchKeys(), full.paymentSearchKeys());
    EXPECT_EQ(page.report()->monthlyCollectedCents(), full.monthlyCollectedCents());
}

// A page opened again shows the report the last one left at once. With nothing written
// meanwhile it is the current one: the snapshot it was made of comes back, nothing is read
// or built again. With a write meanwhile it shows until the report of the snapshot read
// anew replaces it.
TEST(FinancePageTest, APageOpenedAgainShowsTheLastReportAtOnceUntilANewerOneReplacesIt)
{
    FinanceEnv env;
    env.signIn({kRights[0], kRights[1]});
    seedFinanceBranch(env.database());
    env.open();
    ASSERT_TRUE(env.settled());
    // Holding the snapshot keeps its address in use, so finding an equal pointer later proves that
    // the same object came back and not a new one with the same content.
    std::shared_ptr<const FinanceSnapshot> first = env.scope->financeSnapshotProvider().value();
    const FinanceReport *seeded = env.page->report();
    auto &provider = env.scope->financeSnapshotProvider();
    // Destroys the window together with the page, clears the pointer that would otherwise dangle
    // and waits until the provider has let go of its data. Deferred deletions are posted by hand,
    // because a plain event drain does not reliably run them outside a running event loop.
    auto leave = [&] {
        env.window.reset();
        env.page = nullptr;
        ASSERT_TRUE(waitUntil([&] { return provider.isReleased(); }));
        // The stream it dropped goes, as the running event loop would have it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    auto totalShown = [&] { return env.page->overview()->metricCard(0)->valueLabel()->text(); };
    leave();
    EXPECT_FALSE(provider.value());

    FinancePage *again = &env.open();
    EXPECT_EQ(again->report(), seeded);
    ASSERT_TRUE(waitUntil([&] { return again->overview() && again->overview()->isVisible(); }));
    EXPECT_EQ(totalShown(), QStringLiteral("₺1.340,00"));
    EXPECT_EQ(provider.value(), first);
    drainEvents(5);
    // If the page had queued a needless build, it would end here and the next drain would deliver
    // it. The unchanged report after that shows that nothing was built again.
    financeReportPool().waitForDone();
    drainEvents();
    EXPECT_EQ(again->report(), seeded);
    EXPECT_EQ(provider.value(), first);
    // Gives up the test's own hold on the old snapshot, so that it does not keep it alive through
    // the second part.
    first.reset();

    leave();
    await(env.database().addPayment(
        paymentOf(QStringLiteral("s1"), 10000, localTime(2027, 1, 10, 12), QStringLiteral("Ece Su"))));
    // Held before the page opens for the third time, so the new report cannot arrive before the
    // old one has been seen on the page. The provider already has the new data at that point, and
    // the old total must still be shown.
    HeldPool pool;
    const int held = pool.hold();
    FinancePage *third = &env.open();
    EXPECT_EQ(third->report(), seeded);
    ASSERT_TRUE(waitUntil([&] { return third->overview() && third->overview()->isVisible(); }));
    EXPECT_EQ(totalShown(), QStringLiteral("₺1.340,00"));
    ASSERT_TRUE(waitUntil([&] { return provider.hasData(); }));
    drainEvents(3);
    EXPECT_EQ(third->report(), seeded);

    pool.release(held);
    ASSERT_TRUE(waitUntil([&] { return third->report() != seeded; }));
    EXPECT_EQ(third->report()->snapshot(), *provider.value());
    drainEvents();
    // The payment of 10000 cents written while no page was open adds 100 to the 1340 shown before.
    EXPECT_EQ(totalShown(), QStringLiteral("₺1.440,00"));
}
