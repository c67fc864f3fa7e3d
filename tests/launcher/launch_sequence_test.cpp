/*
 * Runs the launcher against a scripted host and compares what it leaves behind: exit code, message
 * boxes, log stages and the host's record of its starts. A test first fills an installation
 * folder, then runs the launch sequence inside this process, through the launcher's program entry
 * point, or as a separate process made from the copied launcher. Test and host talk through small
 * files in that folder, so a test can hold the host at a chosen moment and release it later. Logs
 * are told apart by process id, which is why table cases that run in this process need new folders
 * each time.
 */
#include "launcher/instance_names.h"
#include "launcher/launch_sequence.h"
#include "launcher/platform.h"
#include "tests/launcher/launcher_test_files.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace kav::launcher;
using kav::test::readFile;
using kav::test::writeFile;

namespace {

// Upper bound for one launcher run, in milliseconds, so that a launcher that never ends fails its
// test after a minute instead of blocking the suite.
constexpr int kLimitMs = 60000;

void saveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = QStringLiteral(KAV_SCREENSHOT_DIR "/launcher");
    QDir().mkpath(folder);
    widget->grab().save(folder + u'/' + name + QStringLiteral(".png"));
}

// A copy of what a message box showed, taken before it is answered, because the box may be
// destroyed by the click.
struct Message {
    QString title;
    QString text;
    // The texts of the box's buttons.
    QStringList buttons;
};

QStringList buttonTexts(const QMessageBox *box)
{
    QStringList texts;
    for (const QAbstractButton *button : box->buttons())
        texts << button->text();
    return texts;
}

// The exit code stays -1 when the sequence does not finish in time, which matches none of the
// expected codes. Messages are in the order they were answered.
struct Outcome {
    int exitCode = -1;
    QList<Message> messages;
};

