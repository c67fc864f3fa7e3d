#pragma once

#include "app/signed_in_content.h"

namespace kav {

class AppShell;
class ProviderScope;

// The sidebar's attendance menu follows the scope's attendance destinations.
void feedAttendanceMenu(AppShell &shell, ProviderScope &scope);

// The application shell over the root's scope, with the background work wired to
// the scope's services.
SignedInContent *createAppShell(SignedInArguments arguments, QWidget *parent = nullptr);

} // namespace kav
