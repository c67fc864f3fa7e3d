/*
 * Checks who may do and see what in AppDatabase, from the bare rules of an ActorSnapshot up to
 * live queries that follow the signed-in user. Caching a user sets the actor in memory, stores the
 * rights as rows and raises the authorization generation when something changed; authorized
 * watches then run again. The later tests turn to the cost and the atomicity of these writes,
 * counting table announcements and rows after a user or a whole directory is cached. Most of them
 * work on an in-memory database, which lets everything through until somebody signs in.
 */
#include "core/database/app_database.h"
#include "core/database/migration.h"
#include "core/support/errors.h"

#include "support/test_util.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

using namespace kav;
using namespace kav::db;
using kav::test::await;

namespace {

// These texts are compared with the message of the thrown StateError, so a change of wording there
// has to be made here too.
const QString kNoRight = QStringLiteral("Bu işlem için yetkiniz yok.");
const QString kNoBranch = QStringLiteral("Bu şube için yetkiniz yok.");
const QString kCentral = QStringLiteral("00000000-0000-4000-8000-000000000001");

// Fills the snapshot directly, without a database, so the rules can be tested for combinations
// that a sign-in would not produce.
ActorSnapshot actor(bool enforce, std::optional<QString> id, std::optional<QString> role, QSet<QString> branches,
                    QSet<QString> permissions)
{
    ActorSnapshot a;
    a.enforceAccess = enforce;
    a.id = std::move(id);
    a.role = std::move(role);
    a.branchIds = std::move(branches);
    a.permissions = std::move(permissions);
    return a;
}

// Turns the outcome of requireAccess into text, so that a table row can hold either a refusal
// message or "pass". An exception of another type is not caught and fails the test.
QString refusal(const ActorSnapshot &a, const QString &permission, const std::optional<QString> &branch)
{
    try {
        a.requireAccess(permission, branch);
    } catch (const StateError &e) {
        return e.message();
    }
    return QStringLiteral("pass");
}

// The three expectations are kept apart because they differ: staff holding the right but asking
// about another branch have can true, canRead false, and a refusal that names the branch.
struct AccessCase {
    const char *name;
    ActorSnapshot actor;
    const char *permission;
    std::optional<QString> branch;
    bool can;
    bool canRead;
    QString require;
};

} // namespace

// The right is checked before the branch: staff lacking both get the message about the right.
// Without enforcement nobody signed in means full access, but once an id is set the ordinary rules
// apply even there. A request with no branch passes for a superadmin and is refused for staff,
// since no branch of theirs can match it.
TEST(Access, CanAndRequireAccessFollowTheActor)
{
    const QString b1 = QStringLiteral("b1"), b2 = QStringLiteral("b2");
    const auto edit = QStringLiteral("student_edit");
    const AccessCase cases[] = {
        {"nobody on the real file", actor(true, {}, {}, {}, {}), "student_edit", b1, false, false, kNoRight},
        {"nobody in memory", actor(false, {}, {}, {}, {}), "student_edit", b1, true, true, QStringLiteral("pass")},
        {"nobody in memory, no branch", actor(false, {}, {}, {}, {}), "view_finance", std::nullopt, true, true,
         QStringLiteral("pass")},
        {"superadmin without sets", actor(true, QStringLiteral("u"), kRoleSuperadmin, {}, {}), "view_finance", b2, true,
         true, QStringLiteral("pass")},
        {"superadmin, no branch", actor(true, QStringLiteral("u"), kRoleSuperadmin, {}, {}), "student_delete",
         std::nullopt, true, true, QStringLiteral("pass")},
        {"staff with right in branch", actor(true, QStringLiteral("u"), kRoleStaff, {b1}, {edit}), "student_edit", b1,
         true, true, QStringLiteral("pass")},
        {"staff with right, other branch", actor(true, QStringLiteral("u"), kRoleStaff, {b1}, {edit}), "student_edit",
         b2, true, false, kNoBranch},
        {"staff with right, no branch", actor(true, QStringLiteral("u"), kRoleStaff, {b1}, {edit}), "student_edit",
         std::nullopt, true, false, kNoBranch},
        {"staff without right, own branch", actor(true, QStringLiteral("u"), kRoleStaff, {b1}, {edit}), "view_finance",
         b1, false, true, kNoRight},
        {"staff without right, other branch", actor(true, QStringLiteral("u"), kRoleStaff, {b1}, {}), "student_edit",
         b2, false, false, kNoRight},
        {"signed in on memory db acts as itself", actor(false, QStringLiteral("u"), kRoleStaff, {b1}, {}),
         "student_edit", b1, false, true, kNoRight},
    };
    for (const auto &c : cases) {
        const QString permission = QString::fromUtf8(c.permission);
        EXPECT_EQ(c.actor.can(permission), c.can) << c.name;
        EXPECT_EQ(c.actor.canReadBranch(c.branch), c.canRead) << c.name;
        EXPECT_EQ(refusal(c.actor, permission, c.branch), c.require) << c.name;
    }
}

