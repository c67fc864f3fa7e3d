/*
 * Builds the message of a failed file-system call from the operation, path and system error text,
 * and keeps path and code for callers.
 */
#include "core/platform/file_system_error.h"

#include <cstring>

namespace kav {

FileSystemError::FileSystemError(const QString &operation, const QString &path, int osError)
    : AppError(QStringLiteral("%1 failed, path = '%2' (OS Error: %3, errno = %4)")
                   .arg(operation, path, QString::fromLocal8Bit(std::strerror(osError)))
                   .arg(osError))
    , m_path(path)
    , m_osError(osError)
{}

} // namespace kav
