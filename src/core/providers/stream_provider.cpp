#include "core/providers/stream_provider.h"

#include "core/support/errors.h"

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
