#include "app/kavrion_app.h"

#include "app/app_test_env.h"
#include "core/widgets/navigator.h"
#include "features/auth/login_page.h"
#include "features/update/app_update_host.h"
#include "features/update/app_update_scope.h"

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;

TEST(AppUpdateRootTest, TheRootShowsItsContentInTheUpdateHost)
{
    AppEnv env;
    ProviderScope scope(env.overrides());
    KavrionApp app(scope);
    app.resize(900, 640);
    app.show();

    auto *host = qobject_cast<AppUpdateHost *>(app.navigator()->home());
    ASSERT_NE(host, nullptr);
    // The spinner first, then the login page, each as the host's child.
    EXPECT_EQ(host->child(), app.content());
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<LoginPage *>(app.content()) != nullptr; }));
    EXPECT_EQ(host->child(), app.content());
    EXPECT_TRUE(host->isAncestorOf(app.content()));
    EXPECT_EQ(AppUpdateScope::maybeOf(app.content()), host->scope());
    // The first check waits 2 s on the scope's clock, signed in or not.
    EXPECT_EQ(host->pendingDelayMs(), AppUpdateHost::firstCheckDelayMs);
}
