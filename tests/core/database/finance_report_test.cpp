/*
 * Checks what a FinanceReport derives from a FinanceSnapshot of a branch's students, plans,
 * payments and lesson marks: totals, filters, orders, planned dues and CSV text. The small fixture
 * can be worked out by hand, while two generated snapshots add ties and volume. Results are held
 * against literal values, golden files or a second computation done the plain way over the same
 * rows. The last test chains reports: a snapshot is copied, changed and sorted again, and a report
 * made from the previous one must answer like one made from the snapshot alone. Planned dues point
 * into the snapshot's rows, so a report must outlive them.
 */
#include "core/database/store/finance_report.h"
#include "core/database/store/touched_keys.h"

#include "core/finance/installment_schedule.h"
#include "core/support/errors.h"

#include "support/test_util.h"

#include <QTimeZone>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

using namespace kav;

namespace {

// Without a zone argument QDateTime takes local time, so days and months in the expected figures
// hold whatever zone the tests run in. The hour defaults to midnight, which is also how the tests
// give both ends of a date range.
QDateTime local(int year, int month, int day, int hour = 0, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute));
}

// A stored mark's day as the table layer reads it back: its UTC midnight in local time.
QDateTime utcMidnight(int year, int month, int day)
{
    // The instant stays the same, just its representation becomes local: at UTC+3 the mark of 3
    // February reads 03:00 on that date, at UTC-5 it reads 19:00 on 2 February. Marks therefore
    // don't come to the report as local midnights.
    return QDateTime(QDate(year, month, day), QTime(0, 0), QTimeZone::utc()).toLocalTime();
}

// A student that is not live gets both isActive false and a deletedAt. This row alone doesn't make
// a student count as current in the report: the tests pair live students with a StudentOverview
// and leave it out for archived ones.
db::Student student(const QString &id, const QString &first, const QString &last, bool live = true)
{
    db::Student s;
    s.id = id;
    s.branchId = QStringLiteral("b");
    s.firstName = first;
    s.lastName = last;
    s.phoneAreaCode = QStringLiteral("+90");
    s.isActive = live;
    s.registrationDate = local(2025, 1, 1);
    s.educationStatus = QStringLiteral("continuing");
    s.createdAt = s.updatedAt = local(2025, 1, 1);
    if (!live)
        s.deletedAt = local(2025, 2, 1);
    s.syncState = QStringLiteral("pending");
    return s;
}

// The two amounts are free inputs and are not derived from plans or payments, so a test can tell
// whether a figure comes from the overviews or was summed from the plans.
StudentOverview overview(const QString &id, qint64 due, qint64 balance)
{
    StudentOverview o;
    o.id = id;
    o.educationStatus = QStringLiteral("continuing");
    o.dueCents = due;
    o.balanceCents = balance;
    return o;
}

// Zero months makes an open-ended plan, and its price is then the price of one lesson day instead
// of the whole plan. An empty start leaves the plan without due dates. Setting deleted keeps the
// status as given, so a plan can be "active" and deleted at once, and whoever counts plans has to
// look at both.
db::Enrollment plan(const QString &id, const QString &studentId, qint64 months, qint64 price, qint64 deposit,
                    const std::optional<QDateTime> &start, const QString &status = QStringLiteral("active"),
                    bool deleted = false)
{
    db::Enrollment e;
    e.id = id;
    e.branchId = QStringLiteral("b");
    e.studentId = studentId;
    e.months = months;
    e.totalPriceCents = price;
    e.depositCents = deposit;
    e.startDate = start;
    e.totalHours = months * 24;
    e.monthlyHours = 24;
    e.status = status;
    e.createdAt = e.updatedAt = local(2025, 1, 1);
    if (deleted)
        e.deletedAt = local(2025, 2, 1);
    return e;
}

// The plan id, note, receiver and receipt may each be missing, which differs from being present
// but blank. The creation and update times follow paidAt, so a payment carries one instant
// throughout.
db::Payment payment(const QString &id, const QString &studentId, const std::optional<QString> &planId, qint64 amount,
                    const QString &method, const QDateTime &paidAt, const std::optional<QString> &note,
                    const std::optional<QString> &receiver, const std::optional<QString> &receipt)
{
    db::Payment p;
    p.id = id;
    p.studentId = studentId;
    p.enrollmentId = planId;
    p.branchId = QStringLiteral("b");
    p.amountCents = amount;
    p.method = method;
    p.paidAt = paidAt;
    p.note = note;
    p.receiverName = receiver;
    p.receiptNo = receipt;
    p.createdAt = p.updatedAt = paidAt;
    return p;
}

OpenPlanMark mark(const QString &planId, const QDateTime &day, qint64 hours)
{
    return {planId, day, hours};
}

