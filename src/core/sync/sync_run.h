#pragma once

// The shared outcome of one synchronisation run (private to the sync service).

#include "core/sync/sync_result.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>

namespace kav {

class SyncRun : public QObject {
    Q_OBJECT
public:
    bool isDone() const { return m_result.has_value() || m_error != nullptr; }
    void succeed(SyncResult result);
    void fail(std::exception_ptr error);
    // The result, or the run's error rethrown; only once done.
    SyncResult outcome() const;

Q_SIGNALS:
    void finished();

private:
    std::optional<SyncResult> m_result;
    std::exception_ptr m_error;
};

// Completes with the run's outcome (at once when it is already done).
QCoro::Task<SyncResult> awaitRun(std::shared_ptr<SyncRun> run);

} // namespace kav
