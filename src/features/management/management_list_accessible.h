#pragma once

namespace kav {

// Shows the painted record cards of the settings page's lists to assistive tools: the
// list's items are its records, and each card's controls are push buttons named by their
// text that press like a click. Registered once; later calls do nothing.
void installManagementListAccessibility();

} // namespace kav
