/*
 * Keeps a view over SQLite tables current by consuming row journals. Each refresh() first moves
 * open journal entries to settled when no transaction is running, then either rebuilds the whole
 * view or hands the settled rowids, table by table, to the subclass's reread(). A true result
 * means the view can be read, false that the caller has to go to the tables. If rebuild() or
 * reread() throws, m_built stays false and the next update starts from a full rebuild.
 */
#include "core/database/tracked_view.h"

#include <sqlite3.h>

#include <algorithm>

namespace kav::db {

TrackedView::TrackedView(std::vector<const char *> tables)
    : m_tables(std::move(tables))
{}

// Paired with the tables by index; a table beyond the end of keyColumns is followed with an empty
// column list.
TrackedView::TrackedView(std::vector<const char *> tables, std::vector<QStringList> keyColumns)
    : m_tables(std::move(tables))
    , m_keyColumns(std::move(keyColumns))
{}

bool TrackedView::refresh(Connection &c)
{
    // Followed before the first build, so no write after it goes unseen.
    if (m_journals.empty())
        for (size_t i = 0; i < m_tables.size(); ++i)
            m_journals.push_back(c.followRows(m_tables[i], i < m_keyColumns.size() ? m_keyColumns[i] : QStringList()));
    const bool inTransaction = !sqlite3_get_autocommit(c.handle());
    if (!inTransaction)
        for (const auto &journal : m_journals) {
            // No transaction is open: whatever it wrote has ended one way or the other.
            journal->settled.insert(journal->settled.end(), journal->open.begin(), journal->open.end());
            journal->open.clear();
            journal->settledKeys.insert(journal->settledKeys.end(), journal->openKeys.begin(), journal->openKeys.end());
            journal->openKeys.clear();
        }
    bool overflowed = false;
    for (const auto &journal : m_journals) {
        // Declining comes before any journal is emptied, so the entries are still there for a
        // later call.
        if (inTransaction && (!journal->open.empty() || journal->overflowed))
            return false;
        overflowed = overflowed || journal->overflowed;
    }
    // Read before the rows: a commit that slips in between only costs one more rebuild.
    const qint64 version = c.dataVersion();
    if (!m_built || overflowed || version != m_dataVersion || c.schemaEpoch() != m_schemaEpoch) {
        for (const auto &journal : m_journals) {
            journal->open.clear();
            journal->settled.clear();
            journal->openKeys.clear();
            journal->settledKeys.clear();
            journal->overflowed = false;
        }
        // Cleared first, because the journals are already empty: if rebuild() throws, only another
        // rebuild can recover those writes.
        m_built = false;
        rebuild(c);
        m_built = true;
        m_dataVersion = version;
        m_schemaEpoch = c.schemaEpoch();
        return true;
    }
    for (size_t i = 0; i < m_journals.size(); ++i) {
        std::vector<qint64> rowids = std::move(m_journals[i]->settled);
        m_journals[i]->settled.clear();
        m_rereadKeys = std::move(m_journals[i]->settledKeys);
        m_journals[i]->settledKeys.clear();
        if (rowids.empty() && m_rereadKeys.empty())
            continue;
        // reread() is promised sorted, distinct rowids: 7, 3, 7 becomes 3, 7.
        std::sort(rowids.begin(), rowids.end());
        rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
        try {
            reread(c, i, rowids);
            m_rereadKeys.clear();
        } catch (...) {
            m_rereadKeys.clear();
            m_built = false; // half re-read: start over next time
            throw;
        }
    }
    return true;
}

} // namespace kav::db
