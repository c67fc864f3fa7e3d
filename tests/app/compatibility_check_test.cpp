/*
 * Checks the installation self-test at three levels: the widget itself, the function that writes
 * its report, and the built host program run as a separate process. The widget tests go through
 * CheckRun, which supplies a fake clock and captures the report in place of a file; time limits
 * are reached by advancing that clock, not by waiting. They compare the exact list of report keys,
 * because a failed step replaces some keys with others, and then the verdict shown to the user.
 * The process test redirects the home and temporary folders so that it can list each file the
 * program leaves there.
 */
#include "app/compatibility_check_app.h"
#include "app/compatibility_report.h"

#include "core/support/clock.h"
#include "core/support/errors.h"

#include "support/test_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace kav;
using namespace kav::test;

namespace {

std::vector<std::string> keysOf(const Json &report)
{
    // Json keeps its keys in insertion order, so comparing this list catches a missing, an extra
    // and a misplaced key alike.
    std::vector<std::string> keys;
    for (auto it = report.begin(); it != report.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// Runs the self-test on screen and collects what it hands to its writer.
struct CheckRun {
    explicit CheckRun(CompatibilityCheckApp::Options options, bool writeFails = false)
    {
        // A clock given by the test is kept; otherwise the run uses its own, which the test can
        // advance through run.clock.
        options.clock = options.clock ? options.clock : &clock;
        // Captures this, so a CheckRun must stay where it was constructed. The lambda only
        // forwards to a member coroutine, whose frame holds its own copies of the report and the
        // flag.
        options.onReport = [this, writeFails](Json report) { return record(std::move(report), writeFails); };
        app = std::make_unique<CompatibilityCheckApp>(std::move(options));
        app->resize(700, 500);
    }

    QCoro::Task<> record(Json report, bool fail)
    {
        // Stored before the throw, so a test of a failing writer can still see what the writer was
        // handed.
        written.push_back(std::move(report));
        if (fail)
            throw StateError(QStringLiteral("read-only"));
        co_return;
    }

    bool runToEnd()
    {
        // The self-test starts only after the first frame, so without show() the wait would run to
        // its limit. Showing a window that is already visible changes nothing, which lets tests
        // call show() themselves first.
        app->show();
        return waitUntil([&] { return app->verdict() != CompatibilityCheckApp::Verdict::None; });
    }

    // The app is declared last and so destroyed first, while the clock and the vector it refers to
    // still exist.
    FakeClock clock;
    std::vector<Json> written;
    std::unique_ptr<CompatibilityCheckApp> app;
};

QCoro::Task<CompatibilityCheckApp::HostVersion> fixedVersion()
{
    co_return CompatibilityCheckApp::HostVersion{QStringLiteral("2.4.1"), QStringLiteral("241")};
}

// Waits on the clock far longer than any limit.
QCoro::Task<> endless(Clock *clock)
{
    // The cast comes before the shift because 1 << 40 does not fit a 32-bit int.
    co_await clock->sleep(qint64(1) << 40);
}

} // namespace

TEST(CompatibilityCheckTest, HealthyInstallationReportsInOrderAndSucceeds)
{
    const QString oldVersion = QCoreApplication::applicationVersion();
    // No readVersion is set in this test, so the version expected in the report is the one set
    // here.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    for (const bool nativeCaption : {false, true}) {
        SCOPED_TRACE(nativeCaption);
        CompatibilityCheckApp::Options options;
        options.nativeCaption = nativeCaption;
        CheckRun run(std::move(options));
        EXPECT_FALSE(run.app->hasStarted()); // only after the first frame
        EXPECT_EQ(run.app->message(), CompatibilityCheckApp::runningMessage);
        ASSERT_TRUE(run.runToEnd());

        const Json &report = run.app->report();
        EXPECT_EQ(keysOf(report),
                  (std::vector<std::string>{"first_frame", "customer_database_accessed", "native_caption",
                                            "sqlite_memory", "version", "build", "elapsed_ms"}));
        EXPECT_EQ(report["first_frame"], true);
        EXPECT_EQ(report["customer_database_accessed"], false);
        EXPECT_EQ(report["native_caption"], nativeCaption);
        EXPECT_EQ(report["sqlite_memory"], true);
        EXPECT_EQ(report["version"], "1.0.0");
        EXPECT_TRUE(report["build"].is_string());
        EXPECT_TRUE(report["elapsed_ms"].is_number_integer());
        // One call to the writer, with a report equal to the final one: nothing is added to it
        // after a successful write.
        ASSERT_EQ(run.written.size(), 1u);
        EXPECT_EQ(run.written.front(), report);
        EXPECT_EQ(run.app->verdict(), CompatibilityCheckApp::Verdict::Success);
        EXPECT_EQ(run.app->message(), CompatibilityCheckApp::successMessage);
        EXPECT_TRUE(run.app->findChild<QLabel *>(QStringLiteral("compatibility-icon"))->isVisible());
    }
    QCoreApplication::setApplicationVersion(oldVersion);
}

TEST(CompatibilityCheckTest, FailedProbeNamesItsKindAndFails)
{
    struct Case {
        const char *failureType;
        std::function<QCoro::Task<>(Clock *)> probe;
    };
    // The first three lambdas contain no co_await or co_return, so they are ordinary functions
    // that throw at the call itself, before any task exists. The self-test has to turn that into a
    // failure type as well. The last one returns a task that outlasts the limit.
    const Case cases[] = {
        {"sqlite_error", [](Clock *) -> QCoro::Task<> { throw SqliteError(QStringLiteral("no such module"), 1); }},
        {"state_error", [](Clock *) -> QCoro::Task<> { throw StateError(QStringLiteral("memory_probe_failed")); }},
        {"other", [](Clock *) -> QCoro::Task<> { throw std::runtime_error("library missing"); }},
        {"timeout", [](Clock *clock) { return endless(clock); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failureType);
        bool versionRead = false;
        bool probed = false;
        CompatibilityCheckApp::Options options;
        // The probe needs the run's clock, but the options must be complete before the run is
        // constructed. The lambda therefore captures this pointer by reference and reads it when
        // called, which happens only after show(), when it has been set.
        CheckRun *self = nullptr;
        options.memoryProbe = [&] {
            probed = true;
            return c.probe(&self->clock);
        };
        options.readVersion = [&] {
            versionRead = true;
            return fixedVersion();
        };
        CheckRun run(std::move(options));
        self = &run;
        run.app->show();
        ASSERT_TRUE(waitUntil([&] { return probed; }));
        // The clock moves only once the probe has been called, since time advanced before a wait
        // begins would not count towards its limit. Only the timeout case needs this; the throwing
        // cases take the same path.
        run.clock.advance(CompatibilityCheckApp::memoryProbeLimitMs);
        ASSERT_TRUE(run.runToEnd());

        const Json &report = run.app->report();
        // After a failed probe failure_type stands where version and build would be, and the
        // version is not even asked for.
        EXPECT_EQ(keysOf(report),
                  (std::vector<std::string>{"first_frame", "customer_database_accessed", "native_caption",
                                            "sqlite_memory", "failure_type", "elapsed_ms"}));
        EXPECT_EQ(report["sqlite_memory"], false);
        EXPECT_EQ(report["failure_type"], c.failureType);
        EXPECT_FALSE(versionRead);
        EXPECT_EQ(run.app->verdict(), CompatibilityCheckApp::Verdict::Failure);
        EXPECT_EQ(run.app->message(), CompatibilityCheckApp::failureMessage);
    }
}

TEST(CompatibilityCheckTest, UnreadableVersionDoesNotFailTheTest)
{
    struct Case {
        const char *what;
        std::function<QCoro::Task<CompatibilityCheckApp::HostVersion>(Clock *)> read;
    };
    // The first lambda throws at the call, as it is no coroutine; the second is suspended far past
    // the limit, and its co_return only completes the function. Both must end in the same report.
    const Case cases[] = {
        {"refused",
         [](Clock *) -> QCoro::Task<CompatibilityCheckApp::HostVersion> {
             throw StateError(QStringLiteral("no version block"));
         }},
        {"no answer in 3 s",
         [](Clock *clock) -> QCoro::Task<CompatibilityCheckApp::HostVersion> {
             co_await endless(clock);
             co_return CompatibilityCheckApp::HostVersion{};
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CompatibilityCheckApp::Options options;
        CheckRun *self = nullptr;
        bool asked = false;
        // Succeeds at once, so only the version reading can affect the outcome.
        options.memoryProbe = []() -> QCoro::Task<> { co_return; };
        options.readVersion = [&] {
            asked = true;
            return c.read(&self->clock);
        };
        CheckRun run(std::move(options));
        self = &run;
        run.app->show();
        ASSERT_TRUE(waitUntil([&] { return asked; }));
        run.clock.advance(CompatibilityCheckApp::versionLimitMs);
        ASSERT_TRUE(run.runToEnd());
        const Json &report = run.app->report();
        // version_unavailable replaces both version and build, yet the verdict stays Success: a
        // missing version is reported but does not count as a broken installation.
        EXPECT_EQ(keysOf(report),
                  (std::vector<std::string>{"first_frame", "customer_database_accessed", "native_caption",
                                            "sqlite_memory", "version_unavailable", "elapsed_ms"}));
        EXPECT_EQ(report["version_unavailable"], true);
        EXPECT_EQ(run.app->verdict(), CompatibilityCheckApp::Verdict::Success);
    }
}

TEST(CompatibilityCheckTest, ReportThatCannotBeWrittenFailsTheVerdictOnly)
{
    CompatibilityCheckApp::Options options;
    options.readVersion = [] { return fixedVersion(); };
    CheckRun run(std::move(options), /*writeFails=*/true);
    ASSERT_TRUE(run.runToEnd());
    EXPECT_EQ(run.app->report()["sqlite_memory"], true);
    EXPECT_EQ(run.app->report()["report_write_failed"], true);
    // Being the last key shows that it is appended to the finished report, after elapsed_ms, once
    // the writer has failed.
    EXPECT_EQ(keysOf(run.app->report()).back(), "report_write_failed");
    // The key never reaches the writer.
    ASSERT_EQ(run.written.size(), 1u);
    EXPECT_FALSE(run.written.front().contains("report_write_failed"));
    EXPECT_EQ(run.app->verdict(), CompatibilityCheckApp::Verdict::Failure);
    EXPECT_EQ(run.app->message(), CompatibilityCheckApp::failureMessage);
}

TEST(CompatibilityCheckTest, WriterReplacesTheProcessReportAndRefusesAMissingFolder)
{
    QTemporaryDir folder;
    const QString path = compatibilityReportPath(folder.path());
    EXPECT_EQ(QFileInfo(path).fileName(),
              QStringLiteral("Kavrion-compatibility-%1.json").arg(QCoreApplication::applicationPid()));
    {
        // The old content is 500 bytes and the new report about 50, so a writer that did not
        // truncate the file would leave a tail of x behind.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(500, 'x'));
    }
    Json report = Json::object();
    report["first_frame"] = true;
    report["version"] = "1.0.0 — ürün";
    await(writeCompatibilityReport(report, folder.path()));
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray(R"({"first_frame":true,"version":"1.0.0 — ürün"})"));

    // A temporary folder that cannot take the file.
    EXPECT_THROW(await(writeCompatibilityReport(report, folder.filePath(QStringLiteral("missing/folder")))), AppError);
}

TEST(CompatibilityCheckTest, HostProgramWritesTheReportAndNeverTheDatabase)
{
    const QString program = kav::test::binPath(QStringLiteral("/Kavrion"));
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << "build the Kavrion target first";
    for (const bool compatibility : {false, true}) {
        SCOPED_TRACE(compatibility);
        QTemporaryDir home;
        // The report goes into TMPDIR, and the folder has to exist before the program starts
        // because the writer refuses a missing one.
        QDir(home.path()).mkpath(QStringLiteral("tmp"));
        // Starts from the real environment and redirects only the display platform and the
        // folders, so whatever the program stores under them lands in home, where the listing
        // below finds it.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TMPDIR"), home.filePath(QStringLiteral("tmp")));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        QProcess host;
        host.setProcessEnvironment(env);
        host.setStandardOutputFile(QProcess::nullDevice());
        host.setStandardErrorFile(QProcess::nullDevice());
        QStringList arguments{QStringLiteral("--compatibility-check")};
        if (compatibility)
            arguments << QStringLiteral("--compatibility");
        host.start(program, arguments);
        ASSERT_TRUE(host.waitForStarted(10000));
        // The name carries the child's process id, which is known only once the process has
        // started. The wait below asks for a size above 0, so a file that is created but still
        // empty does not count as written.
        const QString report = home.filePath(QStringLiteral("tmp/Kavrion-compatibility-%1.json").arg(host.processId()));
        // A program that ends first is told as such at once, not as a missing report at the limit.
        const bool written =
            waitUntil([&] { return QFileInfo(report).size() > 0 || host.state() != QProcess::Running; }, 60000) &&
            QFileInfo(report).size() > 0;
        // Read before kill(), which ends the process in either case. The failure message also
        // tests it first, because after our own kill the exit status would look like a crash.
        const bool stillOpen = host.state() == QProcess::Running;
        host.kill();
        host.waitForFinished(10000);
        ASSERT_TRUE(written) << (stillOpen ? "no report written"
                                 : host.exitStatus() == QProcess::CrashExit
                                     ? "the program was killed by a signal"
                                     : "the program ended with exit code " + std::to_string(host.exitCode()));
        // The window stays open with its verdict until the user closes it.
        EXPECT_TRUE(stillOpen);

        QFile file(report);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const Json json = Json::parse(file.readAll().toStdString());
        EXPECT_EQ(keysOf(json), (std::vector<std::string>{"first_frame", "customer_database_accessed", "native_caption",
                                                          "sqlite_memory", "version", "build", "elapsed_ms"}));
        EXPECT_EQ(json["native_caption"], compatibility);
        EXPECT_EQ(json["sqlite_memory"], true);
        // Nothing of the user's data was created anywhere.
        QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        // Hidden files are listed too, so a database or settings file anywhere under home would
        // add a name and fail the comparison.
        QStringList files;
        while (it.hasNext())
            files << QFileInfo(it.next()).fileName();
        EXPECT_EQ(files, QStringList{QFileInfo(report).fileName()});
    }
}
