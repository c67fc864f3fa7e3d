/*
 * Drives one launcher run as a chain of event-loop callbacks. start() settles the cases that need
 * no new host; otherwise startAttempt() spawns one and arms two socket notifiers and a one-second
 * timer. These report the first frame or the end of the process, after which onHostEnded() goes
 * back to startAttempt() once in compatibility mode or on to finish(). The sequence closes in
 * end(), whose finished() signal gives runLauncher() its exit code. m_host, m_event and the
 * notifiers belong to a single attempt, while m_lock and m_window span both.
 */
#include "launcher/launch_sequence.h"

#include "launcher/preflight.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPushButton>

#include <optional>

namespace kav::launcher {

namespace {

// Sets how late the polled checks can be: the delay notice, and the host's end where no process
// descriptor exists, are seen up to about a second after the fact.
constexpr int kWaitSliceMs = 1000;
constexpr std::uint32_t kInstallationFailed = 126;
const QString kCompatibility = QStringLiteral("--compatibility");

const QString kMessageTitle = QStringLiteral("Kavrion - Açılış bilgisi");

// Eight upper-case hex digits, so 126 becomes 0x0000007E. The prefix is joined after toUpper(),
// which keeps its x in lower case.
QString codeText(std::uint32_t code)
{
    return QStringLiteral("0x") + QString::number(code, 16).toUpper().rightJustified(8, u'0');
}

QString finalMessage(std::uint32_t code)
{
    return QStringLiteral("Kavrion başlatılamadı veya beklenmedik biçimde kapandı. Kod: ") + codeText(code) +
           QStringLiteral("\n\nBaşlat menüsünden Kavrion Kurulum Kontrolü'nü açın. Bu kodu teknik desteğe iletin. "
                          "Uygulama verilerini silmeyin.");
}

} // namespace

bool HasArgument(const QStringList &tail, const QString &argument)
{
    return tail.contains(argument, Qt::CaseSensitive);
}

bool isCheckMode(const QStringList &tail)
{
    return tail == QStringList{QStringLiteral("--check-installation")};
}

int runLauncher(QCoreApplication &app, const QString &folder, const QStringList &tail)
{
    // The sequence alone decides when the launcher ends: hiding the start-up window or
    // closing a message must not end the loop before the final message was closed.
    auto *gui = qobject_cast<QGuiApplication *>(&app);
    // Null in check mode, where the application is a plain QCoreApplication. The old setting is
    // kept so that it can be put back after the loop.
    const bool quitOnClose = gui && gui->quitOnLastWindowClosed();
    if (gui)
        gui->setQuitOnLastWindowClosed(false);
    LaunchSequence sequence(folder, tail);
    std::optional<int> code;
    QObject::connect(&sequence, &LaunchSequence::finished, &app, [&code](int exitCode) {
        code = exitCode;
        QCoreApplication::exit(exitCode);
    });
    // Queued rather than called: start() can end the sequence at once, and
    // QCoreApplication::exit() has no effect before exec() runs, so a direct call would leave the
    // loop running for good.
    QTimer::singleShot(0, &sequence, &LaunchSequence::start);
    const int loopCode = app.exec();
    if (gui)
        gui->setQuitOnLastWindowClosed(quitOnClose);
    // The sequence's own code wins; the loop's code counts only when something else ended the loop
    // before finished() came.
    return code.value_or(loopCode);
}

StartupWindow::StartupWindow()
    : m_text(QString::fromUtf8(kStartupWindowText))
{
    setObjectName(QStringLiteral("launcherStartupWindow"));
    // Caption and system menu only: it can be closed (which hides it) but not resized.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Kavrion"));
    setWindowIcon(QIcon(QStringLiteral(":/launcher/logo.png")));
    setAccessibleName(QStringLiteral("Kavrion"));
    setAccessibleDescription(m_text);
    setAutoFillBackground(true);
    setFixedSize(490, 150);
}

// The text is painted, not held by a label, so the accessible description has to be changed along
// with it or a screen reader would keep the old message.
void StartupWindow::setText(const QString &text)
{
    m_text = text;
    setAccessibleDescription(text);
    update();
}

void StartupWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, m_text);
}

void StartupWindow::closeEvent(QCloseEvent *event)
{
    // Refusing the close keeps the window usable: onHostEnded() shows the same object again for
    // the retry.
    event->ignore();
    hide();
}

LaunchSequence::LaunchSequence(QString folder, QStringList tail, Options options, QObject *parent)
    : QObject(parent)
    , m_folder(std::move(folder))
    , m_tail(std::move(tail))
    , m_options(options)
{
    // Only the interval is set here; startAttempt() starts the timer once there is a host to
    // watch.
    m_slice.setInterval(kWaitSliceMs);
    connect(&m_slice, &QTimer::timeout, this, &LaunchSequence::onSlice);
}

LaunchSequence::~LaunchSequence() = default;

