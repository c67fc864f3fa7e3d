#pragma once

#include "core/database/actor.h"
#include "core/database/executor.h"
#include "core/database/live_query.h"
#include "core/database/schema/reference_tables.h"
#include "core/database/schema/schema.h"
#include "core/database/schema/outbox_tables.h"
#include "core/database/store/drafts.h"
#include "core/database/store/visibility.h"
#include "core/support/json.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kav {

// The signed-in user as the authentication repository hands it over.
struct AuthenticatedUserData {
    QString id;
    QString fullName;
    QString email;
    std::optional<QString> title;
    QString role;
    QStringList branchIds;
    QStringList permissions;
};

// A listed user with its live branch rights and permissions.
struct PersonnelOverview {
    db::User user;
    QStringList branchIds;
    QStringList permissions;
};

// The one object through which the application reads and writes its local data.
//
// Built without an executor it serves the real file (opened lazily, on the
// worker, after the pre-update backup) and enforces access checks; built with an
// explicit executor (in-memory self-test, backup verification) it uses that
// executor as given and does not enforce access while nobody is signed in.
//
// Store operations validate on the caller, capture an ActorSnapshot and submit
// one job that runs the whole transaction on the worker.
class AppDatabase : public QObject {
    Q_OBJECT
public:
    static constexpr int schemaVersion = 8;

    // The real file in the application support folder.
    explicit AppDatabase(QObject *parent = nullptr);
    // The real file under the folder that `resolveSupportFolder` gives (may throw).
    explicit AppDatabase(std::function<QString()> resolveSupportFolder, QObject *parent = nullptr);
    // An explicit executor, used unchanged; access is not enforced.
    explicit AppDatabase(std::unique_ptr<db::DatabaseExecutor> executor, QObject *parent = nullptr);
    ~AppDatabase() override;

    // A connection on a worker that opens (or creates) the file, writes and
    // verifies the pre-update backup when an upgrade is due, then migrates.
    static std::unique_ptr<db::DatabaseExecutor> openProtectedConnection(const QString &backupFolder,
                                                                         const QString &databasePath);

    db::DatabaseExecutor &executor() const { return *m_executor; }
    QCoro::Task<> close();

    // ---- table descriptions, in schema order ----
    const db::BranchesTable &branches() const;
    const db::SchoolsTable &schools() const;
    const db::ProfessionsTable &professions() const;
    const db::ServicesTable &services() const;
    const db::StudentsTable &students() const;
    const db::GuardiansTable &guardians() const;
    const db::EnrollmentsTable &enrollments() const;
    const db::InstallmentsTable &installments() const;
    const db::PaymentsTable &payments() const;
    const db::AttendanceTable &attendance() const;
    const db::UsersTable &users() const;
    const db::UserBranchesTable &userBranches() const;
    const db::UserPermissionsTable &userPermissions() const;
    const db::UserTablePreferencesTable &userTablePreferences() const;
    const db::WhatsappMessageHistoryTable &whatsappMessageHistory() const;
    const db::OutboxEventsTable &outboxEvents() const;
    const db::DeviceProfilesTable &deviceProfiles() const;
    // The seventeen mapped tables in schema order (descriptions; allTables is the same list).
    static const std::vector<const db::TableInfo *> &allSchemaEntities();
    // The seventeen mapped tables in schema order (names only).
    static const QStringList &allTableNames();

    // ---- device profile ----
    // The id of this installation: the id of the single device_profiles row,
    // which is created first when the table has lost it.
    QCoro::Task<QString> deviceId();

    // ---- the signed-in actor ----
    bool enforceAccess() const { return m_enforceAccess; }
    qint64 authorizationGeneration() const { return m_authorizationGeneration; }
    const std::optional<QString> &actorId() const { return m_actorId; }
    const std::optional<QString> &actorRole() const { return m_actorRole; }
    const QSet<QString> &actorBranchIds() const { return m_actorBranchIds; }
    const QSet<QString> &actorPermissions() const { return m_actorPermissions; }
    ActorSnapshot actorSnapshot() const;

    bool can(const QString &permission) const { return actorSnapshot().can(permission); }

    // Takes the signed-in user away (sign-out, cleared or revoked session).
    void clearActor();
    // Sets the signed-in user at once and caches it with its branch rights and
    // permissions. The generation grows and every table is announced whether
    // or not the cache write succeeds, so no watch keeps the old rights.
    QCoro::Task<> cacheAuthenticatedUser(AuthenticatedUserData user);

    // A watched query that also re-runs whenever the actor changes and never
    // delivers a result computed under an older authorization generation. The
    // watched set is `tables` plus the three user tables.
    template <typename T>
    db::LiveQuery<T> *_watchAuthorized(const QStringList &tables, std::function<QCoro::Task<T>()> query,
                                       QObject *parent = nullptr)
    {
        QPointer<AppDatabase> self(this);
        return new db::LiveQuery<T>(
            m_executor.get(), authorizedWatchSet(tables), std::move(query),
            [self] { return self ? self->m_authorizationGeneration : -1; }, parent);
    }
    // "SELECT 1 /* authorized:<sorted tables> */": names one watch per distinct table set.
    static QString authorizedMarker(const QStringList &tables);
    // One more generation; every mapped table is reported changed.
    void _authorizationChanged();

