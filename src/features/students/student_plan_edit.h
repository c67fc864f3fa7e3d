#pragma once

#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/payment_tables.h"
#include "core/database/schema/student_tables.h"
#include "core/database/store/drafts.h"
#include "core/database/store/enrollment_inputs.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace kav {

class ProviderScope;

// The stored plan as the plan editor's draft; the deposit fields come from the plan's
// deposit payment among the student's payments (the first one of the plan with the
// deposit note), "cash" and nothing else when it has none.
EnrollmentDraft enrollmentDraftFromPlan(const db::Enrollment &plan, const std::vector<db::Payment> &payments);

// What the store is given to save the draft for the student (a new plan without `planId`).
SaveEnrollmentInput saveEnrollmentInputFor(const db::Student &student, const std::optional<QString> &planId,
                                           const EnrollmentDraft &draft);

// Adds a plan (no `plan`) or changes one through the plan editor and saves the result;
// a failure is reported in the snack bar "Hizmet kaydedilemedi: …" while `context` stands.
QCoro::Task<> editStudentEnrollment(QWidget *context, ProviderScope &scope, db::Student student,
                                    std::optional<db::Enrollment> plan = std::nullopt);

} // namespace kav
