// The finance snapshot: one branch's finance data, read at one moment.
#include "core/database/app_database.h"

namespace kav {

using namespace db;

namespace {

// What the prices need of each mark, read from the attendance index alone.
std::vector<OpenPlanMark> readOpenPlanMarks(Connection &c, const QString &branchId)
{
    Statement stmt =
        c.prepare(QStringLiteral("SELECT enrollment_id, attendance_date, hours FROM attendance WHERE branch_id = ? AND "
                                 "deleted_at IS NULL AND enrollment_id IN "
                                 "(SELECT id FROM enrollments WHERE branch_id = ? AND months = 0) "
                                 "ORDER BY enrollment_id, attendance_date"),
                  {branchId, branchId});
    std::vector<OpenPlanMark> marks;
    // A plan's marks come one after the other: the pool gives them one copy of its id.
    TextPool pool(1);
    while (stmt.step()) {
        const auto plan = stmt.textBytes(0);
        marks.push_back({plan ? pool.text(0, *plan) : FieldReader<QString>::read(stmt.value(0)),
                         FieldReader<QDateTime>::read(stmt.value(1)), FieldReader<qint64>::read(stmt.value(2))});
    }
    return marks;
}

} // namespace

LiveQuery<FinanceSnapshot> *AppDatabase::watchFinanceSnapshot(const QString &branchId, QObject *parent)
{
    QPointer<AppDatabase> self(this);
    return _watchAuthorized<FinanceSnapshot>(
        {QStringLiteral("students"), QStringLiteral("enrollments"), QStringLiteral("payments"),
         QStringLiteral("attendance")},
        [self, branchId]() -> QCoro::Task<FinanceSnapshot> {
            if (!self)
                co_return FinanceSnapshot{branchId, {}, {}, {}, {}, {}};
            const ActorSnapshot actor = self->actorSnapshot();
            co_return co_await self->executor().run([actor, branchId](Connection &c) {
                // Every part describes the same moment.
                Transaction tx(c);
                actor.requireAccess(QStringLiteral("view_finance"), branchId);
                FinanceSnapshot snapshot;
                snapshot.branchId = branchId;
                snapshot.students = StudentsTable().select(c, QStringLiteral("WHERE branch_id = ?"), {branchId});
                // Plans and payments are counted first, from their indexes, with the same
                // conditions as their reads: their lists are then filled in place, each row
                // touched once.
                const auto counted = [&](const QString &table, const QString &where) {
                    return c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM ") + table + QLatin1Char(' ') + where,
                                           {branchId});
                };
                const QString planWhere = QStringLiteral("WHERE branch_id = ?");
                const QString paymentWhere = QStringLiteral("WHERE branch_id = ? AND deleted_at IS NULL");
                // A plan's lesson calendar (kilobytes of text) prices nothing here.
                snapshot.enrollments =
                    EnrollmentsTable().selectCounted(c, counted(QStringLiteral("enrollments"), planWhere),
                                                     {QStringLiteral("lesson_schedule")}, planWhere, {branchId});
                snapshot.payments = PaymentsTable().selectCounted(
                    c, counted(QStringLiteral("payments"), paymentWhere), {},
                    paymentWhere + QStringLiteral(" ORDER BY paid_at DESC, id ASC"), {branchId});
                // Only an open-ended plan's price depends on its marks; the rest would be
                // held for nothing (nine marks in ten in a large centre).
                snapshot.attendance = readOpenPlanMarks(c, branchId);
                snapshot.overviews = _readStudentOverviews(c, actor, branchId, std::nullopt, &snapshot.payments);
                tx.commit();
                return snapshot;
            });
        },
        parent);
}

} // namespace kav
