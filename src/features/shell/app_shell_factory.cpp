/*
 * Builds the signed-in shell and joins it to its provider scope: synchronisation goes through the
 * scope's service, and attendance destinations are pushed into the shell's menu now and on each
 * change.
 */
#include "features/shell/app_shell_factory.h"

#include "core/providers/provider_scope.h"
#include "core/sync/sync_service.h"
#include "features/attendance/attendance_providers.h"
#include "features/shell/app_shell.h"
#include <QPointer>

namespace kav {

void feedAttendanceMenu(AppShell &shell, ProviderScope &scope)
{
    AttendanceProviders &attendance = AttendanceProviders::of(scope);
    auto feed = [&shell, &attendance] {
        const auto &destinations = attendance.attendanceDestinationsProvider();
        // Loading and failure both give nullopt, so a loaded but empty list stays distinct from
        // them.
        shell.setAttendanceDestinations(destinations.isLoading() || destinations.hasError() ? std::nullopt
                                                                                            : destinations.value());
    };
    // The shell as context object ends the connection when it is destroyed, before the captured
    // reference could dangle.
    QObject::connect(&attendance, &AttendanceProviders::destinationsChanged, &shell, feed);
    feed();
}

SignedInContent *createAppShell(SignedInArguments arguments, QWidget *parent)
{
    // Backup and cached user: the shell's own services; the synchronisation is the
    // scope's one service, shared with the student list and the sync log.
    BackgroundWork background;
    if (ProviderScope *scope = arguments.scope) {
        // The shell keeps this callable, so a run after the scope is gone finishes without
        // synchronising.
        QPointer<ProviderScope> guard(scope);
        background.synchronize = [guard]() -> QCoro::Task<> {
            if (guard)
                co_await guard->syncServiceProvider().synchronize();
        };
    }
    // Read before the move below empties the arguments.
    ProviderScope *scope = arguments.scope;
    auto *shell = new AppShell(std::move(arguments), std::move(background), parent);
    if (scope)
        feedAttendanceMenu(*shell, *scope);
    return shell;
}

} // namespace kav
