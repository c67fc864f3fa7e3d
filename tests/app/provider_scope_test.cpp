#include "core/providers/provider_scope.h"

#include "app/app_test_env.h"
#include "core/auth/auth_repository.h"
#include "core/management/personnel_repository.h"

#include "core/database/schema/reference_tables.h"
#include "core/support/clock.h"
#include "features/attendance/attendance_destinations.h"
#include "features/attendance/attendance_providers.h"

#include "support/database_fixture.h"
#include "support/test_util.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>

using namespace kav;
using namespace kav::test;

namespace {

const QString kCentral = QString::fromLatin1(db::kCentralBranchId);
const QString kSecond = QStringLiteral("00000000-0000-4000-8000-0000000000b2");

// A scope over an in-memory database that counts how often it was built.
struct Scoped {
    Scoped()
    {
        ProviderScope::Overrides overrides;
        overrides.database = [this] {
            ++databasesBuilt;
            return std::make_unique<AppDatabase>(db::DatabaseExecutor::inMemory());
        };
        overrides.clock = &clock;
        overrides.apiBaseUrl = QStringLiteral("http://127.0.0.1:9/");
        scope = std::make_unique<ProviderScope>(overrides);
    }

    // A second branch and one student in each branch.
    void seed()
    {
        await(scope->databaseProvider().executor().run([](db::Connection &c) {
            c.execute(QStringLiteral("INSERT INTO branches (id, name, code) VALUES (?, 'Kadıköy', 'KDK')"), {kSecond});
            for (const auto &[id, branch, name] :
                 {std::tuple{"s-1", kCentral, "Elif"}, std::tuple{"s-2", kSecond, "Can"}})
                c.execute(QStringLiteral("INSERT INTO students (id, branch_id, first_name, last_name, created_at,"
                                         " updated_at) VALUES (?, ?, ?, 'Yıldız', 0, 0)"),
                          {QString::fromLatin1(id), branch, QString::fromUtf8(name)});
            c.execute(QStringLiteral("INSERT INTO services (id, name) VALUES ('svc-1', 'Matematik')"));
            c.execute(QStringLiteral("INSERT INTO services (id, name, deleted_at) VALUES ('svc-2', 'Eski Kurs', 5)"));
            c.markChanged(
                QSet<QString>{QStringLiteral("branches"), QStringLiteral("students"), QStringLiteral("services")});
        }));
    }

    FakeClock clock;
    int databasesBuilt = 0;
    std::unique_ptr<ProviderScope> scope;
};

template <typename T> bool awaitData(StreamProvider<T> &provider)
{
    return waitUntil([&] { return provider.hasData(); });
}

QStringList firstNames(const std::vector<StudentOverview> &overviews)
{
    QStringList names;
    for (const StudentOverview &o : overviews)
        names << o.firstName;
    return names;
}

} // namespace

TEST(ProviderScopeTest, ProvidersAreBuiltAtFirstUseAndKept)
{
    Scoped s;
    EXPECT_FALSE(s.scope->hasDatabase());
    EXPECT_EQ(s.databasesBuilt, 0);
    AppDatabase &database = s.scope->databaseProvider();
    EXPECT_EQ(&s.scope->databaseProvider(), &database);
    EXPECT_EQ(s.databasesBuilt, 1);
    EXPECT_EQ(&s.scope->usersProvider(), &s.scope->usersProvider());
    EXPECT_EQ(&s.scope->serviceStudentOverviewsProvider(QStringLiteral("svc-1")),
              &s.scope->serviceStudentOverviewsProvider(QStringLiteral("svc-1")));
    EXPECT_NE(&s.scope->serviceStudentOverviewsProvider(QStringLiteral("svc-1")),
              &s.scope->serviceStudentOverviewsProvider(QStringLiteral("svc-2")));
    EXPECT_EQ(&s.scope->clock(), &s.clock);
    EXPECT_EQ(s.scope->apiBaseUrl(), QStringLiteral("http://127.0.0.1:9/"));
    EXPECT_EQ(s.scope->selectedBranchIdProvider().value(), kCentral);
}

