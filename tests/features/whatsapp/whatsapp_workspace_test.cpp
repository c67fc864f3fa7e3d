/*
 * Drives the WhatsApp workspace through real clicks and keys, in both its frames: embedded in a
 * page and shown as a dialog. Each test builds a world with a database, a window, a navigator and
 * one registered student, and a replaced launcher keeps the links instead of opening them. A send
 * goes from the editor to the launcher, then to the confirmation, and only a "yes" writes to the
 * history; the tests check the stored rows beside the widgets. Work arrives from other threads, so
 * they wait for conditions, and hold a worker with a semaphore where a loading state must be seen.
 */
#include "core/widgets/dialog_reading.h"
#include "features/whatsapp/whatsapp_launcher.h"
#include "features/whatsapp/whatsapp_message_editor.h"
#include "features/whatsapp/whatsapp_workspace.h"

#include "app/progress_indicator.h"
#include "core/support/work_pool.h"
#include "core/widgets/contact_fields.h"
#include "core/widgets/form_text_field.h"
#include "core/widgets/snack_bar.h"
#include "features/students/students_test_env.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace kav::test::students {
namespace {

// Adds to PlanWorld a student with a phone number, a snack bar host and a launcher under the
// test's control. The launcher's lambda keeps a pointer to this object, so the world must outlive
// every send it starts.
class WhatsappWorld : public PlanWorld {
public:
    explicit WhatsappWorld(const QStringList &permissions = {QStringLiteral("student_create"),
                                                             QStringLiteral("student_edit"),
                                                             QStringLiteral("view_finance")})
        : PlanWorld(permissions)
    {
        // The host gets the world's clock, so a test can move its time on by hand instead of
        // waiting.
        new SnackBarHost(&window, &clock);
        // Each link is recorded before onOpen runs, and onOpen runs before the answer is given. A
        // test can therefore change the user's rights at the moment when WhatsApp would be open,
        // between the click and the confirmation.
        overrideWhatsappLauncher(*scope, [this](QUrl link) -> QCoro::Task<bool> {
            links << link.toEncoded();
            if (onOpen)
                onOpen();
            co_return openAnswer;
        });
        StudentRegistrationDraft draft;
        draft.branchId = kBranch;
        draft.firstName = QStringLiteral("Elif");
        draft.lastName = QStringLiteral("Şahin");
        draft.tc = QStringLiteral("11111111111");
        draft.gradeLevel = QStringLiteral("Mezun");
        // The number is typed in the local form; the workspace turns it into 905321234567, the
        // form that the link and the history row carry.
        draft.phone = QStringLiteral("0532 123 45 67");
        draft.address = QStringLiteral("İzmir");
        draft.registrationDate = utcNoon(2025, 9, 1);
        // The registration is awaited here, so studentId is set before a test builds its workspace
        // with it.
        studentId = await(db().registerStudentFull(draft));
        scope->selectedBranchIdProvider().setValue(kBranch);
    }

    qint64 count(const QString &sql)
    {
        // The query runs on the database worker, so the lambda takes its own copy of the text.
        return onWorker(db(), [sql](db::Connection &c) { return c.scalarInteger(sql); });
    }
    qint64 rows() { return count(QStringLiteral("SELECT COUNT(*) FROM whatsapp_message_history")); }
    qint64 events()
    {
        return count(
            QStringLiteral("SELECT COUNT(*) FROM outbox_events WHERE event_type = 'whatsapp_message.recorded'"));
    }

    // Makes the workspace the navigator's home and returns once its editor exists, which is after
    // the student's data has come. Callers can use editor() straight away.
    WhatsappWorkspace *embed()
    {
        WhatsappWorkspace::Config config;
        config.studentId = studentId;
        config.embedded = true;
        auto *ws = new WhatsappWorkspace(config);
        navigator->setHome(ws);
        // EXPECT is used because an ASSERT cannot return from a function with a result; after a
        // failed wait the pointer is still returned, with no editor in it.
        EXPECT_TRUE(waitUntil([ws] { return ws->editor() != nullptr; }));
        return ws;
    }

    // The shown button of that name (a closed dialog's may wait for its deletion).
    QPushButton *button(const QString &name)
    {
        for (QPushButton *b : window.findChildren<QPushButton *>(name))
            if (b->isVisible())
                return b;
        return nullptr;
    }
    QPushButton *buttonWithText(const QString &text)
    {
        for (QPushButton *b : window.findChildren<QPushButton *>())
            if (b->isVisible() && b->text() == text)
                return b;
        return nullptr;
    }

    QString studentId;
    QList<QByteArray> links;
    bool openAnswer = true;
    std::function<void()> onOpen;
};

// The dialog's student list once it shows `rows` students.
QListView *shownStudentList(WhatsappWorld &world, int rows)
{
    // Null stands for "not yet", whether the list is absent, hidden or has another number of rows,
    // so the call can serve directly as the condition of a waitUntil.
    auto *list = world.window.findChild<QListView *>(QStringLiteral("whatsapp-students"));
    return list && list->isVisible() && list->model()->rowCount() == rows ? list : nullptr;
}

// Counts the moves of a widget to another parent.
struct ParentChanges : QObject {
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The comparison adds 1 for a change of parent and 0 for any other event. Returning false
        // afterwards lets the watched widget handle the event as usual.
        count += event->type() == QEvent::ParentChange;
        return false;
    }
};

