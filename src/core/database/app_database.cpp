/*
 * Connects the application object to its database executor and describes the mapped tables. The
 * constructors either build an executor for the real file or take a finished one, then install the
 * migration on it before a caller can submit work. Path lookup, folder preparation and the
 * pre-update backup are only stored as callbacks here, so their failures surface when the executor
 * runs them and not during construction. The actor fields live on this object and leave it as
 * copies in a snapshot.
 */
#include "core/database/app_database.h"

#include "core/database/migration.h"
#include "core/database/private_files.h"
#include "core/support/errors.h"

#include <QDir>
#include <QStandardPaths>

namespace kav {

namespace {
QString defaultSupportFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Qt returns an empty string when it can't determine a location; going on would turn the
    // database file name into a relative path.
    if (folder.isEmpty())
        throw StateError(QStringLiteral("Uygulama veri klasörü bulunamadı."));
    return folder;
}
} // namespace

AppDatabase::AppDatabase(QObject *parent)
    : AppDatabase(std::function<QString()>(defaultSupportFolder), parent)
{
}

AppDatabase::AppDatabase(std::function<QString()> resolveSupportFolder, QObject *parent)
    : QObject(parent)
    , m_executor(_openConnection(std::move(resolveSupportFolder)))
    , m_enforceAccess(true)
{
    // The unique_ptr member is the sole owner, so the executor must not also be a child that a
    // QObject parent would delete.
    m_executor->setParent(nullptr);
    installMigration();
}

// Takes ownership of the executor, which must not be null because installing the migration
// dereferences it. The false flag lifts the checks only while no actor id is set; after a sign-in
// the snapshot is judged by role, permissions and branches here too.
AppDatabase::AppDatabase(std::unique_ptr<db::DatabaseExecutor> executor, QObject *parent)
    : QObject(parent)
    , m_executor(std::move(executor))
    , m_enforceAccess(false)
{
    installMigration();
}

AppDatabase::~AppDatabase()
{
    // While every member still stands: the awaiters of queued operations resume
    // now, and whatever they submit next fails at once.
    if (m_executor)
        m_executor->shutdown();
}

void AppDatabase::installMigration()
{
    m_executor->setMigration([](db::Connection &conn) { db::migrate(conn); });
}

std::unique_ptr<db::DatabaseExecutor> AppDatabase::_openConnection(std::function<QString()> resolveSupportFolder)
{
    // Resolved lazily on the worker: a folder that cannot be resolved fails every call.
    struct Paths {
        // Shared by both callbacks below, which outlive this function; the shared pointer keeps
        // one copy of the state for the two.
        std::function<QString()> resolve;
        // Empty until resolvePath has run, so setup depends on running after it.
        QString folder;
    };
    auto paths = std::make_shared<Paths>(Paths{std::move(resolveSupportFolder), {}});
    db::DatabaseExecutor::Options options;
    options.resolvePath = [paths] {
        // Stored before anything else so that the database file and its backups end up under the
        // same folder. An exception from the resolver leaves through this callback.
        paths->folder = paths->resolve();
        // The centre's data is its user's alone; an installation made before that is
        // tightened here, at the start.
        if (!makePrivateFolder(paths->folder))
            throw StateError(QStringLiteral("Veritabanı klasörü oluşturulamadı: ") + paths->folder);
        tightenPrivateTree(paths->folder);
        // With the folder "/data/app" this gives "/data/app/kavrion.sqlite", and setup below puts
        // the backups in "/data/app/database_backups".
        return QDir(paths->folder).filePath(QStringLiteral("kavrion.sqlite"));
    };
    options.setup = [paths](db::Connection &conn) {
        db::preUpdateBackup(conn, QDir(paths->folder).filePath(QStringLiteral("database_backups")));
    };
    options.explainFileProblems = true;
    return std::make_unique<db::DatabaseExecutor>(std::move(options));
}

std::unique_ptr<db::DatabaseExecutor> AppDatabase::openProtectedConnection(const QString &backupFolder,
                                                                           const QString &databasePath)
{
    db::DatabaseExecutor::Options options;
    // Captured by value, since the callback runs after the caller's string may be gone. Unlike the
    // real file's path callback, this one does not create the folder or tighten its permissions.
    options.resolvePath = [databasePath] { return databasePath; };
    options.setup = [backupFolder](db::Connection &conn) { db::preUpdateBackup(conn, backupFolder); };
    options.explainFileProblems = true;
    return std::make_unique<db::DatabaseExecutor>(std::move(options));
}

