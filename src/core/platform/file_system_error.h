#pragma once

#include "core/support/errors.h"

namespace kav {

// A failed file-system call, with the operating system's error code.
class FileSystemError : public AppError {
public:
    FileSystemError(const QString &operation, const QString &path, int osError);
    int osError() const noexcept { return m_osError; }
    const QString &path() const noexcept { return m_path; }

private:
    QString m_path;
    int m_osError;
};

} // namespace kav
