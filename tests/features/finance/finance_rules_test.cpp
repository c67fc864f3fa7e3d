/*
 * Checks the finance rules that turn payments into dates, orders, texts and sums, calling the
 * functions directly without showing a widget. Small builders make payments, students and a
 * report, and table-driven cases compare each result with values worked out by hand. Amounts are
 * whole cents throughout, and the current day is passed in as an argument, so the results do not
 * depend on when the tests run. The report supplies the student names and the payments behind the
 * monthly totals, while the period's payments are passed separately.
 */
#include "core/database/store/finance_report.h"
#include "core/formatters/display_text.h"
#include "features/finance/finance_overview.h"
#include "features/finance/finance_view_state.h"
#include "features/finance/finance_widgets.h"

#include "finance_test_env.h"

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;

namespace {

// Receiver and method come last with defaults, so a case names them only where they matter: unless
// told otherwise, a payment is cash without a receiver.
db::Payment payment(const QString &id, const QString &student, qint64 cents, const QDateTime &paidAt,
                    const std::optional<QString> &receiver = std::nullopt,
                    const QString &method = QStringLiteral("cash"))
{
    db::Payment p;
    p.id = id;
    p.studentId = student;
    p.branchId = kFinanceBranch;
    p.amountCents = cents;
    p.method = method;
    p.paidAt = paidAt;
    p.receiverName = receiver;
    p.createdAt = p.updatedAt = paidAt;
    return p;
}

db::Student student(const QString &id, const QString &first, const QString &last)
{
    db::Student s;
    s.id = id;
    s.branchId = kFinanceBranch;
    s.firstName = first;
    s.lastName = last;
    s.isActive = true;
    return s;
}

// The three names hold Turkish letters, which gives the folding in the sort something to work on.
// An id outside s1 to s3, such as "ghost", has no name in this report.
FinanceReport reportOf(std::vector<db::Payment> payments)
{
    FinanceSnapshot snapshot;
    snapshot.branchId = kFinanceBranch;
    snapshot.students = {student(QStringLiteral("s1"), QStringLiteral("Ayşe"), QStringLiteral("Yılmaz")),
                         student(QStringLiteral("s2"), QStringLiteral("Işık"), QStringLiteral("Öztürk")),
                         student(QStringLiteral("s3"), QStringLiteral("Zeynep"), QStringLiteral("Çelik"))};
    snapshot.payments = std::move(payments);
    return FinanceReport(std::move(snapshot));
}

QStringList idsOf(const std::vector<db::Payment> &payments)
{
    QStringList ids;
    for (const db::Payment &p : payments)
        ids << p.id;
    return ids;
}

} // namespace

