/*
 * Checks the profile page's texts, how it follows the stored user, and how it looks beside a
 * finished update check. The page is reached through ProfileWorld, which signs in and opens the
 * section; labels are read by object name. One test writes a changed user straight to the store
 * and waits for the page to follow; another adds an update host, puts its dialog aside and saves
 * screenshots at two sizes.
 */
#include "features/profile/profile_page.h"

#include "features/update/update_banner.h"
#include "features/update/update_status_card.h"

#include "profile_test_env.h"

#include <QTest>

using namespace kav;
using namespace kav::test;

namespace {

QString valueOf(QWidget *page, const char *name)
{
    return page->findChild<QLabel *>(QString::fromLatin1(name))->text();
}

} // namespace

TEST(ProfilePageTest, RoleText)
{
    // Of these roles only the exact lower-case "superadmin" is translated; "Superadmin" and the
    // others come back as they are.
    const struct {
        const char *role;
        const char *text;
    } cases[] = {
        {"superadmin", "Süper Yönetici"}, {"staff", "staff"}, {"admin", "admin"}, {"Superadmin", "Superadmin"}};
    for (const auto &c : cases)
        EXPECT_EQ(ProfilePage::roleText(QString::fromUtf8(c.role)), QString::fromUtf8(c.text)) << c.role;
}

TEST(ProfilePageTest, ShowsWhoIsSignedInAndFollowsTheStoredUser)
{
    ProfileWorld w(kAdminEmail, kAdminPassword);
    ProfilePage *page = w.openProfile();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(valueOf(page, "page-title"), QStringLiteral("Profilim"));
    EXPECT_EQ(valueOf(page, "profile-name-value"), QStringLiteral("Mert Demir"));
    EXPECT_EQ(valueOf(page, "profile-email-value"), QString::fromLatin1(kAdminEmail));
    EXPECT_EQ(valueOf(page, "profile-role-value"), QStringLiteral("Süper Yönetici"));
    // The shell's own repository serves the device list, not the root's.
    AuthRepository &shellRepository = ProfilePage::shellRepository(*w.shell, w.scope);
    EXPECT_NE(&shellRepository, w.root.get());
    EXPECT_EQ(&ProfilePage::shellRepository(*w.shell, w.scope), &shellRepository);

    // A refreshed copy of the user stored elsewhere shows without reopening the page.
    AuthUser renamed = w.user;
    renamed.fullName = QStringLiteral("Mert Demirci");
    renamed.role = QStringLiteral("admin");
    AuthenticatedUserData data;
    data.id = renamed.id;
    data.fullName = renamed.fullName;
    data.email = renamed.email;
    data.role = renamed.role;
    // Goes to the store and not through the shell, so the page has to pick the change up from
    // there by itself.
    await(w.scope.databaseProvider().cacheAuthenticatedUser(data));
    ASSERT_TRUE(waitUntil([&] { return valueOf(page, "profile-name-value") == QStringLiteral("Mert Demirci"); }));
    EXPECT_EQ(valueOf(page, "profile-role-value"), QStringLiteral("admin"));
    // The same page object shows the new name, so the page was not replaced.
    EXPECT_EQ(w.shell->page(), page);
}

TEST(ProfilePageTest, WideAndNarrowLookFinished)
{
    // Declared outside the loop so that it outlives each ProfileWorld whose update host was given
    // its options.
    FeedWorld feed;
    feed.serve(feed.payload());
    const struct {
        const char *file;
        QSize size;
    } cases[] = {{"profile_wide.png", QSize(1200, 860)}, {"profile_narrow.png", QSize(560, 900)}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        ProfileWorld w(kStaffEmail, kStaffPassword, c.size, feed.hostOptions());
        // The ages put one session within the last 24 hours and one beyond them; the larger, 26 *
        // 3600 * 1000, is 93 600 000 ms and still fits an int.
        w.otherDevice("a1b2c3d4-tel", std::string("Android • Pixel 8"), "tel-anahtari", 3 * 3600 * 1000);
        w.otherDevice("9f8e7d6c-ofis", std::string("windows • OFIS-2"), "ofis-anahtari", 26 * 3600 * 1000);
        ProfilePage *page = w.openProfile();
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(w.settled());
        // The host's first check finds the release; its dialog is put aside.
        feed.clock.advance(AppUpdateHost::firstCheckDelayMs);
        // Depth 2 is the shell with the dialog on top of it; the pop below must wait for that, or
        // there would be no dialog to remove.
        ASSERT_TRUE(waitUntil([&] { return !w.updateHost->isChecking() && w.navigator->depth() == 2; }));
        w.navigator->pop();
        drainEvents(10);
        auto *status = page->findChild<UpdateStatusCard *>();
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->statusText(), QStringLiteral("Yeni sürüm hazır. Uygulamadan çıkmadan indirebilirsiniz."));
        EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("update-status-version"))->text(),
                  QStringLiteral("Kurulu sürüm: 1.2.0"));
        EXPECT_TRUE(w.updateHost->banner()->isVisible());
        // The picture is not compared with anything, only saved to be looked at; this step fails
        // just when the file cannot be written.
        const QImage image = w.window.grab().toImage();
        ASSERT_TRUE(image.save(screenshotPath(QString::fromLatin1(c.file))));
    }
}
