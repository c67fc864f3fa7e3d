/*
 * Feeds small in-memory records to the functions behind the attendance screens and compares the
 * results, with no store, window or clock set up. The helpers in the unnamed namespace build
 * services, plans, students, marks and payments with fixed amounts, so the totals expected further
 * down follow from their defaults. The first test groups plans into destinations per service. The
 * next two turn an AttendanceRowsInput into rows, first for filtering and order, then for hours,
 * money and the mark of the chosen day. The last one checks the hour texts and the page's key for
 * a mark.
 */
#include "core/education/lesson_date_key.h"
#include "core/finance/attendance_debt.h"
#include "features/attendance/attendance_destinations.h"
#include "features/attendance/attendance_page.h"
#include "features/attendance/attendance_rows.h"
#include "features/attendance/attendance_student_card.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace kav;

namespace {

// A deleted service differs only by having deletedAt set; the instant itself is arbitrary and
// fixed so that runs are repeatable.
db::Service service(const QString &id, const QString &name, bool deleted = false)
{
    db::Service s;
    s.id = id;
    s.name = name;
    if (deleted)
        s.deletedAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc());
    return s;
}

// The months argument picks one of two kinds of plan. One month or more gives 24 hours for 240000
// cents in total, while 0 gives an open-ended plan with no total hours, where the 50000 cents are
// the price of one lesson day. Changing these numbers shifts the sums expected in the row tests.
db::Enrollment plan(const QString &id, const QString &student, std::optional<QString> serviceId,
                    const QString &status = QStringLiteral("active"), int months = 1)
{
    db::Enrollment e;
    e.id = id;
    e.studentId = student;
    e.serviceId = std::move(serviceId);
    e.status = status;
    e.months = months;
    e.totalHours = months ? 24 : 0;
    e.monthlyHours = months ? 24 : 3;
    e.totalPriceCents = months ? 240000 : 50000;
    return e;
}

StudentOverview student(const QString &id, const QString &first, const QString &last, const QString &grade = {})
{
    StudentOverview o;
    o.id = id;
    o.firstName = first;
    o.lastName = last;
    if (!grade.isEmpty())
        o.gradeLevel = grade;
    return o;
}

// The student id is the same for every mark, although the plans below belong to students such as
// "a" and "c". The expected sums therefore hold only if marks are matched to rows by plan id.
db::AttendanceData mark(const QString &id, const QString &planId, QDate day, int hours)
{
    db::AttendanceData a;
    a.id = id;
    a.studentId = QStringLiteral("s");
    a.enrollmentId = planId;
    // As the store keeps them: the UTC midnight of the day.
    a.attendanceDate = QDateTime(day, QTime(0, 0), QTimeZone::utc());
    a.hours = hours;
    return a;
}

// The id is derived from the amount, so two payments of equal size in one test would share an id.
db::Payment payment(const QString &planId, qint64 cents, std::optional<QString> note = std::nullopt)
{
    db::Payment p;
    p.id = QStringLiteral("p-") + QString::number(cents);
    p.enrollmentId = planId;
    p.amountCents = cents;
    p.note = std::move(note);
    return p;
}

// Flattens each destination to "name:count", with a trailing * when archived, so that one list
// comparison covers order, student counts and the archived flag together.
QStringList names(const std::vector<AttendanceDestination> &list)
{
    QStringList out;
    for (const auto &d : list)
        out << QStringLiteral("%1:%2%3").arg(d.name).arg(d.studentCount).arg(d.archived ? "*" : "");
    return out;
}

} // namespace

TEST(AttendanceDestinationsTest, OrdersLiveUnassignedThenArchivedAndCountsStudentsOnce)
{
    // The input order is shuffled on purpose. Live services are expected in plain character order,
    // not Turkish alphabetical order: M, Z, then lowercase a, then Ç.
    const std::vector<db::Service> services = {service("s-z", "Zeka Oyunları"),
                                               service("s-a", "akıl"),
                                               service("s-c", "Çizim"),
                                               service("s-m", "Matematik"),
                                               service("s-old", "Eski Kurs", true),
                                               service("s-gone", "Boş Arşiv", true)};
    std::vector<db::Enrollment> plans = {
        plan("e1", "st1", QStringLiteral("s-m")),
        plan("e2", "st1", QStringLiteral("s-m"), "completed"), // same student, same course: once
        plan("e3", "st2", QStringLiteral("s-m")),
        plan("e4", "st1", QStringLiteral("s-z")),              // counts in each course
        plan("e5", "st3", QStringLiteral("s-old")),            // deleted service: archived
        plan("e6", "st4", std::nullopt),                       // no service
        plan("e7", "st5", QStringLiteral("nowhere")),          // names no service
        plan("e8", "st6", QStringLiteral("s-c"), "cancelled"), // counts nowhere
        plan("e9", "st7", std::nullopt, "cancelled"),
    };
    // This is the only plan of the deleted service "s-gone". Since a deleted plan does not count,
    // that service has no students and is expected to be missing from the list, whereas a live
    // service stays with a count of 0.
    auto deleted = plan("e10", "st8", QStringLiteral("s-gone"));
    deleted.deletedAt = QDateTime::currentDateTimeUtc();
    plans.push_back(deleted);

    EXPECT_EQ(names(attendanceDestinations(plans, services)),
              (QStringList{"Matematik:2", "Zeka Oyunları:1", "akıl:0", "Çizim:0", "Eğitimi Belirlenmemiş:2",
                           "Eski Kurs:1*"}));

    // All plans without a known service cancelled: no unassigned destination.
    const std::vector<db::Enrollment> cancelled = {plan("x", "st1", std::nullopt, "cancelled")};
    EXPECT_EQ(names(attendanceDestinations(cancelled, services)),
              (QStringList{"Matematik:0", "Zeka Oyunları:0", "akıl:0", "Çizim:0"}));
    // No services: only the unassigned destination.
    const auto onlyUnassigned = attendanceDestinations({plan("y", "st1", std::nullopt)}, {});
    ASSERT_EQ(onlyUnassigned.size(), 1u);
    EXPECT_EQ(onlyUnassigned[0].scope, AttendanceScope::unassigned());
    EXPECT_EQ(onlyUnassigned[0].scope.key(), QStringLiteral("unassigned"));
    // The prefix keeps service keys apart from the fixed "unassigned" key, even for a service
    // whose id is that very word.
    EXPECT_EQ(AttendanceScope{QStringLiteral("s-m")}.key(), QStringLiteral("service:s-m"));
}