// An installation folder with the fake host as "Kavrion" and a copy of the launcher, and a
// private runtime folder for everything the launcher and the host make.
class LaunchSequenceTest : public ::testing::Test {
protected:
    // The environment variable is changed for the whole process, so the launcher run in this
    // process and the child processes it starts all inherit the private runtime folder.
    void SetUp() override
    {
        ASSERT_TRUE(m_install.isValid() && m_runtime.isValid());
        m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        // The canonical form is needed because the host reports its working folder with symbolic
        // links resolved. With a linked temporary folder the comparison of the two would fail
        // otherwise.
        m_folder = QFileInfo(m_install.path()).canonicalFilePath();
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", m_oldRuntime); }

    // New installation and runtime folders, for one case of a table.
    void freshFolders()
    {
        // Restores the variable first. SetUp would otherwise save the previous case's temporary
        // folder as the old value, and the final TearDown would put that back instead of the
        // original.
        TearDown();
        QTemporaryDir install;
        QTemporaryDir runtime;
        // After the swaps the locals own the old folders and delete them on return, when SetUp has
        // already pointed the environment at the new ones.
        std::swap(m_install, install);
        std::swap(m_runtime, runtime);
        SetUp();
    }

    QString path(const QString &name) const { return m_folder + u'/' + name; }

    // The default list names just the three files this function puts in place, so the launcher's
    // file check passes; a test that wants a missing file gives its own list. The function returns
    // void because the ASSERT macros need that, and a failed one leaves this function, not the
    // calling test.
    void install(const QStringList &plan,
                 const QByteArray &list = "Kavrion\nkavrion-launcher\nsupport/required-files.txt\n")
    {
        ASSERT_TRUE(QFile::copy(QStringLiteral(KAV_FAKE_HOST), path(QStringLiteral("Kavrion"))));
        ASSERT_TRUE(QFile::copy(QStringLiteral(KAV_LAUNCHER), path(QStringLiteral("kavrion-launcher"))));
        writeFile(path(QStringLiteral("support/required-files.txt")), list);
        writeFile(path(QStringLiteral("plan.txt")), plan.join(u'\n').toUtf8() + '\n');
    }

    // "stage code" per line of a launcher process's log, checking each line's form.
    QStringList stages(qint64 pid) const
    {
        // The version is written out in the pattern, so a new version number needs a change here.
        // Lines end in CR LF, and splitting at the line feed leaves the carriage return that the
        // pattern expects.
        static const QRegularExpression form(QStringLiteral(
            R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ version=1\.2\.35\+38 stage=([a-z_]+) code=0x([0-9A-F]{8})\r$)"));
        QStringList result;
        const QByteArray log = readFile(m_runtime.path() + QStringLiteral("/Kavrion-startup-") + QString::number(pid) +
                                        QStringLiteral(".log"));
        for (const QByteArray &line : log.split('\n')) {
            // The line feed after the last entry yields one empty piece, which is no log line.
            if (line.isEmpty())
                continue;
            const auto match = form.match(QString::fromLatin1(line));
            EXPECT_TRUE(match.hasMatch()) << line.toStdString();
            // The hexadecimal code becomes decimal so that expectations read like exit codes:
            // code=0x00000089 gives "137". A line of the wrong form has empty captures and adds "
            // 0", so the comparison of the list fails as well.
            result << match.captured(1) + u' ' + QString::number(match.captured(2).toUInt(nullptr, 16));
        }
        return result;
    }
    // A sequence run inside the test logs under the test's own process id, so a second launcher
    // process never mixes its lines into these.
    QStringList ownStages() const { return stages(QCoreApplication::applicationPid()); }

    // Each start of the fake host: event name, working folder, arguments.
    QList<QStringList> runs() const
    {
        QList<QStringList> result;
        // Lines are not trimmed, since a start without arguments ends in a tab. Splitting then
        // still gives three fields, the last one empty, and callers can read index 2 without a
        // check.
        for (const QString &line : QString::fromUtf8(readFile(path(QStringLiteral("runs.txt")))).split(u'\n'))
            if (!line.isEmpty())
                result << line.split(u'\t');
        return result;
    }

    // Runs the sequence in this process until it ends, answering each message box as a user
    // would; tick runs on every turn of the loop.
    Outcome runLauncher(const QStringList &tail, const std::function<void(LaunchSequence &)> &tick = {},
                        LaunchSequence::Options options = {}, const QString &folder = {})
    {
        Outcome outcome;
        LaunchSequence sequence(folder.isEmpty() ? m_folder : folder, tail, options);
        // Connected before start(), so that an end reported from within that call is counted too.
        QSignalSpy finished(&sequence, &LaunchSequence::finished);
        sequence.start();
        QDeadlineTimer deadline(kLimitMs);
        while (finished.isEmpty() && !deadline.hasExpired()) {
            // Turns the event loop for about 10 ms; the sequence's timers and signals make their
            // progress here.
            QTest::qWait(10);
            // Runs before the boxes are answered, so a tick sees each box that is open at this
            // point while it is still visible.
            if (tick)
                tick(sequence);
            // Answering a box may destroy other windows: take the boxes first.
            QList<QPointer<QMessageBox>> boxes;
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                // The object name tells the launcher's message boxes from its start-up window and
                // from other top-level widgets.
                auto *box = qobject_cast<QMessageBox *>(widget);
                if (box && box->objectName() == QStringLiteral("launcherMessage") && box->isVisible())
                    boxes << box;
            }
            for (const QPointer<QMessageBox> &box : boxes) {
                // The pointer has become null when answering an earlier box destroyed this one.
                if (!box)
                    continue;
                outcome.messages << Message{box->windowTitle(), box->text(), buttonTexts(box)};
                QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            }
        }
        EXPECT_FALSE(finished.isEmpty()) << "the launcher did not end";
        // The first argument of the first emission is the exit code.
        if (!finished.isEmpty())
            outcome.exitCode = finished.first().first().toInt();
        return outcome;
    }

    // Runs the launcher as its program does, on this application's event loop, answering each
    // message box once ready() says so. A box the launcher never showed, or one it ended
    // without, is never answered.
    Outcome runLauncherProgram(const std::function<bool()> &ready)
    {
        Outcome outcome;
        QTimer answer;
        // A timer answers the boxes here because the call below blocks until the launcher ends;
        // the timer fires in whatever event loop is then running.
        QObject::connect(&answer, &QTimer::timeout, [&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                // ready() comes last in the condition, so it is called only while a launcher
                // message is really on screen. Its side effects, such as starting a second
                // launcher, rely on that.
                if (!box || box->objectName() != QStringLiteral("launcherMessage") || !box->isVisible() || !ready())
                    continue;
                outcome.messages << Message{box->windowTitle(), box->text(), buttonTexts(box)};
                QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
                // Leaves after one answer, as the click may have destroyed widgets that the list
                // still points to. Another box is found on a later timeout.
                return;
            }
        });
        answer.start(10);
        // A launcher that never ends must not hang the suite.
        QTimer limit;
        limit.setSingleShot(true);
        // Single shot, so the timer is inactive once it has fired. The check after the run uses
        // this to tell a forced end from a real one.
        QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(-2); });
        limit.start(kLimitMs);
        // The full name is needed, as the fixture's own runLauncher would hide the namespace's
        // function.
        outcome.exitCode = kav::launcher::runLauncher(*qApp, m_folder, {});
        EXPECT_TRUE(limit.isActive()) << "the launcher did not end";
        return outcome;
    }

    // Runs the copied launcher as its own process; its exit code and its pid.
    std::pair<int, qint64> runLauncherProcess(const QStringList &arguments)
    {
        QProcess launcher;
        launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        launcher.setStandardOutputFile(QProcess::nullDevice());
        launcher.start(path(QStringLiteral("kavrion-launcher")), arguments);
        EXPECT_TRUE(launcher.waitForStarted(10000));
        // Read while the process runs, because QProcess gives 0 as the id once it has finished,
        // and the log and report names depend on it.
        const qint64 pid = launcher.processId();
        // Waits without turning this application's event loop. A sequence running in this process
        // stands still meanwhile and no timer can enter the caller a second time.
        EXPECT_TRUE(launcher.waitForFinished(kLimitMs));
        // The exit code has a meaning only after a normal exit.
        EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit);
        return {launcher.exitCode(), pid};
    }

    QTemporaryDir m_install;
    QTemporaryDir m_runtime;
    // The value from before SetUp, which TearDown puts back.
    QByteArray m_oldRuntime;
    // Canonical path of m_install; the launcher's folder, the host's working folder and the lock
    // name are all compared with or derived from it.
    QString m_folder;
};

