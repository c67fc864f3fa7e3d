#pragma once

#include <functional>

class QWidget;

namespace kav {

// Runs `work` once after `window` is first exposed (its first frame is painted while that
// expose is handled), behind everything already waiting in the event queue then. Nothing
// runs when the window goes first.
void afterFirstFrame(QWidget *window, std::function<void()> work);

} // namespace kav
