/*
 * Checks the way into the synchronisation log and back: the shell's students section has the
 * button, the button puts the log page on the navigator, and the page's back button uncovers the
 * same shell again.
 */
#include "core/widgets/navigator.h"
#include "features/shell/app_shell.h"
#include "features/sync/sync_activity_page.h"

#include "features/shell/shell_test_env.h"

#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;

TEST(SyncLogEntryTest, TheStudentsSectionOpensTheLogAndBackLeadsToTheShell)
{
    ShellEnv env;
    FakeWork work;
    // The smart pointer gives the shell up, because it becomes the bottom page of the navigator
    // below.
    AppShell *shell =
        env.shell(shellUser(QStringLiteral("staff"), {QString::fromLatin1(db::kCentralBranchId)}), work).release();
    QWidget window;
    auto *navigator = new Navigator(shell);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(navigator);
    window.resize(1100, 700);
    window.show();
    drainEvents(5);

    // The section shown first has no such button, so finding it later is due to the change of
    // section.
    EXPECT_EQ(shell->page()->findChild<QToolButton *>(QStringLiteral("sync-log-button")), nullptr);
    AppShellTestAccess::select(*shell, AppSection::students);
    auto *button = shell->page()->findChild<QToolButton *>(QStringLiteral("sync-log-button"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->accessibleName(), QStringLiteral("İşlem ve Eşitleme Günlüğü"));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<SyncActivityPage *>(navigator->topContent()) != nullptr; }));

    auto *back = navigator->topContent()->findChild<QToolButton *>(QStringLiteral("sync-activity-back"));
    ASSERT_NE(back, nullptr);
    QTest::mouseClick(back, Qt::LeftButton);
    // Depth 1 means that just the shell is left on the stack.
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
    EXPECT_EQ(navigator->topContent(), shell);
}
