#pragma once

// Marks of what a run waits for (the first figures of a page), for a debugging probe
// that records them beside the UI thread's holds; nothing happens while none listens.

#include <functional>

namespace kav {

// Notes that `what` happened (UI thread only).
void noteLagMark(const char *what);
// The probe's listener; an empty one stops listening.
void setLagMarkListener(std::function<void(const char *)> listener);

} // namespace kav
