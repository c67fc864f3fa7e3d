#pragma once

// Installations that change one student and what hangs from it while the
// server is out of reach, with one more that only pulls: the oracle. The
// changes a user makes on one device, and the comparison with the oracle.
#include "two_branches.h"

#include "core/auth/auth_repository.h"
#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/payment_tables.h"
#include "core/education/lesson_schedule.h"
#include "support/student_sync_helpers.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace kav::test {

constexpr const char *kSecondEmail = "ece.kara@example.com";
constexpr const char *kThirdEmail = "can.oz@example.com";
// With superadmins, the installations may also make and rename branches.
constexpr const char *kAdminEmails[] = {kAdminEmail, "emre.yonetici@example.com", "nil.yonetici@example.com",
                                        "oya.yonetici@example.com"};

// Who works on the installations: staff of the central branch, or superadmins.
enum class People { Staff, Superadmins };

inline db::Student studentRow(Device &device, const QString &id)
{
    return storedStudent(*device.database, id);
}

// What the student dialog shows of a stored student and saves back.
inline StudentRegistrationDraft dialogDraft(Device &device, const QString &id)
{
    const db::Student s = studentRow(device, id);
    StudentRegistrationDraft draft;
    draft.branchId = s.branchId;
    draft.firstName = s.firstName;
    draft.lastName = s.lastName;
    draft.tc = s.tc.value_or(QString());
    draft.schoolId = s.schoolId;
    draft.gradeLevel = s.gradeLevel.value_or(QString());
    draft.phone = s.phone;
    draft.email = s.email;
    draft.address = s.address.value_or(QString());
    draft.notes = s.notes;
    draft.registrationDate = s.registrationDate;
    for (const db::Guardian &g : await(device.database->readStudentForm(id)).guardians) {
        GuardianDraft guardian;
        guardian.id = g.id;
        guardian.relation = g.relation;
        guardian.status = g.status;
        guardian.firstName = g.firstName.value_or(QString());
        guardian.lastName = g.lastName.value_or(QString());
        guardian.tc = g.tc;
        guardian.phone = g.phone;
        guardian.email = g.email;
        guardian.businessPhone = g.businessPhone;
        guardian.businessAddress = g.businessAddress;
        guardian.professionId = g.professionId;
        draft.guardians.push_back(guardian);
    }
    return draft;
}

template <typename T> T firstValue(db::LiveQuery<T> *query)
{
    std::unique_ptr<db::LiveQuery<T>> owned(query);
    owned->start();
    if (!waitUntil([&] { return owned->hasValue() || owned->hasError(); }) || !owned->hasValue())
        throw std::runtime_error("the watch delivered nothing");
    return *owned->value();
}

// The rows of one table as column=value texts, in id order, without the
// columns that only this device's bookkeeping writes.
inline QStringList rowsOf(Device &device, const QString &table, const QString &where, const QString &key,
                          const QStringList &skipped)
{
    return await(device.database->executor().run([=](db::Connection &c) {
        QStringList rows;
        db::Statement st =
            c.prepare(QStringLiteral("SELECT * FROM \"%1\" WHERE %2 ORDER BY id").arg(table, where), {key});
        while (st.step()) {
            QStringList columns;
            for (int i = 0; i < st.columnCount(); ++i)
                if (!skipped.contains(st.columnName(i)))
                    columns << st.columnName(i) + QLatin1Char('=') +
                                   (st.isNull(i) ? QStringLiteral("NULL") : st.text(i));
            rows << table + QLatin1Char(' ') + columns.join(QLatin1Char(' '));
        }
        return rows;
    }));
}

// The student's rows and the bytes of its photo. A student row's push state is
// this device's own bookkeeping, and the photo is compared by its bytes, as each
// device keeps it under a path of its own.
inline QStringList recordOf(Device &device, const QString &studentId)
{
    const QStringList skipped{QStringLiteral("sync_state"), QStringLiteral("photo_filename")};
    QStringList rows = rowsOf(device, QStringLiteral("students"), QStringLiteral("id = ?"), studentId, skipped);
    const auto photo = studentRow(device, studentId).photoFilename;
    rows << QStringLiteral("photo ") +
                (photo ? QString::fromLatin1(
                             QCryptographicHash::hash(readFile(*photo), QCryptographicHash::Sha256).toHex())
                       : QStringLiteral("none"));
    for (const char *table : {"guardians", "enrollments", "payments", "attendance"})
        rows << rowsOf(device, QLatin1String(table), QStringLiteral("student_id = ?"), studentId, {});
    return rows;
}

