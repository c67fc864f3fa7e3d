// Two installations synchronising through one stand-in server.
#include "sync_test_env.h"

#include "support/student_sync_helpers.h"

#include <QCryptographicHash>
#include <QSet>

using namespace kav;
using namespace kav::test;

namespace {

const QString kDepositNote = QStringLiteral("Kayıt sırasında alınan peşinat (Kapora)");

// Every event id that left a device: push envelopes and photo requests.
QStringList sentEventIds(const SyncEnv &env)
{
    QStringList ids;
    for (const auto &r : env.server->requests()) {
        if (r.method == "POST" && r.path == "/api/v1/sync/push")
            ids << pushedIds(r);
        else if (r.path.rfind("/api/v1/students/", 0) == 0 && r.method == "POST")
            ids << QString::fromStdString(r.parts.at(0).content);
        else if (r.path.rfind("/api/v1/students/", 0) == 0 && r.method == "DELETE")
            ids << queryValue(r, QStringLiteral("event_id"));
    }
    return ids;
}

} // namespace

TEST(SyncDevices, ARegisteredStudentTravelsWholeAndAnEditComesBack)
{
    SyncEnv env;
    Device &a = env.addDevice(QStringLiteral("a"));
    Device &b = env.addDevice(QStringLiteral("b"));
    env.signIn(a);
    env.signIn(b);

    // Device A: a service, a student with guardians, a plan with a deposit, and a photo.
    env.use(a);
    const QString serviceId = saveCentralService(*a.database);
    const QString studentId = await(a.database->registerStudentFull(familyRegistration(serviceId)));
    const QByteArray photoBytes = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(2048, 'p');
    const QString photo =
        writeFile(env.folder.filePath(QStringLiteral("a/imported/") + newUuid() + ".jpg"), photoBytes);
    await(a.database->setLocalStudentPhoto(studentId, photo));
    // The server's form of the three changes comes back to A as well, not counted as
    // changes received.
    EXPECT_EQ(await(a.service->synchronize()), (SyncResult{3, 0, 0}));

    // Device B receives all of it, the photo verified into its own folder.
    env.use(b);
    EXPECT_EQ(await(b.service->synchronize()), (SyncResult{0, 0, 3}));
    const StudentForm form = await(b.database->readStudentForm(studentId));
    ASSERT_EQ(form.guardians.size(), 2u);
    ASSERT_EQ(form.enrollments.size(), 1u);
    EXPECT_EQ(form.enrollments[0].serviceId, serviceId);
    EXPECT_EQ(form.enrollments[0].totalPriceCents, 500000);
    EXPECT_EQ(form.enrollments[0].depositCents, 100000);
    ASSERT_EQ(form.payments.size(), 1u);
    EXPECT_EQ(form.payments[0].note, kDepositNote);
    EXPECT_EQ(form.payments[0].amountCents, 100000);
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(photoBytes, QCryptographicHash::Sha256).toHex());
    const QString expectedPhoto = QDir(b.photoFolder).filePath(studentId + QLatin1Char('-') + digest + ".png");
    const auto studentOnB = await(b.database->executor().run(
        [studentId](db::Connection &c) { return db::StudentsTable().findById(c, studentId); }));
    ASSERT_TRUE(studentOnB.has_value());
    EXPECT_EQ(studentOnB->firstName, QStringLiteral("Zeynep"));
    EXPECT_EQ(studentOnB->photoFilename, expectedPhoto);
    EXPECT_EQ(readFile(expectedPhoto), photoBytes);
    EXPECT_TRUE(await(b.database->pendingMediaJobs()).empty());

    // Device B edits the deposit payment; device A gets the edit.
    const db::Payment deposit = form.payments[0];
    UpdatePaymentInput edit;
    edit.id = deposit.id;
    edit.amountCents = 120000;
    edit.method = QStringLiteral("card");
    edit.note = kDepositNote;
    edit.paidAt = deposit.paidAt;
    edit.receiptNo = QStringLiteral("B-7");
    await(b.database->updatePayment(edit));
    EXPECT_EQ(await(b.service->synchronize()), (SyncResult{1, 0, 0}));
    env.use(a);
    EXPECT_EQ(await(a.service->synchronize()), (SyncResult{0, 0, 1}));
    const StudentForm back = await(a.database->readStudentForm(studentId));
    ASSERT_EQ(back.payments.size(), 1u);
    EXPECT_EQ(back.payments[0].amountCents, 120000);
    EXPECT_EQ(back.payments[0].method, QStringLiteral("card"));
    EXPECT_EQ(back.payments[0].receiptNo, QStringLiteral("B-7"));
    EXPECT_EQ(back.enrollments[0].depositCents, 120000);
    // The uploading device keeps the file it sent and downloads no copy of it.
    EXPECT_EQ(await(a.database->executor().run([studentId](db::Connection &c) {
                  return db::StudentsTable().findById(c, studentId);
              }))->photoFilename,
              photo);
    EXPECT_TRUE(QDir(a.photoFolder).entryList(QDir::Files).isEmpty());

    // Nothing was pushed twice, and a further round sends nothing at all.
    const QStringList sent = sentEventIds(env);
    EXPECT_EQ(sent.size(), 4);
    EXPECT_EQ(QSet<QString>(sent.begin(), sent.end()).size(), sent.size());
    EXPECT_EQ(await(a.service->synchronize()), (SyncResult{0, 0, 0}));
    env.use(b);
    EXPECT_EQ(await(b.service->synchronize()), (SyncResult{0, 0, 0}));
    EXPECT_EQ(sentEventIds(env), sent);
}

