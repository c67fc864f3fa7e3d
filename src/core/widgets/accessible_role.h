#pragma once

#include <QString>

class QWidget;

namespace kav {

// The roles assistive tools read our own containers in. Each is set before the widget is
// first shown (Qt keeps the first interface it makes for a widget).

// Read as a dialog named `title`, with `text` (the question it asks) as its description:
// a screen reader reads both when the focus enters it, before the control it lands on.
void readAsDialog(QWidget *widget, const QString &title, const QString &text = {});

// Read as a notification named by its message. Qt 6.4 has no announcement event and its
// AT-SPI bridge drops QAccessible::Alert; what it does deliver is a notification turning
// "showing", which screen readers speak at once: a new message shows it anew.
void readAsNotification(QWidget *widget);

} // namespace kav
