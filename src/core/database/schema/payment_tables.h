/*
 * Describes the payments and attendance tables as plain C++ types for the generic Table template.
 * Each table has a record that holds a whole row and a companion whose fields are wrapped in
 * Value, so a write can carry just some of the columns. A TableTraits specialisation joins the two
 * through lists of member pointers, and its info() supplies the column definitions. A new column
 * therefore has to be added to the struct, the companion, both field lists and the definitions
 * behind info() together.
 */
#pragma once

// Payments towards education plans and attendance marks.

#include "core/database/table.h"

namespace kav::db {

// A row as read back from the table. An optional member can stand for a null column, while a plain
// member such as studentId has no way to express null.
struct Payment {
    QString id;
    std::optional<qint64> legacyId;
    std::optional<QString> receiptNo;
    QString studentId;
    // Empty when the payment is not tied to one enrollment; studentId and branchId are still there
    // to place it.
    std::optional<QString> enrollmentId;
    QString branchId;
    // Whole cents in an integer, so sums stay exact: 12.50 is held as 1250.
    qint64 amountCents = 0;
    QString method;
    QDateTime paidAt;
    std::optional<QString> note;
    // The receiver's details are kept as text on the payment itself, not as an id to look up
    // elsewhere.
    std::optional<QString> receiverName;
    std::optional<QString> receiverTitle;
    std::optional<QString> receiverAddress;
    std::optional<QString> createdByUserId;
    QDateTime createdAt;
    QDateTime updatedAt;
    // Empty while the payment is live. A deleted payment keeps its row and gets a time here, which
    // is what brings it into the index ix_payments_deleted.
    std::optional<QDateTime> deletedAt;

    bool operator==(const Payment &o) const;
    QString toString() const;
    Json toJson() const;
};

// Where a column may be null, the Value wraps an optional. The two layers keep "leave this column
// alone" apart from "write null into it", which a single optional could not do.
struct PaymentsCompanion {
    Value<QString> id;
    Value<std::optional<qint64>> legacyId;
    Value<std::optional<QString>> receiptNo;
    Value<QString> studentId;
    Value<std::optional<QString>> enrollmentId;
    Value<QString> branchId;
    Value<qint64> amountCents;
    Value<QString> method;
    Value<QDateTime> paidAt;
    Value<std::optional<QString>> note;
    Value<std::optional<QString>> receiverName;
    Value<std::optional<QString>> receiverTitle;
    Value<std::optional<QString>> receiverAddress;
    Value<std::optional<QString>> createdByUserId;
    Value<QDateTime> createdAt;
    Value<QDateTime> updatedAt;
    Value<std::optional<QDateTime>> deletedAt;
    // Has no counterpart in Payment and is left out of companionFields, so code that walks that
    // list does not see it.
    Value<qint64> rowid;

