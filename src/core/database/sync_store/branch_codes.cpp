// Branch codes: how two branches that claim one code each end with a code of
// their own, alike on every device.
#include "core/database/sync_store/branch_codes.h"

#include "core/database/schema/reference_tables.h"

#include <map>
#include <set>
#include <tuple>

namespace kav::sync_store {

using namespace db;

namespace {

constexpr int kPieceStep = 4;
// A piece leaves at least one character of the code beside its dash.
constexpr int kLongestPiece = MovedBranchCodes::kMaxLength - 2;
// Ids are read this far: enough for any id the devices write, and the same
// cost for an id of any length.
constexpr int kIdReadLength = 64;

// At most `n` UTF-16 units of `text`, without splitting a surrogate pair.
QString leftWhole(const QString &text, int n)
{
    if (n <= 0)
        return QString();
    if (n < text.size() && text.at(n - 1).isHighSurrogate())
        --n;
    return text.left(n);
}

// The codes of every branch here, by id.
std::map<QString, QString> storedCodes(Connection &c)
{
    std::map<QString, QString> codes;
    for (const auto &row : c.select(QStringLiteral("SELECT id, code FROM branches")))
        codes[row.text(QStringLiteral("id"))] = row.text(QStringLiteral("code"));
    return codes;
}

bool branchCodeTaken(Connection &c, const QString &code)
{
    return c.scalar(QStringLiteral("SELECT 1 FROM branches WHERE code = ?"), {code}).has_value();
}

// A branch's claim on a code, and how late the server wrote it.
struct CodeClaim {
    QString id;
    QString code;
    bool waiting = false; // a change made here still waits to be pushed
    qint64 receivedAt = -1;
    qint64 order = -1;

