#pragma once

#include "core/support/work_pool.h"

#include <QObject>
#include <QThreadPool>

#include <initializer_list>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace kav {

// Hands the heap's free pages back to the system. glibc keeps what a large value freed
// in its arenas, so the process would stay at its peak size after the value is gone;
// elsewhere this does nothing. It walks the whole heap: call it off the UI thread.
void releaseFreeHeap();

// The same on a pool thread a few seconds from now, once for calls made meanwhile, from
// any thread. While glibc trims an arena, that arena's allocations wait: a trim at once,
// as the user goes on to the next page, would stall the UI thread's building of it.
void releaseFreeHeapSoon();

// Lets go of a reference on a pool thread: when it was the last one, the value dies there.
// A branch's snapshot or overviews take tens of milliseconds to free, which the UI thread
// would otherwise spend after each write. Holders elsewhere keep the value alive as ever,
// and any of them letting go this way frees it off the UI thread. Only for plain shared data
// (strings, lists, atomic counts) that any thread may destroy: nothing bound to a thread.
template <typename T> void letGoOnPool(std::shared_ptr<T> value)
{
    static_assert(!std::is_base_of_v<QObject, std::remove_cv_t<T>>, "a QObject dies on its own thread");
    if (!value)
        return;
    // None once the process is ending: freed here then.
    if (QThreadPool *pool = workPool())
        pool->start([value = std::move(value)]() mutable { value.reset(); });
}

// Puts `next` in `slot` and lets the old value go on a pool thread.
template <typename T> void replaceLettingGoOnPool(std::shared_ptr<T> &slot, std::shared_ptr<T> next)
{
    letGoOnPool(std::exchange(slot, std::move(next)));
}

// Holds references for the length of a step that replaces a value in several places (a page
// and the inputs it compares), then lets them go on a pool thread, so that whichever was the
// last reference of the old value dies there.
class LetGoOnPoolAfter {
public:
    explicit LetGoOnPoolAfter(std::initializer_list<std::shared_ptr<const void>> held)
        : m_held(held)
    {}
    ~LetGoOnPoolAfter()
    {
        for (std::shared_ptr<const void> &value : m_held)
            letGoOnPool(std::move(value));
    }
    LetGoOnPoolAfter(const LetGoOnPoolAfter &) = delete;
    LetGoOnPoolAfter &operator=(const LetGoOnPoolAfter &) = delete;

private:
    std::vector<std::shared_ptr<const void>> m_held;
};

} // namespace kav
