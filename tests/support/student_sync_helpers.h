#pragma once

// Student records and outbox counts shared by the tests that synchronise
// several installations.

#include "core/database/app_database.h"
#include "core/database/schema/student_tables.h"

#include "support/test_util.h"

#include <functional>

namespace kav::test {

// A student of the central branch without guardians or plans.
inline StudentRegistrationDraft sampleRegistration()
{
    StudentRegistrationDraft draft;
    draft.branchId = QString::fromLatin1(db::kCentralBranchId);
    draft.firstName = QStringLiteral("Zeynep");
    draft.lastName = QStringLiteral("Yıldız");
    draft.tc = QStringLiteral("12345678901");
    draft.gradeLevel = QStringLiteral("10. Sınıf");
    draft.phone = QStringLiteral("+905321112233");
    draft.address = QStringLiteral("Kızılay, Ankara");
    draft.registrationDate = QDateTime(QDate(2025, 9, 1), QTime(12, 0), Qt::UTC);
    return draft;
}

// The same student with a mother, a father and a two-month plan of the
// service with a deposit.
inline StudentRegistrationDraft familyRegistration(const QString &serviceId)
{
    StudentRegistrationDraft draft = sampleRegistration();
    draft.address = QStringLiteral("Çankaya, Ankara");
    GuardianDraft mother;
    mother.relation = QStringLiteral("mother");
    mother.firstName = QStringLiteral("Ayşe");
    mother.lastName = QStringLiteral("Yıldız");
    GuardianDraft father;
    father.relation = QStringLiteral("father");
    father.firstName = QStringLiteral("Mehmet");
    father.lastName = QStringLiteral("Yıldız");
    draft.guardians = {mother, father};
    EnrollmentDraft plan;
    plan.months = 2;
    plan.monthlyDays = {8, 8};
    plan.totalPriceCents = 500000;
    plan.depositCents = 100000;
    plan.serviceId = serviceId;
    plan.startDate = QDateTime(QDate(2025, 9, 15), QTime(12, 0), Qt::UTC);
    draft.enrollments = {plan};
    return draft;
}

// A course of the central branch, saved on the device.
inline QString saveCentralService(AppDatabase &database)
{
    SaveLookupInput service;
    service.name = QStringLiteral("YKS Hazırlık");
    service.type = QStringLiteral("service");
    service.branchId = QString::fromLatin1(db::kCentralBranchId);
    return await(database.saveLookup(service));
}

inline db::Student storedStudent(AppDatabase &database, const QString &id)
{
    return await(database.executor().run([id](db::Connection &c) { return db::StudentsTable().findById(c, id); }))
        .value();
}

// The stored student with one change, saved as the student dialog saves it.
inline void changeStudent(AppDatabase &database, const QString &id,
                          const std::function<void(UpdateStudentInput &)> &change)
{
    const db::Student s = storedStudent(database, id);
    UpdateStudentInput input;
    input.id = s.id;
    input.firstName = s.firstName;
    input.lastName = s.lastName;
    input.tc = s.tc;
    input.schoolId = s.schoolId;
    input.gradeLevel = s.gradeLevel;
    input.phone = s.phone;
    input.email = s.email;
    input.address = s.address;
    input.notes = s.notes;
    input.registrationDate = s.registrationDate;
    change(input);
    await(database.updateStudent(input));
}

// The stored student with a new phone, saved as the student dialog saves it.
inline void changeStudentPhone(AppDatabase &database, const QString &id, const QString &phone)
{
    changeStudent(database, id, [&](UpdateStudentInput &input) { input.phone = phone; });
}

// Outbox events that a synchronisation would still send or that wait for a decision.
inline int waitingOutboxEvents(AppDatabase &database)
{
    return int(await(database.executor().run([](db::Connection &c) {
        return c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM outbox_events WHERE delivered_at IS NULL AND id "
                                              "NOT IN (SELECT event_id FROM outbox_resolutions)"));
    })));
}

} // namespace kav::test
