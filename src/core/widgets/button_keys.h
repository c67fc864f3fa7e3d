#pragma once

class QApplication;

namespace kav {

// Return and Enter press the push or tool button (or any other button that is not a
// toggle) that has the keyboard focus, as Space does; Qt does so only for the default buttons of its own dialogs. A
// held key presses once. Installed once per application; later calls do nothing.
void installButtonKeys(QApplication &app);

} // namespace kav
