#include "sync_fixture.h"

using namespace kav;
using namespace kav::test;
using namespace kav::test::sync;

namespace {

struct UserState {
    bool live;
    bool active;
    QString role;
    QStringList branches;
    QStringList permissions;
};

UserState userState(StoreDatabase &database, const QString &id)
{
    return onWorker(database, [id](db::Connection &c) {
        const auto user = c.selectOne(QStringLiteral("SELECT deleted_at IS NULL AS live, is_active, role FROM users "
                                                     "WHERE id = ?"),
                                      {id});
        UserState s{user->integer(QStringLiteral("live")) != 0,
                    user->integer(QStringLiteral("is_active")) != 0,
                    user->text(QStringLiteral("role")),
                    {},
                    {}};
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
    p["branch_ids"] = Json::array();
    for (const QString &b : branches)
        p["branch_ids"].push_back(toStd(b));
    p["permissions"] = Json::array();
    for (const char *permission : permissions)
        p["permissions"].push_back(permission);
    return p;
}

void seedAdmin(StoreDatabase &database)
{
    onWorker(database, [](db::Connection &c) {
        auto admin = db::UsersCompanion::insert(QStringLiteral("adm"), QStringLiteral("Yönetici"),
                                                QStringLiteral("adm@example.test"));
        admin.role = kRoleSuperadmin;
        db::UsersTable().insert(c, admin);
    });
}

} // namespace

TEST(PersonnelList, ReplacesTheLocalCopy)
{
    auto database = seededDatabase();
    seedAdmin(*database);

    // An empty list deactivates every live user but superadmins.
    await(database->replacePersonnelFromServer(Json::array()));
    EXPECT_FALSE(userState(*database, kUser).live);
    EXPECT_FALSE(userState(*database, kUser).active);
    EXPECT_TRUE(userState(*database, QStringLiteral("adm")).live);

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
    EXPECT_FALSE(userState(*database, QStringLiteral("usr-2")).live);
    EXPECT_EQ(count(*database, QStringLiteral("SELECT COUNT(*) FROM user_branches WHERE user_id = 'usr-1'")), 2)
        << "rights are retired, never removed";
}

TEST(PersonnelList, ABadListChangesNothing)
{
    struct Case {
        const char *name;
        std::function<void(Json &)> spoil;
    };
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
        const auto userBefore = userState(*database, kUser);
        EXPECT_FALSE(errorOf(database->replacePersonnelFromServer(list)).isEmpty());
        EXPECT_EQ(rowCounts(*database), before);
        EXPECT_EQ(userState(*database, kUser).branches, userBefore.branches);
        EXPECT_TRUE(userState(*database, kUser).live);
    }
}
