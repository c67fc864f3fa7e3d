// The log on a device whose change of a student the stand-in refused, because
// another device changed the same student first: the decision dialog settles it
// and both devices end with the same student.
#include "core/widgets/snack_bar.h"

#include "support/student_sync_helpers.h"

#include "sync_log_test_env.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;

namespace {

const QString kSaved = QStringLiteral("Tercihiniz kaydedildi. İşlem durumunu günlükten kontrol edebilirsiniz.");
// The two numbers differ in the last digit, so each payload and the final student show whose
// change won.
const QString kPhoneOfA = QStringLiteral("+905320000001");
const QString kPhoneOfB = QStringLiteral("+905320000002");
constexpr const char *kEmailOfA = "yonetici@example.com";

// The other installation: its own credential store, database and synchronisation.
struct OtherDevice {
    // Shares the temporary folder and server of the environment but keeps its files under a/, so
    // the keys and credentials of the two installations stay apart. Its database is in memory, and
    // its address has no /kv prefix, so it talks to the server's own feed.
    explicit OtherDevice(SyncLogEnv &env)
    {
        CredentialStore::Options options;
        options.folder = env.folder.filePath(QStringLiteral("a/support"));
        options.protection =
            std::make_shared<SecretBoxProtection>(env.folder.filePath(QStringLiteral("a/keys/protection.key")));
        store = std::make_shared<CredentialStore>(options);
        database = std::make_unique<AppDatabase>(db::DatabaseExecutor::inMemory());
        SyncService::Options syncOptions;
        syncOptions.baseUrl = QString::fromStdString(env.server->baseUrl());
        syncOptions.photoFolder = env.folder.filePath(QStringLiteral("a/student_photos"));
        service = std::make_unique<SyncService>(*database, syncOptions);
        baseUrl = syncOptions.baseUrl;
    }

    // The service refers to the database and goes first. The empty job is then awaited on the
    // executor while the database still exists.
    ~OtherDevice()
    {
        service.reset();
        await(database->executor().run([](db::Connection &) {}));
    }

    // One credential store is registered per process, so the two devices take turns. signIn() and
    // synchronize() here switch by themselves; the environment's do not, so the test calls
    // env.use() before each return to it.
    void use() { CredentialStore::registerWith(store); }

    void signIn(const char *email)
    {
        use();
        AuthRepository::Options options;
        options.baseUrl = baseUrl;
        AuthRepository repository(*database, options);
        await(repository.login(QString::fromLatin1(email), QString::fromLatin1(kLogPassword)));
    }

    SyncResult synchronize()
    {
        use();
        return await(service->synchronize());
    }

    std::shared_ptr<CredentialStore> store;
    std::unique_ptr<AppDatabase> database;
    std::unique_ptr<SyncService> service;
    QString baseUrl;
};

QString labelText(SyncLogEnv &env, const QString &name)
{
    auto *label = env.topChild<QLabel>(name);
    // A missing label gives a text that matches no expectation, so the test fails with a readable
    // difference instead of reading through null.
    return label ? label->text() : QStringLiteral("<none>");
}

// One way to settle the conflict: the suffix of the test's name, the dialog button to click and
// the expected winner.
struct Choice {
    const char *name;
    const char *button;
    // Whose phone both devices end with.
    bool secondDevicesValue;
};

class SyncLogTwoDevicesTest : public ::testing::TestWithParam<Choice> {};

} // namespace