// The marker adds user_branches and user_permissions to the tables asked for, because a change of
// rights has to wake the query too. The names are sorted, and an underscore sorts before the
// letter s, so user_branches and user_permissions come before users.
TEST(Access, AuthorizedMarkerNamesTheSortedWatchSet)
{
    EXPECT_EQ(AppDatabase::authorizedMarker({QStringLiteral("users")}),
              QStringLiteral("SELECT 1 /* authorized:user_branches,user_permissions,users */"));
    EXPECT_EQ(AppDatabase::authorizedMarker({QStringLiteral("students"), QStringLiteral("users")}),
              QStringLiteral("SELECT 1 /* authorized:students,user_branches,user_permissions,users */"));
}

// ---- the actor on a database ----

namespace {

// The folder is declared before the database, so it is destroyed after it, and the database is
// gone by the time the temporary folder is deleted.
struct RealFile {
    QTemporaryDir dir;
    std::unique_ptr<AppDatabase> db;
    RealFile()
    {
        const QString folder = dir.path();
        db = std::make_unique<AppDatabase>(std::function<QString()>([folder] { return folder; }));
    }
};

// The id is the same on every call, so caching this user again with other lists changes the rights
// of one user instead of adding a second one.
AuthenticatedUserData staff(QStringList branches, QStringList permissions)
{
    return {QStringLiteral("u-staff"),
            QStringLiteral("Deniz Kaya"),
            QStringLiteral("deniz@example.com"),
            std::nullopt,
            kRoleStaff,
            std::move(branches),
            std::move(permissions)};
}

// Both lists stay empty on purpose of the checks: whatever this user may do has to follow from the
// role.
AuthenticatedUserData superadmin()
{
    return {QStringLiteral("u-admin"),
            QStringLiteral("Yönetici"),
            QStringLiteral("admin@example.com"),
            QStringLiteral("Müdür"),
            kRoleSuperadmin,
            {},
            {}};
}

// Waits for the insert to finish. A branch must be there before a user who holds it is cached, or
// the right to it is not stored as a row.
void addBranch(AppDatabase &db, const QString &id, const QString &code)
{
    await(db.executor().run([id, code](Connection &c) {
        Table<Branche>().insert(c, BranchesCompanion::insert(id, QStringLiteral("Şube ") + code, code));
    }));
}

// Branch codes of the branches the actor may read, via an authorized watch.
LiveQuery<QStringList> *watchReadableBranches(AppDatabase &db, QObject *parent)
{
    QPointer<AppDatabase> self(&db);
    return db._watchAuthorized<QStringList>(
        {QStringLiteral("branches")},
        [self]() -> QCoro::Task<QStringList> {
            // The snapshot is taken when the run starts and copied into the work, so one run
            // judges its rows by one set of rights. A sign-in during the run has to be answered by
            // another run.
            const ActorSnapshot actor = self->actorSnapshot();
            co_return co_await self->executor().run([actor](Connection &c) {
                QStringList codes;
                for (const auto &b : Table<Branche>().select(c, QStringLiteral("ORDER BY code")))
                    if (actor.canReadBranch(b.id))
                        codes << b.code;
                return codes;
            });
        },
        parent);
}

struct Rows {
    qint64 live;
    qint64 retired;
};
// Counts a user's rows in one rights table, split by whether deleted_at is set. The table name is
// put into the text because SQL cannot bind a table name as a parameter; the user id is bound.
Rows rightsOf(AppDatabase &db, const QString &table, const QString &userId)
{
    return await(db.executor().run([table, userId](Connection &c) {
        return Rows{
            c.scalarInteger(
                QStringLiteral("SELECT COUNT(*) FROM %1 WHERE user_id = ? AND deleted_at IS NULL").arg(table),
                {userId}),
            c.scalarInteger(
                QStringLiteral("SELECT COUNT(*) FROM %1 WHERE user_id = ? AND deleted_at IS NOT NULL").arg(table),
                {userId})};
    }));
}

} // namespace