TEST(ProviderScopeTest, BranchStreamsFollowTheSelectedBranchAndNothingElseRebuilds)
{
    Scoped s;
    s.seed();
    ProviderScope &p = *s.scope;
    auto &overviews = p.studentOverviewsProvider();
    const std::vector<StreamProviderBase *> branchProviders = {
        &p.studentsProvider(),
        &overviews,
        &p.serviceStudentOverviewsProvider(QStringLiteral("svc-1")),
        &p.allGuardiansProvider(),
        &p.allEnrollmentsProvider(),
        &p.allPaymentsProvider(),
        &p.recentWhatsappHistoryProvider(),
        &p.financeSnapshotProvider(),
    };
    const std::vector<StreamProviderBase *> others = {
        &p.studentProvider(QStringLiteral("s-1")),
        &p.guardiansProvider(QStringLiteral("s-1")),
        &p.enrollmentsProvider(QStringLiteral("s-1")),
        &p.paymentsProvider(QStringLiteral("s-1")),
        &p.attendanceProvider(QStringLiteral("s-1")),
        &p.whatsappHistoryProvider(QStringLiteral("s-1")),
        &p.branchesProvider(),
        &p.servicesProvider(),
        &p.schoolsProvider(),
        &p.professionsProvider(),
        &p.deletedRecordsProvider(),
        &p.personnelProvider(),
        &p.usersProvider(),
        &p.pendingEventCountProvider(),
    };
    ASSERT_TRUE(awaitData(overviews));
    // Before anything is chosen: the central branch.
    EXPECT_EQ(firstNames(*overviews.value()), QStringList{QStringLiteral("Elif")});
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(others.begin(), others.end(), [](auto *provider) { return !provider->isLoading(); });
    }));

    QList<StreamProviderBase::Status> seen;
    QObject::connect(&overviews, &StreamProviderBase::changed, [&] { seen << overviews.status(); });
    p.selectedBranchIdProvider().setValue(kSecond);
    // Loading first, then the new branch's data.
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.front(), StreamProviderBase::Status::Loading);
    EXPECT_FALSE(overviews.value());
    ASSERT_TRUE(awaitData(overviews));
    EXPECT_EQ(firstNames(*overviews.value()), QStringList{QStringLiteral("Can")});
    for (StreamProviderBase *provider : branchProviders)
        EXPECT_EQ(provider->builds(), 2);
    for (StreamProviderBase *provider : others)
        EXPECT_EQ(provider->builds(), 1);

    // The same id again changes nothing.
    p.selectedBranchIdProvider().setValue(kSecond);
    EXPECT_EQ(overviews.builds(), 2);
}

TEST(ProviderScopeTest, ABranchChangeReplacesEveryStreamBeforeAnySubscriberHears)
{
    Scoped s;
    s.seed();
    ProviderScope &p = *s.scope;
    auto &students = p.studentsProvider();
    auto &overviews = p.studentOverviewsProvider();
    ASSERT_TRUE(awaitData(students));
    ASSERT_TRUE(awaitData(overviews));

    // A subscriber of the first stream reads the second and opens another branch stream.
    QList<StreamProviderBase::Status> otherSeen;
    ProviderScope::ListStream<StudentOverview> *opened = nullptr;
    QObject::connect(&students, &StreamProviderBase::changed, [&] {
        otherSeen << overviews.status();
        if (!opened)
            opened = &p.serviceStudentOverviewsProvider(QStringLiteral("svc-1"));
    });
    p.selectedBranchIdProvider().setValue(kSecond);
    ASSERT_FALSE(otherSeen.isEmpty());
    EXPECT_EQ(otherSeen.front(), StreamProviderBase::Status::Loading);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->builds(), 1);
    ASSERT_TRUE(awaitData(students));
    ASSERT_TRUE(awaitData(overviews));
    ASSERT_TRUE(awaitData(*opened));
    EXPECT_EQ(firstNames(*overviews.value()), QStringList{QStringLiteral("Can")});
    ASSERT_EQ(students.value()->size(), 1u);
    EXPECT_EQ(students.value()->front().id, QStringLiteral("s-2"));
    EXPECT_EQ(students.builds(), 2);
    EXPECT_EQ(overviews.builds(), 2);

    // The stream opened during the change follows the next one.
    p.selectedBranchIdProvider().setValue(kCentral);
    EXPECT_EQ(opened->builds(), 2);
    ASSERT_TRUE(awaitData(overviews));
    EXPECT_EQ(firstNames(*overviews.value()), QStringList{QStringLiteral("Elif")});
}

