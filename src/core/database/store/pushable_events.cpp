/*
 * Keeps the undelivered, unresolved outbox events in memory, sorted into sets by who may push
 * them. rebuild fills the sets from the three tables, and reread updates single events as the
 * outbox changes. first and count then answer for an actor from these sets without a query. Each
 * entry remembers which sets hold its key, so it can be taken out again by rowid alone.
 */
#include "core/database/store/pushable_events.h"

#include <algorithm>
#include <array>

namespace kav::store {

namespace {
// The values are positions in the constructor's table list, which reread receives as its table
// argument; the two orders must match.
enum Table : size_t { kOutbox, kResolutions, kRecoveries };
} // namespace

PushableEvents::PushableEvents()
    : TrackedView({"outbox_events", "outbox_resolutions", "outbox_recoveries"})
{}

void PushableEvents::clear()
{
    m_entries.clear();
    m_byActor.clear();
    m_actorSlots.clear();
    m_withoutActor.clear();
    m_approved.clear();
    m_approvers.clear();
    m_resolved.clear();
}

// Gives each actor id a fixed index into m_byActor. Slots go away in clear alone, so an index
// stored in an entry stays valid even when the actor's set runs empty.
int PushableEvents::actorSlot(const QString &id)
{
    const auto found = m_actorSlots.constFind(id);
    if (found != m_actorSlots.constEnd())
        return *found;
    const int slot = int(m_byActor.size());
    m_byActor.emplace_back();
    m_actorSlots.insert(id, slot);
    return slot;
}

void PushableEvents::remove(qint64 rowid)
{
    const auto found = m_entries.find(rowid);
    if (found == m_entries.end())
        return;
    const Entry &e = found->second;
    if (e.actor == kNoActor)
        m_withoutActor.erase(e.key);
    else if (e.actor != kOtherValue)
        m_byActor[size_t(e.actor)].erase(e.key);
    // The entry notes that it was approved but not by whom, so every approver's set is searched.
    if (e.approved)
        for (auto &set : m_approved)
            set.erase(e.key);
    m_entries.erase(found);
}

void PushableEvents::add(qint64 rowid, const QString &id, qint64 occurredAt, const db::SqlValue &actor)
{
    // A resolved event gets no entry, so it is neither listed nor counted for anyone.
    if (m_resolved.contains(id))
        return;
    Entry e{Key{occurredAt, rowid}, kOtherValue, false};
    if (db::isNull(actor))
        e.actor = kNoActor;
    else if (const auto *text = std::get_if<QString>(&actor))
        e.actor = actorSlot(*text);
    // Any other value matches no actor; only a take-over can push it.
    if (e.actor == kNoActor)
        m_withoutActor.insert(e.key);
    else if (e.actor != kOtherValue)
        m_byActor[size_t(e.actor)].insert(e.key);
    // An event can have several approvers and is then in each one's set, besides the set of its
    // own actor.
    const auto approvers = m_approvers.constFind(id);
    if (approvers != m_approvers.constEnd()) {
        e.approved = true;
        for (const QString &approver : *approvers)
            m_approved[approver].insert(e.key);
    }
    m_entries.emplace(rowid, e);
}

void PushableEvents::rebuild(db::Connection &c)
{
    // Resolutions and approvals must be loaded before the events, because add looks both up while
    // it sorts an event in.
    clear();
    {
        db::Statement stmt = c.prepare(QStringLiteral("SELECT event_id FROM outbox_resolutions"));
        while (stmt.step())
            m_resolved.insert(stmt.text(0));
    }
    {
        // A NULL approver matches nobody.
        db::Statement stmt = c.prepare(
            QStringLiteral("SELECT event_id, approved_by FROM outbox_recoveries WHERE approved_by IS NOT NULL"));
        while (stmt.step())
            m_approvers[stmt.text(0)].append(stmt.text(1));
    }
    db::Statement stmt = c.prepare(QStringLiteral("SELECT rowid, id, occurred_at, json_extract(payload_json, "
                                                  "'$._actor_id') FROM outbox_events WHERE delivered_at IS NULL"));
    while (stmt.step())
        add(stmt.integer(0), stmt.text(1), stmt.integer(2), stmt.value(3));
}

void PushableEvents::reread(db::Connection &c, size_t table, const std::vector<qint64> &rowids)
{
    // Resolutions and take-overs are rare: they rebuild the whole view.
    if (table != kOutbox) {
        rebuild(c);
        return;
    }
    for (const qint64 rowid : rowids) {
        // Taken out first in any case: an event that was delivered or deleted is not found by the
        // select and stays out, while a changed one is added anew.
        remove(rowid);
        db::Statement stmt =
            c.prepare(QStringLiteral("SELECT id, occurred_at, json_extract(payload_json, '$._actor_id') FROM "
                                     "outbox_events WHERE rowid = ? AND delivered_at IS NULL"),
                      {rowid});
        if (stmt.step())
            add(rowid, stmt.text(0), stmt.integer(1), stmt.value(2));
    }
}

const std::set<PushableEvents::Key> *PushableEvents::ownSet(const ActorSnapshot &actor) const
{
    // Nobody signed in compares with the empty text, as the query does.
    const auto slot = m_actorSlots.constFind(actor.id.value_or(QString()));
    return slot == m_actorSlots.constEnd() ? nullptr : &m_byActor[size_t(*slot)];
}

// The three ways an event becomes pushable: the actor's own, without an actor
// for a superadmin or an unenforced database, taken over by this superadmin.
std::vector<qint64> PushableEvents::first(const ActorSnapshot &actor, int limit) const
{
    const bool anonymousAllowed = actor.isSuperadmin() || !actor.enforceAccess;
    std::array<const std::set<Key> *, 3> sets{ownSet(actor), anonymousAllowed ? &m_withoutActor : nullptr, nullptr};
    if (actor.isSuperadmin()) {
        const auto approved = m_approved.constFind(actor.id.value_or(QString()));
        if (approved != m_approved.constEnd())
            sets[2] = &*approved;
    }
    std::array<std::set<Key>::const_iterator, 3> at;
    for (size_t i = 0; i < sets.size(); ++i)
        if (sets[i])
            at[i] = sets[i]->begin();
    std::vector<qint64> rowids;
    while (int(rowids.size()) < limit) {
        const Key *next = nullptr;
        for (size_t i = 0; i < sets.size(); ++i)
            if (sets[i] && at[i] != sets[i]->end() && (!next || *at[i] < *next))
                next = &*at[i];
        if (!next)
            break;
        // Copied because next points into a set through an iterator that is about to advance.
        const Key taken = *next;
        rowids.push_back(taken.rowid);
        // An event in two of the sets is taken once.
        for (size_t i = 0; i < sets.size(); ++i)
            if (sets[i] && at[i] != sets[i]->end() && *at[i] == taken)
                ++at[i];
    }
    return rowids;
}

qint64 PushableEvents::count(const ActorSnapshot &actor) const
{
    const bool anonymousAllowed = actor.isSuperadmin() || !actor.enforceAccess;
    const std::set<Key> *own = ownSet(actor);
    // These two sizes can be added directly, since an event has either an actor or none and is
    // never in both sets.
    qint64 total = (own ? qint64(own->size()) : 0) + (anonymousAllowed ? qint64(m_withoutActor.size()) : 0);
    if (actor.isSuperadmin()) {
        const auto approved = m_approved.constFind(actor.id.value_or(QString()));
        // Approved events may also be in the other sets, so just the new ones count: own 1 and 2,
        // no actor 3, approved 2 and 4 make 4 in total. This matches what first returns without a
        // limit.
        if (approved != m_approved.constEnd())
            for (const Key &key : *approved)
                if (!(own && own->contains(key)) && !(anonymousAllowed && m_withoutActor.contains(key)))
                    ++total;
    }
    return total;
}

} // namespace kav::store