TEST(WhatsappWorkspace, ConfirmRecordsOneRowAndOneEventAndNoStoresNothing)
{
    WhatsappWorld world;
    WhatsappWorkspace *ws = world.embed();
    // The outer spaces and the ampersand are there to be transformed: the link must carry the
    // trimmed text with "&" as %26, "ş" as %C5%9F and blanks as plus signs, while the stored row
    // keeps the trimmed text unencoded.
    ws->editor()->field()->setPlainText(QStringLiteral("  Merhaba & hoş geldiniz  "));
    drainEvents();

    // "Hayır": nothing stored.
    QTest::mouseClick(ws->editor()->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return world.button(QStringLiteral("whatsapp-confirm-no")); }));
    EXPECT_EQ(world.links.value(0), QByteArray("https://wa.me/905321234567?text=Merhaba+%26+ho%C5%9F+geldiniz"));
    saveScreenshot(world.window, QStringLiteral("whatsapp-confirm"));
    QTest::mouseClick(world.button(QStringLiteral("whatsapp-confirm-no")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !ws->isBusy(); }));
    // The workspace can stop being busy while the answered question is still on screen. The next
    // send waits for a confirmation button by name, so the old dialog has to be gone first.
    ASSERT_TRUE(waitUntil([&] { return !world.button(QStringLiteral("whatsapp-confirm-no")); }));
    EXPECT_EQ(world.rows(), 0);

    // "Evet, kaydet": one row with the trimmed text and one event.
    QTest::mouseClick(ws->editor()->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return world.button(QStringLiteral("whatsapp-confirm-yes")); }));
    QTest::mouseClick(world.button(QStringLiteral("whatsapp-confirm-yes")), Qt::LeftButton);
    // The row is counted in the database itself, so the wait ends when the write is done and not
    // merely when the dialog closes.
    ASSERT_TRUE(waitUntil([&] { return !ws->isBusy() && world.rows() == 1; }));
    EXPECT_EQ(world.events(), 1);
    EXPECT_EQ(world.count(QStringLiteral("SELECT COUNT(*) FROM whatsapp_message_history WHERE phone_number = "
                                         "'905321234567' AND message_content = 'Merhaba & hoş geldiniz'")),
              1);
    // The card comes by way of the history stream, some time after the row is stored, hence a wait
    // of its own. Cards are found by the prefix of their object names, which end in the message's
    // id.
    EXPECT_TRUE(waitUntil([&] {
        return world.window.findChildren<QWidget *>(QRegularExpression(QStringLiteral("^whatsapp-history-"))).size() ==
               1;
    }));
}

TEST(WhatsappWorkspace, FailedStoreShowsTheRetryBannerAndRetryRecordsOnce)
{
    WhatsappWorld world;
    WhatsappWorkspace *ws = world.embed();
    // The right goes away while WhatsApp is open: the store refuses the record.
    world.onOpen = [&] { signInUser(world.db(), QStringLiteral("u-1"), QStringLiteral("staff"), {kBranch}, {}); };
    // Nothing is typed here: the message sent is the one the editor starts with.
    QTest::mouseClick(ws->editor()->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return world.button(QStringLiteral("whatsapp-confirm-yes")); }));
    QTest::mouseClick(world.button(QStringLiteral("whatsapp-confirm-yes")), Qt::LeftButton);
    // Both conditions matter: the banner must be up and the failed attempt over, or the checks
    // below would look at a workspace still at work.
    ASSERT_TRUE(waitUntil([&] { return world.button(QStringLiteral("whatsapp-retry")) && !ws->isBusy(); }));
    EXPECT_TRUE(ws->hasPendingRecord());
    EXPECT_EQ(world.rows(), 0);
    // While a confirmed message waits to be stored, sending is off, so a second message cannot
    // take the place of the pending one.
    EXPECT_FALSE(ws->editor()->sendButton()->isEnabled());
    saveScreenshot(world.window, QStringLiteral("whatsapp-retry-banner"));

    // The same user gets the rights back and the retry stores the record already held. WhatsApp is
    // not opened again, and the earlier failure must leave no second row or event behind.
    signInUser(world.db(), QStringLiteral("u-1"), QStringLiteral("staff"), {kBranch},
               {QStringLiteral("student_edit"), QStringLiteral("view_finance")});
    QTest::mouseClick(world.button(QStringLiteral("whatsapp-retry")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !ws->hasPendingRecord() && !ws->isBusy(); }));
    drainEvents();
    EXPECT_EQ(world.rows(), 1);
    EXPECT_EQ(world.events(), 1);
}

// The workspace shown as its dialog, once its editor shows.
std::shared_ptr<WhatsappWorld> workspaceDialog()
{
    // The world is shared because it has to live on after this function returns: the dialog, its
    // window and the launcher's callback all depend on it.
    auto world = std::make_shared<WhatsappWorld>();
    world->navigator->setHome(new QWidget);
    // The returned task is dropped. A QCoro coroutine starts at once and goes on without its task
    // object, so the dialog stays open.
    showWhatsappWorkspace(world->navigator, world->studentId);
    return waitUntil([&] { return world->window.findChild<WhatsappMessageEditor *>() != nullptr; }) ? world : nullptr;
}

