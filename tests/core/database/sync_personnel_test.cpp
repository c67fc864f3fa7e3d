/*
 * Checks how a server list of staff replaces the local users and their branch and permission rows.
 * The helpers build list elements as JSON, read one user's current rights back, and turn the
 * stored rows into one text for comparison. The tests send lists to a freshly seeded database and
 * look at what changed: a good list replaces the rights, a list with one bad element is refused
 * whole, and a list that says nothing new causes no write and no announcement.
 */
#include "sync_fixture.h"

#include <sqlite3.h>

using namespace kav;
using namespace kav::test;
using namespace kav::test::sync;

namespace {

// What counts for a user right now: retired branch and permission rows are left out. live and
// active are separate, because a listed user can be live and still switched off, as usr-2 is in
// the first test.
struct UserState {
    bool live;
    bool active;
    QString role;
    QStringList branches;
    QStringList permissions;
};

// The user row must exist, deleted or not, because the result is read without a check. A retired
// user is still found and comes back with live false.
UserState userState(StoreDatabase &database, const QString &id)
{
    return onWorker(database, [id](db::Connection &c) {
        // SQLite gives 0 or 1 for IS NULL, so deleted_at needs no date handling here. The WHERE
        // clause leaves deleted rows in on purpose, as the tests ask about them.
        const auto user = c.selectOne(QStringLiteral("SELECT deleted_at IS NULL AS live, is_active, role FROM users "
                                                     "WHERE id = ?"),
                                      {id});
        UserState s{user->integer(QStringLiteral("live")) != 0,
                    user->integer(QStringLiteral("is_active")) != 0,
                    user->text(QStringLiteral("role")),
                    {},
                    {}};
        // The fixed order lets callers compare with a literal list. Without it a correct result
        // could fail only because SQLite returned the rows differently.
        for (const auto &row : c.select(QStringLiteral("SELECT branch_id FROM user_branches WHERE user_id = ? AND "
                                                       "deleted_at IS NULL ORDER BY branch_id"),
                                        {id}))
            s.branches << row.text(QStringLiteral("branch_id"));
        for (const auto &row : c.select(QStringLiteral("SELECT permission FROM user_permissions WHERE user_id = ? AND "
                                                       "deleted_at IS NULL ORDER BY permission"),
                                        {id}))
            s.permissions << row.text(QStringLiteral("permission"));
        return s;
    });
}

Json person(const char *id, std::initializer_list<QString> branches, std::initializer_list<const char *> permissions)
{
    Json p = parseJson((std::string(R"({"id":")") + id + R"(","full_name":"Personel )" + id + R"(","email":")" + id +
                        R"(@example.test","title":null,"tc":null,"phone":null})")
                           .c_str());
    // Both arrays are created even when nothing goes in. An empty array means no rights, while a
    // missing permissions key makes the whole list invalid.
    p["branch_ids"] = Json::array();
    for (const QString &b : branches)
        p["branch_ids"].push_back(toStd(b));
    p["permissions"] = Json::array();
    for (const char *permission : permissions)
        p["permissions"].push_back(permission);
    return p;
}

// Adds a superadmin that none of the lists mention, to show that being absent from a list does not
// retire this role.
void seedAdmin(StoreDatabase &database)
{
    onWorker(database, [](db::Connection &c) {
        auto admin = db::UsersCompanion::insert(QStringLiteral("adm"), QStringLiteral("Yönetici"),
                                                QStringLiteral("adm@example.test"));
        admin.role = kRoleSuperadmin;
        db::UsersTable().insert(c, admin);
    });
}

// Every row of the personnel tables, timestamps included.
QString personnelRows(StoreDatabase &database)
{
    // Retired rows are included, as no filter is given, and the sort orders make two texts equal
    // exactly when the rows print the same. An update that moved only a time stamp would therefore
    // show.
    return onWorker(database, [](db::Connection &c) {
        QStringList rows;
        for (const auto &u : db::UsersTable().select(c, QStringLiteral("ORDER BY id")))
            rows << u.toString();
        for (const auto &b : db::UserBranchesTable().select(c, QStringLiteral("ORDER BY user_id, branch_id")))
            rows << b.toString();
        for (const auto &p : db::UserPermissionsTable().select(c, QStringLiteral("ORDER BY user_id, permission")))
            rows << p.toString();
        return rows.join(QLatin1Char('\n'));
    });
}

} // namespace

