// Two installations change one student while the server is out of reach: the
// change that arrives second is refused, waits for the user's decision, and
// either decision leaves both installations with the same record.
#include "sync_test_env.h"

#include "support/student_sync_helpers.h"

using namespace kav;
using namespace kav::test;

namespace {

constexpr const char *kSecondEmail = "ece.kara@example.com";
const QString kPhoneOfA = QStringLiteral("+905320000001");
const QString kPhoneOfB = QStringLiteral("+905320000002");
const QString kGuardianPhone = QStringLiteral("+905329998877");

// One row as column name and stored value ("NULL" for NULL), in column order.
using StoredRow = std::vector<std::pair<QString, QString>>;

StoredRow storedRow(Device &device, const QString &table, const QString &id)
{
    return await(device.database->executor().run([table, id](db::Connection &c) {
        StoredRow row;
        db::Statement st = c.prepare(QStringLiteral("SELECT * FROM \"%1\" WHERE id = ?").arg(table), {id});
        if (st.step())
            for (int i = 0; i < st.columnCount(); ++i)
                row.emplace_back(st.columnName(i), st.isNull(i) ? QStringLiteral("NULL") : st.text(i));
        return row;
    }));
}

void expectSameRows(Device &a, Device &b, const QString &table, const QString &id)
{
    const StoredRow onA = storedRow(a, table, id);
    const StoredRow onB = storedRow(b, table, id);
    ASSERT_FALSE(onA.empty()) << table.toStdString();
    ASSERT_EQ(onA.size(), onB.size());
    for (size_t i = 0; i < onA.size(); ++i)
        EXPECT_EQ(onA[i].second, onB[i].second) << table.toStdString() << "." << onA[i].first.toStdString();
}

QString column(Device &device, const QString &table, const QString &id, const QString &name)
{
    for (const auto &[key, value] : storedRow(device, table, id))
        if (key == name)
            return value;
    return QStringLiteral("<no column>");
}

StudentRegistrationDraft registration()
{
    StudentRegistrationDraft draft = sampleRegistration();
    GuardianDraft mother;
    mother.relation = QStringLiteral("mother");
    mother.firstName = QStringLiteral("Ayşe");
    mother.lastName = QStringLiteral("Yıldız");
    mother.phone = QStringLiteral("+905321234567");
    draft.guardians = {mother};
    return draft;
}

// A third installation registers the student (and then corrects the mother's
// phone), so that both devices under test hold the record only from the server.
class DeviceConflictTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.addStaffUser(kSecondEmail, "Ece Kara");
        env.signIn(seed);
        studentId = await(seed.database->registerStudentFull(registration()));
        const db::Guardian mother = await(seed.database->readStudentForm(studentId)).guardians.at(0);
        guardianId = mother.id;
        SaveGuardianInput correction;
        correction.id = mother.id;
        correction.studentId = studentId;
        correction.relation = mother.relation;
        correction.status = mother.status;
        correction.firstName = mother.firstName.value_or(QString());
        correction.lastName = mother.lastName;
        correction.phone = kGuardianPhone;
        await(seed.database->saveGuardian(correction));
        EXPECT_EQ(await(seed.service->synchronize()).delivered, 2);

        env.signIn(a);
        EXPECT_EQ(await(a.service->synchronize()), (SyncResult{0, 0, 2}));
        env.signIn(b, kSecondEmail);
        EXPECT_EQ(await(b.service->synchronize()), (SyncResult{0, 0, 2}));
    }

    void changePhone(Device &device, const QString &phone)
    {
        SyncEnv::use(device);
        changeStudentPhone(*device.database, studentId, phone);
    }

    SyncResult synchronize(Device &device)
    {
        SyncEnv::use(device);
        return await(device.service->synchronize());
    }

    QString phoneOn(Device &device)
    {
        return column(device, QStringLiteral("students"), studentId, QStringLiteral("phone"));
    }

    // Both change the student's phone while the stand-in cannot be reached, then
    // A gets through first; B's change is refused and waits. Gives B's event.
    db::OutboxEvent conflictingChanges()
    {
        env.server->setFault("GET", "/api/v1/auth/me", {.dropConnection = true});
        changePhone(a, kPhoneOfA);
        changePhone(b, kPhoneOfB);
        EXPECT_ANY_THROW(synchronize(a));
        EXPECT_ANY_THROW(synchronize(b));
        env.server->clearFaults();

        // A's own change comes back with the pull, as the server keeps it, and is not
        // counted as a change received.
        EXPECT_EQ(synchronize(a), (SyncResult{1, 0, 0}));
        EXPECT_EQ(synchronize(b), (SyncResult{0, 1, 1}));
        std::vector<db::OutboxEvent> mine;
        for (const db::OutboxEvent &event : outbox(b))
            if (event.eventType == QLatin1String("student.updated"))
                mine.push_back(event);
        EXPECT_EQ(mine.size(), 1u);
        return mine.at(0);
    }

    SyncEnv env;
    Device &seed = env.addDevice(QStringLiteral("seed"));
    Device &a = env.addDevice(QStringLiteral("a"));
    Device &b = env.addDevice(QStringLiteral("b"));
    QString studentId;
    QString guardianId;
};

} // namespace