TEST(ProviderScopeTest, ClosingWithRunsInFlightTellsNoSubscriberOfADroppedStream)
{
    auto s = std::make_unique<Scoped>();
    s->seed();
    ProviderScope &p = *s->scope;
    auto &enrollments = p.allEnrollmentsProvider();
    ASSERT_TRUE(awaitData(enrollments));
    bool enrollmentsDropped = false;
    bool attendanceGone = false;
    int heardAfterDrop = 0;
    QObject::connect(&enrollments, &QObject::destroyed, [&] { enrollmentsDropped = true; });

    // Built just now: its services run is still queued when the scope closes, and the
    // database hands it over while closing.
    AttendanceProviders &attendance = AttendanceProviders::of(p);
    QObject::connect(&attendance, &QObject::destroyed, [&] { attendanceGone = true; });
    QObject::connect(&attendance.attendanceServicesProvider(), &StreamProviderBase::changed, [&] {
        if (enrollmentsDropped)
            ++heardAfterDrop;
    });
    QObject::connect(&attendance, &AttendanceProviders::destinationsChanged, [&] {
        if (enrollmentsDropped)
            ++heardAfterDrop;
    });
    s.reset();
    EXPECT_TRUE(attendanceGone);
    EXPECT_TRUE(enrollmentsDropped);
    EXPECT_EQ(heardAfterDrop, 0);
}

// The attendance menu's destinations are counted off the UI thread and follow the plans:
// each service with its students, then the plans without a known service.
TEST(ProviderScopeTest, AttendanceDestinationsFollowThePlans)
{
    Scoped s;
    s.seed();
    AttendanceProviders &attendance = AttendanceProviders::of(*s.scope);
    auto counts = [&] {
        QStringList shown;
        if (attendance.attendanceDestinationsProvider().hasValue())
            for (const AttendanceDestination &d : *attendance.attendanceDestinationsProvider().value())
                shown << QStringLiteral("%1=%2%3").arg(d.name).arg(d.studentCount).arg(d.archived ? "!" : "");
        return shown;
    };
    ASSERT_TRUE(waitUntil([&] { return counts() == QStringList{QStringLiteral("Matematik=0")}; }))
        << counts().join(' ').toStdString();

    auto addPlan = [&](const char *id, const char *student, const char *service, const char *status) {
        await(s.scope->databaseProvider().executor().run([=](db::Connection &c) {
            c.execute(QStringLiteral("INSERT INTO enrollments (id, branch_id, student_id, months, total_price_cents, "
                                     "deposit_cents, service_id, start_date, monthly_days, status, created_at, "
                                     "updated_at) VALUES (?, ?, ?, 1, 0, 0, ?, 0, '8', ?, 0, 0)"),
                      {QString::fromLatin1(id), kCentral, QString::fromLatin1(student),
                       service ? db::SqlValue(QString::fromLatin1(service)) : db::SqlValue(),
                       QString::fromLatin1(status)});
            c.markChanged(QStringLiteral("enrollments"));
        }));
    };
    addPlan("e-1", "s-1", "svc-1", "active");
    addPlan("e-2", "s-1", "svc-1", "completed");
    addPlan("e-3", "s-1", "svc-2", "active");
    addPlan("e-4", "s-1", nullptr, "active");
    addPlan("e-5", "s-1", "svc-1", "cancelled");
    ASSERT_TRUE(waitUntil([&] {
        return counts() == QStringList{QStringLiteral("Matematik=1"), kUnassignedDestinationName + QStringLiteral("=1"),
                                       QStringLiteral("Eski Kurs=1!")};
    })) << counts().join(' ').toStdString();
}

