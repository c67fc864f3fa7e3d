/*
 * Runs one live query at a time and turns its signals into a status, a value held by the subclass,
 * and changed(). rebuild() builds a query in the subclass and hands it to attach(), which drops
 * the old one first. A stream marked by setReleasedWhenUnkept() lets query and value go after its
 * last keeper dies; the next keepFor() either takes the value back, when it is still held
 * elsewhere and no write touched its tables, or reads anew.
 */
#include "core/providers/stream_provider.h"

#include "core/support/errors.h"
#include "core/support/free_heap.h"

#include <QSignalBlocker>
#include <QTimer>

#include <utility>

namespace kav {

StreamProviderBase::~StreamProviderBase()
{
    delete m_query.data();
}

QString StreamProviderBase::errorMessage() const
{
    return kav::errorMessage(m_error);
}

void StreamProviderBase::attach(db::LiveQueryBase *query)
{
    // The old stream's runs still in flight deliver to nobody.
    if (m_query) {
        // deleteLater() leaves the old query alive until the event loop runs, so its signals are
        // cut first; otherwise a late result would overwrite the new stream's state.
        m_query->disconnect(this);
        m_query->deleteLater();
    }
    m_query = query;
    ++m_builds;
    m_status = Status::Loading;
    m_error = nullptr;
    clearValue();
    if (m_builds > 1)
        Q_EMIT changed();
    if (!query)
        return;
    query->setParent(this);
    connect(query, &db::LiveQueryBase::changed, this, &StreamProviderBase::onData);
    connect(query, &db::LiveQueryBase::failed, this, &StreamProviderBase::onError);
    // The flag serves one attach only: a query built for a value taken back waits unstarted, while
    // a later rebuild starts at once.
    if (std::exchange(m_deferStart, false)) {
        m_startDeferred = true;
        return;
    }
    m_startDeferred = false;
    query->start();
}

void StreamProviderBase::setReleasedWhenUnkept(db::DatabaseExecutor *changes)
{
    m_releasedWhenUnkept = bool(changes);
    if (m_changes == changes)
        return;
    if (m_changes)
        m_changes->disconnect(this);
    m_changes = changes;
    if (changes)
        connect(changes, &db::DatabaseExecutor::tablesChanged, this, &StreamProviderBase::onTablesAnnounced);
}

void StreamProviderBase::onTablesAnnounced(const QSet<QString> &tables)
{
    if (m_released && m_releasedValueCurrent && m_releasedTables.intersects(tables)) {
        m_releasedValueCurrent = false;
        forgetReleasedValue();
    }
    // The value taken back is what this write changes: from now on the stream watches.
    if (m_startDeferred && m_query && m_query->tables().intersects(tables)) {
        m_startDeferred = false;
        m_query->start();
    }
}

void StreamProviderBase::keepFor(QObject *owner)
{
    if (m_keepers.contains(owner))
        return;
    m_keepers.insert(owner);
    connect(owner, &QObject::destroyed, this, [this](QObject *gone) {
        m_keepers.remove(gone);
        if (m_keepers.isEmpty() && m_releasedWhenUnkept)
            QTimer::singleShot(0, this, &StreamProviderBase::releaseIfUnkept);
    });
    if (!m_released)
        return;
    // Cleared before rebuild(), which builds no query while the stream counts as released.
    m_released = false;
    if (!std::exchange(m_releasedValueCurrent, false) || !holdReleasedValue()) {
        forgetReleasedValue();
        rebuild();
        Q_EMIT readingAnew();
        return;
    }
    // Nothing the stream reads was written since it let the value go, and a holder kept
    // it: it is current, so it is shown again as it is, and read anew at the next write.
    {
        // attach() clears the value and signals loading; with signals blocked, watchers see just
        // the one change to data below.
        const QSignalBlocker quiet(this);
        m_deferStart = true;
        rebuild();
    }
    restoreHeldValue();
    m_status = Status::Data;
    Q_EMIT changed();
}

void StreamProviderBase::releaseIfUnkept()
{
    if (!m_keepers.isEmpty() || m_released)
        return;
    if (m_query) {
        m_query->disconnect(this);
        m_releasedTables = m_query->tables();
        // A run in flight may carry newer data than the value in hand, so such a value is not
        // offered for reuse.
        m_releasedValueCurrent = m_status == Status::Data && !m_query->isRunning();
        letValueGo(m_query);
        m_query->deleteLater();
    }
    m_query = nullptr;
    m_status = Status::Loading;
    m_error = nullptr;
    clearValue();
    m_released = true;
}

void StreamProviderBase::onData()
{
    m_status = Status::Data;
    m_error = nullptr;
    takeValue();
    Q_EMIT changed();
}

void StreamProviderBase::onError()
{
    m_status = Status::Error;
    m_error = m_query ? m_query->error() : nullptr;
    clearValue();
    Q_EMIT changed();
}

} // namespace kav
