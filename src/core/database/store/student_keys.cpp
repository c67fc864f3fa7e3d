#include "core/database/store/student_keys.h"

#include <algorithm>

namespace kav::store {

namespace {

#define KAV_ELIGIBLE_STUDENTS "id, branch_id, tc, phone FROM students WHERE is_active = 1 AND deleted_at IS NULL"
const QString kEveryRow = QStringLiteral("SELECT rowid, " KAV_ELIGIBLE_STUDENTS);
const QString kOneRow = QStringLiteral("SELECT " KAV_ELIGIBLE_STUDENTS " AND rowid = ?");
#undef KAV_ELIGIBLE_STUDENTS

// Stored text as the bytes of the QString that text() would give, so that keys
// compare as those QStrings do: ASCII as it is, anything else (where SQLite
// may hold bytes that are not valid UTF-8) through QString.
std::string canonical(std::string_view bytes)
{
    if (std::all_of(bytes.begin(), bytes.end(), [](char ch) { return (unsigned char)ch < 0x80; }))
        return std::string(bytes);
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).toStdString();
}

// A column as the UTF-8 of text(): in place when stored as text, converted
// into `spare` otherwise; none for NULL.
std::optional<std::string_view> utf8(const db::Statement &stmt, int i, std::string &spare)
{
    if (const auto bytes = stmt.textBytes(i))
        return std::string_view(bytes->data(), size_t(bytes->size()));
    if (stmt.isNull(i))
        return std::nullopt;
    spare = stmt.text(i).toStdString();
    return std::string_view(spare);
}

// The branch's number as a varint: no prefix of one number is another.
std::string prefixOf(quint32 branch)
{
    std::string prefix;
    while (branch >= 0x80) {
        prefix.push_back(char(0x80 | (branch & 0x7f)));
        branch >>= 7;
    }
    prefix.push_back(char(branch));
    return prefix;
}

std::string keyOf(const std::string &prefix, std::string_view value)
{
    std::string key;
    key.reserve(prefix.size() + value.size());
    key.append(prefix).append(value);
    return key;
}

} // namespace

void StudentKeys::Holders::add(qint64 rowid)
{
    if (rowid == oldest)
        return;
    if (rowid < oldest)
        std::swap(rowid, oldest);
    const auto at = std::lower_bound(later.begin(), later.end(), rowid);
    if (at == later.end() || *at != rowid)
        later.insert(at, rowid);
}

bool StudentKeys::Holders::remove(qint64 rowid)
{
    if (rowid == oldest) {
        if (later.empty())
            return true;
        oldest = later.front();
        later.erase(later.begin());
        return false;
    }
    const auto at = std::lower_bound(later.begin(), later.end(), rowid);
    if (at != later.end() && *at == rowid)
        later.erase(at);
    return false;
}

StudentKeys::StudentKeys()
    : TrackedView({"students"})
{}

// Columns id, branch_id, tc and phone from `first` on.
void StudentKeys::readRow(const db::Statement &stmt, qint64 rowid, int first)
{
    // Each value is used before the next is read: `spare` may hold any of them.
    std::string spare;
    const std::string_view branchId = utf8(stmt, first + 1, spare).value_or(std::string_view());
    // Rows come branch after branch more often than not.
    if (!m_hasLastBranch || branchId != m_lastBranchId) {
        m_lastBranch = m_branches.try_emplace(canonical(branchId), quint32(m_branches.size())).first->second;
        m_lastBranchId.assign(branchId);
        m_hasLastBranch = true;
    }
    const std::string prefix = prefixOf(m_lastBranch);
    Row row;
    row.branch = m_lastBranch;
    row.id = canonical(utf8(stmt, first, spare).value_or(std::string_view()));
    auto hold = [rowid](KeyMap &keys, std::string key) {
        const auto [at, added] = keys.try_emplace(std::move(key));
        if (added)
            at->second.oldest = rowid;
        else
            at->second.add(rowid);
    };
    if (const auto tc = utf8(stmt, first + 2, spare)) {
        row.tcKey = prefix + canonical(*tc);
        hold(m_tcs, *row.tcKey);
    }
    if (const auto phone = utf8(stmt, first + 3, spare)) {
        row.phone.assign(*phone);
        anyPhoneTokenUtf8(row.phone, [&](std::string_view token) {
            hold(m_phones, keyOf(prefix, token));
            return false;
        });
    }
    m_rows.insert_or_assign(rowid, std::move(row));
}

