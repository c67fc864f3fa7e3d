/*
 * Drives the update host with a fake clock and a served release feed, from the first automatic
 * check to the dialog, the banner and the status card. A check reads the feed, and its outcome
 * sets the next delay, the failure count and the state that the scope passes on to the card. Tests
 * move the clock, wait until the host has stopped checking, and then look at the widgets. An
 * automatic check offers an optional build's dialog once, while a user check or a button opens it
 * again. The last tests cover the card without a host and the scope on its own.
 */
#include "features/update/app_update_host.h"

#include "features/update/app_update_scope.h"
#include "features/update/update_banner.h"
#include "features/update/update_dialog.h"

#include "core/widgets/adaptive_form_dialog.h"
#include "features/update/update_status_card.h"

#include "update_test_env.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;

namespace {

UpdateDialog *openDialog(Navigator &navigator)
{
    return openUpdateDialog(navigator);
}

// Gives the dialog open in this window's navigator, or null when there is none; the tests use the
// null to show that no dialog came up.
UpdateDialog *openDialog(HostWindow &w)
{
    return openDialog(*w.navigator);
}

bool shown(QWidget *dialog, const char *name)
{
    return shownPart(dialog, name) != nullptr;
}

// Searches from the dialog's frame, not from the dialog itself, and gives null if no button has
// this name.
QPushButton *button(QWidget *dialog, const char *name)
{
    return frameOf(dialog)->findChild<QPushButton *>(QString::fromLatin1(name));
}

// The server still answers, but with status 503, which the host counts as a failed check.
devserver::Fault unreachable()
{
    devserver::Fault fault;
    fault.status = 503;
    fault.detail = "Bakımda.";
    return fault;
}

} // namespace

