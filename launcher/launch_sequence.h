#pragma once

// The launcher's start-up sequence: installation check, activation of a running window,
// one launcher per folder, the start-up window, the host start with its start-up event,
// the one compatibility retry and the final message. Single-threaded and driven by the
// event loop; finished() gives the launcher's exit code.

#include "launcher/platform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

namespace kav::launcher {

inline constexpr char kStartupWindowText[] = "Kavrion açılıyor. Lütfen bekleyin...";
inline constexpr char kRetryWindowText[] = "Kavrion uyumluluk modunda açılıyor...";

// True when the tail holds that argument exactly.
bool HasArgument(const QStringList &tail, const QString &argument);
// True when the whole tail is exactly the installation check.
bool isCheckMode(const QStringList &tail);

// Runs the launcher for the installation folder on the application's event loop until its
// sequence ends, and gives its exit code.
int runLauncher(QCoreApplication &app, const QString &folder, const QStringList &tail);

// The small window shown until the host's first frame: one centred line of text. Closing it
// only hides it; the launcher goes on waiting.
class StartupWindow : public QWidget {
    Q_OBJECT
public:
    StartupWindow();
    void setText(const QString &text);
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QString m_text;
};

class LaunchSequence : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Time without a first frame before the delay notice.
        int delayNoticeMs = 60000;
    };

    LaunchSequence(QString folder, QStringList tail, Options options, QObject *parent = nullptr);
    LaunchSequence(QString folder, QStringList tail, QObject *parent = nullptr)
        : LaunchSequence(std::move(folder), std::move(tail), Options{}, parent)
    {}
    ~LaunchSequence() override;

    void start();
    StartupWindow *window() const { return m_window.get(); }
    // The host of the running attempt, 0 when none.
    pid_t hostPid() const { return m_host ? m_host->pid() : 0; }

Q_SIGNALS:
    void finished(int exitCode);

private:
    void startAttempt();
    void onStartupEvent();
    void onSlice();
    void onHostEnded();
    void noticeFirstFrame();
    void setWaiting(bool waiting);
    void finish();
    void end(std::uint32_t code);
    void showMessage(QMessageBox::Icon icon, const QString &title, const QString &text, QWidget *owner,
                     std::function<void()> then);

    QString m_folder;
    QString m_hostPath;
    QStringList m_tail;
    Options m_options;

    std::unique_ptr<StartupWindow> m_window;
    InstanceLock m_lock;
    std::unique_ptr<StartupEvent> m_event;
    std::unique_ptr<HostProcess> m_host;
    std::unique_ptr<QSocketNotifier> m_eventNotifier;
    std::unique_ptr<QSocketNotifier> m_exitNotifier;
    QTimer m_slice;
    QElapsedTimer m_sinceStart;

    std::uint32_t m_exitCode = 31;
    bool m_compatibility = false;
    bool m_retried = false;
    bool m_firstFrame = false;
    bool m_delayShown = false;
    bool m_ended = false;
};

} // namespace kav::launcher
