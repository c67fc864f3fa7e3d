// Installations change one student and what hangs from it while the server
// is out of reach, then settle every refused change either way. One more
// installation that only pulls is the oracle: once all have synchronised, each
// of the others must hold what it holds, column by column, and no record may be
// hidden from both the student list and the trash.
#include "sync_test_env.h"

#include "core/auth/auth_repository.h"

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
constexpr const char *kThirdEmail = "can.oz@example.com";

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
// device keeps it under a path of its own.
QStringList recordOf(Device &device, const QString &studentId)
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

// One staff member per writing installation (A, B and, with three writers, D);
// C only ever pulls. Every installation keeps its database in a file, so it
// can be closed and opened again between steps as a restart does.
class Centre {
public:
    explicit Centre(int writerCount = 2)
    {
        env.addStaffUser(kSecondEmail, "Ece Kara");
        env.addStaffUser(kThirdEmail, "Can Öz");
        writers = {&a, &b};
        if (writerCount > 2)
            writers.push_back(&env.addDevice(QStringLiteral("d")));
        const char *emails[] = {kSyncEmail, kSecondEmail, kThirdEmail};
        for (size_t i = 0; i < writers.size(); ++i) {
            openOnFile(*writers[i]);
            env.signIn(*writers[i], emails[i]);
        }
        openOnFile(oracle);
        env.signIn(oracle);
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
            const QStringList rows = recordOf(*device, studentId);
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

    SyncEnv env;
    Device &a = env.addDevice(QStringLiteral("a"));
    Device &b = env.addDevice(QStringLiteral("b"));
    Device &oracle = env.addDevice(QStringLiteral("c"));
    std::vector<Device *> writers;
    QString serviceId;
    QString studentId;
    int registered = 0;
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

std::optional<db::Payment> liveDeposit(Centre &centre, Device &device)
{
    SyncEnv::use(device);
    for (const db::Payment &p : await(device.database->readStudentForm(centre.studentId)).payments)
        if (p.note == QStringLiteral("Kayıt sırasında alınan peşinat (Kapora)"))
            return p;
    return std::nullopt;
}

db::Payment depositOf(Centre &centre, Device &device)
{
    if (auto deposit = liveDeposit(centre, device))
        return *deposit;
    throw std::runtime_error("no deposit");
}

void editPaymentRow(Device &device, const db::Payment &p, const std::function<void(UpdatePaymentInput &)> &change)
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

void setReceipt(Centre &centre, Device &device, const std::function<void(UpdatePaymentInput &)> &change)
{
    editPaymentRow(device, depositOf(centre, device), change);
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
    const auto deposit = liveDeposit(centre, device);
    input.depositMethod = deposit ? deposit->method : QStringLiteral("cash");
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

// ---- directed histories ----

QStringList failingDevices(Centre &centre);

// A closes the plan's payments while B, offline too, corrects the deposit
// above the price A's closing leaves. The server takes both (two records), and
// every device, the ones that took no part included, keeps synchronising and
// ends with the same figures.
TEST(AcceptedChanges, ADepositAboveAClosedPriceNeverStopsSynchronisation)
{
    for (const bool education : {false, true}) {
        SCOPED_TRACE(education ? "education completed too" : "payments only");
        Centre centre(3);
        addPayment(centre, centre.a, 600); // 700,00 received besides the deposit
        for (Device *device : centre.everyDevice())
            centre.sync(*device);

        centre.goOffline();
        SyncEnv::use(centre.a);
        await(centre.a.database->completeStudentPayment(centre.studentId, planOf(centre, centre.a).id, education));
        setReceipt(centre, centre.b, [](UpdatePaymentInput &p) { p.amountCents = 200000; });
        centre.goOnline();
        centre.sync(centre.a);
        const SyncResult pushed = centre.sync(centre.b);
        EXPECT_EQ(pushed.failed, 0) << "the server takes both";

        const QStringList failing = failingDevices(centre);
        EXPECT_TRUE(failing.isEmpty()) << failing.join(QLatin1Char('\n')).toStdString();
        for (Device *device : centre.everyDevice()) {
            const db::Enrollment plan = planOf(centre, *device);
            EXPECT_EQ(plan.totalPriceCents, 170000) << device->name.toStdString();
            EXPECT_EQ(plan.depositCents, 200000) << device->name.toStdString();
        }
        // Later changes travel again: a note typed on A reaches everyone.
        setNotes(centre, centre.a);
        for (Device *device : centre.everyDevice())
            centre.sync(*device);
        for (Device *device : centre.everyDevice())
            EXPECT_EQ(studentRow(*device, centre.studentId).notes, kNotesOfA) << device->name.toStdString();
        const QStringList found = centre.disagreements();
        EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
    }
}

// A deletes the plan while B completes it; B gives its change up. B must hold
// the plan as the server's history makes it, not the status it set itself,
// also once the plan is restored later, and the student's time with it.
TEST(AcceptedChanges, UseServerOnAPlanGivesExactlyTheServersPlan)
{
    const struct {
        const char *name;
        std::function<void(Centre &, Device &)> complete;
    } ways[] = {
        {"payments call",
         [](Centre &c, Device &d) {
             SyncEnv::use(d);
             await(d.database->completeStudentPayment(c.studentId, planOf(c, d).id, true));
         }},
        {"plan editor",
         [](Centre &c, Device &d) {
             savePlan(c, d, [](SaveEnrollmentInput &p) { p.status = QStringLiteral("completed"); });
         }},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        Centre centre;
        centre.goOffline();
        deleteOrRestorePlan(centre, centre.a);
        way.complete(centre, centre.b);
        centre.goOnline();
        centre.sync(centre.a);
        centre.sync(centre.b);
        const auto refused = centre.refused(centre.b);
        ASSERT_FALSE(refused.empty());
        ASSERT_TRUE(centre.settle([](Device &, const db::OutboxEvent &) { return false; }));
        QStringList found = centre.disagreements();
        EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(planOf(centre, centre.b).status, QStringLiteral("active"));

        deleteOrRestorePlan(centre, centre.a);
        for (Device *device : centre.everyDevice())
            centre.sync(*device);
        found = centre.disagreements();
        EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(planOf(centre, centre.b).status, QStringLiteral("active"));
        EXPECT_EQ(studentRow(centre.b, centre.studentId).educationStatus, QStringLiteral("continuing"));
    }
}

// ---- random histories ----

// The student's live payments other than the deposit.
std::vector<db::Payment> otherPayments(Centre &centre, Device &device)
{
    SyncEnv::use(device);
    std::vector<db::Payment> out;
    for (const db::Payment &p : await(device.database->readStudentForm(centre.studentId)).payments)
        if (p.note != QStringLiteral("Kayıt sırasında alınan peşinat (Kapora)"))
            out.push_back(p);
    return out;
}

// One change, chosen by the generator, that the device's own rules may still
// refuse (a deposit above the price, a plan deleted here): a refused change
// leaves nothing behind, as in the program.
QString randomChange(Centre &centre, Device &device, std::mt19937 &rng)
{
    const int variant = int(rng() % 1000);
    if (studentRow(device, centre.studentId).deletedAt) {
        restoreStudent(centre, device);
        return QStringLiteral("restore");
    }
    const bool planLive = !planOf(centre, device).deletedAt;
    const unsigned pick = rng() % 20;
    if (!planLive && (pick == 5 || pick == 6 || pick == 9 || pick >= 12)) {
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
    case 12: {
        // The deposit payment corrected, as the payment dialog does.
        const qint64 amounts[] = {50000, 150000, 200000, 400000};
        if (!liveDeposit(centre, device))
            return QStringLiteral("no-deposit");
        setReceipt(centre, device, [&](UpdatePaymentInput &p) { p.amountCents = amounts[variant % 4]; });
        return QStringLiteral("deposit-%1").arg(amounts[variant % 4]);
    }
    case 13: {
        // The price, or the deposit, changed in the plan editor.
        const qint64 prices[] = {120000, 170000, 300000, 500000};
        if (variant % 3 == 0) {
            savePlan(centre, device, [&](SaveEnrollmentInput &p) { p.depositCents = prices[variant % 4] / 2; });
            return QStringLiteral("plan-deposit-%1").arg(prices[variant % 4] / 2);
        }
        savePlan(centre, device, [&](SaveEnrollmentInput &p) { p.totalPriceCents = prices[variant % 4]; });
        return QStringLiteral("price-%1").arg(prices[variant % 4]);
    }
    case 14:
    case 15: {
        // The payments closed from the student list, with or without the education.
        SyncEnv::use(device);
        const bool education = pick == 15;
        await(device.database->completeStudentPayment(centre.studentId, planOf(centre, device).id, education));
        return education ? QStringLiteral("complete-all") : QStringLiteral("complete-payments");
    }
    case 16: {
        const bool completed = planOf(centre, device).status == QLatin1String("completed");
        savePlan(centre, device, [&](SaveEnrollmentInput &p) {
            p.status = completed ? QStringLiteral("active") : QStringLiteral("completed");
        });
        return completed ? QStringLiteral("plan-active") : QStringLiteral("plan-completed");
    }
    case 17:
        // The deposit taken off in the plan editor: its payment is deleted, and a
        // later deposit there is a new payment (two devices may each add one).
        savePlan(centre, device, [](SaveEnrollmentInput &p) { p.depositCents = 0; });
        return QStringLiteral("plan-no-deposit");
    case 18: {
        const auto payments = otherPayments(centre, device);
        if (payments.empty()) {
            addPayment(centre, device, variant);
            return QStringLiteral("payment");
        }
        editPaymentRow(device, payments.at(variant % payments.size()), [&](UpdatePaymentInput &p) {
            p.receiptNo = QStringLiteral("%1-%2").arg(device.name).arg(variant);
            p.amountCents += 100;
        });
        return QStringLiteral("edit-payment");
    }
    case 19:
        markAttendance(centre, device, variant);
        return QStringLiteral("attendance");
    default:
        editField(centre, device, variant);
        return QStringLiteral("edit");
    }
}

// The change, or the sentence the device's own rules refused it with.
QString tryRandomChange(Centre &centre, Device &device, std::mt19937 &rng)
{
    try {
        return randomChange(centre, device, rng);
    } catch (const AppError &error) {
        return QStringLiteral("refused(%1)").arg(error.message());
    }
}

// Whether every device synchronises once more without an error.
QStringList failingDevices(Centre &centre)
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

// Three installations change the student offline, one after another, with
// restarts on the way; then all come back and every refused change is decided
// at random. Gives what went wrong, empty when every device ends as the oracle.
QStringList runHistory(Centre &centre, std::uint32_t seed, QStringList &story)
{
    std::mt19937 rng(seed * 2654435761u);
    centre.newStudent();
    centre.goOffline();
    for (int step = 0; step < 2; ++step)
        for (Device *device : centre.writers) {
            const int changes = int(rng() % 3);
            for (int i = 0; i < changes; ++i)
                story << device->name + QLatin1Char(':') + tryRandomChange(centre, *device, rng);
            if (rng() % 4 == 0) {
                centre.goOnline();
                centre.restart(*device);
                centre.goOffline();
                story << device->name + QStringLiteral(":restart");
            }
        }
    centre.goOnline();
    QStringList found;
    bool settled = false;
    try {
        settled = centre.settle(
            [&](Device &device, const db::OutboxEvent &event) {
                const bool keep = rng() % 2 == 0;
                story << device.name + (keep ? QStringLiteral(":keep:") : QStringLiteral(":server:")) + event.eventType;
                return keep;
            },
            [&] { return rng() % 8 == 0; });
    } catch (const std::exception &error) {
        found << QStringLiteral("a synchronisation or a decision failed: ") + QString::fromUtf8(error.what());
    }
    if (found.isEmpty() && !settled)
        found << QStringLiteral("never settled");
    found << failingDevices(centre);
    if (found.isEmpty())
        found << centre.disagreements();
    return found;
}

// Random histories in shards: each ctest entry runs one shard of the seeds
// (KAVRION_CONVERGENCE_SHARD of KAVRION_CONVERGENCE_SHARDS), so the histories
// spread over the cores. KAVRION_CONVERGENCE_SEEDS sets how many histories all
// shards together run; without the variables the test runs a few. A shard's
// histories follow each other on one centre, each about a student of its own
// (set-up is most of a history's cost); a failure prints its whole story, and
// KAVRION_CONVERGENCE_ONLY runs just that seed of the shard again.
TEST(RandomConvergence, HistoriesOfThreeDevicesEndAsTheOracle)
{
    const int seeds = qEnvironmentVariableIsSet("KAVRION_CONVERGENCE_SEEDS")
                          ? qEnvironmentVariableIntValue("KAVRION_CONVERGENCE_SEEDS")
                          : 24;
    const int shards = std::max(1, qEnvironmentVariableIntValue("KAVRION_CONVERGENCE_SHARDS"));
    const int shard = qEnvironmentVariableIntValue("KAVRION_CONVERGENCE_SHARD");
    int run = 0;
    int disagreeing = 0;
    auto centre = std::make_unique<Centre>(3);
    const int only = qEnvironmentVariableIntValue("KAVRION_CONVERGENCE_ONLY");
    for (int seed = 1 + shard; seed <= seeds; seed += shards) {
        if (only && seed != only)
            continue;
        ++run;
        QStringList story;
        QStringList found;
        try {
            found = runHistory(*centre, std::uint32_t(seed), story);
        } catch (const std::exception &error) {
            found << QStringLiteral("the history stopped: ") + QString::fromUtf8(error.what());
        }
        if (!found.isEmpty()) {
            // The next history starts on a new centre, so one failure is counted once.
            centre = std::make_unique<Centre>(3);
            ++disagreeing;
            ADD_FAILURE() << "seed " << seed << " (" << story.join(QLatin1Char(' ')).toStdString() << "):\n"
                          << found.join(QLatin1Char('\n')).toStdString();
        }
    }
    std::cout << "[ convergence ] " << disagreeing << " of " << run << " histories disagreed\n";
    EXPECT_EQ(disagreeing, 0);
}
