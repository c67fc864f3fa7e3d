// Lists kept across writes (the branch's overviews, students, guardians, payments and
// plans, a course's marks and the finance snapshot) are made again for the rows a write touched: after
// every write they must equal what a fresh read of the file gives.
#include "store_test_support.h"

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;

namespace {

// Midnight UTC of the first day of marks; later days are reached with addDays.
const QDateTime kDay(QDate(2025, 3, 3), QTime(0, 0), QTimeZone::utc());

// The id doubles as the last name, so a row can be recognised by either. Students given the same
// day get equal creation times, which leaves their order to a tie-break.
void addStudent(db::Connection &c, const QString &id, const QString &branch, int day)
{
    const QDateTime created = utcNoon(2025, 1, day);
    db::StudentsTable().insert(
        c, db::StudentsCompanion::insert(id, branch, QStringLiteral("Öğrenci"), id, created, created));
}

// A months value of 0 makes the plan open-ended; a positive one gives it an end. Price, hours and
// schedule are the same for each plan, so a test that changes one of them stands out.
void addPlan(db::Connection &c, const QString &id, const QString &branch, const QString &student, int months,
             const QString &status = QStringLiteral("active"))
{
    auto row = db::EnrollmentsCompanion::insert(id, branch, student, months);
    row.totalPriceCents = 30000;
    row.totalHours = 24;
    row.lessonSchedule = std::optional<QString>(QStringLiteral("[]"));
    row.status = status;
    db::EnrollmentsTable().insert(c, row);
}

// Student and plan are passed separately and are not checked against each other here, so the
// caller has to name a plan that fits the student. The default of 1000 cents is what the expected
// sums below count on.
void addPayment(db::Connection &c, const QString &id, const QString &branch, const QString &student,
                const QString &plan, const QDateTime &paidAt, qint64 cents = 1000)
{
    auto row = db::PaymentsCompanion::insert(id, student, branch, cents, QStringLiteral("cash"), paidAt);
    row.enrollmentId = std::optional<QString>(plan);
    db::PaymentsTable().insert(c, row);
}

// Like a payment, a mark names both its student and its plan. The plan decides which course's list
// the mark belongs to, since the course is stored on the enrollment.
void addMark(db::Connection &c, const QString &id, const QString &branch, const QString &student, const QString &plan,
             const QDateTime &day, qint64 hours = 2)
{
    auto row = db::AttendanceCompanion::insert(id, branch, student, day);
    row.enrollmentId = std::optional<QString>(plan);
    row.hours = hours;
    db::AttendanceTable().insert(c, row);
}

// A guardian with a first name (shared by others: ties in the guardians' order) or none.
void addGuardian(db::Connection &c, const QString &id, const QString &student, const std::optional<QString> &first)
{
    // The companion needs a name in any case, so a guardian without a first name gets "Veli" there
    // while the firstName column stays null.
    auto row = db::GuardiansCompanion::insert(id, student, first.value_or(QStringLiteral("Veli")));
    row.firstName = first;
    db::GuardiansTable().insert(c, row);
}

// Two branches; students sharing creation days (ties in the overview order); plans with
// and without an end; payments sharing instants (ties in the payment order) and marks.
void seed(StoreDatabase &database)
{
    // Rows are inserted parents first: branches, then students, then the plans, payments, marks
    // and guardians that refer to them.
    seedBranches(database);
    onWorker(database, [](db::Connection &c) {
        for (int i = 0; i < 6; ++i) {
            const QString s = QStringLiteral("s%1").arg(i);
            // Integer division pairs the students: s0 and s1 get 1 January, s2 and s3 the 2nd, s4
            // and s5 the 3rd.
            addStudent(c, s, kBranchA, 1 + i / 2);
            // Each student has one plan with an end (e) and one without (o), so a write can turn
            // either kind into the other.
            addPlan(c, QStringLiteral("e%1").arg(i), kBranchA, s, 3);
            addPlan(c, QStringLiteral("o%1").arg(i), kBranchA, s, 0);
            for (int k = 0; k < 3; ++k) {
                // The instant depends on k alone, so p0-1, p1-1 and so on up to p5-1 are all paid
                // at noon on 2 February and only a tie-break orders them.
                addPayment(c, QStringLiteral("p%1-%2").arg(i).arg(k), kBranchA, s, QStringLiteral("e%1").arg(i),
                           utcNoon(2025, 2, 1 + k));
                // Marks m lie on the open plan and marks n on the plan with an end, on the same
                // three days, so each student has two marks per day.
                addMark(c, QStringLiteral("m%1-%2").arg(i).arg(k), kBranchA, s, QStringLiteral("o%1").arg(i),
                        kDay.addDays(k));
                addMark(c, QStringLiteral("n%1-%2").arg(i).arg(k), kBranchA, s, QStringLiteral("e%1").arg(i),
                        kDay.addDays(k));
            }
        }
        // Dividing by 2 gives g0 and g1 to s0, g2 and g3 to s1, g4 and g5 to s2. The remainder by
        // 3 leaves g0 and g3 without a first name, and the other four share one.
        for (int i = 0; i < 6; ++i)
            addGuardian(c, QStringLiteral("g%1").arg(i), QStringLiteral("s%1").arg(i / 2),
                        i % 3 == 0 ? std::nullopt : std::optional(QStringLiteral("Ayşe")));
        // Branch B gets a little data of its own, which the lists of branch A must leave out. Its
        // student b0 is also where a guardian is moved to later.
        addStudent(c, QStringLiteral("b0"), kBranchB, 1);
        addGuardian(c, QStringLiteral("gb0"), QStringLiteral("b0"), QStringLiteral("Ali"));
        addPlan(c, QStringLiteral("eb0"), kBranchB, QStringLiteral("b0"), 0);
        addPayment(c, QStringLiteral("pb0"), kBranchB, QStringLiteral("b0"), QStringLiteral("eb0"),
                   utcNoon(2025, 2, 1));
    });
}

void exec(db::Connection &c, const char *sql)
{
    c.execute(QString::fromUtf8(sql));
}

// Half the plans in the course whose marks are watched: a course's list keeps rows too.
void putPlansInCourses(AppDatabase &database)
{
    // Run this after seed, because the UPDATE reaches only plans that exist by then. SQLite's
    // substr counts from 1, so 's1' gives '1' and goes to course-1, while 's4' gives '4' and goes
    // to course-2. The plan of b0 lands in course-1 as well, though in branch B.
    onWorker(database, [](db::Connection &c) {
        for (const char *course : {"course-1", "course-2"})
            db::ServicesTable().insert(
                c, db::ServicesCompanion::insert(QString::fromLatin1(course), QString::fromLatin1(course)));
        exec(c, "UPDATE enrollments SET service_id = CASE WHEN substr(student_id, 2) IN ('0', '1', '2') "
                "THEN 'course-1' ELSE 'course-2' END");
    });
}

// The watches of one database, each brought up to date on demand.
struct Watches {
    std::unique_ptr<db::LiveQuery<FinanceSnapshot>> snapshot;
    std::unique_ptr<db::LiveQuery<std::vector<StudentOverview>>> overviews;
    std::unique_ptr<db::LiveQuery<std::vector<db::Payment>>> payments;
    std::unique_ptr<db::LiveQuery<std::vector<db::Enrollment>>> enrollments;
    std::unique_ptr<db::LiveQuery<std::vector<db::AttendanceData>>> courseMarks;
    std::unique_ptr<db::LiveQuery<std::vector<db::Student>>> students;
    std::unique_ptr<db::LiveQuery<std::vector<db::Guardian>>> guardians;