// A typed empty optional, since a bare std::nullopt could not stand beside a QString optional in
// the conditional expressions further down.
const std::optional<QString> none;
// The result holds a value even for "" or blanks, which lets a test tell a blank text from a
// missing one.
std::optional<QString> text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Ayşe (st1) and Mehmet (st2) are live; Can Er (st3) is archived; a payment of a
// student id without any row ("ghost") is in the branch's payments as well.
FinanceSnapshot fixtureSnapshot()
{
    // The payments are listed newest first, from 5 March back to 5 January, and the filter tests
    // expect their results in that same order.
    FinanceSnapshot s;
    s.branchId = QStringLiteral("b");
    // The blanks in " Can" and "Er " sit at the outer ends of the joined name, so trimming the
    // whole name once gives "Can Er".
    s.students = {student(QStringLiteral("st1"), QStringLiteral("Ayşe"), QStringLiteral("Yılmaz")),
                  student(QStringLiteral("st2"), QStringLiteral("Mehmet"), QStringLiteral("Öztürk")),
                  student(QStringLiteral("st3"), QStringLiteral(" Can"), QStringLiteral("Er "), false)};
    // st3 has no overview, which is what makes it archived for the report. st4 is the reverse
    // case, an overview without a student row.
    s.overviews = {overview(QStringLiteral("st1"), 11500, 64000), overview(QStringLiteral("st2"), 0, 0),
                   overview(QStringLiteral("st4"), 0, 0)};
    s.enrollments = {
        // 900 lira over 3 months from 31 January, 60 deposit.
        plan(QStringLiteral("e1"), QStringLiteral("st1"), 3, 90000, 6000, local(2025, 1, 31)),
        // Open-ended at 250 lira a lesson day.
        plan(QStringLiteral("e2"), QStringLiteral("st2"), 0, 25000, 0, local(2025, 1, 15)),
        // No start date: its open amount is unscheduled.
        plan(QStringLiteral("e3"), QStringLiteral("st2"), 2, 40000, 0, std::nullopt),
        plan(QStringLiteral("e4"), QStringLiteral("st1"), 2, 50000, 0, local(2025, 1, 10), QStringLiteral("cancelled")),
        plan(QStringLiteral("e5"), QStringLiteral("st3"), 1, 30000, 0, local(2025, 1, 5)),
        plan(QStringLiteral("e6"), QStringLiteral("st1"), 1, 70000, 0, local(2025, 1, 5), QStringLiteral("active"),
             true),
        // Paid beyond its price.
        plan(QStringLiteral("e7"), QStringLiteral("st2"), 1, 10000, 0, local(2025, 2, 10), QStringLiteral("completed")),
        plan(QStringLiteral("e8"), QStringLiteral("st2"), 2, 20000, 0, local(2025, 2, 15)),
    };
    s.payments = {
        payment(QStringLiteral("p01"), QStringLiteral("st1"), QStringLiteral("e1"), 20000, QStringLiteral("cash"),
                local(2025, 3, 5, 10), text("Mart ÖDEME"), text(" Selin Hoca "), text("A-17")),
        payment(QStringLiteral("p02"), QStringLiteral("st2"), QStringLiteral("e2"), 70000, QStringLiteral("card"),
                local(2025, 3, 1), none, text("Ahmet"), none),
        payment(QStringLiteral("p03"), QStringLiteral("st2"), QStringLiteral("e7"), 15000, QStringLiteral("eft_havale"),
                local(2025, 2, 28, 23, 59), text("=HYPERLINK(\"x\")"), text("ahmet"), text("=1")),
        payment(QStringLiteral("p04"), QStringLiteral("st1"), QStringLiteral("e4"), 10000, QStringLiteral("havale"),
                local(2025, 2, 15, 12), text("İade; \"kısmi\""), none, none),
        payment(QStringLiteral("p05"), QStringLiteral("st2"), QStringLiteral("e3"), 10005, QStringLiteral("cash"),
                local(2025, 2, 10, 9), none, none, none),
        payment(QStringLiteral("p06"), QStringLiteral("st1"), QStringLiteral("e1"), 6000, QStringLiteral("cash"),
                local(2025, 1, 31, 9), kDepositPaymentNote, text("Sistem"), none),
        payment(QStringLiteral("p07"), QStringLiteral("ghost"), none, -500, QStringLiteral("cash"),
                local(2025, 1, 20, 14), none, text("  "), none),
        payment(QStringLiteral("p08"), QStringLiteral("st3"), QStringLiteral("e5"), 3000, QStringLiteral("cash"),
                local(2025, 1, 5, 16), text("Eski kayıt"), none, none),
    };
    // The marks of e2 cover the ways a lesson day can go wrong: two marks on one day must price it
    // once, and a mark of 0 hours must not price its day. The mark of e7 is on a plan with a fixed
    // price and so must not change what that plan costs.
    s.attendance = {
        mark(QStringLiteral("e2"), utcMidnight(2025, 2, 3), 3),
        mark(QStringLiteral("e2"), utcMidnight(2025, 2, 3), 2),
        mark(QStringLiteral("e2"), utcMidnight(2025, 2, 4), 0),
        mark(QStringLiteral("e2"), utcMidnight(2025, 2, 5), 3),
        // A pulled mark with a plain time stamp: keyed by its local date, the same day.
        mark(QStringLiteral("e2"), local(2025, 2, 5, 10), 3),
        mark(QStringLiteral("e7"), utcMidnight(2025, 2, 11), 3),
    };
    return s;
}

// Reduces rows to their ids in order, so a failed comparison prints a short list and checks the
// sequence as well as the set.
QStringList ids(const FinancePayments &payments)
{
    QStringList out;
    for (const auto &p : payments)
        out << p.id;
    return out;
}

} // namespace

TEST(FinanceReport, ComputesTheFiguresOfTheSnapshot)
{
    const FinanceReport report(fixtureSnapshot());

    // The three entries are the overviews st1, st2 and st4. The names come from the student rows
    // instead, which is why the archived st3 still has one below.
    EXPECT_EQ(report.studentById().size(), 3);
    EXPECT_EQ(report.studentNames().value(QStringLiteral("st1")), QStringLiteral("Ayşe Yılmaz"));
    EXPECT_EQ(report.studentNames().value(QStringLiteral("st3")), QStringLiteral("Can Er"));
    // The lookup by id holds all eight plans, including the cancelled, the deleted and the
    // archived student's; the counted ones are narrowed down later in the collected and due maps.
    EXPECT_EQ(report.enrollmentById().size(), 8);
    // Names are kept as written and sorted by character code: the space comes before "A", capitals
    // before small letters. "Ahmet" and "ahmet" stay two receivers, the blank one of p07 is left
    // out, and "Ahmet" would appear once however many payments named it.
    EXPECT_EQ(report.receivers(), (QStringList{QStringLiteral(" Selin Hoca "), QStringLiteral("Ahmet"),
                                               QStringLiteral("Sistem"), QStringLiteral("ahmet")}));

    // Every payment counts: the deposit, the cancelled plan's, the archived
    // student's and the one of an unknown student (a refund of 5 lira).
    EXPECT_EQ(report.totalCollectedCents(), 20000 + 70000 + 15000 + 10000 + 10005 + 6000 - 500 + 3000);
    // A month's key is year * 12 + month with months counted from 1, so January 2025 is 2025 * 12
    // + 1 = 24301 and December 2024 is 24300. Keys of neighbouring months are thus neighbours
    // across a year's end, and the map runs in calendar order.
    const QMap<int, qint64> monthly{
        {2025 * 12 + 1, 6000 - 500 + 3000}, {2025 * 12 + 2, 15000 + 10000 + 10005}, {2025 * 12 + 3, 20000 + 70000}};
    EXPECT_EQ(report.monthlyCollectedCents(), monthly);

    // e1: 60 deposit + 200 paid (the deposit payment is not paid again) against 900.
    // e2: two lesson days (3 February twice, 4 February had 0 hours, 5 February
    //     twice): 500 priced, 700 collected, 200 in advance.
    // e3: 100,05 of 400. e7: 150 of 100, 50 in advance. e8: nothing of 200.
    const QHash<QString, qint64> collected{{QStringLiteral("e1"), 26000},
                                           {QStringLiteral("e2"), 70000},
                                           {QStringLiteral("e3"), 10005},
                                           {QStringLiteral("e7"), 15000},
                                           {QStringLiteral("e8"), 0}};
    // The due amount stops at zero instead of turning negative: e2 is 20000 ahead and e7 5000
    // ahead, and those surpluses show up in the advance figure. The cancelled e4, the archived
    // student's e5 and the deleted e6 have no entry at all, which is different from an entry of 0.
    const QHash<QString, qint64> due{{QStringLiteral("e1"), 64000},
                                     {QStringLiteral("e2"), 0},
                                     {QStringLiteral("e3"), 29995},
                                     {QStringLiteral("e7"), 0},
                                     {QStringLiteral("e8"), 20000}};
    EXPECT_EQ(report.collectedByEnrollment(), collected);
    EXPECT_EQ(report.dueByEnrollment(), due);
    EXPECT_EQ(report.advanceCents(), 20000 + 5000);
    EXPECT_EQ(report.studentsWithPlans(), (QSet<QString>{QStringLiteral("st1"), QStringLiteral("st2")}));
    // This is the open part of e3, 40000 - 10005, which has no start date to hang instalments on.
    // The open amounts of e1 and e8 have dates and stay out.
    EXPECT_EQ(report.unscheduledCents(), 29995);

    // These three come from the overviews: st1 alone has something due, 11500, and a balance of
    // 64000. The plans' own due amounts would add up to 64000 + 29995 + 20000 = 113995, so the
    // outstanding figure is not their sum.
    EXPECT_EQ(report.debtorCount(), 1);
    EXPECT_EQ(report.attendanceDueCents(), 11500);
    EXPECT_EQ(report.outstandingCents(), 64000);

    EXPECT_FALSE(report.isArchived(QStringLiteral("st1")));
    EXPECT_TRUE(report.isArchived(QStringLiteral("st3")));
    // An id that nothing in the snapshot describes counts as archived, since the test is whether
    // an overview exists.
    EXPECT_TRUE(report.isArchived(QStringLiteral("ghost")));

    // The key joins name, receipt, note and receiver with single blanks, then folds and trims. The
    // two blanks before "selin" are the joining one and the one " Selin Hoca " starts with; the
    // blank at its end is trimmed away because it closes the whole text.
    EXPECT_EQ(report.paymentSearchKeys().value(QStringLiteral("p01")),
              QStringLiteral("ayse yilmaz a-17 mart odeme  selin hoca"));
    // The student is unknown, receipt and note are missing and the receiver is blank, so nothing
    // but blanks is joined and the trimmed key is empty.
    EXPECT_EQ(report.paymentSearchKeys().value(QStringLiteral("p07")), QString());
}