TEST_F(DeviceConflictTest, TheSecondChangeIsRefusedAndWaitsWhileTheServersChangeIsHeldBack)
{
    const db::OutboxEvent refused = conflictingChanges();

    // B: the change waits with the stand-in's reason, for the log's "İnceleme Gerekli".
    EXPECT_FALSE(refused.deliveredAt.has_value());
    EXPECT_EQ(refused.lastError, QString::fromUtf8(devserver::kConflictReason));
    EXPECT_EQ(refused.attemptCount, 1);
    SyncEnv::use(b);
    EXPECT_FALSE(await(b.database->isEventResolved(refused.id)));
    ASSERT_EQ(await(b.database->pendingEvents()).size(), 1u);

    // A's change reached B, is kept in B's server history and held back from its row.
    EXPECT_EQ(phoneOn(b), kPhoneOfB);
    const std::vector<Json> history = await(b.database->remoteHistory(QStringLiteral("student"), studentId));
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history.back()["event_type"], "student.updated");
    EXPECT_EQ(history.back()["payload"]["phone"], toStd(kPhoneOfA));
    EXPECT_EQ(history.back()["payload"]["_revision"], 2);
    EXPECT_EQ(phoneOn(a), kPhoneOfA);

    // Offered again, it is refused again and nothing moves until the user decides.
    EXPECT_EQ(synchronize(b), (SyncResult{0, 1, 0}));
    EXPECT_EQ(outboxEvent(b, refused.id).attemptCount, 2);
    EXPECT_EQ(phoneOn(b), kPhoneOfB);
    EXPECT_EQ(synchronize(a), (SyncResult{0, 0, 0}));
    EXPECT_EQ(phoneOn(a), kPhoneOfA);
}

namespace {

struct Decision {
    const char *name;
    bool keepLocal;
    // Whose phone both devices end with.
    bool secondDevicesValue;
};

class DeviceDecisionTest : public DeviceConflictTest, public ::testing::WithParamInterface<Decision> {};

} // namespace

TEST_P(DeviceDecisionTest, BothDevicesEndWithTheSameRecordAndNothingWaiting)
{
    const Decision decision = GetParam();
    const db::OutboxEvent refused = conflictingChanges();

    // The sync log's choice on B (it synchronises itself after "keep local"),
    // then both devices synchronise.
    SyncEnv::use(b);
    await(b.database->resolveSyncConflict(refused, decision.keepLocal));
    synchronize(b);
    synchronize(a);
    synchronize(b);

    const QString expected = decision.secondDevicesValue ? kPhoneOfB : kPhoneOfA;
    EXPECT_EQ(phoneOn(a), expected);
    EXPECT_EQ(phoneOn(b), expected);
    expectSameRows(a, b, QStringLiteral("students"), studentId);
    // The mother's corrected phone survives the decision on both.
    EXPECT_EQ(column(b, QStringLiteral("guardians"), guardianId, QStringLiteral("phone")), kGuardianPhone);
    expectSameRows(a, b, QStringLiteral("guardians"), guardianId);
    EXPECT_EQ(waitingOutboxEvents(*a.database), 0);
    EXPECT_EQ(waitingOutboxEvents(*b.database), 0);
    EXPECT_EQ(await(b.database->isEventResolved(refused.id)), true);

    // Settled: further rounds send and change nothing.
    EXPECT_EQ(synchronize(a), (SyncResult{0, 0, 0}));
    EXPECT_EQ(synchronize(b), (SyncResult{0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Decisions, DeviceDecisionTest,
                         ::testing::Values(Decision{"KeepLocal", true, true}, Decision{"UseServer", false, false}),
                         [](const ::testing::TestParamInfo<Decision> &info) { return std::string(info.param.name); });

// The stand-in keeps a record's revision for a photo, which no base revision
// counts: the change that follows a photo is not taken for a stale one.
TEST_F(DeviceConflictTest, APhotoAndALaterChangeOfTheStudentBothLeaveWithoutAConflict)
{
    SyncEnv::use(a);
    const QByteArray bytes = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(1024, 'a');
    const QString photo = writeFile(env.folder.filePath(QStringLiteral("a/imported/photo.png")), bytes);
    await(a.database->setLocalStudentPhoto(studentId, photo));
    changePhone(a, kPhoneOfA);
    EXPECT_EQ(synchronize(a), (SyncResult{2, 0, 0}));
    for (const db::OutboxEvent &event : outbox(a))
        EXPECT_FALSE(event.lastError.has_value()) << event.eventType.toStdString();

    // The uploading device keeps the one file it sent; B downloads its own copy.
    EXPECT_EQ(column(a, QStringLiteral("students"), studentId, QStringLiteral("photo_filename")), photo);
    EXPECT_TRUE(QDir(a.photoFolder).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(synchronize(b), (SyncResult{0, 0, 2}));
    EXPECT_EQ(phoneOn(b), kPhoneOfA);
    EXPECT_EQ(readFile(column(b, QStringLiteral("students"), studentId, QStringLiteral("photo_filename"))), bytes);
}

// A run pushes again while its pushes deliver, and offers the refused changes
// again each time; each counts once.
TEST_F(DeviceConflictTest, ARunCountsEachRefusedChangeOnce)
{
    env.server->setFault("GET", "/api/v1/auth/me", {.dropConnection = true});
    changePhone(a, kPhoneOfA);
    for (int i = 0; i < 3; ++i)
        changePhone(b, kPhoneOfB + QString::number(i));
    SyncEnv::use(b);
    SaveLookupInput school;
    school.name = QStringLiteral("Fen Lisesi");
    school.type = QStringLiteral("school");
    school.branchId = kCentral;
    await(b.database->saveLookup(school));
    EXPECT_ANY_THROW(synchronize(a));
    EXPECT_ANY_THROW(synchronize(b));
    env.server->clearFaults();

    EXPECT_EQ(synchronize(a), (SyncResult{1, 0, 0}));
    env.server->clearRequests();
    EXPECT_EQ(synchronize(b), (SyncResult{1, 3, 1}));
    EXPECT_EQ(env.requests("POST", "/api/v1/sync/push").size(), 2u) << "the refused changes were offered twice";
}
