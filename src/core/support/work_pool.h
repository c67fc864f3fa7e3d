#pragma once

class QThreadPool;

namespace kav {

// The pool our own background work runs on (reads made ready, files written, values let go).
// Qt's raster engine cuts large fills and image draws into parts run on
// QThreadPool::globalInstance() and waits for them on the UI thread: with our jobs filling
// that pool, a frame waited for a job to end. Null once the process is ending.
QThreadPool *workPool();

} // namespace kav
