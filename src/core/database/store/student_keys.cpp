/*
 * Duplicate checks on students become hash lookups here. rebuild() scans the table once, and
 * reread() takes each changed rowid out through remove() and reads it back through readRow(). Both
 * lookup tables map a branch number followed by a national id or phone token to the rowids holding
 * it, and m_branches gives out those numbers. m_rows remembers what a row was entered under,
 * because the table no longer holds the old values when the row has to leave. The three must
 * therefore change together.
 */
#include "core/database/store/student_keys.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace kav::store {

namespace {

// readRow() counts its columns in this order. Both queries share the condition, so a reread
// student qualifies by the same test as in the build. The build puts rowid in front, which shifts
// the columns by one.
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
    // The view returned below points into `spare` and dies with the next conversion into it.
    spare = stmt.text(i).toStdString();
    return std::string_view(spare);
}

// The branch's number as a varint: no prefix of one number is another.
std::string prefixOf(quint32 branch)
{
    // Seven bits a byte, lowest first, the high bit set while more follow: 5 is the single byte
    // 05, and 300 becomes AC 02. Without this, the end of a number could be taken for the start of
    // a value and two branches could share a key.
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
    // A rowid lower than the oldest takes its place, and the former oldest goes on into `later`:
    // with 5 and {9}, adding 3 gives 3 and {5, 9}.
    if (rowid < oldest)
        std::swap(rowid, oldest);
    const auto at = std::lower_bound(later.begin(), later.end(), rowid);
    if (at == later.end() || *at != rowid)
        later.insert(at, rowid);
}

