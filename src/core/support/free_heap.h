#pragma once

namespace kav {

// Hands the heap's free pages back to the system. glibc keeps what a large value freed
// in its arenas, so the process would stay at its peak size after the value is gone;
// elsewhere this does nothing. It walks the whole heap: call it off the UI thread.
void releaseFreeHeap();

} // namespace kav
