#pragma once

#include "credential_store/dpapi_json_file_map_storage.h"

#include <QString>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace kav {

// The process-wide store of per-user secrets and small preferences: string keys
// and values in one protected file. Every operation reads the whole file again
// (and write/deleteKey rewrite it); all operations of the process run one after
// another in call order on one worker, so none loses another's change, and a
// failed operation never blocks the ones queued behind it.
class CredentialStore {
public:
    struct Options {
        // Default: the application support folder.
        QString folder;
        QString fileName = QString::fromLatin1(DpapiJsonFileMapStorage::kFileName);
        QString formerFileName = QString::fromLatin1(DpapiJsonFileMapStorage::kFormerFileName);
        // Default: this OS's per-user protection.
        std::shared_ptr<DataProtection> protection;
        std::function<void(const QString &)> diagnostic;
        ProtectedFileOps fileOps = ProtectedFileOps::system();
    };

    CredentialStore();
    explicit CredentialStore(Options options);
    ~CredentialStore();
    CredentialStore(const CredentialStore &) = delete;
    CredentialStore &operator=(const CredentialStore &) = delete;

    // Makes the store the one every caller reaches; none given: a default store.
    static void registerWith(std::shared_ptr<CredentialStore> store = nullptr);
    // The registered store; a StateError before registerWith.
    static CredentialStore &instance();
    static std::shared_ptr<CredentialStore> shared();

    QCoro::Task<std::optional<QString>> read(QString key);
    // A new key goes to the end; an existing key keeps its place.
    QCoro::Task<> write(QString key, QString value);
    // Rewrites the file only when the key was present.
    QCoro::Task<> deleteKey(QString key);

private:
    std::shared_ptr<const DpapiJsonFileMapStorage> m_storage;
    // One thread: the lock that runs the operations one after another.
    QThreadPool m_lock;
};

} // namespace kav
