#pragma once

class QApplication;

namespace kav {

// Qt reads a control's tool tip (and a line edit's placeholder) as its description when it
// has none of its own, and an icon button's tip or a search field's placeholder is its
// name, so tools would read the name twice: a description that only repeats the name is
// dropped. Installed once per application; later calls do nothing.
void installControlDescriptions(QApplication &app);

} // namespace kav
