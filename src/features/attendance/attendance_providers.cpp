#include "features/attendance/attendance_providers.h"

#include "core/providers/provider_scope.h"
#include "core/support/clock.h"
#include "features/attendance/attendance_destinations.h"

namespace kav {

namespace {
const char *const kObjectName = "attendance-providers";
}

AttendanceProviders &AttendanceProviders::of(ProviderScope &scope)
{
    if (auto *existing = scope.findChild<AttendanceProviders *>(QLatin1String(kObjectName), Qt::FindDirectChildrenOnly))
        return *existing;
    return *new AttendanceProviders(scope);
}

AttendanceProviders::AttendanceProviders(ProviderScope &scope)
    : QObject(&scope)
    , m_scope(scope)
{
    setObjectName(QLatin1String(kObjectName));
    QPointer<ProviderScope> guard(&scope);
    m_services = new StreamProvider<std::vector<db::Service>>(
        [guard]() { return guard->databaseProvider().watchServices(true); }, this);
    connect(m_services, &StreamProviderBase::changed, this, &AttendanceProviders::recompute);
    connect(&scope.allEnrollmentsProvider(), &StreamProviderBase::changed, this, &AttendanceProviders::recompute);
    recompute();
}

void AttendanceProviders::retryDestinations()
{
    m_services->rebuild();
    m_scope.allEnrollmentsProvider().rebuild();
}

Clock &AttendanceProviders::attendanceNowProvider() const
{
    return m_now ? *m_now : m_scope.clock();
}

void AttendanceProviders::overrideAttendanceNow(Clock *clock)
{
    m_now = clock;
}

void AttendanceProviders::recompute()
{
    const auto &services = *m_services;
    const auto &enrollments = m_scope.allEnrollmentsProvider();
    AsyncValue<Destinations> next;
    if (services.hasError())
        next = AsyncValue<Destinations>::error(services.error());
    else if (enrollments.hasError())
        next = AsyncValue<Destinations>::error(enrollments.error());
    else if (services.isLoading() || enrollments.isLoading())
        next = AsyncValue<Destinations>::loading();
    else
        next = AsyncValue<Destinations>::data(
            attendanceDestinations(db::orEmpty(enrollments.value()), db::orEmpty(services.value())));

    // Watchers (the shell's menu among them) rebuild only on a real change.
    const bool same = next.isLoading() == m_destinations.isLoading() && !next.hasError() &&
                      !m_destinations.hasError() && next.value() == m_destinations.value();
    m_destinations = std::move(next);
    if (!same)
        Q_EMIT destinationsChanged();
}

} // namespace kav