// Each case has a name, a function that brings a dialog up, and the texts that belong to it. The
// functions do not run while the table is built; each makes a fresh world and passes it on with
// its window, so the dialog stays alive while it is examined.
const DialogReadingCase kWhatsappDialogs[] = {
    {"SentMessageQuestion",
     [] {
         auto world = std::make_shared<WhatsappWorld>();
         WhatsappWorkspace *ws = world->embed();
         ws->editor()->field()->setPlainText(QStringLiteral("Merhaba"));
         QTest::mouseClick(ws->editor()->sendButton(), Qt::LeftButton);
         // The visible button serves as the sign that the question is on screen; the window must
         // not be handed over before that.
         waitUntil([&] { return world->button(QStringLiteral("whatsapp-confirm-yes")); });
         return openOn(world, &world->window);
     },
     QStringLiteral("Mesaj Gönderildi mi?"),
     QStringLiteral("WhatsApp üzerinden mesajı gönderdikten sonra geçmişe kaydedin.")},
    {"ClosingWithAnUnstoredMessage",
     [] {
         auto world = workspaceDialog();
         // An empty OpenDialog tells the caller that the workspace never came up, instead of going
         // on with a null world.
         if (!world)
             return OpenDialog{};
         auto *ws = world->window.findChild<WhatsappWorkspace *>();
         // The callback is stored in the world, so it captures a plain pointer. A shared one would
         // make the world own itself and never be freed.
         world->onOpen = [w = world.get()] {
             signInUser(w->db(), QStringLiteral("u-1"), QStringLiteral("staff"), {kBranch}, {});
         };
         QTest::mouseClick(ws->editor()->sendButton(), Qt::LeftButton);
         waitUntil([&] { return world->button(QStringLiteral("whatsapp-confirm-yes")); });
         QTest::mouseClick(world->button(QStringLiteral("whatsapp-confirm-yes")), Qt::LeftButton);
         // The question about closing depends on a pending record, so the refused store must have
         // finished before the close button is clicked.
         waitUntil([&] { return ws->hasPendingRecord() && !ws->isBusy(); });
         QTest::mouseClick(world->window.findChild<QToolButton *>(QStringLiteral("whatsapp-workspace-close")),
                           Qt::LeftButton);
         waitUntil([&] { return world->buttonWithText(QStringLiteral("Vazgeç")); });
         return openOn(world, &world->window);
     },
     QStringLiteral("Kaydedilmemiş Mesaj"),
     QStringLiteral("Gönderildiğini onayladığınız mesaj henüz geçmişe kaydedilmedi. Kapatırsanız bu kayıt kaybolur.")},
    {"NewPhoneWithoutANumber",
     [] {
         auto world = std::make_shared<WhatsappWorld>();
         world->embed();
         QTest::mouseClick(world->button(QStringLiteral("whatsapp-add-phone")), Qt::LeftButton);
         waitUntil([&] { return world->button(QStringLiteral("whatsapp-phone-save")); });
         // Saving with the number left empty keeps the dialog open and puts the "required" message
         // on the field, which is the state this case is about.
         QTest::mouseClick(world->button(QStringLiteral("whatsapp-phone-save")), Qt::LeftButton);
         drainEvents();
         return openOn(world, &world->window);
     },
     QStringLiteral("Alıcıya Telefon Ekle"),
     {},
     QStringLiteral("Telefon: Numara"),
     QStringLiteral("Bu alan zorunludur.")},
};

TEST(WhatsappWorkspace, ClosingTheDialogWithAnUnstoredMessageAsksFirst)
{
    WhatsappWorld world;
    // The dialog needs a page below it. The depth of 1 expected at the end means that this empty
    // home alone is left.
    world.navigator->setHome(new QWidget);
    auto dialog = showWhatsappWorkspace(world.navigator, world.studentId);
    ASSERT_TRUE(waitUntil([&] { return world.window.findChild<WhatsappMessageEditor *>() != nullptr; }));
    auto *ws = world.window.findChild<WhatsappWorkspace *>();
    // Signing in again with no permissions makes the store refuse the record, which is how the
    // pending state is reached.
    world.onOpen = [&] { signInUser(world.db(), QStringLiteral("u-1"), QStringLiteral("staff"), {kBranch}, {}); };
    QTest::mouseClick(ws->editor()->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return world.button(QStringLiteral("whatsapp-confirm-yes")); }));
    QTest::mouseClick(world.button(QStringLiteral("whatsapp-confirm-yes")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return ws->hasPendingRecord() && !ws->isBusy(); }));

    // Escape alone does not drop the record; the close button asks, and "Vazgeç" keeps it.
    EXPECT_FALSE(world.navigator->pop());
    // The same button is clicked twice in this test: the first time the question is declined and
    // the record stays, the second time closing is confirmed.
    auto *close = world.window.findChild<QToolButton *>(QStringLiteral("whatsapp-workspace-close"));
    QTest::mouseClick(close, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return world.buttonWithText(QStringLiteral("Vazgeç")); }));
    QTest::mouseClick(world.buttonWithText(QStringLiteral("Vazgeç")), Qt::LeftButton);
    drainEvents();
    EXPECT_TRUE(QPointer<WhatsappWorkspace>(ws));
    EXPECT_TRUE(ws->hasPendingRecord());

    QTest::mouseClick(close, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return world.buttonWithText(QStringLiteral("Kaydetmeden Kapat")); }));
    QTest::mouseClick(world.buttonWithText(QStringLiteral("Kaydetmeden Kapat")), Qt::LeftButton);
    // Closing without saving drops the record for good: the dialog leaves the navigator and the
    // history table stays empty.
    EXPECT_TRUE(waitUntil([&] { return world.navigator->depth() == 1; }));
    EXPECT_EQ(world.rows(), 0);
}

