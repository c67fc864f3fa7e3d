#pragma once

class QApplication;

namespace kav {

// Drop-downs take the mouse wheel only while they hold the keyboard focus; otherwise the
// wheel goes on to what lies under them, so a page scrolls past its filters and forms
// instead of changing them. A pointer over a drop-down no longer gives it the focus.
// Installed once per application; later calls do nothing.
void installComboWheelGuard(QApplication &app);

} // namespace kav
