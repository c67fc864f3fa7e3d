#pragma once

#include "core/database/actor.h"
#include "core/database/executor.h"
#include "core/database/live_query.h"
#include "core/database/schema/outbox_tables.h"
#include "core/database/schema/reference_tables.h"
#include "core/database/schema/schema.h"
#include "core/database/store/drafts.h"
#include "core/database/store/enrollment_inputs.h"
#include "core/database/store/overview_types.h"
#include "core/database/store/student_change_types.h"
#include "core/database/store/visibility.h"
#include "core/support/json.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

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
    // or not the cache write succeeds, so no watch keeps the old rights; a call
    // that brings the actor and its stored user, rights and permissions back as
    // they are writes, increases and announces nothing.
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
    template <typename T>
    db::LiveQuery<T> *_watchAuthorizedShared(const QStringList &tables,
                                             std::function<QCoro::Task<std::shared_ptr<const T>>()> query,
                                             QObject *parent = nullptr)
    {
        QPointer<AppDatabase> self(this);
        return new db::LiveQuery<T>(
            m_executor.get(), authorizedWatchSet(tables), std::move(query),
            [self] { return self ? self->m_authorizationGeneration : -1; }, parent);
    }
    // A branch's list shared by its readers: empty for an actor who may not read the branch,
    // else what `read(connection, actor)` makes of it on the database thread.
    template <typename T, typename Read>
    db::LiveQuery<T> *_watchBranchShared(const QStringList &tables, const QString &branchId, Read read, QObject *parent)
    {
        QPointer<AppDatabase> self(this);
        return _watchAuthorizedShared<T>(
            tables,
            [self, branchId, read]() -> QCoro::Task<std::shared_ptr<const T>> {
                if (!self)
                    co_return std::make_shared<const T>();
                const ActorSnapshot actor = self->actorSnapshot();
                if (!actor.canReadBranch(branchId))
                    co_return std::make_shared<const T>();
                co_return co_await self->executor().run(
                    [actor, read](db::Connection &c) -> std::shared_ptr<const T> { return read(c, actor); });
            },
            parent);
    }
    // "SELECT 1 /* authorized:<sorted tables> */": names one watch per distinct table set.
    static QString authorizedMarker(const QStringList &tables);
    // One more generation; every mapped table is reported changed.
    void _authorizationChanged();

    // ---- users, personnel and the sync directory ----
    db::LiveQuery<std::vector<db::User>> *watchUsers(QObject *parent = nullptr);
    // Empty for anyone who may not manage personnel (and for the role "staff").
    db::LiveQuery<std::vector<PersonnelOverview>> *watchPersonnel(QObject *parent = nullptr);
    // Stores the directory of branches and users sent with a pulled page, whole or not at all;
    // one whose every element is already stored as it is writes nothing.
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

    // ---- student overviews and finance snapshot ----
    // The branch's live, active students with the sums over their counted plans,
    // newest registration first; with a service, only that service's plans and the
    // students that have one. A branch the actor may not read gives an empty list.
    db::LiveQuery<std::vector<StudentOverview>> *
    watchStudentOverviews(const QString &branchId, const std::optional<QString> &serviceId = std::nullopt,
                          QObject *parent = nullptr);
    // Everything the finance page needs about the branch, read in one transaction.
    // Needs "view_finance" on the branch; a refused run is delivered as an error.
    db::LiveQuery<FinanceSnapshot> *watchFinanceSnapshot(const QString &branchId, QObject *parent = nullptr);

    // ---- education plans and guardians ----
    // Creates or changes a plan and keeps its deposit payment in step, in one
    // transaction; gives the plan's id.
    QCoro::Task<QString> saveEnrollment(SaveEnrollmentInput input);
    // Soft-deletes a live plan; its payments and marks stay.
    QCoro::Task<> deleteEnrollment(QString enrollmentId);
    // Creates or changes a guardian of a live student; gives the guardian's id.
    QCoro::Task<QString> saveGuardian(SaveGuardianInput input);
    QCoro::Task<> deleteGuardian(QString guardianId);
    // Live plans of a visible student, newest first.
    db::LiveQuery<std::vector<db::Enrollment>> *watchEnrollments(const QString &studentId, QObject *parent = nullptr);
    // Live plans of the branch's visible students, newest first; empty for a branch the actor may not read.
    db::LiveQuery<std::vector<db::Enrollment>> *watchAllEnrollments(const QString &branchId, QObject *parent = nullptr);
    // Live guardians of a visible student, by relation.
    db::LiveQuery<std::vector<db::Guardian>> *watchGuardians(const QString &studentId, QObject *parent = nullptr);
    // Live guardians of the branch's live, active students, by first name.
    db::LiveQuery<std::vector<db::Guardian>> *watchAllGuardians(const QString &branchId, QObject *parent = nullptr);

    // ---- payments and attendance ----
    // Gives the new payment's id.
    QCoro::Task<QString> addPayment(AddPaymentInput input);
    QCoro::Task<> updatePayment(UpdatePaymentInput input);
    QCoro::Task<> deletePayment(QString paymentId);
    // Lowers the plan's price to what was received; with completeEducation also
    // completes the plan. Without a plan id the student must have exactly one candidate.
    QCoro::Task<> completeStudentPayment(QString studentId, std::optional<QString> enrollmentId,
                                         bool completeEducation = false);
    // Sets, changes or (with -1 hours) clears the one live mark of a day.
    QCoro::Task<> markAttendance(MarkAttendanceInput input);
    // Live payments of a visible student, latest first.
    db::LiveQuery<std::vector<db::Payment>> *watchPayments(const QString &studentId, QObject *parent = nullptr);
    // Live payments of the branch whatever their student's state; empty for a branch the actor may not read.
    db::LiveQuery<std::vector<db::Payment>> *watchAllPayments(const QString &branchId, QObject *parent = nullptr);
    // Those of `watchAllPayments` booked to one course's plans: a service's, or (none) the plans
    // whose service id names no service, deleted ones included.
    db::LiveQuery<std::vector<db::Payment>> *
    watchCoursePayments(const QString &branchId, const std::optional<QString> &serviceId, QObject *parent = nullptr);
    // Live marks of a visible student, latest day first.
    db::LiveQuery<std::vector<db::AttendanceData>> *watchAttendance(const QString &studentId,
                                                                    QObject *parent = nullptr);
    // Live marks of the branch's visible students; empty for a branch the actor may not read.
    db::LiveQuery<std::vector<db::AttendanceData>> *watchAllAttendance(const QString &branchId,
                                                                       QObject *parent = nullptr);
    // Those of `watchAllAttendance` of one course's plans (as `watchCoursePayments`).
    db::LiveQuery<std::vector<db::AttendanceData>> *
    watchCourseAttendance(const QString &branchId, const std::optional<QString> &serviceId, QObject *parent = nullptr);

    // ---- student changes, student queries and table preferences ----
    // Changes the identity and contact fields; the branch stays.
    QCoro::Task<> updateStudent(UpdateStudentInput input);
    // The edit dialog's save: the student's fields, then its guardians (blank
    // drafts skipped, the ones left out deleted), all in one transaction.
    QCoro::Task<> saveStudentIdentityAndFamily(QString studentId, StudentRegistrationDraft draft);
    // The live plans, guardians and payments of a visible student.
    QCoro::Task<StudentForm> readStudentForm(QString studentId);
    // Soft-deletes the student alone; its plans, guardians and payments stay.
    QCoro::Task<> deleteStudent(QString studentId);
    // "continuing" or "completed".
    QCoro::Task<> setStudentEducationStatus(QString studentId, QString status);
    // None or a blank path removes the photo; the same path again does nothing.
    QCoro::Task<> setLocalStudentPhoto(QString studentId, std::optional<QString> localPath);
    // Whether the student forms may create a school or profession inline.
    bool canCreateStudentReference(const QString &lookupType, const QString &branchId) const;
    // Live, active students of a readable branch, by first and last name.
    db::LiveQuery<std::vector<db::Student>> *watchStudents(const QString &branchId, QObject *parent = nullptr);
    // The student among the visible students, or none.
    db::LiveQuery<std::optional<db::Student>> *watchStudent(const QString &studentId, QObject *parent = nullptr);
    QCoro::Task<std::optional<StudentTablePreferenceState>> readStudentTablePreference(QString userId,
                                                                                       QString branchId);
    // Only the signed-in user's own layout (any user's on an unenforced database
    // with nobody signed in).
    QCoro::Task<> saveVisibleStudentColumns(QString userId, QString branchId, QSet<QString> visibleColumns,
                                            QStringList columnOrder, QMap<QString, double> columnWidths);

    // ---- WhatsApp history ----
    // Records a message the user confirmed as sent; gives the new message id.
    QCoro::Task<QString> recordWhatsappMessage(QString messageText, QString phoneNumber, QString recipientType,
                                               QString studentId);
    // Adds the numbers to the student's phone field (no guardian id) or to an
    // active guardian's; gives the first normalised number.
    QCoro::Task<QString> addWhatsappContactPhones(std::optional<QString> guardianId, QString phoneNumbers,
                                                  QString studentId);
    // Messages of a visible student, newest first.
    db::LiveQuery<std::vector<db::WhatsappMessageHistoryData>> *watchWhatsappHistory(const QString &studentId,
                                                                                     QObject *parent = nullptr);
    // The five newest messages to visible students of a readable branch.
    db::LiveQuery<std::vector<db::WhatsappMessageHistoryData>> *watchRecentWhatsappHistory(const QString &branchId,
                                                                                           QObject *parent = nullptr);

    // ---- reference data and trash ----
    // Creates or changes a branch; gives its id.
    QCoro::Task<QString> saveBranch(SaveBranchInput input);
    // Creates or changes a school, profession or service; a create whose folded
    // name matches a live record gives that record's id and writes nothing.
    QCoro::Task<QString> saveLookup(SaveLookupInput input);
    // Soft-deletes a branch (never the central one), school, profession or service.
    QCoro::Task<> deleteManagementEntity(QString id, QString type);
    // Brings back one soft-deleted record; attendance marks and personnel are not restored here.
    QCoro::Task<> restoreDeletedRecord(QString id, QString type);
    // Every soft-deleted record, for a superadmin only; by label, ignoring case.
    db::LiveQuery<std::vector<DeletedRecord>> *watchDeletedRecords(QObject *parent = nullptr);
    // Live branches (inactive ones included) the actor holds, by name.
    db::LiveQuery<std::vector<db::Branche>> *watchBranches(QObject *parent = nullptr);
    // Lookup lists, by name; no access check.
    db::LiveQuery<std::vector<db::Service>> *watchServices(bool includeDeleted = false, QObject *parent = nullptr);
    db::LiveQuery<std::vector<db::School>> *watchSchools(QObject *parent = nullptr);
    db::LiveQuery<std::vector<db::Profession>> *watchProfessions(QObject *parent = nullptr);

    // ---- sync store: server events ----
    // Applies one pulled page (a JSON array of server events, in the server's
    // order) in one transaction: every event raises the record's revision, is kept
    // in the server history and, for a photo, becomes a photo job; the mapped
    // tables change only for records without a waiting local change. No event is
    // queued and no right is checked. Any failure rolls the whole page back. Gives the
    // number of events that came from elsewhere (this device's own come back too).
    QCoro::Task<int> applyRemoteEvents(Json events);

    // ---- sync store: personnel list and photo jobs ----
    // Copies the back-end's personnel list into users, user branches and user
    // permissions in one transaction; live users missing from it (superadmins
    // aside) are deactivated.
    QCoro::Task<> replacePersonnelFromServer(Json personnel);
    // The signed-in user's open photo jobs (server photo events), fewest failed
    // attempts first, then oldest; at most 50.
    QCoro::Task<std::vector<Json>> pendingMediaJobs();
    // Sets the student's photo from the downloaded file and closes the job; false
    // when the job is closed or the photo may not be applied now (which counts as
    // an attempt). Fails when the signed-in user changed since the call.
    QCoro::Task<bool> completeMediaJob(Json job, QString localPath);
    // Counts a failed download on the user's open job and keeps the error text.
    QCoro::Task<> recordMediaFailure(QString eventId, QString error);

    // ---- sync store: conflicts and take-over ----
    // Settles every waiting event of the actor for the inspected event's record:
    // keepLocal re-queues fresh copies on top of the server's revision, otherwise
    // the record's server history is applied.
    QCoro::Task<> resolveSyncConflict(db::OutboxEvent event, bool keepLocal);
    // A superadmin takes over another user's waiting event, with a reason of at
    // least 10 characters.
    QCoro::Task<> approveOutboxRecovery(db::OutboxEvent event, QString reason);
    // Whether the signed-in superadmin may take the event over; no query.
    bool canApproveRecovery(const db::OutboxEvent &event) const;
    // The signed-in superadmin's own approval of the event ("original_actor_id",
    // "approved_at", "reason", "source_event_id"), or none.
    QCoro::Task<std::optional<Json>> recoveryApproval(QString eventId);
    QCoro::Task<bool> isEventResolved(QString eventId);
    // Those of the given events that are resolved, in one read (the sync log's page).
    QCoro::Task<QSet<QString>> resolvedEventIds(QStringList eventIds);
    // The stored server events of a record, in the order received.
    QCoro::Task<std::vector<Json>> remoteHistory(QString aggregateType, QString aggregateId);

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
    bool _canReadBranch(const std::optional<QString> &branchId) const
    {
        return actorSnapshot().canReadBranch(branchId);
    }
    void _requireAccess(const QString &permission, const std::optional<QString> &branchId) const
    {
        actorSnapshot().requireAccess(permission, branchId);
    }

    // ---- outbox writer (worker side, inside the caller's transaction) ----
    // Checks the right the change needs on its branch, then appends the event
    // with `_actor_id` and `_base_revision` added to the payload. The payload
    // is completed in place and stays the caller's to free (a registration
    // builds it on the calling thread and frees it there).
    // An event whose payload breaks the events' contract is refused with the field named,
    // and the change rolls back; `keptPolicy` is the policy the record holds, which may be
    // written back unchanged beyond this device's bounds.
    static void _queueEntityEvent(db::Connection &c, const ActorSnapshot &actor, const QString &aggregateId,
                                  const QString &aggregateType, const QString &eventType, Json &&payload,
                                  const QDateTime &now, const Json &keptPolicy = Json());
    // The same with a copy of the payload.
    static void _queueEntityEvent(db::Connection &c, const ActorSnapshot &actor, const QString &aggregateId,
                                  const QString &aggregateType, const QString &eventType, const Json &payload,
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
    // `column` names a plan of the course: of the service, or (none) of no known service.
    static db::SqlCondition _coursePlanReference(const std::optional<QString> &serviceId, const QString &column);
    // The visible students and a service's plans as checks of each row's `column` (named
    // with its table): a key lookup per row, for reads of a few rows, where the lists
    // above would be filled whole.
    static db::SqlCondition _visibleStudentCheck(const ActorSnapshot &actor, const QString &column);
    static db::SqlCondition _coursePlanCheck(const QString &serviceId, const QString &column);
    // The tables a course's rows follow besides their own: the plans and, for the plans of
    // no known service, the services.
    static QStringList _courseTables(const std::optional<QString> &serviceId, QStringList own);
    // The branch's live marks / payments, of one course's plans when `course` holds one
    // (an inner none: the plans of no known service).
    using CourseFilter = std::optional<std::optional<QString>>;
    db::LiveQuery<std::vector<db::AttendanceData>> *_watchBranchMarks(const QString &branchId, CourseFilter course,
                                                                      QObject *parent);
    db::LiveQuery<std::vector<db::Payment>> *_watchBranchPayments(const QString &branchId, CourseFilter course,
                                                                  QObject *parent);
    db::SqlCondition _visibleStudentReference(const QString &column) const
    {
        return _visibleStudentReference(actorSnapshot(), column);
    }

    // ---- student education status (worker side, inside the caller's transaction) ----
    // Recomputes "continuing"/"completed" from the student's plans and attendance.
    static void _refreshEnrollmentStartAndStudentStatus(db::Connection &c, const QString &studentId,
                                                        const QDateTime &now);

    // ---- student overviews ----
    // One run of the overviews: the actor is captured now, the reads run as one job.
    QCoro::Task<std::vector<StudentOverview>> _loadStudentOverviews(QString branchId,
                                                                    std::optional<QString> serviceId = std::nullopt);
    // The overviews as _loadStudentOverviews gives them, on the caller's connection
    // (inside its transaction when one is open).
    // `livePayments`: the branch's live payments, when the caller has read them in the
    // same transaction; the plans' paid sums are then taken from them.
    static std::vector<StudentOverview> _readStudentOverviews(db::Connection &c, const ActorSnapshot &actor,
                                                              const QString &branchId,
                                                              const std::optional<QString> &serviceId,
                                                              const std::vector<db::Payment> *livePayments = nullptr);

    // ---- plans and payments (worker side, inside the caller's transaction) ----
    // Sets the plan's deposit to the sum of its live deposit payments; refuses a
    // deposit above the price or on an open-ended plan. No event.
    static void _refreshDeposit(db::Connection &c, const QString &enrollmentId);
    // The payment operations with all their checks, joining an open transaction.
    static void _addPaymentStep(db::Connection &c, const ActorSnapshot &actor, const AddPaymentInput &input,
                                const QString &paymentId, const QDateTime &now);
    static void _updatePaymentStep(db::Connection &c, const ActorSnapshot &actor, const UpdatePaymentInput &input,
                                   const QDateTime &now);
    static void _deletePaymentStep(db::Connection &c, const ActorSnapshot &actor, const QString &paymentId,
                                   const QDateTime &now);
    // The guardian operations with all their checks, joining an open transaction;
    // a save without an id creates the guardian and gives its new id.
    static QString _saveGuardianStep(db::Connection &c, const ActorSnapshot &actor, const SaveGuardianInput &input,
                                     const QDateTime &now);
    static void _deleteGuardianStep(db::Connection &c, const ActorSnapshot &actor, const QString &guardianId,
                                    const QDateTime &now);

    // ---- student changes (worker side, inside the caller's transaction) ----
    // updateStudent after its caller-side check: reads, validates in order, writes and queues.
    static void _updateStudentStep(db::Connection &c, const ActorSnapshot &actor, const UpdateStudentInput &input,
                                   const QDateTime &now);
    // readStudentForm on the caller's connection.
    static StudentForm _readStudentForm(db::Connection &c, const ActorSnapshot &actor, const QString &studentId);
    QCoro::Task<> _saveStudentData(QString studentId, StudentRegistrationDraft draft);

    // ---- sync store (worker side, inside the caller's transaction) ----
    // applyRemoteEvents on the caller's connection; photo jobs go to `jobOwner`
    // (the actor's id, or the empty text when nobody is signed in).
    static int _applyRemoteEventsStep(db::Connection &c, const QString &jobOwner, const Json &events,
                                      const QDateTime &now);
    // Whether the record has a waiting local event (undelivered, unresolved),
    // which holds its photo downloads back.
    static bool _hasPendingLocalChange(db::Connection &c, const QString &aggregateType, const QString &aggregateId);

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