void StudentKeys::remove(qint64 rowid)
{
    const auto found = m_rows.find(rowid);
    if (found == m_rows.end())
        return;
    const Row &row = found->second;
    auto drop = [rowid](KeyMap &keys, const std::string &key) {
        const auto at = keys.find(key);
        if (at != keys.end() && at->second.remove(rowid))
            keys.erase(at);
    };
    if (row.tcKey)
        drop(m_tcs, *row.tcKey);
    const std::string prefix = prefixOf(row.branch);
    anyPhoneTokenUtf8(row.phone, [&](std::string_view token) {
        drop(m_phones, keyOf(prefix, token));
        return false;
    });
    m_rows.erase(found);
}

void StudentKeys::rebuild(db::Connection &c)
{
    m_rows.clear();
    m_tcs.clear();
    m_phones.clear();
    m_branches.clear();
    m_hasLastBranch = false;
    // Room for the rows and some more, so that neither the build nor the
    // registrations after it grow the tables step by step.
    const auto students = size_t(c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM students")));
    const size_t capacity = students + students / 4 + 64;
    m_rows.reserve(capacity);
    m_tcs.reserve(capacity);
    m_phones.reserve(capacity);
    db::Statement stmt = c.prepare(kEveryRow);
    while (stmt.step())
        readRow(stmt, stmt.integer(0), 1);
}

void StudentKeys::reread(db::Connection &c, size_t, const std::vector<qint64> &rowids)
{
    for (const qint64 rowid : rowids) {
        remove(rowid);
        db::Statement stmt = c.prepare(kOneRow, {rowid});
        if (stmt.step())
            readRow(stmt, rowid, 0);
    }
}

std::optional<std::string> StudentKeys::branchPrefix(const QString &branchId) const
{
    const auto found = m_branches.find(branchId.toStdString());
    if (found == m_branches.end())
        return std::nullopt;
    return prefixOf(found->second);
}

std::optional<qint64> StudentKeys::first(const KeyMap &keys, const std::string &key, const QString &exceptId) const
{
    const auto found = keys.find(key);
    if (found == keys.end())
        return std::nullopt;
    const std::string except = exceptId.toStdString();
    auto eligible = [&](qint64 rowid) { return except.empty() || m_rows.at(rowid).id != except; };
    if (eligible(found->second.oldest))
        return found->second.oldest;
    for (const qint64 rowid : found->second.later)
        if (eligible(rowid))
            return rowid;
    return std::nullopt;
}

std::optional<qint64> StudentKeys::firstWithTc(const QString &branchId, const QString &tc,
                                               const QString &exceptId) const
{
    const auto prefix = branchPrefix(branchId);
    return prefix ? first(m_tcs, *prefix + tc.toStdString(), exceptId) : std::nullopt;
}

std::optional<qint64> StudentKeys::firstWithPhone(const QString &branchId, const QSet<QString> &tokens,
                                                  const QString &exceptId) const
{
    const auto prefix = branchPrefix(branchId);
    if (!prefix)
        return std::nullopt;
    std::optional<qint64> oldest;
    for (const QString &token : tokens) {
        const auto rowid = first(m_phones, *prefix + token.toStdString(), exceptId);
        if (rowid && (!oldest || *rowid < *oldest))
            oldest = rowid;
    }
    return oldest;
}

} // namespace kav::store
