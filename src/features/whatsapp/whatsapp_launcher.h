#pragma once

#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>

namespace kav {

class ProviderScope;

// Opens a click-to-chat link; answers whether it could be opened.
using WhatsappLinkOpener = std::function<QCoro::Task<bool>(QUrl)>;

// The scope's link opener: the system's handler for HTTPS links unless replaced.
WhatsappLinkOpener whatsappLauncherProvider(ProviderScope &scope);
// Replaces the scope's opener (tests, or a host with its own handler); empty restores the default.
void overrideWhatsappLauncher(ProviderScope &scope, WhatsappLinkOpener opener);

} // namespace kav