TEST(WhatsappWorkspace, RoutesClosedByARightsChangeSayTheMessageWasNotRecorded)
{
    // The two cases differ in the frame and in how far the send has come. In the first the
    // question is still open; in the second the user has said yes and the store has refused. Both
    // must end in the same notice.
    const struct {
        const char *name;
        bool dialog;
        bool confirmed;
    } cases[] = {
        {"dialog, while the confirmation asks", true, false},
        {"student card, with a record that could not be stored", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WhatsappWorld world;
        world.navigator->setHome(new QWidget);
        // The two ways of opening give tasks of different types, so there is an optional for each
        // and only the one in use is filled. They are declared outside the branches to keep the
        // task until the end of the case.
        std::optional<QCoro::Task<>> dialog;
        std::optional<QCoro::Task<QVariant>> page;
        WhatsappWorkspace *ws = nullptr;
        if (c.dialog) {
            dialog.emplace(showWhatsappWorkspace(world.navigator, world.studentId));
            ASSERT_TRUE(waitUntil([&] { return world.window.findChild<WhatsappMessageEditor *>() != nullptr; }));
            ws = world.window.findChild<WhatsappWorkspace *>();
        } else {
            WhatsappWorkspace::Config config;
            config.studentId = world.studentId;
            config.embedded = true;
            ws = new WhatsappWorkspace(config);
            // The embedded workspace is pushed above the home page instead of replacing it:
            // popUntilFirst leaves the first page alone, so a workspace used as home would not be
            // closed.
            page.emplace(world.navigator->pushPage(ws));
            ASSERT_TRUE(waitUntil([ws] { return ws->editor() != nullptr; }));
        }
        if (c.confirmed)
            world.onOpen = [&] {
                signInUser(world.db(), QStringLiteral("u-1"), QStringLiteral("staff"), {kBranch}, {});
            };
        QTest::mouseClick(ws->editor()->sendButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return world.button(QStringLiteral("whatsapp-confirm-yes")); }));
        // In the unconfirmed case nothing is clicked here, so the confirmation is still open when
        // the routes are closed.
        if (c.confirmed) {
            QTest::mouseClick(world.button(QStringLiteral("whatsapp-confirm-yes")), Qt::LeftButton);
            ASSERT_TRUE(waitUntil([&] { return ws->hasPendingRecord() && !ws->isBusy(); }));
        }

        // What the application does when a refreshed user's rights differ.
        world.navigator->popUntilFirst();
        // The workspace is gone with its route, so the host is looked up from the home page, which
        // remains.
        SnackBarHost *host = SnackBarHost::of(world.navigator->home());
        ASSERT_NE(host, nullptr);
        ASSERT_TRUE(waitUntil([&] { return !host->text().isEmpty(); }));
        EXPECT_EQ(host->text(), QStringLiteral("Elif Şahin: Oturumunuz veya yetkileriniz değiştiği için WhatsApp "
                                               "penceresi kapandı; mesaj geçmişe kaydedilmedi."));
        // It stays until the user closes it.
        EXPECT_TRUE(host->closeButton()->isVisible());
        // Moves the world's clock on by 60 seconds without waiting; a notice with a time limit
        // below that would have disappeared.
        world.clock.advance(60 * 1000);
        EXPECT_FALSE(host->text().isEmpty());
        EXPECT_EQ(world.rows(), 0);
    }
}

TEST(WhatsappWorkspace, AddedPhoneIsStoredAndSelectedAsTheRecipient)
{
    WhatsappWorld world;
    WhatsappWorkspace *ws = world.embed();
    QTest::mouseClick(world.button(QStringLiteral("whatsapp-add-phone")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return world.button(QStringLiteral("whatsapp-phone-save")); }));
    auto *owner = world.window.findChild<QComboBox *>(QStringLiteral("whatsapp-phone-owner"));
    ASSERT_NE(owner, nullptr);
    // The dialog starts with the workspace's student as the owner of the new number, so the test
    // leaves that choice alone.
    EXPECT_EQ(owner->currentData().toString(), world.studentId);
    auto *phones = world.window.findChild<ContactFields *>(QStringLiteral("whatsapp-phone-numbers"));
    // Ten digits are typed without a country code; 5551112233 must come out as 905551112233 in the
    // recipient's key and as +905551112233 in the students table.
    QTest::keyClicks(phones->numberField(0)->lineEdit(), QStringLiteral("5551112233"));
    saveScreenshot(world.window, QStringLiteral("whatsapp-add-phone"));
    QTest::mouseClick(world.button(QStringLiteral("whatsapp-phone-save")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !ws->isBusy() && !world.button(QStringLiteral("whatsapp-phone-save")); }));
    // The combo box's object name contains the chosen recipient: the student's id, then the
    // owner's kind and id, then the number. Finding a box of this name therefore shows that the
    // new number is the one selected, not just offered.
    const QString key = QStringLiteral("recipient-") + world.studentId + QStringLiteral("-student:") + world.studentId +
                        QStringLiteral(":905551112233");
    EXPECT_TRUE(waitUntil([&] { return world.window.findChild<QComboBox *>(key) != nullptr; }));
    EXPECT_EQ(world.count(QStringLiteral("SELECT COUNT(*) FROM students WHERE phone LIKE '%+905551112233%'")), 1);
}

