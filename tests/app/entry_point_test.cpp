/*
 * Tests how the command line picks one of four starts: the application or the self-test, each with
 * our own title bar or the native caption. The first test looks only at the parsed options. The
 * second runs EntryPoint::start on a real window, with the server, clock and credential store of
 * an AppEnv and a window control that only counts, and then checks which interface was built and
 * that the other one was not.
 */
#include "app/entry_point.h"

#include "app/app_test_env.h"
#include "core/widgets/desktop_window.h"
#include "core/widgets/desktop_window_frame.h"
#include "core/widgets/window_control.h"
#include "features/auth/login_page.h"

#include <QWidget>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;

namespace {

// A host window that configures at once and counts what is asked of it.
class CountingWindowControl : public WindowControl {
public:
    QCoro::Task<> ensureInitialized() override { co_return; }
    QCoro::Task<> waitUntilReadyToShow(WindowOptions) override
    {
        ++configurations;
        co_return;
    }
    QCoro::Task<> setTitleBarHidden(bool) override { co_return; }
    bool isMaximized() const override { return false; }
    bool isFocused() const override { return true; }
    void minimize() override {}
    void maximize() override {}
    void unmaximize() override {}
    void close() override {}
    void popUpWindowMenu(const QPoint &) override {}
    bool startDragging() override { return false; }
    QWidget *window() const override { return nullptr; }

    // Tells the two kinds of start apart: 1 when our title bar is set up, 0 when the native
    // caption is kept.
    int configurations = 0;
};

// configured means that our own title bar is set up, so it is the opposite of
// EntryOptions::compatibility and is negated when compared with it.
struct Case {
    const char *what;
    QStringList arguments;
    bool configured;
    bool selfTest;
};

} // namespace

TEST(EntryPointTest, OptionsAreWholeExactArguments)
{
    // One option is a prefix of the other, so matching by prefix would be wrong:
    // --compatibility-check alone must set the self-test and leave compatibility false. A value
    // after =, another case or a single hyphen makes an argument count as neither option.
    const Case cases[] = {
        {"nothing", {}, true, false},
        {"native caption", {QStringLiteral("--compatibility")}, false, false},
        {"self-test", {QStringLiteral("--compatibility-check")}, true, true},
        {"both", {QStringLiteral("--compatibility-check"), QStringLiteral("--compatibility")}, false, true},
        {"other case", {QStringLiteral("--Compatibility")}, true, false},
        {"value after =", {QStringLiteral("--compatibility=1")}, true, false},
        {"one hyphen", {QStringLiteral("-compatibility-check")}, true, false},
        {"among others", {QStringLiteral("--verbose"), QStringLiteral("--compatibility")}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const EntryOptions options = EntryOptions::fromArguments(c.arguments);
        EXPECT_EQ(options.compatibility, !c.configured);
        EXPECT_EQ(options.compatibilityCheck, c.selfTest);
    }
}

TEST(EntryPointTest, StartsTheChosenInterfaceAfterTheWindowSetUp)
{
    const Case cases[] = {
        {"application with our title bar", {}, true, false},
        {"application with the native caption", {QStringLiteral("--compatibility")}, false, false},
        {"self-test with our title bar", {QStringLiteral("--compatibility-check")}, true, true},
        {"self-test with the native caption",
         {QStringLiteral("--compatibility"), QStringLiteral("--compatibility-check")},
         false,
         true},
        {"no option after all", {QStringLiteral("--compatibility=yes")}, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AppEnv env;
        std::vector<Json> reports;
        EntryServices services;
        services.scope = env.overrides();
        // AppEnv registers its store in its constructor, so the shared store is read only after
        // env exists.
        services.credentialStore = CredentialStore::shared();
        services.clock = &env.clock;
        // Collects the report in memory, so the self-test cases write no file.
        services.reportWriter = [&reports](Json report) -> QCoro::Task<> {
            reports.push_back(std::move(report));
            co_return;
        };
        // Declared after env and reports, which it refers to, and before the window: the window
        // and its widgets are destroyed first, and the scope ends after them.
        EntryPoint entry(c.arguments, services);
        QWidget window;
        window.resize(900, 640);
        CountingWindowControl control;
        await(entry.start(&window, control));

        EXPECT_EQ(control.configurations, c.configured ? 1 : 0);
        // The flag is process-wide and never goes back: only its setting is seen here.
        if (c.configured)
            EXPECT_TRUE(DesktopWindow::customFrame());
        EXPECT_TRUE(window.isVisible());
        auto *frame = window.findChild<DesktopWindowFrame *>();
        ASSERT_NE(frame, nullptr);
        // The frame exists in both modes; with the native caption it just has no title bar of its
        // own.
        EXPECT_EQ(frame->titleBar() != nullptr, c.configured);
        if (c.selfTest) {
            // No scope: the database file is never opened.
            EXPECT_EQ(entry.scope(), nullptr);
            EXPECT_EQ(entry.application(), nullptr);
            ASSERT_NE(entry.compatibilityCheck(), nullptr);
            EXPECT_EQ(window.windowTitle(), QStringLiteral("Kavrion Kurulum Kontrolü"));
            // The report has to be waited for, because the self-test runs after the first frame
            // and start() may return before it is done.
            ASSERT_TRUE(waitUntil([&] { return !reports.empty(); }));
            EXPECT_EQ(reports.front()["native_caption"], !c.configured);
        } else {
            ASSERT_NE(entry.application(), nullptr);
            ASSERT_NE(entry.scope(), nullptr);
            EXPECT_EQ(entry.compatibilityCheck(), nullptr);
            // Nobody is signed in, so the application must arrive at the login page. The content
            // is polled because the page need not be there yet when start() returns.
            EXPECT_TRUE(waitUntil([&] { return qobject_cast<LoginPage *>(entry.application()->content()); }));
        }
    }
}
