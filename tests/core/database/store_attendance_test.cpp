/*
 * Exercises attendance marking against a real store, from the call through the stored rows to the
 * outbox events, the student's education status and the live queries. A mark is one row per plan
 * and calendar day, stored at UTC midnight; hours from 0 to 24 set it, and -1 soft-deletes it. The
 * marking tests use an in-memory database and read the rows back after each awaited call. The
 * watch tests use a file database, start their queries once and then poll, because results arrive
 * some time after a change or a new sign-in.
 */
#include "store_fixture_enrol.h"

#include "core/education/lesson_date_key.h"
#include "core/support/errors.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kav;
using namespace kav::test;
using namespace kav::test::enrol;

namespace {

// Late in the local evening: west of UTC this is already the next UTC day, east of
// it still the same, and the mark must land on the local date either way.
QDateTime localEvening(int day)
{
    return QDateTime(QDate(2025, 9, day), QTime(23, 30));
}

// The parameters are not in the order of the struct's fields, and both ids are plain strings, so
// swapping student and plan would still compile.
MarkAttendanceInput mark(const QString &studentId, const QString &planId, const QDateTime &date, int hours)
{
    return MarkAttendanceInput{date, planId, hours, studentId};
}

std::vector<db::AttendanceData> liveMarks(EnrolDatabase &database, const QString &planId)
{
    // Sorting by date lets callers index the result by day. Within one day the order follows the
    // random ids and says nothing about age.
    return rowsWhere<db::AttendanceData>(
        database, QStringLiteral("WHERE enrollment_id = ? AND deleted_at IS NULL ORDER BY attendance_date, id"),
        {planId});
}

QDateTime utcMidnight(int day)
{
    return QDateTime(QDate(2025, 9, day), QTime(0, 0), QTimeZone::utc());
}

// A mark as a pull would store it: any instant, its own creation time.
QString insertPulledMark(EnrolDatabase &database, const QString &studentId, const QString &planId,
                         const QDateTime &instant, qint64 hours, qint64 createdSeconds, bool deleted = false)
{
    const QString id = newUuid();
    onWorker(database, [=](db::Connection &c) {
        // Inserting through the table skips markAttendance, so the instant is stored exactly as
        // given and one day can hold several live marks.
        auto row = db::AttendanceCompanion::insert(id, kBranchA, studentId, instant);
        row.enrollmentId = std::optional<QString>(planId);
        row.hours = hours;
        // The creation time decides which of several marks counts as the newest, so callers space
        // these values apart.
        row.createdAt = QDateTime::fromSecsSinceEpoch(createdSeconds, QTimeZone::utc());
        row.updatedAt = QDateTime::fromSecsSinceEpoch(createdSeconds, QTimeZone::utc());
        if (deleted)
            row.deletedAt = std::optional<QDateTime>(QDateTime::fromSecsSinceEpoch(createdSeconds, QTimeZone::utc()));
        db::AttendanceTable().insert(c, row);
    });
    return id;
}

} // namespace

