#pragma once

namespace kav {

// Hands the heap's free pages back to the system. glibc keeps what a large value freed
// in its arenas, so the process would stay at its peak size after the value is gone;
// elsewhere this does nothing. It walks the whole heap: call it off the UI thread.
void releaseFreeHeap();

// The same on a pool thread a few seconds from now, once for calls made meanwhile, from
// any thread. While glibc trims an arena, that arena's allocations wait: a trim at once,
// as the user goes on to the next page, would stall the UI thread's building of it.
void releaseFreeHeapSoon();

} // namespace kav
