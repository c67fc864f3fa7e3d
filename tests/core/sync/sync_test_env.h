#pragma once

#include "core/auth/auth_repository.h"
#include "core/auth/auth_session.h"
#include "core/database/app_database.h"
#include "core/database/schema/outbox_tables.h"
#include "core/database/schema/reference_tables.h"
#include "core/platform/data_protection.h"
#include "core/support/text_util.h"
#include "core/support/time_util.h"
#include "core/sync/sync_service.h"
#include "credential_store/credential_store.h"

#include "support/server_fixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

// Readable failure output for texts.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace kav::test {

inline constexpr const char *kSyncEmail = "deniz.ak@example.com";
// signIn sends this password whatever email it is given, so every account meant for signIn must be
// created with it.
inline constexpr const char *kSyncPassword = "Guclu-Sifre-2026";
inline const QString kCentral = QString::fromLatin1(db::kCentralBranchId);

// One installation: its own credential store, database, photo folder and service.
struct Device {
    QString name;
    std::shared_ptr<CredentialStore> store;
    std::unique_ptr<AppDatabase> database;
    QString photoFolder;
    // Built by makeService from *database. Members are destroyed in reverse order, so being
    // declared last makes the service go before the database.
    std::unique_ptr<SyncService> service;
};

// The routes a test answers itself, under "/scripted" on the same server.
struct Script {
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;
    // Guards handlers: the test sets them while the server's routes look them up.
    std::mutex mutex;
    std::map<std::string, Handler> handlers; // by "METHOD path-pattern"

    // The key must be the method, a space and the route pattern exactly as the SyncEnv constructor
    // registers it, such as "POST /scripted/api/v1/sync/push". For photos that is the regular
    // expression itself, not a concrete path. Setting a key again replaces its handler.
    void set(const std::string &key, Handler handler)
    {
        std::lock_guard lock(mutex);
        handlers[key] = std::move(handler);
    }
    // Returns a copy, so the handler runs after the lock is released and may itself call set. An
    // unknown key gives an empty function, which the route answers with 404.
    Handler get(const std::string &key)
    {
        std::lock_guard lock(mutex);
        auto it = handlers.find(key);
        return it == handlers.end() ? Handler() : it->second;
    }
};

// A stand-in server with one staff user of the central branch, and devices made
// on demand. Credential stores are process-wide, so the test says which
// device's store is current (use) before that device works.
class SyncEnv {
public:
    SyncEnv()
    {
        server = makeTestServer();
        userId = addStaffUser(kSyncEmail, "Deniz Ak");

        devserver::DevServer *s = server.get();
        // Answered by the server's own authentication, so a service working against scriptedUrl()
        // gets the real user without the test scripting this route.
        server->route("GET", "/scripted/api/v1/auth/me", [s](const httplib::Request &req, httplib::Response &res) {
            devserver::DevServer::sendJson(res, 200, s->authenticate(req).user.toAuthJson());
        });
        for (const auto &[method, path] :
             std::vector<std::pair<std::string, std::string>>{{"POST", "/scripted/api/v1/sync/push"},
                                                              {"GET", "/scripted/api/v1/sync/pull"},
                                                              {"GET", R"(/scripted/api/v1/students/([^/]+)/photo)"}}) {
            const std::string key = method + " " + path;
            // Captures this, because the handler is looked up in script on each request; the
            // environment must therefore stay at one address while the server runs.
            server->route(method, path, [this, key](const httplib::Request &req, httplib::Response &res) {
                if (auto handler = script.get(key))
                    handler(req, res);
                else
                    devserver::DevServer::sendDetail(res, 404, "Bulunamadı.");
            });
        }
        // Started last, once the user and the routes are in place.
        server->start();
    }

    ~SyncEnv()
    {
        expectSessionWriteLockReleased();
        for (auto &device : devices) {
            device->service.reset();
            // The service is gone by now; awaiting an empty job makes sure the executor has
            // answered once more before the events are drained.
            await(device->database->executor().run([](db::Connection &) {}));
        }
        drainEvents(10);
        // Stopped explicitly because script is declared after server and so is destroyed before
        // it: a request arriving in between would use a dead script.
        server->stop();
    }

    QString baseUrl() const { return QString::fromStdString(server->baseUrl()); }
    // Only the routes registered in the constructor exist below this base. There is no login among
    // them, which is why signIn uses baseUrl().
    QString scriptedUrl() const { return baseUrl() + QStringLiteral("/scripted"); }

    // The name becomes a subfolder, so it must differ between devices or they would share a key
    // file and photos. The returned reference survives further calls, because the vector holds
    // pointers and growing it moves only those. The new device is neither current nor signed in.
    Device &addDevice(const QString &name)
    {
        auto device = std::make_unique<Device>();
        device->name = name;
        CredentialStore::Options storeOptions;
        storeOptions.folder = folder.filePath(name + QStringLiteral("/support"));
        storeOptions.protection =
            std::make_shared<SecretBoxProtection>(folder.filePath(name + QStringLiteral("/keys/protection.key")));
        device->store = std::make_shared<CredentialStore>(storeOptions);
        device->database = std::make_unique<AppDatabase>(db::DatabaseExecutor::inMemory());
        device->photoFolder = folder.filePath(name + QStringLiteral("/student_photos"));
        device->service = makeService(*device, baseUrl());
        devices.push_back(std::move(device));
        return *devices.back();
    }

    // Also serves to give a device a second service on the same data, for example against
    // scriptedUrl(). The destructor resets only device.service, so a service kept elsewhere is the
    // caller's to destroy earlier.
    std::unique_ptr<SyncService> makeService(Device &device, const QString &base)
    {
        SyncService::Options options;
        options.baseUrl = base;
        options.photoFolder = device.photoFolder;
        return std::make_unique<SyncService>(*device.database, options);
    }

