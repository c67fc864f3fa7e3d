/*
 * Keeps a map of strings as one encrypted JSON file. Saving serialises the map, encrypts it and
 * hands the bytes to a writer that fills a temporary file, flushes it and renames it over the
 * target, so a reader finds either the old content or the new. Loading takes the same path
 * backwards, and tells a missing file, which gives an empty map, from an unreadable one, which
 * raises an error and stays on disk. Nothing is cached between calls; the file operations are
 * injectable, and the built-in ones call POSIX directly.
 */
#include "credential_store/dpapi_json_file_map_storage.h"

#include "core/platform/file_system_error.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QThread>

#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kav {

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// O_TRUNC lets a retry reuse the same temporary name without leftovers of the failed attempt. The
// 0600 mode applies only when the call creates the file.
void systemWriteAndFlush(const QString &path, const QByteArray &bytes)
{
    int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw FileSystemError(QStringLiteral("Cannot open file"), path, errno);
    qsizetype done = 0;
    // write may accept only part of the buffer: if 4096 of 10000 bytes go through, the next round
    // starts at offset 4096 with 5904 left. A signal interruption (EINTR) repeats the call without
    // moving the offset.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // errno is copied first because close can overwrite it.
            int e = errno;
            ::close(fd);
            throw FileSystemError(QStringLiteral("Cannot write to file"), path, e);
        }
        done += n;
    }
    // The flush has to precede the rename; otherwise a crash could leave the target name pointing
    // at content that never reached the disk.
    if (::fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        throw FileSystemError(QStringLiteral("Cannot flush file"), path, e);
    }
    if (::close(fd) != 0)
        throw FileSystemError(QStringLiteral("Cannot close file"), path, errno);
}