TEST(MarkAttendance, RefusalsAndAnEmptyClearingLeaveEveryTableUnchanged)
{
    auto database = memoryDb();
    addBranchB(*database);
    const QString student = newStudent(*database);
    const QString other = newStudent(*database);
    const QString archived = newStudent(*database);
    const QString plan = await(database->saveEnrollment(planInput(student, 2, 100000)));
    const QString gone = await(database->saveEnrollment(planInput(student, 1, 1000)));
    await(database->deleteEnrollment(gone));
    // The plan is saved while its student is still in branch A. The raw update then moves only the
    // student to branch B, leaving the two in different branches.
    const QString archivedPlan = await(database->saveEnrollment(planInput(archived, 1, 1000)));
    onWorker(*database, [&](db::Connection &c) {
        c.execute(QStringLiteral("UPDATE students SET branch_id = ? WHERE id = ?"), {kBranchB, archived});
    });

    const QString hours = QStringLiteral("Yoklama saati -1 ile 24 arasında olmalıdır.");
    const QString noPlan = QStringLiteral("Eğitim planı bulunamadı.");
    struct Case {
        const char *name;
        MarkAttendanceInput input;
        QString expected;
    };
    // Another student's plan and a deleted plan get the same "not found" text, while a branch
    // mismatch gets the archive text. In the third case both the hours and the plan are wrong, so
    // the hours message proves which check runs first. The last case is no refusal: it expects an
    // empty error, yet still no change.
    const std::vector<Case> cases = {
        {"25 hours", mark(student, plan, localEvening(2), 25), hours},
        {"-2 hours", mark(student, plan, localEvening(2), -2), hours},
        {"hours are checked before the plan", mark(student, newUuid(), localEvening(2), 30), hours},
        {"a plan of another student", mark(other, plan, localEvening(2), 3), noPlan},
        {"a deleted plan", mark(student, gone, localEvening(2), 3), noPlan},
        {"a student in another branch than the plan", mark(archived, archivedPlan, localEvening(2), 3),
         QStringLiteral("Öğrenci veya eğitim planı arşivde. Önce geri yükleyin.")},
        {"clearing a day without a mark", mark(student, plan, localEvening(2), -1), QString()},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        // Taken anew for each case, so a stray write is blamed on the case that made it and not on
        // the ones after it.
        const auto before = snapshot(*database);
        EXPECT_EQ(errorOf(database->markAttendance(tc.input)), tc.expected);
        EXPECT_EQ(snapshot(*database), before);
    }
}

TEST(MarkAttendance, OneLiveMarkPerDayWithItsEvents)
{
    auto database = memoryDb();
    const QString student = newStudent(*database);
    auto in = planInput(student, 1, 100000);
    // Slot-a is a normal lesson on the 2nd and slot-b a cancelled one on the 3rd; the 4th has no
    // lesson at all. Marks are accepted on all three days, and the golden file covers how their
    // events differ.
    in.lessonSchedule = {
        LessonSlot(QStringLiteral("slot-a"), 1, QStringLiteral("2025-09-02"), QStringLiteral("2025-09-02")),
        LessonSlot(QStringLiteral("slot-b"), 1, QStringLiteral("2025-09-03"), QStringLiteral("2025-09-03"), {}, true)};
    const QString plan = await(database->saveEnrollment(in));
    const QDateTime started = nowUtc();
    // Saving the student and the plan has already queued events. This count lets the test cut them
    // off later and compare only those of the marks.
    const auto firstEvent = outbox(*database).size();

    await(database->markAttendance(mark(student, plan, localEvening(2), 3)));
    auto marks = liveMarks(*database, plan);
    ASSERT_EQ(marks.size(), 1u);
    const QString first = marks[0].id;
    // Local 23:30 on the 2nd must be stored as 2025-09-02 00:00 UTC, whatever zone the test runs
    // in.
    EXPECT_EQ(toStoredSeconds(marks[0].attendanceDate), toStoredSeconds(utcMidnight(2)));
    EXPECT_EQ(attendanceDateKey(marks[0].attendanceDate), QStringLiteral("2025-09-02"));
    EXPECT_EQ(marks[0].branchId, kBranchA);
    // Nobody is signed in during this test, so the mark has no creator.
    EXPECT_EQ(marks[0].createdByUserId, std::nullopt);

    // Marking the day again changes the hours of the same mark.
    await(database->markAttendance(mark(student, plan, localEvening(2), 2)));
    await(database->markAttendance(mark(student, plan, localEvening(2), 0)));
    marks = liveMarks(*database, plan);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].id, first);
    // Zero hours is a real value that keeps the mark live, unlike -1, which clears it.
    EXPECT_EQ(marks[0].hours, 0);

    // A cancelled lesson and a day without a lesson give no slot.
    await(database->markAttendance(mark(student, plan, localEvening(3), 3)));
    // A date in UTC is read in its own zone: 23:30 UTC of the 4th is the 4th.
    await(database->markAttendance(
        mark(student, plan, QDateTime(QDate(2025, 9, 4), QTime(23, 30), QTimeZone::utc()), 3)));
    // -1 removes the mark; marking the day again creates a new one.
    await(database->markAttendance(mark(student, plan, localEvening(2), -1)));
    // Clearing keeps the row and only sets its deletion time.
    EXPECT_TRUE(rowById<db::AttendanceData>(*database, first)->deletedAt.has_value());
    await(database->markAttendance(mark(student, plan, localEvening(2), 1)));
    marks = liveMarks(*database, plan);
    // The live marks are now the new one of the 2nd, then the 3rd and the 4th, in date order.
    ASSERT_EQ(marks.size(), 3u);
    // A cleared mark is not revived: the day gets a row with a new id.
    EXPECT_NE(marks[0].id, first);
    EXPECT_EQ(toStoredSeconds(marks[2].attendanceDate), toStoredSeconds(utcMidnight(4)));

    // Ids and times differ on each run, so they are replaced before the comparison: ids by the
    // names given here, times through the window from the start of the marking until now. An id
    // without a name would make the text differ from the golden file.
    EventText text;
    text.window(started, nowUtc());
    text.name(first, QStringLiteral("<day-2>"));
    text.name(marks[0].id, QStringLiteral("<day-2-again>"));
    text.name(marks[1].id, QStringLiteral("<day-3>"));
    text.name(marks[2].id, QStringLiteral("<day-4>"));
    text.name(plan, QStringLiteral("<plan>"));
    text.name(student, QStringLiteral("<student>"));
    auto events = outbox(*database);
    events.erase(events.begin(), events.begin() + qsizetype(firstEvent));
    EXPECT_EQ(text.render(events), golden(QStringLiteral("payloads/attendance_events.txt")));
}