// Sends three lists in turn to one database, each building on what the last one left: an empty
// one, one with two users, and one with usr-1 alone.
TEST(PersonnelList, ReplacesTheLocalCopy)
{
    auto database = seededDatabase();
    seedAdmin(*database);

    // An empty list deactivates every live user but superadmins.
    await(database->replacePersonnelFromServer(Json::array()));
    EXPECT_FALSE(userState(*database, kUser).live);
    EXPECT_FALSE(userState(*database, kUser).active);
    EXPECT_TRUE(userState(*database, QStringLiteral("adm")).live);

    // usr-1 keeps the defaults for role and activity, while usr-2 gets both set below, so one list
    // covers the two ways of sending them.
    Json list = Json::array({person("usr-1", {kBranchA, kBranchB}, {"student_edit", "view_finance"}),
                             person("usr-2", {}, {"student_create"})});
    list[1]["role"] = "branch_manager";
    list[1]["is_active"] = false;
    await(database->replacePersonnelFromServer(list));
    const UserState back = userState(*database, kUser);
    EXPECT_TRUE(back.live) << "a listed user is live again";
    EXPECT_TRUE(back.active);
    EXPECT_EQ(back.role, QStringLiteral("staff"));
    EXPECT_EQ(back.branches, (QStringList{kBranchA, kBranchB}));
    EXPECT_EQ(back.permissions, (QStringList{QStringLiteral("student_edit"), QStringLiteral("view_finance")}));
    const UserState second = userState(*database, QStringLiteral("usr-2"));
    EXPECT_TRUE(second.live);
    EXPECT_FALSE(second.active);
    EXPECT_EQ(second.role, QStringLiteral("branch_manager"));
    EXPECT_TRUE(second.branches.isEmpty());

    // The next list narrows the rights to exactly what it holds.
    await(database->replacePersonnelFromServer(Json::array({person("usr-1", {kBranchB}, {})})));
    const UserState narrowed = userState(*database, kUser);
    EXPECT_EQ(narrowed.branches, QStringList{kBranchB});
    EXPECT_TRUE(narrowed.permissions.isEmpty());
    // usr-2 is not in the third list, so it is retired just as the empty list retired usr-1.
    EXPECT_FALSE(userState(*database, QStringLiteral("usr-2")).live);
    // The query does not look at deleted_at. The row for kBranchA is retired and the one for
    // kBranchB is live, which makes two.
    EXPECT_EQ(count(*database, QStringLiteral("SELECT COUNT(*) FROM user_branches WHERE user_id = 'usr-1'")), 2)
        << "rights are retired, never removed";
}

// The first element is valid in each case but the last one is spoilt. Code that wrote element by
// element would already have stored usr-1 before it met the error.
TEST(PersonnelList, ABadListChangesNothing)
{
    struct Case {
        const char *name;
        std::function<void(Json &)> spoil;
    };
    // Each entry breaks one rule only, so a failure points to that rule. The permission of 51
    // characters is one over the limit of 50.
    const std::vector<Case> cases = {
        {"unknown branch", [](Json &l) { l[1]["branch_ids"].push_back("brn-unknown"); }},
        {"id missing", [](Json &l) { l[1].erase("id"); }},
        {"email not text", [](Json &l) { l[1]["email"] = 5; }},
        {"is_active not a truth value", [](Json &l) { l[1]["is_active"] = "yes"; }},
        {"permissions missing", [](Json &l) { l[1].erase("permissions"); }},
        {"branch id not text", [](Json &l) { l[1]["branch_ids"] = Json::array({1}); }},
        {"permission too long", [](Json &l) { l[1]["permissions"].push_back(std::string(51, 'x')); }},
        {"element not an object", [](Json &l) { l[1] = "usr-2"; }},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        auto database = seededDatabase();
        Json list = Json::array({person("usr-1", {kBranchB}, {"student_edit"}), person("usr-2", {kBranchA}, {})});
        tc.spoil(list);
        const auto before = rowCounts(*database);
        // Row counts alone would miss an update in place, so the rights of the existing user are
        // compared as well.
        const auto userBefore = userState(*database, kUser);
        EXPECT_FALSE(errorOf(database->replacePersonnelFromServer(list)).isEmpty());
        EXPECT_EQ(rowCounts(*database), before);
        EXPECT_EQ(userState(*database, kUser).branches, userBefore.branches);
        EXPECT_TRUE(userState(*database, kUser).live);
    }
}