TEST(ProviderScopeTest, StudentStreamsStayAndFollowTheirStudent)
{
    Scoped s;
    s.seed();
    auto &student = s.scope->studentProvider(QStringLiteral("s-1"));
    ASSERT_TRUE(awaitData(student));
    ASSERT_TRUE(student.value()->has_value());
    EXPECT_EQ((*student.value())->firstName, QStringLiteral("Elif"));
    // Reused when the same student is opened again; its stream stays subscribed.
    EXPECT_EQ(&s.scope->studentProvider(QStringLiteral("s-1")), &student);
    await(s.scope->databaseProvider().executor().run([](db::Connection &c) {
        c.execute(QStringLiteral("UPDATE students SET first_name = 'Elif Su' WHERE id = 's-1'"));
        c.markChanged(QStringLiteral("students"));
    }));
    ASSERT_TRUE(
        waitUntil([&] { return student.hasData() && (*student.value())->firstName == QStringLiteral("Elif Su"); }));
    EXPECT_EQ(student.builds(), 1);

    // The lookup list leaves deleted services out.
    auto &services = s.scope->servicesProvider();
    ASSERT_TRUE(awaitData(services));
    ASSERT_EQ(services.value()->size(), 1u);
    EXPECT_EQ(services.value()->front().id, QStringLiteral("svc-1"));
}

TEST(ProviderScopeTest, RefusedStreamsArriveAsErrorsAndRecover)
{
    Scoped s;
    AppDatabase &database = s.scope->databaseProvider();
    // Signed in without "view_finance": the finance snapshot is refused.
    await(database.cacheAuthenticatedUser(AuthenticatedUserData{QStringLiteral("u-1"),
                                                                QStringLiteral("Ali Veli"),
                                                                QStringLiteral("ali@example.com"),
                                                                std::nullopt,
                                                                QStringLiteral("staff"),
                                                                {kCentral},
                                                                {}}));
    auto &finance = s.scope->financeSnapshotProvider();
    ASSERT_TRUE(waitUntil([&] { return !finance.isLoading(); }));
    EXPECT_TRUE(finance.hasError());
    EXPECT_FALSE(finance.errorMessage().isEmpty());
    EXPECT_FALSE(finance.value());

    await(database.cacheAuthenticatedUser(AuthenticatedUserData{QStringLiteral("u-1"),
                                                                QStringLiteral("Ali Veli"),
                                                                QStringLiteral("ali@example.com"),
                                                                std::nullopt,
                                                                QStringLiteral("staff"),
                                                                {kCentral},
                                                                {QStringLiteral("view_finance")}}));
    ASSERT_TRUE(awaitData(finance));
    EXPECT_EQ(finance.value()->branchId, kCentral);
    EXPECT_EQ(finance.builds(), 1);
}

TEST(ProviderScopeTest, ScreensFindTheScopeOfTheirTree)
{
    Scoped s;
    QWidget root;
    auto *inner = new QWidget(new QWidget(&root));
    EXPECT_EQ(ProviderScope::of(inner), nullptr);
    s.scope->provide(&root);
    EXPECT_EQ(ProviderScope::of(inner), s.scope.get());
    EXPECT_EQ(ProviderScope::of(&root), s.scope.get());
}

TEST(ProviderScopeTest, PersonnelClientFeedsThePersonnelStream)
{
    AppEnv env;
    ProviderScope scope(env.overrides());
    AuthRepository::Options authOptions;
    authOptions.baseUrl = env.baseUrl();
    authOptions.clock = &env.clock;
    AuthRepository auth(scope.databaseProvider(), authOptions);
    await(auth.login(QString::fromLatin1(kAdminEmail), QString::fromLatin1(kAdminPassword)));

    // The staff member's branches are known locally (a pull brings them in practice).
    await(scope.databaseProvider().executor().run([](db::Connection &c) {
        for (const char *id : {"branch-a", "branch-b"})
            c.execute(QStringLiteral("INSERT INTO branches (id, name, code) VALUES (?, ?, ?)"),
                      {QString::fromLatin1(id), QString::fromLatin1(id), QString::fromLatin1(id)});
    }));
    PersonnelRepository &personnel = scope.personnelRepositoryProvider();
    EXPECT_EQ(&scope.personnelRepositoryProvider(), &personnel);
    await(personnel.refresh());
    EXPECT_EQ(env.count("GET", "/api/v1/admin/users"), 1);
    auto &list = scope.personnelProvider();
    ASSERT_TRUE(waitUntil([&] { return list.hasData() && list.value()->size() == 2; }));
    QStringList emails;
    for (const PersonnelOverview &p : *list.value())
        emails << p.user.email;
    emails.sort();
    EXPECT_EQ(emails, (QStringList{QString::fromLatin1(kStaffEmail), QString::fromLatin1(kAdminEmail)}));
}

