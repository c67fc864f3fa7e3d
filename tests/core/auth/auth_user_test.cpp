/*
 * Checks how AuthUser and DeviceSession are read from JSON and, for AuthUser, how the text form is
 * written and how permissions are answered. Two helpers build one valid object each; a test then
 * changes a single key and parses again, so a failure points at that key. Bad input of either type
 * has to surface as FormatError.
 */
#include "core/auth/auth_user.h"
#include "core/auth/device_session.h"
#include "core/support/errors.h"

#include <gtest/gtest.h>

using namespace kav;

namespace {

Json userJson()
{
    return Json::parse(R"({"id":"u1","full_name":"Ayşe Kaya","email":"ayse@example.com","title":null,
        "role":"staff","branch_ids":["b1","b2"],"permissions":["student_edit"]})");
}

Json sessionJson()
{
    return Json::parse(R"({"id":"s1","device_id":"d1","device_name":"windows • PC-1",
        "created_at":"2026-01-02T08:00:00.000Z","last_used_at":"2026-01-03T09:30:00Z",
        "expires_at":"2026-02-01T08:00:00.000Z","is_current":true})");
}

} // namespace

TEST(AuthUser, WritesTheStoredFormInKeyOrderAndReadsItBack)
{
    AuthUser user = AuthUser::fromJson(userJson());
    EXPECT_EQ(user.fullName, QStringLiteral("Ayşe Kaya"));
    EXPECT_FALSE(user.title.has_value());
    // The comparison is on the whole text, so key order counts, and an absent title has to be
    // written as null instead of being left out.
    EXPECT_EQ(user.toJsonText(),
              QStringLiteral(R"({"id":"u1","full_name":"Ayşe Kaya","email":"ayse@example.com","title":null,)"
                             R"("role":"staff","branch_ids":["b1","b2"],"permissions":["student_edit"]})"));
    // The text above covered a null title; this round trip covers a set one with non-ASCII
    // letters.
    user.title = QStringLiteral("Müdür");
    EXPECT_EQ(AuthUser::fromJsonText(user.toJsonText()), user);
}

TEST(AuthUser, RefusesMissingOrMistypedRequiredKeys)
{
    struct Case {
        const char *key;
        Json value; // null: the key is removed
    };
    const Case cases[] = {
        {"id", nullptr},        {"id", 7},
        {"full_name", nullptr}, {"email", false},
        {"role", nullptr},      {"branch_ids", "b1"},
        {"branch_ids", {1, 2}}, {"permissions", nullptr},
        {"title", 3},
    };
    for (const Case &c : cases) {
        Json json = userJson();
        if (c.value.is_null())
            json.erase(c.key);
        else
            json[c.key] = c.value;
        EXPECT_THROW(AuthUser::fromJson(json), FormatError) << c.key << " " << json.dump();
    }
    // The title is optional but still typed: leaving the key out is accepted here, while the
    // number 3 in the table above is refused.
    Json withoutTitle = userJson();
    withoutTitle.erase("title");
    EXPECT_NO_THROW(AuthUser::fromJson(withoutTitle));
    EXPECT_THROW(AuthUser::fromJsonText(QStringLiteral("{not json")), FormatError);
}

TEST(AuthUser, CanHoldsForASuperadminOrAnExactPermission)
{
    AuthUser staff = AuthUser::fromJson(userJson());
    EXPECT_TRUE(staff.can(QStringLiteral("student_edit")));
    // Permissions compare case-sensitively, so the same word with capitals does not match.
    EXPECT_FALSE(staff.can(QStringLiteral("Student_Edit")));
    EXPECT_FALSE(staff.can(QStringLiteral("view_finance")));
    AuthUser admin = staff;
    admin.role = QStringLiteral("superadmin");
    // With the permission list emptied, a yes can come from the role alone.
    admin.permissions.clear();
    EXPECT_TRUE(admin.can(QStringLiteral("view_finance")));
}

TEST(DeviceSession, ReadsTheServersFormAndRequiresItsKeys)
{
    DeviceSession s = DeviceSession::fromJson(sessionJson());
    EXPECT_EQ(s.id, QStringLiteral("s1"));
    EXPECT_EQ(s.deviceName, QStringLiteral("windows • PC-1"));
    // The parsed text carries milliseconds and the expected one does not; comparing instants makes
    // the two spellings equal.
    EXPECT_EQ(s.createdAt.toMSecsSinceEpoch(),
              QDateTime::fromString(QStringLiteral("2026-01-02T08:00:00Z"), Qt::ISODate).toMSecsSinceEpoch());
    EXPECT_TRUE(s.isCurrent);

    Json nullName = sessionJson();
    nullName["device_name"] = nullptr;
    EXPECT_FALSE(DeviceSession::fromJson(nullName).deviceName.has_value());

    struct Case {
        const char *key;
        // A null value removes the key here as well, so these rows test an absent key and not one
        // present as null.
        Json value;
    };
    const Case cases[] = {{"expires_at", nullptr}, {"expires_at", "yarın"}, {"created_at", nullptr},
                          {"last_used_at", 5},     {"is_current", "true"},  {"device_id", nullptr}};
    for (const Case &c : cases) {
        Json json = sessionJson();
        if (c.value.is_null())
            json.erase(c.key);
        else
            json[c.key] = c.value;
        EXPECT_THROW(DeviceSession::fromJson(json), FormatError) << json.dump();
    }
}
