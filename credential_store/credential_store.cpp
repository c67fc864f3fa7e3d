/*
 * Keeps string values by key in a protected file, running each operation as a job on the store's
 * own one-thread pool. The calling coroutine awaits the job's Outcome, then returns its value or
 * rethrows its error. A job holds its own share of the storage and copies of its arguments, so it
 * touches no member of the store. A registry behind a mutex holds the process's store, and
 * registerWith must run before shared or instance.
 */
#include "credential_store/credential_store.h"

#include "core/platform/known_folders.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <mutex>

namespace kav {

namespace {

std::mutex g_registryMutex;
std::shared_ptr<CredentialStore> g_registered;

// Carries a job's result or its exception from the worker to the coroutine. In read, T is itself
// optional: the outer one is filled when the job succeeds, the inner one is empty when the key is
// absent.
template <typename T> struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};

DpapiJsonFileMapStorage::Options storageOptions(CredentialStore::Options o)
{
    DpapiJsonFileMapStorage::Options s;
    s.folder = o.folder.isEmpty() ? applicationSupportFolder() : o.folder;
    s.fileName = o.fileName;
    s.formerFileName = o.formerFileName;
    s.protection = o.protection ? o.protection : DataProtection::forCurrentUser();
    s.diagnostic = std::move(o.diagnostic);
    s.fileOps = std::move(o.fileOps);
    return s;
}

} // namespace

CredentialStore::CredentialStore()
    : CredentialStore(Options())
{}

CredentialStore::CredentialStore(Options options)
    : m_storage(std::make_shared<const DpapiJsonFileMapStorage>(storageOptions(std::move(options))))
{
    // A second thread would let two load-change-save jobs overlap and lose a change. The negative
    // expiry keeps the idle thread alive.
    m_lock.setMaxThreadCount(1);
    m_lock.setExpiryTimeout(-1);
}

CredentialStore::~CredentialStore()
{
    m_lock.waitForDone();
}

void CredentialStore::registerWith(std::shared_ptr<CredentialStore> store)
{
    if (!store)
        store = std::make_shared<CredentialStore>();
    std::lock_guard lock(g_registryMutex);
    g_registered = std::move(store);
}

std::shared_ptr<CredentialStore> CredentialStore::shared()
{
    std::lock_guard lock(g_registryMutex);
    if (!g_registered)
        throw StateError(QStringLiteral("CredentialStore is not registered."));
    return g_registered;
}

// The reference does not keep the store alive; hold the pointer from shared() where registerWith
// may replace the store meanwhile.
CredentialStore &CredentialStore::instance()
{
    return *shared();
}

// Each operation is one job on the store's single worker: load, change, save.
QCoro::Task<std::optional<QString>> CredentialStore::read(QString key)
{
    auto storage = m_storage;
    auto outcome = co_await QtConcurrent::run(&m_lock, [storage, key]() {
        Outcome<std::optional<QString>> o;
        try {
            Json map = storage->load();
            auto it = map.find(key.toStdString());
            o.value = it == map.end() ? std::nullopt : std::optional<QString>(QString::fromStdString(*it));
        } catch (...) {
            o.error = std::current_exception();
        }
        return o;
    });
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return *outcome.value;
}

QCoro::Task<> CredentialStore::write(QString key, QString value)
{
    auto storage = m_storage;
    auto outcome = co_await QtConcurrent::run(&m_lock, [storage, key, value]() {
        Outcome<bool> o;
        try {
            // If loading throws, the save is skipped and the file is not rewritten from a partial
            // map.
            Json map = storage->load();
            map[key.toStdString()] = value.toStdString();
            storage->save(map);
        } catch (...) {
            o.error = std::current_exception();
        }
        return o;
    });
    if (outcome.error)
        std::rethrow_exception(outcome.error);
}

QCoro::Task<> CredentialStore::deleteKey(QString key)
{
    auto storage = m_storage;
    auto outcome = co_await QtConcurrent::run(&m_lock, [storage, key]() {
        Outcome<bool> o;
        try {
            Json map = storage->load();
            if (map.erase(key.toStdString()) > 0)
                storage->save(map);
        } catch (...) {
            o.error = std::current_exception();
        }
        return o;
    });
    if (outcome.error)
        std::rethrow_exception(outcome.error);
}

} // namespace kav