TEST(AttendanceRowsTest, FiltersByScopeStatusGradeAndFoldedSearch)
{
    AttendanceRowsInput in;
    in.date = QDate(2026, 3, 10);
    in.services = {service("math", "Matematik"), service("old", "Eski", true)};
    // The deleted service is still a known one. Only "gone" is absent here, which is what makes
    // plan "pu" unassigned.
    in.knownServiceIds = {"math", "old"};
    // The lowercase "ayşe" shows that rows are sorted by name without regard to case: she is
    // expected before Irmak, although a plain character comparison would put her last.
    in.overviews = {student("a", "Irmak", "Demir", "8. Sınıf"), student("b", "ayşe", "Kaya", "7. Sınıf"),
                    student("c", "Zeynep", "Ak", "8. Sınıf")};
    auto full = plan("full", "c", QStringLiteral("math"));
    in.enrollments = {plan("pa", "a", QStringLiteral("math")),
                      plan("pb", "b", QStringLiteral("math")),
                      full,
                      plan("px", "ghost", QStringLiteral("math")), // no overview: inactive or deleted student
                      plan("pu", "a", QStringLiteral("gone")),
                      plan("pc", "b", QStringLiteral("math"), "cancelled")};
    // Zeynep's plan has all of its 24 hours.
    for (int i = 0; i < 8; ++i)
        in.attendance.push_back(mark(QStringLiteral("m%1").arg(i), "full", QDate(2026, 3, 1).addDays(i), 3));
    in.hasService = true;
    in.serviceId = QStringLiteral("math");

    // An empty grade or search means no filter. The plans are listed in expected row order, so a
    // case fails on wrong sorting as well as on wrong filtering.
    struct Case {
        const char *what;
        QString status;
        QString grade;
        QString search;
        QStringList plans;
    } cases[] = {
        {"continuing, by name", attendanceStatus::educationContinuing, {}, {}, {"pb", "pa"}},
        {"hours reached count as completed", attendanceStatus::educationCompleted, {}, {}, {"full"}},
        {"all", attendanceStatus::all, {}, {}, {"pb", "pa", "full"}},
        {"grade", attendanceStatus::all, "8. Sınıf", {}, {"pa", "full"}},
        {"case mapping finds I as i", attendanceStatus::all, {}, " IRMAK ", {"pa"}},
        {"dotless ı finds I", attendanceStatus::all, {}, "ırmak", {"pa"}},
        {"dotted İ finds I", attendanceStatus::all, {}, "İrmak", {"pa"}},
        {"plain letters find Turkish ones", attendanceStatus::all, {}, "AYSE", {"pb"}},
        {"nothing else", attendanceStatus::all, {}, "ırmaz", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy per case keeps one case's filters from leaking into the next.
        AttendanceRowsInput input = in;
        input.status = c.status;
        input.grade = c.grade;
        input.search = c.search;
        QStringList ids;
        for (const auto &row : attendanceRows(input))
            ids << row.enrollment.id;
        EXPECT_EQ(ids, c.plans);
    }

    // The unassigned scope: plans whose service is unknown.
    AttendanceRowsInput unassigned = in;
    unassigned.hasService = false;
    unassigned.unassigned = true;
    unassigned.serviceId.clear();
    unassigned.status = attendanceStatus::all;
    const auto rows = attendanceRows(unassigned);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].enrollment.id, QStringLiteral("pu"));
    // With no service to take a name from, the row falls back to this general label.
    EXPECT_EQ(rows[0].serviceName, QStringLiteral("Eğitim"));
}

