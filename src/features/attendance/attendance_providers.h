#pragma once

#include "core/database/schema/reference_tables.h"
#include "core/providers/stream_provider.h"
#include "core/widgets/async_value.h"
#include "features/attendance/attendance_scope.h"

#include <QObject>
#include <QPointer>

#include <vector>

namespace kav {

class Clock;
class ProviderScope;

// The attendance section's own providers, kept on the provider scope beside the
// shared ones (one set per scope, built at first use): every service with the
// deleted ones, the destination list derived from it and the branch's plans, and
// the clock the attendance page follows.
class AttendanceProviders : public QObject {
    Q_OBJECT
public:
    using Destinations = std::vector<AttendanceDestination>;

    // The scope's set, made at its first use.
    static AttendanceProviders &of(ProviderScope &scope);

    // Every service, deleted ones included, by name; not tied to the branch.
    StreamProvider<std::vector<db::Service>> &attendanceServicesProvider() { return *m_services; }
    // The destinations of the selected branch: the services' error, else the plans'
    // error, else loading while either loads, else the list.
    const AsyncValue<Destinations> &attendanceDestinationsProvider() const { return m_destinations; }
    // Subscribes both streams of the destinations anew.
    void retryDestinations();

    // The attendance page's clock: the scope's (the system clock unless replaced).
    Clock &attendanceNowProvider() const;
    // Replaces the page's clock (not owned; null restores the default).
    void overrideAttendanceNow(Clock *clock);

Q_SIGNALS:
    // The destination list's state changed.
    void destinationsChanged();

private:
    explicit AttendanceProviders(ProviderScope &scope);
    void recompute();
    void apply(AsyncValue<Destinations> next);

    ProviderScope &m_scope;
    StreamProvider<std::vector<db::Service>> *m_services;
    AsyncValue<Destinations> m_destinations;
    quint64 m_generation = 0;
    Clock *m_now = nullptr;
};

} // namespace kav