    // Every query is started and has finished a run when the constructor returns, so value() can
    // be read at once. The database must outlive the watches.
    explicit Watches(AppDatabase &database)
        : snapshot(database.watchFinanceSnapshot(kBranchA))
        , overviews(database.watchStudentOverviews(kBranchA))
        , payments(database.watchAllPayments(kBranchA))
        , enrollments(database.watchAllEnrollments(kBranchA))
        , courseMarks(database.watchCourseAttendance(kBranchA, QStringLiteral("course-1")))
        , students(database.watchStudents(kBranchA))
        , guardians(database.watchAllGuardians(kBranchA))
    {
        for (db::LiveQueryBase *query : all())
            query->start();
        settle();
    }

    // The pointers are borrowed from the members. A watch added to the struct has to be listed
    // here too, or it is neither started nor refreshed.
    std::vector<db::LiveQueryBase *> all() const
    {
        return {snapshot.get(),    overviews.get(), payments.get(), enrollments.get(),
                courseMarks.get(), students.get(),  guardians.get()};
    }

    // Refreshes the queries one after another and returns when each has finished a new run. The
    // ASSERT macros need a function returning void, so they could not stand in the constructor
    // itself.
    void settle()
    {
        for (db::LiveQueryBase *query : all()) {
            // Taken before refresh(), so that an earlier run cannot pass for the new one: with a
            // count of 3, the wait ends only at 4 or more and with nothing running.
            const int before = query->runCount();
            query->refresh();
            ASSERT_TRUE(waitUntil([&] { return query->runCount() > before && !query->isRunning(); }));
            ASSERT_FALSE(query->hasError()) << query->errorMessage().toStdString();
        }
    }
};

// Brings the kept lists up to date and compares them with what another database on the
// file reads anew (another connection's commits make every kept list start over).
void expectKeptAsRead(Watches &kept, AppDatabase &fresh)
{
    // Both sides are read after the write and nothing is written in between, so a difference can
    // only come from how the lists were made.
    kept.settle();
    // New queries for each comparison: they hold no value from an earlier step, unlike those in
    // kept, which live through all the writes.
    Watches whole(fresh);
    // The pointers are dereferenced, so contents are compared. For the vectors this includes the
    // order of the rows, which is why the seed has so many ties.
    EXPECT_EQ(*kept.overviews->value(), *whole.overviews->value());
    EXPECT_EQ(*kept.payments->value(), *whole.payments->value());
    EXPECT_EQ(*kept.snapshot->value(), *whole.snapshot->value());
    EXPECT_EQ(*kept.enrollments->value(), *whole.enrollments->value());
    EXPECT_EQ(*kept.courseMarks->value(), *whole.courseMarks->value());
    EXPECT_EQ(*kept.students->value(), *whole.students->value());
    EXPECT_EQ(*kept.guardians->value(), *whole.guardians->value());
}

} // namespace