TEST(FinanceRulesTest, PeriodChipsGiveTheirDays)
{
    const std::vector<db::Payment> none;
    // Payments from 5 August 2026 (late at night in UTC, already the 5th here) to a future 15 February 2027.
    const std::vector<db::Payment> spread = {
        payment(QStringLiteral("a"), QStringLiteral("s1"), 100, localTime(2026, 12, 1)),
        payment(QStringLiteral("b"), QStringLiteral("s1"), 100, localTime(2027, 2, 15)),
        payment(QStringLiteral("c"), QStringLiteral("s1"), 100, QDateTime(QDate(2026, 8, 4), QTime(23, 30), Qt::UTC)),
    };
    // With its one payment before the current day, the range has to end today and not at the last
    // payment.
    const std::vector<db::Payment> past = {
        payment(QStringLiteral("a"), QStringLiteral("s1"), 100, localTime(2026, 12, 1))};
    // 10 January 2027 is a Sunday and the 11th a Monday, the two sides of a week's turn: on Sunday
    // the week reaches back to Monday the 4th, and on Monday it is a single day.
    const QDateTime sunday = localTime(2027, 1, 10, 14);
    const QDateTime monday = localTime(2027, 1, 11, 9);
    const QDateTime sundayAcrossYears = localTime(2027, 1, 3, 8);
    // Running periods end on the current day, while last month is a whole month: from 31 March it
    // is 1 to 28 February, even though February has no 31st. With no payments the range for all
    // dates shrinks to today; otherwise it starts at the earliest payment and ends at the later of
    // today and the last payment, here 15 February 2027.
    struct Case {
        FinancePeriodChip chip;
        QDateTime now;
        const std::vector<db::Payment> *payments;
        QDate start;
        QDate end;
    } cases[] = {
        {FinancePeriodChip::today, sunday, &none, QDate(2027, 1, 10), QDate(2027, 1, 10)},
        {FinancePeriodChip::thisWeek, sunday, &none, QDate(2027, 1, 4), QDate(2027, 1, 10)},
        {FinancePeriodChip::thisWeek, monday, &none, QDate(2027, 1, 11), QDate(2027, 1, 11)},
        {FinancePeriodChip::thisWeek, sundayAcrossYears, &none, QDate(2026, 12, 28), QDate(2027, 1, 3)},
        {FinancePeriodChip::thisMonth, sunday, &none, QDate(2027, 1, 1), QDate(2027, 1, 10)},
        {FinancePeriodChip::lastMonth, sunday, &none, QDate(2026, 12, 1), QDate(2026, 12, 31)},
        {FinancePeriodChip::lastMonth, localTime(2027, 3, 31), &none, QDate(2027, 2, 1), QDate(2027, 2, 28)},
        {FinancePeriodChip::thisYear, sunday, &none, QDate(2027, 1, 1), QDate(2027, 1, 10)},
        {FinancePeriodChip::allDates, sunday, &none, QDate(2027, 1, 10), QDate(2027, 1, 10)},
        {FinancePeriodChip::allDates, sunday, &spread, QDate(2026, 8, 5), QDate(2027, 2, 15)},
        {FinancePeriodChip::allDates, sunday, &past, QDate(2026, 12, 1), QDate(2027, 1, 10)},
    };
    for (const Case &c : cases) {
        const auto [start, end] = financePeriodFor(c.chip, c.now, *c.payments);
        EXPECT_EQ(start, c.start) << financePeriodChipLabel(c.chip).toStdString() << " "
                                  << c.now.toString().toStdString();
        EXPECT_EQ(end, c.end) << financePeriodChipLabel(c.chip).toStdString() << " " << c.now.toString().toStdString();
    }
}

TEST(FinanceRulesTest, PaymentsAreOrderedByTheChosenColumn)
{
    // Two payments share each instant and two share an amount, so the cases also reach the order
    // among equals.
    const QDateTime t1 = localTime(2027, 1, 5);
    const QDateTime t2 = localTime(2027, 1, 6);
    // Needed for the names alone: the payments to sort are passed separately and the report holds
    // none of them.
    const FinanceReport report = reportOf({});
    const std::vector<db::Payment> payments = {
        payment(QStringLiteral("p1"), QStringLiteral("s3"), 500, t1, QStringLiteral("Ömer")),
        payment(QStringLiteral("p2"), QStringLiteral("s2"), 700, t2, QStringLiteral("ali")),
        payment(QStringLiteral("p3"), QStringLiteral("s1"), 500, t2, std::nullopt),
        payment(QStringLiteral("p4"), QStringLiteral("ghost"), 900, t1, QStringLiteral("Can")),
    };
    // In the cases given both ways, descending is the exact reverse of ascending, ties included.
    // By amount, p1 and p3 both have 500 cents: p1 leads when ascending and p3 when descending. By
    // receiver, folding matters: "ali" comes before "Can", which plain character codes would put
    // first, and the payment without a receiver sorts as empty text.
    struct Case {
        int column;
        bool ascending;
        QStringList ids;
    } cases[] = {
        // Newest first; equal instants by id, reversed with the rest.
        {financeSort::date,
         false,
         {QStringLiteral("p3"), QStringLiteral("p2"), QStringLiteral("p4"), QStringLiteral("p1")}},
        {financeSort::date,
         true,
         {QStringLiteral("p1"), QStringLiteral("p4"), QStringLiteral("p2"), QStringLiteral("p3")}},
        // "", "ayse yilmaz", "isik ozturk", "zeynep celik": folded, the unnamed student first.
        {financeSort::student,
         true,
         {QStringLiteral("p4"), QStringLiteral("p3"), QStringLiteral("p2"), QStringLiteral("p1")}},
        {financeSort::student,
         false,
         {QStringLiteral("p1"), QStringLiteral("p2"), QStringLiteral("p3"), QStringLiteral("p4")}},
        {financeSort::amount,
         true,
         {QStringLiteral("p1"), QStringLiteral("p3"), QStringLiteral("p2"), QStringLiteral("p4")}},
        {financeSort::amount,
         false,
         {QStringLiteral("p4"), QStringLiteral("p2"), QStringLiteral("p3"), QStringLiteral("p1")}},
        // "", "ali", "can", "omer".
        {financeSort::receiver,
         true,
         {QStringLiteral("p3"), QStringLiteral("p2"), QStringLiteral("p4"), QStringLiteral("p1")}},
        // Columns without their own key order by instant.
        {2, false, {QStringLiteral("p3"), QStringLiteral("p2"), QStringLiteral("p4"), QStringLiteral("p1")}},
    };
    for (const Case &c : cases) {
        // Sorting works in place, so each case takes a fresh copy and starts from p1 to p4.
        std::vector<db::Payment> sorted = payments;
        sortFinancePayments(sorted, report, c.column, c.ascending);
        EXPECT_EQ(idsOf(sorted), c.ids) << c.column << (c.ascending ? " ascending" : " descending");
    }
}