TEST_P(SyncLogTwoDevicesTest, TheDecisionDialogSettlesTheRefusedChangeOnBothDevices)
{
    const Choice choice = GetParam();
    // The conflict must come from the server's real feed, so the scripted routes, which know no
    // conflicts, are bypassed.
    SyncLogEnv env(true);
    OtherDevice a(env);
    env.addUser(kEmailOfA, "staff", {"student_create", "student_edit", "student_delete"});
    // Signs in before the first a.signIn(), while the environment's own store is still the
    // registered one.
    env.signInStaff();

    a.signIn(kEmailOfA);
    const QString studentId = await(a.database->registerStudentFull(sampleRegistration()));
    // The registration is one event: A delivers it and the environment pulls it, so both hold the
    // same student before they diverge.
    EXPECT_EQ(a.synchronize().delivered, 1);
    env.use();
    EXPECT_EQ(env.synchronize().pulled, 1);

    // Both change the phone while the stand-in cannot be reached; A gets through first.
    env.server->setFault("GET", "/api/v1/auth/me", {.dropConnection = true});
    // Both edits start from the same state of the student, which is what makes the later one
    // conflict.
    changeStudentPhone(*a.database, studentId, kPhoneOfA);
    changeStudentPhone(env.database(), studentId, kPhoneOfB);
    // The fault drops the connection of the request for the signed-in user, so each run throws and
    // the change stays in the outbox.
    EXPECT_ANY_THROW(a.synchronize());
    env.use();
    EXPECT_ANY_THROW(env.synchronize());
    env.server->clearFaults();
    // A delivers its change without trouble. The second device then delivers nothing: its own
    // change is refused and A's comes in, hence 0, 1, 1.
    EXPECT_EQ(a.synchronize(), (SyncResult{1, 0, 0}));
    env.use();
    EXPECT_EQ(env.synchronize(), (SyncResult{0, 1, 1}));
    // The phone change was the last event added, so it is at the back of the outbox.
    const db::OutboxEvent refused = env.outbox().back();
    ASSERT_EQ(refused.eventType, QStringLiteral("student.updated"));

    SyncActivityPage *page = env.openLog();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(env.titleOf(refused.id), QStringLiteral("student.updated • İnceleme Gerekli"));
    // The reason given by the server is the last line of the card's subtitle.
    EXPECT_TRUE(page->model()
                    ->entryAt(env.rowOf(refused.id))
                    .subtitle()
                    .endsWith(QLatin1Char('\n') + QString::fromUtf8(devserver::kConflictReason)));

    env.tap(refused.id);
    ASSERT_TRUE(env.waitForTop(QStringLiteral("sync-decision-dialog")));
    EXPECT_EQ(env.topButtons(),
              QStringList({QStringLiteral("sync-decision-close"), QStringLiteral("sync-decision-server"),
                           QStringLiteral("sync-decision-local")}));
    EXPECT_EQ(labelText(env, QStringLiteral("sync-decision-error")), QString::fromUtf8(devserver::kConflictReason));
    // The dialog sets this device's number against the one A has already brought to the server.
    EXPECT_TRUE(labelText(env, QStringLiteral("sync-decision-local-payload")).contains(kPhoneOfB));
    EXPECT_TRUE(labelText(env, QStringLiteral("sync-decision-server-payload")).contains(kPhoneOfA));
    env.click(env.topChild(QString::fromLatin1(choice.button)));
    // env.page() is null while the dialog is on top, so this also waits until the dialog has
    // closed.
    ASSERT_TRUE(waitUntil([&] { return env.page() && env.page()->snackBar()->text() == kSaved; }));
    // The log refreshes on its own; the row is looked up anew on each try.
    ASSERT_TRUE(waitUntil([&] { return env.titleOf(refused.id) == QStringLiteral("student.updated • Çözümlendi"); }));

    // Both synchronise again.
    env.synchronize();
    // The environment has just synchronised with its choice, so A can now pull the outcome. The
    // last run lets the environment take in whatever A's run added.
    a.synchronize();
    env.use();
    env.synchronize();
    // KeepLocal ends with B's number on both devices, UseServer with A's.
    const QString expected = choice.secondDevicesValue ? kPhoneOfB : kPhoneOfA;
    EXPECT_EQ(storedStudent(*a.database, studentId).phone, expected);
    EXPECT_EQ(storedStudent(env.database(), studentId).phone, expected);
    // A settled conflict must leave nothing waiting, or the refused event would come up again at
    // the next run.
    EXPECT_EQ(waitingOutboxEvents(*a.database), 0);
    EXPECT_EQ(waitingOutboxEvents(env.database()), 0);
}

INSTANTIATE_TEST_SUITE_P(Choices, SyncLogTwoDevicesTest,
                         ::testing::Values(Choice{"KeepLocal", "sync-decision-local", true},
                                           Choice{"UseServer", "sync-decision-server", false}),
                         [](const ::testing::TestParamInfo<Choice> &info) { return std::string(info.param.name); });
