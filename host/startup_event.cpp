/*
 * A FIFO carries a one-byte signal between two processes. Both sides derive the same path from the
 * event name; the waiting side holds a read and a write end open and polls, while the setting side
 * opens the existing FIFO, writes and closes. Once a byte has been read the result stays true, so
 * later waits return at once.
 */
#include "host/startup_event.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kav::host {

namespace {

// A FIFO that this user owns; anything else at the path is left alone.
bool isOwnFifo(const struct stat &st)
{
    return S_ISFIFO(st.st_mode) && st.st_uid == ::geteuid();
}

} // namespace

QString StartupEvent::pathFor(const QString &name)
{
    if (name.isEmpty())
        return {};
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    // Keeping 32 of the 64 hex digits gives a file name of the same length however long the event
    // name is.
    const QByteArray digest = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex();
    return folder + QStringLiteral("/kavrion-startup-") + QString::fromLatin1(digest.left(32)) +
           QStringLiteral(".fifo");
}

std::unique_ptr<StartupEvent> StartupEvent::create(const QString &name)
{
    const QString path = pathFor(name);
    if (path.isEmpty())
        return nullptr;
    const QByteArray native = QFile::encodeName(path);
    bool owned = true;
    if (::mkfifo(native.constData(), 0600) != 0) {
        if (errno != EEXIST)
            return nullptr;
        // A FIFO that was already there may be used, but the destructor must not unlink it.
        owned = false;
    }
    // The read end has to come first: a non-blocking open for writing fails while a FIFO has no
    // reader. The checks use the opened descriptor, so they describe the very file that will be
    // read.
    const int readFd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (readFd < 0 || ::fstat(readFd, &st) != 0 || !isOwnFifo(st)) {
        if (readFd >= 0)
            ::close(readFd);
        return nullptr;
    }
    // Our own writer keeps the FIFO from reporting a hang-up once the setter has closed it.
    const int writeFd = ::open(native.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (writeFd < 0) {
        ::close(readFd);
        return nullptr;
    }
    return std::unique_ptr<StartupEvent>(new StartupEvent(path, readFd, writeFd, owned));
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

bool StartupEvent::wait(int timeoutMs)
{
    // A negative timeout becomes 0, since -1 would mean no limit; with 0 the poll looks once and
    // does not block.
    QDeadlineTimer deadline(std::max(0, timeoutMs));
    while (!m_set) {
        pollfd pfd{m_readFd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, int(deadline.remainingTime()));
        // An interrupted poll starts again with only the time that remains, so signals do not
        // extend the wait.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[64];
        // Empties the pipe, so three sets before a wait count as one. With our own writer open, an
        // empty pipe gives an error here, not end of file, and the loop ends.
        while (::read(m_readFd, buffer, sizeof buffer) > 0)
            m_set = true;
        if (deadline.hasExpired())
            break;
    }
    return m_set;
}

bool StartupEvent::set(const QString &name)
{
    const QString path = pathFor(name);
    if (path.isEmpty())
        return false;
    // Non-blocking: with no waiter the open fails instead of hanging the program.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && isOwnFifo(st);
    if (ok) {
        const char byte = 1;
        // A full pipe already holds unread signals: the event is set either way.
        ok = ::write(fd, &byte, 1) == 1 || errno == EAGAIN;
    }
    ::close(fd);
    return ok;
}

} // namespace kav::host
