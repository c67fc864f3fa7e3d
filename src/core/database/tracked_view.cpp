#include "core/database/tracked_view.h"

#include <sqlite3.h>

#include <algorithm>

namespace kav::db {

TrackedView::TrackedView(std::vector<const char *> tables)
    : m_tables(std::move(tables))
{}

bool TrackedView::refresh(Connection &c)
{
    // Followed before the first build, so no write after it goes unseen.
    if (m_journals.empty())
        for (const char *table : m_tables)
            m_journals.push_back(c.followRows(table));
    const bool inTransaction = !sqlite3_get_autocommit(c.handle());
    if (!inTransaction)
        for (const auto &journal : m_journals) {
            // No transaction is open: whatever it wrote has ended one way or the other.
            journal->settled.insert(journal->settled.end(), journal->open.begin(), journal->open.end());
            journal->open.clear();
        }
    bool overflowed = false;
    for (const auto &journal : m_journals) {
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
            journal->overflowed = false;
        }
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
        if (rowids.empty())
            continue;
        std::sort(rowids.begin(), rowids.end());
        rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
        try {
            reread(c, i, rowids);
        } catch (...) {
            m_built = false; // half re-read: start over next time
            throw;
        }
    }
    return true;
}

} // namespace kav::db