void systemRename(const QString &from, const QString &to)
{
    if (::rename(native(from).constData(), native(to).constData()) != 0)
        throw FileSystemError(QStringLiteral("Cannot rename file to '%1'").arg(to), from, errno);
    // Makes the rename itself durable.
    int dir = ::open(native(QFileInfo(to).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened is not reported: the rename has already taken effect, and
    // throwing here would make the caller treat a replaced target as a failed write.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// The missing-file and file-in-use kinds of this OS.
bool isRetryable(int osError)
{
    // ENOTDIR counts as missing, since it means that a parent part of the path is not a folder.
    return osError == ENOENT || osError == ENOTDIR || osError == EBUSY || osError == ETXTBSY;
}

// Any failure of stat reads as absent, not just a missing file.
bool pathExists(const QString &path)
{
    struct stat st {};
    return ::stat(native(path).constData(), &st) == 0;
}

void removeQuietly(const QString &path)
{
    ::unlink(native(path).constData());
}

// Reads until read returns 0, the only sign of the end; a short read just leads to another round.
// A 20000-byte file typically arrives as 8192, 8192 and 3616 bytes.
QByteArray readAllBytes(const QString &path)
{
    int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw FileSystemError(QStringLiteral("Cannot open file"), path, errno);
    QByteArray bytes;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            throw FileSystemError(QStringLiteral("Cannot read file"), path, e);
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    ::close(fd);
    return bytes;
}

qint64 microsSinceEpoch()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

ProtectedFileOps ProtectedFileOps::system()
{
    return {systemWriteAndFlush, systemRename, [](int ms) { QThread::msleep(ulong(ms)); }};
}

void writeProtectedFile(const QString &target, const QByteArray &bytes, const ProtectedFileOps &ops)
{
    // The temporary file sits in the target's own folder because rename cannot cross file systems.
    // The process id and the time keep concurrent writers on separate names.
    const QString temp = target + QStringLiteral(".pending-%1-%2").arg(::getpid()).arg(microsSinceEpoch());
    QString folder = QFileInfo(target).absolutePath();
    // mkpath also succeeds for a folder that already exists. If it fails without setting errno,
    // EACCES stands in so the error carries a code.
    if (!QDir().mkpath(folder))
        throw FileSystemError(QStringLiteral("Cannot create directory"), folder, errno ? errno : EACCES);
    try {
        // Write and rename are repeated as a pair, as the temporary file itself may be what went
        // missing. Attempts 0 and 1 sleep 100 and 200 ms after a retryable failure; attempt 2
        // rethrows.
        for (int attempt = 0;; ++attempt) {
            try {
                ops.writeAndFlush(temp, bytes);
                ops.rename(temp, target);
                break;
            } catch (const FileSystemError &e) {
                if (!isRetryable(e.osError()) || attempt >= 2)
                    throw;
                ops.sleep((attempt + 1) * 100);
            }
        }
    } catch (...) {
        // Reached for every exception type, including those that injected operations throw.
        if (pathExists(temp))
            removeQuietly(temp);
        throw;
    }
    // A real rename has already moved the file away; this matters for a replaced rename operation
    // that leaves its source behind.
    if (pathExists(temp))
        removeQuietly(temp);
}

DpapiJsonFileMapStorage::DpapiJsonFileMapStorage(Options options)
    : m_options(std::move(options))
{
    if (!m_options.protection)
        throw ArgumentError(QStringLiteral("DpapiJsonFileMapStorage needs a data protection."));
    // Only this protection is asked for a key file; for other kinds the cast gives null and the
    // check is skipped.
    if (auto *box = dynamic_cast<SecretBoxProtection *>(m_options.protection.get())) {
        QString keyFolder = QDir::cleanPath(QFileInfo(box->keyFilePath()).absolutePath());
        // The added slash makes QFileInfo take the whole path as the folder: "/data/kav/" yields
        // "/data/kav", while "/data/kav" would yield "/data" and the comparison would miss.
        QString fileFolder = QDir::cleanPath(QFileInfo(m_options.folder + QLatin1Char('/')).absolutePath());
        if (keyFolder == fileFolder)
            throw ArgumentError(QStringLiteral("The protection key must not be kept beside the protected file."));
    }
}

void DpapiJsonFileMapStorage::diagnose(const QString &line) const
{
    if (m_options.diagnostic)
        m_options.diagnostic(line);
    else
        qWarning().noquote() << line;
}

// Writes go to the current name, so the first save ends the use of the former file. For reading,
// the former path is returned even if it does not exist either, which is why load checks again.
QString DpapiJsonFileMapStorage::_getJsonFilePath(bool forWrite) const
{
    QString path = QDir(m_options.folder).filePath(m_options.fileName);
    if (forWrite || pathExists(path))
        return path;
    return QDir(m_options.folder).filePath(m_options.formerFileName);
}

Json DpapiJsonFileMapStorage::load() const
{
    const QString path = _getJsonFilePath(false);
    Json map = Json::object();
    if (!pathExists(path))
        return map;

    QByteArray bytes;
    try {
        bytes = readAllBytes(path);
    } catch (const FileSystemError &e) {
        // Only a file that vanished reads as empty: any other read failure must not
        // lead a later save to replace entries that are still on disk.
        if (e.osError() != ENOENT)
            throw;
        diagnose(QStringLiteral("Reading file has been deleted by another process. ") + e.message());
        return map;
    }

    QString text;
    try {
        QByteArray plain = m_options.protection->unprotect(bytes);
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        text = decoder.decode(plain);
        // decode works lazily and runs when its result is assigned to the QString, so hasError
        // means something only after that line.
        if (decoder.hasError())
            throw FormatError(QStringLiteral("Invalid UTF-8 data."));
    } catch (const AppError &e) {
        diagnose(QStringLiteral("Failed to decrypt data: ") + e.message() +
                 QStringLiteral(" Preserved unreadable file: ") + path);
        throw;
    }

    Json parsed;
    try {
        parsed = Json::parse(text.toStdString());
    } catch (const Json::exception &e) {
        QString error = QString::fromUtf8(e.what());
        diagnose(QStringLiteral("Failed to parse JSON: ") + error + QStringLiteral(" Preserved unreadable file: ") +
                 path);
        throw FormatError(error);
    }
    if (!parsed.is_object()) {
        diagnose(QStringLiteral("Failed to parse JSON: Not an object. Preserved unreadable file: ") + path);
        throw FormatError(QStringLiteral("JSON is not an object."));
    }
    // Other members are dropped: {"a":"x","b":3} loads as {"a":"x"}.
    for (auto it = parsed.begin(); it != parsed.end(); ++it)
        if (it.value().is_string())
            map[it.key()] = it.value();
    return map;
}

// Replaces the whole file, so changing one entry takes a load, an edit and a save. Serialising and
// encrypting finish before the disk is touched; a failure in either leaves the existing file as it
// was.
void DpapiJsonFileMapStorage::save(const Json &map) const
{
    const QString path = _getJsonFilePath(true);
    QByteArray plain = QByteArray::fromStdString(map.dump());
    QByteArray blob = m_options.protection->protect(plain);
    writeProtectedFile(path, blob, m_options.fileOps);
}

} // namespace kav
