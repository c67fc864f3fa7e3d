#include "app/signed_in_content.h"

#include "app/signed_in_page.h"

namespace kav {

SignedInContent *createSignedInContent(SignedInArguments arguments, QWidget *parent)
{
    return new SignedInPage(std::move(arguments), parent);
}

} // namespace kav
