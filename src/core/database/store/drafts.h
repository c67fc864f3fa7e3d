#pragma once

// The values the student dialog hands to the store: a new student with its
// guardians and education plans. The edit path of the same dialog reuses them.

#include "core/education/education_policy.h"
#include "core/education/lesson_schedule.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace kav {

struct GuardianDraft {
    // An existing guardian (edit path); none for a new one.
    std::optional<QString> id;
    // "mother", "father" or "guardian".
    QString relation = QStringLiteral("guardian");
    // "active", "deceased" or "missing".
    QString status = QStringLiteral("active");
    QString firstName;
    QString lastName;
    std::optional<QString> tc;
    std::optional<QString> phone;
    std::optional<QString> email;
    std::optional<QString> businessPhone;
    std::optional<QString> businessAddress;
    std::optional<QString> professionId;
};

// A draft without names whose status is still "active" was left empty in the
// dialog; it is ignored everywhere.
bool isBlankGuardianDraft(const GuardianDraft &draft);

struct EnrollmentDraft {
    // Empty for an open-ended plan.
    QList<LessonSlot> lessonSchedule;
    EducationPolicy policy;
    // An existing plan (plan editor); none for a new one.
    std::optional<QString> id;
    // Chosen in the plan editor; a registration leaves new plans "active".
    QString status = QStringLiteral("active");
    // Education months; 0 is an open-ended plan priced per lesson day.
    int months = 0;
    // Lesson days per education month; empty for an open-ended plan.
    QList<int> monthlyDays;
    // Kuruş: the whole plan, or one lesson day of an open-ended plan.
    qint64 totalPriceCents = 0;
    // Kuruş taken at registration; 0 is none.
    qint64 depositCents = 0;
    std::optional<QString> serviceId;
    // None starts the plan at the registration date.
    std::optional<QDateTime> startDate;
    // "cash", "card" or "eft_havale".
    QString depositMethod = QStringLiteral("cash");
    QString depositReceiptNo;
    QString depositReceiverName;
};

struct StudentRegistrationDraft {
    QString branchId;
    QString firstName;
    QString lastName;
    QString tc;
    std::optional<QString> schoolId;
    QString gradeLevel;
    // One or more numbers in one text, comma separated.
    std::optional<QString> phone;
    std::optional<QString> email;
    QString address;
    std::optional<QString> notes;
    QDateTime registrationDate;
    QList<GuardianDraft> guardians;
    QList<EnrollmentDraft> enrollments;
};

} // namespace kav
