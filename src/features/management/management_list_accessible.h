#pragma once

namespace kav {

// Shows the painted record cards of the settings page's lists to assistive tools: the
// list's items are its records, and each card's controls are push buttons named by their
// text that press like a click. Registered once; later calls do nothing.
void installManagementListAccessibility();

class ManagementListView;

// Tells assistive tools where the keyboard is in the list: the current card's control, or
// the card.
void announceManagementFocus(ManagementListView *view);

} // namespace kav