TEST(ProviderScopeTest, ProviderAndConsumersShareEachRunsValueWhichLaterRunsLeaveAlone)
{
    Scoped s;
    s.seed();
    AppDatabase &database = s.scope->databaseProvider();
    db::LiveQuery<std::vector<db::Service>> *live = nullptr;
    StreamProvider<std::vector<db::Service>> provider([&] { return live = database.watchServices(false); });
    ASSERT_TRUE(awaitData(provider));
    // One value per run: the provider holds the stream's own, not a copy of it.
    const std::shared_ptr<const std::vector<db::Service>> held = provider.value();
    ASSERT_EQ(held.get(), live->value().get());
    ASSERT_EQ(held->size(), 1u);

    await(database.executor().run([](db::Connection &c) {
        c.execute(QStringLiteral("INSERT INTO services (id, name) VALUES ('svc-3', 'Fizik')"));
        c.markChanged(QStringLiteral("services"));
    }));
    ASSERT_TRUE(waitUntil([&] { return provider.value() && provider.value()->size() == 2; }));
    EXPECT_EQ(provider.value().get(), live->value().get());
    // What a consumer kept is the earlier run's value, unchanged.
    EXPECT_NE(held.get(), provider.value().get());
    ASSERT_EQ(held->size(), 1u);
    EXPECT_EQ(held->front().id, QStringLiteral("svc-1"));
}

