/*
 * Creates on demand, and then shares, the database, the services and the live query streams that
 * the user interface reads. A provider method looks in its slot or keyed family and, on a miss,
 * has make() build a stream that the scope owns until it is destroyed. Streams that follow the
 * selected branch are also listed apart, and a change of branch rebuilds them all before any is
 * announced. The scope also keeps page results for a later visit and drops those whose stream,
 * branch or user rights have changed. Objects find their scope through a property on an ancestor.
 */
#include "core/providers/provider_scope.h"

#include "core/sync/sync_service.h"

#include "core/management/personnel_repository.h"
#include "core/support/clock.h"
#include "core/support/errors.h"

#include "build_settings.h"

#include <QSignalBlocker>

namespace kav {

namespace {
const char *const kScopeProperty = "kavProviderScope";
} // namespace

ProviderScope::ProviderScope(QObject *parent)
    : ProviderScope(Overrides{}, parent)
{}

ProviderScope::ProviderScope(Overrides overrides, QObject *parent)
    : QObject(parent)
    , m_overrides(std::move(overrides))
{}

// The order matters, because streams and services refer to the database without owning it. The
// branch notifier is skipped here and left to the QObject base destructor, so it outlives the
// streams whose queries read it.
ProviderScope::~ProviderScope()
{
    // Subscribers first: the sets features keep on the scope (attendance's among them)
    // read the scope's streams when their own streams notify, and closing the database
    // below still hands finished runs to every stream left standing.
    const QObjectList children = this->children();
    // Deleting a child removes it from the scope's own list, so the loop walks a copy. The
    // excluded children are still needed by the steps below or by the streams.
    for (QObject *child : children) {
        if (child != m_selectedBranch && child != m_personnelRepository && child != m_syncService)
            delete child;
    }
    // Streams next: none may outlive the database it watches. The database's
    // worker finishes its queued jobs and closes the connection as it goes.
    m_keptResults.clear();
    // These are plain pointers to streams owned by m_providers, so they go before their targets.
    m_branchProviders.clear();
    m_providers.clear();
    // Either service may never have been asked for; deleting a null pointer does nothing.
    delete m_personnelRepository;
    delete m_syncService;
    // Last, once the streams and the two services that use the database are gone.
    m_database.reset();
}

Clock &ProviderScope::clock() const
{
    return m_overrides.clock ? *m_overrides.clock : Clock::system();
}

QString ProviderScope::apiBaseUrl() const
{
    return m_overrides.apiBaseUrl.isEmpty() ? QString::fromUtf8(build::apiBaseUrl) : m_overrides.apiBaseUrl;
}

// Opened on first use and not in the constructor, so a scope whose database is not asked for opens
// none. The reference stays valid until the scope is destroyed.
AppDatabase &ProviderScope::databaseProvider()
{
    if (!m_database)
        m_database = m_overrides.database ? m_overrides.database() : std::make_unique<AppDatabase>();
    return *m_database;
}

SelectedBranchNotifier &ProviderScope::selectedBranchIdProvider()
{
    if (!m_selectedBranch) {
        m_selectedBranch = new SelectedBranchNotifier(this);
        // Connected before the notifier is handed out, so the scope's slot runs ahead of slots its
        // users connect directly: by the time they hear of the new branch, the streams have been
        // rebuilt.
        connect(m_selectedBranch, &SelectedBranchNotifier::valueChanged, this, &ProviderScope::rebuildBranchProviders);
    }
    return *m_selectedBranch;
}

PersonnelRepository &ProviderScope::personnelRepositoryProvider()
{
    if (!m_personnelRepository) {
        // The repository keeps this callback and may call it late, so it holds a QPointer, which
        // turns null when the database is destroyed. The call then throws instead of using a dead
        // object.
        QPointer<AppDatabase> database = &databaseProvider();
        PersonnelRepository::Options options;
        options.baseUrl = apiBaseUrl();
        m_personnelRepository = new PersonnelRepository(
            [database](Json list) {
                if (!database)
                    throw StateError(QStringLiteral("Veritabanı kapatıldı."));
                return database->replacePersonnelFromServer(std::move(list));
            },
            options, this);
    }
    return *m_personnelRepository;
}

SyncService &ProviderScope::syncServiceProvider()
{
    if (!m_syncService) {
        SyncService::Options options;
        options.baseUrl = apiBaseUrl();
        // The service gets the database by reference, which is why the destructor deletes it
        // before the database.
        m_syncService = new SyncService(databaseProvider(), options, this);
    }
    return *m_syncService;
}

void ProviderScope::rebuildBranchProviders()
{
    // Every stream is replaced before any subscriber hears of it, so one that reads
    // several sees the new branch in all; a stream opened meanwhile starts on the new
    // branch and does not disturb the walk.
    m_keptResults.clear();
    // A copy, because a subscriber called below may open another branch stream, and the push_back
    // in make() would invalidate the iterators of the member vector.
    const std::vector<StreamProviderBase *> providers = m_branchProviders;
    for (StreamProviderBase *provider : providers) {
        // Holds back whatever the stream would signal during its rebuild; the loop below then
        // sends changed() for each. Signals of the other streams are not affected.
        const QSignalBlocker quiet(provider);
        provider->rebuild();
    }
    for (StreamProviderBase *provider : providers)
        Q_EMIT provider->changed();
}

// Common end of all the stream helpers. The stream's query gets the database at each run through a
// plain pointer, which is valid because the destructor destroys the streams first. With
// followsBranch the stream also joins the list that rebuildBranchProviders() walks; without it, a
// change of branch leaves the stream alone.
template <typename T> ProviderScope::Stream<T> *ProviderScope::make(Watch<T> watch, bool followsBranch)
{
    AppDatabase *database = &databaseProvider();
    auto provider = std::make_unique<Stream<T>>([database, watch = std::move(watch)] { return watch(*database); });
    Stream<T> *raw = provider.get();
    if (followsBranch)
        m_branchProviders.push_back(raw);
    // The vector holds owning pointers, so the stream itself does not move when the vector grows,
    // and the raw pointers in slots, families and m_branchProviders stay valid.
    m_providers.push_back(std::move(provider));
    return raw;
}

// The slot is a member pointer taken by reference, so the first call fills it for good. Later
// calls return the same stream and ignore the watch they pass.
template <typename T> ProviderScope::Stream<T> &ProviderScope::global(Stream<T> *&slot, Watch<T> watch)
{
    if (!slot)
        slot = make<T>(std::move(watch), false);
    return *slot;
}

template <typename T> ProviderScope::Stream<T> &ProviderScope::branch(Stream<T> *&slot, KeyedWatch<T> watch)
{
    if (!slot) {
        SelectedBranchNotifier *selected = &selectedBranchIdProvider();
        // The lambda captures the notifier and not its current value, so the query reads the
        // branch selected at the time it runs. Capturing the value would tie the stream to the
        // first branch even after a rebuild.
        slot = make<T>(
            [selected, watch = std::move(watch)](AppDatabase &database) { return watch(database, selected->value()); },
            true);
    }
    return *slot;
}

// One stream for each key, made at the first request and found again afterwards. The key is copied
// into the lambda, since the caller's string may be gone when the query runs again. The stream
// belongs to its key, not to the selected branch, so it is not rebuilt when the branch changes.
template <typename T>
ProviderScope::Stream<T> &ProviderScope::member(Family<T> &family, const QString &key, KeyedWatch<T> watch)
{
    auto it = family.find(key);
    if (it == family.end())
        it = family.insert(
            key,
            make<T>([key, watch = std::move(watch)](AppDatabase &database) { return watch(database, key); }, false));
    return **it;
}

// ---- streams of the selected branch ----

ProviderScope::ListStream<db::Student> &ProviderScope::studentsProvider()
{
    return branch<std::vector<db::Student>>(
        m_students, [](AppDatabase &database, const QString &branchId) { return database.watchStudents(branchId); });
}

ProviderScope::ListStream<StudentOverview> &ProviderScope::studentOverviewsProvider()
{
    return branch<std::vector<StudentOverview>>(m_studentOverviews, [](AppDatabase &database, const QString &branchId) {
        return database.watchStudentOverviews(branchId);
    });
}

// Both keyed and tied to the branch, which neither branch() nor member() covers: the service id is
// fixed in the lambda while the branch is read at each run. On a change of branch the same stream
// object goes on with the new branch's students of that service.
ProviderScope::ListStream<StudentOverview> &ProviderScope::serviceStudentOverviewsProvider(const QString &serviceId)
{
    auto it = m_serviceStudentOverviews.find(serviceId);
    if (it == m_serviceStudentOverviews.end()) {
        SelectedBranchNotifier *selected = &selectedBranchIdProvider();
        it = m_serviceStudentOverviews.insert(serviceId, make<std::vector<StudentOverview>>(
                                                             [selected, serviceId](AppDatabase &database) {
                                                                 return database.watchStudentOverviews(
                                                                     selected->value(), serviceId);
                                                             },
                                                             true));
    }
    return **it;
}

ProviderScope::ListStream<db::Guardian> &ProviderScope::allGuardiansProvider()
{
    return branch<std::vector<db::Guardian>>(m_allGuardians, [](AppDatabase &database, const QString &branchId) {
        return database.watchAllGuardians(branchId);
    });
}

ProviderScope::ListStream<db::Enrollment> &ProviderScope::allEnrollmentsProvider()
{
    return branch<std::vector<db::Enrollment>>(m_allEnrollments, [](AppDatabase &database, const QString &branchId) {
        return database.watchAllEnrollments(branchId);
    });
}

ProviderScope::ListStream<db::Payment> &ProviderScope::allPaymentsProvider()
{
    return branch<std::vector<db::Payment>>(m_allPayments, [](AppDatabase &database, const QString &branchId) {
        return database.watchAllPayments(branchId);
    });
}

template <typename T>
ProviderScope::Stream<T> &ProviderScope::course(
    Family<T> &family, const std::optional<QString> &serviceId,
    std::function<db::LiveQuery<T> *(AppDatabase &, const QString &, const std::optional<QString> &)> watch)
{
    // The prefix keeps the two cases apart: a service whose id is "unassigned" gets the key
    // "service:unassigned" and does not share a stream with the records that have no service.
    const QString key = serviceId ? QStringLiteral("service:") + *serviceId : QStringLiteral("unassigned");
    auto it = family.find(key);
    if (it == family.end()) {
        SelectedBranchNotifier *selected = &selectedBranchIdProvider();
        Stream<T> *stream =
            make<T>([selected, serviceId, watch = std::move(watch)](
                        AppDatabase &database) { return watch(database, selected->value(), serviceId); },
                    true);
        // Set once, as the stream is made; later calls for the same key find it already
        // configured.
        stream->setReleasedWhenUnkept(&databaseProvider().executor());
        it = family.insert(key, stream);
    }
    return **it;
}

ProviderScope::ListStream<db::AttendanceData> &
ProviderScope::courseAttendanceProvider(const std::optional<QString> &serviceId)
{
    return course<std::vector<db::AttendanceData>>(
        m_courseAttendance, serviceId,
        [](AppDatabase &database, const QString &branchId, const std::optional<QString> &service) {
            return database.watchCourseAttendance(branchId, service);
        });
}

ProviderScope::ListStream<db::Payment> &ProviderScope::coursePaymentsProvider(const std::optional<QString> &serviceId)
{
    return course<std::vector<db::Payment>>(
        m_coursePayments, serviceId,
        [](AppDatabase &database, const QString &branchId, const std::optional<QString> &service) {
            return database.watchCoursePayments(branchId, service);
        });
}

ProviderScope::ListStream<db::WhatsappMessageHistoryData> &ProviderScope::recentWhatsappHistoryProvider()
{
    return branch<std::vector<db::WhatsappMessageHistoryData>>(
        m_recentWhatsappHistory,
        [](AppDatabase &database, const QString &branchId) { return database.watchRecentWhatsappHistory(branchId); });
}

ProviderScope::Stream<FinanceSnapshot> &ProviderScope::financeSnapshotProvider()
{
    // Tested before branch() fills the slot, so this happens only when the stream is first made.
    // Later readings are covered by the readingAnew connection below.
    if (!m_financeSnapshot)
        dropHeavyResults();
    auto &stream = branch<FinanceSnapshot>(m_financeSnapshot, [](AppDatabase &database, const QString &branchId) {
        return database.watchFinanceSnapshot(branchId);
    });
    stream.setReleasedWhenUnkept(&databaseProvider().executor());
    // This line runs on every call, and UniqueConnection keeps repeated calls from adding further
    // connections. It works because the slot is a member function; Qt cannot compare lambdas.
    connect(&stream, &StreamProviderBase::readingAnew, this, &ProviderScope::dropHeavyResults, Qt::UniqueConnection);
    return stream;
}

// ---- streams of one student ----

ProviderScope::Stream<std::optional<db::Student>> &ProviderScope::studentProvider(const QString &studentId)
{
    return member<std::optional<db::Student>>(
        m_student, studentId, [](AppDatabase &database, const QString &id) { return database.watchStudent(id); });
}

ProviderScope::ListStream<db::Guardian> &ProviderScope::guardiansProvider(const QString &studentId)
{
    return member<std::vector<db::Guardian>>(
        m_guardians, studentId, [](AppDatabase &database, const QString &id) { return database.watchGuardians(id); });
}

ProviderScope::ListStream<db::Enrollment> &ProviderScope::enrollmentsProvider(const QString &studentId)
{
    return member<std::vector<db::Enrollment>>(m_enrollments, studentId, [](AppDatabase &database, const QString &id) {
        return database.watchEnrollments(id);
    });
}

ProviderScope::ListStream<db::Payment> &ProviderScope::paymentsProvider(const QString &studentId)
{
    return member<std::vector<db::Payment>>(
        m_payments, studentId, [](AppDatabase &database, const QString &id) { return database.watchPayments(id); });
}

ProviderScope::ListStream<db::AttendanceData> &ProviderScope::attendanceProvider(const QString &studentId)
{
    return member<std::vector<db::AttendanceData>>(
        m_attendance, studentId, [](AppDatabase &database, const QString &id) { return database.watchAttendance(id); });
}

ProviderScope::ListStream<db::WhatsappMessageHistoryData> &
ProviderScope::whatsappHistoryProvider(const QString &studentId)
{
    return member<std::vector<db::WhatsappMessageHistoryData>>(
        m_whatsappHistory, studentId,
        [](AppDatabase &database, const QString &id) { return database.watchWhatsappHistory(id); });
}

// ---- streams of global lists ----

ProviderScope::ListStream<db::Branche> &ProviderScope::branchesProvider()
{
    return global<std::vector<db::Branche>>(m_branches, [](AppDatabase &database) { return database.watchBranches(); });
}

ProviderScope::ListStream<db::Service> &ProviderScope::servicesProvider()
{
    return global<std::vector<db::Service>>(m_services,
                                            [](AppDatabase &database) { return database.watchServices(false); });
}

ProviderScope::ListStream<db::School> &ProviderScope::schoolsProvider()
{
    return global<std::vector<db::School>>(m_schools, [](AppDatabase &database) { return database.watchSchools(); });
}

ProviderScope::ListStream<db::Profession> &ProviderScope::professionsProvider()
{
    return global<std::vector<db::Profession>>(m_professions,
                                               [](AppDatabase &database) { return database.watchProfessions(); });
}

ProviderScope::ListStream<DeletedRecord> &ProviderScope::deletedRecordsProvider()
{
    return global<std::vector<DeletedRecord>>(m_deletedRecords,
                                              [](AppDatabase &database) { return database.watchDeletedRecords(); });
}

ProviderScope::ListStream<PersonnelOverview> &ProviderScope::personnelProvider()
{
    return global<std::vector<PersonnelOverview>>(m_personnel,
                                                  [](AppDatabase &database) { return database.watchPersonnel(); });
}

ProviderScope::ListStream<db::User> &ProviderScope::usersProvider()
{
    return global<std::vector<db::User>>(m_users, [](AppDatabase &database) { return database.watchUsers(); });
}

ProviderScope::Stream<qint64> &ProviderScope::pendingEventCountProvider()
{
    return global<qint64>(m_pendingEventCount, [](AppDatabase &database) { return database.watchPendingEventCount(); });
}

// ---- what pages showed when last left ----

void ProviderScope::keepPageResult(const QString &page, std::shared_ptr<const void> result,
                                   const StreamProviderBase *holds)
{
    // The old entry goes first, so passing a null result simply forgets the page.
    m_keptResults.remove(page);
    if (!result)
        return;
    // The authorization generation is stored with the result so that takeKeptResult() can tell
    // whether the user or the rights have changed since. The shared pointer to void still destroys
    // the object as its real type, but the page has to cast it back to the type it stored.
    m_keptResults.insert(page, {std::move(result), holds, databaseProvider().authorizationGeneration()});
    // A result made from a stream is out of date once that stream changes. Several pages may name
    // the same stream; one connection is enough, as the slot drops all of their results together.
    if (holds)
        connect(holds, &StreamProviderBase::changed, this, &ProviderScope::dropResultsOfChangedStream,
                Qt::UniqueConnection);
}

// Must run only as a slot. Called directly, sender() would be null, which equals the null holds of
// results tied to no stream, and those would be dropped.
void ProviderScope::dropResultsOfChangedStream()
{
    const QObject *stream = sender();
    m_keptResults.removeIf([stream](const auto &kept) { return kept.value().holds == stream; });
}

// Takes the entry out, so a result is handed over at most once, even when it is then refused. An
// unknown page yields an empty entry and so a null pointer. A result kept at generation 3 and
// asked for at generation 4 is discarded.
std::shared_ptr<const void> ProviderScope::takeKeptResult(const QString &page)
{
    KeptResult kept = m_keptResults.take(page);
    // Made for another signed-in user or other rights: not shown.
    if (!m_database || kept.generation != m_database->authorizationGeneration())
        return nullptr;
    // The explicit move is needed because a member of a local variable is not moved implicitly on
    // return; without it the pointer would be copied.
    return std::move(kept.result);
}

// Drops only the results that name a stream they depend on; those kept without one stay.
void ProviderScope::dropHeavyResults()
{
    m_keptResults.removeIf([](const auto &kept) { return kept.value().holds != nullptr; });
}

// Marks root so that of() finds this scope from root and everything below it. The property is a
// plain pointer that neither owns the scope nor notices its deletion, so the scope has to outlive
// such lookups.
void ProviderScope::provide(QObject *root)
{
    if (root)
        root->setProperty(kScopeProperty, QVariant::fromValue(static_cast<QObject *>(this)));
}

ProviderScope *ProviderScope::of(const QObject *object)
{
    // Starts at the object itself and climbs through its parents, so the nearest marked ancestor
    // wins and an inner scope hides an outer one. A null object skips the loop and gives null.
    for (const QObject *o = object; o; o = o->parent()) {
        const QVariant value = o->property(kScopeProperty);
        // A property that was not set reads as an invalid QVariant, and the climb goes on. The
        // first valid one ends the search, and the cast gives null if it does not hold a
        // ProviderScope.
        if (value.isValid())
            return qobject_cast<ProviderScope *>(value.value<QObject *>());
    }
    return nullptr;
}

} // namespace kav
