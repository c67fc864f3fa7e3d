#pragma once

#include <QString>

#include <optional>

namespace kav {

// Names one attendance destination: a service (course), or none for the plans
// without a known service.
struct AttendanceScope {
    std::optional<QString> serviceId;

    // The scope's stable text identity: "unassigned" or "service:<id>".
    QString key() const { return serviceId ? QStringLiteral("service:") + *serviceId : QStringLiteral("unassigned"); }

    // The shared scope of the plans without a known service.
    static AttendanceScope unassigned() { return AttendanceScope{}; }

    friend bool operator==(const AttendanceScope &, const AttendanceScope &) = default;
};

// One course of the attendance menu.
struct AttendanceDestination {
    AttendanceScope scope;
    QString name;
    int studentCount = 0;
    // A deleted service: its attendance can be viewed but not changed.
    bool archived = false;

    friend bool operator==(const AttendanceDestination &, const AttendanceDestination &) = default;
};

} // namespace kav
