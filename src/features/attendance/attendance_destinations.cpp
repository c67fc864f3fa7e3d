/*
 * Counts the distinct students behind each course and turns the counts into an ordered list of
 * destinations. One pass over the plans sorts student ids into a set per service or a shared
 * unassigned set, then two passes over the name-sorted services append live and archived entries
 * around the unassigned one.
 */
#include "features/attendance/attendance_destinations.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace kav {

std::vector<AttendanceDestination> attendanceDestinations(const std::vector<db::Enrollment> &enrollments,
                                                          const std::vector<db::Service> &services)
{
    // Deleted services are known too, so their plans count under them and not as unassigned.
    QSet<QString> known;
    for (const db::Service &service : services)
        known.insert(service.id);

    // A student with plans in two services is in both sets and counts in both.
    QHash<QString, QSet<QString>> studentsByService;
    QSet<QString> unassigned;
    for (const db::Enrollment &plan : enrollments) {
        if (plan.deletedAt || !isCountedPlanStatus(plan.status))
            continue;
        if (plan.serviceId && known.contains(*plan.serviceId))
            studentsByService[*plan.serviceId].insert(plan.studentId);
        else
            unassigned.insert(plan.studentId);
    }

    // Sorting a copy keeps the caller's order, and services of equal name stay in that order.
    std::vector<db::Service> sorted = services;
    // Plain code-unit order, no collation: "Z" before "a", "Ç" after both.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const db::Service &a, const db::Service &b) { return a.name < b.name; });

    std::vector<AttendanceDestination> destinations;
    for (const db::Service &service : sorted) {
        if (service.deletedAt)
            continue;
        destinations.push_back(
            {AttendanceScope{service.id}, service.name, int(studentsByService.value(service.id).size()), false});
    }
    if (!unassigned.isEmpty())
        destinations.push_back(
            {AttendanceScope::unassigned(), kUnassignedDestinationName, int(unassigned.size()), false});
    for (const db::Service &service : sorted) {
        if (!service.deletedAt)
            continue;
        // A service without plans has no entry in the hash, and value() then gives an empty set
        // and 0.
        const int count = int(studentsByService.value(service.id).size());
        if (count > 0)
            destinations.push_back({AttendanceScope{service.id}, service.name, count, true});
    }
    return destinations;
}

} // namespace kav
