#pragma once

#include "core/database/schema/outbox_tables.h"

#include <QAbstractListModel>
#include <QSet>
#include <QString>

#include <vector>

namespace kav {

// Where one outbox event stands, in the order the log derives it.
enum class SyncEntryState { Resolved, Synced, Pending, NeedsReview };

SyncEntryState syncEntryState(const db::OutboxEvent &event, bool resolved);
QString syncEntryStateText(SyncEntryState state);

// One outbox event as the log shows it.
struct SyncLogEntry {
    db::OutboxEvent event;
    bool resolved = false;

    SyncEntryState state() const { return syncEntryState(event, resolved); }
    // The error icon: a review is needed, or a delivered event still carries an error.
    bool showsError() const;
    // "<event type> • <state>"
    QString title() const;
    // The local occurrence time, then the last error or the record's id.
    QString subtitle() const;

    bool operator==(const SyncLogEntry &other) const = default;
};

// The entries of the log, newest first, built from the watched outbox history.
std::vector<SyncLogEntry> syncLogEntries(std::vector<db::OutboxEvent> events, const QSet<QString> &resolvedIds);

// The log's rows. A new history is merged by event id, so the rows a sync only
// changes are updated in place and the view keeps its scroll position while
// new events arrive at the top or older ones at the bottom.
class SyncLogModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        TitleRole = Qt::UserRole + 1,
        SubtitleRole,
        StateRole,
        ErrorIconRole,
        // The row may be opened now (not resolved, the page not busy).
        TappableRole,
        EventIdRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setEntries(std::vector<SyncLogEntry> entries);
    const std::vector<SyncLogEntry> &entries() const { return m_entries; }
    const SyncLogEntry &entryAt(int row) const { return m_entries.at(size_t(row)); }
    bool isTappable(int row) const;

    // While a decision is carried out no row may be opened.
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

private:
    std::vector<SyncLogEntry> m_entries;
    bool m_busy = false;
};

} // namespace kav
