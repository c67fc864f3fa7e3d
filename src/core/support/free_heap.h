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

// Sets glibc's heap for a program that reads large lists now and then: call it first thing,
// before threads start. Two arenas, which all threads share: glibc gives each thread an
// arena of its own whose free memory no other thread takes, and the threads that allocate
// much here (the database worker, the finance report's and the attendance rows' builders)
// do so at different moments. A fixed threshold of 256 KiB for memory of its own mapping:
// the blocks a large read gathers its rows in are handed back as soon as the rows are moved
// out, where the threshold glibc raises by itself kept them in the heap until a trim, on
// top of the next page's rows. Elsewhere this does nothing.
void configureHeap();

} // namespace kav
