/*
 * Keeps a query's result current by running it again when tables it reads change. Starting
 * subscribes to the source's notices, and a notice naming a watched table asks for a refresh,
 * which either enters the coroutine loop or, if that is already running, leaves a flag the loop
 * checks before it ends.
 */
#include "core/database/live_query.h"

#include "core/support/errors.h"

namespace kav::db {

LiveQueryBase::LiveQueryBase(DatabaseExecutor *source, QSet<QString> tables, std::function<qint64()> generation,
                             QObject *parent)
    : QObject(parent)
    , m_source(source)
    , m_tables(std::move(tables))
    , m_generation(std::move(generation))
{
}

LiveQueryBase::~LiveQueryBase() = default;

QString LiveQueryBase::errorMessage() const { return kav::errorMessage(m_error); }

void LiveQueryBase::start()
{
    if (m_started)
        return;
    m_started = true;
    // Subscribing comes before the first run, so a commit announced during that run still marks
    // another one.
    if (m_source)
        connect(m_source, &DatabaseExecutor::tablesChanged, this, &LiveQueryBase::onTablesChanged);
    refresh();
}

void LiveQueryBase::refresh()
{
    if (m_running) {
        m_pending = true;
        return;
    }
    runLoop();
}

void LiveQueryBase::onTablesChanged(const QSet<QString> &tables)
{
    if (m_tables.intersects(tables))
        refresh();
}

QCoro::Task<> LiveQueryBase::runLoop()
{
    QPointer<LiveQueryBase> self(this);
    m_running = true;
    do {
        m_pending = false;
        std::exception_ptr error;
        for (;;) {
            const qint64 generation = m_generation ? m_generation() : 0;
            error = nullptr;
            ++m_runCount;
            try {
                co_await compute();
            } catch (...) {
                error = std::current_exception();
            }
            // The object may be destroyed during the await, so no member is read before this
            // check.
            if (!self)
                co_return;
            if (!m_generation || m_generation() == generation)
                break;
        }
        if (error) {
            m_error = error;
            Q_EMIT failed(kav::errorMessage(error));
        } else {
            // A failed run skips this branch, so the earlier value stays published beside the
            // error.
            m_error = nullptr;
            m_hasValue = true;
            publish();
            Q_EMIT changed();
        }
        if (!self)
            co_return;
    } while (m_pending);
    m_running = false;
}

} // namespace kav::db