// The code comes already formatted, as 0x and eight hexadecimal digits. Expected values are thus
// written out by hand instead of being computed the way the launcher does it.
QString finalText(const char *code)
{
    return QStringLiteral("Kavrion başlatılamadı veya beklenmedik biçimde kapandı. Kod: ") + QLatin1String(code) +
           QStringLiteral("\n\nBaşlat menüsünden Kavrion Kurulum Kontrolü'nü açın. Bu kodu teknik desteğe iletin. "
                          "Uygulama verilerini silmeyin.");
}

} // namespace

// The check as a program of its own: the exact report, the exit code, the log, no window.
TEST_F(LaunchSequenceTest, CheckInstallationWritesTheReport)
{
    struct Case {
        QByteArray list;
        int exitCode;
        QByteArray report;
        QString stage;
    };
    // lib/app.so is never created by install(), so the first list fails with 126; the second names
    // existing files only.
    const Case cases[] = {
        {"Kavrion\nkavrion-launcher\nlib/app.so\nsupport/required-files.txt\n", 126,
         "{\"files_present\":false,\"missing_file\":\"lib/app.so\",\"customer_database_accessed\":false}\n",
         QStringLiteral("preflight_missing 126")},
        {"Kavrion\nkavrion-launcher\nsupport/required-files.txt\n", 0,
         "{\"files_present\":true,\"missing_file\":\"\",\"customer_database_accessed\":false}\n",
         QStringLiteral("preflight_passed 0")},
    };
    install({QStringLiteral("exit 0")});
    // The cases can share one installation, since each launcher process has its own id and so its
    // own report and log.
    for (const Case &c : cases) {
        writeFile(path(QStringLiteral("support/required-files.txt")), c.list);
        const auto [exitCode, pid] = runLauncherProcess({QStringLiteral("--check-installation")});
        EXPECT_EQ(exitCode, c.exitCode);
        const QString report =
            m_runtime.path() + QStringLiteral("/Kavrion-preflight-") + QString::number(pid) + QStringLiteral(".json");
        EXPECT_EQ(readFile(report), c.report);
        // Qt keeps one hexadecimal digit each for owner, current user, group and others. The mask
        // covers all four, so any right for group or others, or an execute bit, fails the
        // comparison. The user bits match the owner's because the test owns the file.
        EXPECT_EQ(QFileInfo(report).permissions() & 0x7777,
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        EXPECT_EQ(stages(pid), (QStringList{QStringLiteral("launcher_started 0"), c.stage}));
    }
    EXPECT_TRUE(runs().isEmpty()) << "the check starts nothing";
}

TEST_F(LaunchSequenceTest, MissingFileIsToldAndNothingStarts)
{
    // The absent file stands between two present ones, so the check has to pass over the first
    // entry and name the second in its message.
    install({QStringLiteral("exit 0")}, "Kavrion\ndocs/readme.txt\nkavrion-launcher\n");
    const Outcome outcome = runLauncher({});
    EXPECT_EQ(outcome.exitCode, 126);
    ASSERT_EQ(outcome.messages.size(), 1);
    EXPECT_EQ(outcome.messages[0].title, QStringLiteral("Kavrion - Kurulum kontrolü"));
    EXPECT_EQ(outcome.messages[0].buttons, QStringList{QStringLiteral("Tamam")});
    EXPECT_EQ(outcome.messages[0].text,
              QStringLiteral("Kurulum dosyası eksik veya erişilemiyor: docs/readme.txt\n\nKavrion kurulumunu yeniden "
                             "çalıştırın. Uygulama verilerini silmeyin. Sorun sürerse teknik desteğe bildirin."));
    EXPECT_EQ(ownStages(),
              (QStringList{QStringLiteral("launcher_started 0"), QStringLiteral("preflight_missing 126")}));
    EXPECT_TRUE(runs().isEmpty());
}

// How each way the host ends becomes the launcher's end: retries, messages, stages, starts.
TEST_F(LaunchSequenceTest, HostEndsTable)
{
    struct Case {
        const char *what;
        QStringList plan;
        QStringList tail;
        int exitCode;
        const char *shownCode; // null: no message
        QStringList stages;    // after launcher_started
        QStringList arguments; // per start
    };
    const QString compat = QStringLiteral("--compatibility");
    // The first case, traced: start 0 takes "exit 1" and ends without setting its event, so the
    // launcher starts again with --compatibility appended. Start 1 takes "frame exit 0", the event
    // arrives, and the launcher ends with 0 and no message. Where a plan has a single line, a
    // retry would get that same line: "exit 3" fails both times and 3 is passed on.
    const Case cases[] = {
        {"error before the first frame: one compatibility retry",
         {QStringLiteral("exit 1"), QStringLiteral("frame exit 0")},
         {QStringLiteral("--lang"), QStringLiteral("a b")},
         0,
         nullptr,
         {QStringLiteral("child_started 0"), QStringLiteral("child_exited 1"),
          QStringLiteral("child_started_compatibility 0"), QStringLiteral("first_frame_received 0"),
          QStringLiteral("child_exited 0")},
         {QStringLiteral("--lang a b"), QStringLiteral("--lang a b --compatibility")}},
        {"the retry fails too",
         {QStringLiteral("exit 3")},
         {},
         3,
         "0x00000003",
         {QStringLiteral("child_started 0"), QStringLiteral("child_exited 3"),
          QStringLiteral("child_started_compatibility 0"), QStringLiteral("child_exited 3")},
         {QString(), compat}},
        {"error after the first frame passes through, no retry",
         {QStringLiteral("frame exit 7")},
         {},
         7,
         "0x00000007",
         {QStringLiteral("child_started 0"), QStringLiteral("first_frame_received 0"),
          QStringLiteral("child_exited 7")},
         {QString()}},
        {"0 before the first frame: no retry, no message",
         {QStringLiteral("exit 0")},
         {},
         0,
         nullptr,
         {QStringLiteral("child_started 0"), QStringLiteral("child_exited 0")},
         {QString()}},
        {"a user-given --compatibility leaves no retry and is not added again",
         {QStringLiteral("exit 1")},
         {compat},
         1,
         "0x00000001",
         {QStringLiteral("child_started_compatibility 0"), QStringLiteral("child_exited 1")},
         {compat}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The sequence logs under the test's process id in every case, so an old folder would
        // still hold the previous case's log and starts.
        freshFolders();
        this->install(c.plan);

        const Outcome outcome = runLauncher(c.tail);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        if (c.shownCode) {
            ASSERT_EQ(outcome.messages.size(), 1);
            EXPECT_EQ(outcome.messages[0].title, QStringLiteral("Kavrion - Açılış bilgisi"));
            EXPECT_EQ(outcome.messages[0].text, finalText(c.shownCode));
            EXPECT_EQ(outcome.messages[0].buttons, QStringList{QStringLiteral("Tamam")});
        } else {
            EXPECT_TRUE(outcome.messages.isEmpty());
        }
        EXPECT_EQ(ownStages(), QStringList{QStringLiteral("launcher_started 0")} + c.stages);

        const QList<QStringList> started = runs();
        // Stops here on a wrong number of starts, as the loop below indexes both lists together.
        ASSERT_EQ(started.size(), c.arguments.size());
        static const QRegularExpression eventName(QStringLiteral(
            R"(^Local\\Kavrion\.Startup\.\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}$)"));
        for (qsizetype i = 0; i < started.size(); ++i) {
            EXPECT_TRUE(eventName.match(started[i][0]).hasMatch()) << started[i][0].toStdString();
            EXPECT_EQ(started[i][1], m_folder);
            EXPECT_EQ(started[i][2], c.arguments[i]);
        }
        if (started.size() == 2)
            EXPECT_NE(started[0][0], started[1][0]) << "each start has its own event";
        // Every attempt's event is gone with it.
        EXPECT_TRUE(QDir(m_runtime.path()).entryList({QStringLiteral("kavrion-startup-*")}, QDir::System).isEmpty());
    }
}

// The retry shows its own text; closing the window only hides it and waiting goes on.
TEST_F(LaunchSequenceTest, RetryWindowAndClosing)
{
    // The first attempt fails only once its window was seen, whatever the machine's load.
    install({QStringLiteral("exit 1 go"), QStringLiteral("nowindow")});
    bool shotFirst = false;
    bool sawRetryText = false;
    // The steps are spread over many ticks: check the first text, release the first host, wait for
    // the second start, then check, close and quit. The two flags keep each step from running
    // twice.
    const Outcome outcome = runLauncher({}, [&](LaunchSequence &sequence) {
        StartupWindow *window = sequence.window();
        if (!window || sawRetryText)
            return;
        if (!shotFirst) {
            EXPECT_EQ(window->text(), QString::fromUtf8(kStartupWindowText));
            saveScreenshot(window, QStringLiteral("startup"));
            shotFirst = true;
            // Written after the text check and the screenshot. The first host polls for this file
            // and ends with 1 once it appears, which leads to the retry.
            writeFile(path(QStringLiteral("go.txt")), "");
        }
        // A second line in runs.txt means that the retry's host is running. On the tick that wrote
        // go.txt there is normally just one, so the function leaves here and looks again later.
        if (runs().size() < 2 || !window->isVisible())
            return;
        EXPECT_EQ(window->text(), QString::fromUtf8(kRetryWindowText));
        saveScreenshot(window, QStringLiteral("retry"));
        sawRetryText = true;
        window->close();
        EXPECT_FALSE(window->isVisible());
        // The host is told to quit only after the window was closed, so the launcher has to
        // survive the closing and still report the host's 0.
        writeFile(path(QStringLiteral("quit.txt")), "0");
    });
    EXPECT_TRUE(sawRetryText);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_TRUE(outcome.messages.isEmpty());
}

// The delay notice comes once per attempt, before any first frame; the wait goes on after it.
TEST_F(LaunchSequenceTest, DelayNoticeComesOnce)
{
    install({QStringLiteral("nowindow")});
    int notices = 0;
    // A default QDeadlineTimer counts as expired. The test of notices below is what keeps the host
    // from being ended before the notice has appeared.
    QDeadlineTimer afterNotice;
    const Outcome outcome = runLauncher(
        {},
        [&](LaunchSequence &) {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                if (box && box->isVisible() && box->windowTitle() == QStringLiteral("Kavrion")) {
                    // One tick counts one box once: the tick runs first, and runLauncher answers
                    // the box right after it. The exact title leaves out the other messages, whose
                    // titles continue after "Kavrion".
                    ++notices;
                    // Two more wait slices.
                    afterNotice = QDeadlineTimer(2500);
                }
            }
            // If a second notice came during this wait, it would add a second message and fail the
            // count below.
            if (notices > 0 && afterNotice.hasExpired())
                writeFile(path(QStringLiteral("quit.txt")), "0");
        },
        LaunchSequence::Options{0});
    EXPECT_EQ(outcome.exitCode, 0);
    ASSERT_EQ(outcome.messages.size(), 1);
    EXPECT_EQ(outcome.messages[0].buttons, QStringList{QStringLiteral("Tamam")});
    EXPECT_EQ(outcome.messages[0].text,
              QStringLiteral("Açılış beklenenden uzun sürüyor. Uygulama arka planda çalışmaya devam ediyor. Verileri "
                             "silmeden teknik desteğe başvurun."));
    EXPECT_EQ(ownStages(), (QStringList{QStringLiteral("launcher_started 0"), QStringLiteral("child_started 0"),
                                        QStringLiteral("startup_delayed 0"), QStringLiteral("child_exited 0")}));
}

TEST_F(LaunchSequenceTest, HostThatCannotStartIsTold)
{
    install({QStringLiteral("exit 0")});
    // The file still exists and passes the file check, but without an execute bit starting it
    // fails with EACCES. That is 13 on Linux, hence 0x0000000D in the message and no child_started
    // stage.
    ASSERT_TRUE(
        QFile::setPermissions(path(QStringLiteral("Kavrion")), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const Outcome outcome = runLauncher({});
    EXPECT_EQ(outcome.exitCode, EACCES);
    ASSERT_EQ(outcome.messages.size(), 1);
    EXPECT_EQ(outcome.messages[0].text, finalText("0x0000000D"));
    EXPECT_EQ(ownStages(),
              (QStringList{QStringLiteral("launcher_started 0"), QStringLiteral("create_process_failed 13")}));
}

// Without its lock the launcher starts nothing, and says so instead of ending silently.
TEST_F(LaunchSequenceTest, LockFailureIsTold)
{
    install({QStringLiteral("exit 0")});
    // A directory in the lock file's place makes opening it for writing fail with EISDIR, which is
    // 21 on Linux, or 0x15.
    ASSERT_TRUE(QDir(m_runtime.path()).mkdir(instanceLockName(m_folder)));
    const Outcome outcome = runLauncher({});
    EXPECT_EQ(outcome.exitCode, EISDIR);
    ASSERT_EQ(outcome.messages.size(), 1);
    EXPECT_EQ(outcome.messages[0].title, QStringLiteral("Kavrion - Açılış bilgisi"));
    EXPECT_EQ(outcome.messages[0].text, finalText("0x00000015"));
    EXPECT_TRUE(runs().isEmpty());
}

// A second launcher of the same folder: it raises the running host's window, or, while the
// host has none yet, leaves the first launcher alone; either way it ends with 0.
TEST_F(LaunchSequenceTest, SecondLauncherActivatesTheFirst)
{
    struct Case {
        QString plan;
        QString stage;
        bool activated;
    };
    // The host listens for activation in both cases, so the different outcome comes from the
    // window and not from a missing listener.
    const Case cases[] = {
        {QStringLiteral("window"), QStringLiteral("existing_window_activated 0"), true},
        {QStringLiteral("nowindow"), QStringLiteral("startup_already_running 0"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plan.toStdString());
        freshFolders();
        this->install({c.plan});

        bool secondRan = false;
        const Outcome outcome = runLauncher({}, [&](LaunchSequence &) {
            // Each return leaves the matter to a later tick, until the host has reached the state
            // this case needs.
            if (secondRan || runs().isEmpty())
                return;
            // The host listens, and has shown its first frame when it has a window.
            if (!QFile::exists(path(QStringLiteral("listening.txt"))) ||
                (c.activated && !ownStages().contains(QStringLiteral("first_frame_received 0"))))
                return;
            // Set before the second launcher runs, so that it is started once even if a check
            // below fails.
            secondRan = true;
            const auto [exitCode, pid] = runLauncherProcess({});
            EXPECT_EQ(exitCode, 0);
            EXPECT_EQ(stages(pid), (QStringList{QStringLiteral("launcher_started 0"), c.stage}));
            // Only now may the host end: the second launcher must find it alive, and the first
            // launcher ends when the host does.
            writeFile(path(QStringLiteral("quit.txt")), "0");
        });
        EXPECT_TRUE(secondRan);
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(runs().size(), 1) << "the second launcher started no host";
        EXPECT_EQ(readFile(path(QStringLiteral("activations.txt"))).contains("activated"), c.activated);
    }
}

// The real host program: the start-up window is shown until the host's first frame is on
// screen, then hidden; the running host raises its window for a second start.
TEST_F(LaunchSequenceTest, StartsTheRealHost)
{
    const QString bin = QStringLiteral(KAV_BIN_DIR);
    ASSERT_TRUE(QFileInfo(bin + QStringLiteral("/Kavrion")).isExecutable());
    // A private home, so the host never opens the user's real database or credentials.
    QTemporaryDir home;
    // Each name serves twice, as the variable and as the folder below the temporary home, so the
    // four folders stay apart.
    const char *names[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};
    QList<QByteArray> old;
    for (const char *name : names) {
        old << qgetenv(name);
        qputenv(name, QFile::encodeName(home.filePath(QString::fromLatin1(name))));
    }

    bool shownBefore = false;
    bool hiddenAfter = false;
    bool raised = false;
    const Outcome outcome = runLauncher(
        {},
        [&](LaunchSequence &sequence) {
            // There is nothing to observe until the window exists and the host has a process id.
            if (!sequence.window() || sequence.hostPid() == 0)
                return;
            if (!ownStages().contains(QStringLiteral("first_frame_received 0"))) {
                // Collected over many ticks: one sighting before the first frame is enough, and
                // later ticks cannot undo it.
                shownBefore = shownBefore || sequence.window()->isVisible();
                return;
            }
            if (hiddenAfter)
                return;
            hiddenAfter = !sequence.window()->isVisible();
            WindowSearch search{bin + QStringLiteral("/Kavrion")};
            // The search must come before the signal below, while the host still has its window.
            raised = FindAppWindow(search);
            ::kill(sequence.hostPid(), SIGTERM);
        },
        {}, QFileInfo(bin).canonicalFilePath());

    // Restored before the assertions, because a failing ASSERT leaves the test at once and later
    // tests would inherit the temporary home.
    for (int i = 0; i < int(std::size(names)); ++i)
        qputenv(names[i], old[i]);
    EXPECT_TRUE(shownBefore);
    EXPECT_TRUE(hiddenAfter);
    EXPECT_TRUE(raised);
    // Ended by a signal after its first frame: no retry, the code as shells give it.
    EXPECT_EQ(outcome.exitCode, 128 + SIGTERM);
    // SIGTERM is 15, so the code is 128 + 15 = 143, shown as 0x0000008F.
    ASSERT_EQ(outcome.messages.size(), 1);
    EXPECT_EQ(outcome.messages[0].text, finalText("0x0000008F"));
    EXPECT_EQ(ownStages().count(QStringLiteral("child_started 0")), 1);
}

// The launcher program's end: the final message with the host's code is shown while the
// launcher still runs, the launcher ends with that code only once it was closed, and the
// host being gone frees the folder at once: a start meanwhile starts a new host.
TEST_F(LaunchSequenceTest, FinalMessageThenTheEnd)
{
    struct Case {
        const char *what;
        QStringList plan; // the last line is the new start's host
        int exitCode;
        const char *shownCode;
        QStringList stages;
    };
    const QString next = QStringLiteral("frame exit 0");
    // SIGKILL is 9, so the last case gives 128 + 9 = 137, which is 0x89 in the message and 137 in
    // the log.
    const Case cases[] = {
        {"the host fails twice",
         {QStringLiteral("exit 3"), QStringLiteral("exit 3"), next},
         3,
         "0x00000003",
         {QStringLiteral("child_started 0"), QStringLiteral("child_exited 3"),
          QStringLiteral("child_started_compatibility 0"), QStringLiteral("child_exited 3")}},
        {"an error after the first frame: no retry",
         {QStringLiteral("frame exit 7"), next},
         7,
         "0x00000007",
         {QStringLiteral("child_started 0"), QStringLiteral("first_frame_received 0"),
          QStringLiteral("child_exited 7")}},
        {"the host is killed by a signal",
         {QStringLiteral("frame kill"), next},
         128 + SIGKILL,
         "0x00000089",
         {QStringLiteral("child_started 0"), QStringLiteral("first_frame_received 0"),
          QStringLiteral("child_exited 137")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        freshFolders();
        this->install(c.plan);
        // All plan lines but the last belong to the first launcher: three lines in the first case
        // mean two starts, the original one and its retry.
        const qsizetype firstStarts = c.plan.size() - 1;

        bool secondRan = false;
        // Called while the final message is open. A complete second launch is made at that moment,
        // which can succeed only if the first launcher no longer holds the folder.
        const Outcome outcome = runLauncherProgram([&] {
            if (!secondRan) {
                secondRan = true;
                // Also makes sure that the new host takes the plan's last line, since the fake
                // host picks its line by the number of earlier starts.
                EXPECT_EQ(runs().size(), firstStarts);
                const auto [exitCode, pid] = runLauncherProcess({});
                EXPECT_EQ(exitCode, 0);
                // These are the stages of a full start of its own; a launcher that found the
                // folder still taken would log existing_window_activated or
                // startup_already_running instead.
                EXPECT_EQ(stages(pid),
                          (QStringList{QStringLiteral("launcher_started 0"), QStringLiteral("child_started 0"),
                                       QStringLiteral("first_frame_received 0"), QStringLiteral("child_exited 0")}));
            }
            // The box is answered on the same timeout, after the second launcher has ended.
            return true;
        });
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        ASSERT_EQ(outcome.messages.size(), 1);
        EXPECT_EQ(outcome.messages[0].title, QStringLiteral("Kavrion - Açılış bilgisi"));
        EXPECT_EQ(outcome.messages[0].text, finalText(c.shownCode));
        // The second launcher wrote to a log of its own, so this one holds the first launcher's
        // stages alone.
        EXPECT_EQ(ownStages(), QStringList{QStringLiteral("launcher_started 0")} + c.stages);
        EXPECT_EQ(runs().size(), firstStarts + 1) << "the new start started its own host";
    }
}