// The times this device's own photo uploads of the student wrote on its row.
// The server's form of an upload leaves the student as it is on every device
// (the photo job brings the file), so the uploader alone keeps that time.
inline QStringList ownPhotoTimes(Device &device, const QString &studentId)
{
    QStringList times;
    for (const db::OutboxEvent &event : outbox(device)) {
        const Json payload = Json::parse(event.payloadJson.toStdString());
        if (event.aggregateId != studentId || event.eventType != QLatin1String("student.photo_changed") ||
            !payload.contains("local_path") || payload["local_path"].is_null())
            continue;
        if (const auto at = parseIso8601(fromStd(payload["updated_at"].get<std::string>())))
            times << QString::number(toStoredSeconds(*at));
    }
    return times;
}

// The device's student row as the oracle's would read when the two differ
// only in a time the device's own photo upload wrote.
inline QString withOraclesPhotoTime(const QString &row, const QStringList &truth, const QStringList &photoTimes)
{
    static const QRegularExpression updatedAt(QStringLiteral(" updated_at=(\\d+)"));
    const auto own = updatedAt.match(row);
    if (!row.startsWith(QLatin1String("students ")) || !own.hasMatch() || !photoTimes.contains(own.captured(1)))
        return row;
    for (const QString &other : truth) {
        const auto oracle = updatedAt.match(other);
        if (other.startsWith(QLatin1String("students ")) && oracle.hasMatch())
            return QString(row).replace(own.capturedStart(), own.capturedLength(), oracle.captured());
    }
    return row;
}

// One staff member per writing installation (A, B and, with three writers, D);
// C only ever pulls. Every installation keeps its database in a file, so it
// can be closed and opened again between steps as a restart does.
class Centre {
public:
    explicit Centre(int writerCount = 2, People people = People::Staff)
        : superadmins(people == People::Superadmins)
    {
        env.addStaffUser(kSecondEmail, "Ece Kara");
        env.addStaffUser(kThirdEmail, "Can Öz");
        if (superadmins)
            for (const char *email : kAdminEmails)
                addSuperadmin(env, email, "Yönetici");
        writers = {&a, &b};
        if (writerCount > 2)
            writers.push_back(&env.addDevice(QStringLiteral("d")));
        const char *const staff[] = {kSyncEmail, kSecondEmail, kThirdEmail};
        const char *const *emails = superadmins ? kAdminEmails : staff;
        for (size_t i = 0; i < writers.size(); ++i) {
            openOnFile(*writers[i]);
            env.signIn(*writers[i], emails[i]);
        }
        openOnFile(oracle);
        env.signIn(oracle, superadmins ? kAdminEmails[3] : kSyncEmail);
        SyncEnv::use(a);
        SaveLookupInput service;
        service.name = QStringLiteral("YKS Hazırlık");
        service.type = QStringLiteral("service");
        service.branchId = kCentral;
        serviceId = await(a.database->saveLookup(service));
        newStudent();
    }

    // A student registered on A, with two guardians and a plan with a deposit,
    // that every device has pulled; the changes that follow are about it.
    void newStudent()
    {
        SyncEnv::use(a);
        StudentRegistrationDraft draft = familyRegistration(serviceId);
        if (registered++ > 0) { // one student per identity number and phone
            draft.tc = QStringLiteral("2%1").arg(registered, 10, 10, QLatin1Char('0'));
            draft.phone = QStringLiteral("+90555%1").arg(registered, 7, 10, QLatin1Char('0'));
        }
        studentId = await(a.database->registerStudentFull(draft));
        for (Device *device : everyDevice())
            sync(*device);
    }

    std::vector<Device *> everyDevice()
    {
        std::vector<Device *> all = writers;
        all.push_back(&oracle);
        return all;
    }

    // The device's database in a file of its own folder (opened at the first job).
    void openOnFile(Device &device)
    {
        device.service.reset();
        device.database.reset();
        device.database = std::make_unique<AppDatabase>(
            db::DatabaseExecutor::onFile(env.folder.filePath(device.name + QStringLiteral("-kavrion.sqlite"))));
        device.service = env.makeService(device, env.baseUrl());
    }

