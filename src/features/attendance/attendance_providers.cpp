/*
 * Turns two live streams, the services and the branch's plans, into one list of destinations,
 * counted on a worker pool and handed back to the owning thread. A change of either stream runs
 * recompute(), which publishes an error or loading state at once or else starts a count. Both ways
 * end in apply(), which stores the state and tells listeners. Counts can overlap, so a generation
 * number decides which result may still be stored.
 */
#include "features/attendance/attendance_providers.h"

#include "core/providers/provider_scope.h"
#include "core/support/clock.h"
#include "core/support/work_pool.h"
#include "features/attendance/attendance_destinations.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace kav {

namespace {
const char *const kObjectName = "attendance-providers";
}

// The scope's child list serves as the registry, so the constructor must set both the parent and
// the object name this lookup uses.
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
    // Each state replaces what an earlier computation would still deliver.
    const quint64 generation = ++m_generation;
    const auto &services = *m_services;
    const auto &enrollments = m_scope.allEnrollmentsProvider();
    if (services.hasError())
        return apply(AsyncValue<Destinations>::error(services.error()));
    if (enrollments.hasError())
        return apply(AsyncValue<Destinations>::error(enrollments.error()));
    if (services.isLoading() || enrollments.isLoading())
        return apply(AsyncValue<Destinations>::loading());

    // A branch's tens of thousands of plans take a while to count: off the UI thread.
    auto *watcher = new QFutureWatcher<Destinations>(this);
    // Runs 5 and 6 may finish in either order: 5 finds m_generation at 6 and drops its result.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation == m_generation)
            apply(AsyncValue<Destinations>::data(watcher->future().takeResult()));
    });
    // Set after the connection, so that a count that ends at once is still heard. The lists are
    // captured by value, so the worker reads no member of this object.
    watcher->setFuture(QtConcurrent::run(workPool(), [plans = enrollments.value(), all = services.value()] {
        return attendanceDestinations(db::orEmpty(plans), db::orEmpty(all));
    }));
}

void AttendanceProviders::apply(AsyncValue<Destinations> next)
{
    // Watchers (the shell's menu among them) rebuild only on a real change.
    const bool same = next.isLoading() == m_destinations.isLoading() && !next.hasError() &&
                      !m_destinations.hasError() && next.value() == m_destinations.value();
    // Stored after the comparison, which needs the old state. An error on either side counts as a
    // change, so a repeated error is announced again.
    m_destinations = std::move(next);
    if (!same)
        Q_EMIT destinationsChanged();
}

} // namespace kav
