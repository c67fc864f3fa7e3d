#pragma once

#include "core/database/connection.h"

#include <memory>
#include <vector>

namespace kav::db {

// A connection-local view built from some tables (key sets, ordered lists) and
// kept exact without reading the tables again: rows this connection writes are
// re-read one by one once their transaction has ended (committed or rolled
// back alike), and a commit by another connection to the file (PRAGMA
// data_version), a schema change or a long backlog rebuilds it whole. It holds
// committed rows only: while the open transaction has written a followed row,
// refresh() declines and the caller reads the tables themselves.
class TrackedView {
public:
    virtual ~TrackedView() = default;
    TrackedView(const TrackedView &) = delete;
    TrackedView &operator=(const TrackedView &) = delete;

    // Brings the view up to date; false while the open transaction has
    // written a followed row (the view is then left as it was).
    bool refresh(Connection &c);

protected:
    // The followed tables; the view's reread() receives their index in this list.
    explicit TrackedView(std::vector<const char *> tables);
    // With, per table, the columns whose values before and after each write are kept.
    TrackedView(std::vector<const char *> tables, std::vector<QStringList> keyColumns);
    virtual void rebuild(Connection &c) = 0;
    // Re-reads the written rows of table `table` (sorted, each once); a row that
    // is gone or no longer qualifies leaves the view.
    virtual void reread(Connection &c, size_t table, const std::vector<qint64> &rowids) = 0;
    // Inside reread(): the key column values of those rows, before and after their writes.
    const std::vector<QString> &rereadKeys() const { return m_rereadKeys; }

private:
    std::vector<const char *> m_tables;
    std::vector<QStringList> m_keyColumns;
    std::vector<QString> m_rereadKeys;
    std::vector<std::shared_ptr<RowJournal>> m_journals;
    bool m_built = false;
    qint64 m_dataVersion = 0;
    quint64 m_schemaEpoch = 0;
};

} // namespace kav::db
