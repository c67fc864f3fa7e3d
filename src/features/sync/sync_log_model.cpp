/*
 * Turns outbox events into log rows and feeds them to the view. An entry's state is derived on
 * demand from its resolved flag, delivery time and last error, and the title, icon and tappable
 * roles follow from it. setEntries compares a new history with the current rows and emits the
 * smallest set of row signals it can, falling back to a reset when the old first row is gone. The
 * busy flag lies beside the rows and affects only whether they can be tapped.
 */
#include "features/sync/sync_log_model.h"

#include <algorithm>

namespace kav {

// The order of the tests is the precedence: a resolved event stays Resolved whatever else it
// carries, and a delivered one is Synced even with a last error. An error therefore leads to
// NeedsReview only while the event is undelivered.
SyncEntryState syncEntryState(const db::OutboxEvent &event, bool resolved)
{
    if (resolved)
        return SyncEntryState::Resolved;
    if (event.deliveredAt)
        return SyncEntryState::Synced;
    if (!event.lastError)
        return SyncEntryState::Pending;
    return SyncEntryState::NeedsReview;
}

QString syncEntryStateText(SyncEntryState state)
{
    switch (state) {
    case SyncEntryState::Resolved:
        return QStringLiteral("Çözümlendi");
    case SyncEntryState::Synced:
        return QStringLiteral("Eşitlendi");
    case SyncEntryState::Pending:
        return QStringLiteral("Bekliyor");
    case SyncEntryState::NeedsReview:
        return QStringLiteral("İnceleme Gerekli");
    }
    // Reached only for a value outside the enum; the switch has no default, so compilers can warn
    // about an unhandled state.
    return {};
}

bool SyncLogEntry::showsError() const
{
    switch (state()) {
    case SyncEntryState::NeedsReview:
        return true;
    case SyncEntryState::Synced:
        return event.lastError.has_value();
    default:
        return false;
    }
}

QString SyncLogEntry::title() const
{
    return event.eventType + QStringLiteral(" • ") + syncEntryStateText(state());
}

QString SyncLogEntry::subtitle() const
{
    // The newline is relied upon elsewhere: the delegate breaks the line there and the accessible
    // text replaces it with a comma. Only a missing error falls back to the id; an empty one
    // leaves the second line blank.
    return event.occurredAt.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm")) + QLatin1Char('\n') +
           event.lastError.value_or(event.aggregateId);
}

std::vector<SyncLogEntry> syncLogEntries(std::vector<db::OutboxEvent> events, const QSet<QString> &resolvedIds)
{
    std::vector<SyncLogEntry> entries;
    entries.reserve(events.size());
    for (db::OutboxEvent &event : events) {
        // The id must be looked up before the event is moved into the entry.
        const bool resolved = resolvedIds.contains(event.id);
        entries.push_back({std::move(event), resolved});
    }
    return entries;
}

int SyncLogModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children, so a valid parent reports 0.
    return parent.isValid() ? 0 : int(m_entries.size());
}

bool SyncLogModel::isTappable(int row) const
{
    // The range is tested before entryAt, whose at() throws for a row outside the list.
    return !m_busy && row >= 0 && row < rowCount() && !entryAt(row).resolved;
}

QVariant SyncLogModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const SyncLogEntry &entry = entryAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return entry.title();
    case SubtitleRole:
        return entry.subtitle();
    case Qt::AccessibleTextRole:
        // The subtitle is copied into a QString of its own because replace() changes the string in
        // place.
        return entry.title() + QStringLiteral(", ") +
               QString(entry.subtitle()).replace(QLatin1Char('\n'), QStringLiteral(", "));
    case StateRole:
        return int(entry.state());
    case ErrorIconRole:
        return entry.showsError();
    case TappableRole:
        return isTappable(index.row());
    case EventIdRole:
        return entry.event.id;
    default:
        return {};
    }
}

QHash<int, QByteArray> SyncLogModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(TitleRole, "title");
    names.insert(SubtitleRole, "subtitle");
    names.insert(StateRole, "state");
    names.insert(ErrorIconRole, "errorIcon");
    names.insert(TappableRole, "tappable");
    names.insert(EventIdRole, "eventId");
    return names;
}

void SyncLogModel::setEntries(std::vector<SyncLogEntry> entries)
{
    const int oldCount = rowCount();
    const int newCount = int(entries.size());
    // With one side empty there is nothing to merge. The count checks avoid announcing an empty
    // range, whose last row would be -1.
    if (oldCount == 0 || newCount == 0) {
        if (oldCount > 0) {
            beginRemoveRows({}, 0, oldCount - 1);
            m_entries.clear();
            endRemoveRows();
        }
        if (newCount > 0) {
            beginInsertRows({}, 0, newCount - 1);
            m_entries = std::move(entries);
            endInsertRows();
        }
        return;
    }

    // Where the first kept row now stands; everything above it is new.
    const QString &firstId = m_entries.front().event.id;
    // Example: old rows C B A, new rows E D C B. C is found at top = 2 and C, B give kept = 2. E
    // and D are inserted at rows 0 to 1, then tail = 4 and A is removed from row 4; nothing is
    // left to append.
    const auto found =
        std::find_if(entries.begin(), entries.end(), [&](const SyncLogEntry &e) { return e.event.id == firstId; });
    // Without a common anchor the rows cannot be matched, and the view loses its position in the
    // reset.
    if (found == entries.end()) {
        beginResetModel();
        m_entries = std::move(entries);
        endResetModel();
        return;
    }
    const int top = int(found - entries.begin());
    // The rows that stayed in the same order below the new ones.
    int kept = 0;
    while (kept < oldCount && top + kept < newCount &&
           entries[size_t(top + kept)].event.id == m_entries[size_t(kept)].event.id)
        ++kept;

    if (top > 0) {
        beginInsertRows({}, 0, top - 1);
        m_entries.insert(m_entries.begin(), entries.begin(), entries.begin() + top);
        endInsertRows();
    }
    int firstChanged = -1;
    int lastChanged = -1;
    // After the insertion at the top, a kept row has the same index in both lists, so one counter
    // serves both.
    for (int row = top; row < top + kept; ++row) {
        SyncLogEntry &current = m_entries[size_t(row)];
        SyncLogEntry &next = entries[size_t(row)];
        if (current == next)
            continue;
        current = std::move(next);
        if (firstChanged < 0)
            firstChanged = row;
        lastChanged = row;
    }
    // One signal spans the first to the last changed row; unchanged rows between them are merely
    // repainted.
    if (firstChanged >= 0)
        Q_EMIT dataChanged(index(firstChanged), index(lastChanged));
    const int tail = top + kept;
    // Old rows after the matching run go before the new ones are appended. For C B A becoming C A,
    // only C is kept: B and A are removed, then A is inserted again.
    if (tail < rowCount()) {
        beginRemoveRows({}, tail, rowCount() - 1);
        m_entries.erase(m_entries.begin() + tail, m_entries.end());
        endRemoveRows();
    }
    if (tail < newCount) {
        beginInsertRows({}, tail, newCount - 1);
        m_entries.insert(m_entries.end(), std::make_move_iterator(entries.begin() + tail),
                         std::make_move_iterator(entries.end()));
        endInsertRows();
    }
}

void SyncLogModel::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    // Only TappableRole depends on the flag. An empty model has no valid index to report.
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0), index(rowCount() - 1), {TappableRole});
}

} // namespace kav