TEST(FinanceReport, OpenEndedPlanWithoutLessonsOwesNothing)
{
    FinanceSnapshot s = fixtureSnapshot();
    // With no lesson days e2 is priced at 0 * 25000, so the 70000 paid for it is entirely ahead.
    // The 5000 from e7 stays, because a plan with a fixed number of months doesn't depend on
    // marks.
    s.attendance.clear();
    const FinanceReport report(s);
    EXPECT_EQ(report.dueByEnrollment().value(QStringLiteral("e2")), 0);
    // Everything collected for it is an advance.
    EXPECT_EQ(report.advanceCents(), 70000 + 5000);
}

TEST(FinanceReport, FiltersPayments)
{
    const FinanceReport report(fixtureSnapshot());
    const FinanceDateRange all(local(2025, 1, 1), local(2025, 3, 31));
    const FinanceDateRange march(local(2025, 3, 1), local(2025, 3, 31));
    // The last date counts as a whole day although it is given as midnight: p03 at 23:59 on 28
    // February is inside, while p02 at 00:00 on 1 March is outside.
    const FinanceDateRange february(local(2025, 2, 1), local(2025, 2, 28));
    // The receiver is matched exactly, with blanks and letter case, whereas the search text is
    // folded first. "AYŞE" therefore finds "Ayşe" in the search, but "Selin Hoca" as a receiver
    // doesn't find " Selin Hoca ". A missing method or receiver and a blank search leave that
    // filter open.
    const struct {
        const char *name;
        std::optional<QString> method;
        QString search;
        FinanceDateRange range;
        std::optional<QString> receiver;
        QStringList expected;
    } cases[] = {
        {"march", none, {}, march, none, {"p01", "p02"}},
        {"february ends at midnight", none, {}, february, none, {"p03", "p04", "p05"}},
        {"cash", QStringLiteral("cash"), {}, all, none, {"p01", "p05", "p06", "p07", "p08"}},
        {"receiver as written", none, {}, all, QStringLiteral(" Selin Hoca "), {"p01"}},
        {"receiver trimmed is another name", none, {}, all, QStringLiteral("Selin Hoca"), {}},
        {"receiver letter case", none, {}, all, QStringLiteral("ahmet"), {"p03"}},
        {"folded note", none, QStringLiteral("odeme"), all, none, {"p01"}},
        {"blank search",
         none,
         QStringLiteral("   "),
         all,
         none,
         {"p01", "p02", "p03", "p04", "p05", "p06", "p07", "p08"}},
        {"student name", none, QStringLiteral("AYŞE"), all, none, {"p01", "p04", "p06"}},
        {"receipt", none, QStringLiteral("a-17"), all, none, {"p01"}},
        {"all filters", QStringLiteral("card"), QStringLiteral("öztürk"), march, QStringLiteral("Ahmet"), {"p02"}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        EXPECT_EQ(ids(report.filterPayments(tc.method, tc.search, tc.range, tc.receiver)), tc.expected);
    }
}

TEST(FinanceReport, PlannedDuesAreTheUnpaidInstalmentsEarliestFirst)
{
    // The report is a named local because the dues hold pointers into its snapshot; copying the
    // list, as the next line does, copies those pointers and not the rows.
    const FinanceReport report(fixtureSnapshot());
    const auto dues = report.plannedDues();
    // e1: 300 a month, 260 received fills the first instalment up to 40 short;
    // e8: 100 a month, nothing received. e2 (open-ended), e3 (no start), e7 (paid),
    // e4 (cancelled), e5 (archived) and e6 (deleted) have none.
    const struct {
        const char *plan;
        QDate due;
        qint64 amount;
    } expected[] = {
        {"e1", {2025, 1, 31}, 4000},  {"e8", {2025, 2, 15}, 10000}, {"e1", {2025, 2, 28}, 30000},
        {"e8", {2025, 3, 15}, 10000}, {"e1", {2025, 3, 31}, 30000},
    };
    // The sizes are asserted first because the loop indexes the expected table by the position in
    // dues.
    ASSERT_EQ(dues.size(), std::size(expected));
    for (size_t i = 0; i < dues.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dues[i].enrollment->id, QString::fromLatin1(expected[i].plan));
        EXPECT_EQ(dues[i].student->id, dues[i].enrollment->studentId);
        // A due date is the local midnight of its day. A month without the start's day uses its
        // last one, so the plan from 31 January falls due on 28 February and is back on the 31st
        // in March.
        EXPECT_EQ(dues[i].dueDate, QDateTime(expected[i].due, QTime(0, 0)));
        EXPECT_EQ(dues[i].openCents, expected[i].amount);
    }
}

