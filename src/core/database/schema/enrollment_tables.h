/*
 * Declares the row types of the enrollments and installments tables and the traits that tie them
 * to the table layer. A record holds a full row, a companion holds the values for a write, and
 * TableTraits names both, lists their members as compile-time pointers and gives access to the
 * column definitions. Generic code such as Table<Enrollment> finds everything through the traits,
 * so a struct member missing from the field lists stays unknown to it. Enrollments can be written
 * through their companion; installments have a record only.
 */
#pragma once

// Education plans and the instalment table that nothing writes.

#include "core/database/table.h"
#include "core/education/education_policy.h"

namespace kav::db {

// One full row. The std::optional members are exactly the columns declared nullable; the others
// must have a value in the table.
struct Enrollment {
    QString id;
    std::optional<qint64> legacyId;
    QString branchId;
    QString studentId;
    qint64 months = 0;
    qint64 totalPriceCents = 0;
    qint64 depositCents = 0;
    std::optional<QString> serviceId;
    qint64 advanceBalanceCents = 0;
    std::optional<QDateTime> startDate;
    // The zeros of both hour fields are only the start values of a record built in code. The
    // table's own default for these columns is 24.
    qint64 totalHours = 0;
    qint64 monthlyHours = 0;
    std::optional<QString> monthlyDays;
    std::optional<QString> lessonSchedule;
    // Kept as the stored text, undecoded, so a row with an invalid policy can still be held; the
    // error comes only when educationRules() is called.
    std::optional<QString> educationPolicy;
    QString status;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;

    // The stored policy; the default one when none is stored. Throws the decoding
    // errors of a stored text that is not a valid policy.
    EducationPolicy educationRules() const;

    bool operator==(const Enrollment &o) const;
    QString toString() const;
    Json toJson() const;
};

// Each column has a slot of its own. For a nullable column the std::optional sits inside the
// Value, for the rest the Value wraps the bare type, so the slot types must follow the nullable
// columns of the table.
struct EnrollmentsCompanion {
    Value<QString> id;
    Value<std::optional<qint64>> legacyId;
    Value<QString> branchId;
    Value<QString> studentId;
    Value<qint64> months;
    Value<qint64> totalPriceCents;
    Value<qint64> depositCents;
    Value<std::optional<QString>> serviceId;
    Value<qint64> advanceBalanceCents;
    Value<std::optional<QDateTime>> startDate;
    Value<qint64> totalHours;
    Value<qint64> monthlyHours;
    Value<std::optional<QString>> monthlyDays;
    Value<std::optional<QString>> lessonSchedule;
    Value<std::optional<QString>> educationPolicy;
    Value<QString> status;
    Value<QDateTime> createdAt;
    Value<QDateTime> updatedAt;
    Value<std::optional<QDateTime>> deletedAt;
    // Not a declared column: it is missing from companionFields and from the table's column list.
    Value<qint64> rowid;

    // Takes exactly the columns that have neither a default nor permission to be null: id,
    // branch_id, student_id and months. All other slots stay as constructed and can be set on the
    // result. A new column that is required in this sense belongs in the parameters too.
    static EnrollmentsCompanion insert(QString id, QString branchId, QString studentId, qint64 months)
    {
        EnrollmentsCompanion c;
        c.id = std::move(id);
        c.branchId = std::move(branchId);
        c.studentId = std::move(studentId);
        c.months = months;
        return c;
    }
    bool operator==(const EnrollmentsCompanion &o) const;
    QString toString() const;
};

// The specialisation must be visible before anything uses the traits for Enrollment, which is why
// it stands in the header right after the types it names.
template <> struct TableTraits<Enrollment> {
    using Record = Enrollment;
    using Companion = EnrollmentsCompanion;
    static constexpr const char *recordName = "Enrollment";
    static constexpr const char *companionName = "EnrollmentsCompanion";
    // Same order as the columns in info(): the third entry, branchId, belongs to branch_id. Keep
    // the two lists in step.
    static constexpr auto recordFields =
        fields<&Enrollment::id, &Enrollment::legacyId, &Enrollment::branchId, &Enrollment::studentId,
               &Enrollment::months, &Enrollment::totalPriceCents, &Enrollment::depositCents, &Enrollment::serviceId,
               &Enrollment::advanceBalanceCents, &Enrollment::startDate, &Enrollment::totalHours,
               &Enrollment::monthlyHours, &Enrollment::monthlyDays, &Enrollment::lessonSchedule,
               &Enrollment::educationPolicy, &Enrollment::status, &Enrollment::createdAt, &Enrollment::updatedAt,
               &Enrollment::deletedAt>;
    // Follows the order of recordFields entry by entry, leaving out rowid.
    static constexpr auto companionFields =
        fields<&EnrollmentsCompanion::id, &EnrollmentsCompanion::legacyId, &EnrollmentsCompanion::branchId,
               &EnrollmentsCompanion::studentId, &EnrollmentsCompanion::months, &EnrollmentsCompanion::totalPriceCents,
               &EnrollmentsCompanion::depositCents, &EnrollmentsCompanion::serviceId,
               &EnrollmentsCompanion::advanceBalanceCents, &EnrollmentsCompanion::startDate,
               &EnrollmentsCompanion::totalHours, &EnrollmentsCompanion::monthlyHours,
               &EnrollmentsCompanion::monthlyDays, &EnrollmentsCompanion::lessonSchedule,
               &EnrollmentsCompanion::educationPolicy, &EnrollmentsCompanion::status, &EnrollmentsCompanion::createdAt,
               &EnrollmentsCompanion::updatedAt, &EnrollmentsCompanion::deletedAt>;
    static const TableInfo &info();
};

using EnrollmentsTable = Table<Enrollment>;
// Stops each including source from instantiating the class again; the instantiation is in the cpp
// file.
extern template class Table<Enrollment>;

struct Installment {
    QString id;
    std::optional<qint64> legacyId;
    QString enrollmentId;
    // Here the member and column names differ; for the other members the column is the same name
    // in snake case.
    qint64 sequence = 0; // column "seq"
    QDateTime dueDate;
    qint64 amountCents = 0;
    qint64 paidAmountCents = 0;
    QString status;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;

    bool operator==(const Installment &o) const;
    QString toString() const;
    Json toJson() const;
};

// Nothing ever writes instalments, so the table has no value set: this type only
// fills the table layer's slot, and with no slots declared no write for it compiles.
struct InstallmentsNoValueSet {};

// There is no companionName or companionFields, so helpers that need them cannot be used with this
// table. Table<Installment> also has no extern declaration and is instantiated wherever it is
// used.
template <> struct TableTraits<Installment> {
    using Record = Installment;
    using Companion = InstallmentsNoValueSet;
    static constexpr const char *recordName = "Installment";
    static constexpr auto recordFields =
        fields<&Installment::id, &Installment::legacyId, &Installment::enrollmentId, &Installment::sequence,
               &Installment::dueDate, &Installment::amountCents, &Installment::paidAmountCents, &Installment::status,
               &Installment::createdAt, &Installment::updatedAt, &Installment::deletedAt>;
    static const TableInfo &info();
};

using InstallmentsTable = Table<Installment>;

} // namespace kav::db