TEST(FinanceRulesTest, FilterSummaryAndMethodLabels)
{
    const QDate a(2027, 1, 1), b(2027, 1, 10);
    // The method "all", a missing receiver and an empty search add nothing to the dates. A search
    // of two spaces is not empty and is kept untrimmed, which is why the second text ends in three
    // spaces.
    EXPECT_EQ(financeFilterSummary(a, b, QStringLiteral("all"), std::nullopt, QString()),
              QStringLiteral("01.01.2027 – 10.01.2027"));
    EXPECT_EQ(
        financeFilterSummary(a, b, QStringLiteral("eft_havale"), QStringLiteral("Mert Kaya"), QStringLiteral("  ")),
        QStringLiteral("01.01.2027 – 10.01.2027 • Havale / EFT • Mert Kaya • Arama:   "));
    // Three codes have labels of their own; an unknown one such as "cheque" is shown as it is
    // stored, and an empty one stays empty.
    const std::pair<const char *, const char *> labels[] = {
        {"cash", "Nakit"}, {"card", "Kredi Kartı"}, {"eft_havale", "Havale / EFT"}, {"cheque", "cheque"}, {"", ""}};
    for (const auto &[method, label] : labels)
        EXPECT_EQ(financeMethodLabel(QString::fromUtf8(method)), QString::fromUtf8(label)) << method;
}

TEST(FinanceRulesTest, OverviewComparesWithThePreviousPeriod)
{
    const FinanceReport report = reportOf({});
    const FinanceDateRange march(localTime(2027, 3, 1), localTime(2027, 3, 31));
    // Dates every payment 2 March, even those passed as the previous period. The comparison sums
    // the lists it is given, so the date does not move a payment from one side to the other.
    auto paymentsOf = [](std::initializer_list<qint64> amounts) {
        std::vector<db::Payment> out;
        int n = 0;
        for (qint64 cents : amounts)
            out.push_back(payment(QStringLiteral("p%1").arg(n++), QStringLiteral("s1"), cents, localTime(2027, 3, 2)));
        return out;
    };
    // First case: 25000 - 20000 = 5000 cents, and 5000 / 20000 is 25.0 percent. Second case: 20000
    // - 30000 = -10000, and -10000 / 30000 is -33.3 percent. With a previous total of zero there
    // is nothing to divide by, so a sentence replaces the percentage while the difference is still
    // given.
    struct Case {
        std::vector<db::Payment> period;
        std::vector<db::Payment> previous;
        QString difference;
        QString change;
    } cases[] = {
        {paymentsOf({15000, 10000}), paymentsOf({20000}), QStringLiteral("Fark: ₺50,00"),
         QStringLiteral("Değişim: %25.0")},
        {paymentsOf({20000}), paymentsOf({10000, 20000}), QStringLiteral("Fark: -₺100,00"),
         QStringLiteral("Değişim: %-33.3")},
        {paymentsOf({}), paymentsOf({}), QStringLiteral("Fark: ₺0,00"),
         QStringLiteral("Önceki dönemde tahsilat olmadığı için yüzde karşılaştırması yapılmaz.")},
        {paymentsOf({5000}), paymentsOf({}), QStringLiteral("Fark: ₺50,00"),
         QStringLiteral("Önceki dönemde tahsilat olmadığı için yüzde karşılaştırması yapılmaz.")},
    };
    for (const Case &c : cases) {
        const FinanceOverviewFigures f =
            financeOverviewFigures(report, c.period, c.previous, march, QDate(2027, 3, 31));
        EXPECT_EQ(f.differenceLine, c.difference);
        EXPECT_EQ(f.changeLine, c.change);
        // 31 days back from the last day of February.
        EXPECT_TRUE(f.previousLine.startsWith(QStringLiteral("29.01.2027 – 28.02.2027: ")))
            << f.previousLine.toStdString();
    }
    // The previous period is as long as the chosen one and ends the day before it, so for one day
    // both of its ends are 28 February.
    const FinanceDateRange oneDay(localTime(2027, 3, 1), localTime(2027, 3, 1));
    EXPECT_EQ(financeOverviewFigures(report, {}, {}, oneDay, QDate(2027, 3, 1)).previousLine,
              QStringLiteral("28.02.2027 – 28.02.2027: ₺0,00"));
}