TEST(SyncDevices, AFeedOfManyEventsArrivesInPagesBehindTheCursor)
{
    SyncEnv env;
    Device &a = env.addDevice(QStringLiteral("a"));
    Device &b = env.addDevice(QStringLiteral("b"));
    env.signIn(a);
    env.signIn(b);
    for (int i = 0; i < 1200; ++i)
        queueSchool(b, env.userId, i);
    EXPECT_EQ(await(b.service->synchronize()), (SyncResult{1200, 0, 0}));
    EXPECT_EQ(env.requests("POST", "/api/v1/sync/push").size(), 12u);

    env.use(a);
    env.server->clearRequests();
    EXPECT_EQ(await(a.service->synchronize()), (SyncResult{0, 0, 1200}));
    const auto pulls = env.requests("GET", "/api/v1/sync/pull");
    ASSERT_EQ(pulls.size(), 3u);
    EXPECT_TRUE(queryValue(pulls[0], QStringLiteral("after")).isEmpty());
    // The stand-in's cursors are standard base64: their "+", "/" and "=" survive the query.
    const QString key = QStringLiteral("kavrion.sync.cursor.") + env.userId + QStringLiteral(".907e18211db6fb45");
    const std::optional<QString> cursor = await(a.store->read(key));
    ASSERT_TRUE(cursor.has_value());
    EXPECT_TRUE(cursor->contains(QLatin1Char('+')));
    for (const auto &r : pulls)
        EXPECT_EQ(r.status, 200);
    EXPECT_EQ(await(a.database->executor().run(
                  [](db::Connection &c) { return c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM schools")); })),
              1200);

    // The next run asks only for what came after the stored cursor.
    EXPECT_EQ(await(a.service->synchronize()), (SyncResult{0, 0, 0}));
    const auto next = env.requests("GET", "/api/v1/sync/pull");
    ASSERT_EQ(next.size(), 4u);
    EXPECT_EQ(queryValue(next[3], QStringLiteral("after")), *cursor);
}

TEST(SyncDevices, ASyncThatBringsNothingNewAnnouncesNoTable)
{
    SyncEnv env;
    Device &a = env.addDevice(QStringLiteral("a"));
    Device &b = env.addDevice(QStringLiteral("b"));
    env.signIn(a);
    env.signIn(b);
    env.use(a);
    const QString serviceId = saveCentralService(*a.database);
    await(a.database->registerStudentFull(familyRegistration(serviceId)));
    await(a.service->synchronize());
    env.use(b);
    await(b.service->synchronize());

    // Each device runs again: its refreshed session, the directory and the feed bring
    // nothing, so no watched query has a reason to read again.
    for (Device *device : {&a, &b}) {
        env.use(*device);
        QStringList announced;
        const auto connection = QObject::connect(
            &device->database->executor(), &db::DatabaseExecutor::tablesChanged,
            [&announced](const QSet<QString> &tables) { announced << QStringList(tables.begin(), tables.end()); });
        EXPECT_EQ(await(device->service->synchronize()), (SyncResult{0, 0, 0}));
        drainEvents();
        QObject::disconnect(connection);
        EXPECT_EQ(announced.join(QLatin1Char(' ')).toStdString(), "") << device->name.toStdString();
    }
}
