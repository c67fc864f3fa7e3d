#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace kav::sync {

// 36 characters, each a hexadecimal digit or a hyphen: the form of a student id
// that may go into a request path or a file name.
bool isStudentIdText(const QString &text);
// Exactly 64 hexadecimal digits, either case.
bool isSha256Text(const QString &text);
// Lower-case hexadecimal SHA-256 of the bytes.
QString sha256Hex(const QByteArray &bytes);
// Digests compare without regard to letter case.
bool sameDigest(const QString &a, const QString &b);

// ".png", ".webp" or ".jpg" from the first content-type value (none: ".jpg").
QString photoExtension(const std::optional<QByteArray> &contentType);

// Puts verified photo bytes at `path`. A file already there is kept only when
// its own digest is `digest`; otherwise (or when there is none) the bytes are
// written under a temporary name, flushed to disk and renamed into place, so
// the name never holds a half-written or foreign image. Creates the folder.
// Failures are FileSystemError.
void storeVerifiedPhoto(const QString &path, const QByteArray &bytes, const QString &digest);

} // namespace kav::sync
