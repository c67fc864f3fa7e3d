/*
 * Supplies the two dialogs of the synchronisation log as cases for the DialogReadingTest suite.
 * Each case opens its dialog on a real, active window with a navigator and names the texts
 * expected when it is read: the title, and the explanation or the field with its error.
 */
#include "core/widgets/dialog_reading.h"
#include "core/widgets/navigator.h"
#include "core/widgets/widget_test_util.h"
#include "features/sync/sync_decision.h"
#include "features/sync/sync_decision_dialog.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace kav::test {

namespace {

// A window whose navigator shows the dialog `show` opens on it.
struct NavigatorWindow {
    explicit NavigatorWindow(const std::function<void(Navigator &)> &show)
    {
        ensureTheme();
        // Has no parent here; the layout hands it to the window, which then deletes it.
        navigator = new Navigator;
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator);
        window.resize(1100, 760);
        window.show();
        window.activateWindow();
        // The window is made active before the dialog opens, because keyboard focus inside it
        // depends on that.
        waitUntil([this] { return window.isActiveWindow(); });
        show(*navigator);
        drainEvents();
    }

    QWidget window;
    Navigator *navigator = nullptr;
};

// The window lives in a shared object that is handed on with it, since it has to outlive this
// function while the dialog is examined.
OpenDialog openOnWindow(const std::function<void(Navigator &)> &show)
{
    auto world = std::make_shared<NavigatorWindow>(show);
    return openOn(world, &world->window);
}

// No delivery time and no history are set, so this is a refused change without a server version.
SyncDecision refusedChange()
{
    SyncDecision decision;
    decision.event.id = QStringLiteral("event-1");
    decision.event.eventType = QStringLiteral("payment.updated");
    decision.event.aggregateType = QStringLiteral("payment");
    decision.event.aggregateId = QStringLiteral("payment-1");
    decision.event.payloadJson = QStringLiteral(R"({"amount_cents": 1500})");
    decision.event.lastError = QStringLiteral("Kayıt sunucuda değişmiş.");
    return decision;
}

const DialogReadingCase kSyncDialogs[] = {
    {"RefusedChangeDecision",
     [] { return openOnWindow([](Navigator &n) { (void)showSyncDecisionDialog(n, refusedChange()); }); },
     QStringLiteral("Eşitleme İşlemi"), refusedChange().explanation()},
    {"TakeOverWithAShortReason",
     [] {
         return openOnWindow([](Navigator &n) {
             (void)askTakeOverReason(n);
             // Lets the dialog appear before its field and button are looked up.
             drainEvents();
             // Four characters, so confirming fails and leaves the error on display.
             typeText(n.findChild<QPlainTextEdit *>(QStringLiteral("sync-takeover-reason")), QStringLiteral("kısa"));
             QTest::mouseClick(n.findChild<QPushButton *>(QStringLiteral("sync-takeover-confirm")), Qt::LeftButton);
         });
     },
     QStringLiteral("Bekleyen İşlemi Devral"),
     {},
     QStringLiteral("Devralma açıklaması"),
     QStringLiteral("En az 10 karakter açıklama yazın.")},
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Sync, DialogReadingTest, ::testing::ValuesIn(kSyncDialogs), dialogCaseName);

} // namespace kav::test