    // Closes the device's service and database and opens them again, with the
    // session the device stored, as a new start of the program does.
    void restart(Device &device)
    {
        SyncEnv::use(device);
        device.service.reset();
        await(device.database->executor().run([](db::Connection &) {}));
        openOnFile(device);
        AuthRepository::Options options;
        options.baseUrl = env.baseUrl();
        AuthRepository repository(*device.database, options);
        if (!await(repository.restore()))
            throw std::runtime_error("the stored session did not come back after a restart");
    }

    SyncResult sync(Device &device)
    {
        SyncEnv::use(device);
        return await(device.service->synchronize());
    }

    // Changes made meanwhile stay on the device: every run fails at its start.
    void goOffline() { env.server->setFault("GET", "/api/v1/auth/me", {.dropConnection = true}); }
    void goOnline() { env.server->clearFaults(); }

    // The device's own waiting changes that the server refused.
    std::vector<db::OutboxEvent> refused(Device &device)
    {
        std::vector<db::OutboxEvent> out;
        for (const db::OutboxEvent &event : outbox(device))
            if (!event.deliveredAt && event.lastError && !await(device.database->isEventResolved(event.id)))
                out.push_back(event);
        return out;
    }

    // As the sync log does: the decision, and a synchronisation after "keep local".
    void decide(Device &device, const db::OutboxEvent &event, bool keepLocal)
    {
        SyncEnv::use(device);
        await(device.database->resolveSyncConflict(event, keepLocal));
        if (keepLocal)
            sync(device);
    }

    // Decides every refused change until none is left, then lets every device
    // take in the last changes. False when the devices never settle. With
    // `restarts`, a device may be restarted before its turn.
    bool settle(const std::function<bool(Device &, const db::OutboxEvent &)> &keepLocal,
                const std::function<bool()> &restarts = {})
    {
        for (int round = 0; round < 16; ++round) {
            bool decided = false;
            for (Device *device : writers) {
                if (restarts && restarts())
                    restart(*device);
                sync(*device);
                const auto waiting = refused(*device);
                if (!waiting.empty()) {
                    decide(*device, waiting.front(), keepLocal(*device, waiting.front()));
                    decided = true;
                }
            }
            bool anyWaiting = false;
            for (Device *device : writers)
                anyWaiting = anyWaiting || waitingOutboxEvents(*device->database) > 0;
            if (!decided && !anyWaiting) {
                for (Device *device : everyDevice())
                    sync(*device);
                return true;
            }
        }
        return false;
    }

    // Every difference from the oracle, and a list that shows the student otherwise than the oracle's.
    QStringList disagreements()
    {
        QStringList found;
        const QStringList truth = recordOf(oracle, studentId);
        for (Device *device : writers) {
            QStringList rows = recordOf(*device, studentId);
            const QStringList photoTimes = ownPhotoTimes(*device, studentId);
            for (QString &row : rows)
                row = withOraclesPhotoTime(row, truth, photoTimes);
            found << differences(*device, rows, truth);
            if (const int waiting = waitingOutboxEvents(*device->database))
                found << device->name + QStringLiteral(" still has %1 waiting changes").arg(waiting);
        }
        // Every branch with its last name and code.
        const QStringList branches = branchesOf(oracle);
        for (Device *device : writers)
            found << differences(*device, branchesOf(*device), branches);
        // A student live on the server is in every device's list; a deleted one is
        // in none (its row, compared above, puts it in the trash).
        const bool live = !studentRow(oracle, studentId).deletedAt;
        for (Device *device : everyDevice()) {
            SyncEnv::use(*device);
            bool listed = false;
            for (const db::Student &s : firstValue(device->database->watchStudents(kCentral)))
                listed = listed || s.id == studentId;
            if (listed != live)
                found << device->name + (live ? QStringLiteral(" does not list the live student")
                                              : QStringLiteral(" lists the deleted student"));
        }
        return found;
    }

    // The rows the device has and the oracle does not, and those it lacks.
    static QStringList differences(Device &device, const QStringList &rows, const QStringList &truth)
    {
        QStringList found;
        for (const QString &row : rows)
            if (!truth.contains(row))
                found << device.name + QStringLiteral(" has ") + row;
        for (const QString &row : truth)
            if (!rows.contains(row))
                found << device.name + QStringLiteral(" lacks ") + row;
        return found;
    }

