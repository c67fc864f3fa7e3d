#pragma once

#include <functional>
#include <vector>

class QWidget;

namespace kav {

// Runs `steps` once, in order, after `window` is first exposed (its first frame is painted
// while that expose is handled): the first behind everything already waiting in the event
// queue then, each later one on a pass of the event loop of its own, so that no two of them
// hold the window up together. Nothing runs when the window goes first.
void afterFirstFrame(QWidget *window, std::vector<std::function<void()>> steps);

} // namespace kav