// Check mode leaves before the window search, the lock and any widget, so it can run beside a live
// host and without a QApplication.
void LaunchSequence::start()
{
    WriteStartupLog("launcher_started", 0);
    // Used twice: as the program to spawn and as the key from which the window search derives its
    // socket name.
    m_hostPath = m_folder + QStringLiteral("/Kavrion");
    const QString missing = CheckRequiredFiles(m_folder);

    if (isCheckMode(m_tail)) {
        WritePreflightReport(missing);
        if (missing.isEmpty())
            WriteStartupLog("preflight_passed", 0);
        else
            WriteStartupLog("preflight_missing", kInstallationFailed);
        end(missing.isEmpty() ? 0 : kInstallationFailed);
        return;
    }
    if (!missing.isEmpty()) {
        WriteStartupLog("preflight_missing", kInstallationFailed);
        showMessage(QMessageBox::Critical, QStringLiteral("Kavrion - Kurulum kontrolü"),
                    QStringLiteral("Kurulum dosyası eksik veya erişilemiyor: ") + missing +
                        QStringLiteral("\n\nKavrion kurulumunu yeniden çalıştırın. Uygulama verilerini silmeyin. "
                                       "Sorun sürerse teknik desteğe bildirin."),
                    nullptr, [this] { end(kInstallationFailed); });
        return;
    }

    // The search must come before the lock. The launcher that started a host keeps the lock until
    // that host ends, so a second launch that tried the lock first would get AlreadyHeld and quit
    // without raising the window.
    WindowSearch search{m_hostPath};
    if (FindAppWindow(search)) {
        WriteStartupLog("existing_window_activated", 0);
        end(0);
        return;
    }

    switch (m_lock.acquire(m_folder)) {
    // Another launcher of this folder is at work, but no window answered the search yet. This one
    // leaves quietly with 0.
    case InstanceLock::Result::AlreadyHeld:
        WriteStartupLog("startup_already_running", 0);
        end(0);
        return;
    case InstanceLock::Result::Failed: {
        // Without the lock nothing is started; the user is told why instead of seeing nothing.
        const auto code = std::uint32_t(m_lock.error());
        // The code is captured by value because the callback runs after this scope is gone.
        showMessage(QMessageBox::Critical, kMessageTitle, finalMessage(code), nullptr, [this, code] { end(code); });
        return;
    }
    case InstanceLock::Result::Acquired:
        break;
    }

    m_window = std::make_unique<StartupWindow>();
    m_window->show();
    // Asks for painting now, since the event loop gets control back only after startAttempt() has
    // spawned the host.
    m_window->repaint();

    // Reported when the host's end is seen but its exit code cannot be read.
    m_exitCode = 31;
    // A user who passes the argument already gets compatibility mode on the first attempt, which
    // also rules out the retry.
    m_compatibility = HasArgument(m_tail, kCompatibility);
    m_retried = false;
    startAttempt();
}

void LaunchSequence::startAttempt()
{
    // A fresh name per attempt keeps a late byte from the first host from counting as the second
    // host's first frame. The event must exist before the spawn, because the host receives its
    // name through the environment.
    const QString name = StartupEvent::newName();
    int error = 0;
    m_event = StartupEvent::create(name, &error);
    if (!m_event) {
        // Failures here put an errno value into m_exitCode, which finish() shows: ENOENT, 2 on
        // Linux, reads as 0x00000002.
        m_exitCode = std::uint32_t(error);
        finish();
        return;
    }
    // Works on a copy, so m_tail stays as the user gave it. A tail of "a" is passed as "a" at
    // first and as "a --compatibility" on the retry; an argument already there is not added twice.
    QStringList arguments = m_tail;
    if (m_compatibility && !HasArgument(m_tail, kCompatibility))
        arguments << kCompatibility;
    m_host = HostProcess::start(m_hostPath, arguments, name, m_folder, &error);
    if (!m_host) {
        m_exitCode = std::uint32_t(error);
        m_event.reset();
        WriteStartupLog("create_process_failed", m_exitCode);
        finish();
        return;
    }
    WriteStartupLog(m_compatibility ? "child_started_compatibility" : "child_started", 0);
    // The clock and both flags start over for each attempt, so the retry has its own delay notice.
    m_sinceStart.start();
    m_firstFrame = false;
    m_delayShown = false;

    m_eventNotifier = std::make_unique<QSocketNotifier>(m_event->fd(), QSocketNotifier::Read);
    connect(m_eventNotifier.get(), &QSocketNotifier::activated, this, &LaunchSequence::onStartupEvent);
    // Without a descriptor to watch, onSlice() alone notices the end.
    if (m_host->exitFd() >= 0) {
        m_exitNotifier = std::make_unique<QSocketNotifier>(m_host->exitFd(), QSocketNotifier::Read);
        connect(m_exitNotifier.get(), &QSocketNotifier::activated, this, [this] {
            if (m_host && m_host->hasEnded())
                onHostEnded();
        });
    }
    m_slice.start();
}

void LaunchSequence::onStartupEvent()
{
    if (m_event && m_event->isSet())
        noticeFirstFrame();
}

