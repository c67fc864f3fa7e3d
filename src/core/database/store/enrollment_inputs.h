#pragma once

// The inputs of the plan, guardian, payment and attendance operations of
// AppDatabase, passed by name. Fields without a default are required in meaning.

#include "core/education/education_policy.h"
#include "core/education/lesson_schedule.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace kav {

struct SaveEnrollmentInput {
    QString branchId;
    // Kuruş; 0 removes the plan's deposit payment.
    qint64 depositCents = 0;
    // "cash", "card" or "eft_havale".
    QString depositMethod;
    // None keeps the deposit payment's receipt number; empty text clears it.
    std::optional<QString> depositReceiptNo;
    // None keeps the deposit payment's receiver; empty text clears it.
    std::optional<QString> depositReceiverName;
    EducationPolicy educationPolicy;
    // None for a new plan.
    std::optional<QString> id;
    QList<LessonSlot> lessonSchedule;
    QList<int> monthlyDays;
    // 0 is an open-ended plan priced per lesson day.
    int months = 0;
    std::optional<QString> serviceId;
    // None keeps the stored start (now for a new plan).
    std::optional<QDateTime> startDate;
    // "active", "completed" or "cancelled".
    QString status;
    QString studentId;
    // Kuruş: the whole plan, or one lesson day of an open-ended plan.
    qint64 totalPriceCents = 0;
};

struct SaveGuardianInput {
    std::optional<QString> businessAddress;
    std::optional<QString> businessPhone;
    std::optional<QString> email;
    QString firstName;
    // None for a new guardian.
    std::optional<QString> id;
    std::optional<QString> lastName;
    std::optional<QString> phone;
    std::optional<QString> professionId;
    // "mother", "father" or "guardian".
    QString relation;
    // "active", "deceased" or "missing".
    QString status;
    QString studentId;
    std::optional<QString> tc;
};

struct AddPaymentInput {
    qint64 amountCents = 0;
    QString enrollmentId;
    // "cash", "card" or "eft_havale".
    QString method;
    std::optional<QString> note;
    QDateTime paidAt;
    std::optional<QString> receiptNo;
    std::optional<QString> receiverName;
    QString studentId;
    std::optional<QString> receiverAddress;
    std::optional<QString> receiverTitle;
};

struct UpdatePaymentInput {
    qint64 amountCents = 0;
    QString id;
    QString method;
    std::optional<QString> note;
    QDateTime paidAt;
    std::optional<QString> receiptNo;
    std::optional<QString> receiverAddress;
    std::optional<QString> receiverName;
    std::optional<QString> receiverTitle;
};

struct MarkAttendanceInput {
    // The marked day is this date-time's own calendar date.
    QDateTime date;
    QString enrollmentId;
    // 0..24; 0 is a lesson day not attended, -1 clears the day.
    int hours = 0;
    QString studentId;
};

} // namespace kav