    bool laterThan(const CodeClaim &o) const
    {
        return std::tie(waiting, receivedAt, order, id) > std::tie(o.waiting, o.receivedAt, o.order, o.id);
    }
};

// Every branch's claim: the code of its last stored server event that writes
// it, in the order the server received them; a branch with a change waiting
// here claims the code the user saved (it comes back as the latest event), and
// one without such an event the code it holds.
std::vector<CodeClaim> codeClaims(Connection &c)
{
    std::map<QString, CodeClaim> claims;
    for (const auto &[id, code] : storedCodes(c))
        claims[id] = {id, code};
    Statement events =
        c.prepare(QStringLiteral("SELECT aggregate_id, received_at, rowid, json_extract(server_event, "
                                 "'$.payload.code') FROM sync_remote_events WHERE aggregate_type = 'branch' AND "
                                 "json_extract(server_event, '$.event_type') NOT IN ('branch.deleted', "
                                 "'branch.restored') AND json_type(server_event, '$.payload.code') = 'text' "
                                 "ORDER BY received_at, rowid"));
    while (events.step()) {
        const auto it = claims.find(events.text(0));
        if (it != claims.end())
            it->second = {it->first, branchCode(events.text(3)), false, events.integer(1), events.integer(2)};
    }
    for (const auto &row : c.select(QStringLiteral(
             "SELECT DISTINCT b.id AS id, b.code AS code FROM branches b JOIN outbox_events o ON "
             "o.aggregate_type = 'branch' AND o.aggregate_id = b.id AND o.delivered_at IS NULL AND o.id NOT IN "
             "(SELECT event_id FROM outbox_resolutions)"))) {
        CodeClaim &claim = claims[row.text(QStringLiteral("id"))];
        claim.code = row.text(QStringLiteral("code"));
        claim.waiting = true;
    }
    std::vector<CodeClaim> out;
    for (auto &[id, claim] : claims)
        out.push_back(std::move(claim));
    return out;
}

} // namespace

QString branchCode(const QString &given)
{
    return given.trimmed().toUpper();
}

MovedBranchCodes::MovedBranchCodes(const QString &code, const QString &branchId)
    : m_code(code)
{
    m_tag = leftWhole(QString(branchId.left(kIdReadLength)).remove(QLatin1Char('-')).toUpper(), kLongestPiece);
    // Pieces of 4, 8, ... characters, and an id shorter than that whole.
    m_pieces = int(m_tag.size()) / kPieceStep + (m_tag.size() % kPieceStep && m_tag.size() < kLongestPiece ? 1 : 0);
}

QString MovedBranchCodes::withSuffix(const QString &suffix) const
{
    return leftWhole(m_code, kMaxLength - 1 - int(suffix.size())) + QLatin1Char('-') + suffix;
}

QString MovedBranchCodes::at(int n) const
{
    if (n < m_pieces)
        return withSuffix(leftWhole(m_tag, std::min((n + 1) * kPieceStep, int(m_tag.size()))));
    // The number after the last dash tells these apart, whatever the code holds.
    const QString number = QString::number(qint64(n) - m_pieces + 1);
    return withSuffix(m_tag.isEmpty() ? number : leftWhole(m_tag, kPieceStep) + QLatin1Char('-') + number);
}

QString MovedBranchCodes::firstFree(const std::function<bool(const QString &)> &taken) const
{
    for (int n = 0;; ++n) {
        QString code = at(n);
        if (!taken(code))
            return code;
    }
}

bool MovedBranchCodes::contains(const QString &stored) const
{
    for (int n = 0; n < m_pieces; ++n)
        if (at(n) == stored)
            return true;
    bool ok = false;
    const qint64 number = stored.mid(stored.lastIndexOf(QLatin1Char('-')) + 1).toLongLong(&ok);
    return ok && number >= 1 && number <= INT_MAX - m_pieces && at(int(number) - 1 + m_pieces) == stored;
}

QString directoryBranchCode(Connection &c, const QString &given, const QString &branchId)
{
    const QString code = branchCode(given);
    if (!c.scalar(QStringLiteral("SELECT 1 FROM branches WHERE code = ? AND id <> ?"), {code, branchId}))
        return code;
    const MovedBranchCodes moved(code, branchId);
    if (const auto stored = c.scalar(QStringLiteral("SELECT code FROM branches WHERE id = ?"), {branchId})) {
        const QString storedCode = FieldReader<QString>::read(*stored);
        if (moved.contains(storedCode))
            return storedCode;
    }
    return moved.firstFree([&](const QString &free) { return branchCodeTaken(c, free); });
}

// Two devices may each create a branch with the same code, and a back-end may
// take both. The branch the server wrote last holds the code; any other holder
// moves to a code with a piece of its own id, the same on every device since
// all apply the server's events in one order. A user can then rename it as usual.
void freeBranchCode(Connection &c, const QString &code, const QString &branchId)
{
    const auto holder =
        c.scalar(QStringLiteral("SELECT id FROM branches WHERE code = ? AND id <> ?"), {code, branchId});
    if (!holder)
        return;
    const QString holderId = FieldReader<QString>::read(*holder);
    const QString moved =
        MovedBranchCodes(code, holderId).firstFree([&](const QString &free) { return branchCodeTaken(c, free); });
    c.execute(QStringLiteral("UPDATE branches SET code = ? WHERE id = ?"), {moved, holderId});
    c.markChanged(QStringLiteral("branches"));
}

void settleBranchCodes(Connection &c)
{
    // The latest claim of each code holds it.
    std::vector<CodeClaim> claims = codeClaims(c);
    std::map<QString, const CodeClaim *> holders;
    for (const CodeClaim &claim : claims) {
        const CodeClaim *&holder = holders[claim.code];
        if (!holder || claim.laterThan(*holder))
            holder = &claim;
    }
    std::set<QString> taken;
    std::map<QString, QString> codes; // by branch id
    for (const auto &[code, holder] : holders) {
        taken.insert(code);
        codes[holder->id] = code;
    }
    // The others move to their first free moved code, in id order.
    for (const CodeClaim &claim : claims) { // in id order
        if (codes.count(claim.id))
            continue;
        const QString moved = MovedBranchCodes(claim.code, claim.id).firstFree([&](const QString &code) {
            return taken.count(code) > 0;
        });
        taken.insert(moved);
        codes[claim.id] = moved;
    }
    std::vector<std::pair<QString, QString>> changed;
    for (const auto &[id, code] : storedCodes(c)) {
        const auto it = codes.find(id);
        if (it != codes.end() && it->second != code)
            changed.emplace_back(it->first, it->second);
    }
    if (changed.empty())
        return;
    // Through codes no branch holds first (codes are trimmed), so that no step
    // meets the codes' unique key.
    for (const auto &[id, code] : changed)
        c.execute(QStringLiteral("UPDATE branches SET code = ' ' || id WHERE id = ?"), {id});
    for (const auto &[id, code] : changed)
        c.execute(QStringLiteral("UPDATE branches SET code = ? WHERE id = ?"), {code, id});
    c.markChanged(QStringLiteral("branches"));
}

} // namespace kav::sync_store
