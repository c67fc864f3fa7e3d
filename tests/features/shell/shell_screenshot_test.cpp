/*
 * Grabs the shell as pictures in four states (wide, wide after a sidebar toggle, narrow, narrow
 * with the drawer open) and checks a few pixels. Each block builds its own shell over one shared
 * environment, sets courses and selection, then gives it to a ShellWindow, which frames and shows
 * it. The PNG files remain in the screenshots folder for viewing.
 */
#include "features/shell/app_shell.h"
#include "features/shell/sidebar.h"

#include "shell_test_env.h"

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;

TEST(ShellScreenshotTest, WideAndNarrowShellLookFinished)
{
    // Both are declared before the shells, which keep pointers to them, and so are destroyed after
    // them.
    ShellEnv env;
    FakeWork work;
    env.addBranch(QStringLiteral("Kadıköy Şubesi"), QStringLiteral("KDK"));
    env.addBranch(QStringLiteral("Çankaya Şubesi"), QStringLiteral("CNK"));
    const AuthUser user = shellUser(QStringLiteral("superadmin"), {}, {}, QStringLiteral("Mert Demir"));

    {
        auto content = env.shell(user, work);
        content->setAttendanceDestinations(sampleCourses());
        AppShellTestAccess::selectAttendance(*content, AttendanceScope{QStringLiteral("svc-1")});
        ShellWindow w(std::move(content), QSize(1280, 800));
        // The two branches added above and the central one; they load asynchronously, so an
        // earlier grab could miss them.
        ASSERT_TRUE(waitUntil([&] { return w.shell->branchList().size() == 3; }));
        drainEvents(10);
        const QImage wide = w.window.grab().toImage();
        ASSERT_TRUE(wide.save(screenshotPath(QStringLiteral("shell_wide.png"))));
        // The shell sits under the title bar, so its own coordinates need this offset within the
        // window's picture.
        const QPoint origin = w.shell->mapTo(&w.window, QPoint(0, 0));
        // A dark sidebar beside the light page.
        EXPECT_LT(wide.pixelColor(origin + QPoint(4, 300)).lightness(), 60);
        EXPECT_EQ(wide.pixelColor(origin + QPoint(1200, 700)).rgb(), Theme::scheme().surface.rgb());

        AppShellTestAccess::toggleSidebar(*w.shell);
        drainEvents(5);
        ASSERT_TRUE(w.window.grab().toImage().save(screenshotPath(QStringLiteral("shell_wide_rail.png"))));
    }
    {
        auto content = env.shell(user, work);
        content->setAttendanceDestinations(sampleCourses());
        AppShellTestAccess::select(*content, AppSection::students);
        ShellWindow w(std::move(content), QSize(820, 680));
        ASSERT_FALSE(w.shell->isWide());
        const QImage narrow = w.window.grab().toImage();
        ASSERT_TRUE(narrow.save(screenshotPath(QStringLiteral("shell_narrow.png"))));
        w.shell->openDrawer();
        drainEvents(5);
        const QImage drawer = w.window.grab().toImage();
        ASSERT_TRUE(drawer.save(screenshotPath(QStringLiteral("shell_narrow_drawer.png"))));
        const QPoint origin = w.shell->mapTo(&w.window, QPoint(0, 0));
        // The drawer's sidebar is dark; the scrim darkens the page beside it.
        EXPECT_LT(drawer.pixelColor(origin + QPoint(4, 400)).lightness(), 60);
        // The same point in both pictures, so the check needs no fixed colour.
        EXPECT_LT(drawer.pixelColor(origin + QPoint(700, 400)).lightness(),
                  narrow.pixelColor(origin + QPoint(700, 400)).lightness());
    }
}