TEST(AppUpdateHostTest, FirstCheckAfterTwoSecondsThenEveryFifteenMinutesWithBackOff)
{
    FeedWorld world;
    world.serve(world.payload());
    auto *status = new UpdateStatusCard;
    HostWindow w(world, status);
    EXPECT_EQ(status->scope(), w.host->scope());
    // The first check is a timer, not part of construction, so no request has gone out yet.
    EXPECT_EQ(w.host->pendingDelayMs(), 2'000);
    EXPECT_EQ(status->statusText(), QStringLiteral("Açılışta ve uygulama açıkken otomatik kontrol edilir."));

    // One millisecond before the two seconds there must be no request; the next millisecond brings
    // it.
    world.clock.advance(1'999);
    drainEvents();
    EXPECT_EQ(world.feedRequests(), 0);
    w.advanceAndSettle(world.clock, 1);
    EXPECT_EQ(world.feedRequests(), 1);
    EXPECT_EQ(w.host->pendingDelayMs(), 15 * 60'000);
    EXPECT_EQ(status->statusText(), QStringLiteral("Yeni sürüm hazır. Uygulamadan çıkmadan indirebilirsiniz."));
    // The dialog offered itself; closed, the banner stays.
    ASSERT_NE(openDialog(w), nullptr);
    QTest::mouseClick(button(openDialog(w), "update-dialog-dismiss"), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(openDialog(w), nullptr);
    EXPECT_TRUE(w.host->banner()->isVisible());

    // Failures back off 1, 2, 5, then 15 minutes; a known release stays offered.
    world.server->setFault("GET", "/releases/latest.json", unreachable());
    w.advanceAndSettle(world.clock, 15 * 60'000);
    // Each round expects the delay set by the failure before it and then advances by exactly that
    // delay, which causes the next failure. The 15 minutes above brought failure 1, so round 0
    // expects one failure and 60'000 ms.
    const qint64 expected[] = {60'000, 120'000, 300'000, 900'000, 900'000};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(w.host->failures(), i + 1);
        EXPECT_EQ(w.host->pendingDelayMs(), expected[i]);
        w.advanceAndSettle(world.clock, expected[i]);
    }
    // One successful check, the first failure and five more from the loop make seven requests.
    EXPECT_EQ(world.feedRequests(), 7);
    EXPECT_EQ(status->statusText(), QStringLiteral("Kontrol tamamlanamadı; otomatik yeniden denenecek."));
    // The card reports the failure in its text, yet its button still offers the release found
    // earlier.
    EXPECT_EQ(status->findChild<QPushButton *>(QStringLiteral("update-status-button"))->text(),
              QStringLiteral("Yeni Sürümü Yükle"));
    EXPECT_TRUE(w.host->banner()->isVisible());

    // A success brings the period back to 15 minutes and the count to 0.
    world.server->clearFaults();
    // After six failures the delay is at its cap of 15 minutes, so it takes that long until the
    // next check.
    w.advanceAndSettle(world.clock, 15 * 60'000);
    EXPECT_EQ(w.host->failures(), 0);
    EXPECT_EQ(w.host->pendingDelayMs(), 15 * 60'000);
    EXPECT_EQ(status->statusText(), QStringLiteral("Yeni sürüm hazır. Uygulamadan çıkmadan indirebilirsiniz."));
    // Build 38 was shown already: no second dialog from an automatic check.
    EXPECT_EQ(openDialog(w), nullptr);
}

TEST(AppUpdateHostTest, BackOffTable)
{
    const struct {
        // No failure gives the normal period of 900'000 ms. From the fourth failure on the delay
        // is the same value, so a long outage never makes checks rarer than usual.
        int failures;
        qint64 delay;
    } cases[] = {{0, 900'000}, {1, 60'000}, {2, 120'000}, {3, 300'000}, {4, 900'000}, {9, 900'000}};
    for (const auto &c : cases)
        EXPECT_EQ(AppUpdateHost::nextDelayMs(c.failures), c.delay) << c.failures;
}

TEST(AppUpdateHostTest, ResumeChecksUnlessTheLastAttemptIsUnderThirtySecondsOld)
{
    FeedWorld world;
    nlohmann::ordered_json current = world.payload();
    current["buildNumber"] = 37; // nothing newer: no dialog in the way
    world.serve(current);
    HostWindow w(world, new QWidget);

    // Within the first 2 s a resume checks at once and the first timer is gone.
    world.clock.advance(1'000);
    // It takes a change away from the active state and back to count as a resume.
    w.host->didChangeAppLifecycleState(Qt::ApplicationInactive);
    w.host->didChangeAppLifecycleState(Qt::ApplicationActive);
    ASSERT_TRUE(waitUntil([&] { return world.feedRequests() == 1 && !w.host->isChecking(); }));
    // A full period is pending, not the second left of the first timer, so the resume replaced
    // that timer instead of adding a check.
    EXPECT_EQ(w.host->pendingDelayMs(), 15 * 60'000);

    const struct {
        // The limit belongs to the checking side: 29'999 ms after the last attempt a resume does
        // nothing, at 30'000 ms it checks.
        qint64 sinceLastAttempt;
        bool checks;
    } cases[] = {{29'999, false}, {30'000, true}, {45'000, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sinceLastAttempt);
        const int before = world.feedRequests();
        // Sets the clock back to the last attempt, so the distance is exact whatever the earlier
        // cases added.
        world.clock.setNow(*w.host->lastAttempt());
        world.clock.advance(c.sinceLastAttempt);
        w.host->didChangeAppLifecycleState(Qt::ApplicationHidden);
        w.host->didChangeAppLifecycleState(Qt::ApplicationActive);
        ASSERT_TRUE(waitUntil([&] { return !w.host->isChecking(); }));
        // Lets a request that should not have been made show itself before the count is compared.
        drainEvents();
        EXPECT_EQ(world.feedRequests(), before + (c.checks ? 1 : 0));
    }
}

TEST(AppUpdateHostTest, ARequiredReleaseShowsTheBlockingForm)
{
    const struct {
        const char *name;
        bool mandatory;
        // The second case has mandatory set to false, so the minimum version alone must make the
        // release required.
        const char *minimum;
    } cases[] = {{"mandatory", true, "1.0.0"}, {"below the minimum supported version", false, "1.2.10"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FeedWorld world;
        nlohmann::ordered_json p = world.payload();
        p["mandatory"] = c.mandatory;
        p["minimumSupportedVersion"] = c.minimum;
        world.serve(p);
        HostWindow w(world, new QWidget);
        w.advanceAndSettle(world.clock, 2'000);
        UpdateDialog *dialog = openDialog(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->release().required);
        EXPECT_TRUE(shown(dialog, "update-dialog-required"));
        EXPECT_FALSE(shown(dialog, "update-dialog-dismiss"));
        // Neither Escape nor a click on the scrim closes it.
        QTest::keyClick(dialog, Qt::Key_Escape);
        // The point near the frame's corner lies outside the form, on the scrim.
        QTest::mouseClick(frameOf(dialog), Qt::LeftButton, {}, QPoint(5, 5));
        drainEvents();
        EXPECT_EQ(openDialog(w), dialog);
        // Two routes, the host and the dialog, mean the dialog was neither closed nor opened a
        // second time.
        EXPECT_EQ(w.navigator->depth(), 2);
    }
}

TEST(AppUpdateHostTest, AnOptionalReleaseShowsTheBannerAndTheDialogOncePerBuild)
{
    FeedWorld world;
    world.serve(world.payload());
    auto *status = new UpdateStatusCard;
    HostWindow w(world, status);
    // The banner may not exist before a release is known, so the pointer is tested before it is
    // used.
    EXPECT_TRUE(!w.host->banner() || !w.host->banner()->isVisible());
    w.advanceAndSettle(world.clock, 2'000);
    EXPECT_TRUE(w.host->banner()->isVisible());
    EXPECT_EQ(w.host->banner()->text(), QStringLiteral("Yeni güncelleme var: Kavrion 1.3.0"));
    UpdateDialog *dialog = openDialog(w);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(shown(dialog, "update-dialog-required"));
    // Escape closes a dialog that is not required.
    QTest::keyClick(button(dialog, "update-dialog-install"), Qt::Key_Escape);
    drainEvents();
    EXPECT_EQ(openDialog(w), nullptr);

    // The banner's button and the card's button open it again for the same build.
    QTest::mouseClick(w.host->banner()->button(), Qt::LeftButton);
    drainEvents();
    // A request by the user ignores that the build was offered already; the memory of shown builds
    // applies to automatic checks.
    ASSERT_NE(openDialog(w), nullptr);
    w.navigator->pop();
    drainEvents();
    auto *install = status->findChild<QPushButton *>(QStringLiteral("update-status-button"));
    EXPECT_EQ(install->text(), QStringLiteral("Yeni Sürümü Yükle"));
    QTest::mouseClick(install, Qt::LeftButton);
    drainEvents();
    ASSERT_NE(openDialog(w), nullptr);
    // Only one dialog at a time.
    QTest::mouseClick(w.host->banner()->button(), Qt::LeftButton);
    drainEvents();
    // Still the host and one dialog: the second request did not stack another on top.
    EXPECT_EQ(w.navigator->depth(), 2);
    w.navigator->pop();
    drainEvents();

    // An automatic check of the same build: no dialog, the banner stays.
    w.advanceAndSettle(world.clock, 15 * 60'000);
    // The period has passed and the same build was found again, but it was offered before.
    EXPECT_EQ(openDialog(w), nullptr);
    EXPECT_TRUE(w.host->banner()->isVisible());
    // A user check opens it again.
    w.host->scope()->onCheck();
    // The check asked for through the scope runs asynchronously, so the dialog is looked for after
    // it has ended.
    ASSERT_TRUE(waitUntil([&] { return !w.host->isChecking(); }));
    drainEvents();
    EXPECT_NE(openDialog(w), nullptr);
}

TEST(AppUpdateHostTest, NoDialogWhileAnotherRouteLiesAboveTheHost)
{
    FeedWorld world;
    world.serve(world.payload());
    HostWindow w(world, new QWidget);
    auto *page = new QLabel(QStringLiteral("Başka bir sayfa"));
    w.navigator->pushPage(page);
    w.advanceAndSettle(world.clock, 2'000);
    EXPECT_EQ(openDialog(w), nullptr);
    // The host lies beneath the pushed page, where isVisible() would be false. isVisibleTo() asks
    // whether the banner would show if the host did.
    EXPECT_TRUE(w.host->banner()->isVisibleTo(w.host));
    // The build was not remembered: the next automatic check offers it.
    w.navigator->pop();
    drainEvents();
    // With the page gone, the next check a period later offers the build, which it would not do
    // had it been marked as shown.
    w.advanceAndSettle(world.clock, 15 * 60'000);
    EXPECT_NE(openDialog(w), nullptr);
}

TEST(AppUpdateHostTest, AUserCheckReportsItsOutcomeAndNoReleaseRemovesTheBanner)
{
    FeedWorld world;
    world.serve(world.payload());
    std::vector<QString> messages;
    AppUpdateHost::Options options = world.hostOptions();
    // The messages are collected here instead of being shown, which is why this test builds the
    // host and navigator itself rather than through HostWindow.
    options.showMessage = [&](const QString &text, qint64 ms) {
        EXPECT_EQ(ms, 4'000);
        messages.push_back(text);
    };
    auto *status = new UpdateStatusCard;
    auto *hostWidget = new AppUpdateHost(status, options);
    AppUpdateHost &host = *hostWidget;
    Navigator navigator(hostWidget);
    navigator.resize(900, 600);
    navigator.show();
    world.clock.advance(2'000);
    ASSERT_TRUE(waitUntil([&] { return !host.isChecking(); }));
    // Closes the dialog offered by the first check; the banner must outlast it.
    navigator.popUntilFirst();
    drainEvents();
    EXPECT_TRUE(host.banner()->isVisible());

    // Served anew without a newer build: the banner goes, the user hears "güncel".
    nlohmann::ordered_json current = world.payload();
    current["buildNumber"] = 37;
    world.serve(current);
    auto *button = status->findChild<QPushButton *>(QStringLiteral("update-status-button"));
    QTest::mouseClick(button, Qt::LeftButton); // "Yeni Sürümü Yükle" opens the dialog...
    drainEvents();
    navigator.popUntilFirst();
    drainEvents();
    // The argument true marks this as a user check, which reports its result.
    host._check(true);
    EXPECT_TRUE(host.isChecking());
    EXPECT_EQ(button->text(), QStringLiteral("Güncelleme kontrol ediliyor"));
    // While a check runs the button is disabled, so a second click cannot start another.
    EXPECT_FALSE(button->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !host.isChecking(); }));
    EXPECT_FALSE(host.banner()->isVisible());
    // A single message: the automatic check at the start succeeded without adding one.
    EXPECT_EQ(messages, std::vector<QString>{QStringLiteral("Kavrion güncel.")});
    EXPECT_TRUE(status->statusText().startsWith(QStringLiteral("Son başarılı kontrol: ")));
    EXPECT_TRUE(status->statusText().endsWith(QStringLiteral(". Kavrion güncel.")));
    EXPECT_EQ(button->text(), QStringLiteral("Güncellemeleri Kontrol Et"));

    // A failing user check says so; an automatic one stays quiet.
    world.server->setFault("GET", "/releases/latest.json", unreachable());
    // With no release on offer the same button now starts a user check.
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !host.isChecking(); }));
    // The first failure set the next delay to one minute, so this triggers an automatic check,
    // which fails as well.
    world.clock.advance(60'000);
    ASSERT_TRUE(waitUntil([&] { return !host.isChecking(); }));
    EXPECT_EQ(host.failures(), 2);
    // Two failures but one failure message, the one for the user's check.
    EXPECT_EQ(messages, (std::vector<QString>{QStringLiteral("Kavrion güncel."), AppUpdateHost::checkFailedMessage}));
}

TEST(AppUpdateHostTest, TheCardOutsideAHostOffersADisabledCheck)
{
    // No host window is built in this test, so the theme the card draws with is set up here.
    ensureTheme();
    UpdateStatusCard card;
    EXPECT_EQ(card.scope(), nullptr);
    EXPECT_EQ(card.statusText(), QStringLiteral("Açılışta ve uygulama açıkken otomatik kontrol edilir."));
    auto *button = card.findChild<QPushButton *>(QStringLiteral("update-status-button"));
    EXPECT_EQ(button->text(), QStringLiteral("Güncellemeleri Kontrol Et"));
    // Without a scope there is nothing that could run the check, so the button keeps its text but
    // cannot be clicked.
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(card.findChild<QLabel *>(QStringLiteral("update-status-version"))->isVisibleTo(&card));
}

TEST(AppUpdateHostTest, TheScopeNotifiesOnlyWhenWhatItShowsChanged)
{
    AppUpdateScope scope;
    int notices = 0;
    QObject::connect(&scope, &AppUpdateScope::changed, [&] { ++notices; });
    auto release = std::make_shared<const AppRelease>();
    AppUpdateScope::State s;
    // A default state equals what the scope starts with, so this first update is no change.
    scope.update(s, {}, {});
    EXPECT_EQ(notices, 0);
    s.release = release;
    scope.update(s, {}, {});
    EXPECT_EQ(notices, 1);
    // New callbacks alone do not notify; another release object does, even if equal.
    scope.update(
        s, [] {}, [] {});
    EXPECT_EQ(notices, 1);
    // The copy has equal contents but another address; the scope compares the pointers, so it
    // notifies.
    s.release = std::make_shared<const AppRelease>(*release);
    scope.update(s, {}, {});
    EXPECT_EQ(notices, 2);
    s.installedVersion = QStringLiteral("1.2.0");
    scope.update(s, {}, {});
    s.lastSuccess = QDateTime::fromSecsSinceEpoch(1);
    scope.update(s, {}, {});
    s.checking = true;
    scope.update(s, {}, {});
    s.failed = true;
    scope.update(s, {}, {});
    // Two notices for the release objects and one each for the installed version, last success,
    // checking and failed make six.
    EXPECT_EQ(notices, 6);
    scope.update(s, {}, {});
    // Passing the same state once more adds no notice.
    EXPECT_EQ(notices, 6);
}