TEST(WhatsappWorkspace, OpenerRefusalShowsTheSnackBarAndNoConfirmation)
{
    WhatsappWorld world;
    world.openAnswer = false;
    WhatsappWorkspace *ws = world.embed();
    QTest::mouseClick(ws->editor()->sendButton(), Qt::LeftButton);
    // The end of the busy state closes the attempt. Looking for the confirmation earlier would
    // find nothing even if it were still to come.
    ASSERT_TRUE(waitUntil([&] { return !ws->isBusy(); }));
    EXPECT_EQ(world.button(QStringLiteral("whatsapp-confirm-yes")), nullptr);
    // Just the beginning of the notice is compared, so the rest of its wording is free to differ.
    EXPECT_TRUE(SnackBarHost::of(ws)->text().startsWith(QStringLiteral("İşlem tamamlanamadı.")));
    EXPECT_EQ(world.rows(), 0);
}

TEST(WhatsappWorkspace, WithoutTheFinanceRightNoAmountsAppear)
{
    // The same rights as the default ones except view_finance, so a missing amount can be put down
    // to that right.
    WhatsappWorld world({QStringLiteral("student_create"), QStringLiteral("student_edit")});
    WhatsappWorkspace *ws = world.embed();
    EXPECT_FALSE(ws->editor()->text().contains(QStringLiteral(" TL")));
    // Labels that are hidden are searched too: an amount must not be made at all, not merely kept
    // out of sight.
    for (QLabel *label : world.window.findChildren<QLabel *>())
        EXPECT_FALSE(label->text().contains(QStringLiteral(" TL"))) << label->text().toStdString();
}

TEST(WhatsappWorkspace, WhileTheListsLoadBothFramesShowACentredSpinner)
{
    for (const bool embedded : {true, false}) {
        WhatsappWorld world;
        world.window.resize(1400, 820);
        world.navigator->setHome(new QWidget);
        drainEvents();
        // The worker is held, so the student lists cannot arrive yet.
        auto gate = std::make_shared<QSemaphore>();
        // This job occupies the database worker until the gate is released, and whatever is queued
        // after it waits. The job shares ownership of the semaphore, so the gate exists for as
        // long as the job may block on it.
        auto held = world.db().executor().run([gate](db::Connection &) {
            gate->acquire();
            return 0;
        });
        WhatsappWorkspace *workspace = nullptr;
        if (embedded) {
            WhatsappWorkspace::Config config;
            config.studentId = world.studentId;
            config.embedded = true;
            workspace = new WhatsappWorkspace(config);
            world.navigator->setHome(workspace);
        } else {
            showWhatsappWorkspace(world.navigator, world.studentId);
        }
        drainEvents();
        // For the dialog the workspace is created inside showWhatsappWorkspace, so it is looked up
        // in the window after the events have run.
        if (!workspace)
            workspace = world.window.findChild<WhatsappWorkspace *>();
        ASSERT_TRUE(workspace) << embedded;
        QWidget *spinnerPage = workspace->findChild<QWidget *>(QStringLiteral("spinner-page"));
        ASSERT_TRUE(spinnerPage && spinnerPage->isVisible()) << embedded;
        auto *spinner = spinnerPage->findChild<CircularProgressIndicator *>();
        ASSERT_TRUE(spinner);
        EXPECT_TRUE(spinner->isSpinning());
        // Centred in the body.
        const QPoint centre = spinner->mapTo(spinnerPage, spinner->rect().center());
        // Both centres are rounded to whole pixels, so a difference of up to 2 is accepted.
        EXPECT_LE(std::abs(centre.x() - spinnerPage->width() / 2), 2) << embedded;
        EXPECT_LE(std::abs(centre.y() - spinnerPage->height() / 2), 2) << embedded;
        for (QLabel *label : workspace->findChildren<QLabel *>())
            EXPECT_FALSE(label->isVisible() && label->text().startsWith(QStringLiteral("Yükleniyor")));
        // The gate opens first and the held job is then awaited; the other way round the test
        // would wait for a job that cannot end. With the worker free the lists arrive and the
        // editor replaces the spinner.
        gate->release();
        await(std::move(held));
        EXPECT_TRUE(waitUntil([&] { return workspace->editor() != nullptr; })) << embedded;
        world.navigator->popUntilFirst();
        drainEvents();
    }
}

// The ids of the history cards shown, top to bottom.
QStringList shownHistory(QWidget *workspace)
{
    // The order of findChildren follows the object tree, not the screen, so the visible cards are
    // gathered first and sorted by position afterwards.
    QList<QWidget *> cards;
    for (QWidget *card : workspace->findChildren<QWidget *>(QRegularExpression(QStringLiteral("^whatsapp-history-"))))
        if (card->isVisible())
            cards << card;
    std::sort(cards.begin(), cards.end(), [workspace](QWidget *a, QWidget *b) {
        // A position is relative to the widget's own parent. Mapping both corners to the workspace
        // makes them comparable even if the cards have different parents.
        return a->mapTo(workspace, QPoint()).y() < b->mapTo(workspace, QPoint()).y();
    });
    QStringList ids;
    for (QWidget *card : cards)
        ids << card->objectName().mid(QStringLiteral("whatsapp-history-").size());
    return ids;
}

QLabel *shownLabel(QWidget *workspace, const QString &text)
{
    // The whole text has to match and the label has to be visible; a null result is also used by
    // the tests to show that a text is absent.
    for (QLabel *label : workspace->findChildren<QLabel *>())
        if (label->isVisible() && label->text() == text)
            return label;
    return nullptr;
}

