/*
 * Gives free heap pages back at once, or after a quiet spell through one shared timer whose
 * timeout moves the trim to the work pool.
 */
#include "core/support/free_heap.h"

#include "core/support/work_pool.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kav {

void releaseFreeHeap()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void releaseFreeHeapSoon()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return releaseFreeHeap();
    // Queued to the application's thread, so the timer is created and started on one thread only.
    QMetaObject::invokeMethod(
        app,
        [app] {
            constexpr int kDelayMs = 3000;
            // Owned by the application, so it goes with it.
            static QPointer<QTimer> timer;
            if (!timer) {
                timer = new QTimer(app);
                timer->setSingleShot(true);
                timer->setInterval(kDelayMs);
                QObject::connect(timer, &QTimer::timeout, [] { workPool()->start(&releaseFreeHeap); });
            }
            // Restarts a running countdown: calls at 0 s and 2 s give one trim at 5 s.
            timer->start();
        },
        Qt::QueuedConnection);
}

} // namespace kav
