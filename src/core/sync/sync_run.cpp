/*
 * Keeps the result or error of a run and then signals, so that waiters resumed by the signal and
 * callers who come later read the same outcome.
 */
#include "core/sync/sync_run.h"

#include <qcoro/qcorosignal.h>

namespace kav {

void SyncRun::succeed(SyncResult result)
{
    m_result = result;
    Q_EMIT finished();
}

void SyncRun::fail(std::exception_ptr error)
{
    m_error = std::move(error);
    Q_EMIT finished();
}

SyncResult SyncRun::outcome() const
{
    if (m_error)
        std::rethrow_exception(m_error);
    return *m_result;
}

QCoro::Task<SyncResult> awaitRun(std::shared_ptr<SyncRun> run)
{
    // A finished run does not signal again, so waiting for it would never end.
    if (!run->isDone())
        co_await qCoro(run.get(), &SyncRun::finished);
    co_return run->outcome();
}

} // namespace kav
