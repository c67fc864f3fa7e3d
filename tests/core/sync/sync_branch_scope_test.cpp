// Staff of two branches synchronising through one stand-in: a staff user's day in
// their branch goes through whole, the other branch's device sees nothing of it,
// and a change the server refuses is kept apart while the rest synchronises.
#include "two_branches.h"

#include "support/student_sync_helpers.h"

using namespace kav;
using namespace kav::test;

namespace {

// The user's rights on the server from now on.
void setPermissions(SyncEnv &env, const char *email, const std::vector<std::string> &permissions)
{
    env.server->store().transaction([&](devserver::SqliteDb &db) {
        devserver::execute(db, "UPDATE users SET permissions = ? WHERE email = ?",
                           {Json(permissions).dump(), std::string(email)});
    });
}

// Rows of the branch data tables on the device and the server events it keeps (its
// branch's own and the reference data every branch shares aside), by table.
std::map<QString, qint64> branchRows(Device &device)
{
    return await(device.database->executor().run([](db::Connection &c) {
        std::map<QString, qint64> rows;
        for (const char *from :
             {"students", "guardians", "enrollments", "payments", "attendance", "sync_media_jobs",
              "sync_remote_events WHERE aggregate_type NOT IN ('branch', 'school', 'profession', 'service')"})
            rows[QString::fromLatin1(from)] =
                c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QString::fromLatin1(from)));
        return rows;
    }));
}

QStringList userEmails(Device &device)
{
    return await(device.database->executor().run([](db::Connection &c) {
        QStringList emails;
        db::Statement st = c.prepare(QStringLiteral("SELECT email FROM users ORDER BY email"));
        while (st.step())
            emails << st.text(0);
        return emails;
    }));
}

// The outbox events not delivered, with their last errors.
std::map<QString, QString> undelivered(Device &device)
{
    std::map<QString, QString> out;
    for (const auto &event : outbox(device))
        if (!event.deliveredAt)
            out[event.eventType] = event.lastError.value_or(QStringLiteral("(none)"));
    return out;
}

} // namespace

TEST(SyncBranchScope, AStaffUsersDayGoesThroughAndTheOtherBranchSeesNothingOfIt)
{
    SyncEnv env;
    addBranchB(env);
    addSuperadmin(env);
    Device &a = env.addDevice(QStringLiteral("a"));
    Device &b = env.addDevice(QStringLiteral("b"));
    Device &admin = env.addDevice(QStringLiteral("admin"));
    env.signIn(a);
    env.signIn(b, kOtherEmail);
    env.signIn(admin, kAdminEmail);

    // The staff user of the central branch: a registration with a photo, a payment, a mark,
    // and the student deleted at the end of the day.
    env.use(a);
    const QString serviceId = saveCentralService(*a.database);
    const QString studentId = await(a.database->registerStudentFull(familyRegistration(serviceId)));
    const QString photo = writeFile(env.folder.filePath(QStringLiteral("a/pick/portrait.png")),
                                    QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(1024, 'p'));
    await(a.database->setLocalStudentPhoto(studentId, photo));
    const QString planId = await(a.database->readStudentForm(studentId)).enrollments.at(0).id;
    AddPaymentInput payment;
    payment.amountCents = 50000;
    payment.enrollmentId = planId;
    payment.method = QStringLiteral("cash");
    payment.paidAt = QDateTime(QDate(2025, 10, 1), QTime(12, 0), Qt::UTC);
    payment.studentId = studentId;
    await(a.database->addPayment(payment));
    await(a.database->markAttendance({QDateTime(QDate(2025, 9, 16), QTime(10, 0)), planId, 2, studentId}));
    await(a.database->deleteStudent(studentId));
    EXPECT_EQ(await(a.service->synchronize()).failed, 0);
    EXPECT_EQ(undelivered(a), (std::map<QString, QString>{}));

    // A superadmin restores the student; the staff user's device gets it back.
    env.use(admin);
    await(admin.service->synchronize());
    await(admin.database->restoreDeletedRecord(studentId, QStringLiteral("student")));
    EXPECT_EQ(await(admin.service->synchronize()).failed, 0);
    EXPECT_EQ(undelivered(admin), (std::map<QString, QString>{}));
    env.use(a);
    EXPECT_EQ(await(a.service->synchronize()), (SyncResult{0, 0, 1}));
    EXPECT_FALSE(storedStudent(*a.database, studentId).deletedAt.has_value());

    // The other branch's device: its branch, its colleague, the service every branch
    // shares, and nothing of the day.
    env.use(b);
    EXPECT_EQ(await(b.service->synchronize()), (SyncResult{0, 0, 2}));
    EXPECT_EQ(await(b.database->executor().run([serviceId](db::Connection &c) {
                  return c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM services WHERE id = ?"), {serviceId});
              })),
              1);
    for (const auto &[table, rows] : branchRows(b))
        EXPECT_EQ(rows, 0) << table.toStdString();
    EXPECT_FALSE(QDir(b.photoFolder).exists() && !QDir(b.photoFolder).isEmpty());
    EXPECT_EQ(userEmails(b), QStringList{QString::fromLatin1(kOtherEmail)});
}

// The device under test, signed in as the sync user, and a colleague's device of the branch.
class SyncBranchScopeColleague : public ::testing::Test {
protected:
    SyncBranchScopeColleague()
    {
        env.addStaffUser("ece.kaya@example.com", "Ece Kaya");
        env.signIn(a);
        env.signIn(other, "ece.kaya@example.com");
    }

