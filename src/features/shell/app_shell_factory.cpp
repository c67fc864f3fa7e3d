#include "features/shell/app_shell_factory.h"

#include "features/shell/app_shell.h"

namespace kav {

SignedInContent *createAppShell(SignedInArguments arguments, QWidget *parent)
{
    // Backup and cached user: the shell's own services. The synchronisation joins
    // the scope's one service once the scope provides it.
    BackgroundWork background;
    return new AppShell(std::move(arguments), std::move(background), parent);
}

} // namespace kav
