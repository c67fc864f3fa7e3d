// The finance snapshot: one branch's finance data, read at one moment.
#include "core/database/app_database.h"

#include "core/database/store/touched_keys.h"

namespace kav {

using namespace db;

namespace {

// The plans' filter goes inside, on their ids: outside, SQLite would walk every open plan's
// marks and only then keep the touched ones.
const QString kOpenPlanMarks = QStringLiteral(
    "SELECT enrollment_id, attendance_date, hours FROM attendance WHERE branch_id = ? AND deleted_at IS NULL AND "
    "enrollment_id IN (SELECT id FROM enrollments WHERE branch_id = ? AND months = 0");
const QString kMarkOrder = QStringLiteral(" ORDER BY enrollment_id, attendance_date, hours");

// What the prices need of each mark, read from the attendance index alone; planFilter
// narrows the plans (`id`).
std::vector<OpenPlanMark> readOpenPlanMarks(Connection &c, const QString &branchId, const QString &planFilter = {},
                                            const Params &filterParams = {})
{
    Params params{branchId, branchId};
    params.insert(params.end(), filterParams.begin(), filterParams.end());
    Statement stmt = c.prepare(kOpenPlanMarks + planFilter + QLatin1Char(')') + kMarkOrder, params);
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

std::vector<qint64> readRowids(Connection &c, const QString &sql, const Params &params)
{
    std::vector<qint64> rowids;
    Statement stmt = c.prepare(sql, params);
    while (stmt.step())
        rowids.push_back(stmt.integer(0));
    return rowids;
}

// Rows of a list kept in rowid order, with their rowids beside them.
template <typename Row> struct RowidRows {
    std::vector<Row> rows;
    std::vector<qint64> rowids;
};

template <typename Row>
RowidRows<Row> spliceByRowid(const std::vector<Row> &kept, const std::vector<qint64> &keptRowids,
                             const QSet<QString> &touched, RowidRows<Row> fresh)
{
    struct Slot {
        qint64 rowid;
        const Row *row;
    };
    std::vector<Slot> keptSlots;
    keptSlots.reserve(kept.size());
    for (size_t i = 0; i < kept.size(); ++i)
        keptSlots.push_back({keptRowids[i], &kept[i]});
    std::vector<Slot> freshSlots;
    for (size_t i = 0; i < fresh.rows.size(); ++i)
        freshSlots.push_back({fresh.rowids[i], &fresh.rows[i]});
    const auto order = store::spliceRows(
        keptSlots, [&](const Slot &slot) { return touched.contains(slot.row->id); }, std::move(freshSlots),
        [](const Slot &a, const Slot &b) { return a.rowid < b.rowid; });
    RowidRows<Row> result;
    result.rows.reserve(order.size());
    result.rowids.reserve(order.size());
    for (const Slot &slot : order) {
        result.rows.push_back(*slot.row);
        result.rowids.push_back(slot.rowid);
    }
    return result;
}

bool markBefore(const OpenPlanMark &a, const OpenPlanMark &b)
{
    if (a.enrollmentId != b.enrollmentId)
        return store::storedTextLess(a.enrollmentId, b.enrollmentId);
    if (a.attendanceDate != b.attendanceDate)
        return a.attendanceDate < b.attendanceDate;
    return a.hours < b.hours;
}

// The overviews of the branch, given its live payments.
using OverviewReader = std::function<std::vector<StudentOverview>(const std::vector<Payment> &)>;

// The last snapshot made on this connection (held by its readers, not here) and what
// was written since: the next one is made from it for the touched rows alone.
class KeptFinanceSnapshot : public store::TouchedKeys {
public:
    QString branchId;
    qint64 generation = 0;
    std::weak_ptr<const FinanceSnapshot> snapshot;
    std::vector<qint64> studentRowids;
    std::vector<qint64> planRowids;
};

const QString kStudentWhere = QStringLiteral("WHERE branch_id = ?");
const QString kPlanWhere = QStringLiteral("WHERE branch_id = ?");
const QString kRowidOrder = QStringLiteral(" ORDER BY rowid");
// A plan's lesson calendar (kilobytes of text) prices nothing here.
const QStringList kPlanColumnsLeftOut{QStringLiteral("lesson_schedule")};

std::shared_ptr<FinanceSnapshot> readWholeSnapshot(Connection &c, const QString &branchId, qint64 generation,
                                                   KeptFinanceSnapshot &kept, const OverviewReader &readOverviews)
{
    auto snapshot = std::make_shared<FinanceSnapshot>();
    snapshot->branchId = branchId;
    snapshot->students = StudentsTable().select(c, kStudentWhere + kRowidOrder, {branchId});
    kept.studentRowids =
        readRowids(c, QStringLiteral("SELECT rowid FROM students ") + kStudentWhere + kRowidOrder, {branchId});
    // Plans are counted first, from their index, with the same conditions as their read:
    // their list is then filled in place, each row touched once.
    const qint64 plans = c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM enrollments ") + kPlanWhere, {branchId});
    snapshot->enrollments =
        EnrollmentsTable().selectCounted(c, plans, kPlanColumnsLeftOut, kPlanWhere + kRowidOrder, {branchId});
    kept.planRowids =
        readRowids(c, QStringLiteral("SELECT rowid FROM enrollments ") + kPlanWhere + kRowidOrder, {branchId});
    snapshot->payments = store::branchLivePayments(c, branchId, generation);
    // Only an open-ended plan's price depends on its marks; the rest would be
    // held for nothing (nine marks in ten in a large centre).
    snapshot->attendance = readOpenPlanMarks(c, branchId);
    snapshot->overviews = readOverviews(snapshot->payments.rows());
    return snapshot;
}

// The kept snapshot with the touched students, plans, payments and marks read again.
std::shared_ptr<FinanceSnapshot> updatedSnapshot(Connection &c, const QString &branchId, qint64 generation,
                                                 const FinanceSnapshot &previous, KeptFinanceSnapshot &kept,
                                                 const OverviewReader &readOverviews)
{
    const QSet<QString> &touched = kept.keys();
    const Params keys(touched.cbegin(), touched.cend());
    const QString idIn =
        QStringLiteral(" AND id IN (") + store::placeholders(qsizetype(keys.size())) + QLatin1Char(')');
    const auto withKeys = [&](Params params) {
        params.insert(params.end(), keys.begin(), keys.end());
        return params;
    };
    auto snapshot = std::make_shared<FinanceSnapshot>();
    snapshot->branchId = branchId;

    RowidRows<Student> students;
    students.rows = StudentsTable().select(c, kStudentWhere + idIn + kRowidOrder, withKeys({branchId}));
    students.rowids = readRowids(c, QStringLiteral("SELECT rowid FROM students ") + kStudentWhere + idIn + kRowidOrder,
                                 withKeys({branchId}));
    students = spliceByRowid(previous.students, kept.studentRowids, touched, std::move(students));
    snapshot->students = std::move(students.rows);
    kept.studentRowids = std::move(students.rowids);

    RowidRows<Enrollment> plans;
    plans.rows =
        EnrollmentsTable().selectWithout(c, kPlanColumnsLeftOut, kPlanWhere + idIn + kRowidOrder, withKeys({branchId}));
    plans.rowids = readRowids(c, QStringLiteral("SELECT rowid FROM enrollments ") + kPlanWhere + idIn + kRowidOrder,
                              withKeys({branchId}));
    plans = spliceByRowid(previous.enrollments, kept.planRowids, touched, std::move(plans));
    snapshot->enrollments = std::move(plans.rows);
    kept.planRowids = std::move(plans.rowids);

    // The dashboard's list too: whichever of the two is read first makes it again.
    snapshot->payments = store::branchLivePayments(c, branchId, generation);
    snapshot->attendance = store::spliceRows(
        previous.attendance, [&](const OpenPlanMark &m) { return touched.contains(m.enrollmentId); },
        readOpenPlanMarks(c, branchId,
                          QStringLiteral(" AND id IN (") + store::placeholders(qsizetype(keys.size())) +
                              QLatin1Char(')'),
                          keys),
        markBefore);
    snapshot->overviews = readOverviews(snapshot->payments.rows());
    return snapshot;
}

} // namespace

LiveQuery<FinanceSnapshot> *AppDatabase::watchFinanceSnapshot(const QString &branchId, QObject *parent)
{
    QPointer<AppDatabase> self(this);
    return _watchAuthorizedShared<FinanceSnapshot>(
        {QStringLiteral("students"), QStringLiteral("enrollments"), QStringLiteral("payments"),
         QStringLiteral("attendance")},
        [self, branchId]() -> QCoro::Task<std::shared_ptr<const FinanceSnapshot>> {
            if (!self)
                co_return std::make_shared<const FinanceSnapshot>(FinanceSnapshot{branchId, {}, {}, {}, {}, {}});
            const ActorSnapshot actor = self->actorSnapshot();
            co_return co_await self->executor().run(
                [actor, branchId](Connection &c) -> std::shared_ptr<const FinanceSnapshot> {
                    // Every part describes the same moment.
                    Transaction tx(c);
                    actor.requireAccess(QStringLiteral("view_finance"), branchId);
                    auto &kept = c.local<KeptFinanceSnapshot>();
                    const bool followed = kept.refresh(c);
                    const auto previous = kept.snapshot.lock();
                    const bool narrowed = followed && previous && kept.narrowed() && kept.branchId == branchId &&
                                          kept.generation == actor.generation;
                    const OverviewReader readOverviews = [&](const std::vector<Payment> &payments) {
                        return _readStudentOverviews(c, actor, branchId, std::nullopt, &payments);
                    };
                    std::shared_ptr<const FinanceSnapshot> snapshot;
                    try {
                        if (narrowed && kept.keys().isEmpty())
                            snapshot = previous;
                        else if (narrowed)
                            snapshot = updatedSnapshot(c, branchId, actor.generation, *previous, kept, readOverviews);
                        else
                            snapshot = readWholeSnapshot(c, branchId, actor.generation, kept, readOverviews);
                        tx.commit();
                    } catch (...) {
                        // The rowids kept may no longer match it.
                        kept.snapshot.reset();
                        throw;
                    }
                    if (!followed) {
                        kept.snapshot.reset();
                    } else {
                        kept.branchId = branchId;
                        kept.generation = actor.generation;
                        kept.snapshot = snapshot;
                        kept.settle();
                    }
                    return snapshot;
                });
        },
        parent);
}

} // namespace kav