// The kept lists of a user of every branch, and of one who sees branch A's students alone.
class KeptListsTest : public ::testing::TestWithParam<std::pair<const char *, QStringList>> {};

// One set of watches lives through the whole list of writes, so each step starts from rows that
// earlier steps have already patched. An error left behind by one write therefore also shows in
// the steps after it.
TEST_P(KeptListsTest, EqualAFreshReadAfterEveryWrite)
{
    // Declared first and so destroyed last, after both databases on its file have gone.
    QTemporaryDir dir;
    auto database = fileDatabase(dir);
    seed(*database);
    auto fresh = fileDatabase(dir);
    // Both databases get the same user, role and branches; otherwise their lists could differ
    // through visibility rather than through the writes.
    for (AppDatabase *each : {static_cast<AppDatabase *>(database.get()), static_cast<AppDatabase *>(fresh.get())})
        signInUser(*each, QStringLiteral("u-1"), QString::fromLatin1(GetParam().first), GetParam().second,
                   {QStringLiteral("view_finance")});
    // Done before the watches are built, so that the course's first read already finds its plans
    // and marks.
    putPlansInCourses(*database);
    Watches kept(*database);

    // A write is one statement, or code where it is more.
    struct Write {
        // A string literal picks this constructor, since std::function cannot be made from a char
        // pointer; a lambda picks the other. Only the pointer is captured, which is enough for
        // literals because they live as long as the program.
        Write(const char *name, const char *sql)
            : name(name)
            , write([sql](db::Connection &c) { exec(c, sql); })
        {}
        Write(const char *name, std::function<void(db::Connection &)> write)
            : name(name)
            , write(std::move(write))
        {}
        const char *name;
        std::function<void(db::Connection &)> write;
    };
    // The order matters, as later entries build on earlier ones: px must be taken before it is
    // corrected, deleted and restored, and o3 must be deleted before it is restored. Put a new
    // write where the rows it names are still in the state it expects.
    const Write writes[] = {
        {"payment taken",
         [](db::Connection &c) {
             // Paid at the same instant as the six seeded payments with k = 1, so the new row has
             // to be placed inside a tie, not just at one end of the list.
             addPayment(c, QStringLiteral("px"), kBranchA, QStringLiteral("s1"), QStringLiteral("e1"),
                        utcNoon(2025, 2, 2), 1234);
         }},
        {"payment corrected", "UPDATE payments SET amount_cents = 2500 WHERE id = 'px'"},
        {"payment moved to another student's plan",
         "UPDATE payments SET enrollment_id = 'e4', student_id = 's4' WHERE id = 'p1-0'"},
        {"payment dated later", "UPDATE payments SET paid_at = paid_at + 86400 * 40 WHERE id = 'p2-1'"},
        {"payment deleted", "UPDATE payments SET deleted_at = 1740000000 WHERE id = 'px'"},
        {"payment restored", "UPDATE payments SET deleted_at = NULL WHERE id = 'px'"},
        {"payment moved to another branch",
         "UPDATE payments SET branch_id = '00000000-0000-4000-8000-00000000000b' WHERE id = 'p0-0'"},
        {"mark on an open plan",
         [](db::Connection &c) {
             // The plan o2 belongs to course-1, so this mark enters the watched course's list, on
             // a day when s2 already has two marks.
             addMark(c, QStringLiteral("mx"), kBranchA, QStringLiteral("s2"), QStringLiteral("o2"), kDay.addDays(1), 3);
         }},
        {"mark hours changed", "UPDATE attendance SET hours = 5 WHERE id = 'm3-0'"},
        {"mark moved to another plan",
         "UPDATE attendance SET enrollment_id = 'o5', student_id = 's5' WHERE id = 'm4-1'"},
        {"mark deleted", "UPDATE attendance SET deleted_at = 1740000000 WHERE id = 'mx'"},
        {"plan saved with another price", "UPDATE enrollments SET total_price_cents = 45000 WHERE id = 'e2'"},
        {"plan made open-ended", "UPDATE enrollments SET months = 0 WHERE id = 'e3'"},
        {"plan given an end", "UPDATE enrollments SET months = 2 WHERE id = 'o1'"},
        {"plan moved to another student", "UPDATE enrollments SET student_id = 's0' WHERE id = 'e5'"},
        {"plan moved to the watched course", "UPDATE enrollments SET service_id = 'course-1' WHERE id = 'o5'"},
        {"plan moved out of the watched course", "UPDATE enrollments SET service_id = 'course-2' WHERE id = 'e1'"},
        {"plan cancelled", "UPDATE enrollments SET status = 'cancelled' WHERE id = 'e0'"},
        {"plan deleted", "UPDATE enrollments SET deleted_at = 1740000000 WHERE id = 'o3'"},
        {"plan restored", "UPDATE enrollments SET deleted_at = NULL WHERE id = 'o3'"},
        {"plan moved to another branch",
         "UPDATE enrollments SET branch_id = '00000000-0000-4000-8000-00000000000b' WHERE id = 'o4'"},
        {"student renamed", "UPDATE students SET first_name = 'Deniz' WHERE id = 's1'"},
        {"guardian added", [](db::Connection &c) { addGuardian(c, QStringLiteral("g9"), QStringLiteral("s5"), {}); }},
        {"guardian renamed", "UPDATE guardians SET first_name = 'Zehra' WHERE id = 'g3'"},
        {"guardian's name taken away", "UPDATE guardians SET first_name = NULL WHERE id = 'g1'"},
        {"guardian moved to another student", "UPDATE guardians SET student_id = 's4' WHERE id = 'g2'"},
        {"guardian moved to another branch's student", "UPDATE guardians SET student_id = 'b0' WHERE id = 'g4'"},
        {"guardian deleted", "UPDATE guardians SET deleted_at = 1740000000 WHERE id = 'g5'"},
        {"student deleted", "UPDATE students SET deleted_at = 1740000000 WHERE id = 's2'"},
        {"student restored", "UPDATE students SET deleted_at = NULL WHERE id = 's2'"},
        {"student made inactive", "UPDATE students SET is_active = 0 WHERE id = 's3'"},
        {"student moved to another branch",
         "UPDATE students SET branch_id = '00000000-0000-4000-8000-00000000000b' WHERE id = 's4'"},
        {"student registered with a plan, a deposit and a mark",
         [](db::Connection &c) {
             // One commit brings new rows in four tables at once, so the lists must take in a
             // student together with the plan, payment and mark that depend on it. The creation
             // day ties with s2 and s3.
             db::Transaction tx(c);
             addStudent(c, QStringLiteral("s9"), kBranchA, 2);
             addPlan(c, QStringLiteral("o9"), kBranchA, QStringLiteral("s9"), 0);
             addPayment(c, QStringLiteral("p9"), kBranchA, QStringLiteral("s9"), QStringLiteral("o9"),
                        utcNoon(2025, 2, 3));
             addMark(c, QStringLiteral("m9"), kBranchA, QStringLiteral("s9"), QStringLiteral("o9"), kDay);
             tx.commit();
         }},
        {"write in another branch",
         [](db::Connection &c) {
             // Branch A's lists should come out unchanged, although the payments table was
             // written.
             addPayment(c, QStringLiteral("pb1"), kBranchB, QStringLiteral("b0"), QStringLiteral("eb0"),
                        utcNoon(2025, 2, 5));
         }},
        {"write rolled back",
         [](db::Connection &c) {
             // The transaction ends without a commit, so neither update lasts. The lists must
             // still show 1000 cents for p5-0 and 2 hours for m5-0, which is in the watched course
             // since o5 was moved there.
             db::Transaction tx(c);
             exec(c, "UPDATE payments SET amount_cents = 1 WHERE id = 'p5-0'");
             exec(c, "UPDATE attendance SET hours = 9 WHERE id = 'm5-0'");
         }},
        {"a page of many rows",
         [](db::Connection &c) {
             // A single commit touches 2100 rows that all share one instant, which tests both a
             // large set of touched rows and a long tie. The next write changes just one of them,
             // to show that small updates still work after the large one.
             db::Transaction tx(c);
             for (int i = 0; i < 2100; ++i)
                 addPayment(c, QStringLiteral("bulk%1").arg(i), kBranchA, QStringLiteral("s5"), QStringLiteral("e5"),
                            utcNoon(2025, 2, 4));
             tx.commit();
         }},
        {"payment after the page", "UPDATE payments SET amount_cents = 77 WHERE id = 'bulk7'"},
    };
    for (const Write &w : writes) {
        // The comparisons sit in a helper shared by all the writes, so without the trace a failure
        // would not tell which write caused it.
        SCOPED_TRACE(w.name);
        onWorker(*database, w.write);
        expectKeptAsRead(kept, *fresh);
    }
    // The other connection's write is seen too.
    onWorker(*fresh, [](db::Connection &c) { exec(c, "UPDATE payments SET amount_cents = 4321 WHERE id = 'p4-1'"); });
    // This time the write came through the fresh database's connection, so the kept lists have to
    // notice a commit that their own database did not make.
    expectKeptAsRead(kept, *fresh);
}

