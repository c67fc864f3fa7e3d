#pragma once

#include "core/platform/data_protection.h"
#include "core/support/json.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace kav {

// The file-system steps of writeProtectedFile; tests replace them to inject failures.
struct ProtectedFileOps {
    // Writes the bytes (replacing any content) and flushes them to disk.
    std::function<void(const QString &path, const QByteArray &bytes)> writeAndFlush;
    // Moves from over to, replacing to.
    std::function<void(const QString &from, const QString &to)> rename;
    std::function<void(int ms)> sleep;

    static ProtectedFileOps system();
};

// Writes the target through "<target>.pending-<pid>-<µs>" and a rename. A write or
// rename that fails because the file is missing or busy is tried again after 100 ms
// and 200 ms (three attempts in all); the temporary file never stays behind.
// Failures are FileSystemError.
void writeProtectedFile(const QString &target, const QByteArray &bytes,
                        const ProtectedFileOps &ops = ProtectedFileOps::system());

// The store's file: a protected JSON object of string members. Stateless: every
// call finds and reads the file again. Safe to use from a worker thread.
class DpapiJsonFileMapStorage {
public:
    static constexpr const char *kFileName = "kavrion_secure_storage_v2.dat";
    // The earlier version's file, read while the current one does not exist.
    static constexpr const char *kFormerFileName = "kavrion_secure_storage.dat";

    struct Options {
        QString folder;
        QString fileName = QString::fromLatin1(kFileName);
        QString formerFileName = QString::fromLatin1(kFormerFileName);
        std::shared_ptr<DataProtection> protection;
        // Receives the diagnostic lines (default: the warning log).
        std::function<void(const QString &)> diagnostic;
        ProtectedFileOps fileOps = ProtectedFileOps::system();
    };

    // Refuses a protection key kept in the same folder as the protected file.
    explicit DpapiJsonFileMapStorage(Options options);

    // The members whose values are strings, in file order. An unreadable file is
    // left in place and fails with the protection or format error.
    Json load() const;
    // Writes the whole map.
    void save(const Json &map) const;

private:
    QString _getJsonFilePath(bool forWrite) const;
    void diagnose(const QString &line) const;

    Options m_options;
};

} // namespace kav
