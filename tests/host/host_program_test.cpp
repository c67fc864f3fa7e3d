#include "host/startup_event.h"
#include "support/test_util.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using kav::host::StartupEvent;

namespace {

struct HostRun {
    const char *what;
    QStringList arguments;
};

class HostProgramTest : public ::testing::TestWithParam<HostRun> {};

std::string exitText(const QProcess &host)
{
    return host.exitStatus() == QProcess::CrashExit ? "killed by a signal"
                                                    : "exit code " + std::to_string(host.exitCode());
}

} // namespace

// The started program signals its first frame; a program that never shows one fails here
// at the time limit instead of hanging the suite.
TEST_P(HostProgramTest, SetsTheStartupEventAfterItsFirstFrame)
{
    const QString program = kav::test::binPath(QStringLiteral("/Kavrion"));
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << "build the Kavrion target first";
    ASSERT_TRUE(QFileInfo::exists(kav::test::binPath(QStringLiteral("/libkavrion_app.so"))));

    const QString name = QStringLiteral("Local\\Kavrion.Startup.") + QUuid::createUuid().toString();
    auto event = StartupEvent::create(name);
    ASSERT_NE(event, nullptr);

    // A private home, so the program never opens the user's real database or credentials.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KAVRION_STARTUP_EVENT"), name);
    host.setProcessEnvironment(env);
    host.setStandardOutputFile(QProcess::nullDevice());
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start(program, GetParam().arguments);
    ASSERT_TRUE(host.waitForStarted(10000));

    // Waited for in slices, so that a program that ends first is told as such at once
    // rather than as a missing frame at the time limit.
    QDeadlineTimer limit(60000);
    bool signalled = false;
    while (!signalled && !limit.hasExpired()) {
        signalled = event->wait(200);
        if (!signalled && host.waitForFinished(0)) {
            signalled = event->wait(0);
            break;
        }
    }
    const bool stillRunning = host.state() == QProcess::Running;
    host.kill();
    host.waitForFinished(10000);
    EXPECT_TRUE(signalled) << "no first frame reported" << (stillRunning ? "" : ", the program ended first: ")
                           << (stillRunning ? std::string() : exitText(host));
    // It was the running program, not an early exit, that set the event.
    EXPECT_TRUE(stillRunning);
}

INSTANTIATE_TEST_SUITE_P(Modes, HostProgramTest,
                         ::testing::Values(HostRun{"custom frame", {}},
                                           HostRun{"native caption", {QStringLiteral("--compatibility")}},
                                           HostRun{"unknown option", {QStringLiteral("--Compatibility=1")}}),
                         [](const auto &info) {
                             std::string n = info.param.what;
                             std::replace(n.begin(), n.end(), ' ', '_');
                             return n;
                         });