// The whole sequence runs once per pair, each time on a new file. The first value is the role and
// the second the branches given at sign-in; the superadmin's list is empty.
INSTANTIATE_TEST_SUITE_P(TouchedRows, KeptListsTest,
                         ::testing::Values(std::pair{"superadmin", QStringList{}},
                                           std::pair{"admin", QStringList{kBranchA}}));

// A payment makes again its student's sums and its own row; every other row is the one
// read before, not read again.
TEST(TouchedRows, APaymentReadsAgainOnlyWhatItTouched)
{
    auto database = memoryDatabase();
    seed(*database);
    Watches watches(*database);
    // Holding the old values keeps their text buffers alive. If they were freed, a newly read row
    // could get the same address and the comparisons below would mean nothing.
    const auto snapshotBefore = watches.snapshot->value();
    const auto overviewsBefore = watches.overviews->value();
    const auto paymentsBefore = watches.payments->value();

    onWorker(*database, [](db::Connection &c) {
        addPayment(c, QStringLiteral("px"), kBranchA, QStringLiteral("s1"), QStringLiteral("e1"), utcNoon(2025, 2, 2));
    });
    watches.settle();
    // QString copies share one buffer until one is changed, so equal addresses show that the row
    // was carried over. Text read again from the database would be equal but lie in another
    // buffer.
    const auto sameText = [](const QString &a, const QString &b) { return a.constData() == b.constData(); };
    const auto findPayment = [](const std::vector<db::Payment> &rows, const QString &id) {
        return std::find_if(rows.begin(), rows.end(), [&](const db::Payment &p) { return p.id == id; });
    };
    // The same checks run on the snapshot's payments and on the watched list. The raw pointers
    // stay good because the old values are held above and no query is refreshed after this point.
    const std::pair<const std::vector<db::Payment> *, const std::vector<db::Payment> *> lists[] = {
        {&snapshotBefore->payments.rows(), &watches.snapshot->value()->payments.rows()},
        {paymentsBefore.get(), watches.payments->value().get()}};
    // The finance page and the dashboard hold one list of the branch's payments, made once.
    EXPECT_EQ(watches.snapshot->value()->payments.shared(), watches.payments->value());
    for (const auto &[before, after] : lists) {
        ASSERT_EQ(after->size(), before->size() + 1);
        EXPECT_NE(findPayment(*after, QStringLiteral("px")), after->end());
        // p4-2 belongs to s4, whom the payment for s1 does not concern.
        const auto untouched = findPayment(*after, QStringLiteral("p4-2"));
        ASSERT_NE(untouched, after->end());
        EXPECT_TRUE(sameText(untouched->id, findPayment(*before, QStringLiteral("p4-2"))->id));
    }
    const FinanceSnapshot &after = *watches.snapshot->value();
    // Neither students nor enrollments were written, so one row from each stands for lists that
    // should have been carried over.
    EXPECT_TRUE(sameText(after.students.front().id, snapshotBefore->students.front().id));
    EXPECT_TRUE(sameText(after.enrollments.back().id, snapshotBefore->enrollments.back().id));
    // The result is used without a check for end(), so the id must be in the list; s1 and s4 are
    // seeded. The returned copy still shares its text buffers with the row, so sameText works on
    // it.
    const auto overview = [](const std::vector<StudentOverview> &rows, const QString &id) {
        return *std::find_if(rows.begin(), rows.end(), [&](const StudentOverview &o) { return o.id == id; });
    };
    const auto &overviewsAfter = *watches.overviews->value();
    // The new payment uses addPayment's default amount, hence the difference of 1000 cents.
    EXPECT_EQ(overview(overviewsAfter, QStringLiteral("s1")).paidCents,
              overview(*overviewsBefore, QStringLiteral("s1")).paidCents + 1000);
    EXPECT_TRUE(sameText(overview(overviewsAfter, QStringLiteral("s4")).lastName,
                         overview(*overviewsBefore, QStringLiteral("s4")).lastName));
    // The snapshot carries its own overviews; they must agree with the watched ones after the
    // write, by content.
    EXPECT_EQ(after.overviews, overviewsAfter);
}