// The history arrives after the rest on a first show, then grows; the recipients change
// beside it: after each delivery the conversation shows each message once, in the stream's
// order, under its heading, and the typed message stays.
TEST(WhatsappWorkspace, TheConversationFollowsEachDeliveryOfItsStreams)
{
    WhatsappWorld world;
    ProviderScope &scope = *world.scope;
    const QString id = world.studentId;
    // The card's other streams have their lists already; the history is asked for by the workspace.
    const std::vector<StreamProviderBase *> ready = {&scope.studentProvider(id),     &scope.guardiansProvider(id),
                                                     &scope.enrollmentsProvider(id), &scope.paymentsProvider(id),
                                                     &scope.attendanceProvider(id),  &scope.servicesProvider()};
    // These streams must have their data before the worker is held. Otherwise they would be stuck
    // behind the gate with the history, and the editor could not appear.
    ASSERT_TRUE(waitUntil(
        [&] { return std::all_of(ready.begin(), ready.end(), [](StreamProviderBase *p) { return p->hasData(); }); }));
    auto gate = std::make_shared<QSemaphore>();
    auto held = world.db().executor().run([gate](db::Connection &) {
        gate->acquire();
        return 0;
    });
    WhatsappWorkspace::Config config;
    config.studentId = id;
    config.embedded = true;
    auto *ws = new WhatsappWorkspace(config);
    world.navigator->setHome(ws);
    ASSERT_TRUE(waitUntil([&] { return ws->editor() != nullptr; }));
    // The first body is put in place a turn after it is made.
    EXPECT_TRUE(waitUntil([&] {
        auto *bar = ws->findChild<QProgressBar *>();
        return bar && bar->isVisible();
    }));
    // Typed while the history is still on its way, so this draft has to survive each later rebuild
    // of the conversation; it is compared again after each step.
    ws->editor()->field()->setPlainText(QStringLiteral("Taslak mesaj"));
    gate->release();
    await(std::move(held));
    // With the worker free the empty history arrives: the progress bar gives way to the text that
    // says there are no messages.
    ASSERT_TRUE(waitUntil([&] { return shownLabel(ws, QStringLiteral("Henüz mesaj geçmişi yok.")); }));
    for (QProgressBar *bar : ws->findChildren<QProgressBar *>())
        EXPECT_FALSE(bar->isVisible());

    // The provider's list is the reference for the order, so the test does not depend on how
    // messages stored close together are sorted. Before the first delivery the value is null,
    // which gives an empty list.
    const auto streamOrder = [&] {
        QStringList ids;
        if (const auto &list = scope.whatsappHistoryProvider(id).value())
            for (const auto &message : *list)
                ids << message.id;
        return ids;
    };
    // A step with a text stores a message; the one with a null text saves a guardian. The guardian
    // comes between messages two and three, so a change of recipients meets a history that already
    // has cards.
    const struct {
        const char *text;
        bool addGuardian;
    } steps[] = {{"Birinci", false}, {"İkinci", false}, {nullptr, true}, {"Üçüncü", false}};
    int messages = 0;
    for (const auto &step : steps) {
        if (step.text) {
            await(world.db().recordWhatsappMessage(QString::fromUtf8(step.text), QStringLiteral("905321234567"),
                                                   QStringLiteral("student"), id));
            ++messages;
        } else {
            SaveGuardianInput guardian;
            guardian.studentId = id;
            guardian.firstName = QStringLiteral("Ayten");
            guardian.lastName = QStringLiteral("Şahin");
            guardian.relation = QStringLiteral("mother");
            guardian.status = QStringLiteral("active");
            guardian.phone = QStringLiteral("0532 999 88 77");
            await(world.db().saveGuardian(guardian));
            // Two entries are the student's own number and the guardian's. A visible box with both
            // shows that the conversation has been rebuilt for the new recipients.
            ASSERT_TRUE(waitUntil([&] {
                for (QComboBox *box : ws->findChildren<QComboBox *>(QRegularExpression(QStringLiteral("^recipient-"))))
                    if (box->isVisible() && box->count() == 2)
                        return true;
                return false;
            }));
        }
        // The provider and the cards are both waited for, as the cards follow the stream's
        // delivery. Counts are compared first; a message shown twice would make the sizes differ
        // and fail here.
        ASSERT_TRUE(waitUntil([&] { return shownHistory(ws).size() == messages && streamOrder().size() == messages; }))
            << messages;
        // Lets work already queued finish, so the order is checked on the settled conversation.
        // This matters after the guardian step, where the number of messages has not changed and
        // the wait above can end at once.
        drainEvents();
        EXPECT_EQ(shownHistory(ws), streamOrder());
        EXPECT_FALSE(shownLabel(ws, QStringLiteral("Henüz mesaj geçmişi yok.")));
        // Under the history's heading, on the conversation's page.
        QLabel *heading = shownLabel(ws, QStringLiteral("Mesaj Geçmişi"));
        ASSERT_TRUE(heading);
        auto *first = ws->findChild<QWidget *>(QStringLiteral("whatsapp-history-") + streamOrder().value(0));
        ASSERT_TRUE(first);
        // The first card must lie below the heading. A card left without its place in the layout
        // would sit at the top of its parent instead.
        EXPECT_GT(first->mapTo(ws, QPoint()).y(), heading->mapTo(ws, QPoint()).y());
        EXPECT_EQ(ws->editor()->text(), QStringLiteral("Taslak mesaj"));
    }
}