namespace {

// "plan student yyyy-MM-dd cents" of each instalment, derived the plain way: every counted
// plan's schedule with copies of its rows, then sorted by due date, equal dates as listed.
QStringList plainDues(const FinanceReport &report)
{
    // Holds whole copies of the student and plan, unlike the report's entries, so the derivation
    // shares no pointers with what it checks.
    struct Due {
        StudentOverview student;
        db::Enrollment plan;
        QDateTime dueDate;
        qint64 open;
    };
    std::vector<Due> dues;
    for (const db::Enrollment &plan : report.snapshot().enrollments) {
        // value() gives 0 for a missing plan, so the contains() test below states that uncounted
        // plans are left out and the due test drops the paid ones. Plans without a start or with
        // zero months have no schedule to lay out.
        const qint64 due = report.dueByEnrollment().value(plan.id);
        if (!report.dueByEnrollment().contains(plan.id) || due < 1 || !plan.startDate || plan.months < 1)
            continue;
        const StudentOverview student = report.studentById().value(plan.studentId);
        // What has been collected is spread over the instalments from the first on, so the
        // schedule needs the total received and not the single payments. An instalment is listed
        // when at least one cent of it is open, with just the open part as its amount.
        for (const InstallmentSummary &i :
             installmentSchedule({int(plan.months), report.collectedByEnrollment().value(plan.id),
                                  plan.startDate->toLocalTime().date(), plan.totalPriceCents}))
            if (i.amountCents() - i.paidCents() >= 1)
                dues.push_back({student, plan, QDateTime(i.dueDate(), QTime(0, 0)), i.amountCents() - i.paidCents()});
    }
    // Stability matters because many plans share a due date: equal dates must stay in the order of
    // the plans in the snapshot, which std::sort would not promise.
    std::stable_sort(dues.begin(), dues.end(), [](const Due &a, const Due &b) { return a.dueDate < b.dueDate; });
    QStringList out;
    for (const Due &d : dues)
        out << QStringLiteral("%1 %2 %3 %4").arg(d.plan.id, d.student.id, d.dueDate.toString(Qt::ISODate)).arg(d.open);
    return out;
}

// Writes the report's dues in the same form as plainDues, so the two lists compare as text. The
// ids and the date go in with one arg() call, so a percent sign inside an id is not taken for a
// place marker; the amount then fills the marker left.
QStringList duesOf(const std::vector<FinancePlannedDue> &dues)
{
    QStringList out;
    for (const FinancePlannedDue &d : dues)
        out << QStringLiteral("%1 %2 %3 %4")
                   .arg(d.enrollment->id, d.student->id, d.dueDate.toString(Qt::ISODate))
                   .arg(d.openCents);
    return out;
}

// The fixture and many more plans whose instalments fall on the same days (starts on
// the 28th to the 31st meet at February's end), some partly paid, listed out of order.
FinanceSnapshot manyPlansSnapshot()
{
    FinanceSnapshot s = fixtureSnapshot();
    for (int i = 0; i < 60; ++i) {
        // Two digits keep the ids equally long, m00 to m59, with the plan and payment ids built
        // from them.
        const QString id = QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0'));
        s.students.push_back(student(id, QStringLiteral("Ad%1").arg(i), QStringLiteral("Soyad")));
        // Every seventh student is archived: no overview, so their plans are not counted.
        if (i % 7 != 3)
            s.overviews.push_back(overview(id, 0, 1000));
        // The day runs through 28, 29, 30 and 31, and the start months picked below have 31 days,
        // so QDate accepts each combination. Starts on 28 and 31 January then both fall due on 28
        // February, giving the ties that the sort has to keep in order.
        const int day = 28 + (i * 5) % 4;
        const int months31[] = {1, 3, 5, 7, 8};
        const QDateTime start = local(2025, months31[(i * 3) % 5], day);
        // Lengths run from one to six months and prices differ by 37 cents from plan to plan, so
        // many totals don't divide evenly by their months and the rounding of instalments is
        // compared too.
        s.enrollments.push_back(plan(QStringLiteral("e-") + id, id, 1 + i % 6, 10000 + 37 * i, 0, start,
                                     i % 11 == 5 ? QStringLiteral("completed") : QStringLiteral("active")));
        // Every third plan has a payment, which can reach past the first instalment: m09 owes
        // 10333 over 4 months, about 2583 each, and its 3409 pays the first and part of the
        // second.
        if (i % 3 == 0)
            s.payments.push_back(payment(QStringLiteral("pm-") + id, id, QStringLiteral("e-") + id, 2500 + 101 * i,
                                         QStringLiteral("cash"), local(2025, 1, 20, 10), none, none, none));
    }
    // The eight fixture plans keep their places and the generated ones are turned round, so e-m59
    // comes before e-m00. Dues on one day must follow this listing; an order by id would show up
    // as a difference.
    std::reverse(s.enrollments.begin() + 8, s.enrollments.end());
    return s;
}

} // namespace

TEST(FinanceReport, PlannedDuesAgreeWithThePlainDerivationAndPointIntoTheSnapshot)
{
    const FinanceReport report(manyPlansSnapshot());
    const std::vector<FinancePlannedDue> &dues = report.plannedDues();
    // Guards against two short or empty lists agreeing by accident. The generated plans of current
    // students span 174 months, and the payments close a few of their instalments.
    ASSERT_GT(dues.size(), 150u);
    EXPECT_EQ(duesOf(dues), plainDues(report));

    // No row is copied: each instalment names the snapshot's own overview and plan, and a
    // copy of the report lists the same rows.
    const auto &overviews = report.snapshot().overviews;
    const auto &plans = report.snapshot().enrollments;
    for (const FinancePlannedDue &due : dues) {
        // Checks that the pointer lies inside the overviews' own storage; a pointer to a row
        // copied elsewhere would fall outside this span.
        EXPECT_TRUE(due.student >= overviews.data() && due.student < overviews.data() + overviews.size());
        EXPECT_TRUE(due.enrollment >= plans.data() && due.enrollment < plans.data() + plans.size());
        EXPECT_EQ(due.student->id, due.enrollment->studentId);
    }
    // The copy must share the snapshot of its source: if it had copied the rows, its pointers
    // would either differ from these or refer to another report's rows. The line after it shows
    // that plannedDues() returns one stored list and doesn't build a new one per call.
    const FinanceReport copy = report;
    EXPECT_EQ(copy.plannedDues().front().student, dues.front().student);
    EXPECT_EQ(&report.plannedDues(), &dues);
}

TEST(FinanceReport, CsvMatchesTheGoldenBytes)
{
    const FinanceReport report(fixtureSnapshot());
    // The fixture puts semicolons, quotes, line-leading equals signs and Turkish letters through
    // the writer, so the golden file settles how such cells come out. The names go in separately,
    // by student id, as payments carry just the id.
    const QByteArray csv = financePaymentsCsv(report.snapshot().payments.rows(), report.studentNames()).toUtf8();
    // The text starts with the UTF-8 byte order mark, and rows are separated by line ends, not
    // closed by them, so the last row has none. Both are checked apart from the golden file to
    // make a failure easier to read.
    EXPECT_TRUE(csv.startsWith("\xEF\xBB\xBF"));
    EXPECT_FALSE(csv.endsWith("\r\n"));
    EXPECT_EQ(csv, test::readFixture(QStringLiteral("finance/payments.csv")));

    // Only the header for no payments.
    EXPECT_EQ(financePaymentsCsv({}, {}).toUtf8(), test::readFixture(QStringLiteral("finance/empty.csv")));
}

TEST(FinanceReport, CsvFileNameCarriesTheLocalTime)
{
    // The time part is hour, minute and second without separators, then milliseconds padded to
    // three digits: 9:07:03.045 becomes 090703_045.
    const QDateTime at(QDate(2025, 3, 5), QTime(9, 7, 3, 45));
    EXPECT_EQ(financeCsvFileName(at), QStringLiteral("finans_raporu_2025-03-05_090703_045.csv"));
    // The same instant given in UTC must produce the same name, so the function has to convert to
    // local time before formatting.
    EXPECT_EQ(financeCsvFileName(at.toUTC()), QStringLiteral("finans_raporu_2025-03-05_090703_045.csv"));
}

namespace {

// The search folding spelled out step by step, one whole-text pass per step.
QString foldedStepByStep(const QString &text)
{
    QString folded = text;
    // The dotted capital has to go before lower-casing, which would turn it into an "i" followed
    // by a combining dot that no typed search contains.
    folded.replace(QChar(0x0130), QLatin1Char('i'));
    folded.replace(QLatin1Char('I'), QLatin1Char('i'));
    folded = folded.toLower();
    // With the dotless i mapped here as well, the four Turkish i's end as one letter: "IŞIK",
    // "ışık" and "isik" all fold to "isik".
    for (const auto &[from, to] :
         {std::pair{u'ı', 'i'}, {u'ş', 's'}, {u'ğ', 'g'}, {u'ü', 'u'}, {u'ö', 'o'}, {u'ç', 'c'}})
        folded.replace(QChar(from), QLatin1Char(to));
    // Trimming removes blanks at the ends, the no-break space among them, and leaves inner ones
    // alone, so doubled blanks inside a text stay doubled in the key.
    return folded.trimmed();
}

// What the report gathers from the payments, computed the plain way: one map
// operation and one whole-text fold per payment.
struct PlainPaymentFigures {
    QStringList receivers;
    QHash<QString, QString> searchKeys;
    QMap<int, qint64> monthly;
    qint64 total = 0;
    QHash<QString, qint64> collected;
    QHash<QString, QString> names;

