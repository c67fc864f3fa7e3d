#pragma once

#include "core/database/actor.h"
#include "core/database/tracked_view.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <set>
#include <unordered_map>
#include <vector>

namespace kav::store {

// The waiting, unresolved outbox events of this connection in push order
// (occurred_at, then rowid), grouped by the actor that queued them, with the
// take-over approvals beside them. Built once and kept exact by the outbox
// writes, so choosing a batch or counting does not read every waiting row.
class PushableEvents : public db::TrackedView {
public:
    PushableEvents();

    // Rowids of the first `limit` events the actor may push, oldest first.
    std::vector<qint64> first(const ActorSnapshot &actor, int limit) const;
    // How many events the actor may push in all.
    qint64 count(const ActorSnapshot &actor) const;

protected:
    void rebuild(db::Connection &c) override;
    void reread(db::Connection &c, size_t table, const std::vector<qint64> &rowids) override;

private:
    struct Key {
        qint64 occurredAt;
        qint64 rowid;
        auto operator<=>(const Key &) const = default;
    };
    // An event's `_actor_id` as SQLite reads it: absent or null, text, or any other value.
    static constexpr int kNoActor = -1;
    static constexpr int kOtherValue = -2;
    struct Entry {
        Key key;
        int actor;
        bool approved; // in at least one approver's set
    };

    void clear();
    int actorSlot(const QString &id);
    void remove(qint64 rowid);
    void add(qint64 rowid, const QString &id, qint64 occurredAt, const db::SqlValue &actor);
    const std::set<Key> *ownSet(const ActorSnapshot &actor) const;

    std::unordered_map<qint64, Entry> m_entries;
    std::vector<std::set<Key>> m_byActor;
    QHash<QString, int> m_actorSlots;
    std::set<Key> m_withoutActor;
    // Approver's id -> the waiting events that approver took over.
    QHash<QString, std::set<Key>> m_approved;
    // Event id -> its approvers, and the resolved event ids, as stored.
    QHash<QString, QStringList> m_approvers;
    QSet<QString> m_resolved;
};

} // namespace kav::store