// The dialog's student list shows a long school name whole, on a further line, and never
// scrolls sideways; without a selection on a narrow window it takes the whole width.
TEST(WhatsappWorkspace, TheStudentListWrapsLongSchoolNamesAndFitsItsWidth)
{
    WhatsappWorld world;
    SaveLookupInput school;
    school.name = QStringLiteral("Işıklar Anadolu Lisesi Fen Bölümü Hazırlık Sınıfları");
    school.type = QStringLiteral("school");
    school.branchId = kBranch;
    StudentRegistrationDraft draft;
    draft.branchId = kBranch;
    draft.firstName = QStringLiteral("Ayşe");
    draft.lastName = QStringLiteral("Kaya");
    draft.tc = QStringLiteral("22222222222");
    draft.gradeLevel = QStringLiteral("11. Sınıf");
    // The school is stored first because the registration needs the id that saveLookup gives back.
    draft.schoolId = await(world.db().saveLookup(school));
    draft.address = QStringLiteral("İzmir");
    draft.registrationDate = utcNoon(2025, 9, 1);
    await(world.db().registerStudentFull(draft));
    world.window.resize(1400, 820);
    world.navigator->setHome(new QWidget);
    // Opened without a student id, so the dialog starts with the list and no conversation.
    auto dialog = showWhatsappWorkspace(world.navigator);
    QListView *list = nullptr;
    // Two rows are expected, Elif from the world and Ayşe from here. The assignment in the
    // condition keeps the pointer once the wait succeeds.
    ASSERT_TRUE(waitUntil([&] { return (list = shownStudentList(world, 2)); }));
    // The wide size shows the list as a column; at 700 pixels it stands alone. The same dialog is
    // resized, so the rows also have to be measured anew for the second width.
    for (const QSize size : {QSize(1400, 820), QSize(700, 760)}) {
        SCOPED_TRACE(size.width());
        world.window.resize(size);
        drainEvents(3);
        const QString subtitle = QStringLiteral("11. Sınıf • ") + school.name;
        // The rows come from a pool thread and are laid out a batch per turn: wait until they
        // stand as they should (the checks below say what is wrong if they never do).
        waitUntil([&] {
            const QRect longRow = list->visualRect(list->model()->index(0, 0));
            const QRect shortRow = list->visualRect(list->model()->index(1, 0));
            if (!list->isVisible() || list->horizontalScrollBar()->isVisible() ||
                longRow.right() > list->viewport()->width())
                return false;
            // At 700 pixels the list must be at least 636 wide, which leaves 64 for the dialog's
            // margins. The subtitle may fit on one line there, so the row heights are not waited
            // for.
            if (size.width() < 900)
                return list->width() >= size.width() - 64;
            return longRow.height() >= shortRow.height() + list->fontMetrics().lineSpacing();
        });
        ASSERT_TRUE(list->isVisible());
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
        // Row 0 is Ayşe with the long school, row 1 Elif without one.
        const QRect longRow = list->visualRect(list->model()->index(0, 0));
        const QRect shortRow = list->visualRect(list->model()->index(1, 0));
        EXPECT_LE(longRow.right(), list->viewport()->width());
        if (size.width() >= 900) {
            // In the 280-pixel column the subtitle takes a further line.
            ASSERT_GT(list->fontMetrics().horizontalAdvance(subtitle), longRow.width());
            EXPECT_GE(longRow.height(), shortRow.height() + list->fontMetrics().lineSpacing());
        } else {
            // The list alone, as wide as the dialog's body.
            EXPECT_GE(list->width(), size.width() - 64);
        }
    }
    world.navigator->popUntilFirst();
    drainEvents();
}

