// Stored rows that no device writes but a back-end may hold, read by everything that
// feeds the finance page, home, the student list, the student's finance tab, its report
// and the CSV exports: each read finishes, bounded, and the other records keep their
// figures.
#include "sync_fixture.h"

#include "core/database/store/finance_report.h"
#include "core/finance/attendance_debt.h"
#include "core/finance/installment_schedule.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace kav;
using namespace kav::test;
using namespace kav::test::sync;

namespace {

// The two ends of a signed 64-bit integer, the widest whole number SQLite stores. One more
// addition or subtraction on such a value can leave the range, which is what the overflow cases
// need.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// The cases change or add rows for s-x and its plan e-x alone, so s-a and s-b must read the same
// with and without them in the branch.
const QString kPlainA = QStringLiteral("s-a");
const QString kPlainB = QStringLiteral("s-b");
const QString kHostile = QStringLiteral("s-x");
const QString kHostilePlan = QStringLiteral("e-x");

// The registration date and both timestamps are the same noon in January 2025, and the id doubles
// as the last name, so the students can be told apart by name as well.
void addStudent(db::Connection &c, const QString &id, int day)
{
    const QDateTime created = utcNoon(2025, 1, day);
    auto row = db::StudentsCompanion::insert(id, kBranchA, QStringLiteral("Öğrenci"), id, created, created);
    row.registrationDate = created;
    db::StudentsTable().insert(c, row);
}

// Months of 0 make an open-ended plan, which gets no total hours and no monthly days. Any other
// length gets a fixed total of 72 hours, which fits three months of 24 hours (3 x 24 = 72), so a
// caller that passes another length stores a total that does not match its months. The callers
// here pass 3 or 0.
void addPlan(db::Connection &c, const QString &id, const QString &student, qint64 months, qint64 price,
             qint64 deposit = 0)
{
    auto row = db::EnrollmentsCompanion::insert(id, kBranchA, student, months);
    row.totalPriceCents = price;
    row.depositCents = deposit;
    row.totalHours = months == 0 ? 0 : 72;
    row.monthlyHours = 24;
    // Without the explicit optional, the two arms (nullopt and a QString) would have no common
    // type. The text holds one number for each of three months.
    row.monthlyDays = months == 0 ? std::nullopt : std::optional<QString>(QStringLiteral("8,8,8"));
    row.lessonSchedule = std::optional<QString>(QStringLiteral("[]"));
    row.startDate = std::optional<QDateTime>(utcNoon(2025, 1, 10));
    db::EnrollmentsTable().insert(c, row);
}

// The day falls in February 2025. The note is what tells a deposit from an ordinary payment, and
// callers without one store an empty column. The row goes straight into the table, so no store
// operation looks at the amount, and zero, negative and extreme values are stored as given.
void addPayment(db::Connection &c, const QString &id, const QString &student, const QString &plan, qint64 cents,
                int day, const std::optional<QString> &note = std::nullopt)
{
    auto row =
        db::PaymentsCompanion::insert(id, student, kBranchA, cents, QStringLiteral("cash"), utcNoon(2025, 2, day));
    row.enrollmentId = std::optional<QString>(plan);
    row.note = note;
    db::PaymentsTable().insert(c, row);
}

// Writes the mark straight into the table, as addPayment does for payments, so the hours can be
// any 64-bit number. The day falls in March 2025, after the plan's start on 10 January.
void addMark(db::Connection &c, const QString &id, const QString &student, const QString &plan, qint64 hours, int day)
{
    auto row = db::AttendanceCompanion::insert(id, kBranchA, student, utcNoon(2025, 3, day));
    row.enrollmentId = std::optional<QString>(plan);
    row.hours = hours;
    db::AttendanceTable().insert(c, row);
}

// Two students as a device writes them, and the hostile one's plan before its case
// changes it: three months of 8 days, 300,00 with 100,00 paid and one lesson day.
void seedBranch(StoreDatabase &database)
{
    onWorker(database, [](db::Connection &c) {
        addStudent(c, kPlainA, 1);
        // This plan has collected 10000 as its deposit and 20000 after it, so 60000 of its 90000
        // stays open and it has debt to compare between two readings.
        addPlan(c, QStringLiteral("e-a"), kPlainA, 3, 90000, 10000);
        addPayment(c, QStringLiteral("p-a-deposit"), kPlainA, QStringLiteral("e-a"), 10000, 1, kDepositNote);
        addPayment(c, QStringLiteral("p-a"), kPlainA, QStringLiteral("e-a"), 20000, 2);
        addMark(c, QStringLiteral("m-a"), kPlainA, QStringLiteral("e-a"), 3, 3);
        addStudent(c, kPlainB, 2);
        // The second plan is open-ended, so the comparison also covers a student whose plan has no
        // fixed number of months, with two lesson days and one payment.
        addPlan(c, QStringLiteral("e-b"), kPlainB, 0, 5000);
        addPayment(c, QStringLiteral("p-b"), kPlainB, QStringLiteral("e-b"), 4000, 3);
        addMark(c, QStringLiteral("m-b1"), kPlainB, QStringLiteral("e-b"), 3, 3);
        addMark(c, QStringLiteral("m-b2"), kPlainB, QStringLiteral("e-b"), 3, 4);
    });
}

// Kept apart from seedBranch so that the reference reading can come from a branch without this
// student, and so that a test can have the student alone. Before a case writes anything, 10000 of
// the plan's 30000 is paid and 20000 is open.
void seedHostile(StoreDatabase &database)
{
    onWorker(database, [](db::Connection &c) {
        addStudent(c, kHostile, 3);
        addPlan(c, kHostilePlan, kHostile, 3, 30000);
        addPayment(c, QStringLiteral("p-x"), kHostile, kHostilePlan, 10000, 4);
        addMark(c, QStringLiteral("m-x"), kHostile, kHostilePlan, 3, 5);
    });
}

// What the readers make of a branch.
struct Reading {
    std::vector<StudentOverview> overviews;
    // Shared ownership keeps the snapshot alive after readBranch has destroyed the live query that
    // delivered it.
    std::shared_ptr<const FinanceSnapshot> snapshot;
    // Stays null when the snapshot query gave no value, so a test has to check it before it uses
    // the report, the snapshot or the CSV text.
    std::unique_ptr<FinanceReport> report;
    QString csv;

