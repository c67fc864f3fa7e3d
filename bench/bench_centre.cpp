/*
 * Fills a database with a made-up branch whose bound values are computed from row numbers and a
 * CentreShape, so the same shape gives the same rows. Ids are computed too, which lets a payment
 * name its student and plan without a query. CentreFile creates the file and has seedCentre()
 * write services, students, plans, marks and payments in one transaction. The raw readers at the
 * end go through the same branch with plain sqlite3, as a baseline.
 */
#include "bench/bench_centre.h"

#include "bench/bench_support.h"
#include "core/database/schema/reference_tables.h"
#include "core/database/store/overview_types.h"
#include "core/education/education_policy.h"
#include "core/education/lesson_schedule.h"

#include <QDateTime>
#include <QSet>
#include <QTimeZone>

#include <sqlite3.h>

namespace kav::bench {

namespace {

const QString kBranch = QString::fromLatin1(db::kCentralBranchId);
// 24 lessons at eight a month make three months. The plan insert in seedCentre() repeats this as
// literals: 3 months, "8,8,8", 72 hours in all and 24 a month at three hours a lesson. Change them
// together.
constexpr int kLessons = 24;
constexpr int kLessonsPerMonth = 8;
constexpr int kDaysBetweenLessons = 3;

// Plans 0, 10, 20 and so on. Calendar, price and deposit all depend on this test.
bool isOpenEnded(int plan)
{
    return plan % 10 == 0;
}

// Day number (from the first day) of a plan's n-th lesson.
int lessonDay(int plan, int n)
{
    // Plan 9 has its lesson 2 on day 9 % 7 + 2 * 3 = 8. The latest possible lesson is on day 6 +
    // 23 * 3 = 75.
    return plan % 7 + n * kDaysBetweenLessons;
}

// Midnight in UTC, so seeded times do not depend on the machine's time zone.
qint64 startOfDay(const CentreShape &shape, int day)
{
    return QDateTime(shape.firstDay.addDays(day), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch();
}

} // namespace

CentreShape recentCentreShape(int students, int paymentsPerStudent)
{
    CentreShape shape;
    shape.students = students;
    shape.payments = students * paymentsPerStudent;
    shape.firstDay = QDate(2026, 1, 5);
    // Days 0 to 54 from 5 January, so the last payments fall on 28 February.
    shape.paymentDays = 55;
    return shape;
}

CentreShape financeYearShape(int payments)
{
    CentreShape shape;
    shape.payments = payments;
    // With the default 365 payment days this covers 1 January to 31 December.
    shape.firstDay = QDate(2026, 1, 1);
    return shape;
}

QDateTime financeYearEnd()
{
    // No time zone is given, so this is 18:00 local time, whereas startOfDay() counts in UTC.
    return QDateTime(QDate(2026, 12, 31), QTime(18, 0));
}

// Relies on the members' declaration order: `dir` exists before `path` is built from it, and
// `shape` is set before the seeding reads it. The temporary directory removes the file along with
// itself.
CentreFile::CentreFile(const QString &fileName, const CentreShape &centreShape)
    : path(dir.filePath(fileName))
    , shape(centreShape)
{
    seedDatabaseFile(path, [this](db::Connection &c) { seedCentre(c, shape); });
}

QString centreId(char kind, int n)
{
    // centreId('s', 7) is s0000007-0000-4000-8000-000000000000. The zero padding makes text order
    // equal number order up to seven digits.
    return QStringLiteral("%1%2-0000-4000-8000-000000000000").arg(QLatin1Char(kind)).arg(n, 7, 10, QLatin1Char('0'));
}

QString centreCalendar(int plan, const CentreShape &shape, int cancelledEvery)
{
    const QString planId = centreId('e', plan);
    QList<LessonSlot> lessons;
    for (int k = 0; k < kLessons; ++k) {
        const QString date = shape.firstDay.addDays(lessonDay(plan, k)).toString(Qt::ISODate);
        // Lessons 0 to 7 are month 1, 8 to 15 month 2 and 16 to 23 month 3. With cancelledEvery 5,
        // lessons 0, 5, 10, 15 and 20 are cancelled; 0 cancels none, and testing it first avoids a
        // division by zero.
        lessons << LessonSlot(QStringLiteral("%1-l%2").arg(planId).arg(k), k / kLessonsPerMonth + 1, date, date, {},
                              cancelledEvery > 0 && k % cancelledEvery == 0);
    }
    return encodeLessonSchedule(lessons);
}

// Writes the row alone; seedCentre() adds the transaction and the change report around its calls.
// The shape needs at least one plan, since `n` is divided by their number.
void insertCentrePayment(db::Connection &c, const CentreShape &shape, int n)
{
    static const char *const methods[] = {"cash", "card", "eft_havale"};
    static const char *const receivers[] = {"Mert Kaya", "Selin Tan", "Ali Veli", "Ece Su"};
    // With 40,000 plans, payment 40001 is the second one (k = 1) of plan 1, which belongs to
    // student 1 / 2 = 0. It is no deposit, so its amount is 150000 + 40001 % 997 = 150121 and its
    // note "Taksit 2".
    const int plan = n % shape.plans();
    const int k = n / shape.plans();
    // The deposit's 100000 equals the deposit_cents that seedCentre() gives lesson-day plans.
    const bool deposit = k == 0 && !isOpenEnded(plan);
    c.execute(QStringLiteral("INSERT INTO payments(id, student_id, enrollment_id, branch_id, amount_cents, method, "
                             "paid_at, note, receiver_name, receipt_no) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
              {centreId('p', n), centreId('s', plan / shape.plansPerStudent), centreId('e', plan), kBranch,
               qint64(deposit ? 100000 : 150000 + n % 997), QString::fromLatin1(methods[n % 3]),
               startOfDay(shape, n % shape.paymentDays) + 9 * 3600 + n % 3600,
               deposit ? kDepositPaymentNote : QStringLiteral("Taksit %1").arg(k + 1),
               QString::fromUtf8(receivers[n % 4]), QStringLiteral("MK-%1").arg(n)});
}

void seedCentre(db::Connection &c, const CentreShape &shape)
{
    static const char *const first[] = {"Ayşe", "Işık", "Çağan", "Öykü", "Şule", "Ümit", "Gökçe", "İlker"};
    const QString policy = EducationPolicy().encode();
    // Built once from plan 1 with no lesson cancelled. Plans that share it also share its lesson
    // ids.
    const QString sharedCalendar = centreCalendar(1, shape, 0);
    const qint64 firstDay = startOfDay(shape, 0);
    db::Transaction tx(c);
    // Written first, as the plans below refer to these two ids.
    for (const char *service : {"svc-math", "svc-physics"})
        c.execute(QStringLiteral("INSERT INTO services(id, name) VALUES (?, ?)"),
                  {QString::fromLatin1(service), QString::fromLatin1(service)});
    const QString studentSql = QStringLiteral(
        "INSERT INTO students(id, branch_id, first_name, last_name, tc, phone, email, grade_level, registration_date, "
        "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    const QString planSql = QStringLiteral(
        "INSERT INTO enrollments(id, branch_id, student_id, months, total_price_cents, deposit_cents, service_id, "
        "start_date, total_hours, monthly_hours, monthly_days, lesson_schedule, education_policy, status) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    const QString markSql =
        QStringLiteral("INSERT INTO attendance(id, branch_id, student_id, enrollment_id, attendance_date, hours) "
                       "VALUES (?, ?, ?, ?, ?, ?)");
    // Both run on across students. This keeps the ids unique and makes plan / plansPerStudent the
    // student's number, which insertCentrePayment() relies on.
    int plan = 0, mark = 0;
    for (int s = 0; s < shape.students; ++s) {
        const QString student = centreId('s', s);
        // Registered ten minutes apart before the first day.
        const qint64 created = firstDay - qint64(shape.students - s) * 600;
        c.execute(studentSql, {student, kBranch, QString::fromUtf8(first[s % 8]), QStringLiteral("Öğrenci %1").arg(s),
                               QString::number(10000000000LL + s), QStringLiteral("+90532%1").arg(1000000 + s),
                               QStringLiteral("ogrenci%1@example.com").arg(s),
                               QStringLiteral("%1. Sınıf").arg(s % 12 + 1), created, created, created});
        for (int p = 0; p < shape.plansPerStudent; ++p, ++plan) {
            const QString planId = centreId('e', plan);
            const bool open = isOpenEnded(plan);
            // Stays empty for open-ended plans and, with Shared, for those whose number does not
            // end in 1 or 2.
            QString calendar = QStringLiteral("[]");
            if (!open && shape.calendars == CentreShape::Calendars::Distinct)
                calendar = centreCalendar(plan, shape);
            else if (shape.calendars == CentreShape::Calendars::Shared && (plan % 10 == 1 || plan % 10 == 2))
                calendar = sharedCalendar;
            c.execute(planSql, {planId, kBranch, student, qint64(open ? 0 : 3), qint64(open ? 25000 : 900000),
                                qint64(open ? 0 : 100000), QString::fromLatin1(p == 0 ? "svc-math" : "svc-physics"),
                                firstDay, qint64(open ? 0 : 72), qint64(open ? 3 : 24),
                                open ? db::SqlValue() : db::SqlValue(QStringLiteral("8,8,8")), calendar, policy,
                                QString::fromLatin1(plan % 50 == 7 ? "cancelled" : "active")});
            // Marks follow the plan's lesson days. Every seventh has 0 hours: numbers 6 and 13 of
            // the default 15.
            for (int d = 0; d < shape.marksPerPlan; ++d, ++mark)
                c.execute(markSql, {centreId('a', mark), kBranch, student, planId,
                                    startOfDay(shape, lessonDay(plan, d)), qint64(d % 7 == 6 ? 0 : 3)});
        }
    }
    for (int n = 0; n < shape.payments; ++n)
        insertCentrePayment(c, shape, n);
    // The list is written by hand, so a table added to the seeding has to be added here.
    c.markChanged(QSet<QString>{QStringLiteral("services"), QStringLiteral("students"), QStringLiteral("enrollments"),
                                QStringLiteral("payments"), QStringLiteral("attendance")});
    tx.commit();
}

qint64 readCentreRows(sqlite3 *handle, const std::string &branch)
{
    static const char *const queries[] = {
        "SELECT * FROM students WHERE branch_id = ?",
        "SELECT * FROM enrollments WHERE branch_id = ?",
        "SELECT * FROM payments WHERE branch_id = ? AND deleted_at IS NULL ORDER BY paid_at DESC, id",
        "SELECT * FROM attendance WHERE branch_id = ? AND deleted_at IS NULL",
    };
    // One transaction lets the four queries see the same state of the database.
    sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
    qint64 touched = 0;
    for (const char *sql : queries) {
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, branch.c_str(), int(branch.size()), SQLITE_STATIC);
        touched += readEveryColumn(stmt);
    }
    sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
    return touched;
}

qint64 readCentreRowsCold(const QString &path, const std::string &branch)
{
    sqlite3 *handle = nullptr;
    // Read-only, so a missing file is not created. A new connection starts without cached pages or
    // a parsed schema, but the operating system's file cache is left as it is.
    sqlite3_open_v2(path.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
    const qint64 touched = readCentreRows(handle, branch);
    sqlite3_close(handle);
    return touched;
}

} // namespace kav::bench