namespace {

const std::optional<QString> kCourse = QStringLiteral("svc-1");

// A plan of the course for s-1, which the marks below belong to.
void addCoursePlan(ProviderScope &scope)
{
    await(scope.databaseProvider().executor().run([](db::Connection &c) {
        c.execute(QStringLiteral("INSERT INTO enrollments (id, branch_id, student_id, months, total_price_cents, "
                                 "deposit_cents, service_id, start_date, monthly_days, status, created_at, "
                                 "updated_at) VALUES ('e-1', ?, 's-1', 1, 0, 0, 'svc-1', 0, '8', 'active', 0, 0)"),
                  {kCentral});
        c.markChanged(QStringLiteral("enrollments"));
    }));
}

void addMark(ProviderScope &scope, const QString &id)
{
    await(scope.databaseProvider().executor().run([id](db::Connection &c) {
        auto mark = db::AttendanceCompanion::insert(id, kCentral, QStringLiteral("s-1"),
                                                    QDateTime(QDate(2025, 3, 3), QTime(0, 0), QTimeZone::utc()));
        mark.enrollmentId = std::optional<QString>(QStringLiteral("e-1"));
        db::AttendanceTable().insert(c, mark);
        c.markChanged(QSet<QString>{QStringLiteral("attendance")});
    }));
}

// Lets the stream's last owner go and waits for the release, with the stream it dropped
// gone as the running event loop would have it.
void releaseAfter(StreamProviderBase &stream, std::unique_ptr<QObject> &owner)
{
    owner.reset();
    ASSERT_TRUE(waitUntil([&] { return stream.isReleased(); }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// A course's marks are watched only while a screen keeps them: a page replaced by its
// like keeps the value, the last one gone lets it go and stops the re-reads, and the
// next one reads anew what changed meanwhile.
TEST(ProviderScopeTest, AStreamKeptByScreensIsReleasedWhenTheLastOneGoes)
{
    Scoped s;
    s.seed();
    addCoursePlan(*s.scope);
    auto &marks = s.scope->courseAttendanceProvider(kCourse);
    auto addMark = [&](const QString &id) { ::addMark(*s.scope, id); };
    int events = 0;
    QObject::connect(&marks, &StreamProviderBase::changed, [&] { ++events; });

    auto first = std::make_unique<QObject>();
    marks.keepFor(first.get());
    ASSERT_TRUE(awaitData(marks));
    EXPECT_TRUE(marks.value()->empty());

    // Replaced within one turn of the event loop: still watched, nothing read again.
    auto second = std::make_unique<QObject>();
    first.reset();
    marks.keepFor(second.get());
    QCoreApplication::processEvents();
    EXPECT_FALSE(marks.isReleased());
    EXPECT_TRUE(marks.hasData());
    EXPECT_EQ(marks.builds(), 1);
    addMark(QStringLiteral("m-1"));
    ASSERT_TRUE(waitUntil([&] { return marks.hasData() && marks.value()->size() == 1u; }));

    second.reset();
    ASSERT_TRUE(waitUntil([&] { return marks.isReleased(); }));
    EXPECT_FALSE(marks.value());
    EXPECT_TRUE(marks.isLoading());
    // Released: a write and a change of branch read nothing.
    const int eventsWhenReleased = events;
    addMark(QStringLiteral("m-2"));
    s.scope->selectedBranchIdProvider().setValue(kSecond);
    s.scope->selectedBranchIdProvider().setValue(kCentral);
    QCoreApplication::processEvents();
    EXPECT_EQ(marks.builds(), 1);
    EXPECT_FALSE(marks.value());

    // Kept again: read anew, with what was written meanwhile.
    auto third = std::make_unique<QObject>();
    marks.keepFor(third.get());
    ASSERT_TRUE(waitUntil([&] { return marks.hasData() && marks.value()->size() == 2u; }));
    EXPECT_EQ(marks.builds(), 2);
    EXPECT_GT(events, eventsWhenReleased);
}

// A released value that another holder still has (a page's kept result made from it) comes
// back as it is while nothing was written to the stream's tables, and is read anew at the
// next write; with a write meanwhile, or with no other holder, the stream reads anew. A
// value nobody else holds is freed: the released rows are not kept.
TEST(ProviderScopeTest, AReleasedValueHeldElsewhereComesBackUntilItsTablesAreWritten)
{
    Scoped s;
    s.seed();
    addCoursePlan(*s.scope);
    auto &marks = s.scope->courseAttendanceProvider(kCourse);
    auto owner = std::make_unique<QObject>();
    marks.keepFor(owner.get());
    ASSERT_TRUE(awaitData(marks));
    std::shared_ptr<const std::vector<db::AttendanceData>> held = marks.value();
    releaseAfter(marks, owner);
    // A write elsewhere leaves the value current.
    await(s.scope->databaseProvider().executor().run([](db::Connection &c) {
        c.execute(QStringLiteral("INSERT INTO services (id, name) VALUES ('svc-3', 'Fizik')"));
        c.markChanged(QSet<QString>{QStringLiteral("services")});
    }));

    owner = std::make_unique<QObject>();
    marks.keepFor(owner.get());
    EXPECT_TRUE(marks.hasData());
    EXPECT_EQ(marks.value(), held);
    drainEvents(5);
    EXPECT_EQ(marks.value(), held);
    // The first write to its tables has it watch and read again.
    addMark(*s.scope, QStringLiteral("m-1"));
    ASSERT_TRUE(waitUntil([&] { return marks.hasData() && marks.value()->size() == 1u; }));

    // Written while released: read anew, though still held.
    held = marks.value();
    releaseAfter(marks, owner);
    addMark(*s.scope, QStringLiteral("m-2"));
    owner = std::make_unique<QObject>();
    marks.keepFor(owner.get());
    EXPECT_TRUE(marks.isLoading());
    ASSERT_TRUE(waitUntil([&] { return marks.hasData() && marks.value()->size() == 2u; }));

    // Held by nobody else: freed once released, and read anew.
    held.reset();
    const std::weak_ptr<const std::vector<db::AttendanceData>> released = marks.value();
    releaseAfter(marks, owner);
    ASSERT_TRUE(waitUntil([&] { return released.expired(); }));
    owner = std::make_unique<QObject>();
    marks.keepFor(owner.get());
    EXPECT_TRUE(marks.isLoading());
    ASSERT_TRUE(waitUntil([&] { return marks.hasData() && marks.value()->size() == 2u; }));
}

// Pages' kept results: handed over once; one that holds a stream's value goes when that stream
// reads anew or changes, and every one goes with a change of branch.
TEST(ProviderScopeTest, KeptPageResultsGoWhenAReleasedStreamReadsAnewOrTheBranchChanges)
{
    Scoped s;
    s.seed();
    // As the finance page's report holds its snapshot.
    auto &snapshotStream = s.scope->financeSnapshotProvider();
    const StreamProviderBase *snapshot = &snapshotStream;
    const auto keepHeavy = [&] {
        auto heavy = std::make_shared<const QString>(QStringLiteral("rapor"));
        const std::weak_ptr<const QString> kept = heavy;
        s.scope->keepPageResult(QStringLiteral("heavy"), std::move(heavy), snapshot);
        return kept;
    };
    const auto keepLight = [&] {
        s.scope->keepPageResult(QStringLiteral("light"), std::make_shared<const QString>(QStringLiteral("satırlar")));
    };
    keepLight();
    EXPECT_EQ(*s.scope->takePageResult<QString>(QStringLiteral("light")), QStringLiteral("satırlar"));
    EXPECT_EQ(s.scope->takePageResult<QString>(QStringLiteral("light")), nullptr);

    // The snapshot read anew after its release: the report made from the old one goes.
    auto owner = std::make_unique<QObject>();
    snapshotStream.keepFor(owner.get());
    ASSERT_TRUE(awaitData(snapshotStream));
    const std::weak_ptr<const FinanceSnapshot> read = snapshotStream.value();
    releaseAfter(snapshotStream, owner);
    ASSERT_TRUE(waitUntil([&] { return read.expired(); }));
    keepLight();
    std::weak_ptr<const QString> heavy = keepHeavy();
    EXPECT_FALSE(heavy.expired());
    owner = std::make_unique<QObject>();
    snapshotStream.keepFor(owner.get());
    EXPECT_TRUE(heavy.expired());
    EXPECT_EQ(s.scope->takePageResult<QString>(QStringLiteral("heavy")), nullptr);
    ASSERT_NE(s.scope->takePageResult<QString>(QStringLiteral("light")), nullptr);
    // Kept while the snapshot is: handed over.
    ASSERT_TRUE(awaitData(snapshotStream));
    heavy = keepHeavy();
    EXPECT_FALSE(heavy.expired());
    EXPECT_NE(s.scope->takePageResult<QString>(QStringLiteral("heavy")), nullptr);

    // A result made from a stream that stays watched (the student list's, its students) goes
    // when the stream's value changes: kept, it would hold the old list beside the new one.
    auto &students = s.scope->studentOverviewsProvider();
    ASSERT_TRUE(awaitData(students));
    const auto list = students.value();
    s.scope->keepPageResult(QStringLiteral("students"), list, &students);
    EXPECT_NE(s.scope->takePageResult<void>(QStringLiteral("students")), nullptr);
    s.scope->keepPageResult(QStringLiteral("students"), list, &students);
    await(s.scope->databaseProvider().executor().run([](db::Connection &c) {
        c.execute(QStringLiteral("UPDATE students SET first_name = 'Ela' WHERE id = 's-1'"));
        c.markChanged(QStringLiteral("students"));
    }));
    ASSERT_TRUE(waitUntil([&] { return students.value() && firstNames(*students.value()).contains("Ela"); }));
    EXPECT_EQ(s.scope->takePageResult<void>(QStringLiteral("students")), nullptr);

    keepLight();
    s.scope->selectedBranchIdProvider().setValue(kSecond);
    EXPECT_EQ(s.scope->takePageResult<QString>(QStringLiteral("light")), nullptr);

    // Another user or other rights: not handed over.
    keepLight();
    signInUser(s.scope->databaseProvider(), QStringLiteral("u-1"), QStringLiteral("admin"), {kSecond}, {});
    EXPECT_EQ(s.scope->takePageResult<QString>(QStringLiteral("light")), nullptr);
}
