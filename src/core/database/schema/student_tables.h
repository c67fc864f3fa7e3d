/*
 * Maps two tables to C++ types. Each table has a record that holds a full row, a companion whose
 * fields are wrapped in Value so that they can be filled selectively, and a TableTraits
 * specialization that ties both to the column description from info(). Table<T> is then used with
 * the record type as its key. The order matters: the structs must be complete before the traits
 * take pointers to their members, and the traits must be declared before Table is instantiated for
 * that record.
 */
#pragma once

// Students and their guardians.

#include "core/database/table.h"

namespace kav::db {

// One full row of students. A std::optional member stands for a nullable column, and a plain
// member for a column that has to hold a value. The SQL defaults are not repeated here: a fresh
// Student has an empty educationStatus, whereas the column default is "continuing".
struct Student {
    QString id;
    // Null when the row has no such number, which keeps a missing value apart from 0.
    std::optional<qint64> legacyId;
    QString branchId;
    QString firstName;
    QString lastName;
    std::optional<QString> tc;
    std::optional<QString> schoolId;
    std::optional<QString> phone;
    QString phoneAreaCode;
    std::optional<QString> email;
    std::optional<QString> gradeLevel;
    std::optional<QString> photoFilename;
    std::optional<QString> address;
    std::optional<QString> notes;
    // Initialized because a plain bool would otherwise be indeterminate in a default-initialized
    // Student; true agrees with the column default.
    bool isActive = true;
    QDateTime registrationDate;
    QString educationStatus;
    std::optional<QString> createdByUserId;
    QDateTime createdAt;
    QDateTime updatedAt;
    // Null in a row that has no deletion time. The column has no default, so an insert that leaves
    // it out stores null.
    std::optional<QDateTime> deletedAt;
    QString syncState;

    bool operator==(const Student &o) const;
    QString toString() const;
    Json toJson() const;
};

// Carries column values for a write, field by field. Nullable columns put the optional inside
// Value, so that null can itself be the wrapped value, as distinct from a field nobody has filled.
struct StudentsCompanion {
    Value<QString> id;
    Value<std::optional<qint64>> legacyId;
    Value<QString> branchId;
    Value<QString> firstName;
    Value<QString> lastName;
    Value<std::optional<QString>> tc;
    Value<std::optional<QString>> schoolId;
    Value<std::optional<QString>> phone;
    Value<QString> phoneAreaCode;
    Value<std::optional<QString>> email;
    Value<std::optional<QString>> gradeLevel;
    Value<std::optional<QString>> photoFilename;
    Value<std::optional<QString>> address;
    Value<std::optional<QString>> notes;
    Value<bool> isActive;
    Value<QDateTime> registrationDate;
    Value<QString> educationStatus;
    Value<std::optional<QString>> createdByUserId;
    Value<QDateTime> createdAt;
    Value<QDateTime> updatedAt;
    Value<std::optional<QDateTime>> deletedAt;
    Value<QString> syncState;
    // Has no counterpart in Student, no column in info() and no entry in companionFields, so it
    // stands apart from the mapped columns.
    Value<qint64> rowid;

    // Unlike the other business tables, the two time stamps have no SQL default.
    static StudentsCompanion insert(QString id, QString branchId, QString firstName, QString lastName,
                                    QDateTime createdAt, QDateTime updatedAt)
    {
        // The six arguments are exactly the columns that are neither nullable nor given a default.
        // For example, phoneAreaCode is left alone because the column falls back to +90, and notes
        // because it may be null. A new required column without a default needs another parameter
        // here.
        StudentsCompanion c;
        c.id = std::move(id);
        c.branchId = std::move(branchId);
        c.firstName = std::move(firstName);
        c.lastName = std::move(lastName);
        c.createdAt = std::move(createdAt);
        c.updatedAt = std::move(updatedAt);
        return c;
    }
    bool operator==(const StudentsCompanion &o) const;
    QString toString() const;
};

// Connects the record type to its companion, names and columns. Generic code takes only Student as
// its template argument and finds the rest here.
template <> struct TableTraits<Student> {
    using Record = Student;
    using Companion = StudentsCompanion;
    static constexpr const char *recordName = "Student";
    static constexpr const char *companionName = "StudentsCompanion";
    // Lists all 22 members in the order of the columns in info(). A new member goes into the same
    // position in this list, in companionFields and in info().
    static constexpr auto recordFields =
        fields<&Student::id, &Student::legacyId, &Student::branchId, &Student::firstName, &Student::lastName,
               &Student::tc, &Student::schoolId, &Student::phone, &Student::phoneAreaCode, &Student::email,
               &Student::gradeLevel, &Student::photoFilename, &Student::address, &Student::notes, &Student::isActive,
               &Student::registrationDate, &Student::educationStatus, &Student::createdByUserId, &Student::createdAt,
               &Student::updatedAt, &Student::deletedAt, &Student::syncState>;
    // Runs parallel to recordFields, member for member, with rowid left out.
    static constexpr auto companionFields =
        fields<&StudentsCompanion::id, &StudentsCompanion::legacyId, &StudentsCompanion::branchId,
               &StudentsCompanion::firstName, &StudentsCompanion::lastName, &StudentsCompanion::tc,
               &StudentsCompanion::schoolId, &StudentsCompanion::phone, &StudentsCompanion::phoneAreaCode,
               &StudentsCompanion::email, &StudentsCompanion::gradeLevel, &StudentsCompanion::photoFilename,
               &StudentsCompanion::address, &StudentsCompanion::notes, &StudentsCompanion::isActive,
               &StudentsCompanion::registrationDate, &StudentsCompanion::educationStatus,
               &StudentsCompanion::createdByUserId, &StudentsCompanion::createdAt, &StudentsCompanion::updatedAt,
               &StudentsCompanion::deletedAt, &StudentsCompanion::syncState>;
    static const TableInfo &info();
};

using StudentsTable = Table<Student>;
// Keeps each including unit from instantiating the class's non-inline members again; the single
// copy comes from the explicit instantiation in the source file.
extern template class Table<Student>;

// One full row of guardians. Only studentId leads back to the student; Student holds no list of
// its guardians, so finding them means searching this table by that column.
struct Guardian {
    QString id;
    std::optional<qint64> legacyId;
    QString studentId;
    QString relation;
    QString status;
    std::optional<QString> firstName;
    std::optional<QString> lastName;
    // The one name column that is required; firstName and lastName may both be null, so code that
    // needs a name can't rely on them.
    QString fullName;
    std::optional<QString> phone;
    QString phoneAreaCode;
    std::optional<QString> email;
    std::optional<QString> businessPhone;
    QString businessPhoneAreaCode;
    std::optional<QString> businessAddress;
    std::optional<QString> occupation;
    std::optional<QString> tc;
    // Refers to professions.id when set, and is null when no profession is recorded.
    std::optional<QString> professionId;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;

