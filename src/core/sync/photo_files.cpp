/*
 * Checks the texts that form photo names, computes SHA-256 digests and stores photo bytes under a
 * final name. storeVerifiedPhoto hashes what is already on disk and writes only when that differs.
 * It does not compare `bytes` with `digest` itself, so the caller must have done so.
 */
#include "core/sync/photo_files.h"

#include "core/platform/file_system_error.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

namespace kav::sync {

namespace {

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Callers clear errno before the Qt call, so an old value is not reported; a failure that sets
// none becomes EIO.
int lastErrno()
{
    return errno ? errno : EIO;
}

// The digest of the file at `path`; none when it cannot be read.
std::optional<QString> fileDigest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads through the device, so the file is not loaded whole into memory.
    if (!hash.addData(&file))
        return std::nullopt;
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

// Checks length and characters, not where hyphens stand. Slashes and dots are refused, so the text
// stays one path component.
bool isStudentIdText(const QString &text)
{
    if (text.size() != 36)
        return false;
    for (QChar c : text)
        if (!isHexDigit(c) && c != QLatin1Char('-'))
            return false;
    return true;
}

bool isSha256Text(const QString &text)
{
    if (text.size() != 64)
        return false;
    for (QChar c : text)
        if (!isHexDigit(c))
            return false;
    return true;
}

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool sameDigest(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString photoExtension(const std::optional<QByteArray> &contentType)
{
    // Lower-cased and searched within, so "image/PNG" with parameters after it still gives ".png".
    const QByteArray type = contentType.value_or(QByteArray()).toLower();
    if (type.contains("png"))
        return QStringLiteral(".png");
    if (type.contains("webp"))
        return QStringLiteral(".webp");
    return QStringLiteral(".jpg");
}

void storeVerifiedPhoto(const QString &path, const QByteArray &bytes, const QString &digest)
{
    const QFileInfo info(path);
    if (info.exists()) {
        // The name promises this content; a truncated or foreign file is replaced.
        if (info.isFile()) {
            // An unreadable file has no digest and is treated like a wrong one: it goes on to be
            // replaced.
            if (auto existing = fileDigest(path); existing && sameDigest(*existing, digest))
                return;
        }
    }
    const QString folder = info.absolutePath();
    errno = 0;
    if (!QDir().mkpath(folder))
        throw FileSystemError(QStringLiteral("Creation failed"), folder, lastErrno());

    // Until commit the old file stays under the name; leaving by an exception discards the
    // temporary one.
    QSaveFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemError(QStringLiteral("Cannot open file"), path, lastErrno());
    errno = 0;
    // Flushing here brings out errors for bytes still in the buffer, before the rename.
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw FileSystemError(QStringLiteral("Cannot write file"), path, lastErrno());
    // Flushes to disk and renames the temporary file over the name.
    errno = 0;
    if (!file.commit())
        throw FileSystemError(QStringLiteral("Cannot write file"), path, lastErrno());
}

} // namespace kav::sync
