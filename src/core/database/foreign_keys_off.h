#pragma once

#include "core/database/connection.h"
#include "core/support/errors.h"

namespace kav::db {

// Switches foreign keys off for its lifetime when they were on. SQLite reads the
// setting only outside a transaction (the pragma is a no-op inside one), so it
// must be made before the transaction it is meant for; `inTransaction` is the
// error for a connection that is already in one.
class ForeignKeysOff {
public:
    ForeignKeysOff(Connection &conn, const QString &inTransaction)
        : m_conn(conn)
        , m_wasOn(conn.scalarInteger(QStringLiteral("PRAGMA foreign_keys")) != 0)
    {
        if (!m_wasOn)
            return;
        if (conn.inTransaction())
            throw StateError(inTransaction);
        m_conn.execute(QStringLiteral("PRAGMA foreign_keys = OFF"));
    }
    ~ForeignKeysOff()
    {
        if (!m_wasOn)
            return;
        try {
            m_conn.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
        } catch (...) {
        }
    }
    ForeignKeysOff(const ForeignKeysOff &) = delete;
    ForeignKeysOff &operator=(const ForeignKeysOff &) = delete;
    bool wasOn() const { return m_wasOn; }

private:
    Connection &m_conn;
    bool m_wasOn;
};

} // namespace kav::db
