#pragma once

// The launcher's small platform layer for this OS: what the start-up sequence needs of the
// system (its own folder, a per-folder lock released when the process dies, the start-up
// event shared with the host program, starting and watching the host, and asking a running
// host to raise its window).

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace kav::launcher {

// Folder of the launcher's own executable; empty when it cannot be read.
QString LauncherFolder();

// Opens (creating it with mode 0600 when missing) a regular file of the current user without
// following a link at the last step; -1 with errno set otherwise. flags add to O_CLOEXEC.
int openPrivateFile(const QString &path, int flags);

// A lock per installation folder, held until release or the end of the process.
class InstanceLock {
public:
    enum class Result { Acquired, AlreadyHeld, Failed };

    InstanceLock() = default;
    ~InstanceLock() { release(); }
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    Result acquire(const QString &folder);
    // errno of a failed acquire.
    int error() const { return m_error; }
    void release();

private:
    int m_fd = -1;
    int m_error = 0;
};

// The launcher's end of the start-up event: a FIFO in the runtime folder, named as the host
// program names it, that the host writes one byte into at its first frame.
class StartupEvent {
public:
    // "Local\Kavrion.Startup." and a new GUID in its braced form.
    static QString newName();
    static QString pathFor(const QString &name);
    // Null with *error set when it cannot be made.
    static std::unique_ptr<StartupEvent> create(const QString &name, int *error);

    ~StartupEvent();
    StartupEvent(const StartupEvent &) = delete;
    StartupEvent &operator=(const StartupEvent &) = delete;

    // Readable when the event may have been set.
    int fd() const { return m_readFd; }
    // Takes what the host wrote; true once the event was ever set.
    bool isSet();

private:
    StartupEvent(QString path, int readFd, int writeFd, bool owned);

    QString m_path;
    int m_readFd;
    int m_writeFd;
    bool m_owned;
    bool m_set = false;
};

// The started host program.
class HostProcess {
public:
    // Starts program with the arguments, the launcher's environment plus
    // KAVRION_STARTUP_EVENT=eventName, in workingFolder. Null with *error (errno) on failure.
    static std::unique_ptr<HostProcess> start(const QString &program, const QStringList &arguments,
                                              const QString &eventName, const QString &workingFolder, int *error);

    ~HostProcess();
    HostProcess(const HostProcess &) = delete;
    HostProcess &operator=(const HostProcess &) = delete;

    pid_t pid() const { return m_pid; }
    // Readable once the process ended; -1 when this system gives no such handle (then poll).
    int exitFd() const { return m_pidFd; }
    // True once the process ended; the exit code then, when it could be read (a process
    // ended by a signal gives 128 + the signal, as shells report it).
    bool hasEnded();
    std::optional<std::uint32_t> exitCode() const { return m_exitCode; }

private:
    HostProcess(pid_t pid, int pidFd);

    pid_t m_pid;
    int m_pidFd;
    bool m_ended = false;
    std::optional<std::uint32_t> m_exitCode;
};

// What is looked for: a running host program of that executable path.
struct WindowSearch {
    QString imagePath;
    bool found = false;
};

// Asks a running host program of search.imagePath to restore and raise its first top-level
// window; found is true when it did. A host without a window yet answers no.
bool FindAppWindow(WindowSearch &search);

} // namespace kav::launcher
