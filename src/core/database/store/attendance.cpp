// Attendance marks: one live mark per student, plan and day; watches.
#include "core/database/app_database.h"

#include "core/database/event_contract.h"

#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/payment_tables.h"
#include "core/database/schema/student_tables.h"
#include "core/database/store/enrollment_steps.h"
#include "core/database/store/touched_keys.h"
#include "core/education/lesson_date_key.h"
#include "core/education/lesson_schedule.h"
#include "core/support/errors.h"
#include "core/support/text_util.h"
#include "core/support/time_util.h"

#include <QTimeZone>

namespace kav {

namespace {

// Entity kind given with the queued events of this source, for marks written and removed alike.
const QString kAttendance = QStringLiteral("attendance");
constexpr qint64 kSecondsPerDay = 86400;

// The live marks of the plan that fall on the day. Marks are keyed the way the
// screens show them (a UTC midnight by its UTC date, a pulled plain instant by
// its local date), so the search window is widened by a day on both sides and
// the key decides. The newest first: that one survives.
std::vector<db::AttendanceData> marksOfDay(db::Connection &c, const QString &studentId, const QString &enrollmentId,
                                           const QDateTime &day, const QString &dayKey)
{
    // `day` is a UTC midnight. For 10 March the window runs from 9 March 00:00 up to, but not
    // including, 12 March 00:00 UTC, so a mark stored as local midnight three hours ahead of UTC
    // (9 March 21:00) is still read.
    const qint64 from = toStoredSeconds(day) - kSecondsPerDay;
    const qint64 to = toStoredSeconds(day) + 2 * kSecondsPerDay;
    // `id ASC` settles equal creation times, so the choice of the surviving mark doesn't depend on
    // the order of reading.
    const auto rows = db::AttendanceTable().select(
        c,
        QStringLiteral("WHERE student_id = ? AND enrollment_id = ? AND deleted_at IS NULL AND attendance_date >= ? "
                       "AND attendance_date < ? ORDER BY created_at DESC, id ASC"),
        {studentId, enrollmentId, from, to});
    std::vector<db::AttendanceData> marks;
    for (const auto &row : rows)
        if (attendanceDateKey(row.attendanceDate) == dayKey)
            marks.push_back(row);
    return marks;
}

// The first live planned lesson on the marked date, or null.
Json lessonSlotOf(const db::Enrollment &plan, const QString &dayKey)
{
    // A cancelled lesson is passed over, so a later live one on the same date still matches; with
    // several live ones the first in schedule order wins.
    for (const LessonSlot &slot : parseLessonSchedule(plan.lessonSchedule))
        if (!slot.cancelled() && slot.date() == dayKey)
            return toStd(slot.id());
    return nullptr;
}

} // namespace

// After the argument checks everything runs as one job: find the plan and student, reduce the
// day's marks to at most one, write or clear it, queue the events and recompute the student's
// status. Rows and events share one transaction, so neither is kept without the other.
QCoro::Task<> AppDatabase::markAttendance(MarkAttendanceInput input)
{
    if (input.hours < -1 || input.hours > 24)
        throw ArgumentError(QStringLiteral("Yoklama saati -1 ile 24 arasında olmalıdır."));
    // A day the back-end cannot keep would never reach the other devices.
    if (input.date.date() < contract::firstDay() || input.date.date() > contract::lastDay())
        throw ArgumentError(QStringLiteral("Yoklama günü %1 ile %2 arasında olmalıdır.")
                                .arg(contract::firstDay().toString(QStringLiteral("dd.MM.yyyy")),
                                     contract::lastDay().toString(QStringLiteral("dd.MM.yyyy"))));
    // Actor and time are taken once, before the job waits its turn, so the rows and events of one
    // call carry the same values.
    const ActorSnapshot actor = actorSnapshot();
    const QDateTime now = nowUtc();
    // The day is the date as the caller sees it, stored as that date's UTC midnight.
    const QString dayKey = lessonDateKey(input.date);
    // The date is taken over without converting the time zone: 10 March 01:00 at +03:00 becomes 10
    // March 00:00 UTC, although that instant is still 9 March in UTC.
    const QDateTime day(input.date.date(), QTime(0, 0), QTimeZone::utc());

    // The job captures copies and no `this`, so the members it calls must stay static.
    co_await executor().run([actor, input, now, dayKey, day](db::Connection &c) {
        db::Transaction tx(c);
        const auto plan = db::EnrollmentsTable().selectOne(
            c, QStringLiteral("WHERE id = ? AND student_id = ? AND deleted_at IS NULL"),
            {input.enrollmentId, input.studentId});
        if (!plan)
            throw StateError(QStringLiteral("Eğitim planı bulunamadı."));
        const auto student =
            db::StudentsTable().selectOne(c, QStringLiteral("WHERE id = ? AND deleted_at IS NULL"), {input.studentId});
        // A student who belongs to another branch than the plan is refused with the same message
        // as an archived one.
        if (!student || student->branchId != plan->branchId)
            throw StateError(QStringLiteral("Öğrenci veya eğitim planı arşivde. Önce geri yükleyin."));

        const auto marks = marksOfDay(c, input.studentId, plan->id, day, dayKey);
        // Clearing a day that has no mark changes nothing: no row, no event and no status refresh.
        if (input.hours == -1 && marks.empty())
            return;
        // Marking a day again reuses the newest mark's id, so that row is corrected and no second
        // one is added.
        const QString id = marks.empty() ? newUuid() : marks.front().id;
        const std::string dayText = toStd(isoUtc(day));
        const std::string updatedText = toStd(isoUtc(now));

        auto payloadHead = [&](const QString &markId) {
            Json payload = Json::object();
            payload["attendance_id"] = toStd(markId);
            payload["student_id"] = toStd(input.studentId);
            payload["enrollment_id"] = toStd(plan->id);
            payload["branch_id"] = toStd(plan->branchId);
            payload["attendance_date"] = dayText;
            return payload;
        };
        // A removal is a soft delete: the row stays, and the `deleted_at IS NULL` conditions hide
        // it. The same values serve the duplicates and the clearing of the day.
        db::AttendanceCompanion removal;
        removal.updatedAt = now;
        removal.deletedAt = std::optional<QDateTime>(now);

        // Duplicates (two devices marked the same day) go first, each with its own event.
        for (size_t i = 1; i < marks.size(); ++i) {
            // With marks A, B and C, newest first, B and C are removed here and A is handled
            // below; clearing the day then gives three deleted events in all.
            db::AttendanceTable().update(c, removal, QStringLiteral("id = ?"), {marks[i].id});
            Json payload = payloadHead(marks[i].id);
            payload["hours"] = -1;
            payload["updated_at"] = updatedText;
            _queueEntityEvent(c, actor, marks[i].id, kAttendance, QStringLiteral("attendance.deleted"),
                              std::move(payload), now);
        }

        if (input.hours == -1) {
            db::AttendanceTable().update(c, removal, QStringLiteral("id = ?"), {id});
        } else if (marks.empty()) {
            auto row = db::AttendanceCompanion::insert(id, plan->branchId, input.studentId, day);
            row.enrollmentId = std::optional<QString>(plan->id);
            row.hours = qint64(input.hours);
            row.createdAt = now;
            row.updatedAt = now;
            db::AttendanceTable().insert(c, row);
        } else {
            db::AttendanceCompanion change;
            change.hours = qint64(input.hours);
            change.updatedAt = now;
            db::AttendanceTable().update(c, change, QStringLiteral("id = ?"), {id});
        }

        Json payload = payloadHead(id);
        // For 0 and -1 the slot key is left out altogether, which differs from the null sent when
        // hours were attended but no planned lesson falls on the day.
        if (input.hours > 0)
            payload["lesson_slot_id"] = lessonSlotOf(*plan, dayKey);
        payload["hours"] = input.hours;
        payload["updated_at"] = updatedText;
        _queueEntityEvent(c, actor, id, kAttendance,
                          input.hours == -1 ? QStringLiteral("attendance.deleted")
                                            : QStringLiteral("attendance.marked"),
                          std::move(payload), now);

        // Must follow the mark's write, since it sums the live hours: with 40 planned hours and 38
        // attended, a 2-hour mark brings the plan to 40 and finishes it, and clearing that mark
        // opens it again.
        _refreshEnrollmentStartAndStudentStatus(c, input.studentId, now);
        tx.commit();
    });
}

// `students` is watched too because the result depends on whether the student is visible, not on
// the marks alone.
db::LiveQuery<std::vector<db::AttendanceData>> *AppDatabase::watchAttendance(const QString &studentId, QObject *parent)
{
    QPointer<AppDatabase> self(this);
    return _watchAuthorized<std::vector<db::AttendanceData>>(
        {QStringLiteral("attendance"), QStringLiteral("students")},
        [self, studentId]() {
            if (!self)
                return store::noRecords<db::AttendanceData>();
            // The one student by its key: the whole visible list would be read for each run.
            const auto visible =
                _visibleStudents(self->actorSnapshot()).where(QStringLiteral("id = ?"), {studentId}).condition();
            // Values must follow the order of the placeholders: the outer `student_id = ?` first,
            // then those inside the subquery.
            db::Params params{studentId};
            params.insert(params.end(), visible.params.begin(), visible.params.end());
            return store::selectRecords<db::AttendanceData>(
                self,
                QStringLiteral("WHERE deleted_at IS NULL AND student_id = ? AND student_id IN (SELECT id FROM students "
                               "WHERE ") +
                    visible.sql + QStringLiteral(") ORDER BY attendance_date DESC"),
                std::move(params));
        },
        parent);
}

db::LiveQuery<std::vector<db::AttendanceData>> *AppDatabase::watchAllAttendance(const QString &branchId,
                                                                                QObject *parent)
{
    return _watchBranchMarks(branchId, std::nullopt, parent);
}

// An absent `serviceId` still counts as a filter: it arrives as a set outer optional holding an
// empty one and selects the plans without a known course, whereas `watchAllAttendance` leaves the
// outer one empty.
db::LiveQuery<std::vector<db::AttendanceData>> *
AppDatabase::watchCourseAttendance(const QString &branchId, const std::optional<QString> &serviceId, QObject *parent)
{
    return _watchBranchMarks(branchId, serviceId, parent);
}

namespace {

// A course's live marks, made again for the touched marks, students and plans alone.
class KeptCourseMarks : public store::KeptBranchRows<db::AttendanceData> {};

// The id makes the order complete when dates are equal. The full read and the partial one both use
// it, and it must agree with the `NewestFirst` order given to `spliceRows`.
const QString kMarkOrder = QStringLiteral(" ORDER BY attendance_date DESC, id DESC");

} // namespace

// Both branch watches end here. The conditions are run as a full select or, for one known course,
// go through a kept list that is patched with the touched rows.
db::LiveQuery<std::vector<db::AttendanceData>> *AppDatabase::_watchBranchMarks(const QString &branchId,
                                                                               CourseFilter course, QObject *parent)
{
    using Marks = std::vector<db::AttendanceData>;
    const QStringList own{QStringLiteral("attendance"), QStringLiteral("students")};
    return _watchBranchShared<Marks>(
        course ? _courseTables(*course, own) : own, branchId,
        [branchId, course](db::Connection &c, const ActorSnapshot &actor) -> std::shared_ptr<const Marks> {
            const auto visible = _visibleStudentReference(actor, QStringLiteral("student_id"));
            QString where = QStringLiteral("WHERE deleted_at IS NULL AND branch_id = ? AND ") + visible.sql;
            db::Params params{branchId};
            params.insert(params.end(), visible.params.begin(), visible.params.end());
            if (course) {
                const auto plans = _coursePlanReference(*course, QStringLiteral("enrollment_id"));
                where += QStringLiteral(" AND ") + plans.sql;
                params.insert(params.end(), plans.params.begin(), plans.params.end());
            }
            const auto whole = [&] { return db::AttendanceTable().select(c, where + kMarkOrder, params); };
            // One course's marks are kept across writes: the list of plans without a known
            // course also follows the services table, whose writes are not tracked.
            if (!course || !*course)
                return std::make_shared<const Marks>(whole());
            const QString &service = **course;
            // The key joins branch and course so that each pair has its own list; the actor's
            // generation goes along because visibility differs by actor.
            return c.local<KeptCourseMarks>().read(
                c, branchId + QLatin1Char('/') + service, actor.generation, whole,
                [&](const Marks &kept, const QSet<QString> &touched) {
                    // A plan's marks are found by key within the branch's live ones; the
                    // list's conditions are then checked on those rows alone, by key.
                    auto filter = store::touchedRowsOf(QStringLiteral("attendance"),
                                                       {{QStringLiteral("id")},
                                                        {QStringLiteral("student_id")},
                                                        {QStringLiteral("enrollment_id"),
                                                         QStringLiteral("branch_id = ? AND deleted_at IS NULL AND "),
                                                         {branchId}}},
                                                       touched);
                    const auto visibleRow = _visibleStudentCheck(actor, QStringLiteral("attendance.student_id"));
                    const auto planRow = _coursePlanCheck(service, QStringLiteral("attendance.enrollment_id"));
                    // `touchedRowsOf` brings its own values first; branch, visibility and plan
                    // follow in the order their conditions are joined on below.
                    filter.params.push_back(branchId);
                    filter.params.insert(filter.params.end(), visibleRow.params.begin(), visibleRow.params.end());
                    filter.params.insert(filter.params.end(), planRow.params.begin(), planRow.params.end());
                    // A touched mark leaves the kept list and comes back only if the select still
                    // finds it. One that was deleted, or whose plan moved to another course, thus
                    // disappears, while untouched rows are reused.
                    return store::spliceRows(
                        kept,
                        [&](const db::AttendanceData &m) {
                            // These tests must cover the same three keys as the filter above; a
                            // row found there but not matched here would appear twice.
                            return touched.contains(m.id) || touched.contains(m.studentId) ||
                                   (m.enrollmentId && touched.contains(*m.enrollmentId));
                        },
                        db::AttendanceTable().select(
                            c,
                            filter.sql + QStringLiteral(" AND deleted_at IS NULL AND branch_id = ? AND ") +
                                visibleRow.sql + QStringLiteral(" AND ") + planRow.sql + kMarkOrder,
                            filter.params),
                        store::NewestFirst<&db::AttendanceData::attendanceDate>());
                });
        },
        parent);
}

} // namespace kav