TEST(MarkAttendance, TwoLiveMarksOfADayAreReducedToTheNewest)
{
    auto database = memoryDb();
    const QString student = newStudent(*database);
    const QString plan = await(database->saveEnrollment(planInput(student, 2, 100000)));
    const qint64 t = 1756000000;
    // Pulled from the server: the same day three times (one at its local midnight,
    // as a plain time stamp would be stored), a deleted one and another day.
    const QString oldest = insertPulledMark(*database, student, plan, utcMidnight(2), 3, t);
    // At UTC+3, for example, this instant is 21:00 UTC on the 1st, yet it must still count as a
    // mark of the 2nd.
    const QString localMidnight =
        insertPulledMark(*database, student, plan, QDateTime(QDate(2025, 9, 2), QTime(0, 0)), 2, t + 10);
    const QString newest = insertPulledMark(*database, student, plan, utcMidnight(2), 1, t + 20);
    // Created 10 seconds after the newest live mark, so a search for the newest that forgot to
    // leave out deleted rows would pick this one.
    const QString deleted = insertPulledMark(*database, student, plan, utcMidnight(2), 3, t + 30, true);
    // The latest of all, but on the 3rd: it would be picked if the day were ignored.
    const QString nextDay = insertPulledMark(*database, student, plan, utcMidnight(3), 3, t + 40);
    const auto deletedBefore = *rowById<db::AttendanceData>(*database, deleted);
    const auto firstEvent = outbox(*database).size();

    await(database->markAttendance(mark(student, plan, localEvening(2), 4)));
    const auto marks = liveMarks(*database, plan);
    // One survivor for the 2nd plus the untouched mark of the 3rd.
    ASSERT_EQ(marks.size(), 2u);
    const auto survivor = *rowById<db::AttendanceData>(*database, newest);
    EXPECT_FALSE(survivor.deletedAt.has_value());
    EXPECT_EQ(survivor.hours, 4);
    EXPECT_TRUE(rowById<db::AttendanceData>(*database, oldest)->deletedAt.has_value());
    EXPECT_TRUE(rowById<db::AttendanceData>(*database, localMidnight)->deletedAt.has_value());
    EXPECT_EQ(*rowById<db::AttendanceData>(*database, deleted), deletedBefore) << "a deleted mark stays as it was";
    EXPECT_FALSE(rowById<db::AttendanceData>(*database, nextDay)->deletedAt.has_value());

    auto events = outbox(*database);
    events.erase(events.begin(), events.begin() + qsizetype(firstEvent));
    ASSERT_EQ(events.size(), 3u);
    // The surplus marks are deleted from newer to older (t + 10, then t), and the survivor's event
    // comes last.
    const QStringList expectedIds = {localMidnight, oldest, newest};
    const QStringList expectedTypes = {QStringLiteral("attendance.deleted"), QStringLiteral("attendance.deleted"),
                                       QStringLiteral("attendance.marked")};
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].aggregateId, expectedIds[qsizetype(i)]);
        EXPECT_EQ(events[i].eventType, expectedTypes[qsizetype(i)]);
        const Json payload = payloadOf(events[i]);
        // The mark stored at local midnight also reports the normalised date, not its own instant.
        EXPECT_EQ(payload["attendance_date"], "2025-09-02T00:00:00.000Z");
        // A deletion is sent as -1 hours, not as the 2 or 3 hours the row held. The survivor
        // carries the new value, 4.
        EXPECT_EQ(payload["hours"], i < 2 ? -1 : 4);
    }

    // Marking the same day once more finds exactly one live mark.
    await(database->markAttendance(mark(student, plan, localEvening(2), 3)));
    EXPECT_EQ(liveMarks(*database, plan).size(), 2u);
    // The last event belongs to the same survivor, so no new row took its place.
    EXPECT_EQ(outbox(*database).back().aggregateId, newest);
}

