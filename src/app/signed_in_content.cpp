/*
 * Builds the signed-in content by passing the arguments on to the app shell factory.
 */
#include "app/signed_in_content.h"

#include "features/shell/app_shell_factory.h"

namespace kav {

SignedInContent *createSignedInContent(SignedInArguments arguments, QWidget *parent)
{
    return createAppShell(std::move(arguments), parent);
}

} // namespace kav