    // Names and overviews are gathered before the payments are walked because the search keys need
    // the names; the collected amounts come last because they need the sums per plan.
    explicit PlainPaymentFigures(const FinanceSnapshot &s)
    {
        for (const db::Student &student : s.students)
            names.insert(student.id, (student.firstName + QLatin1Char(' ') + student.lastName).trimmed());
        QHash<QString, StudentOverview> overviews;
        for (const StudentOverview &o : s.overviews)
            overviews.insert(o.id, o);
        QSet<QString> distinct;
        QHash<QString, qint64> paid;
        for (const db::Payment &p : s.payments) {
            // The trimmed text decides whether the receiver counts, but the text as written goes
            // into the set, so "Ahmet" and "AHMET " are two entries.
            if (p.receiverName && !p.receiverName->trimmed().isEmpty())
                distinct.insert(*p.receiverName);
            total += p.amountCents;
            const QDate day = p.paidAt.toLocalTime().date();
            // operator[] creates the month even for an amount of 0, so a month with nothing but a
            // zero payment is still listed.
            monthly[day.year() * 12 + day.month()] += p.amountCents;
            searchKeys.insert(
                p.id, foldedStepByStep(QStringList{names.value(p.studentId), p.receiptNo.value_or(QString()),
                                                   p.note.value_or(QString()), p.receiverName.value_or(QString())}
                                           .join(QLatin1Char(' '))));
            // A deposit payment is left out here because the plan's depositCents already contains
            // it; for e1 that gives 6000 + 20000 and not 32000. A missing note compares as
            // different from the deposit note, so such a payment counts. The overall and monthly
            // totals above include deposits.
            if (p.enrollmentId && p.note != kDepositPaymentNote)
                paid[*p.enrollmentId] += p.amountCents;
        }
        receivers = QStringList(distinct.begin(), distinct.end());
        std::sort(receivers.begin(), receivers.end());
        // A plan counts when it is not deleted, is active or completed, and its student has an
        // overview. Counted plans without payments get an entry with their deposit alone, which
        // may be 0.
        for (const db::Enrollment &e : s.enrollments)
            if (!e.deletedAt && (e.status == QLatin1String("active") || e.status == QLatin1String("completed")) &&
                overviews.contains(e.studentId))
                collected.insert(e.id, e.depositCents + paid.value(e.id));
    }

    // The payments in the range whose plain key contains the plainly folded text.
    QStringList matching(const FinanceSnapshot &s, const QString &search, const FinanceDateRange &range) const
    {
        const QString folded = foldedStepByStep(search);
        QStringList out;
        for (const db::Payment &p : s.payments)
            if (range.contains(p.paidAt) && searchKeys.value(p.id).contains(folded))
                out << p.id;
        return out;
    }

    // The same payments ordered by the key, compared afresh each time; equal keys by id.
    QStringList ordered(const FinanceSnapshot &s, const QString &search, const FinanceDateRange &range,
                        FinancePaymentOrder order) const
    {
        std::vector<db::Payment> rows;
        for (const db::Payment &p : s.payments)
            if (range.contains(p.paidAt) && searchKeys.value(p.id).contains(foldedStepByStep(search)))
                rows.push_back(p);
        // Returns a negative, zero or positive result for the chosen key alone and leaves ties to
        // the caller. Names and receivers are compared in folded form, and a missing receiver
        // compares as an empty text, ahead of named ones when ascending.
        auto compare = [&](const db::Payment &a, const db::Payment &b) {
            switch (order.key) {
            case FinancePaymentKey::paidAt:
                return a.paidAt < b.paidAt ? -1 : b.paidAt < a.paidAt ? 1 : 0;
            case FinancePaymentKey::amount:
                return a.amountCents < b.amountCents ? -1 : b.amountCents < a.amountCents ? 1 : 0;
            case FinancePaymentKey::studentName:
                return foldedStepByStep(names.value(a.studentId)).compare(foldedStepByStep(names.value(b.studentId)));
            case FinancePaymentKey::receiverName:
                return foldedStepByStep(a.receiverName.value_or(QString()))
                    .compare(foldedStepByStep(b.receiverName.value_or(QString())));
            }
            return 0;
        };
        std::sort(rows.begin(), rows.end(), [&](const db::Payment &a, const db::Payment &b) {
            int cmp = compare(a, b);
            // Ties go to the id, and the direction is applied after that. Descending is therefore
            // the exact reverse of ascending, with equal keys in falling id order, and distinct
            // ids leave no two rows equal, so std::sort gives one possible result.
            if (cmp == 0)
                cmp = a.id.compare(b.id);
            return order.ascending ? cmp < 0 : cmp > 0;
        });
        return ids(rows);
    }
};

// Letters whose folding is easy to get wrong: capitals of both i's, Turkish capitals,
// a supplementary letter, the Kelvin sign, capital sharp s, final sigma, blanks of
// other kinds around the text.
const QString kAwkward = QString::fromUtf8("\t IŞIK İLKER ığüşöç ĞÜŞÖÇ \U00010400 \u212A \u1E9E ΣΑΣ\u00A0");

} // namespace

TEST(FinanceReport, FoldingMatchesTheStepByStepRule)
{
    // A null text, a text of blanks and a letter beyond the first plane before a name cover the
    // ends of the range, where a folding done in one pass could slip in length or position.
    for (const QString &text : {QString(), QStringLiteral("   "), kAwkward, QStringLiteral("Mart ÖDEME"),
                                QString::fromUtf8("İade; \"kısmi\""), QString::fromUtf8("\U0001F600 Ayşe")})
        EXPECT_EQ(financeSearchKey(text), foldedStepByStep(text)) << text.toStdString();
}

