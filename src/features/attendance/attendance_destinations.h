#pragma once

#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/reference_tables.h"
#include "core/education/record_status.h"
#include "features/attendance/attendance_scope.h"

#include <vector>

namespace kav {

// The name of the destination of plans without a known service.
inline const QString kUnassignedDestinationName = QStringLiteral("Eğitimi Belirlenmemiş");

// The course list: every live service by name (also without students), then the
// plans without a known service when there are any, then the deleted services that
// still have students, archived. Cancelled and deleted plans count nowhere; a
// student counts once per destination.
std::vector<AttendanceDestination> attendanceDestinations(const std::vector<db::Enrollment> &enrollments,
                                                          const std::vector<db::Service> &services);

} // namespace kav
