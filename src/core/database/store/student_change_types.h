#pragma once

// Inputs and read models of the student changes, the student table layout,
// the reference data and the trash.

#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/payment_tables.h"
#include "core/database/schema/student_tables.h"
#include "core/education/education_policy.h"

#include <QDateTime>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kav {

// The identity and contact fields of an existing student.
struct UpdateStudentInput {
    QString id;
    QString firstName;
    QString lastName;
    // National id number; none or blank stores NULL.
    std::optional<QString> tc;
    std::optional<QString> schoolId;
    std::optional<QString> gradeLevel;
    // One or more numbers in one text.
    std::optional<QString> phone;
    std::optional<QString> email;
    std::optional<QString> address;
    std::optional<QString> notes;
    QDateTime registrationDate;
};

// What the edit dialog loads: the student's live plans (newest first), guardians and payments.
struct StudentForm {
    std::vector<db::Enrollment> enrollments;
    std::vector<db::Guardian> guardians;
    std::vector<db::Payment> payments;
};

// The stored layout of the student table of one user in one branch.
struct StudentTablePreferenceState {
    QSet<QString> visibleColumns;
    // Keys of all columns in display order.
    QStringList columnOrder;
    // Width by column key, in logical pixels.
    QMap<QString, double> columnWidths;

    bool operator==(const StudentTablePreferenceState &) const = default;
};

struct SaveBranchInput {
    std::optional<QString> address;
    QString code;
    // None creates a branch.
    std::optional<QString> id;
    bool isActive = true;
    QString name;
    std::optional<QString> phone;
};

struct SaveLookupInput {
    QString name;
    // "school", "profession" or "service".
    QString type;
    std::optional<QString> branchId;
    // Only for services; none keeps a stored service's policy.
    std::optional<EducationPolicy> educationPolicy;
    // None creates a record (or finds one with the same folded name).
    std::optional<QString> id;
};

// One row of the trash.
struct DeletedRecord {
    // "student", "branch", "school", "profession", "service", "payment",
    // "enrollment", "attendance", "guardian" or "personnel".
    QString recordType;
    QString id;
    QString label;

    bool operator==(const DeletedRecord &) const = default;
};

} // namespace kav
