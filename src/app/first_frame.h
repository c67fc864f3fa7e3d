#pragma once

#include <functional>

class QWidget;

namespace kav {

// Runs `work` once, on the event-loop turn after `window` is first exposed: its first
// frame is painted while that expose is handled. Nothing runs when the window goes first.
void afterFirstFrame(QWidget *window, std::function<void()> work);

} // namespace kav