bool StudentKeys::Holders::remove(qint64 rowid)
{
    if (rowid == oldest) {
        // `oldest` keeps its stale value here, so the caller has to erase the key on true.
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

void StudentKeys::KeyMap::clear()
{
    // This leaves no slots at all, which is why find() and erase() test m_size before they probe
    // and insert() grows first.
    m_slots.clear();
    m_size = 0;
}

void StudentKeys::KeyMap::reserve(size_t count)
{
    // At most three quarters full.
    const size_t capacity = count + count / 3 + 1;
    if (capacity > m_slots.size())
        rehash(capacity);
}

// Takes the hash as a fraction of 2^64 and scales it by the table size: with 16 slots, a hash
// whose top four bits are 1010 lands in slot 10.
size_t StudentKeys::KeyMap::home(size_t hash) const
{
    // The high bits of the hash, spread over any table size.
    return size_t((static_cast<unsigned __int128>(hash) * m_slots.size()) >> 64);
}

size_t StudentKeys::KeyMap::probe(std::string_view key, size_t hash) const
{
    size_t i = home(hash);
    // Ends only because a free slot always remains, which the load limit in insert() ensures.
    // Equal hashes still compare the keys.
    while (m_slots[i].used && !(m_slots[i].hash == hash && m_slots[i].key == key))
        i = i + 1 == m_slots.size() ? 0 : i + 1;
    return i;
}

void StudentKeys::KeyMap::rehash(size_t capacity)
{
    std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(capacity));
    for (Slot &slot : old) {
        if (!slot.used)
            continue;
        // The keys are known to differ, so the stored hash and the first free slot are enough.
        size_t i = home(slot.hash);
        while (m_slots[i].used)
            i = i + 1 == m_slots.size() ? 0 : i + 1;
        m_slots[i] = std::move(slot);
    }
}

const StudentKeys::Holders *StudentKeys::KeyMap::find(std::string_view key) const
{
    if (m_size == 0)
        return nullptr;
    const Slot &slot = m_slots[probe(key, std::hash<std::string_view>()(key))];
    return slot.used ? &slot.holders : nullptr;
}

StudentKeys::Holders &StudentKeys::KeyMap::insert(std::string_view key, bool &added)
{
    // Grows before probing, since a rehash would move the slot just found. With 16 slots the 13th
    // key makes 52 > 48 and doubles the table. The returned reference holds only until the next
    // insert or erase.
    if ((m_size + 1) * 4 > m_slots.size() * 3)
        rehash(std::max<size_t>(16, m_slots.size() * 2));
    const size_t hash = std::hash<std::string_view>()(key);
    Slot &slot = m_slots[probe(key, hash)];
    added = !slot.used;
    if (added) {
        slot.used = true;
        slot.hash = hash;
        slot.key.assign(key);
        slot.holders = Holders();
        ++m_size;
    }
    return slot.holders;
}

void StudentKeys::KeyMap::erase(std::string_view key)
{
    if (m_size == 0)
        return;
    size_t hole = probe(key, std::hash<std::string_view>()(key));
    if (!m_slots[hole].used)
        return;
    // Backward shift: each later key of the run moves into the hole unless
    // its home lies cyclically after the hole, so no probe runs across a gap.
    for (size_t next = hole + 1 == m_slots.size() ? 0 : hole + 1; m_slots[next].used;
         next = next + 1 == m_slots.size() ? 0 : next + 1) {
        // With the hole at 3 and a key in slot 5, home 4 stays, while home 2 or 3 moves into slot
        // 3. In a table of 8 with the hole at 7 and a key in slot 1, home 0 stays and home 6
        // moves.
        const size_t at = home(m_slots[next].hash);
        const bool stays = hole <= next ? (hole < at && at <= next) : (hole < at || at <= next);
        if (!stays) {
            m_slots[hole] = std::move(m_slots[next]);
            hole = next;
        }
    }
    m_slots[hole] = Slot();
    --m_size;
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
        // The size is taken before the insertion, so a new branch gets the next number from 0 and
        // a known one keeps its own.
        m_lastBranch = m_branches.try_emplace(canonical(branchId), quint32(m_branches.size())).first->second;
        m_lastBranchId.assign(branchId);
        m_hasLastBranch = true;
    }
    const std::string prefix = prefixOf(m_lastBranch);
    Row row;
    row.branch = m_lastBranch;
    row.id = canonical(utf8(stmt, first, spare).value_or(std::string_view()));
    auto hold = [rowid](KeyMap &keys, std::string_view key) {
        bool added = false;
        Holders &holders = keys.insert(key, added);
        // A new key comes with `oldest` at 0. Calling add() on it would keep that 0 as a holder,
        // so the first rowid is set directly.
        if (added)
            holders.oldest = rowid;
        else
            holders.add(rowid);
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
    // Replaces only the row, not the keys of an earlier one, hence the remove() before each
    // reread.
    m_rows.insert_or_assign(rowid, std::move(row));
}

void StudentKeys::remove(qint64 rowid)
{
    const auto found = m_rows.find(rowid);
    if (found == m_rows.end())
        return;
    const Row &row = found->second;
    auto drop = [rowid](KeyMap &keys, std::string_view key) {
        Holders *holders = keys.find(key);
        if (holders && holders->remove(rowid))
            keys.erase(key);
    };
    if (row.tcKey)
        drop(m_tcs, *row.tcKey);
    const std::string prefix = prefixOf(row.branch);
    // A number written twice in the text yields its token twice. The second time the key may be
    // gone already, which `drop` tolerates, just as add() ignores the repeat on entry.
    anyPhoneTokenUtf8(row.phone, [&](std::string_view token) {
        drop(m_phones, keyOf(prefix, token));
        return false;
    });
    // Comes last, as `row` refers into this entry.
    m_rows.erase(found);
}

void StudentKeys::rebuild(db::Connection &c)
{
    m_rows.clear();
    m_tcs.clear();
    m_phones.clear();
    // Numbers start at 0 again, so the remembered last branch must go too or its old number would
    // be reused.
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
        // Must run before the new read, while m_rows still has the old keys. A student since
        // deleted or deactivated yields no row and simply stays out.
        remove(rowid);
        db::Statement stmt = c.prepare(kOneRow, {rowid});
        if (stmt.step())
            readRow(stmt, rowid, 0);
    }
}

std::optional<std::string> StudentKeys::branchPrefix(const QString &branchId) const
{
    const auto found = m_branches.find(branchId.toStdString());
    // No eligible student of this branch has been read since the last rebuild, so no key can exist
    // for it.
    if (found == m_branches.end())
        return std::nullopt;
    return prefixOf(found->second);
}

std::optional<qint64> StudentKeys::first(const KeyMap &keys, std::string_view key, const QString &exceptId) const
{
    const Holders *found = keys.find(key);
    if (!found)
        return std::nullopt;
    const std::string except = exceptId.toStdString();
    // An empty `exceptId` leaves nobody out. at() relies on each holder having its entry in
    // m_rows.
    auto eligible = [&](qint64 rowid) { return except.empty() || m_rows.at(rowid).id != except; };
    if (eligible(found->oldest))
        return found->oldest;
    for (const qint64 rowid : found->later)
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
    // Each token gives its own lowest rowid and the set has no order, so the lowest of them is
    // kept. An empty set finds nothing.
    std::optional<qint64> oldest;
    for (const QString &token : tokens) {
        const auto rowid = first(m_phones, *prefix + token.toStdString(), exceptId);
        if (rowid && (!oldest || *rowid < *oldest))
            oldest = rowid;
    }
    return oldest;
}

} // namespace kav::store
