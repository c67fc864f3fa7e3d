#pragma once

#include "core/database/app_database.h"
#include "core/providers/selected_branch_notifier.h"
#include "core/providers/stream_provider.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kav {

class Clock;
class PersonnelRepository;

// The shared objects and watched streams through which every screen reaches the
// local data. Each provider is built at its first use and kept until the scope
// ends (family instances too), but the branch's finance snapshot and a course's marks and
// payments, the largest values, are watched only while a screen keeps them (`keepFor`).
// The providers of the selected branch are rebuilt when it changes, the others keep
// their streams. The application root
// makes one scope without overrides; tests give their own database, clock and
// back-end address.
class SyncService;

class ProviderScope : public QObject {
    Q_OBJECT
public:
    struct Overrides {
        // Builds the one database. None: the real file, opened lazily, with access checks.
        std::function<std::unique_ptr<AppDatabase>()> database;
        // Times the session and background rhythms; none: the system clock. Not owned.
        Clock *clock = nullptr;
        // The back-end origin; empty: the build's setting.
        QString apiBaseUrl;
    };

    template <typename T> using Stream = StreamProvider<T>;
    template <typename T> using ListStream = StreamProvider<std::vector<T>>;

    explicit ProviderScope(QObject *parent = nullptr);
    explicit ProviderScope(Overrides overrides, QObject *parent = nullptr);
    // Drops every stream, then closes the database.
    ~ProviderScope() override;

    Clock &clock() const;
    QString apiBaseUrl() const;

    // ---- objects and the branch selection ----
    AppDatabase &databaseProvider();
    bool hasDatabase() const { return bool(m_database); }
    SelectedBranchNotifier &selectedBranchIdProvider();
    // The back-end's personnel administration, handing its lists to the database.
    PersonnelRepository &personnelRepositoryProvider();
    // The one synchronisation service of the database.
    SyncService &syncServiceProvider();

    // ---- streams of the selected branch ----
    ListStream<db::Student> &studentsProvider();
    ListStream<StudentOverview> &studentOverviewsProvider();
    // The selected branch's overviews of one service (one stream per service id).
    ListStream<StudentOverview> &serviceStudentOverviewsProvider(const QString &serviceId);
    ListStream<db::Guardian> &allGuardiansProvider();
    ListStream<db::Enrollment> &allEnrollmentsProvider();
    ListStream<db::Payment> &allPaymentsProvider();
    // One course's marks and payments, for the course's daily list: those of a service's
    // plans, or (none) of the plans of no known service. One stream per course; released
    // when no screen keeps it.
    ListStream<db::AttendanceData> &courseAttendanceProvider(const std::optional<QString> &serviceId);
    ListStream<db::Payment> &coursePaymentsProvider(const std::optional<QString> &serviceId);
    ListStream<db::WhatsappMessageHistoryData> &recentWhatsappHistoryProvider();
    // Released when no screen keeps it.
    Stream<FinanceSnapshot> &financeSnapshotProvider();

    // ---- streams of one student (one stream per student id; the branch plays no part) ----
    Stream<std::optional<db::Student>> &studentProvider(const QString &studentId);
    ListStream<db::Guardian> &guardiansProvider(const QString &studentId);
    ListStream<db::Enrollment> &enrollmentsProvider(const QString &studentId);
    ListStream<db::Payment> &paymentsProvider(const QString &studentId);
    ListStream<db::AttendanceData> &attendanceProvider(const QString &studentId);
    ListStream<db::WhatsappMessageHistoryData> &whatsappHistoryProvider(const QString &studentId);

    // ---- streams of global lists ----
    ListStream<db::Branche> &branchesProvider();
    // Deleted services left out.
    ListStream<db::Service> &servicesProvider();
    ListStream<db::School> &schoolsProvider();
    ListStream<db::Profession> &professionsProvider();
    ListStream<DeletedRecord> &deletedRecordsProvider();
    ListStream<PersonnelOverview> &personnelProvider();
    ListStream<db::User> &usersProvider();
    Stream<qint64> &pendingEventCountProvider();

