#pragma once

#include <QRect>

class QWidget;

namespace kav {

// Assistive tools see the sidebar's entries, branch picker and user block as buttons
// whose press acts like a tap, with the selected state of an entry, at the place
// they are painted. Safe to call more than once.
void installSidebarAccessibility();

// Tells assistive tools that an entry's selected state changed.
void notifySelectionChanged(QWidget *entry);

// The part of `widget` that is painted on screen: its painted width, clipped by every
// parent (the wide sidebar's box narrows to the rail; the column scrolls).
QRect paintedScreenRect(const QWidget *widget);

} // namespace kav