// The list's names are folded and ordered on a pool thread, not while the dialog opens on
// the UI thread; meanwhile the list waits empty and never says that no student was found.
TEST(WhatsappWorkspace, TheStudentListIsMadeOffTheUiThreadWithoutSayingNoneWereFound)
{
    WhatsappWorld world;
    world.window.resize(1400, 820);
    world.navigator->setHome(new QWidget);
    // Both lists are there before the pool is blocked, so the folding and ordering of the names is
    // the work still to be done when the dialog opens.
    ASSERT_TRUE(waitUntil(
        [&] { return world.scope->studentsProvider().hasData() && world.scope->schoolsProvider().hasData(); }));
    // Every thread of our pool held until the dialog has been looked at (and let go whatever
    // happens). The dialog still opens and paints: Qt's painting has a pool of its own.
    QThreadPool *pool = workPool();
    auto gate = std::make_shared<QSemaphore>();
    // Each job reports here once it is running, so the test can tell an occupied thread from a job
    // that is still in the queue.
    auto started = std::make_shared<QSemaphore>();
    const int threads = pool->maxThreadCount();
    // A failed ASSERT leaves the test early, and without this guard the pool's threads would stay
    // blocked for the tests after it. It is declared after the world, so it runs before the world
    // is destroyed. When the test passes, the gate is released twice, which leaves unused permits
    // and nothing else.
    const auto letGo = qScopeGuard([gate, threads] { gate->release(threads); });
    for (int i = 0; i < threads; ++i)
        pool->start([gate, started] {
            started->release();
            gate->acquire();
        });
    // Waits up to ten seconds for all the threads to report. Opening the dialog earlier could
    // leave a free thread to make the rows.
    ASSERT_TRUE(started->tryAcquire(threads, 10'000));

    auto dialog = showWhatsappWorkspace(world.navigator);
    QListView *list = nullptr;
    // The list has to be visible while it is still empty, so this looks it up directly instead of
    // waiting for a number of rows.
    ASSERT_TRUE(waitUntil([&] {
        list = world.window.findChild<QListView *>(QStringLiteral("whatsapp-students"));
        return list && list->isVisible();
    }));
    drainEvents();
    EXPECT_EQ(list->model()->rowCount(), 0);
    const auto notFoundShown = [&] {
        const auto labels = world.window.findChildren<QLabel *>();
        return std::any_of(labels.begin(), labels.end(), [](const QLabel *label) {
            return label->isVisible() && label->text() == QStringLiteral("Öğrenci bulunamadı.");
        });
    };
    EXPECT_FALSE(notFoundShown());

    // One permit for each blocked job. The rows can now be made, and the single student of the
    // world appears.
    gate->release(threads);
    ASSERT_TRUE(waitUntil([&] { return list->model()->rowCount() == 1; }));
    EXPECT_TRUE(list->isVisible());
    EXPECT_FALSE(notFoundShown());
    world.navigator->popUntilFirst();
    drainEvents();
}

TEST(WhatsappWorkspace, ChoosingAStudentByKeyKeepsTheFocusInTheList)
{
    WhatsappWorld world;
    world.window.resize(1400, 820);
    world.navigator->setHome(new QWidget);
    world.window.activateWindow();
    // Qt gives no focus widget while the application has no active window, so the focus checks
    // below need the window to be active first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&world.window));
    auto dialog = showWhatsappWorkspace(world.navigator);
    QListView *list = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (list = shownStudentList(world, 1)); }));
    list->setFocus(Qt::TabFocusReason);
    // Return acts on the current row, so there has to be one; setting it does not yet open the
    // conversation.
    list->setCurrentIndex(list->model()->index(0, 0));
    ASSERT_EQ(QApplication::focusWidget(), list);
    // The list column stays where it is while the conversation is made for the choice and
    // again as the student's streams come: moved out and back, it was styled and measured anew.
    ParentChanges moves;
    // The filter is set on the list's parent, because the column moves as a whole. A move of the
    // column sends no ParentChange to the list inside it.
    QWidget *column = list->parentWidget();
    column->installEventFilter(&moves);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return world.window.findChild<WhatsappMessageEditor *>() != nullptr; }));
    // The student's streams can still deliver after the editor first appears; their rebuilds must
    // run before the moves are counted.
    drainEvents();
    EXPECT_EQ(moves.count, 0);
    EXPECT_TRUE(list->isVisible());
    // A second Return must not land on the workspace's close button.
    QWidget *focus = QApplication::focusWidget();
    EXPECT_EQ(focus, list) << (focus ? focus->objectName().toStdString() + " " + focus->metaObject()->className()
                                     : std::string("nothing"));
    world.navigator->popUntilFirst();
    drainEvents();
}

// On a narrow window the list gives way to the conversation: it is set aside once, and the
// conversation made again as the student's streams come leaves it where it is.
TEST(WhatsappWorkspace, OnANarrowWindowTheListIsSetAsideOnce)
{
    WhatsappWorld world;
    world.window.resize(900, 760);
    world.navigator->setHome(new QWidget);
    auto dialog = showWhatsappWorkspace(world.navigator);
    QListView *list = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (list = shownStudentList(world, 1)); }));
    ParentChanges moves;
    // The counter is attached before the choice is made, so the one move that sets the list aside
    // is included.
    list->parentWidget()->installEventFilter(&moves);
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::keyClick(list, Qt::Key_Return);
    // The editor must be visible, not just present, because on this width it takes the place of
    // the list.
    ASSERT_TRUE(waitUntil([&] {
        auto *editor = world.window.findChild<WhatsappMessageEditor *>();
        return editor && editor->isVisible();
    }));
    drainEvents();
    EXPECT_FALSE(list->isVisible());
    // One move and no more: 0 would mean the list was not set aside, and 2 or above that a later
    // rebuild moved it again.
    EXPECT_EQ(moves.count, 1);
    world.navigator->popUntilFirst();
    drainEvents();
}

TEST(WhatsappWorkspace, ScreenshotsOfBothFrames)
{
    // No image is compared here. The test saves pictures of the dialog in two widths and of the
    // embedded frame, and its checks are limited to the editor being there before each dialog
    // picture.
    WhatsappWorld world;
    world.window.resize(1400, 820);
    world.navigator->setHome(new QWidget);
    auto dialog = showWhatsappWorkspace(world.navigator, world.studentId);
    ASSERT_TRUE(waitUntil([&] { return world.window.findChild<WhatsappMessageEditor *>() != nullptr; }));
    drainEvents();
    saveScreenshot(world.window, QStringLiteral("whatsapp-dialog-wide"));
    world.window.resize(700, 760);
    drainEvents();
    ASSERT_TRUE(waitUntil([&] { return world.window.findChild<WhatsappMessageEditor *>() != nullptr; }));
    saveScreenshot(world.window, QStringLiteral("whatsapp-dialog-narrow"));
    // The dialog is closed before embed() puts the workspace in as the home page, so the last
    // picture shows the embedded frame without a dialog over it.
    world.navigator->popUntilFirst();
    drainEvents();

    world.window.resize(1000, 760);
    world.embed();
    drainEvents();
    saveScreenshot(world.window, QStringLiteral("whatsapp-embedded"));
}

} // namespace
// Runs the shared dialog test once for each entry of the table, with dialogCaseName giving the
// name of each run. It stands outside the unnamed namespace but can still use the table, which
// belongs to the same source file.
INSTANTIATE_TEST_SUITE_P(Whatsapp, DialogReadingTest, ::testing::ValuesIn(kWhatsappDialogs), dialogCaseName);

} // namespace kav::test::students
