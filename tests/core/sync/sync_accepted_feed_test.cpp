// Whatever the server accepted reaches every device as the server holds it,
// through the real pull: this device's own rules (lengths, policy bounds,
// references, unique codes) never refuse a pulled change or stop the changes
// after it.
#include "two_branches.h"

#include "support/student_sync_helpers.h"

#include <QRegularExpression>

using namespace kav;
using namespace kav::test;

namespace {

QString text(Device &device, const QString &sql, const QString &id)
{
    return await(device.database->executor().run([sql, id](db::Connection &c) {
        const auto value = c.scalar(sql, {id});
        return value ? db::FieldReader<std::optional<QString>>::read(*value).value_or(QStringLiteral("null"))
                     : QStringLiteral("none");
    }));
}

qint64 schools(Device &device)
{
    return await(device.database->executor().run(
        [](db::Connection &c) { return c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM schools")); }));
}

} // namespace

// Two devices each made a branch "ANK" offline; the server took both, the later
// with a code of its own. Every page
// carries the directory with both: every device takes it, the later changes
// still arrive, and all end with the same codes.
TEST(AcceptedFeed, ABranchCodeMadeOnTwoDevicesReachesEveryDevice)
{
    SyncEnv env;
    addSuperadmin(env);
    Device &a = env.addDevice(QStringLiteral("a"));
    Device &b = env.addDevice(QStringLiteral("b"));
    Device &c = env.addDevice(QStringLiteral("c"));
    for (Device *device : {&a, &b, &c})
        env.signIn(*device, kAdminEmail);

    SyncEnv::use(a);
    SaveBranchInput first;
    first.name = QStringLiteral("Ankara");
    first.code = QStringLiteral("ANK");
    await(a.database->saveBranch(first));
    EXPECT_EQ(syncError(a), QString());

    SyncEnv::use(b); // b has not pulled a's branch yet
    SaveBranchInput second;
    second.name = QStringLiteral("Ankara Yenimahalle");
    second.code = QStringLiteral("ank");
    await(b.database->saveBranch(second));
    EXPECT_EQ(syncError(b), QString());

    SyncEnv::use(a);
    SaveLookupInput school;
    school.name = QStringLiteral("Fen Lisesi");
    school.type = QStringLiteral("school");
    await(a.database->saveLookup(school));
    EXPECT_EQ(syncError(a), QString());
    EXPECT_EQ(syncError(c), QString());
    EXPECT_EQ(schools(c), 1) << "the change after the branches arrives";

    EXPECT_EQ(syncError(b), QString());
    EXPECT_EQ(syncError(c), QString()) << "and every later run goes through";
    const QStringList codes = branchNamesAndCodes(c);
    EXPECT_EQ(branchNamesAndCodes(a), codes);
    EXPECT_EQ(branchNamesAndCodes(b), codes);
    EXPECT_EQ(codes.filter(QRegularExpression(QStringLiteral("/ANK$"))).size(), 1) << codes.join(' ').toStdString();
    EXPECT_EQ(codes.filter(QRegularExpression(QStringLiteral("/ANK-"))).size(), 1) << codes.join(' ').toStdString();
}

// A school created inline in the central branch names that branch; a superadmin
// registers a branch-B student with it. Schools are every branch's: branch B's
// device gets the school, the student with it, the registration after it, and
// its user can go on saving the student.
TEST(AcceptedFeed, ASchoolMadeInAnotherBranchReachesTheBranchWithItsStudent)
{
    SyncEnv env;
    addBranchB(env);
    addSuperadmin(env);
    Device &x = env.addDevice(QStringLiteral("x"));
    Device &s = env.addDevice(QStringLiteral("s"));
    Device &y = env.addDevice(QStringLiteral("y"));
    env.signIn(x);
    env.signIn(s, kAdminEmail);
    env.signIn(y, kOtherEmail);

    SyncEnv::use(x);
    SaveLookupInput school;
    school.name = QStringLiteral("Yeni Okul");
    school.type = QStringLiteral("school");
    school.branchId = kCentral;
    const QString schoolId = await(x.database->saveLookup(school));
    EXPECT_EQ(syncError(x), QString());
    EXPECT_EQ(syncError(y), QString());
    EXPECT_EQ(syncError(s), QString());

    SyncEnv::use(s);
    StudentRegistrationDraft draft = sampleRegistration();
    draft.branchId = QString::fromStdString(kBranchB);
    draft.schoolId = schoolId;
    const QString studentId = await(s.database->registerStudentFull(draft));
    StudentRegistrationDraft later = sampleRegistration();
    later.branchId = QString::fromStdString(kBranchB);
    later.tc = QStringLiteral("10987654321");
    later.phone = QStringLiteral("+905320000001");
    later.firstName = QStringLiteral("Sonraki");
    const QString laterId = await(s.database->registerStudentFull(later));
    EXPECT_EQ(syncError(s), QString());

    EXPECT_EQ(syncError(y), QString());
    EXPECT_EQ(schools(y), 1) << "schools are every branch's";
    EXPECT_EQ(text(y, QStringLiteral("SELECT school_id FROM students WHERE id = ?"), studentId), schoolId);
    EXPECT_EQ(text(y, QStringLiteral("SELECT first_name FROM students WHERE id = ?"), laterId),
              QStringLiteral("Sonraki"));

    SyncEnv::use(y);
    changeStudentPhone(*y.database, studentId, QStringLiteral("+905329998877"));
    EXPECT_EQ(syncError(y), QString());
    EXPECT_EQ(waitingOutboxEvents(*y.database), 0);
    EXPECT_EQ(syncError(s), QString());
    EXPECT_EQ(storedStudent(*s.database, studentId).phone, QStringLiteral("+905329998877"));
    EXPECT_EQ(storedStudent(*s.database, studentId).schoolId, schoolId);
}

// A service whose education policy lies outside this device's bounds, and
// texts longer than its own forms allow: the server took them, so every device
// keeps them as they are, and the change after them arrives.
TEST(AcceptedFeed, ValuesBeyondThisDevicesBoundsArriveAsTheServerHoldsThem)
{
    SyncEnv env;
    addSuperadmin(env);
    devserver::User colleague;
    colleague.email = "uzun.ad@example.com";
    colleague.fullName = std::string(150, 'U');
    colleague.branchIds = {db::kCentralBranchId};
    insertStaffUser(*env.server, colleague, kSyncPassword);
    Device &d = env.addDevice(QStringLiteral("d"));
    env.signIn(d, kAdminEmail);

    const Json policy = {{"version", 1},
                         {"hours_per_day", 30},
                         {"payment_cycle", "hours"},
                         {"payment_every", 20},
                         {"warning_before", 4}};
    const std::string serviceId = toStd(newUuid());
    feedEvent(env, "service", serviceId, "service.created",
              {{"service_id", serviceId}, {"name", "Yoğun Kamp"}, {"education_policy", policy}});
    const std::string branchId = toStd(newUuid());
    feedEvent(env, "branch", branchId, "branch.created",
              {{"branch_id", branchId}, {"name", std::string(130, 'B')}, {"code", std::string(34, 'K')}});
    const std::string lookupId = toStd(newUuid());
    feedEvent(env, "school", lookupId, "school.created", {{"school_id", lookupId}, {"name", std::string(200, 'S')}});
    const std::string studentId = toStd(newUuid());
    const std::string planId = toStd(newUuid());
    feedEvent(env, "student", studentId, "student.registered",
              {{"student_id", studentId},
               {"branch_id", db::kCentralBranchId},
               {"first_name", std::string(90, 'F')},
               {"last_name", std::string(90, 'L')},
               {"tc", "123456789012"},
               {"guardians", Json::array({{{"id", toStd(newUuid())},
                                           {"first_name", std::string(80, 'G')},
                                           {"last_name", std::string(80, 'H')}}})},
               {"enrollments", Json::array({{{"id", planId},
                                             {"months", 1},
                                             {"monthly_days", Json::array({8})},
                                             {"service_id", serviceId},
                                             {"education_policy", policy}}})}});
    const std::string laterId = toStd(newUuid());
    feedEvent(env, "school", laterId, "school.created", {{"school_id", laterId}, {"name", "Sonraki Okul"}});

    EXPECT_EQ(syncError(d), QString());
    const struct {
        const char *sql;
        std::string id;
        QString expected;
    } stored[] = {
        {"SELECT education_policy FROM services WHERE id = ?", serviceId, jsonText(policy)},
        {"SELECT education_policy FROM enrollments WHERE id = ?", planId, jsonText(policy)},
        {"SELECT name FROM branches WHERE id = ?", branchId, QString(130, QLatin1Char('B'))},
        {"SELECT code FROM branches WHERE id = ?", branchId, QString(34, QLatin1Char('K'))},
        {"SELECT name FROM schools WHERE id = ?", lookupId, QString(200, QLatin1Char('S'))},
        {"SELECT first_name FROM students WHERE id = ?", studentId, QString(90, QLatin1Char('F'))},
        {"SELECT last_name FROM students WHERE id = ?", studentId, QString(90, QLatin1Char('L'))},
        {"SELECT tc FROM students WHERE id = ?", studentId, QStringLiteral("123456789012")},
        {"SELECT full_name FROM guardians WHERE student_id = ?", studentId,
         QString(80, QLatin1Char('G')) + QLatin1Char(' ') + QString(80, QLatin1Char('H'))},
        {"SELECT full_name FROM users WHERE email = ?", colleague.email, QString(150, QLatin1Char('U'))},
        {"SELECT name FROM schools WHERE id = ?", laterId, QStringLiteral("Sonraki Okul")},
    };
    for (const auto &row : stored)
        EXPECT_EQ(text(d, QString::fromLatin1(row.sql), fromStd(row.id)), row.expected) << row.sql;

    // This device's readers take the policy as it is.
    const int hours = await(d.database->executor().run([serviceId](db::Connection &c) {
        return db::ServicesTable().findById(c, fromStd(serviceId))->educationRules().hoursPerDay();
    }));
    EXPECT_EQ(hours, 30);
    EXPECT_EQ(syncError(d), QString());
}

// A registration the server took while it refused the service its plan names
// (the user lost the right to manage records while offline): the other device
// takes the plan with the service as the server holds it.
TEST(AcceptedFeed, APlanWhoseServiceTheServerRefusedReachesTheOtherDevice)
{
    SyncEnv env;
    Device &a = env.addDevice(QStringLiteral("a"));
    Device &b = env.addDevice(QStringLiteral("b"));
    env.signIn(a);
    env.signIn(b);
    SyncEnv::use(a);
    const QString serviceId = saveCentralService(*a.database);
    const QString studentId = await(a.database->registerStudentFull(familyRegistration(serviceId)));
    env.server->store().transaction([&](devserver::SqliteDb &db) {
        devserver::execute(db, "UPDATE users SET permissions = ? WHERE email = ?",
                           {Json({"student_create", "student_edit", "student_delete", "view_finance"}).dump(),
                            std::string(kSyncEmail)});
    });
    syncError(a); // the service is refused, the registration taken

    EXPECT_EQ(syncError(b), QString());
    EXPECT_EQ(text(b, QStringLiteral("SELECT service_id FROM enrollments WHERE student_id = ?"), studentId), serviceId);
    EXPECT_EQ(text(b, QStringLiteral("SELECT CAST(COUNT(*) AS TEXT) FROM services WHERE id = ?"), serviceId),
              QStringLiteral("0"));
}

namespace {

// Three devices of the central branch that all hold one registered student.
struct ThreeDevices {
    ThreeDevices()
        : a(env.addDevice(QStringLiteral("a")))
        , b(env.addDevice(QStringLiteral("b")))
        , c(env.addDevice(QStringLiteral("c")))
    {
        for (Device *device : {&a, &b, &c})
            env.signIn(*device);
        SyncEnv::use(a);
        studentId = await(a.database->registerStudentFull(sampleRegistration()));
    }
    void setPhoto(Device &device, char fill)
    {
        SyncEnv::use(device);
        const QByteArray bytes = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(512, fill);
        const QString path = writeFile(env.folder.filePath(device.name + QStringLiteral("/imported/p.jpg")), bytes);
        await(device.database->setLocalStudentPhoto(studentId, path));
    }
    // The pull of a run whose push went before the user's last save, or did not get through.
    void pullOnly(Device &device)
    {
        SyncEnv::use(device);
        await(device.service->pullChanges());
    }

    SyncEnv env;
    Device &a;
    Device &b;
    Device &c;
    QString studentId;
};

} // namespace

// A photo removal keeps the record's revision, so a waiting edit of the student
// will not conflict with it: the device applies it at once instead of holding
// it back for a conflict that never comes.
TEST(AcceptedFeed, APhotoRemovalReachesADeviceWithAWaitingEdit)
{
    ThreeDevices d;
    d.setPhoto(d.a, 'p');
    EXPECT_EQ(syncError(d.a), QString());
    EXPECT_EQ(syncError(d.b), QString());
    ASSERT_TRUE(storedStudent(*d.b.database, d.studentId).photoFilename.has_value());

    SyncEnv::use(d.a);
    await(d.a.database->setLocalStudentPhoto(d.studentId, std::nullopt));
    EXPECT_EQ(syncError(d.a), QString());

    SyncEnv::use(d.b);
    changeStudentPhone(*d.b.database, d.studentId, QStringLiteral("+905329998877"));
    d.pullOnly(d.b);
    EXPECT_EQ(syncError(d.b), QString());
    EXPECT_EQ(waitingOutboxEvents(*d.b.database), 0);
    EXPECT_EQ(syncError(d.c), QString());
    for (Device *device : {&d.a, &d.b, &d.c}) {
        SCOPED_TRACE(device->name.toStdString());
        EXPECT_FALSE(storedStudent(*device->database, d.studentId).photoFilename.has_value());
    }
    EXPECT_EQ(storedStudent(*d.c.database, d.studentId).phone, QStringLiteral("+905329998877"));
}

// A photo upload is never checked against a revision, so another device's edit
// pulled while it waits will not conflict with it: the edit is applied at once,
// and the user's next edit here is made on it, not on a record that lacks it.
TEST(AcceptedFeed, AnEditReachesADeviceWithAWaitingPhotoAndIsNotSetBack)
{
    ThreeDevices d;
    for (Device *device : {&d.a, &d.b, &d.c})
        EXPECT_EQ(syncError(*device), QString());

    d.setPhoto(d.b, 'q');
    SyncEnv::use(d.a);
    changeStudent(*d.a.database, d.studentId, [](UpdateStudentInput &in) { in.firstName = QStringLiteral("Elif"); });
    EXPECT_EQ(syncError(d.a), QString());

    d.pullOnly(d.b);
    EXPECT_EQ(storedStudent(*d.b.database, d.studentId).firstName, QStringLiteral("Elif"));
    SyncEnv::use(d.b);
    changeStudentPhone(*d.b.database, d.studentId, QStringLiteral("+905329998877"));
    EXPECT_EQ(syncError(d.b), QString());
    EXPECT_EQ(waitingOutboxEvents(*d.b.database), 0);

    EXPECT_EQ(syncError(d.a), QString());
    EXPECT_EQ(syncError(d.c), QString());
    for (Device *device : {&d.a, &d.b, &d.c}) {
        SCOPED_TRACE(device->name.toStdString());
        const db::Student student = storedStudent(*device->database, d.studentId);
        EXPECT_EQ(student.firstName, QStringLiteral("Elif"));
        EXPECT_EQ(student.phone, QStringLiteral("+905329998877"));
    }
}

namespace {

// The branch form saved with a new name and the code it shows.
void renameBranch(Device &device, const QString &id, const QString &name)
{
    SyncEnv::use(device);
    const db::Branche branch = await(device.database->executor().run(
        [id](db::Connection &c) { return db::BranchesTable().findById(c, id).value(); }));
    SaveBranchInput input;
    input.id = id;
    input.name = name;
    input.code = branch.code;
    input.phone = branch.phone;
    input.address = branch.address;
    input.isActive = branch.isActive;
    await(device.database->saveBranch(input));
}

} // namespace

// A branch is given a code while another device makes a branch with the same
// code, and a third renames the first branch offline. The server keeps the
// code with the branch that claimed it first and moves the later one, and
// refuses the stale rename; its device takes the server's branch, made again
// from the branch's history. Every device, the one that only pulls too, ends
// with every branch's last name and code, also after a later rename.
TEST(AcceptedFeed, BranchesWhoseCodesClashedEndAlikeOnEveryDevice)
{
    SyncEnv env;
    addSuperadmin(env);
    Device &a = env.addDevice(QStringLiteral("a"));
    Device &b = env.addDevice(QStringLiteral("b"));
    Device &c = env.addDevice(QStringLiteral("c"));
    Device &reader = env.addDevice(QStringLiteral("reader"));
    const std::vector<Device *> all{&a, &b, &c, &reader};
    for (Device *device : all)
        env.signIn(*device, kAdminEmail);
    SyncEnv::use(a);
    SaveBranchInput input;
    input.name = QStringLiteral("Ankara");
    input.code = QStringLiteral("ANK");
    const QString first = await(a.database->saveBranch(input));
    for (Device *device : all)
        EXPECT_EQ(syncError(*device), QString());

    // Offline on each device.
    input.id = first;
    input.code = QStringLiteral("IST");
    await(a.database->saveBranch(input));
    SyncEnv::use(b);
    SaveBranchInput second;
    second.name = QStringLiteral("İstanbul");
    second.code = QStringLiteral(" ist ");
    await(b.database->saveBranch(second));
    renameBranch(c, first, QStringLiteral("Ankara Kızılay"));

    for (Device *device : {&a, &b, &c})
        EXPECT_EQ(syncError(*device), QString());
    std::vector<db::OutboxEvent> refused;
    for (const db::OutboxEvent &event : outbox(c))
        if (!event.deliveredAt && event.lastError)
            refused.push_back(event);
    ASSERT_EQ(refused.size(), 1u);
    SyncEnv::use(c);
    await(c.database->resolveSyncConflict(refused.front(), false));
    for (Device *device : all)
        EXPECT_EQ(syncError(*device), QString());

    renameBranch(c, first, QStringLiteral("Ankara Çankaya"));
    for (int round = 0; round < 2; ++round)
        for (Device *device : all)
            EXPECT_EQ(syncError(*device), QString());
    const QStringList rows = branchNamesAndCodes(reader);
    EXPECT_EQ(rows.filter(QRegularExpression(QStringLiteral("=Ankara Çankaya/IST$"))).size(), 1)
        << rows.join(' ').toStdString();
    EXPECT_EQ(rows.filter(QStringLiteral("=İstanbul/IST-")).size(), 1) << rows.join(' ').toStdString();
    for (Device *device : {&a, &b, &c}) {
        EXPECT_EQ(branchNamesAndCodes(*device), rows) << device->name.toStdString();
        EXPECT_EQ(waitingOutboxEvents(*device->database), 0) << device->name.toStdString();
    }
}