// The same calls are made on both kinds of database with nobody signed in. On the real file the
// right is denied and requireAccess throws; in memory both pass, even with no branch given.
TEST(Access, NobodySignedInOnTheRealFileIsRefusedAndSeesNothing)
{
    RealFile f;
    AppDatabase &db = *f.db;
    EXPECT_TRUE(db.enforceAccess());
    EXPECT_FALSE(db.can(QStringLiteral("view_finance")));
    EXPECT_THROW(
        db.actorSnapshot().requireAccess(QStringLiteral("student_edit"), QString::fromLatin1(kCentralBranchId)),
        StateError);

    AppDatabase memory(DatabaseExecutor::inMemory());
    EXPECT_FALSE(memory.enforceAccess());
    EXPECT_TRUE(memory.can(QStringLiteral("view_finance")));
    EXPECT_NO_THROW(memory.actorSnapshot().requireAccess(QStringLiteral("student_edit"), std::nullopt));
}

TEST(Access, AuthorizedWatchFollowsSignInAndSignOut)
{
    RealFile f;
    AppDatabase &db = *f.db;
    addBranch(db, QStringLiteral("b-east"), QStringLiteral("DOGU"));
    QObject owner;
    auto *q = watchReadableBranches(db, &owner);
    std::vector<QStringList> seen;
    QObject::connect(q, &LiveQueryBase::changed, [&] { seen.push_back(*q->value()); });
    q->start();
    // The branch exists already, but nobody is signed in on an enforcing database, so the first
    // value arrives and is empty.
    ASSERT_TRUE(test::waitUntil([&] { return seen.size() == 1; }));
    EXPECT_TRUE(seen.back().isEmpty());

    await(db.cacheAuthenticatedUser(staff({QStringLiteral("b-east")}, {QStringLiteral("student_edit")})));
    // Waits for the content and not for a number of deliveries, so an extra run in between does no
    // harm. No branch is written after the watch starts; the new value comes from the change of
    // actor.
    ASSERT_TRUE(test::waitUntil([&] { return !seen.back().isEmpty(); }));
    EXPECT_EQ(seen.back(), QStringList{QStringLiteral("DOGU")});

    db.clearActor();
    ASSERT_TRUE(test::waitUntil([&] { return seen.back().isEmpty(); }));
}

TEST(Access, AnActorChangeDuringASlowRunNeverLetsTheStaleResultThrough)
{
    RealFile f;
    AppDatabase &db = *f.db;
    addBranch(db, QStringLiteral("b-east"), QStringLiteral("DOGU"));
    QPointer<AppDatabase> self(&db);
    bool firstRun = true;
    bool signedIn = false;
    // Declared after the two flags that the query's function refers to, so it is destroyed before
    // them.
    QObject owner;
    // The first run is slow on the caller's side: it lasts until the actor has signed in.
    auto *q = db._watchAuthorized<QStringList>(
        {QStringLiteral("branches")},
        [self, &firstRun, &signedIn]() -> QCoro::Task<QStringList> {
            // The rights are fixed here, ahead of the wait below. A run that starts before the
            // sign-in therefore ends with an empty list, however late it finishes.
            const ActorSnapshot actor = self->actorSnapshot();
            // The exchange reads the flag and clears it in one step, so later runs are not held
            // back.
            const bool slow = std::exchange(firstRun, false);
            QStringList codes = co_await self->executor().run([actor](Connection &c) {
                QStringList out;
                for (const auto &b : Table<Branche>().select(c, QStringLiteral("ORDER BY code")))
                    if (actor.canReadBranch(b.id))
                        out << b.code;
                return out;
            });
            while (slow && !signedIn)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            co_return codes;
        },
        &owner);
    std::vector<QStringList> seen;
    QObject::connect(q, &LiveQueryBase::changed, [&] { seen.push_back(*q->value()); });
    q->start();
    await(db.cacheAuthenticatedUser(superadmin()));
    // Set after the cache call has finished, so the held run can end only when the new actor is in
    // place.
    signedIn = true;
    ASSERT_TRUE(test::waitUntil([&] { return !seen.empty() && !q->isRunning(); }));
    test::drainEvents(10);
    // A superadmin reads the one added branch, so an empty list could come only from a snapshot
    // taken before the sign-in. The list may be delivered more than once, which is why each entry
    // is checked and not their number.
    for (const auto &s : seen)
        EXPECT_FALSE(s.isEmpty()) << "a result computed with nobody signed in was delivered";
}