    // ---- what pages showed when last left ----
    // A page's computed result, kept while no page shows it, so that the page's next visit
    // shows it at once while its data is read anew. Dropped on a change of branch or of the
    // signed-in user or their rights. A heavy result holds the value of the released stream
    // `holds` (the finance page's report, its snapshot): it is dropped when that stream reads
    // anew, or its value changes, so that its old and new values are never held together.
    void keepPageResult(const QString &page, std::shared_ptr<const void> result,
                        const StreamProviderBase *holds = nullptr);
    // The result kept for `page` (of the type the page keeps), handed over: the scope keeps
    // it no more. Null when none.
    template <typename T> std::shared_ptr<const T> takePageResult(const QString &page)
    {
        return std::static_pointer_cast<const T>(takeKeptResult(page));
    }

    // Makes the scope findable from every object under `root`; the scope must outlive it.
    void provide(QObject *root);
    // The scope provided to the object or to its nearest ancestor; null when none.
    static ProviderScope *of(const QObject *object);

private:
    template <typename T> using Watch = std::function<db::LiveQuery<T> *(AppDatabase &)>;
    template <typename T> using KeyedWatch = std::function<db::LiveQuery<T> *(AppDatabase &, const QString &)>;
    template <typename T> using Family = QHash<QString, Stream<T> *>;

    template <typename T> Stream<T> *make(Watch<T> watch, bool followsBranch);
    template <typename T> Stream<T> &global(Stream<T> *&slot, Watch<T> watch);
    template <typename T> Stream<T> &branch(Stream<T> *&slot, KeyedWatch<T> watch);
    template <typename T> Stream<T> &member(Family<T> &family, const QString &key, KeyedWatch<T> watch);
    template <typename T>
    Stream<T> &
    course(Family<T> &family, const std::optional<QString> &serviceId,
           std::function<db::LiveQuery<T> *(AppDatabase &, const QString &, const std::optional<QString> &)> watch);
    void rebuildBranchProviders();
    std::shared_ptr<const void> takeKeptResult(const QString &page);
    void dropHeavyResults();
    // Drops the results that hold a value of the stream that sent the signal.
    void dropResultsOfChangedStream();

    Overrides m_overrides;
    std::unique_ptr<AppDatabase> m_database;
    SelectedBranchNotifier *m_selectedBranch = nullptr;
    PersonnelRepository *m_personnelRepository = nullptr;
    SyncService *m_syncService = nullptr;
    // Every provider that follows the selected branch, families included.
    std::vector<StreamProviderBase *> m_branchProviders;
    // Owned here, dropped before the database closes.
    std::vector<std::unique_ptr<StreamProviderBase>> m_providers;

    ListStream<db::Student> *m_students = nullptr;
    ListStream<StudentOverview> *m_studentOverviews = nullptr;
    Family<std::vector<StudentOverview>> m_serviceStudentOverviews;
    ListStream<db::Guardian> *m_allGuardians = nullptr;
    ListStream<db::Enrollment> *m_allEnrollments = nullptr;
    ListStream<db::Payment> *m_allPayments = nullptr;
    Family<std::vector<db::AttendanceData>> m_courseAttendance;
    Family<std::vector<db::Payment>> m_coursePayments;
    ListStream<db::WhatsappMessageHistoryData> *m_recentWhatsappHistory = nullptr;
    Stream<FinanceSnapshot> *m_financeSnapshot = nullptr;

    Family<std::optional<db::Student>> m_student;
    Family<std::vector<db::Guardian>> m_guardians;
    Family<std::vector<db::Enrollment>> m_enrollments;
    Family<std::vector<db::Payment>> m_payments;
    Family<std::vector<db::AttendanceData>> m_attendance;
    Family<std::vector<db::WhatsappMessageHistoryData>> m_whatsappHistory;

    ListStream<db::Branche> *m_branches = nullptr;
    ListStream<db::Service> *m_services = nullptr;
    ListStream<db::School> *m_schools = nullptr;
    ListStream<db::Profession> *m_professions = nullptr;
    ListStream<DeletedRecord> *m_deletedRecords = nullptr;
    ListStream<PersonnelOverview> *m_personnel = nullptr;
    ListStream<db::User> *m_users = nullptr;
    Stream<qint64> *m_pendingEventCount = nullptr;

    struct KeptResult {
        std::shared_ptr<const void> result;
        const StreamProviderBase *holds = nullptr;
        // The database's authorization generation when it was kept.
        qint64 generation = 0;
    };
    QHash<QString, KeptResult> m_keptResults;
};

} // namespace kav