    // Takes the values a new payment cannot do without and leaves the other fields, createdAt and
    // updatedAt among them, as untouched Values. The student comes before the branch here, the
    // reverse of AttendanceCompanion::insert; both are QString, so swapped arguments still
    // compile.
    static PaymentsCompanion insert(QString id, QString studentId, QString branchId, qint64 amountCents, QString method,
                                    QDateTime paidAt)
    {
        PaymentsCompanion c;
        c.id = std::move(id);
        c.studentId = std::move(studentId);
        c.branchId = std::move(branchId);
        c.amountCents = amountCents;
        c.method = std::move(method);
        c.paidAt = std::move(paidAt);
        return c;
    }
    bool operator==(const PaymentsCompanion &o) const;
    QString toString() const;
};

// Has to come after both structs, because member pointers need the finished types, and before the
// first use of Table<Payment>, because a specialisation must be declared before it is needed.
template <> struct TableTraits<Payment> {
    using Record = Payment;
    using Companion = PaymentsCompanion;
    static constexpr const char *recordName = "Payment";
    static constexpr const char *companionName = "PaymentsCompanion";
    // Renaming a member breaks this list at compile time, but adding one does not: a member
    // missing here is silently absent from whatever the list drives.
    static constexpr auto recordFields =
        fields<&Payment::id, &Payment::legacyId, &Payment::receiptNo, &Payment::studentId, &Payment::enrollmentId,
               &Payment::branchId, &Payment::amountCents, &Payment::method, &Payment::paidAt, &Payment::note,
               &Payment::receiverName, &Payment::receiverTitle, &Payment::receiverAddress, &Payment::createdByUserId,
               &Payment::createdAt, &Payment::updatedAt, &Payment::deletedAt>;
    // Follows the order of recordFields name for name, so position 7 is amountCents in both lists.
    static constexpr auto companionFields =
        fields<&PaymentsCompanion::id, &PaymentsCompanion::legacyId, &PaymentsCompanion::receiptNo,
               &PaymentsCompanion::studentId, &PaymentsCompanion::enrollmentId, &PaymentsCompanion::branchId,
               &PaymentsCompanion::amountCents, &PaymentsCompanion::method, &PaymentsCompanion::paidAt,
               &PaymentsCompanion::note, &PaymentsCompanion::receiverName, &PaymentsCompanion::receiverTitle,
               &PaymentsCompanion::receiverAddress, &PaymentsCompanion::createdByUserId, &PaymentsCompanion::createdAt,
               &PaymentsCompanion::updatedAt, &PaymentsCompanion::deletedAt>;
    static const TableInfo &info();
};

using PaymentsTable = Table<Payment>;
// Stops each including file from instantiating the template itself. One source file must hold the
// matching "template class Table<Payment>", or the program does not link.
extern template class Table<Payment>;

// One attendance mark: a student, a date and a number of hours, under a branch and, if known, an
// enrollment.
struct AttendanceData {
    QString id;
    std::optional<qint64> legacyId;
    QString branchId;
    QString studentId;
    std::optional<QString> enrollmentId;
    QDateTime attendanceDate;
    // The zero is the C++ default of a fresh record and says nothing about the column's own
    // default.
    qint64 hours = 0;
    std::optional<QString> createdByUserId;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;

    bool operator==(const AttendanceData &o) const;
    QString toString() const;
    Json toJson() const;
};

struct AttendanceCompanion {
    Value<QString> id;
    Value<std::optional<qint64>> legacyId;
    Value<QString> branchId;
    Value<QString> studentId;
    Value<std::optional<QString>> enrollmentId;
    Value<QDateTime> attendanceDate;
    Value<qint64> hours;
    Value<std::optional<QString>> createdByUserId;
    Value<QDateTime> createdAt;
    Value<QDateTime> updatedAt;
    Value<std::optional<QDateTime>> deletedAt;
    Value<qint64> rowid;

    // Hours is not a parameter, so a caller who knows the hours sets that field on the result
    // before writing it. Branch comes before student here.
    static AttendanceCompanion insert(QString id, QString branchId, QString studentId, QDateTime attendanceDate)
    {
        AttendanceCompanion c;
        c.id = std::move(id);
        c.branchId = std::move(branchId);
        c.studentId = std::move(studentId);
        c.attendanceDate = std::move(attendanceDate);
        return c;
    }
    bool operator==(const AttendanceCompanion &o) const;
    QString toString() const;
};

template <> struct TableTraits<AttendanceData> {
    using Record = AttendanceData;
    using Companion = AttendanceCompanion;
    static constexpr const char *recordName = "AttendanceData";
    static constexpr const char *companionName = "AttendanceCompanion";
    // Pointers are given in the order the members are declared, which keeps a forgotten member
    // easy to spot.
    static constexpr auto recordFields =
        fields<&AttendanceData::id, &AttendanceData::legacyId, &AttendanceData::branchId, &AttendanceData::studentId,
               &AttendanceData::enrollmentId, &AttendanceData::attendanceDate, &AttendanceData::hours,
               &AttendanceData::createdByUserId, &AttendanceData::createdAt, &AttendanceData::updatedAt,
               &AttendanceData::deletedAt>;
    static constexpr auto companionFields =
        fields<&AttendanceCompanion::id, &AttendanceCompanion::legacyId, &AttendanceCompanion::branchId,
               &AttendanceCompanion::studentId, &AttendanceCompanion::enrollmentId,
               &AttendanceCompanion::attendanceDate, &AttendanceCompanion::hours, &AttendanceCompanion::createdByUserId,
               &AttendanceCompanion::createdAt, &AttendanceCompanion::updatedAt, &AttendanceCompanion::deletedAt>;
    static const TableInfo &info();
};

using AttendanceTable = Table<AttendanceData>;
extern template class Table<AttendanceData>;

} // namespace kav::db