// A mark makes again its student's marks of the course; the other students' marks are the
// rows read before.
TEST(TouchedRows, AMarkReadsAgainOnlyItsStudentsMarksOfTheCourse)
{
    auto database = memoryDatabase();
    seed(*database);
    // Without this step no plan would be in course-1 and there would be no seeded marks in its
    // list to compare.
    putPlansInCourses(*database);
    Watches watches(*database);
    const auto before = watches.courseMarks->value();

    onWorker(*database, [](db::Connection &c) {
        // e1 is in course-1, and the date is 10 March, five days after the last seeded mark.
        addMark(c, QStringLiteral("mx"), kBranchA, QStringLiteral("s1"), QStringLiteral("e1"), kDay.addDays(7));
    });
    watches.settle();
    const auto &after = *watches.courseMarks->value();
    const auto find = [](const std::vector<db::AttendanceData> &rows, const QString &id) {
        return std::find_if(rows.begin(), rows.end(), [&](const db::AttendanceData &m) { return m.id == id; });
    };
    ASSERT_EQ(after.size(), before->size() + 1);
    // The list runs from the newest day to the oldest, so the latest mark comes first.
    EXPECT_EQ(after.front().id, QStringLiteral("mx"));
    // n0-1 is in the same course but belongs to s0, so its text must still be in the old buffer.
    const auto untouched = find(after, QStringLiteral("n0-1"));
    ASSERT_NE(untouched, after.end());
    EXPECT_EQ(untouched->id.constData(), find(*before, QStringLiteral("n0-1"))->id.constData());
    // n1-1 was not changed, but it belongs to s1, whose marks of the course are read again
    // together. Its buffer must therefore differ from the old one, which before still keeps alive.
    const auto reread = find(after, QStringLiteral("n1-1"));
    ASSERT_NE(reread, after.end());
    EXPECT_NE(reread->id.constData(), find(*before, QStringLiteral("n1-1"))->id.constData());
}
