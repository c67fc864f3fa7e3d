#include "core/providers/stream_provider.h"

#include "core/support/errors.h"
#include "core/support/free_heap.h"

#include <QTimer>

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
    query->start();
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
    if (m_released) {
        m_released = false;
        rebuild();
    }
}

void StreamProviderBase::releaseIfUnkept()
{
    if (!m_keepers.isEmpty() || m_released)
        return;
    if (m_query) {
        m_query->disconnect(this);
        // The stream holds the value too: once it is gone, so is the value, and the
        // pages it took go back to the system rather than stay at the peak.
        connect(m_query, &QObject::destroyed, [] { releaseFreeHeapSoon(); });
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
