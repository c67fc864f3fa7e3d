#pragma once

class QApplication;

namespace kav {

// Return and Enter press the button that has the keyboard focus (push, tool or drawn),
// as Space does, unless it is a toggle: a checkable button keeps Space for that. Qt does
// so only for the default buttons of its own dialogs. A held key presses once. Installed
// once per application; later calls do nothing.
void installButtonKeys(QApplication &app);

} // namespace kav
