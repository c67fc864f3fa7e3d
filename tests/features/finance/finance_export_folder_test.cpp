/*
 * Exports the finance report by a click and checks in which folder of a new home the CSV file
 * lands and which path the snack bar names. Each case builds its own home and page, because the
 * choice of folder depends on what the home already holds.
 */
#include "core/widgets/snack_bar.h"
#include "core/widgets/widget_test_util.h"
#include "features/finance/finance_page.h"
#include "finance_test_env.h"
#include "support/fresh_home.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;

namespace {

TEST(FinanceExportFolder, ANewAccountGetsItsDownloadsFolderElseItsDocumentsFolder)
{
    const struct {
        bool downloadsTaken;
        QString folder;
    } cases[] = {{false, QStringLiteral("Downloads")}, {true, QStringLiteral("Documents")}};
    for (const auto &c : cases) {
        // Made before the page, so that the folders the page asks the platform for lie in this
        // home.
        FreshHome home;
        if (c.downloadsTaken) {
            // A file of that name: no folder can be made there.
            QFile file(QDir(home.path()).filePath(QStringLiteral("Downloads")));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        FinanceEnv env;
        env.signIn({QStringLiteral("view_finance")});
        seedFinanceBranch(env.database());
        // Opened as the shell does, with the platform's folders.
        env.window = std::make_unique<QWidget>();
        env.page = new FinancePage(*env.scope, FinancePage::Hooks{});
        env.navigator = new Navigator(env.page);
        (new QVBoxLayout(env.window.get()))->addWidget(env.navigator);
        env.window->resize(1280, 900);
        env.window->show();
        FinancePage &page = *env.page;
        ASSERT_TRUE(env.settled());
        QTest::mouseClick(page.exportButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !env.snackText().isEmpty(); }));
        // Date and time are part of the file name, so this literal holds only for the time the
        // env's clock gives.
        const QString path =
            QDir(home.path()).filePath(c.folder + QStringLiteral("/finans_raporu_2027-01-10_140000_000.csv"));
        EXPECT_EQ(env.snackText(), QStringLiteral("Finans raporu kaydedildi: ") + QDir::toNativeSeparators(path));
        EXPECT_TRUE(QFile::exists(path)) << c.folder.toStdString();
    }
}

} // namespace