    SyncEnv env;
    Device &a = env.addDevice(QStringLiteral("a"));
    Device &other = env.addDevice(QStringLiteral("other"));
};

TEST_F(SyncBranchScopeColleague, ARefusedChangeIsKeptApartAndTheRestSynchronises)
{
    auto registration = [](const char *tc, const char *phone) {
        StudentRegistrationDraft draft = sampleRegistration();
        draft.tc = QString::fromLatin1(tc);
        draft.phone = QString::fromLatin1(phone);
        return draft;
    };

    env.use(a);
    const QString deleted = await(a.database->registerStudentFull(registration("12345678901", "+905321112233")));
    const QString shared = await(a.database->registerStudentFull(registration("12345678902", "+905321112234")));
    EXPECT_EQ(await(a.service->synchronize()).failed, 0);
    // Waiting: a deletion, then a registration. The right to delete goes meanwhile.
    await(a.database->deleteStudent(deleted));
    const QString later = await(a.database->registerStudentFull(registration("12345678903", "+905321112235")));
    setPermissions(env, kSyncEmail, {"student_create", "student_edit", "view_finance"});
    // A colleague's change, for the pull.
    env.use(other);
    EXPECT_EQ(await(other.service->synchronize()).failed, 0);
    changeStudentPhone(*other.database, shared, QStringLiteral("+905321110000"));
    EXPECT_EQ(await(other.service->synchronize()).failed, 0);

    // The refused deletion is counted once and waits with the server's sentence; the
    // registration is delivered and the colleague's change pulled.
    env.use(a);
    EXPECT_EQ(await(a.service->synchronize()), (SyncResult{1, 1, 1}));
    EXPECT_EQ(undelivered(a), (std::map<QString, QString>{
                                  {QStringLiteral("student.deleted"), QString::fromUtf8(devserver::kNoRightReason)}}));
    EXPECT_EQ(storedStudent(*a.database, shared).phone, QStringLiteral("+905321110000"));

    // Later runs go on past it.
    env.use(other);
    EXPECT_EQ(await(other.service->synchronize()).failed, 0);
    changeStudentPhone(*other.database, later, QStringLiteral("+905321110001"));
    EXPECT_EQ(await(other.service->synchronize()).failed, 0);
    env.use(a);
    EXPECT_EQ(await(a.service->synchronize()), (SyncResult{0, 1, 1}));
    EXPECT_EQ(storedStudent(*a.database, later).phone, QStringLiteral("+905321110001"));
}

// Offline, the staff device registers a student, the user loses the right to register on
// the server, and the device takes a payment for that student. The server refuses the
// registration, and with it the payment of a student no device was ever sent: the
// colleague's device never holds it, and the device's later payment still reaches it.
TEST_F(SyncBranchScopeColleague, APaymentForARegistrationTheServerRefusedReachesNoDevice)
{
    auto pay = [this](const QString &studentId) {
        AddPaymentInput payment;
        payment.amountCents = 50000;
        payment.enrollmentId = await(a.database->readStudentForm(studentId)).enrollments.at(0).id;
        payment.method = QStringLiteral("cash");
        payment.paidAt = QDateTime(QDate(2025, 10, 1), QTime(12, 0), Qt::UTC);
        payment.studentId = studentId;
        return await(a.database->addPayment(payment));
    };
    auto rows = [](Device &device, const QString &sql, const QString &id) {
        return await(
            device.database->executor().run([sql, id](db::Connection &c) { return c.scalarInteger(sql, {id}); }));
    };

    env.use(a);
    const QString serviceId = saveCentralService(*a.database);
    const QString held = await(a.database->registerStudentFull(familyRegistration(serviceId)));
    EXPECT_EQ(await(a.service->synchronize()).failed, 0);
    StudentRegistrationDraft draft = familyRegistration(serviceId);
    draft.tc = QStringLiteral("12345678902");
    draft.phone = QStringLiteral("+905321112234");
    const QString lost = await(a.database->registerStudentFull(draft));
    setPermissions(env, kSyncEmail, {"student_edit", "view_finance"});
    const QString lostPayment = pay(lost);
    EXPECT_EQ(await(a.service->synchronize()).failed, 2);
    EXPECT_EQ(undelivered(a), (std::map<QString, QString>{
                                  {QStringLiteral("student.registered"), QString::fromUtf8(devserver::kNoRightReason)},
                                  {QStringLiteral("payment.created"), QStringLiteral("Öğrenci bulunamadı.")}}));

    env.use(other);
    EXPECT_EQ(await(other.service->synchronize()).failed, 0);
    EXPECT_EQ(rows(other, QStringLiteral("SELECT COUNT(*) FROM payments WHERE id = ?"), lostPayment), 0);
    EXPECT_EQ(rows(other, QStringLiteral("SELECT COUNT(*) FROM payments WHERE student_id = ?"), lost), 0);

    env.use(a);
    const QString laterPayment = pay(held);
    EXPECT_EQ(await(a.service->synchronize()).failed, 2);
    env.use(other);
    EXPECT_EQ(await(other.service->synchronize()).failed, 0);
    EXPECT_EQ(rows(other, QStringLiteral("SELECT COUNT(*) FROM payments WHERE id = ?"), laterPayment), 1);
    EXPECT_EQ(rows(other, QStringLiteral("SELECT COUNT(*) FROM payments WHERE student_id = ?"), lost), 0);
}