QCoro::Task<> AppDatabase::close() { co_await m_executor->close(); }

// This and the accessors below return a function-local static: built once on first use, with
// thread-safe initialisation, and shared by all AppDatabase objects. The reference therefore stays
// valid after this object is destroyed.
const db::BranchesTable &AppDatabase::branches() const
{
    static const db::BranchesTable table;
    return table;
}

const db::SchoolsTable &AppDatabase::schools() const
{
    static const db::SchoolsTable table;
    return table;
}

const db::ProfessionsTable &AppDatabase::professions() const
{
    static const db::ProfessionsTable table;
    return table;
}

const db::ServicesTable &AppDatabase::services() const
{
    static const db::ServicesTable table;
    return table;
}

const db::StudentsTable &AppDatabase::students() const
{
    static const db::StudentsTable table;
    return table;
}

const db::GuardiansTable &AppDatabase::guardians() const
{
    static const db::GuardiansTable table;
    return table;
}

const db::EnrollmentsTable &AppDatabase::enrollments() const
{
    static const db::EnrollmentsTable table;
    return table;
}

const db::InstallmentsTable &AppDatabase::installments() const
{
    static const db::InstallmentsTable table;
    return table;
}

const db::PaymentsTable &AppDatabase::payments() const
{
    static const db::PaymentsTable table;
    return table;
}

const db::AttendanceTable &AppDatabase::attendance() const
{
    static const db::AttendanceTable table;
    return table;
}

const db::UsersTable &AppDatabase::users() const
{
    static const db::UsersTable table;
    return table;
}

const db::UserBranchesTable &AppDatabase::userBranches() const
{
    static const db::UserBranchesTable table;
    return table;
}

const db::UserPermissionsTable &AppDatabase::userPermissions() const
{
    static const db::UserPermissionsTable table;
    return table;
}

const db::UserTablePreferencesTable &AppDatabase::userTablePreferences() const
{
    static const db::UserTablePreferencesTable table;
    return table;
}

const db::WhatsappMessageHistoryTable &AppDatabase::whatsappMessageHistory() const
{
    static const db::WhatsappMessageHistoryTable table;
    return table;
}

const db::OutboxEventsTable &AppDatabase::outboxEvents() const
{
    static const db::OutboxEventsTable table;
    return table;
}

const db::DeviceProfilesTable &AppDatabase::deviceProfiles() const
{
    static const db::DeviceProfilesTable table;
    return table;
}

const std::vector<const db::TableInfo *> &AppDatabase::allSchemaEntities() { return db::allSchemaEntities(); }

const QStringList &AppDatabase::allTableNames()
{
    // Written out by hand and not derived from the schema entities, so adding, renaming or
    // reordering a table there needs the same edit here.
    static const QStringList names{
        QStringLiteral("branches"),         QStringLiteral("schools"),
        QStringLiteral("professions"),      QStringLiteral("services"),
        QStringLiteral("students"),         QStringLiteral("guardians"),
        QStringLiteral("enrollments"),      QStringLiteral("installments"),
        QStringLiteral("payments"),         QStringLiteral("attendance"),
        QStringLiteral("users"),            QStringLiteral("user_branches"),
        QStringLiteral("user_permissions"), QStringLiteral("user_table_preferences"),
        QStringLiteral("whatsapp_message_history"), QStringLiteral("outbox_events"),
        QStringLiteral("device_profiles"),
    };
    return names;
}

// Reads the live fields without a lock, so call it on the thread that changes them. The sets share
// their data until one side is modified, which keeps the copy cheap while a later sign-in or
// sign-out leaves an existing snapshot as it was.
ActorSnapshot AppDatabase::actorSnapshot() const
{
    ActorSnapshot s;
    s.enforceAccess = m_enforceAccess;
    s.generation = m_authorizationGeneration;
    s.id = m_actorId;
    s.role = m_actorRole;
    s.branchIds = m_actorBranchIds;
    s.permissions = m_actorPermissions;
    return s;
}

void AppDatabase::notifyUpdates(const QSet<QString> &tables) { m_executor->announce(tables); }

} // namespace kav
