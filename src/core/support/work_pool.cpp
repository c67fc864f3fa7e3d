/*
 * Makes the pool on first use, thread-safely, through Q_GLOBAL_STATIC.
 */
#include "core/support/work_pool.h"

#include <QThreadPool>

namespace kav {

namespace {

Q_GLOBAL_STATIC(QThreadPool, ourPool)

} // namespace

QThreadPool *workPool()
{
    return ourPool();
}

} // namespace kav
