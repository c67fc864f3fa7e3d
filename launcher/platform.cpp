/*
 * Wraps the Linux calls the start-up sequence depends on. Launcher and host meet through
 * file-system names derived from the installation path or the event name: a lock file, a FIFO and
 * a window socket. For one attempt StartupEvent::create() comes first, then HostProcess::start()
 * with the same name, after which isSet() and hasEnded() can be asked repeatedly without blocking.
 * Descriptors opened here are close-on-exec, so the host inherits none of them; an inherited lock
 * descriptor would keep the lock alive after the launcher died.
 */
#include "launcher/platform.h"

#include "launcher/instance_names.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace kav::launcher {

namespace {

constexpr int kPathBuffer = 32768;
// Longest wait for a connected host's answer. The launcher's event loop stands still meanwhile.
constexpr int kActivationReplyMs = 3000;

// Meant for the result of fstat() on an open descriptor, so that the object checked is the one
// then used, whatever happens to the path.
bool isOwn(const struct stat &st, mode_t type)
{
    return (st.st_mode & S_IFMT) == type && st.st_uid == ::geteuid();
}

} // namespace

QString LauncherFolder()
{
    std::vector<char> buffer(kPathBuffer);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink() adds no terminating zero and cuts a long path silently, so a completely filled
    // buffer counts as a failure.
    if (length <= 0 || length >= kPathBuffer)
        return {};
    const QString path = QFile::decodeName(QByteArray(buffer.data(), int(length)));
    // For /opt/kavrion/launcher this gives /opt/kavrion.
    const int slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return slash < 0 ? path : path.left(slash);
}

int openPrivateFile(const QString &path, int flags)
{
    if (path.isEmpty()) {
        // Callers read errno after -1, so this early way out has to set it as well.
        errno = ENOENT;
        return -1;
    }
    // Non-blocking so a FIFO planted at the path cannot hang the launcher; checked below.
    const int fd =
        ::open(QFile::encodeName(path).constData(), flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !isOwn(st, S_IFREG)) {
        ::close(fd);
        // Set after close(), which could overwrite it.
        errno = EPERM;
        return -1;
    }
    return fd;
}

InstanceLock::Result InstanceLock::acquire(const QString &folder)
{
    // flock treats a second open of the same file as a rival even within one process, so a lock
    // still held by this object would make the new attempt answer AlreadyHeld.
    release();
    const QString runtime = runtimeFolder();
    const int fd =
        runtime.isEmpty() ? (errno = ENOENT, -1) : openPrivateFile(runtime + u'/' + instanceLockName(folder), O_RDWR);
    if (fd < 0) {
        m_error = errno;
        return Result::Failed;
    }
    // The system drops a flock with the last descriptor, so a launcher that dies frees it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved before close() can change errno; the result below depends on it.
        m_error = errno;
        ::close(fd);
        // EWOULDBLOCK means that another open descriptor holds the lock. Any other error says
        // nothing about a second launcher and is a failure.
        return m_error == EWOULDBLOCK ? Result::AlreadyHeld : Result::Failed;
    }
    m_fd = fd;
    return Result::Acquired;
}

// The file itself stays: deleting it would let one launcher hold a lock on the removed file while
// another locks a new one of the same name. Repeated calls do nothing, as m_fd is -1 after the
// first.
void InstanceLock::release()
{
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
    }
}