// Three answers for one user are cached in turn. The first stores two branches, as "later" has no
// branch row; the second drops b2 and one permission, which leaves one live and one retired row in
// each table; the third brings them back.
TEST(Access, CacheRetiresAndRevivesRightsAndSkipsUnknownBranches)
{
    AppDatabase db(DatabaseExecutor::inMemory());
    addBranch(db, QStringLiteral("b1"), QStringLiteral("B1"));
    addBranch(db, QStringLiteral("b2"), QStringLiteral("B2"));
    const QString a = QStringLiteral("student_edit"), b = QStringLiteral("view_finance");
    await(db.cacheAuthenticatedUser(
        staff({QStringLiteral("b1"), QStringLiteral("b2"), QStringLiteral("later")}, {a, b})));
    EXPECT_TRUE(db.actorBranchIds().contains(QStringLiteral("later"))) << "unknown branches still count for checks";
    EXPECT_EQ(rightsOf(db, QStringLiteral("user_branches"), QStringLiteral("u-staff")).live, 2);
    EXPECT_EQ(rightsOf(db, QStringLiteral("user_permissions"), QStringLiteral("u-staff")).live, 2);

    await(db.cacheAuthenticatedUser(staff({QStringLiteral("b1")}, {a})));
    const Rows perms = rightsOf(db, QStringLiteral("user_permissions"), QStringLiteral("u-staff"));
    EXPECT_EQ(perms.live, 1);
    EXPECT_EQ(perms.retired, 1);
    const Rows branches = rightsOf(db, QStringLiteral("user_branches"), QStringLiteral("u-staff"));
    EXPECT_EQ(branches.live, 1);
    EXPECT_EQ(branches.retired, 1);

    await(db.cacheAuthenticatedUser(staff({QStringLiteral("b1"), QStringLiteral("b2")}, {a, b})));
    EXPECT_EQ(rightsOf(db, QStringLiteral("user_permissions"), QStringLiteral("u-staff")).live, 2);
    // Zero retired rows shows that the old row was revived. A fresh row beside it would also give
    // two live ones but leave one retired.
    EXPECT_EQ(rightsOf(db, QStringLiteral("user_branches"), QStringLiteral("u-staff")).retired, 0);
}