    bool operator==(const Guardian &o) const;
    QString toString() const;
    Json toJson() const;
};

// Follows the same scheme as StudentsCompanion, with one Value for each guardians column plus
// rowid.
struct GuardiansCompanion {
    Value<QString> id;
    Value<std::optional<qint64>> legacyId;
    Value<QString> studentId;
    Value<QString> relation;
    Value<QString> status;
    Value<std::optional<QString>> firstName;
    Value<std::optional<QString>> lastName;
    Value<QString> fullName;
    Value<std::optional<QString>> phone;
    Value<QString> phoneAreaCode;
    Value<std::optional<QString>> email;
    Value<std::optional<QString>> businessPhone;
    Value<QString> businessPhoneAreaCode;
    Value<std::optional<QString>> businessAddress;
    Value<std::optional<QString>> occupation;
    Value<std::optional<QString>> tc;
    Value<std::optional<QString>> professionId;
    Value<QDateTime> createdAt;
    Value<QDateTime> updatedAt;
    Value<std::optional<QDateTime>> deletedAt;
    Value<qint64> rowid;

    // Takes three arguments where the student version takes six, because createdAt and updatedAt
    // have a default of the current time here. relation and status likewise fall back to
    // "guardian" and "active". The strings are taken by value and moved, so a temporary is handed
    // on without a copy.
    static GuardiansCompanion insert(QString id, QString studentId, QString fullName)
    {
        GuardiansCompanion c;
        c.id = std::move(id);
        c.studentId = std::move(studentId);
        c.fullName = std::move(fullName);
        return c;
    }
    bool operator==(const GuardiansCompanion &o) const;
    QString toString() const;
};

// Gives generic code the guardian side of the mapping under the same member names as the student
// traits, which is what lets one template serve both.
template <> struct TableTraits<Guardian> {
    using Record = Guardian;
    using Companion = GuardiansCompanion;
    static constexpr const char *recordName = "Guardian";
    static constexpr const char *companionName = "GuardiansCompanion";
    // Covers the 20 members of Guardian in column order; the companion list below has to keep the
    // same order.
    static constexpr auto recordFields =
        fields<&Guardian::id, &Guardian::legacyId, &Guardian::studentId, &Guardian::relation, &Guardian::status,
               &Guardian::firstName, &Guardian::lastName, &Guardian::fullName, &Guardian::phone,
               &Guardian::phoneAreaCode, &Guardian::email, &Guardian::businessPhone, &Guardian::businessPhoneAreaCode,
               &Guardian::businessAddress, &Guardian::occupation, &Guardian::tc, &Guardian::professionId,
               &Guardian::createdAt, &Guardian::updatedAt, &Guardian::deletedAt>;
    static constexpr auto companionFields =
        fields<&GuardiansCompanion::id, &GuardiansCompanion::legacyId, &GuardiansCompanion::studentId,
               &GuardiansCompanion::relation, &GuardiansCompanion::status, &GuardiansCompanion::firstName,
               &GuardiansCompanion::lastName, &GuardiansCompanion::fullName, &GuardiansCompanion::phone,
               &GuardiansCompanion::phoneAreaCode, &GuardiansCompanion::email, &GuardiansCompanion::businessPhone,
               &GuardiansCompanion::businessPhoneAreaCode, &GuardiansCompanion::businessAddress,
               &GuardiansCompanion::occupation, &GuardiansCompanion::tc, &GuardiansCompanion::professionId,
               &GuardiansCompanion::createdAt, &GuardiansCompanion::updatedAt, &GuardiansCompanion::deletedAt>;
    static const TableInfo &info();
};

using GuardiansTable = Table<Guardian>;
// Needs its matching explicit instantiation in the source file, or uses of GuardiansTable won't
// link.
extern template class Table<Guardian>;

} // namespace kav::db