    // Every branch but its times: each device seeds the central branch at its own.
    static QStringList branchesOf(Device &device)
    {
        return rowsOf(device, QStringLiteral("branches"), QStringLiteral("id IS NOT ?"), QString(),
                      {QStringLiteral("created_at"), QStringLiteral("updated_at")});
    }

    const bool superadmins;
    SyncEnv env;
    Device &a = env.addDevice(QStringLiteral("a"));
    Device &b = env.addDevice(QStringLiteral("b"));
    Device &oracle = env.addDevice(QStringLiteral("c"));
    std::vector<Device *> writers;
    QString serviceId;
    QString studentId;
    int registered = 0;
    int photos = 0;     // uploaded
    QString branchStem; // the codes of the current history's branches start with it
};

// ---- the changes a user can make on one device ----

inline void saveDialog(Centre &centre, Device &device, const std::function<void(StudentRegistrationDraft &)> &change)
{
    SyncEnv::use(device);
    StudentRegistrationDraft draft = dialogDraft(device, centre.studentId);
    change(draft);
    await(device.database->saveStudentIdentityAndFamily(centre.studentId, draft));
}

inline void editField(Centre &centre, Device &device, int variant)
{
    const QString value = QStringLiteral("%1-%2").arg(device.name).arg(variant);
    saveDialog(centre, device, [&](StudentRegistrationDraft &draft) {
        switch (variant % 4) {
        case 0:
            draft.address = QStringLiteral("Adres ") + value;
            break;
        case 1:
            draft.phone = QStringLiteral("+90532%1").arg(1000000 + variant * 37 + (device.name == "a" ? 0 : 5000000));
            break;
        case 2:
            draft.gradeLevel = QStringLiteral("%1. Sınıf").arg(5 + variant % 7);
            break;
        default:
            draft.notes = QStringLiteral("Not ") + value;
            break;
        }
    });
}

inline void editGuardian(Centre &centre, Device &device, int variant)
{
    saveDialog(centre, device, [&](StudentRegistrationDraft &draft) {
        if (draft.guardians.isEmpty())
            return;
        GuardianDraft &g = draft.guardians[variant % draft.guardians.size()];
        g.phone = QStringLiteral("+90533%1").arg(1000000 + variant * 41 + (device.name == "a" ? 0 : 5000000));
    });
}

inline void removeGuardian(Centre &centre, Device &device, int variant)
{
    saveDialog(centre, device, [&](StudentRegistrationDraft &draft) {
        if (draft.guardians.size() > 1)
            draft.guardians.removeAt(variant % draft.guardians.size());
    });
}

inline void changeStatus(Centre &centre, Device &device)
{
    SyncEnv::use(device);
    const QString now = studentRow(device, centre.studentId).educationStatus;
    await(device.database->setStudentEducationStatus(centre.studentId, now == QLatin1String("completed")
                                                                           ? QStringLiteral("continuing")
                                                                           : QStringLiteral("completed")));
}

inline void setPhoto(Centre &centre, Device &device, bool remove)
{
    SyncEnv::use(device);
    std::optional<QString> path;
    if (!remove) {
        const QByteArray bytes = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray::number(++centre.photos) +
                                 device.name.toUtf8() + QByteArray(512, 'p');
        path = writeFile(centre.env.folder.filePath(device.name + QStringLiteral("/imported/") + newUuid() + ".png"),
                         bytes);
    }
    await(device.database->setLocalStudentPhoto(centre.studentId, path));
}

// The student's plan, live or deleted.
inline db::Enrollment planOf(Centre &centre, Device &device)
{
    const QString id = centre.studentId;
    return await(device.database->executor().run([id](db::Connection &c) {
        return db::EnrollmentsTable().select(c, QStringLiteral("WHERE student_id = ?"), {id}).at(0);
    }));
}

inline void deleteOrRestorePlan(Centre &centre, Device &device)
{
    SyncEnv::use(device);
    const db::Enrollment plan = planOf(centre, device);
    if (plan.deletedAt)
        await(device.database->restoreDeletedRecord(plan.id, QStringLiteral("enrollment")));
    else
        await(device.database->deleteEnrollment(plan.id));
}

inline void markAttendance(Centre &centre, Device &device, int variant)
{
    SyncEnv::use(device);
    MarkAttendanceInput mark;
    mark.studentId = centre.studentId;
    mark.enrollmentId = planOf(centre, device).id;
    mark.date = QDateTime(QDate(2025, 10, 1 + variant % 5), QTime(12, 0));
    mark.hours = variant % 7 == 0 ? -1 : variant % 4;
    await(device.database->markAttendance(mark));
}

