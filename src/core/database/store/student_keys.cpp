#include "core/database/store/student_keys.h"

namespace kav::store {

namespace {

// Branch and value in one key; the unit separator occurs in neither.
QString key(const QString &branchId, QChar kind, const QString &value)
{
    return branchId + QChar(0x1f) + kind + value;
}

const QString kEligible = QStringLiteral("is_active = 1 AND deleted_at IS NULL");

} // namespace

StudentKeys::StudentKeys()
    : TrackedView({"students"})
{}

void StudentKeys::add(qint64 rowid, const QString &id, const QString &branchId, const std::optional<QString> &tc,
                      const std::optional<QString> &phone)
{
    Row row{id, {}, {}};
    if (tc) {
        row.tcKey = key(branchId, u't', *tc);
        m_byKey[row.tcKey].insert(rowid);
    }
    for (const QString &token : phoneTokens(phone)) {
        row.phoneKeys << key(branchId, u'p', token);
        m_byKey[row.phoneKeys.back()].insert(rowid);
    }
    m_rows.emplace(rowid, std::move(row));
}

void StudentKeys::remove(qint64 rowid)
{
    const auto found = m_rows.find(rowid);
    if (found == m_rows.end())
        return;
    auto drop = [&](const QString &k) {
        const auto set = m_byKey.find(k);
        if (set == m_byKey.end())
            return;
        set->erase(rowid);
        if (set->empty())
            m_byKey.erase(set);
    };
    if (!found->second.tcKey.isEmpty())
        drop(found->second.tcKey);
    for (const QString &k : found->second.phoneKeys)
        drop(k);
    m_rows.erase(found);
}

void StudentKeys::rebuild(db::Connection &c)
{
    m_rows.clear();
    m_byKey.clear();
    db::Statement stmt =
        c.prepare(QStringLiteral("SELECT rowid, id, branch_id, tc, phone FROM students WHERE ") + kEligible);
    while (stmt.step())
        add(stmt.integer(0), stmt.text(1), stmt.text(2), stmt.optionalText(3), stmt.optionalText(4));
}

void StudentKeys::reread(db::Connection &c, size_t, const std::vector<qint64> &rowids)
{
    for (const qint64 rowid : rowids) {
        remove(rowid);
        db::Statement stmt = c.prepare(
            QStringLiteral("SELECT id, branch_id, tc, phone FROM students WHERE rowid = ? AND ") + kEligible, {rowid});
        if (stmt.step())
            add(rowid, stmt.text(0), stmt.text(1), stmt.optionalText(2), stmt.optionalText(3));
    }
}

std::optional<qint64> StudentKeys::first(const std::set<qint64> *rowids, const QString &exceptId) const
{
    if (!rowids)
        return std::nullopt;
    for (const qint64 rowid : *rowids)
        if (exceptId.isEmpty() || m_rows.at(rowid).id != exceptId)
            return rowid;
    return std::nullopt;
}

std::optional<qint64> StudentKeys::firstWithTc(const QString &branchId, const QString &tc,
                                               const QString &exceptId) const
{
    const auto found = m_byKey.constFind(key(branchId, u't', tc));
    return first(found == m_byKey.constEnd() ? nullptr : &*found, exceptId);
}

std::optional<qint64> StudentKeys::firstWithPhone(const QString &branchId, const QSet<QString> &tokens,
                                                  const QString &exceptId) const
{
    std::optional<qint64> oldest;
    for (const QString &token : tokens) {
        const auto found = m_byKey.constFind(key(branchId, u'p', token));
        const auto rowid = first(found == m_byKey.constEnd() ? nullptr : &*found, exceptId);
        if (rowid && (!oldest || *rowid < *oldest))
            oldest = rowid;
    }
    return oldest;
}

} // namespace kav::store