TEST(MarkAttendance, EducationStatusFollowsTheAttendedHours)
{
    auto database = memoryDb();
    const QString student = newStudent(*database);
    auto in = planInput(student, 1, 100000);
    // The steps below use this target of 6 hours.
    in.monthlyDays = {2}; // 2 days × 3 hours: finished at 6 attended hours
    const QString plan = await(database->saveEnrollment(in));
    // Reads the row again on each call, so it shows the status as stored after the latest mark.
    auto status = [&] { return rowById<db::Student>(*database, student)->educationStatus; };
    const QString cont = QStringLiteral("continuing");
    const QString done = QStringLiteral("completed");

    struct Step {
        int day;
        int hours;
        QString expected;
    };
    // The attended total runs 3, 5, 6, 6, 3, 6. Step two gives 5 hours and stays continuing;
    // changing that mark to 3 replaces the 2 and reaches 6. A mark of 0 hours adds nothing,
    // clearing the 2nd drops the total to 3 and reopens the education, and marking it again
    // completes it.
    const std::vector<Step> steps = {
        {2, 3, cont}, {3, 2, cont}, {3, 3, done}, {4, 0, done}, {2, -1, cont}, {2, 3, done},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(QStringLiteral("day %1, %2 hours").arg(step.day).arg(step.hours).toStdString());
        await(database->markAttendance(mark(student, plan, localEvening(step.day), step.hours)));
        EXPECT_EQ(status(), step.expected);
    }

    // An active open-ended plan keeps the student continuing whatever is attended.
    const QString open = await(database->saveEnrollment(planInput(student, 0, 5000)));
    // Saving the open-ended plan is enough to turn completed back into continuing, before it has
    // any mark.
    EXPECT_EQ(status(), cont);
    // 24 is the most one mark accepts, and four times the hours that completed the first plan.
    await(database->markAttendance(mark(student, open, localEvening(5), 24)));
    EXPECT_EQ(status(), cont);
}

TEST(AttendanceWatches, FollowVisibilityAndBranchRights)
{
    // Declared before the database so that it is destroyed after it, and the directory outlives
    // the open file.
    QTemporaryDir dir;
    auto database = fileDb(dir);
    addBranchB(*database);
    signInAs(*database, QStringLiteral("admin-1"), kRoleSuperadmin, {}, {});
    const QString student = newStudent(*database);
    const QString plan = await(database->saveEnrollment(planInput(student, 2, 100000)));
    // Marked out of date order, so that the expected list (the 5th, then the 3rd) can only come
    // from sorting by date, latest first. The 4th is cleared below and must not appear.
    for (int day : {3, 5, 4})
        await(database->markAttendance(mark(student, plan, localEvening(day), 2)));
    await(database->markAttendance(mark(student, plan, localEvening(4), -1)));

    auto days = [](const std::shared_ptr<const std::vector<db::AttendanceData>> &rows) {
        QStringList out;
        // A query without a value yet also gives an empty list, so a wait for an empty list has to
        // check hasValue as well.
        if (rows)
            for (const auto &r : *rows)
                out << attendanceDateKey(r.attendanceDate);
        return out;
    };
    auto *ofStudent = database->watchAttendance(student, database.get());
    auto *ofBranch = database->watchAllAttendance(kBranchA, database.get());
    ofStudent->start();
    ofBranch->start();
    const QStringList expected = {QStringLiteral("2025-09-05"), QStringLiteral("2025-09-03")};
    ASSERT_TRUE(waitUntil([&] { return days(ofStudent->value()) == expected && days(ofBranch->value()) == expected; }));

    // The same two queries keep running across the sign-ins. With rights to branch B only, both
    // must become empty; with branch A back, the branch list must return without a new start.
    signInAs(*database, QStringLiteral("staff-1"), kRoleStaff, {kBranchB}, {kEdit});
    ASSERT_TRUE(waitUntil([&] {
        return ofStudent->hasValue() && days(ofStudent->value()).isEmpty() && ofBranch->hasValue() &&
               days(ofBranch->value()).isEmpty();
    }));
    signInAs(*database, QStringLiteral("staff-1"), kRoleStaff, {kBranchA}, {kEdit});
    ASSERT_TRUE(waitUntil([&] { return days(ofBranch->value()) == expected; }));
    await(database->close());
}