// Each row changes the fixture's snapshot the way a store change would; the report of
// the result must agree with the plain computation.
TEST(FinanceReport, AgreesWithThePlainComputationOverChanges)
{
    // The payments are changed as a list of their own, then put in the snapshot.
    using Change = std::function<void(FinanceSnapshot &, std::vector<db::Payment> &)>;
    const struct {
        const char *what;
        Change change;
    } rows[] = {
        {"as seeded", [](FinanceSnapshot &, std::vector<db::Payment> &) {}},
        {"no payments", [](FinanceSnapshot &s, std::vector<db::Payment> &p) { p.clear(); }},
        {"a payment added in a month of its own",
         [](FinanceSnapshot &s, std::vector<db::Payment> &p) {
             // The amount is 0, so the total stays as it was while June must still appear among
             // the months with 0. Putting it first keeps the list newest first.
             p.insert(p.begin(),
                               payment(QStringLiteral("p00"), QStringLiteral("st2"), QStringLiteral("e8"), 0,
                                       QStringLiteral("cash"), local(2025, 6, 1, 0, 0), none, text("Ahmet"), none));
         }},
        {"a payment removed from the middle", [](FinanceSnapshot &s, std::vector<db::Payment> &p) { p.erase(p.begin() + 3); }},
        {"months out of order",
         [](FinanceSnapshot &s, std::vector<db::Payment> &p) {
             // The months now run January twice, February three times, then March, January, March.
             // Two months come back after a break, so their sums must be added up across separate
             // runs instead of the later run replacing the earlier.
             std::swap(p[0], p[5]);
             std::swap(p[1], p[7]);
         }},
        {"a note becomes the deposit note", [](FinanceSnapshot &s, std::vector<db::Payment> &p) { p[1].note = kDepositPaymentNote; }},
        {"receivers repeat apart and differ in case",
         [](FinanceSnapshot &s, std::vector<db::Payment> &p) {
             // With "Ahmet" of p02 and "ahmet" of p03 there are now three spellings, "Ahmet",
             // "ahmet" and "AHMET ", listed as separate receivers. They fold to one text, so the
             // order by receiver has to fall back on the ids.
             p[4].receiverName = text("Ahmet");
             p[6].receiverName = text("AHMET ");
             p[7].receiverName = text("ahmet");
         }},
        {"names and texts with awkward letters",
         [](FinanceSnapshot &s, std::vector<db::Payment> &p) {
             // Puts the awkward letters into each source of the key: first and last name, note and
             // receipt. The names change the keys of several payments at once, the texts those of
             // one payment each.
             s.students[0].firstName = kAwkward;
             s.students[1].lastName = QString::fromUtf8("ÇİFTÇİ ");
             p[2].note = kAwkward;
             p[3].receiptNo = QString::fromUtf8("  İ-\U00010400 ");
         }},
        {"a student renamed and another archived",
         [](FinanceSnapshot &s, std::vector<db::Payment> &p) {
             // Without its overview st1 is archived, so e1 drops out of the collected amounts,
             // while its payments remain in the totals, the searches and the orders.
             s.students[1].firstName = QStringLiteral("Işıl");
             s.overviews.erase(s.overviews.begin());
         }},
        {"a plan cancelled and an open-ended plan's lesson added",
         [](FinanceSnapshot &s, std::vector<db::Payment> &p) {
             // Cancelling e1 removes its collected entry although its payments stay. The added
             // lesson concerns the price of e2 and must leave what was collected for it at 70000.
             s.enrollments[0].status = QStringLiteral("cancelled");
             s.attendance.push_back(mark(QStringLiteral("e2"), utcMidnight(2025, 2, 6), 2));
         }},
        {"equal instants, amounts and folded names, apart in the list",
         [](FinanceSnapshot &s, std::vector<db::Payment> &p) {
             // p03, p05 and p08 take over the instant and amount of p01 but keep their places in
             // the list, so the two orders must bring apart rows together and break the tie by id.
             for (const int i : {2, 4, 7}) {
                 p[std::size_t(i)].paidAt = p[0].paidAt;
                 p[std::size_t(i)].amountCents = p[0].amountCents;
             }
             s.students[2].firstName = QStringLiteral("AYŞE ");
             s.students[2].lastName = QStringLiteral("yılmaz");
             // "SİSTEM" and " sistem" both fold to "sistem", so p06 and p03 tie in the order by
             // receiver, and p03 comes first when ascending.
             p[5].receiverName = text("SİSTEM");
             p[2].receiverName = text(" sistem");
         }},
        {"long ids alike in their first letters, and ids past the ASCII range",
         [](FinanceSnapshot &s, std::vector<db::Payment> &p) {
             // One instant for all rows leaves the order by date to the ids alone. The ids share
             // long beginnings or differ in the first letter, so comparing a fixed number of
             // leading characters would not be enough.
             for (std::size_t i = 0; i < p.size(); ++i) {
                 p[i].paidAt = p[0].paidAt;
                 p[i].id =
                     i % 2 ? QStringLiteral("payments-%1-").arg(9 - i % 3) + p[i].id
                           : QString(QChar(char16_t(u'a' + i % 3))) + QChar(char16_t(u'z' - i)) + p[i].id;
             }
             // The full ascending order is atp07, azp01, cxp03, pay, payments-7-p06,
             // payments-8-p08, paymentsü and last the one starting with U+FFFD. An id that is the
             // beginning of another comes first, and letters past ASCII rank by their code.
             p[1].id = QString::fromUtf8("\uFFFDpayment");
             p[3].id = QString::fromUtf8("paymentsü");
             p[4].id = QStringLiteral("pay");
         }},
        {"a payment of a student without a row and without texts",
         [](FinanceSnapshot &s, std::vector<db::Payment> &p) {
             // Each text is present but blank, so the key is empty and no receiver is added. The
             // payment falls in the last minute of 2024, under the month key 24300, and is found
             // by a blank search but by none with letters.
             p.push_back(payment(QStringLiteral("p99"), QStringLiteral("nobody"), none, 700,
                                          QStringLiteral("card"), local(2024, 12, 31, 23, 59), text(" "), text("  "),
                                          text("")));
         }},
    };
    const FinanceDateRange whole(local(2024, 1, 1), local(2025, 12, 31));
    const FinanceDateRange february(local(2025, 2, 1), local(2025, 2, 28));
    // Among these, "k" and the supplementary letter match through lower-casing, "AHMET" and "ışık"
    // through folding the search itself, and the last one runs across the joint between name and
    // receipt.
    const QString searches[] = {QString(),
                                QStringLiteral("  "),
                                QStringLiteral("odeme"),
                                QStringLiteral("AHMET"),
                                QStringLiteral("ışık"),
                                QStringLiteral("k"),
                                QString::fromUtf8("\U00010428"),
                                QStringLiteral("ayse yilmaz a-17")};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        FinanceSnapshot s = fixtureSnapshot();
        // The snapshot's payments are not a plain vector, so the rows are copied out, changed and
        // moved back in before either computation sees them.
        std::vector<db::Payment> payments = s.payments.rows();
        row.change(s, payments);
        s.payments = std::move(payments);
        const FinanceReport report(s);
        const PlainPaymentFigures plain(s);
        EXPECT_EQ(report.receivers(), plain.receivers);
        EXPECT_EQ(report.paymentSearchKeys(), plain.searchKeys);
        EXPECT_EQ(report.monthlyCollectedCents(), plain.monthly);
        EXPECT_EQ(report.totalCollectedCents(), plain.total);
        EXPECT_EQ(report.collectedByEnrollment(), plain.collected);
        // Method and receiver stay open here, so the comparison rests on search and range. The
        // exact filters are covered by the literal table in FiltersPayments.
        for (const QString &search : searches)
            for (const FinanceDateRange &range : {whole, february})
                EXPECT_EQ(ids(report.filterPayments(std::nullopt, search, range, std::nullopt)),
                          plain.matching(s, search, range))
                    << search.toStdString();
        // The list's orders, made once with the report, against sorting afresh.
        for (const FinancePaymentKey key : {FinancePaymentKey::paidAt, FinancePaymentKey::studentName,
                                            FinancePaymentKey::amount, FinancePaymentKey::receiverName})
            for (const bool ascending : {true, false})
                for (const QString &search : {QString(), QStringLiteral("ahmet"), QStringLiteral("k")})
                    for (const FinanceDateRange &range : {whole, february}) {
                        const FinancePaymentOrder order{key, ascending};
                        // A stored order is filtered after the fact, so the chosen rows must keep
                        // their relative order; both ranges and three searches check that for each
                        // key and direction.
                        EXPECT_EQ(ids(report.selectPayments(std::nullopt, search, range, std::nullopt, order)),
                                  plain.ordered(s, search, range, order))
                            << int(key) << ascending << search.toStdString();
                    }
    }
}