QString StartupEvent::newName()
{
    return QStringLiteral("Local\\Kavrion.Startup.") + QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

// The host program finds the event under exactly this path (see host/startup_event.cpp).
QString StartupEvent::pathFor(const QString &name)
{
    if (name.isEmpty())
        return {};
    QString folder = runtimeFolder();
    if (folder.isEmpty())
        folder = QDir::tempPath();
    // Hashing turns the backslash and braces of the event name into plain file name characters.
    // The first 32 of 64 hex digits are kept, which gives a file name of 53 characters.
    const QByteArray digest = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex();
    return folder + QStringLiteral("/kavrion-startup-") + QString::fromLatin1(digest.left(32)) +
           QStringLiteral(".fifo");
}

std::unique_ptr<StartupEvent> StartupEvent::create(const QString &name, int *error)
{
    const QByteArray native = QFile::encodeName(pathFor(name));
    // Turns false when the FIFO was already there. It is then used if it passes the check below,
    // but never unlinked by this object.
    bool owned = true;
    if (native.isEmpty() || ::mkfifo(native.constData(), 0600) != 0) {
        if (native.isEmpty() || errno != EEXIST) {
            *error = native.isEmpty() ? EINVAL : errno;
            return nullptr;
        }
        owned = false;
    }
    // The read end has to be opened first: a non-blocking open for writing fails with ENXIO while
    // a FIFO has no reader.
    const int readFd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (readFd < 0 || ::fstat(readFd, &st) != 0 || !isOwn(st, S_IFIFO)) {
        *error = readFd < 0 ? errno : EPERM;
        if (readFd >= 0)
            ::close(readFd);
        if (owned)
            ::unlink(native.constData());
        return nullptr;
    }
    // Our own writer keeps the FIFO from reporting a hang-up after the host closed its end.
    const int writeFd = ::open(native.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (writeFd < 0) {
        *error = errno;
        ::close(readFd);
        if (owned)
            ::unlink(native.constData());
        return nullptr;
    }
    return std::unique_ptr<StartupEvent>(new StartupEvent(QString::fromLocal8Bit(native), readFd, writeFd, owned));
}

StartupEvent::StartupEvent(QString path, int readFd, int writeFd, bool owned)
    : m_path(std::move(path))
    , m_readFd(readFd)
    , m_writeFd(writeFd)
    , m_owned(owned)
{}

StartupEvent::~StartupEvent()
{
    ::close(m_readFd);
    ::close(m_writeFd);
    if (m_owned)
        ::unlink(QFile::encodeName(m_path).constData());
}

bool StartupEvent::isSet()
{
    char buffer[64];
    // Empties the FIFO so that the descriptor stops being readable. For one byte the first read
    // gives 1 and the next fails with EAGAIN; m_set stays true for later calls that find nothing.
    while (::read(m_readFd, buffer, sizeof buffer) > 0)
        m_set = true;
    return m_set;
}

std::unique_ptr<HostProcess> HostProcess::start(const QString &program, const QStringList &arguments,
                                                const QString &eventName, const QString &workingFolder, int *error)
{
    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> argumentBytes{path};
    for (const QString &argument : arguments)
        argumentBytes.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    // Pointers are taken once argumentBytes is complete. They point into its elements, which
    // therefore must stay alive and unchanged until posix_spawn() returns.
    for (QByteArray &argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The variable is set for the host alone, never in the launcher's own environment.
    static constexpr char kVariable[] = "KAVRION_STARTUP_EVENT=";
    QByteArray variable = kVariable + eventName.toUtf8();
    std::vector<char *> envp;
    // An inherited entry of the same name is left out, or the host could find the older one first.
    // The comparison covers 22 characters including the equals sign, so longer variable names with
    // the same beginning pass through.
    for (char **entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, kVariable, sizeof kVariable - 1) != 0)
            envp.push_back(*entry);
    }
    envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray folder = QFile::encodeName(workingFolder);
    // Takes effect in the child before the program is executed; the launcher's own working folder
    // does not change.
    posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    pid_t pid = 0;
    const int result = ::posix_spawn(&pid, path.constData(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn() returns the error number itself and does not report it through errno.
    if (result != 0) {
        *error = result;
        return nullptr;
    }
    // A descriptor that becomes readable when the process ends (called directly: this C
    // library's header lacks C linkage for it). Kernels without it are polled instead.
    const int pidFd = int(::syscall(SYS_pidfd_open, pid, 0));
    return std::unique_ptr<HostProcess>(new HostProcess(pid, pidFd));
}

HostProcess::HostProcess(pid_t pid, int pidFd)
    : m_pid(pid)
    , m_pidFd(pidFd)
{}

// Neither ends nor waits for the process; dropping the object only closes the descriptor.
HostProcess::~HostProcess()
{
    if (m_pidFd >= 0)
        ::close(m_pidFd);
}

bool HostProcess::hasEnded()
{
    // waitpid() hands out the status of an ended child only once, so the result is remembered and
    // later calls do not ask again.
    if (m_ended)
        return true;
    int status = 0;
    const pid_t result = ::waitpid(m_pid, &status, WNOHANG);
    // Zero means still running. An interrupted call is treated the same way, and the next check
    // settles it.
    if (result == 0 || (result < 0 && errno == EINTR))
        return false;
    // Other errors, such as ECHILD, also count as ended but leave m_exitCode empty. Exit status 3
    // gives 3, while an end by signal 9 gives 137.
    m_ended = true;
    if (result == m_pid && WIFEXITED(status))
        m_exitCode = std::uint32_t(WEXITSTATUS(status));
    else if (result == m_pid && WIFSIGNALED(status))
        m_exitCode = std::uint32_t(128 + WTERMSIG(status));
    return true;
}

bool FindAppWindow(WindowSearch &search)
{
    search.found = false;
    const QString runtime = runtimeFolder();
    if (runtime.isEmpty() || search.imagePath.isEmpty())
        return false;
    const QByteArray path = QFile::encodeName(runtime + u'/' + windowSocketName(search.imagePath));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating zero, which the zeroed address supplies. A
    // longer path counts as no host found.
    if (size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // No listener (no host, or a stale socket of one that died): nothing to activate.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        pollfd pfd{fd, POLLIN, 0};
        char reply = 0;
        // Only the single byte '1' counts as success. A timeout, a closed connection or another
        // byte leaves found false, and the launcher goes on to the lock.
        if (::poll(&pfd, 1, kActivationReplyMs) == 1 && ::read(fd, &reply, 1) == 1)
            search.found = reply == '1';
    }
    ::close(fd);
    return search.found;
}

} // namespace kav::launcher