inline void addPayment(Centre &centre, Device &device, int variant)
{
    SyncEnv::use(device);
    AddPaymentInput payment;
    payment.studentId = centre.studentId;
    payment.enrollmentId = planOf(centre, device).id;
    payment.amountCents = 10000 + variant * 100;
    payment.method = QStringLiteral("cash");
    payment.paidAt = QDateTime(QDate(2025, 10, 1), QTime(10, 0), Qt::UTC);
    await(device.database->addPayment(payment));
}

// Deletes one of the student's live payments other than the deposit; false when there is none.
inline bool deletePayment(Centre &centre, Device &device, int variant)
{
    SyncEnv::use(device);
    QStringList ids;
    for (const db::Payment &p : await(device.database->readStudentForm(centre.studentId)).payments)
        if (p.note != QStringLiteral("Kayıt sırasında alınan peşinat (Kapora)"))
            ids << p.id;
    if (ids.isEmpty())
        return false;
    await(device.database->deletePayment(ids.at(variant % ids.size())));
    return true;
}

inline void deleteStudent(Centre &centre, Device &device)
{
    SyncEnv::use(device);
    await(device.database->deleteStudent(centre.studentId));
}

inline void restoreStudent(Centre &centre, Device &device)
{
    SyncEnv::use(device);
    await(device.database->restoreDeletedRecord(centre.studentId, QStringLiteral("student")));
}

inline std::optional<db::Payment> liveDeposit(Centre &centre, Device &device)
{
    SyncEnv::use(device);
    for (const db::Payment &p : await(device.database->readStudentForm(centre.studentId)).payments)
        if (p.note == QStringLiteral("Kayıt sırasında alınan peşinat (Kapora)"))
            return p;
    return std::nullopt;
}

inline db::Payment depositOf(Centre &centre, Device &device)
{
    if (auto deposit = liveDeposit(centre, device))
        return *deposit;
    throw std::runtime_error("no deposit");
}

inline void editPaymentRow(Device &device, const db::Payment &p,
                           const std::function<void(UpdatePaymentInput &)> &change)
{
    SyncEnv::use(device);
    UpdatePaymentInput input;
    input.id = p.id;
    input.amountCents = p.amountCents;
    input.method = p.method;
    input.note = p.note;
    input.paidAt = p.paidAt;
    input.receiptNo = p.receiptNo;
    input.receiverName = p.receiverName;
    input.receiverTitle = p.receiverTitle;
    input.receiverAddress = p.receiverAddress;
    change(input);
    await(device.database->updatePayment(input));
}

inline void setReceipt(Centre &centre, Device &device, const std::function<void(UpdatePaymentInput &)> &change)
{
    editPaymentRow(device, depositOf(centre, device), change);
}

// The plan as the plan editor saves it back, with one change.
inline void savePlan(Centre &centre, Device &device, const std::function<void(SaveEnrollmentInput &)> &change)
{
    SyncEnv::use(device);
    const db::Enrollment plan = planOf(centre, device);
    SaveEnrollmentInput input;
    input.id = plan.id;
    input.branchId = plan.branchId;
    input.studentId = plan.studentId;
    input.months = int(plan.months);
    for (const QString &day : plan.monthlyDays.value_or(QString()).split(QLatin1Char(','), Qt::SkipEmptyParts))
        input.monthlyDays << day.toInt();
    input.totalPriceCents = plan.totalPriceCents;
    input.depositCents = plan.depositCents;
    const auto deposit = liveDeposit(centre, device);
    input.depositMethod = deposit ? deposit->method : QStringLiteral("cash");
    input.educationPolicy = plan.educationRules();
    input.lessonSchedule = parseLessonSchedule(plan.lessonSchedule);
    input.serviceId = plan.serviceId;
    input.status = plan.status;
    change(input);
    await(device.database->saveEnrollment(input));
}

// Whether every device synchronises once more without an error.
inline QStringList failingDevices(Centre &centre)
{
    QStringList found;
    for (Device *device : centre.everyDevice()) {
        try {
            centre.sync(*device);
        } catch (const std::exception &error) {
            found << device->name + QStringLiteral(" cannot synchronise: ") + QString::fromUtf8(error.what());
        }
    }
    return found;
}

} // namespace kav::test
