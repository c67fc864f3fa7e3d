// Two installations change one student and what hangs from it while the server
// is out of reach, then settle every refused change either way. A third
// installation that only pulls is the oracle: once all have synchronised, each
// of the others must hold what it holds, and no record may be hidden from both
// the student list and the trash.
#include "sync_test_env.h"

#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/payment_tables.h"
#include "core/education/lesson_schedule.h"
#include "support/student_sync_helpers.h"

#include <QCryptographicHash>

#include <random>

using namespace kav;
using namespace kav::test;

namespace {

constexpr const char *kSecondEmail = "ece.kara@example.com";

db::Student studentRow(Device &device, const QString &id)
{
    return storedStudent(*device.database, id);
}

// What the student dialog shows of a stored student and saves back.
StudentRegistrationDraft dialogDraft(Device &device, const QString &id)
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
QStringList rowsOf(Device &device, const QString &table, const QString &where, const QString &key,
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
// device keeps it under a path of its own. A device that uploaded a photo keeps
// the time of its own change: the server's form of an upload writes no time
// (the photo job brings the file), so its update time is left out then.
QStringList recordOf(Device &device, const QString &studentId, bool photoUploaded)
{
    QStringList skipped{QStringLiteral("sync_state"), QStringLiteral("photo_filename")};
    if (photoUploaded)
        skipped << QStringLiteral("updated_at");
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

// One staff member per installation on A and B; C only ever pulls.
class Centre {
public:
    Centre()
    {
        env.addStaffUser(kSecondEmail, "Ece Kara");
        env.signIn(a);
        env.signIn(b, kSecondEmail);
        env.signIn(oracle);
        SyncEnv::use(a);
        SaveLookupInput service;
        service.name = QStringLiteral("YKS Hazırlık");
        service.type = QStringLiteral("service");
        service.branchId = kCentral;
        studentId = await(a.database->registerStudentFull(familyRegistration(await(a.database->saveLookup(service)))));
        for (Device *device : {&a, &b, &oracle})
            sync(*device);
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
    // take in the last changes. False when the devices never settle.
    bool settle(const std::function<bool(Device &, const db::OutboxEvent &)> &keepLocal)
    {
        for (int round = 0; round < 12; ++round) {
            bool decided = false;
            for (Device *device : {&a, &b}) {
                sync(*device);
                const auto waiting = refused(*device);
                if (!waiting.empty()) {
                    decide(*device, waiting.front(), keepLocal(*device, waiting.front()));
                    decided = true;
                }
            }
            if (!decided && waitingOutboxEvents(*a.database) == 0 && waitingOutboxEvents(*b.database) == 0) {
                for (Device *device : {&a, &b, &oracle})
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
        const QStringList truth = recordOf(oracle, studentId, photos > 0);
        for (Device *device : {&a, &b}) {
            const QStringList rows = recordOf(*device, studentId, photos > 0);
            for (const QString &row : rows)
                if (!truth.contains(row))
                    found << device->name + QStringLiteral(" has ") + row;
            for (const QString &row : truth)
                if (!rows.contains(row))
                    found << device->name + QStringLiteral(" lacks ") + row;
            if (const int waiting = waitingOutboxEvents(*device->database))
                found << device->name + QStringLiteral(" still has %1 waiting changes").arg(waiting);
        }
        // A student live on the server is in every device's list; a deleted one is
        // in none (its row, compared above, puts it in the trash).
        const bool live = !studentRow(oracle, studentId).deletedAt;
        for (Device *device : {&a, &b, &oracle}) {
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

    SyncEnv env;
    Device &a = env.addDevice(QStringLiteral("a"));
    Device &b = env.addDevice(QStringLiteral("b"));
    Device &oracle = env.addDevice(QStringLiteral("c"));
    QString studentId;
    int photos = 0; // uploaded
};

// ---- the changes a user can make on one device ----

void saveDialog(Centre &centre, Device &device, const std::function<void(StudentRegistrationDraft &)> &change)
{
    SyncEnv::use(device);
    StudentRegistrationDraft draft = dialogDraft(device, centre.studentId);
    change(draft);
    await(device.database->saveStudentIdentityAndFamily(centre.studentId, draft));
}

void editField(Centre &centre, Device &device, int variant)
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

void editGuardian(Centre &centre, Device &device, int variant)
{
    saveDialog(centre, device, [&](StudentRegistrationDraft &draft) {
        if (draft.guardians.isEmpty())
            return;
        GuardianDraft &g = draft.guardians[variant % draft.guardians.size()];
        g.phone = QStringLiteral("+90533%1").arg(1000000 + variant * 41 + (device.name == "a" ? 0 : 5000000));
    });
}

void removeGuardian(Centre &centre, Device &device, int variant)
{
    saveDialog(centre, device, [&](StudentRegistrationDraft &draft) {
        if (draft.guardians.size() > 1)
            draft.guardians.removeAt(variant % draft.guardians.size());
    });
}

void changeStatus(Centre &centre, Device &device)
{
    SyncEnv::use(device);
    const QString now = studentRow(device, centre.studentId).educationStatus;
    await(device.database->setStudentEducationStatus(centre.studentId, now == QLatin1String("completed")
                                                                           ? QStringLiteral("continuing")
                                                                           : QStringLiteral("completed")));
}

void setPhoto(Centre &centre, Device &device, bool remove)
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
db::Enrollment planOf(Centre &centre, Device &device)
{
    const QString id = centre.studentId;
    return await(device.database->executor().run([id](db::Connection &c) {
        return db::EnrollmentsTable().select(c, QStringLiteral("WHERE student_id = ?"), {id}).at(0);
    }));
}

void deleteOrRestorePlan(Centre &centre, Device &device)
{
    SyncEnv::use(device);
    const db::Enrollment plan = planOf(centre, device);
    if (plan.deletedAt)
        await(device.database->restoreDeletedRecord(plan.id, QStringLiteral("enrollment")));
    else
        await(device.database->deleteEnrollment(plan.id));
}

void markAttendance(Centre &centre, Device &device, int variant)
{
    SyncEnv::use(device);
    MarkAttendanceInput mark;
    mark.studentId = centre.studentId;
    mark.enrollmentId = planOf(centre, device).id;
    mark.date = QDateTime(QDate(2025, 10, 1 + variant % 5), QTime(12, 0));
    mark.hours = variant % 7 == 0 ? -1 : variant % 4;
    await(device.database->markAttendance(mark));
}

void addPayment(Centre &centre, Device &device, int variant)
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
bool deletePayment(Centre &centre, Device &device, int variant)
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

void deleteStudent(Centre &centre, Device &device)
{
    SyncEnv::use(device);
    await(device.database->deleteStudent(centre.studentId));
}

void restoreStudent(Centre &centre, Device &device)
{
    SyncEnv::use(device);
    await(device.database->restoreDeletedRecord(centre.studentId, QStringLiteral("student")));
}

// One change that the device's current state allows, chosen by the generator.
QString randomChange(Centre &centre, Device &device, std::mt19937 &rng)
{
    const int variant = int(rng() % 1000);
    if (studentRow(device, centre.studentId).deletedAt) {
        restoreStudent(centre, device);
        return QStringLiteral("restore");
    }
    const bool planLive = !planOf(centre, device).deletedAt;
    const unsigned pick = rng() % 11;
    if (!planLive && (pick == 5 || pick == 6 || pick == 9)) {
        deleteOrRestorePlan(centre, device);
        return QStringLiteral("restore-plan");
    }
    switch (pick) {
    case 0:
        editField(centre, device, variant);
        return QStringLiteral("edit");
    case 1:
        changeStatus(centre, device);
        return QStringLiteral("status");
    case 2:
        deleteStudent(centre, device);
        return QStringLiteral("delete");
    case 3:
        editGuardian(centre, device, variant);
        return QStringLiteral("guardian");
    case 4:
        removeGuardian(centre, device, variant);
        return QStringLiteral("remove-guardian");
    case 5:
        addPayment(centre, device, variant);
        return QStringLiteral("payment");
    case 6:
        if (deletePayment(centre, device, variant))
            return QStringLiteral("delete-payment");
        addPayment(centre, device, variant);
        return QStringLiteral("payment");
    case 7:
        setPhoto(centre, device, variant % 3 == 0);
        return variant % 3 == 0 ? QStringLiteral("remove-photo") : QStringLiteral("photo");
    case 9:
        markAttendance(centre, device, variant);
        return QStringLiteral("attendance");
    case 10:
        deleteOrRestorePlan(centre, device);
        return planLive ? QStringLiteral("delete-plan") : QStringLiteral("restore-plan");
    default:
        editField(centre, device, variant);
        return QStringLiteral("edit");
    }
}

// ---- one field each on both devices ----

const QString kNotesOfA = QStringLiteral("A notu iki cihaz");
const QString kPhoneOfB = QStringLiteral("+905320000002");
const QString kGuardianPhoneOfA = QStringLiteral("+905339990001");
const QString kGuardianEmailOfB = QStringLiteral("ayse.yildiz@example.com");
const QString kReceiptOfA = QStringLiteral("A-17");
const QString kReceiverOfB = QStringLiteral("Ece Kara");
constexpr qint64 kPriceOfA = 600000;

// One stored value as text ("NULL" for none).
QString valueOf(Device &device, const QString &table, const QString &id, const QString &column)
{
    return await(device.database->executor().run([=](db::Connection &c) {
        const auto value = c.scalar(QStringLiteral("SELECT \"%1\" FROM \"%2\" WHERE id = ?").arg(column, table), {id});
        return !value || db::isNull(*value) ? QStringLiteral("NULL") : db::sqlText(*value);
    }));
}

QString motherOf(Centre &centre, Device &device)
{
    for (const db::Guardian &g : await(device.database->readStudentForm(centre.studentId)).guardians)
        if (g.relation == QLatin1String("mother"))
            return g.id;
    throw std::runtime_error("no mother");
}

void setNotes(Centre &centre, Device &device)
{
    saveDialog(centre, device, [](StudentRegistrationDraft &draft) { draft.notes = kNotesOfA; });
}

void setPhone(Centre &centre, Device &device)
{
    saveDialog(centre, device, [](StudentRegistrationDraft &draft) { draft.phone = kPhoneOfB; });
}

void setMother(Centre &centre, Device &device, const std::function<void(GuardianDraft &)> &change)
{
    SyncEnv::use(device);
    const QString mother = motherOf(centre, device);
    saveDialog(centre, device, [&](StudentRegistrationDraft &draft) {
        for (GuardianDraft &g : draft.guardians)
            if (g.id == mother)
                change(g);
    });
}

db::Payment depositOf(Centre &centre, Device &device)
{
    SyncEnv::use(device);
    for (const db::Payment &p : await(device.database->readStudentForm(centre.studentId)).payments)
        if (p.note == QStringLiteral("Kayıt sırasında alınan peşinat (Kapora)"))
            return p;
    throw std::runtime_error("no deposit");
}

void setReceipt(Centre &centre, Device &device, const std::function<void(UpdatePaymentInput &)> &change)
{
    const db::Payment p = depositOf(centre, device);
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

// The plan as the plan editor saves it back, with one change.
void savePlan(Centre &centre, Device &device, const std::function<void(SaveEnrollmentInput &)> &change)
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
    input.depositMethod = depositOf(centre, device).method;
    input.educationPolicy = plan.educationRules();
    input.lessonSchedule = parseLessonSchedule(plan.lessonSchedule);
    input.serviceId = plan.serviceId;
    input.status = plan.status;
    change(input);
    await(device.database->saveEnrollment(input));
}

// ---- cases ----

struct ConflictCase {
    const char *name;
    std::function<void(Centre &, Device &)> local;  // on B
    std::function<void(Centre &, Device &)> server; // on A, which reaches the server first
    bool conflicts;
    // What every installation holds in the end, with B's change kept or given up.
    std::function<void(Centre &, Device &, bool keepLocal)> outcome = {};
};

struct Decision {
    const char *name;
    bool keepLocal;
};

const std::vector<ConflictCase> &conflictCases()
{
    static const std::vector<ConflictCase> cases = {
        {"EditEdit", [](Centre &c, Device &d) { editField(c, d, 1); }, [](Centre &c, Device &d) { editField(c, d, 0); },
         true},
        {"EditDelete", [](Centre &c, Device &d) { editField(c, d, 0); }, deleteStudent, true},
        {"DeleteEdit", deleteStudent, [](Centre &c, Device &d) { editField(c, d, 0); }, true},
        {"StatusEdit", changeStatus, [](Centre &c, Device &d) { editField(c, d, 0); }, true},
        {"PhotoThenEditEdit",
         [](Centre &c, Device &d) {
             setPhoto(c, d, false);
             editField(c, d, 3);
         },
         [](Centre &c, Device &d) { editField(c, d, 0); }, true},
        // The dialog saves the student and both guardians; only what changed travels.
        {"GuardianEditStudentEdit", [](Centre &c, Device &d) { editGuardian(c, d, 0); },
         [](Centre &c, Device &d) { editField(c, d, 0); }, false},
        {"GuardianEditGuardianEdit", [](Centre &c, Device &d) { editGuardian(c, d, 2); },
         [](Centre &c, Device &d) { editGuardian(c, d, 0); }, true},
        {"StatusDeleteAndRestore", changeStatus,
         [](Centre &c, Device &d) {
             deleteStudent(c, d);
             restoreStudent(c, d);
         },
         true},
        // B's change carries the whole record; keeping it puts only what B changed over A's.
        {"NotesPhone", setPhone, setNotes, true,
         [](Centre &c, Device &d, bool keepLocal) {
             const db::Student s = studentRow(d, c.studentId);
             EXPECT_EQ(s.notes, kNotesOfA) << d.name.toStdString();
             EXPECT_EQ(s.phone == kPhoneOfB, keepLocal) << d.name.toStdString();
         }},
        {"GuardianEmailGuardianPhone",
         [](Centre &c, Device &d) { setMother(c, d, [](GuardianDraft &g) { g.email = kGuardianEmailOfB; }); },
         [](Centre &c, Device &d) { setMother(c, d, [](GuardianDraft &g) { g.phone = kGuardianPhoneOfA; }); }, true,
         [](Centre &c, Device &d, bool keepLocal) {
             const QString mother = motherOf(c, d);
             EXPECT_EQ(valueOf(d, QStringLiteral("guardians"), mother, QStringLiteral("phone")), kGuardianPhoneOfA)
                 << d.name.toStdString();
             EXPECT_EQ(valueOf(d, QStringLiteral("guardians"), mother, QStringLiteral("email")) == kGuardianEmailOfB,
                       keepLocal)
                 << d.name.toStdString();
         }},
        {"DepositReceiverDepositReceipt",
         [](Centre &c, Device &d) { setReceipt(c, d, [](UpdatePaymentInput &p) { p.receiverName = kReceiverOfB; }); },
         [](Centre &c, Device &d) { setReceipt(c, d, [](UpdatePaymentInput &p) { p.receiptNo = kReceiptOfA; }); }, true,
         [](Centre &c, Device &d, bool keepLocal) {
             const db::Payment p = depositOf(c, d);
             EXPECT_EQ(p.receiptNo, kReceiptOfA) << d.name.toStdString();
             EXPECT_EQ(p.receiverName == kReceiverOfB, keepLocal) << d.name.toStdString();
         }},
        {"PlanStatusPlanPrice",
         [](Centre &c, Device &d) {
             savePlan(c, d, [](SaveEnrollmentInput &p) { p.status = QStringLiteral("completed"); });
         },
         [](Centre &c, Device &d) { savePlan(c, d, [](SaveEnrollmentInput &p) { p.totalPriceCents = kPriceOfA; }); },
         true,
         [](Centre &c, Device &d, bool keepLocal) {
             const db::Enrollment plan = planOf(c, d);
             EXPECT_EQ(plan.totalPriceCents, kPriceOfA) << d.name.toStdString();
             EXPECT_EQ(plan.status == QLatin1String("completed"), keepLocal) << d.name.toStdString();
         }},
    };
    return cases;
}

class ConvergenceTest : public ::testing::TestWithParam<std::tuple<ConflictCase, Decision>> {};

} // namespace

TEST_P(ConvergenceTest, EveryDeviceEndsWithWhatTheOracleHolds)
{
    const ConflictCase &tc = std::get<0>(GetParam());
    const bool keepLocal = std::get<1>(GetParam()).keepLocal;
    Centre centre;
    centre.goOffline();
    tc.server(centre, centre.a);
    tc.local(centre, centre.b);
    EXPECT_ANY_THROW(centre.sync(centre.a));
    EXPECT_ANY_THROW(centre.sync(centre.b));
    centre.goOnline();

    centre.sync(centre.a);
    const SyncResult second = centre.sync(centre.b);
    const auto refused = centre.refused(centre.b);
    EXPECT_EQ(second.failed, int(refused.size())) << "each refused change counted once";
    if (tc.conflicts)
        EXPECT_FALSE(refused.empty());
    else
        EXPECT_TRUE(refused.empty()) << "nothing to decide: " << refused.front().eventType.toStdString();

    ASSERT_TRUE(centre.settle([keepLocal](Device &, const db::OutboxEvent &) { return keepLocal; }));
    const QStringList found = centre.disagreements();
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
    if (tc.outcome)
        for (Device *device : {&centre.a, &centre.b, &centre.oracle}) {
            SyncEnv::use(*device);
            tc.outcome(centre, *device, keepLocal);
        }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvergenceTest,
    ::testing::Combine(::testing::ValuesIn(conflictCases()),
                       ::testing::Values(Decision{"KeepLocal", true}, Decision{"UseServer", false})),
    [](const auto &info) { return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name; });

// Random offline histories on both devices and random decisions. Seeds are
// fixed; KAVRION_CONVERGENCE_SEEDS runs more of them (the suite runs a few).
TEST(Convergence, RandomHistoriesEndTheSameOnEveryDevice)
{
    const int seeds = qEnvironmentVariableIsSet("KAVRION_CONVERGENCE_SEEDS")
                          ? qEnvironmentVariableIntValue("KAVRION_CONVERGENCE_SEEDS")
                          : 40;
    int disagreeing = 0;
    for (int seed = 1; seed <= seeds; ++seed) {
        std::mt19937 rng(std::uint32_t(seed) * 2654435761u);
        Centre centre;
        QStringList story;
        centre.goOffline();
        for (Device *device : {&centre.a, &centre.b}) {
            const int changes = 1 + int(rng() % 3);
            for (int i = 0; i < changes; ++i)
                story << device->name + QLatin1Char(':') + randomChange(centre, *device, rng);
            EXPECT_ANY_THROW(centre.sync(*device));
        }
        centre.goOnline();
        const bool settled = centre.settle([&](Device &device, const db::OutboxEvent &event) {
            const bool keep = rng() % 2 == 0;
            story << device.name + (keep ? QStringLiteral(":keep:") : QStringLiteral(":server:")) + event.eventType;
            return keep;
        });
        const QStringList found = settled ? centre.disagreements() : QStringList{QStringLiteral("never settled")};
        if (!found.isEmpty()) {
            ++disagreeing;
            ADD_FAILURE() << "seed " << seed << " (" << story.join(QLatin1Char(' ')).toStdString() << "):\n"
                          << found.join(QLatin1Char('\n')).toStdString();
        }
    }
    std::cout << "[ convergence ] " << disagreeing << " of " << seeds << " histories disagreed\n";
    EXPECT_EQ(disagreeing, 0);
}