    // Returns a pointer into this Reading's own vector, or null for an unknown id. The pointer
    // holds as long as the Reading lives and the vector is not changed. The test below
    // dereferences it directly, having first checked the number of overviews.
    const StudentOverview *overview(const QString &id) const
    {
        for (const StudentOverview &o : overviews)
            if (o.id == id)
                return &o;
        return nullptr;
    }
};

// Reads a branch along two paths: the overviews are loaded once, while the finance snapshot comes
// from a live query that has to be started and waited for. The report and the CSV text are both
// built from that one snapshot, so they cannot differ through a write in between. Without a value
// the function returns early and leaves the report null.
Reading readBranch(StoreDatabase &database)
{
    Reading reading;
    reading.overviews = await(database._loadStudentOverviews(kBranchA));
    std::unique_ptr<db::LiveQuery<FinanceSnapshot>> query(database.watchFinanceSnapshot(kBranchA));
    query->start();
    // Waiting for an error as well as a value ends the wait as soon as the query fails. The checks
    // here are EXPECT because the ASSERT macros of GoogleTest can be used only in functions that
    // return void.
    EXPECT_TRUE(waitUntil([&] { return query->hasValue() || query->hasError(); }));
    EXPECT_FALSE(query->hasError()) << query->errorMessage().toStdString();
    if (!query->hasValue())
        return reading;
    reading.snapshot = query->value();
    reading.report = std::make_unique<FinanceReport>(reading.snapshot);
    reading.csv =
        financePaymentsCsv(FinancePayments(reading.snapshot->payments.shared()), reading.report->studentNames());
    return reading;
}

// A planned due held by value. FinancePlannedDue reaches its plan through a pointer, which differs
// between two reports, whereas the plan id, the day and the open amount can be compared across
// databases.
struct Due {
    QString plan;
    QDateTime day;
    qint64 open;
    friend bool operator==(const Due &, const Due &) = default;
};

// Keeps the order of the report, so comparing two results checks the number and order of the dues
// as well as their amounts. A plan without planned dues gives an empty list.
std::vector<Due> duesOf(const FinanceReport &report, const QString &plan)
{
    std::vector<Due> dues;
    for (const FinancePlannedDue &due : report.plannedDues())
        if (due.enrollment->id == plan)
            dues.push_back({plan, due.dueDate, due.openCents});
    return dues;
}

// A branch total with the hostile student's figure added, or left out when it has none.
MoneyTotal withHostile(const MoneyTotal &plain, const StudentOverview &hostile, qint64 StudentOverview::*cents,
                       OverviewFigure figure)
{
    MoneySum sum;
    sum.add(plain);
    // An empty optional raises the count of left-out figures instead of the amount, so the cents
    // of a figure that could not be computed do not enter the total.
    sum.add(hostile.computable(figure) ? std::optional<qint64>(hostile.*cents) : std::nullopt);
    return sum.total();
}

// Runs one statement past the store's own operations, which is how a value they would not write
// gets into a row. Capturing by reference is enough because onWorker returns after the statement
// has run.
void execute(StoreDatabase &database, const QString &sql, const db::Params &params = {})
{
    onWorker(database, [&](db::Connection &c) { c.execute(sql, params); });
}

// Builds the event for a payment on the hostile plan. The event id is derived from the payment id,
// so two payments need two ids to arrive as separate events. A missing note becomes a JSON null
// and the key stays in the payload either way.
Json paymentEvent(const QString &id, qint64 cents, const std::optional<QString> &note)
{
    Json payload = Json::object();
    payload["payment_id"] = toStd(id);
    payload["student_id"] = toStd(kHostile);
    payload["enrollment_id"] = toStd(kHostilePlan);
    payload["branch_id"] = toStd(kBranchA);
    payload["amount_cents"] = cents;
    payload["method"] = "cash";
    payload["paid_at"] = "2025-02-10T10:00:00Z";
    payload["note"] = note ? Json(toStd(*note)) : Json();
    payload["created_at"] = "2025-02-10T10:00:00Z";
    return serverEvent(QStringLiteral("ev-") + id, QStringLiteral("payment"), id, QStringLiteral("payment.created"),
                       payload);
}

Json markEvent(const QString &id, qint64 hours, int day)
{
    Json payload = Json::object();
    payload["attendance_id"] = toStd(id);
    payload["student_id"] = toStd(kHostile);
    payload["enrollment_id"] = toStd(kHostilePlan);
    payload["branch_id"] = toStd(kBranchA);
    // The day is padded to two digits to keep the date in ISO form: day 20 gives 2025-03-20, and
    // day 5 would give 2025-03-05.
    payload["attendance_date"] = toStd(QStringLiteral("2025-03-%1T00:00:00.000Z").arg(day, 2, 10, QLatin1Char('0')));
    payload["lesson_slot_id"] = nullptr;
    payload["hours"] = hours;
    payload["updated_at"] = "2025-03-22T07:00:00Z";
    return serverEvent(QStringLiteral("ev-") + id, QStringLiteral("attendance"), id,
                       QStringLiteral("attendance.marked"), payload);
}

// Puts the four values into the policy's JSON without any range check. For example, 3, monthly, 8
// and 2 give hours_per_day 3, payment_cycle "monthly", payment_every 8 and warning_before 2.
QString policyText(int hoursPerDay, const QString &cycle, int every, int warning)
{
    return QStringLiteral(R"({"version":1,"hours_per_day":%1,"payment_cycle":"%2","payment_every":%3,)"
                          R"("warning_before":%4})")
        .arg(hoursPerDay)
        .arg(cycle)
        .arg(every)
        .arg(warning);
}

// These three figures fail together in the cases: what is owed follows from the price, the
// attendance and the sum paid, so an overflow on the way leaves none of them computable.
constexpr OverviewFigures kDebt = OverviewFigure::earned | OverviewFigure::due | OverviewFigure::balance;

} // namespace

