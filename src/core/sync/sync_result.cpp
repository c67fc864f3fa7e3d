/*
 * Gives the expired-session error its one fixed, user-facing message.
 */
#include "core/sync/sync_result.h"

namespace kav {

SessionExpiredException::SessionExpiredException()
    : AppError(QStringLiteral("Oturum süresi doldu veya bu cihazın erişimi kapatıldı."))
{}

} // namespace kav
