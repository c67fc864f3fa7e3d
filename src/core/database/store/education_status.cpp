// A student's education status follows its plans and their attendance.
#include "core/database/app_database.h"

#include "core/database/schema/student_tables.h"
#include "core/education/record_status.h"

namespace kav {

void AppDatabase::_refreshEnrollmentStartAndStudentStatus(db::Connection &c, const QString &studentId,
                                                          const QDateTime &now)
{
    // A plan is finished when it is "completed", or has fixed months and its
    // live attendance reached its planned hours; open-ended plans never finish.
    // Its marks are those of its branch, as the student lists sum them: the branch's
    // attendance index then holds them in one range, where the plan id alone would
    // walk every mark of the file for each plan. TOTAL, not SUM: stored hours past
    // 64 bits must not fail a pulled page.
    db::Statement plans = c.prepare(
        QStringLiteral("SELECT ") + completedPlanStatusSql(QStringLiteral("e.status")) +
            QStringLiteral(" OR (e.months > 0 AND (SELECT TOTAL(a.hours) FROM attendance a WHERE "
                           "a.branch_id = e.branch_id AND a.deleted_at IS NULL AND a.enrollment_id = e.id) >= "
                           "e.total_hours) FROM enrollments e WHERE e.student_id = ? AND e.deleted_at IS "
                           "NULL AND ") +
            countedPlanStatusSql(QStringLiteral("e.status")),
        {studentId});
    bool any = false;
    bool allFinished = true;
    while (plans.step()) {
        any = true;
        allFinished = allFinished && plans.integer(0) != 0;
    }

    db::StudentsCompanion status;
    status.educationStatus = any && allFinished ? QStringLiteral("completed") : QStringLiteral("continuing");
    status.updatedAt = now;
    status.syncState = QStringLiteral("pending");
    db::StudentsTable().update(c, status, QStringLiteral("id = ?"), {studentId});
}

} // namespace kav