// The reference is read once, from a branch with the two plain students. Each case then gets a
// database with the same two, the hostile student and the case's own write, and goes through the
// same readers. The plain students' figures must equal the reference, and the hostile plan must
// come out as the case declares.
TEST(HostileRows, EveryReaderFinishesAndTheOtherRecordsKeepTheirFigures)
{
    auto plainDatabase = memoryDatabase();
    seedBranch(*plainDatabase);
    const Reading plain = readBranch(*plainDatabase);
    ASSERT_TRUE(plain.report);
    ASSERT_EQ(plain.overviews.size(), 2u);

    // The returned function captures by value because it runs after the arguments of this factory
    // are gone. The column name is put into the SQL text, since a name cannot be bound as a
    // parameter; the value is bound.
    const auto set = [](const QString &column, qint64 value) {
        return [=](StoreDatabase &database) {
            execute(database, QStringLiteral("UPDATE enrollments SET %1 = ? WHERE id = ?").arg(column),
                    {value, kHostilePlan});
        };
    };
    // These payments come on top of the 10000 already stored. Their ids count up from 0 and their
    // days from 10 February, so a repeated amount makes separate rows.
    const auto pay = [](qint64 cents, int times = 1) {
        return [=](StoreDatabase &database) {
            onWorker(database, [&](db::Connection &c) {
                for (int i = 0; i < times; ++i)
                    addPayment(c, QStringLiteral("p-hostile-%1").arg(i), kHostile, kHostilePlan, cents, 10 + i);
            });
        };
    };
    // Gives the plan the shape addPlan gives an open-ended one, then adds two marks to the seeded
    // one. Three lesson days therefore count against the price, and the largest price cannot be
    // summed over them within 64 bits.
    const auto openEnded = [](qint64 price) {
        return [=](StoreDatabase &database) {
            execute(database,
                    QStringLiteral("UPDATE enrollments SET months = 0, monthly_days = NULL, total_hours = 0, "
                                   "total_price_cents = ? WHERE id = ?"),
                    {price, kHostilePlan});
            onWorker(database, [](db::Connection &c) {
                addMark(c, QStringLiteral("m-x2"), kHostile, kHostilePlan, 3, 6);
                addMark(c, QStringLiteral("m-x3"), kHostile, kHostilePlan, 3, 7);
            });
        };
    };
    // The days are written together with the policy so that a case can combine extreme hours with
    // full months: 100,000,000 hours on 31 days are 3,100,000,000 in one month, more than a 32-bit
    // int holds.
    const auto policy = [](int hoursPerDay, const QString &days, const QString &cycle = QStringLiteral("monthly"),
                           int every = 8, int warning = 2) {
        return [=](StoreDatabase &database) {
            execute(database,
                    QStringLiteral("UPDATE enrollments SET education_policy = ?, monthly_days = ? WHERE id = ?"),
                    {policyText(hoursPerDay, cycle, every, warning), days, kHostilePlan});
        };
    };
    const auto start = [](qint64 storedSeconds) {
        return [=](StoreDatabase &database) {
            execute(database, QStringLiteral("UPDATE enrollments SET start_date = ? WHERE id = ?"),
                    {storedSeconds, kHostilePlan});
        };
    };
    // Takes a function instead of finished events, so the JSON is built when the case runs. The
    // rows then arrive through applyEvents, as pulled changes, and not by a direct insert.
    const auto pulled = [](std::function<Json()> events) {
        return [=](StoreDatabase &database) { applyEvents(database, events()); };
    };

    struct Case {
        // The table fills these fields by position, with four bools in a row, so a new field or a
        // changed order has to be carried through each case. The expectations are independent of
        // each other: the lowest payment leaves the plan in the report while the student's debt
        // cannot be computed, and two pulled deposits do the reverse.
        const char *name;
        std::function<void(StoreDatabase &)> write;
        // The hostile student's sums that cannot be computed.
        OverviewFigures uncomputed;
        // The report leaves the plan out (collected or due beyond 64 bits).
        bool planUncomputed = false;
        // The plan owes money but its planned dues cannot be computed.
        bool duesUncomputed = false;
        // The planned dues stop at the longest plan a device writes.
        bool cut = false;
        // The finance tab and the report can list its instalments.
        bool scheduleComputable = true;
    };
    // Worked from 10000 paid of 30000: a payment of -100000 brings the collected sum to -90000,
    // and a negative sum gives no instalments. The lowest payment gives kMin + 10000, which still
    // fits, but 30000 minus that does not, so the debt fails and the paid sum stands. Two payments
    // of kMax do not fit even as a sum, so the paid figure fails too. The month count
    // 2,147,483,651 is four above the largest 32-bit int.
    const Case cases[] = {
        {"a payment of -1.000,00", pay(-100'000), {}, false, true, false, false},
        {"the lowest payment", pay(kMin), kDebt, false, true, false, false},
        {"two payments of the largest amount", pay(kMax, 2), OverviewFigure::paid | kDebt, true, false, false, true},
        {"2,147,483,651 months", set(QStringLiteral("months"), 2'147'483'651LL), kDebt, false, false, true, true},
        {"1,000,000 months", set(QStringLiteral("months"), 1'000'000), {}, false, false, true, true},
        {"121 months, one beyond the plan editor", set(QStringLiteral("months"), 121), {}, false, false, true, true},
        {"negative months", set(QStringLiteral("months"), -3), {}, false, true, false, false},
        {"a negative price", set(QStringLiteral("total_price_cents"), -1), {}, false, false, false, false},
        {"the largest price", set(QStringLiteral("total_price_cents"), kMax), {}, false, false, false, true},
        {"a price beyond the money field",
         set(QStringLiteral("total_price_cents"), 1'000'000'000'000LL),
         {},
         false,
         false,
         false,
         true},
        {"a deposit above the price", set(QStringLiteral("deposit_cents"), 90000), {}, false, false, false, true},
        {"an open-ended plan priced 0", openEnded(0), {}, false, false, false, false},
        {"a refund on an open-ended plan",
         [&](StoreDatabase &database) {
             // The plan is made open-ended first and the refund stored after it. The collected sum
             // becomes 10000 - 20000 = -10000, against three lesson days at 500.
             openEnded(500)(database);
             pay(-20000)(database);
         },
         {},
         false,
         false,
         false,
         false},
        {"an open-ended plan at the largest day price", openEnded(kMax), OverviewFigure::totalPrice | kDebt, true,
         false, false, true},
        {"a policy of 100,000,000 hours a day",
         policy(100'000'000, QStringLiteral("31,31,31")),
         {},
         false,
         false,
         false,
         true},
        {"a policy of 25 hours a day", policy(25, QStringLiteral("8,8,8")), {}, false, false, false, true},
        {"a policy of no hours a day", policy(0, QStringLiteral("8,8,8")), {}, false, false, false, true},
        {"payments every 7,441 days",
         policy(3, QStringLiteral("8,8,8"), QStringLiteral("days"), 7441, 2),
         {},
         false,
         false,
         false,
         true},
        {"a reminder 32 days ahead",
         policy(3, QStringLiteral("8,8,8"), QStringLiteral("monthly"), 8, 32),
         {},
         false,
         false,
         false,
         true},
        {"the extreme policy values",
         policy(std::numeric_limits<int>::max(), QStringLiteral("31,31,31"), QStringLiteral("hours"),
                std::numeric_limits<int>::min(), std::numeric_limits<int>::min()),
         {},
         false,
         false,
         false,
         true},
        {"a payment of 0", pay(0), {}, false, false, false, true},
        {"a start beyond the date picker", start(toStoredSeconds(utcNoon(2101, 1, 1))), {}, false, false, false, true},
        {"negative monthly hours", set(QStringLiteral("monthly_hours"), -24), {}, false, false, false, true},
        {"month days beyond 1-31",
         [](StoreDatabase &database) {
             execute(database, QStringLiteral("UPDATE enrollments SET monthly_days = '32,-1,8' WHERE id = ?"),
                     {kHostilePlan});
         },
         {},
         false,
         false,
         false,
         true},
        {"two marks of the largest hours",
         [](StoreDatabase &database) {
             onWorker(database, [](db::Connection &c) {
                 // Together with the seeded 3 hours the sum would be 2 x kMax + 3. The attendance
                 // figures and the debt built on them fail, while the paid sum and the price stay
                 // computable.
                 addMark(c, QStringLiteral("m-huge1"), kHostile, kHostilePlan, kMax, 8);
                 addMark(c, QStringLiteral("m-huge2"), kHostile, kHostilePlan, kMax, 9);
             });
         },
         OverviewFigure::attendedHours | OverviewFigure::attendedLessons | kDebt, false, false, false, true},
        {"two pulled deposits of the largest amount",
         pulled([] {
             // Both payments carry the deposit note. The student's own sums are expected to stay
             // computable here, although the collected sum of the plan goes beyond 64 bits and
             // keeps it out of the report.
             return Json::array({paymentEvent(QStringLiteral("p-dep1"), kMax, kDepositNote),
                                 paymentEvent(QStringLiteral("p-dep2"), kMax, kDepositNote)});
         }),
         {},
         true,
         false,
         false,
         true},
        {"two pulled marks of the largest hours", pulled([] {
             return Json::array(
                 {markEvent(QStringLiteral("m-p1"), kMax, 20), markEvent(QStringLiteral("m-p2"), kMax, 21)});
         }),
         OverviewFigure::attendedHours | OverviewFigure::attendedLessons | kDebt, false, false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from its own database, so the write of one case cannot reach the
        // figures of the next.
        auto database = memoryDatabase();
        seedBranch(*database);
        seedHostile(*database);
        c.write(*database);
        const Reading hostile = readBranch(*database);
        ASSERT_TRUE(hostile.report);

        // The student list, home and the finance page: the plain students as before.
        ASSERT_EQ(hostile.overviews.size(), 3u);
        for (const QString &id : {kPlainA, kPlainB})
            EXPECT_EQ(*hostile.overview(id), *plain.overview(id)) << id.toStdString();
        const StudentOverview &x = *hostile.overview(kHostile);
        EXPECT_EQ(x.uncomputed, c.uncomputed);
        // A balance that could not be computed must not show the student as paid in full.
        if (!x.computable(OverviewFigure::balance))
            EXPECT_FALSE(x.paymentCompleted());

        // The finance report: plain plans and their dues as before, the hostile plan said so.
        const FinanceReport &report = *hostile.report;
        for (const QString &plan : {QStringLiteral("e-a"), QStringLiteral("e-b")}) {
            EXPECT_EQ(report.collectedByEnrollment().value(plan), plain.report->collectedByEnrollment().value(plan));
            EXPECT_EQ(report.dueByEnrollment().value(plan), plain.report->dueByEnrollment().value(plan));
            EXPECT_EQ(duesOf(report, plan), duesOf(*plain.report, plan));
        }
        // The hostile plan has to be in exactly one of the two collections: named as uncomputed,
        // or given a due figure.
        EXPECT_EQ(report.uncomputedPlans().contains(kHostilePlan), c.planUncomputed);
        EXPECT_EQ(report.dueByEnrollment().contains(kHostilePlan), !c.planUncomputed);
        EXPECT_EQ(report.uncomputedDuePlans().contains(kHostilePlan), c.duesUncomputed);
        EXPECT_EQ(report.cutPlans().contains(kHostilePlan), c.cut);
        // The bound matters for the month counts: a plan of 1,000,000 stored months must not turn
        // into a million dues.
        EXPECT_LE(duesOf(report, kHostilePlan).size(), std::size_t(kLongestPlanMonths));

        // The branch totals go on: the hostile student's figure is added, or left out and counted.
        EXPECT_EQ(report.outstanding(),
                  withHostile(plain.report->outstanding(), x, &StudentOverview::balanceCents, OverviewFigure::balance));
        EXPECT_EQ(report.attendanceDue(),
                  withHostile(plain.report->attendanceDue(), x, &StudentOverview::dueCents, OverviewFigure::due));
        EXPECT_EQ(report.advance().leftOut, c.planUncomputed ? 1 : 0);
        EXPECT_EQ(report.debtorCount(), plain.report->debtorCount() + (x.balanceCents > 0 ? 1 : 0));

        // The finance CSV keeps every plain payment's row as it was.
        const QStringList plainRows = plain.csv.split(QStringLiteral("\r\n"));
        // The rows are looked up by their text and not by position, because the hostile student's
        // payments may stand between them.
        const QStringList rows = hostile.csv.split(QStringLiteral("\r\n"));
        for (const QString &row : plainRows)
            EXPECT_TRUE(rows.contains(row)) << row.toStdString();

        // The student's finance tab and report: the schedule of the stored plan, bounded.
        const db::Enrollment &plan = report.enrollmentById()[kHostilePlan];
        // The collected sum falls back to -1 when the report left the plan out. In that case the
        // outcome is not compared with the table, and only the length of a schedule, if there is
        // one, is checked below.
        const StoredInstallments schedule =
            storedInstallmentSchedule({plan.months, report.collectedByEnrollment().value(kHostilePlan, -1),
                                       plan.startDate->toLocalTime().date(), plan.totalPriceCents});
        if (!c.planUncomputed) {
            EXPECT_EQ(schedule.instalments.has_value(), c.scheduleComputable);
            EXPECT_EQ(schedule.cut, c.cut);
        }
        if (schedule.instalments)
            EXPECT_LE(schedule.instalments->size(), kLongestPlanMonths);
    }
}

// A stored amount or hour count of another storage class (a real, a text) reads one way
// in the records and in the overviews' sums, as SQLite converts it: toward zero or by its
// leading whole number, beyond 64 bits its nearest end.
TEST(HostileRows, AStoredRealOrTextReadsOneWayInTheRecordsAndTheOverviews)
{
    struct Case {
        const char *name;
        const char *table;
        const char *column;
        // Holds a real or a text as it is. SQLite columns have an affinity instead of a strict
        // type, so a value that cannot be converted without loss keeps its own storage class in
        // the row.
        db::SqlValue stored;
        qint64 read;
    };
    // 0x1p63 is 9223372036854775808, one above kMax, so it reads as kMax. 12.7 and -12.7 lose
    // their fraction and give 12 and -12. In the text cases a leading space is skipped and reading
    // stops at the first character that is not part of the number, so a text without a leading
    // number gives 0.
    const Case cases[] = {
        {"an amount of 1e300", "payments", "amount_cents", 1e300, kMax},
        {"an amount of -1e300", "payments", "amount_cents", -1e300, kMin},
        {"an amount of 2^63", "payments", "amount_cents", 0x1p63, kMax},
        {"an amount of 12.7", "payments", "amount_cents", 12.7, 12},
        {"an amount of -12.7", "payments", "amount_cents", -12.7, -12},
        {"an amount of text", "payments", "amount_cents", QStringLiteral("on iki"), 0},
        {"an amount of text after a number", "payments", "amount_cents", QStringLiteral(" -7 kuruş"), -7},
        {"an amount of digits beyond 64 bits", "payments", "amount_cents", QStringLiteral("99999999999999999999 TL"),
         kMax},
        {"hours of 1e300", "attendance", "hours", 1e300, kMax},
        {"hours of -2.5", "attendance", "hours", -2.5, -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto database = memoryDatabase();
        // Without the plain students the branch has one overview, and the hostile student has one
        // payment and one mark. Each sum therefore covers a single row and must equal the value
        // read from the record.
        seedHostile(*database);
        const bool payment = QLatin1String(c.table) == QLatin1String("payments");
        execute(*database, QStringLiteral("UPDATE %1 SET %2 = ? WHERE id = ?").arg(c.table, c.column),
                {c.stored, payment ? QStringLiteral("p-x") : QStringLiteral("m-x")});
        // The connection parameter hides the loop's own c, so the lambda captures the flag it
        // needs instead of the case.
        const qint64 record = onWorker(*database, [payment](db::Connection &c) {
            return payment ? db::PaymentsTable().select(c, QStringLiteral("WHERE id = 'p-x'")).front().amountCents
                           : db::AttendanceTable().select(c, QStringLiteral("WHERE id = 'm-x'")).front().hours;
        });
        EXPECT_EQ(record, c.read);
        const std::vector<StudentOverview> overviews = await(database->_loadStudentOverviews(kBranchA));
        ASSERT_EQ(overviews.size(), 1u);
        const StudentOverview &x = overviews.front();
        // A sum that lands on either end of the range still counts as computed, since nothing is
        // added to it that would leave 64 bits.
        EXPECT_TRUE(x.computable(payment ? OverviewFigure::paid : OverviewFigure::attendedHours));
        EXPECT_EQ(payment ? x.paidCents : x.attendedHours, c.read);
    }
}