TEST(AttendanceRowsTest, SumsMarksAndPaymentsAndFindsTheDayMarkByItsStoredDay)
{
    AttendanceRowsInput in;
    in.date = QDate(2026, 3, 10);
    in.status = attendanceStatus::all;
    in.hasService = true;
    in.serviceId = QStringLiteral("math");
    in.services = {service("math", "Matematik")};
    in.knownServiceIds = {"math"};
    in.overviews = {student("a", "Ali", "Er")};
    auto withDeposit = plan("pa", "a", QStringLiteral("math"));
    withDeposit.depositCents = 40000;
    in.enrollments = {withDeposit};
    // Shares its day with "m2" and stands before it in the list. Were deleted marks counted, the
    // hours would be 8 instead of 5 and the lessons 3 instead of 2, and this one could be picked
    // as the day's mark.
    auto removed = mark("gone", "pa", QDate(2026, 3, 10), 3);
    removed.deletedAt = QDateTime::currentDateTimeUtc();
    in.attendance = {mark("m1", "pa", QDate(2026, 3, 9), 3), removed, mark("m2", "pa", QDate(2026, 3, 10), 2)};
    // The second payment repeats the plan's deposit and is recognised by its note.
    in.payments = {payment("pa", 100000), payment("pa", 40000, kDepositPaymentNote)};

    const auto rows = attendanceRows(in);
    ASSERT_EQ(rows.size(), 1u);
    const AttendanceListRow &row = rows[0];
    EXPECT_EQ(row.attendedHours, 5);
    EXPECT_EQ(row.attendedLessons, 2);
    // The deposit counts once, from the plan.
    EXPECT_EQ(row.paidCents, 100000);
    // Leaves 100000 cents; subtracting the deposit payment as well would give 60000.
    EXPECT_EQ(row.remainingCents(), 240000 - 40000 - 100000);
    // The mark stored at 00:00 UTC of the 10th is the 10th's, in any zone (the local
    // date of that instant is the 9th west of UTC).
    ASSERT_TRUE(row.dayMark.has_value());
    EXPECT_EQ(row.dayMark->id, QStringLiteral("m2"));
    EXPECT_EQ(attendanceDateKey(row.dayMark->attendanceDate), QStringLiteral("2026-03-10"));

    // An open-ended plan owes the day price per attended lesson, 0 before the first.
    AttendanceRowsInput open = in;
    open.enrollments = {plan("po", "a", QStringLiteral("math"), "active", 0)};
    open.attendance.clear();
    open.payments.clear();
    ASSERT_EQ(attendanceRows(open).size(), 1u);
    EXPECT_EQ(attendanceRows(open)[0].remainingCents(), 0);
    // A plan that owes nothing yet passes the filter for completed payment, even though no payment
    // was made.
    open.status = attendanceStatus::paymentCompleted;
    EXPECT_EQ(attendanceRows(open).size(), 1u);
    open.attendance = {mark("o1", "po", QDate(2026, 3, 2), 3), mark("o2", "po", QDate(2026, 3, 3), 3)};
    open.payments = {payment("po", 30000)};
    open.status = attendanceStatus::paymentIncomplete;
    const auto openRows = attendanceRows(open);
    ASSERT_EQ(openRows.size(), 1u);
    // Two lessons at 50000 less 30000 paid leave 70000. The charge goes by lessons, not by the 6
    // hours attended.
    EXPECT_EQ(openRows[0].remainingCents(), 2 * 50000 - 30000);
}

TEST(AttendanceRowsTest, HoursTextsOfAPlanWithMonthsAndAnOpenEndedOne)
{
    const db::Enrollment months = plan("p", "s", std::nullopt);
    // A day here is 3 hours, so 24 hours make 8 days. 7 hours give 7 / 3, shown as 2.3, while 6
    // give an even 2 without a decimal. At 30 hours the remaining time stops at 0, but the days
    // run on to 10.
    struct Case {
        int attended;
        QString hours;
        QString left;
    } cases[] = {
        {7, "7 / 24 saat", "Bitmeye 17 saat kaldı (2.3/8 gün)"},
        {6, "6 / 24 saat", "Bitmeye 18 saat kaldı (2/8 gün)"},
        {30, "30 / 24 saat", "Bitmeye 0 saat kaldı (10/8 gün)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attended);
        EXPECT_EQ(attendanceHoursText(months, c.attended, 0), c.hours);
        EXPECT_EQ(attendanceRemainingHoursText(months, c.attended, 3), c.left);
    }
    const db::Enrollment open = plan("o", "s", std::nullopt, "active", 0);
    EXPECT_EQ(attendanceHoursText(open, 9, 3), QStringLiteral("3 ders • 9 saat"));
    // An open-ended plan has no total to count down from, so the text is empty.
    EXPECT_TRUE(attendanceRemainingHoursText(open, 9, 3).isEmpty());
    // Month and day carry no leading zero here, unlike the "2026-03-10" form of attendanceDateKey,
    // so the two kinds of key cannot be compared with each other.
    EXPECT_EQ(AttendancePage::_markKey(QStringLiteral("p-1"), QDate(2026, 3, 5)), QStringLiteral("p-1:2026-3-5"));
}