TEST(Access, AFailedCacheWriteStillAnnouncesTheNewActor)
{
    AppDatabase db(DatabaseExecutor::inMemory());
    std::vector<QSet<QString>> announced;
    QObject::connect(&db.executor(), &DatabaseExecutor::tablesChanged,
                     [&](const QSet<QString> &t) { announced.push_back(t); });
    const qint64 before = db.authorizationGeneration();
    auto user = staff({}, {});
    user.fullName.clear(); // below the one-character minimum: the transaction fails
    // The error reaches the caller, yet the checks below find the actor set and the generation
    // raised by one. What is held in memory does not depend on the write succeeding.
    EXPECT_THROW(await(db.cacheAuthenticatedUser(user)), DataError);
    EXPECT_EQ(db.actorId(), QStringLiteral("u-staff"));
    EXPECT_EQ(db.authorizationGeneration(), before + 1);
    ASSERT_FALSE(announced.empty());
    EXPECT_TRUE(announced.back().contains(QStringLiteral("students")));
    // The exact size pins the announced set, so a table added to it or taken from it changes this
    // number.
    EXPECT_EQ(announced.back().size(), 17);
    // No row in users shows that the failed transaction left nothing behind.
    EXPECT_EQ(await(db.executor().run(
                  [](Connection &c) { return c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM users")); })),
              0);
}

TEST(Access, ARefreshThatChangesNothingReRunsNoWatch)
{
    AppDatabase db(DatabaseExecutor::inMemory());
    addBranch(db, QStringLiteral("b1"), QStringLiteral("B1"));
    addBranch(db, QStringLiteral("b2"), QStringLiteral("B2"));
    QObject owner;
    // Four different authorized views are watched together, so a needless run in one of them is
    // noticed and reported by its index.
    const std::vector<LiveQueryBase *> watches = {db.watchUsers(&owner), db.watchPersonnel(&owner),
                                                  watchReadableBranches(db, &owner),
                                                  db.watchStudentOverviews(kCentral, std::nullopt, &owner)};
    for (auto *w : watches)
        w->start();
    int announcements = 0;
    QObject::connect(&db.executor(), &DatabaseExecutor::tablesChanged, [&] { ++announcements; });
    // The run counts below mean something only at rest. This waits until every watch has a value
    // and none is running, then lets queued events through.
    auto settle = [&] {
        ASSERT_TRUE(test::waitUntil([&] {
            return std::all_of(watches.begin(), watches.end(),
                               [](auto *w) { return w->hasValue() && !w->isRunning(); });
        }));
        test::drainEvents();
    };
    const QString edit = QStringLiteral("student_edit"), finance = QStringLiteral("view_finance");
    auto base = staff({QStringLiteral("b1"), QStringLiteral("b2"), QStringLiteral("later")}, {edit, finance});
    base.title = QStringLiteral("Öğretmen");
    // Each variant is a copy of the base user with one change, so a rerun can be put down to that
    // change.
    auto with = [&](auto change) {
        auto user = base;
        change(user);
        return user;
    };
    struct Case {
        const char *name;
        AuthenticatedUserData user;
        bool reruns;
    } cases[] = {
        {"the same user", base, false},
        {"the same rights listed in another order", with([&](auto &u) {
             // Besides the new order, b1 is listed twice. Rights are compared as sets, so {later,
             // b2, b1, b1} equals {b1, b2, later} and nothing has to run again.
             u.branchIds = {QStringLiteral("later"), QStringLiteral("b2"), QStringLiteral("b1"), QStringLiteral("b1")};
             u.permissions = {finance, edit};
         }),
         false},
        {"one permission more", with([&](auto &u) { u.permissions << QStringLiteral("student_delete"); }), true},
        {"one permission fewer", with([&](auto &u) { u.permissions = {edit}; }), true},
        {"one branch fewer", with([&](auto &u) { u.branchIds.removeOne(QStringLiteral("b2")); }), true},
        {"an unknown branch fewer", with([&](auto &u) { u.branchIds.removeOne(QStringLiteral("later")); }), true},
        {"another role", with([&](auto &u) { u.role = kRoleSuperadmin; }), true},
        {"another full name", with([&](auto &u) { u.fullName = QStringLiteral("Deniz Kaya Er"); }), true},
        {"another e-mail", with([&](auto &u) { u.email = QStringLiteral("deniz.kaya@example.com"); }), true},
        {"no title", with([&](auto &u) { u.title.reset(); }), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Going back to the base user first gives each case the same starting point, whatever the
        // case before it changed. The counts are read after this has settled, so its own runs are
        // not included.
        await(db.cacheAuthenticatedUser(base));
        settle();
        std::vector<int> runs;
        for (auto *w : watches)
            runs.push_back(w->runCount());
        const qint64 generation = db.authorizationGeneration();
        const int announced = announcements;

        await(db.cacheAuthenticatedUser(c.user));
        settle();
        // The generation has to rise by exactly one per change. Announcements and runs are
        // compared with "greater than", since one change may cause several of them.
        EXPECT_EQ(db.authorizationGeneration(), generation + (c.reruns ? 1 : 0));
        EXPECT_EQ(announcements > announced, c.reruns);
        for (size_t i = 0; i < watches.size(); ++i)
            EXPECT_EQ(watches[i]->runCount() > runs[i], c.reruns) << "watch " << i;
        EXPECT_EQ(db.actorPermissions(), QSet<QString>(c.user.permissions.begin(), c.user.permissions.end()));
    }

    // The same answer once the unknown branch has arrived stores its right.
    await(db.cacheAuthenticatedUser(base));
    addBranch(db, QStringLiteral("later"), QStringLiteral("LATER"));
    settle();
    const qint64 generation = db.authorizationGeneration();
    // The actor in memory is the same as before, but the branch "later" now has a row. Its right
    // can be stored at last, which makes three live rows and counts as a change.
    await(db.cacheAuthenticatedUser(base));
    EXPECT_EQ(db.authorizationGeneration(), generation + 1);
    EXPECT_EQ(rightsOf(db, QStringLiteral("user_branches"), QStringLiteral("u-staff")).live, 3);

    // After a sign-out the same user is a new actor.
    settle();
    db.clearActor();
    // Read after the sign-out, so the step of one below belongs to the sign-in alone. The stored
    // rows already match this user, which shows that the comparison also looks at who is signed
    // in.
    const qint64 signedOut = db.authorizationGeneration();
    await(db.cacheAuthenticatedUser(base));
    EXPECT_EQ(db.authorizationGeneration(), signedOut + 1);
}

TEST(Access, ADirectoryThatBringsNothingNewWritesNothing)
{
    AppDatabase db(DatabaseExecutor::inMemory());
    std::vector<QSet<QString>> announced;
    QObject::connect(&db.executor(), &DatabaseExecutor::tablesChanged,
                     [&](const QSet<QString> &t) { announced.push_back(t); });
    const Json branch = {
        {"id", "b9"}, {"name", "Doğu"}, {"code", "DOGU"}, {"is_active", true}, {"deleted_at", nullptr}};
    const Json user = {{"id", "u9"},      {"full_name", "Ece Er"}, {"email", "ece@example.com"}, {"title", nullptr},
                       {"role", "staff"}, {"is_active", true},     {"deleted_at", nullptr}};
    // Builds the whole directory anew for each case and hands it to the change by reference, so
    // one case's edits do not reach the next.
    auto directory = [&](auto change) {
        Json d = {{"branches", Json::array({branch})}, {"users", Json::array({user})}};
        change(d);
        return d;
    };
    const auto same = [](Json &) {};
    await(db.cacheSyncDirectory(directory(same)));
    test::drainEvents();
    ASSERT_FALSE(announced.empty());

    struct Case {
        const char *name;
        Json directory;
        bool writes;
    } cases[] = {
        {"the same directory", directory(same), false},
        {"defaults left out", directory([](Json &d) {
             // An absent is_active counts as true, and an absent deleted_at or title as null.
             // These are the stored values already, so there is nothing to write.
             d["branches"][0].erase("is_active");
             d["users"][0].erase("deleted_at");
             d["users"][0].erase("title");
         }),
         false},
        {"a branch renamed", directory([](Json &d) { d["branches"][0]["name"] = "Doğu Şubesi"; }), true},
        // Stored as the branch's events store it.
        {"the code in another case, spaces around the name", directory([](Json &d) {
             // Trimmed and put in capitals, " dogu" becomes DOGU, and "Doğu " without its trailing
             // space is Doğu. Both equal what is stored.
             d["branches"][0]["code"] = " dogu";
             d["branches"][0]["name"] = "Doğu ";
         }),
         false},
        {"a user retired", directory([](Json &d) { d["users"][0]["deleted_at"] = "2026-01-02T03:04:05Z"; }), true},
        {"a user made inactive", directory([](Json &d) { d["users"][0]["is_active"] = false; }), true},
        {"a user's title", directory([](Json &d) { d["users"][0]["title"] = "Müdür"; }), true},
        {"a new user", directory([&](Json &d) {
             d["users"].push_back(
                 {{"id", "u8"}, {"full_name", "Can Er"}, {"email", "can@example.com"}, {"role", "staff"}});
         }),
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the base values that an earlier case changed, such as a title or a retired
        // user, before the announcements are counted.
        await(db.cacheSyncDirectory(directory(same)));
        test::drainEvents();
        const size_t before = announced.size();
        await(db.cacheSyncDirectory(c.directory));
        test::drainEvents();
        EXPECT_EQ(announced.size() > before, c.writes);
        const size_t stored = announced.size();
        // The second pass holds for the writing cases too: once a change is stored, the same
        // directory must compare equal and stay silent.
        await(db.cacheSyncDirectory(c.directory));
        test::drainEvents();
        EXPECT_EQ(announced.size(), stored) << "the same directory again";
    }
}

TEST(Access, PersonnelListNeedsManagementAndIsEmptyForStaff)
{
    AppDatabase db(DatabaseExecutor::inMemory());
    addBranch(db, QStringLiteral("b1"), QStringLiteral("B1"));
    QObject owner;
    auto *personnel = db.watchPersonnel(&owner);
    auto *users = db.watchUsers(&owner);
    int personnelRuns = 0;
    QObject::connect(personnel, &LiveQueryBase::changed, [&] { ++personnelRuns; });
    personnel->start();
    users->start();

    // The steps build on each other, because the rows of a cached user stay. By the third step
    // both u-staff and u-admin are stored, hence two entries; the permission view_management alone
    // does not open the list to staff.
    struct Step {
        const char *name;
        AuthenticatedUserData actor;
        size_t expected;
    } steps[] = {
        {"staff with view_management", staff({QStringLiteral("b1")}, {QStringLiteral("view_management")}), 0},
        {"staff without", staff({QStringLiteral("b1")}, {}), 0},
        {"superadmin without permissions", superadmin(), 2},
    };
    for (const auto &s : steps) {
        const int runs = personnelRuns;
        await(db.cacheAuthenticatedUser(s.actor));
        // Two steps in a row expect an empty list, so the size cannot tell whether the new actor
        // has been taken into account. A delivery counted after the sign-in can.
        ASSERT_TRUE(test::waitUntil([&] { return personnelRuns > runs && !personnel->isRunning(); })) << s.name;
        test::drainEvents();
        EXPECT_EQ(personnel->value()->size(), s.expected) << s.name;
    }
    const auto &list = *personnel->value();
    const auto staffRow = std::find_if(
        list.begin(), list.end(), [](const PersonnelOverview &p) { return p.user.id == QStringLiteral("u-staff"); });
    ASSERT_NE(staffRow, list.end());
    EXPECT_EQ(staffRow->branchIds, QStringList{QStringLiteral("b1")});
    // The first step gave this user view_management and the second took it away, so its row still
    // exists but is retired.
    EXPECT_TRUE(staffRow->permissions.isEmpty()) << "retired permissions are not listed";
    ASSERT_TRUE(test::waitUntil([&] { return users->hasValue() && users->value()->size() == 2; }));
}

TEST(Access, SyncDirectoryIsStoredWholeOrNotAtAll)
{
    AppDatabase db(DatabaseExecutor::inMemory());
    addBranch(db, QStringLiteral("b-local"), QStringLiteral("TAKEN"));
    // Packs both counts into one number: 2 branches and 1 user give 2001. A stray user shows as a
    // difference of 1 and a stray branch as 1000, so one comparison covers both tables.
    auto countAll = [&] {
        return await(db.executor().run([](Connection &c) {
            return c.scalarInteger(
                QStringLiteral("SELECT (SELECT COUNT(*) FROM branches) * 1000 + (SELECT COUNT(*) FROM users)"));
        }));
    };
    const qint64 before = countAll();
    const Json goodUser = {{"id", "u9"}, {"full_name", "Ece Er"}, {"email", "ece@example.com"}, {"role", "staff"}};
    struct Case {
        const char *name;
        Json directory;
    } refused[] = {
        {"element not an object", Json{{"users", Json::array({goodUser, 5})}}},
        {"missing required key", Json{{"branches", Json::array({{{"id", "b9"}, {"name", "Yeni"}}})}}},
        {"wrong kind",
         Json{{"users",
               Json::array(
                   {goodUser,
                    {{"id", "u8"}, {"full_name", "X"}, {"email", "x@y"}, {"role", "staff"}, {"is_active", "yes"}}})}}},
        {"bad date",
         Json{{"users",
               Json::array(
                   {{{"id", "u8"}, {"full_name", "X"}, {"email", "x@y"}, {"role", "staff"}, {"deleted_at", "dün"}}})}}},
    };
    for (const auto &c : refused) {
        EXPECT_FALSE(test::errorOf(db.cacheSyncDirectory(c.directory)).isEmpty()) << c.name;
        EXPECT_EQ(countAll(), before) << c.name;
    }
    // A null list is taken as no list, so the users beside it are still stored and the count rises
    // by one. An empty object is accepted too and changes nothing.
    await(db.cacheSyncDirectory(Json{{"branches", nullptr}, {"users", Json::array({goodUser})}}));
    EXPECT_EQ(countAll(), before + 1);
    await(db.cacheSyncDirectory(Json::object()));
    EXPECT_EQ(countAll(), before + 1);
}

// The directory holds what the server holds: a name longer than this device's
// forms allow, and a branch code another branch here holds already (two devices
// made it offline). The code goes to the form a branch that does not hold it
// gets from its events, the same on every device; the same directory again
// writes nothing.
TEST(Access, SyncDirectoryTakesWhatTheServerHolds)
{
    AppDatabase db(DatabaseExecutor::inMemory());
    addBranch(db, QStringLiteral("b-local"), QStringLiteral("TAKEN"));
    const Json directory = {
        {"users",
         Json::array({{{"id", "u8"}, {"full_name", std::string(141, 'a')}, {"email", "x@y"}, {"role", "staff"}}})},
        {"branches", Json::array({{{"id", "b-other"}, {"name", std::string(121, 'b')}, {"code", "taken"}},
                                  {{"id", "b-third"}, {"name", "Üçüncü"}, {"code", "TAKEN"}}})}};
    EXPECT_EQ(test::errorOf(db.cacheSyncDirectory(directory)), QString());
    // Each query names its one column "value" and yields text, so ids, codes and lengths can be
    // compared in the same way. That is why the lengths are cast.
    auto stored = [&](const char *sql) {
        return await(db.executor().run([sql](Connection &c) {
            QStringList values;
            for (const auto &row : c.select(QString::fromLatin1(sql)))
                values << row.text(QStringLiteral("value"));
            return values;
        }));
    };
    // "taken" clashes with TAKEN despite its case. The suffix matches the first four characters of
    // the id in capitals without the hyphen: b-other gives BOTH and b-third gives BTHI. It depends
    // on the id and not on the order of arrival, and the branch that held the code first keeps it.
    EXPECT_EQ(stored("SELECT id || '=' || code AS value FROM branches WHERE id LIKE 'b-%' ORDER BY id"),
              QStringList({QStringLiteral("b-local=TAKEN"), QStringLiteral("b-other=TAKEN-BOTH"),
                           QStringLiteral("b-third=TAKEN-BTHI")}));
    // The full length shows that the long name was stored uncut.
    EXPECT_EQ(stored("SELECT CAST(length(name) AS TEXT) AS value FROM branches WHERE id = 'b-other'"),
              QStringList({QStringLiteral("121")}));
    EXPECT_EQ(stored("SELECT CAST(length(full_name) AS TEXT) AS value FROM users WHERE id = 'u8'"),
              QStringList({QStringLiteral("141")}));

    std::vector<QSet<QString>> announced;
    // Connected after the first pass, so what is recorded comes from the repeat. The incoming
    // codes still read "taken" and TAKEN while the rows hold the suffixed forms; the comparison
    // has to use the resolved code, or each sync would write again.
    QObject::connect(&db.executor(), &DatabaseExecutor::tablesChanged,
                     [&](const QSet<QString> &t) { announced.push_back(t); });
    EXPECT_EQ(test::errorOf(db.cacheSyncDirectory(directory)), QString());
    test::drainEvents();
    EXPECT_TRUE(announced.empty()) << "the same directory again";
}
