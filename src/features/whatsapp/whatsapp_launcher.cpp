/*
 * Supplies the function that opens a WhatsApp link: an override stored on the scope if there is
 * one, else the desktop's own URL handler. The two functions meet through a named child object of
 * the scope, so each scope has its own override.
 */
#include "features/whatsapp/whatsapp_launcher.h"

#include "core/providers/provider_scope.h"

#include <QDesktopServices>

namespace kav {

namespace {

// Kept as a child of the scope, so the override lives and ends with it.
class LauncherHolder : public QObject {
public:
    using QObject::QObject;
    WhatsappLinkOpener opener;
};

const char *const kHolderName = "whatsappLauncher";

// Takes the link by value, so the coroutine keeps its own copy.
QCoro::Task<bool> openExternally(QUrl link)
{
    co_return QDesktopServices::openUrl(link);
}

} // namespace

WhatsappLinkOpener whatsappLauncherProvider(ProviderScope &scope)
{
    auto *holder = scope.findChild<LauncherHolder *>(QLatin1String(kHolderName), Qt::FindDirectChildrenOnly);
    if (holder && holder->opener)
        return holder->opener;
    return &openExternally;
}

void overrideWhatsappLauncher(ProviderScope &scope, WhatsappLinkOpener opener)
{
    auto *holder = scope.findChild<LauncherHolder *>(QLatin1String(kHolderName), Qt::FindDirectChildrenOnly);
    if (!holder) {
        holder = new LauncherHolder(&scope);
        holder->setObjectName(QLatin1String(kHolderName));
    }
    // An existing holder is reused, so a later override replaces the earlier one; an empty opener
    // brings back the default.
    holder->opener = std::move(opener);
}

} // namespace kav