    static void use(Device &device) { CredentialStore::registerWith(device.store); }

    void signIn(Device &device, const char *email = kSyncEmail)
    {
        // The store has to be registered before the login so that the session belongs to this
        // device; it stays the current one afterwards.
        use(device);
        AuthRepository::Options options;
        options.baseUrl = baseUrl();
        AuthRepository repository(*device.database, options);
        await(repository.login(QString::fromLatin1(email), QString::fromLatin1(kSyncPassword)));
    }

    // Another staff user of the central branch with the same rights and password; gives the id.
    QString addStaffUser(const char *email, const char *fullName)
    {
        devserver::User user;
        user.email = email;
        user.fullName = fullName;
        user.branchIds = {db::kCentralBranchId};
        user.permissions = {"student_create", "student_edit", "student_delete", "manage_records", "view_finance"};
        return insertStaffUser(*server, user, kSyncPassword);
    }

    // Requests of one method whose path is `path` (or starts with it when `prefix`).
    std::vector<devserver::LoggedRequest> requests(const std::string &method, const std::string &path,
                                                   bool prefix = false) const
    {
        std::vector<devserver::LoggedRequest> out;
        // rfind(path, 0) can match only at position 0, so it is a starts-with test that does not
        // search the rest of the path.
        for (const auto &r : server->requests())
            if (r.method == method && (prefix ? r.path.rfind(path, 0) == 0 : r.path == path))
                out.push_back(r);
        return out;
    }

    // In memory where the system offers it: devices write their files often.
    static QString folderTemplate()
    {
        const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        return base + QStringLiteral("/kavrion-sync-XXXXXX");
    }

    // Declared first and so removed last, after the devices whose files lie in it.
    QTemporaryDir folder{folderTemplate()};
    std::unique_ptr<devserver::DevServer> server;
    Script script;
    std::vector<std::unique_ptr<Device>> devices;
    QString userId;
};

// ---- outbox helpers ----

// Appends an event of the signed-in user straight to the outbox; occurrence
// times grow with `order`, so the outbox order is the call order.
inline QString queueEvent(Device &device, const QString &userId, int order, const QString &aggregateType,
                          const QString &aggregateId, const QString &eventType, Json payload = Json::object())
{
    const QString id = newUuid();
    // The payload is taken by value, so adding the actor does not alter the caller's object.
    payload["_actor_id"] = toStd(userId);
    // Order 0 is 2026-01-01T00:00:00Z and order 5 is five seconds later. Two events with the same
    // order get the same time.
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1767225600 + order, Qt::UTC);
    const QString text = jsonText(payload);
    await(device.database->executor().run([=](db::Connection &c) {
        db::OutboxEventsTable().insert(
            c, db::OutboxEventsCompanion::insert(id, aggregateType, aggregateId, eventType, text, at));
    }));
    return id;
}

// An ordinary lookup change.
inline QString queueSchool(Device &device, const QString &userId, int order)
{
    // Returned is the event's id, not the school's; the latter can be read from the event's
    // aggregate id.
    const QString schoolId = newUuid();
    Json payload = Json::object();
    payload["school_id"] = toStd(schoolId);
    payload["name"] = toStd(QStringLiteral("Okul %1").arg(order));
    return queueEvent(device, userId, order, QStringLiteral("school"), schoolId, QStringLiteral("school.created"),
                      payload);
}

// A photo change: upload of `localPath`, or (none) removal.
inline QString queuePhoto(Device &device, const QString &userId, int order, const QString &studentId,
                          const std::optional<QString> &localPath)
{
    // The local_path key is always present: without a path it holds JSON null, which is what marks
    // a removal.
    Json payload = Json::object();
    payload["student_id"] = toStd(studentId);
    payload["local_path"] = jsonOrNull(localPath);
    return queueEvent(device, userId, order, QStringLiteral("student"), studentId,
                      QStringLiteral("student.photo_changed"), payload);
}

inline std::vector<db::OutboxEvent> outbox(Device &device)
{
    // Sorted by rowid, that is by insertion and not by occurrence time.
    return await(device.database->executor().run(
        [](db::Connection &c) { return db::OutboxEventsTable().select(c, QStringLiteral("ORDER BY rowid")); }));
}

// Reads the outbox anew on each call and returns a copy, so call it again after a synchronisation
// to see the event's new state. An unknown id throws.
inline db::OutboxEvent outboxEvent(Device &device, const QString &id)
{
    for (auto &event : outbox(device))
        if (event.id == id)
            return event;
    throw std::runtime_error("no such outbox event");
}

// The event ids of one logged push body, in order.
inline QStringList pushedIds(const devserver::LoggedRequest &request)
{
    QStringList ids;
    const Json body = Json::parse(request.body);
    for (const Json &event : body["events"])
        ids << fromStd(event["id"].get<std::string>());
    return ids;
}

// A value of the logged query, decoded.
inline QString queryValue(const devserver::LoggedRequest &request, const QString &name)
{
    QUrlQuery query(QString::fromStdString(request.query));
    // Percent escapes are resolved, so "%3A" comes back as ":". A name that is not in the query
    // gives an empty string.
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

// Creates missing parent folders and returns the path, so the call can stand directly as an
// argument. Throws when the file cannot be opened or is written short.
inline QString writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write test file");
    return path;
}

// A file that cannot be opened gives the same empty result as an empty file; check for existence
// separately where that matters.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace kav::test