void LaunchSequence::noticeFirstFrame()
{
    if (m_firstFrame)
        return;
    // Besides ending the wait for the event, this flag rules out the delay notice and the
    // compatibility retry for this attempt.
    m_firstFrame = true;
    // Hidden and not destroyed, as finish() may still need it as the owner of the final message.
    if (m_window)
        m_window->hide();
    WriteStartupLog("first_frame_received", 0);
    // From now on only the end of the process is waited for.
    if (m_eventNotifier)
        m_eventNotifier->setEnabled(false);
}

// Waiting is paused while the delay notice is open, as the wait resumes once it is closed.
void LaunchSequence::setWaiting(bool waiting)
{
    // After the first frame the event stays off even when waiting resumes. A pause loses nothing:
    // an unread byte or an ended process leaves its descriptor readable, so the notifier fires
    // once it is enabled again.
    if (m_eventNotifier)
        m_eventNotifier->setEnabled(waiting && !m_firstFrame);
    if (m_exitNotifier)
        m_exitNotifier->setEnabled(waiting);
    if (waiting)
        m_slice.start();
    else
        m_slice.stop();
}

void LaunchSequence::onSlice()
{
    if (!m_host)
        return;
    // Also the only way to see the end where the system gives no process handle to watch.
    if (m_host->hasEnded()) {
        // This may already have started a new host or ended the sequence, so the state must not be
        // examined afterwards.
        onHostEnded();
        return;
    }
    // With the default of 60000 the notice comes at the first slice past one minute, and at most
    // once per attempt.
    if (!m_firstFrame && !m_delayShown && m_sinceStart.elapsed() > m_options.delayNoticeMs) {
        WriteStartupLog("startup_delayed", 0);
        m_delayShown = true;
        setWaiting(false);
        showMessage(QMessageBox::Information, QStringLiteral("Kavrion"),
                    QStringLiteral("Açılış beklenenden uzun sürüyor. Uygulama arka planda çalışmaya devam ediyor. "
                                   "Verileri silmeden teknik desteğe başvurun."),
                    m_window.get(), [this] { setWaiting(true); });
    }
}

void LaunchSequence::onHostEnded()
{
    setWaiting(false);
    // The notifiers watch descriptors owned by m_event and m_host, so they go before those objects
    // close them.
    m_eventNotifier.reset();
    m_exitNotifier.reset();
    // Must be read before m_host is dropped. Without a readable code the earlier value stays: 31,
    // or on a retry the first attempt's code.
    if (const auto code = m_host->exitCode())
        m_exitCode = *code;
    m_host.reset();
    // A host that set its event right before it ended did show its first frame.
    if (!m_firstFrame && m_event->isSet())
        noticeFirstFrame();
    m_event.reset();
    WriteStartupLog("child_exited", m_exitCode);

    // Only a failure before the first frame is retried. Exit code 1 without a frame leads to a
    // second attempt; code 0, or a crash after the frame, goes to finish().
    if (!m_firstFrame && m_exitCode != 0 && !m_compatibility && !m_retried) {
        // Both flags are set before startAttempt(), which reads m_compatibility to choose the
        // arguments and the log stage.
        m_compatibility = true;
        m_retried = true;
        m_window->setText(QString::fromUtf8(kRetryWindowText));
        // Brings the window back if the user closed or minimised it during the first attempt.
        m_window->showNormal();
        startAttempt();
        return;
    }
    finish();
}

void LaunchSequence::finish()
{
    // No host runs any more: a new start must not wait until this message is closed.
    m_lock.release();
    // A normal end of the host shows no message.
    if (m_exitCode == 0) {
        end(0);
        return;
    }
    showMessage(QMessageBox::Critical, kMessageTitle, finalMessage(m_exitCode), m_window.get(),
                [this] { end(m_exitCode); });
}

// The flag lets finished() go out once at most, however many callbacks still arrive here.
void LaunchSequence::end(std::uint32_t code)
{
    if (m_ended)
        return;
    m_ended = true;
    m_slice.stop();
    m_window.reset();
    m_lock.release();
    Q_EMIT finished(int(code));
}

// Does not block: show() returns at once and the rest of the sequence continues in then, so
// callers return right after this call.
void LaunchSequence::showMessage(QMessageBox::Icon icon, const QString &title, const QString &text, QWidget *owner,
                                 std::function<void()> then)
{
    auto *box = new QMessageBox(icon, title, text, QMessageBox::Ok, owner);
    box->setObjectName(QStringLiteral("launcherMessage"));
    // The launcher loads no translation of Qt's own texts.
    box->button(QMessageBox::Ok)->setText(QStringLiteral("Tamam"));
    box->setAccessibleName(title);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // With an owner only that window is blocked; without one the whole application is.
    box->setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    // Fires for the button, Escape and the window's close button alike, so the sequence cannot get
    // stuck on a dismissed message. Using this as context drops the callback if the sequence is
    // destroyed first.
    connect(box, &QMessageBox::finished, this, [then = std::move(then)](int) { then(); });
    box->show();
}

} // namespace kav::launcher