namespace {

// A branch large enough that a write leaves most payments as they were: students with
// monthly, open-ended and unscheduled plans, payments spread over months with repeated
// instants, amounts and receivers.
FinanceSnapshot spreadSnapshot()
{
    // Every row is built from its index by remainders, so the branch is the same in each run and
    // the write steps can refer to ids and positions directly.
    FinanceSnapshot s;
    s.branchId = QStringLiteral("b");
    const char *const firsts[] = {"Ayşe", "Mehmet", "İlker", "Can", "Işıl", "Öykü"};
    for (int k = 0; k < 12; ++k) {
        const QString id = QStringLiteral("st%1").arg(k, 2, 10, QLatin1Char('0'));
        s.students.push_back(student(id, QString::fromUtf8(firsts[k % 6]), QStringLiteral("Soy%1").arg(k % 4)));
        // st11 has a live student row but no overview, so its plans e22 and e23 are not counted
        // although payments name them.
        if (k != 11)
            s.overviews.push_back(overview(id, 1000 * k, 2000 * k));
        for (int n = 0; n < 2; ++n) {
            const int at = k * 2 + n;
            // Plans whose number divides by three are open-ended, the others run one or two
            // months. Numbers 5, 12 and 19 get no start date below; of these e05 and e19 have a
            // fixed price, so their open amounts are unscheduled.
            const qint64 months = at % 3 == 0 ? 0 : at % 3;
            s.enrollments.push_back(plan(QStringLiteral("e%1").arg(at, 2, 10, QLatin1Char('0')), id, months,
                                         months == 0 ? 5000 : 60000 + 1000 * at, at % 4 == 0 ? 2000 : 0,
                                         at % 7 == 5 ? std::nullopt : std::optional(local(2025, 1 + at % 5, 1 + at))));
        }
    }
    const char *const receivers[] = {"Selin Hoca", "Ahmet", "ahmet", "  ", "Sistem"};
    for (int i = 0; i < 240; ++i) {
        // 7 and 24 have no common factor, so the steps visit all 24 plans before repeating, and
        // the 240 payments give each plan ten. The student is taken from the plan, even for the
        // payments whose plan id is then left out.
        const int at = (i * 7) % 24;
        const QString planId = QStringLiteral("e%1").arg(at, 2, 10, QLatin1Char('0'));
        s.payments.push_back(
            payment(QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0')), s.enrollments[std::size_t(at)].studentId,
                    i % 13 == 0 ? none : std::optional(planId), 1000 + 250 * (i % 9), QStringLiteral("cash"),
                    local(2025, 1 + i % 6, 1 + i % 27, i % 5 * 3),
                    i % 11 == 0 ? std::optional(kDepositPaymentNote) : none, i % 6 == 5 ? none : text(receivers[i % 5]),
                    i % 4 == 0 ? std::optional(QStringLiteral("R-%1").arg(i)) : none));
    }
    // (i % 8) * 3 gives e00 to e21 in steps of three, the open-ended plans. One mark in four has 0
    // hours, and since i % 8 fixes i % 4, the marks of e00 and e12 have 0 hours throughout.
    for (int i = 0; i < 60; ++i)
        s.attendance.push_back(mark(QStringLiteral("e%1").arg((i % 8) * 3, 2, 10, QLatin1Char('0')),
                                    utcMidnight(2025, 2 + i % 3, 1 + i % 20), i % 4));
    return s;
}

// Looks the row up by id because its position changes as payments are added and sorted. The
// pointer leads into the list itself, so use it before the list grows or is sorted. The callers
// use the result directly, so the id must exist.
db::Payment *paymentOf(FinanceSnapshot &s, const char *id)
{
    for (db::Payment &p : s.payments.edit())
        if (p.id == QLatin1String(id))
            return &p;
    return nullptr;
}

// Everything a report answers, the same for both.
void expectSameReport(const FinanceReport &made, const FinanceReport &fresh)
{
    EXPECT_EQ(made.studentById(), fresh.studentById());
    EXPECT_EQ(made.studentNames(), fresh.studentNames());
    EXPECT_EQ(made.enrollmentById(), fresh.enrollmentById());
    EXPECT_EQ(made.receivers(), fresh.receivers());
    EXPECT_EQ(made.paymentSearchKeys(), fresh.paymentSearchKeys());
    EXPECT_EQ(made.monthlyCollectedCents(), fresh.monthlyCollectedCents());
    EXPECT_EQ(made.collectedByEnrollment(), fresh.collectedByEnrollment());
    EXPECT_EQ(made.dueByEnrollment(), fresh.dueByEnrollment());
    EXPECT_EQ(made.studentsWithPlans(), fresh.studentsWithPlans());
    EXPECT_EQ(made.totalCollectedCents(), fresh.totalCollectedCents());
    EXPECT_EQ(made.advanceCents(), fresh.advanceCents());
    EXPECT_EQ(made.debtorCount(), fresh.debtorCount());
    EXPECT_EQ(made.attendanceDueCents(), fresh.attendanceDueCents());
    EXPECT_EQ(made.outstandingCents(), fresh.outstandingCents());
    EXPECT_EQ(made.unscheduledCents(), fresh.unscheduledCents());
    // Walks the student rows and not the overviews, so students without an overview are asked
    // about as well.
    for (const db::Student &student : fresh.snapshot().students)
        EXPECT_EQ(made.isArchived(student.id), fresh.isArchived(student.id)) << student.id.toStdString();
    const FinanceDateRange whole(local(2024, 1, 1), local(2025, 12, 31));
    const FinanceDateRange march(local(2025, 3, 1), local(2025, 3, 31));
    // The searches reach different parts of the key: the receiver, the last name and the receipt.
    // A key left over from before a rename or a new receipt would show up here even if the totals
    // agree.
    for (const QString &search : {QString(), QStringLiteral("ahmet"), QStringLiteral("soy1"), QStringLiteral("r-1")})
        for (const FinanceDateRange &range : {whole, march}) {
            EXPECT_EQ(ids(made.filterPayments(std::nullopt, search, range, std::nullopt)),
                      ids(fresh.filterPayments(std::nullopt, search, range, std::nullopt)));
            for (const FinancePaymentKey key : {FinancePaymentKey::paidAt, FinancePaymentKey::studentName,
                                                FinancePaymentKey::amount, FinancePaymentKey::receiverName})
                for (const bool ascending : {true, false}) {
                    const FinancePaymentOrder order{key, ascending};
                    EXPECT_EQ(ids(made.selectPayments(std::nullopt, search, range, std::nullopt, order)),
                              ids(fresh.selectPayments(std::nullopt, search, range, std::nullopt, order)))
                        << int(key) << ascending << search.toStdString();
                }
        }
    // Ends this helper when the sizes differ, as the loop would otherwise index past the end of
    // the shorter list.
    ASSERT_EQ(made.plannedDues().size(), fresh.plannedDues().size());
    for (std::size_t i = 0; i < fresh.plannedDues().size(); ++i) {
        // Addresses are compared on purpose: a due carried over from the previous report would
        // still point into the older snapshot, even where its values are right.
        EXPECT_EQ(made.plannedDues()[i].student, fresh.plannedDues()[i].student);
        EXPECT_EQ(made.plannedDues()[i].enrollment, fresh.plannedDues()[i].enrollment);
        EXPECT_EQ(made.plannedDues()[i].dueDate, fresh.plannedDues()[i].dueDate);
        EXPECT_EQ(made.plannedDues()[i].openCents, fresh.plannedDues()[i].openCents);
    }
}

} // namespace