// A course's watches hold exactly the branch's marks and payments of its plans: a service's
// (deleted or not), or those of plans whose service id names no service at all. They follow
// a plan that changes course and a service that comes to exist.
TEST(AttendanceWatches, ACoursesMarksAndPaymentsAreThoseOfItsPlans)
{
    QTemporaryDir dir;
    auto database = fileDb(dir);
    signInAs(*database, QStringLiteral("admin-1"), kRoleSuperadmin, {}, {});
    addService(*database, QStringLiteral("math"));
    addService(*database, QStringLiteral("chess"));
    const QString student = newStudent(*database);
    // QHash has no fixed iteration order, so which plan gets which day below can vary. The checks
    // therefore go by name and not by date.
    QHash<QString, QString> planOf; // name -> id
    for (const QString &name : {"math", "chess", "none", "ghost", "math2"}) {
        // The plans "none" and "ghost" are both saved without a service; "ghost" gets its service
        // id afterwards through raw SQL.
        SaveEnrollmentInput in = planInput(student, 2, 100000);
        if (name == QStringLiteral("math") || name == QStringLiteral("math2"))
            in.serviceId = QStringLiteral("math");
        else if (name == QStringLiteral("chess"))
            in.serviceId = QStringLiteral("chess");
        planOf.insert(name, await(database->saveEnrollment(in)));
    }
    onWorker(*database, [&](db::Connection &c) {
        // A plan naming a service this device never heard of (as a pull may store it), and a
        // course deleted later.
        c.execute(QStringLiteral("PRAGMA foreign_keys = OFF"), {});
        c.execute(QStringLiteral("UPDATE enrollments SET service_id = 'ghost' WHERE id = ?"), {planOf["ghost"]});
        c.execute(QStringLiteral("PRAGMA foreign_keys = ON"), {});
        // The row stays and only its deletion time is set, so chess still exists as a service and
        // keeps its own course.
        c.execute(QStringLiteral("UPDATE services SET deleted_at = 1767225600 WHERE id = 'chess'"), {});
        c.markChanged(QSet<QString>{QStringLiteral("enrollments"), QStringLiteral("services")});
    });
    int day = 1;
    for (const QString &plan : planOf) {
        // The five plans take the days 2 to 6, one mark and one payment each, so no two rows of a
        // kind share a date.
        await(database->markAttendance(mark(student, plan, localEvening(++day), 2)));
        AddPaymentInput pay;
        pay.amountCents = 1000;
        pay.enrollmentId = plan;
        pay.method = QStringLiteral("cash");
        pay.paidAt = QDateTime(QDate(2025, 9, day), QTime(9, 30), QTimeZone::utc());
        pay.studentId = student;
        await(database->addPayment(pay));
    }
    // A cleared mark is not live: it is in no course.
    await(database->markAttendance(mark(student, planOf["math"], localEvening(++day), 3)));
    // Uses day 7 again, without another increment, so it clears the mark just made. If that mark
    // were still live, math would appear twice in the first course.
    await(database->markAttendance(mark(student, planOf["math"], localEvening(day), -1)));

    struct Course {
        // Empty stands for the plans that belong to no existing service, which covers both a
        // missing service id and an unknown one.
        std::optional<QString> service;
        db::LiveQuery<std::vector<db::AttendanceData>> *marks;
        db::LiveQuery<std::vector<db::Payment>> *payments;
    };
    std::vector<Course> courses;
    for (const std::optional<QString> &service :
         {std::optional<QString>(QStringLiteral("math")), std::optional<QString>(QStringLiteral("chess")),
          std::optional<QString>()}) {
        Course course{service, database->watchCourseAttendance(kBranchA, service, database.get()),
                      database->watchCoursePayments(kBranchA, service, database.get())};
        course.marks->start();
        course.payments->start();
        courses.push_back(course);
    }
    auto *allMarks = database->watchAllAttendance(kBranchA, database.get());
    auto *allPayments = database->watchAllPayments(kBranchA, database.get());
    allMarks->start();
    allPayments->start();

    // Each course's plans, as names, from what its two watches hold.
    const auto plansIn = [&](const auto *query) {
        // Plan ids are turned back into names through the hash. Repeated names are kept, so a row
        // listed twice shows up as a difference, and sorting removes the influence of the varying
        // days.
        QStringList names;
        if (const auto rows = query->value())
            for (const auto &row : *rows)
                names << planOf.key(row.enrollmentId.value_or(QString()));
        names.sort();
        return names;
    };
    const auto holds = [&](const QList<QStringList> &expected) {
        // Marks and payments of all three courses must match in the same poll; one query that lags
        // behind makes the caller wait on.
        for (size_t i = 0; i < courses.size(); ++i)
            if (plansIn(courses[i].marks) != expected[i] || plansIn(courses[i].payments) != expected[i])
                return false;
        return true;
    };
    // Names inside each list are in alphabetical order, because plansIn sorts them.
    const QList<QStringList> first = {{"math", "math2"}, {"chess"}, {"ghost", "none"}};
    ASSERT_TRUE(waitUntil([&] { return holds(first); })) << plansIn(courses[0].marks).join(',').toStdString();
    // Together they are the branch's whole lists, each row in one course, in the same order.
    ASSERT_TRUE(waitUntil([&] { return allMarks->hasValue() && allPayments->hasValue(); }));
    // One mark per plan; the cleared sixth one is missing.
    EXPECT_EQ(allMarks->value()->size(), 5u);
    EXPECT_EQ(allPayments->value()->size(), 5u);
    for (const Course &course : courses) {
        // Picks the course's rows out of the branch list in their existing order. Comparing whole
        // vectors then checks the order and each field, not just which plans are present.
        std::vector<db::AttendanceData> expected;
        for (const auto &row : *allMarks->value())
            if (plansIn(course.marks).contains(planOf.key(*row.enrollmentId)))
                expected.push_back(row);
        EXPECT_EQ(*course.marks->value(), expected);
    }

    // The plan without a service joins math; the unknown service comes to exist.
    onWorker(*database, [&](db::Connection &c) {
        // The running watches have to move this plan's mark and payment from the third course to
        // the first without being started again.
        c.execute(QStringLiteral("UPDATE enrollments SET service_id = 'math' WHERE id = ?"), {planOf["none"]});
        c.markChanged(QStringLiteral("enrollments"));
    });
    ASSERT_TRUE(waitUntil([&] { return holds({{"math", "math2", "none"}, {"chess"}, {"ghost"}}); }));
    // Once a service has this id, the plan is no longer without a course. Its rows leave the third
    // list and appear in none of the three, since no watch here follows the new service.
    addService(*database, QStringLiteral("ghost"));
    onWorker(*database, [](db::Connection &c) { c.markChanged(QStringLiteral("services")); });
    ASSERT_TRUE(waitUntil([&] { return holds({{"math", "math2", "none"}, {"chess"}, {}}); }));

    // The branch's read rights hold as for the whole lists.
    signInAs(*database, QStringLiteral("staff-1"), kRoleStaff, {kBranchB}, {kEdit});
    ASSERT_TRUE(waitUntil([&] { return holds({{}, {}, {}}); }));
    await(database->close());
}