TEST(FinanceRulesTest, OverviewSumsByMethodAndReceiverAndCoversSixMonths)
{
    // The last two payments sit on the final days of August and July, one just inside the six
    // months and one just outside. The receivers differ in their blanks to show how names are
    // grouped.
    const std::vector<db::Payment> all = {
        payment(QStringLiteral("p1"), QStringLiteral("s1"), 1000, localTime(2027, 1, 5), QStringLiteral("Mert"),
                QStringLiteral("cash")),
        payment(QStringLiteral("p2"), QStringLiteral("s1"), 3000, localTime(2027, 1, 6), QStringLiteral("  Mert "),
                QStringLiteral("card")),
        payment(QStringLiteral("p3"), QStringLiteral("s2"), 500, localTime(2027, 1, 7), QStringLiteral("   "),
                QStringLiteral("cheque")),
        payment(QStringLiteral("p4"), QStringLiteral("s2"), 700, localTime(2026, 8, 31), std::nullopt,
                QStringLiteral("cash")),
        payment(QStringLiteral("p5"), QStringLiteral("s2"), 9900, localTime(2026, 7, 31), std::nullopt),
    };
    const FinanceReport report = reportOf(all);
    // The first four, without p5: 1000 + 3000 + 500 + 700 = 5200.
    const std::vector<db::Payment> period(all.begin(), all.begin() + 4);
    const FinanceDateRange range(localTime(2026, 8, 1), localTime(2027, 1, 10));
    const FinanceOverviewFigures f = financeOverviewFigures(report, period, {}, range, QDate(2027, 1, 10));
    EXPECT_EQ(f.periodTotal, 5200);
    EXPECT_EQ(f.periodCount, 4);
    // Cash joins p1 and p4, 1000 + 700 = 1700. The unknown method keeps its raw code as its label.
    const FinanceAmounts methods = {
        {QStringLiteral("Nakit"), 1700}, {QStringLiteral("Kredi Kartı"), 3000}, {QStringLiteral("cheque"), 500}};
    EXPECT_EQ(f.byMethod, methods);
    // Blanks around a name are ignored, so "Mert" and "  Mert " add up to 4000. A receiver of
    // blanks and a missing one share the unnamed group, 500 + 700 = 1200.
    const FinanceAmounts receivers = {{QStringLiteral("Mert"), 4000}, {QStringLiteral("Belirtilmemiş"), 1200}};
    EXPECT_EQ(f.byReceiver, receivers);
    const FinanceAmounts largestFirst = {
        {QStringLiteral("Kredi Kartı"), 3000}, {QStringLiteral("Nakit"), 1700}, {QStringLiteral("cheque"), 500}};
    EXPECT_EQ(financeBreakdownOrder(methods), largestFirst);

    // In January the six months run from August of the previous year; July stays out.
    QStringList months;
    for (const auto &[month, total] : f.months)
        months << monthYearText(month) + QLatin1Char('=') + QString::number(total.value());
    // Months without payments stay in the list as 0, oldest first. January is 1000 + 3000 + 500 =
    // 4500.
    EXPECT_EQ(months,
              (QStringList{QStringLiteral("08.2026=700"), QStringLiteral("09.2026=0"), QStringLiteral("10.2026=0"),
                           QStringLiteral("11.2026=0"), QStringLiteral("12.2026=0"), QStringLiteral("01.2027=4500")}));
    // The scale is the largest of the six months. p5's 9900 would exceed it if July were counted.
    // With no payments it is 1, not 0.
    EXPECT_EQ(f.barScale, 4500);
    EXPECT_EQ(financeOverviewFigures(reportOf({}), {}, {}, range, QDate(2027, 1, 10)).barScale, 1);
}