// Each write changes the snapshot after the ones before it; the report made from the
// previous one must answer exactly as one made from nothing.
TEST(FinanceReport, MadeFromThePreviousReportAgreesWithOneMadeAfresh)
{
    using Write = std::function<void(FinanceSnapshot &)>;
    const struct {
        const char *what;
        Write write;
    } rows[] = {
        {"nothing written", [](FinanceSnapshot &) {}},
        {"a payment taken, the newest",
         [](FinanceSnapshot &s) {
             // Dated after the rest, so it belongs at one end of the date order. It also adds a
             // month, December, and pays on the open-ended e06.
             s.payments.push_back(payment(QStringLiteral("p900"), QStringLiteral("st03"), QStringLiteral("e06"), 777,
                                          QStringLiteral("card"), local(2025, 12, 1), text("Taksit"), text("Ahmet"),
                                          none));
         }},
        {"a payment taken in the middle with a new receiver",
         [](FinanceSnapshot &s) {
             // Falls among the seeded March payments and brings a receiver not seen before, so
             // existing rows shift in the orders and the receiver list gains an entry.
             s.payments.push_back(payment(QStringLiteral("p901"), QStringLiteral("st05"), QStringLiteral("e10"), 1000,
                                          QStringLiteral("cash"), local(2025, 3, 10, 3), none, text("Zeynep Öğretmen"),
                                          text("Z-1")));
         }},
        {"a payment corrected", [](FinanceSnapshot &s) { paymentOf(s, "p010")->amountCents += 100; }},
        {"a payment moved to another plan",
         [](FinanceSnapshot &s) { paymentOf(s, "p011")->enrollmentId = QStringLiteral("e03"); }},
        {"a payment's day changed", [](FinanceSnapshot &s) { paymentOf(s, "p012")->paidAt = local(2025, 6, 30); }},
        {"a payment's receiver renamed", [](FinanceSnapshot &s) { paymentOf(s, "p013")->receiverName = text("Ömer"); }},
        {"a payment deleted",
         [](FinanceSnapshot &s) {
             // The id must be present, as erasing at end() is not allowed. The 1500 of p020 has to
             // leave March, the total and the collected amount of e20.
             std::vector<db::Payment> &payments = s.payments.edit();
             payments.erase(std::find_if(payments.begin(), payments.end(),
                                         [](const db::Payment &p) { return p.id == QLatin1String("p020"); }));
         }},
        {"a mark on an open-ended plan",
         [](FinanceSnapshot &s) { s.attendance.push_back(mark(QStringLiteral("e00"), utcMidnight(2025, 5, 2), 2)); }},
        {"a mark moved between plans",
         [](FinanceSnapshot &s) { s.attendance[3].enrollmentId = QStringLiteral("e06"); }},
        {"a student renamed", [](FinanceSnapshot &s) { s.students[1].firstName = QStringLiteral("Aaron"); }},
        {"a student deleted",
         [](FinanceSnapshot &s) {
             // Position 2 is st02 in both lists, since the overviews were added in student order.
             // Without the overview its plans e04 and e05 stop counting, while its payments and
             // its name remain.
             s.students[2].deletedAt = local(2025, 7, 1);
             s.overviews.erase(s.overviews.begin() + 2);
         }},
        {"the student restored",
         [](FinanceSnapshot &s) {
             // Puts back the overview at its old place with the amounts it was seeded with, 1000 *
             // 2 and 2000 * 2, so the plans dropped in the step before must be counted again.
             s.students[2].deletedAt.reset();
             s.overviews.insert(s.overviews.begin() + 2, overview(QStringLiteral("st02"), 2000, 4000));
         }},
        {"a student's row gone, its payments left",
         [](FinanceSnapshot &s) { s.students.erase(s.students.begin() + 4); }},
        {"the row back",
         [](FinanceSnapshot &s) {
             // The same name and place as the seeded st04. While the row was gone its payments had
             // no name, so their search keys and places in the order by name must be rebuilt now.
             s.students.insert(s.students.begin() + 4,
                               student(QStringLiteral("st04"), QStringLiteral("Işıl"), QStringLiteral("Soy0")));
         }},
        {"a registration with an open-ended plan",
         [](FinanceSnapshot &s) {
             // A student, an overview, a plan and a mark arrive together. The one lesson day at
             // 3000 with nothing paid leaves e50 owing 3000, with no planned instalment because
             // the plan is open-ended.
             s.students.push_back(student(QStringLiteral("st50"), QStringLiteral("Yeni"), QStringLiteral("Öğrenci")));
             s.overviews.push_back(overview(QStringLiteral("st50"), 0, 0));
             s.enrollments.push_back(
                 plan(QStringLiteral("e50"), QStringLiteral("st50"), 0, 3000, 0, local(2025, 8, 1)));
             s.attendance.push_back(mark(QStringLiteral("e50"), utcMidnight(2025, 8, 4), 3));
         }},
        {"a plan saved with another price", [](FinanceSnapshot &s) { s.enrollments[5].totalPriceCents += 100; }},
        {"a pulled page",
         [](FinanceSnapshot &s) {
             // Twenty payments share three instants in September, so their places by date and by
             // amount rest on the ids. They lie after the seeded payments and before the one of
             // December, and the plan named need not belong to the student named.
             for (int k = 0; k < 20; ++k)
                 s.payments.push_back(payment(QStringLiteral("p7%1").arg(k, 2, 10, QLatin1Char('0')),
                                              QStringLiteral("st%1").arg(k % 12, 2, 10, QLatin1Char('0')),
                                              QStringLiteral("e%1").arg(k % 24, 2, 10, QLatin1Char('0')), 5000,
                                              QStringLiteral("card"), local(2025, 9, 1 + k % 3), none, text("Sistem"),
                                              none));
         }},
        {"most payments changed",
         [](FinanceSnapshot &s) {
             // By now the list has 261 payments: 240 seeded, two taken, one deleted and twenty
             // pulled. Taking every second position changes 131 of them, just over half, by one
             // cent each.
             for (std::size_t i = 0; i < s.payments.size(); i += 2)
                 s.payments.edit()[i].amountCents += 1;
         }},
    };
    auto snapshot = std::make_shared<FinanceSnapshot>(spreadSnapshot());
    std::vector<db::Payment> &seeded = snapshot->payments.edit();
    // The writes append at the end or change dates, so the list has to be put in the order of
    // store::paymentBefore before a report is made from it. This happens here for the seed and
    // again after each write.
    std::sort(seeded.begin(), seeded.end(), store::paymentBefore);
    auto previous = std::make_shared<const FinanceReport>(std::shared_ptr<const FinanceSnapshot>(snapshot));
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Copies the previous snapshot before writing, so the report already made keeps its own
        // rows unchanged while the new one is compared with it.
        auto next = std::make_shared<FinanceSnapshot>(previous->snapshot());
        row.write(*next);
        std::vector<db::Payment> &written = next->payments.edit();
        std::sort(written.begin(), written.end(), store::paymentBefore);
        const std::shared_ptr<const FinanceSnapshot> shared = next;
        // The previous report is read while the new one is made, and the pointer to it is replaced
        // only after the comparison. Since each made report becomes the base of the next,
        // something carried over wrongly in one step can also surface in a later one.
        auto made = std::make_shared<const FinanceReport>(shared, *previous);
        expectSameReport(*made, FinanceReport(shared));
        previous = std::move(made);
    }
}
