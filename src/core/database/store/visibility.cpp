// Which students, and which rows hanging off students, the actor may see.
#include "core/database/app_database.h"

namespace kav {

namespace db {

// The visibility rule becomes the first condition and its values the first parameters. Later
// additions append to both lists, which keeps the positional placeholders matched to their values.
StudentSelect::StudentSelect(QString visibility, Params params)
    : m_params(std::move(params))
{
    m_conditions << std::move(visibility);
}

StudentSelect &StudentSelect::where(const QString &condition, const Params &params)
{
    // The brackets keep an OR inside its own condition. Without them, "a = 1 OR b = 2" joined by
    // AND would let rows with b = 2 past the visibility rule.
    m_conditions << QLatin1Char('(') + condition + QLatin1Char(')');
    m_params.insert(m_params.end(), params.begin(), params.end());
    return *this;
}

StudentSelect &StudentSelect::orderBy(const QString &order)
{
    // Replaces any earlier order instead of adding to it.
    m_order = order;
    return *this;
}

// Leaves out the WHERE and the order, so the result can be set inside a larger statement; clause()
// has both.
SqlCondition StudentSelect::condition() const
{
    return {m_conditions.join(QStringLiteral(" AND ")), m_params};
}

QString StudentSelect::clause() const
{
    QString sql = QStringLiteral("WHERE ") + m_conditions.join(QStringLiteral(" AND "));
    if (!m_order.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + m_order;
    return sql;
}

std::vector<Student> StudentSelect::get(Connection &c) const
{
    return StudentsTable().select(c, clause(), m_params);
}

std::optional<Student> StudentSelect::getOne(Connection &c) const
{
    return StudentsTable().selectOne(c, clause(), m_params);
}

} // namespace db

namespace {

// The visibility rule over the columns of `students`, with its bound values.
db::SqlCondition visibleStudentsCondition(const ActorSnapshot &actor)
{
    QString sql = QStringLiteral("deleted_at IS NULL AND is_active = 1");
    db::Params params;
    // Three outcomes: signed out under enforced access sees nobody, a signed-in actor who is not a
    // superadmin sees the branches listed for them, and everyone else sees all live, active
    // students.
    if (actor.enforceAccess && !actor.isSignedIn()) {
        sql += QStringLiteral(" AND 0 = 1");
    } else if (actor.isSignedIn() && !actor.isSuperadmin()) {
        QStringList marks;
        for (const QString &branch : actor.branchIds) {
            marks << QStringLiteral("?");
            params.push_back(branch);
        }
        // Two branches give "branch_id IN (?, ?)". With none the list is "IN ()", which SQLite
        // accepts and which matches no row.
        sql += QStringLiteral(" AND branch_id IN (") + marks.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    return {sql, params};
}

} // namespace

db::StudentSelect AppDatabase::_visibleStudents(const ActorSnapshot &actor)
{
    auto visible = visibleStudentsCondition(actor);
    return db::StudentSelect(std::move(visible.sql), std::move(visible.params));
}

// Keeps rows whose column holds a visible student's id; a NULL in the column matches nothing.
// _visibleStudentCheck() states the same rule as a per-row EXISTS.
db::SqlCondition AppDatabase::_visibleStudentReference(const ActorSnapshot &actor, const QString &column)
{
    const auto visible = visibleStudentsCondition(actor);
    return {column + QStringLiteral(" IN (SELECT id FROM students WHERE ") + visible.sql + QLatin1Char(')'),
            visible.params};
}

// With a service id, matches the plans of that service. Without one, it matches plans whose
// service_id finds no row in services, including a NULL service_id, which equals nothing.
db::SqlCondition AppDatabase::_coursePlanReference(const std::optional<QString> &serviceId, const QString &column)
{
    if (serviceId)
        return {column + QStringLiteral(" IN (SELECT id FROM enrollments WHERE service_id = ?)"), {*serviceId}};
    // Every row of `services` is a known service, deleted ones too; a missing id names none.
    return {column + QStringLiteral(" IN (SELECT id FROM enrollments WHERE NOT EXISTS (SELECT 1 FROM services WHERE "
                                    "services.id = enrollments.service_id))"),
            {}};
}

db::SqlCondition AppDatabase::_visibleStudentCheck(const ActorSnapshot &actor, const QString &column)
{
    // The inner conditions name the students' own columns.
    const auto visible = visibleStudentsCondition(actor);
    // Unqualified names in here resolve to students first, even if the outer table has a
    // deleted_at or branch_id too. For the same reason the column passed in must be qualified if
    // students has one of that name.
    return {QStringLiteral("EXISTS (SELECT 1 FROM students WHERE students.id = ") + column + QStringLiteral(" AND ") +
                visible.sql + QLatin1Char(')'),
            visible.params};
}

// Needs a given service, unlike _coursePlanReference(), and has no form for plans without a known
// one.
db::SqlCondition AppDatabase::_coursePlanCheck(const QString &serviceId, const QString &column)
{
    return {QStringLiteral("EXISTS (SELECT 1 FROM enrollments WHERE enrollments.id = ") + column +
                QStringLiteral(" AND service_id = ?)"),
            {serviceId}};
}

// Adds the tables that _coursePlanReference() reads to the caller's own. Only its form without a
// service id looks into services, so that table is added just then.
QStringList AppDatabase::_courseTables(const std::optional<QString> &serviceId, QStringList own)
{
    own << QStringLiteral("enrollments");
    if (!serviceId)
        own << QStringLiteral("services");
    return own;
}

} // namespace kav