// Watches for writes in three ways: SQLite's own change counter, the tablesChanged signal and the
// full text of the rows. A list counts as new only if it alters the stored result, not if it is
// merely written differently.
TEST(PersonnelList, AListThatBringsNothingNewWritesNothing)
{
    auto database = seededDatabase();
    seedAdmin(*database);
    QList<QSet<QString>> announced;
    QObject::connect(&database->executor(), &db::DatabaseExecutor::tablesChanged,
                     [&](const QSet<QString> &tables) { announced << tables; });
    // The counter grows with each row inserted, updated or deleted on this connection. It also
    // counts an UPDATE that sets the values a row already has, which a comparison of rows could
    // not reveal.
    auto totalChanges = [&] {
        return onWorker(*database, [](db::Connection &c) { return sqlite3_total_changes64(c.handle()); });
    };

    // The three users differ so that each case has something to change: one has the optional texts
    // filled in, one has a role and activity of its own, and one has the defaults.
    Json base = Json::array({person("usr-1", {kBranchA, kBranchB}, {"student_edit", "view_finance"}),
                             person("usr-2", {}, {"student_create"}), person("usr-3", {kBranchA}, {})});
    base[0]["title"] = "Öğretmen";
    base[0]["tc"] = "12345678901";
    base[0]["phone"] = "05321234567";
    base[1]["role"] = "branch_manager";
    base[1]["is_active"] = false;
    // Works on a copy, so base stays the same for the cases that follow.
    auto with = [&](const std::function<void(Json &)> &change) {
        Json list = base;
        change(list);
        return list;
    };
    struct Case {
        const char *name;
        Json list;
        bool writes;
    };
    const std::vector<Case> cases = {
        {"the same list", base, false},
        {"the same list in another order", with([](Json &l) { std::swap(l[0], l[2]); }), false},
        {"the same rights in another order and repeated", with([](Json &l) {
             // Order B, A, B stands for the same set as A, B. The repeat must neither add a row
             // nor count as a change.
             l[0]["branch_ids"] = Json::array({toStd(kBranchB), toStd(kBranchA), toStd(kBranchB)});
             l[0]["permissions"] = Json::array({"view_finance", "student_edit"});
         }),
         false},
        {"the default role and activity spelled out", with([](Json &l) {
             // usr-3 was sent without these keys, so the defaults are already stored and naming
             // them changes nothing.
             l[2]["role"] = "staff";
             l[2]["is_active"] = true;
         }),
         false},
        {"another full name", with([](Json &l) { l[0]["full_name"] = "Deniz Kaya Er"; }), true},
        {"another e-mail", with([](Json &l) { l[0]["email"] = "deniz.kaya@example.test"; }), true},
        {"no title", with([](Json &l) { l[0]["title"] = nullptr; }), true},
        {"another identity number", with([](Json &l) { l[0]["tc"] = "10987654321"; }), true},
        {"no phone", with([](Json &l) { l[0].erase("phone"); }), true},
        {"another role", with([](Json &l) { l[1]["role"] = "staff"; }), true},
        {"active again", with([](Json &l) { l[1]["is_active"] = true; }), true},
        {"one branch fewer", with([](Json &l) { l[0]["branch_ids"] = Json::array({toStd(kBranchA)}); }), true},
        {"one branch more", with([](Json &l) { l[2]["branch_ids"].push_back(toStd(kBranchB)); }), true},
        {"one permission fewer", with([](Json &l) { l[0]["permissions"] = Json::array({"student_edit"}); }), true},
        {"one permission more", with([](Json &l) { l[2]["permissions"].push_back("student_edit"); }), true},
        {"a user fewer", with([](Json &l) { l.erase(1); }), true},
        {"a user more", with([](Json &l) { l.push_back(person("usr-4", {}, {})); }), true},
    };
    // All three tables are expected in the announcement even when a case alters only one of them,
    // such as another full name.
    const QSet<QString> personnelTables{QStringLiteral("users"), QStringLiteral("user_branches"),
                                        QStringLiteral("user_permissions")};
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        // Brings the database back to base after the previous case, so the cases do not depend on
        // their order.
        await(database->replacePersonnelFromServer(base));
        // Delivers what the reset announced before the list is cleared. Otherwise it could be
        // taken for an announcement of the call under test.
        test::drainEvents();
        const QString rowsBefore = personnelRows(*database);
        const auto changesBefore = totalChanges();
        announced.clear();

        await(database->replacePersonnelFromServer(tc.list));
        // Needed for the quiet cases too: an unwanted announcement must have had its chance to
        // arrive before its absence means anything.
        test::drainEvents();
        EXPECT_EQ(totalChanges() != changesBefore, tc.writes);
        if (tc.writes) {
            // Exactly one announcement per list is expected, not one for each user or table.
            EXPECT_EQ(announced, QList<QSet<QString>>{personnelTables});
            EXPECT_NE(personnelRows(*database), rowsBefore);
        } else {
            EXPECT_TRUE(announced.isEmpty());
            EXPECT_EQ(personnelRows(*database), rowsBefore);
        }
    }
}
