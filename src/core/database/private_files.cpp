/*
 * Creates folders and files that only their owner can use, and takes the rights of group and
 * others off trees that already exist. The creating functions report failure, one by returning
 * false with errno set, the other by throwing, while the tightening walk skips what it cannot open
 * or change. preUpdateBackup makes the folder first, then the empty file that VACUUM INTO fills.
 */
#include "core/database/private_files.h"

#include "core/support/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kav {

namespace {

constexpr mode_t kOthersRights = S_IRWXG | S_IRWXO;

// Descends by descriptor relative to its parent, so a folder swapped for a link meanwhile is
// never followed.
void tightenBelow(int folderFd)
{
    // closedir closes the descriptor given to fdopendir, so the listing runs on a duplicate;
    // folderFd stays open for the calls relative to it and is closed by the caller.
    const int listFd = ::dup(folderFd);
    if (listFd < 0)
        return;
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat st {};
        if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(st.st_mode)) {
            // The mask 07700 keeps the owner's rights and the setuid, setgid and sticky bits: 0644
            // becomes 0600 and 0750 becomes 0700.
            if (st.st_mode & kOthersRights)
                ::fchmodat(folderFd, name, st.st_mode & 07700, 0);
        } else if (S_ISDIR(st.st_mode)) {
            const int childFd = ::openat(folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (childFd < 0)
                continue;
            if (st.st_mode & kOthersRights)
                ::fchmod(childFd, st.st_mode & 07700);
            tightenBelow(childFd);
            ::close(childFd);
        }
    }
    ::closedir(dir);
}

} // namespace

bool makePrivateFolder(const QString &folder)
{
    const QString path = QDir::cleanPath(QDir(folder).absolutePath());
    // A folder that exists already keeps the rights it has; only new ones get 0700.
    if (QFileInfo(path).isDir())
        return true;
    // mkdir makes one level only, so parents come first: for /a/b/c with only /a present, /a/b is
    // made, then c. A last slash at index 0 ends the climb.
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash > 0 && !makePrivateFolder(path.left(slash)))
        return false;
    if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0)
        return true;
    // Made meanwhile by someone else is as good; a file in its place is not.
    const int error = errno;
    if (error == EEXIST && QFileInfo(path).isDir())
        return true;
    // The QFileInfo check may have changed errno, so the value from mkdir is put back for the
    // caller.
    errno = error;
    return false;
}

void tightenPrivateTree(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & kOthersRights))
        ::fchmod(fd, st.st_mode & 07700);
    tightenBelow(fd);
    ::close(fd);
}

void createPrivateFile(const QString &path)
{
    // With O_EXCL an existing file or link at the path makes the call fail instead of being
    // opened, so old contents are never reused.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw StateError(QStringLiteral("Dosya oluşturulamadı: ") + path + QStringLiteral(" (") +
                         QString::fromLocal8Bit(std::strerror(errno)) + u')');
    ::close(fd);
}

} // namespace kav