    // ---- users, personnel and the sync directory ----
    db::LiveQuery<std::vector<db::User>> *watchUsers(QObject *parent = nullptr);
    // Empty for anyone who may not manage personnel (and for the role "staff").
    db::LiveQuery<std::vector<PersonnelOverview>> *watchPersonnel(QObject *parent = nullptr);
    // Stores the directory of branches and users sent with a pulled page, whole or not at all.
    QCoro::Task<> cacheSyncDirectory(Json directory);

    // ---- backup snapshot ----
    // Writes a compacted copy of the database to a new file at `path` and
    // verifies it on a connection of its own. An existing file is never
    // overwritten; a copy that fails verification stays at `path`.
    QCoro::Task<> writeBackupSnapshot(QString path);

    // ---- outbox and push bookkeeping ----
    // The events to push next: at most 100 waiting, unresolved events of the
    // actor (or taken over by a superadmin), oldest first.
    QCoro::Task<std::vector<db::OutboxEvent>> pendingEvents();
    // Stamps the events delivered; with a server revision, also raises the known
    // revision of each event's aggregate (never lowers it).
    QCoro::Task<> markEventsDelivered(QStringList eventIds, std::optional<qint64> serverRevision = std::nullopt);
    // Counts one more failed push on each event and keeps the error text.
    QCoro::Task<> markEventsFailed(QStringList eventIds, QString error);
    // The number of events that pendingEvents would eventually take.
    db::LiveQuery<qint64> *watchPendingEventCount(QObject *parent = nullptr);
    // Events newest first, at most `limit`: all of them for a superadmin, else the actor's own.
    db::LiveQuery<std::vector<db::OutboxEvent>> *watchOutboxHistory(int limit, QObject *parent = nullptr);

    // ---- student registration ----
    // Writes the student, its guardians, plans and deposit payments and one
    // "student.registered" event in one transaction; gives the new student's id.
    QCoro::Task<QString> registerStudentFull(StudentRegistrationDraft draft);

    // Reports tables as changed (explicit notification; every watch on them re-runs).
    void notifyUpdates(const QSet<QString> &tables);

    // A watched query over the given tables that re-runs on their changes.
    template <typename T>
    db::LiveQuery<T> *watch(QSet<QString> tables, std::function<QCoro::Task<T>()> query, QObject *parent = nullptr)
    {
        auto *q = new db::LiveQuery<T>(m_executor.get(), std::move(tables), std::move(query), {}, parent);
        return q;
    }

protected:
    bool _canReadBranch(const std::optional<QString> &branchId) const { return actorSnapshot().canReadBranch(branchId); }
    void _requireAccess(const QString &permission, const std::optional<QString> &branchId) const
    {
        actorSnapshot().requireAccess(permission, branchId);
    }

    // ---- outbox writer (worker side, inside the caller's transaction) ----
    // Checks the right the change needs on its branch, then appends the event
    // with `_actor_id` and `_base_revision` added to the payload.
    static void _queueEntityEvent(db::Connection &c, const ActorSnapshot &actor, const QString &aggregateId,
                                  const QString &aggregateType, const QString &eventType, Json payload,
                                  const QDateTime &now);
    // Trimmed text; none or an empty result gives none.
    static std::optional<QString> _nullableText(const std::optional<QString> &text);
    // Local calendar date of an instant, "yyyy-MM-dd".
    static QString _civilDateText(const QDateTime &instant);

    // ---- student registration and visibility ----
    // Normalised phone numbers ("90" and ten digits) of a text of one or more numbers.
    static QSet<QString> _phoneTokens(const std::optional<QString> &phone);
    // Live, active students in a branch of the actor (all branches for a
    // superadmin or an unenforced database with nobody signed in; none on the
    // real file with nobody signed in).
    static db::StudentSelect _visibleStudents(const ActorSnapshot &actor);
    db::StudentSelect _visibleStudents() const { return _visibleStudents(actorSnapshot()); }
    // `column` IN the ids of the visible students.
    static db::SqlCondition _visibleStudentReference(const ActorSnapshot &actor, const QString &column);
    db::SqlCondition _visibleStudentReference(const QString &column) const
    {
        return _visibleStudentReference(actorSnapshot(), column);
    }

    // ---- student education status (worker side, inside the caller's transaction) ----
    // Recomputes "continuing"/"completed" from the student's plans and attendance.
    static void _refreshEnrollmentStartAndStudentStatus(db::Connection &c, const QString &studentId,
                                                        const QDateTime &now);

private:
    static QSet<QString> authorizedWatchSet(const QStringList &tables);
    static std::unique_ptr<db::DatabaseExecutor> _openConnection(std::function<QString()> resolveSupportFolder);
    void installMigration();

    std::unique_ptr<db::DatabaseExecutor> m_executor;

    bool m_enforceAccess;
    qint64 m_authorizationGeneration = 0;
    std::optional<QString> m_actorId;
    std::optional<QString> m_actorRole;
    QSet<QString> m_actorBranchIds;
    QSet<QString> m_actorPermissions;
};

} // namespace kav
