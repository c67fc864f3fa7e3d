/*
 * Drives the synchronisation log from the user's side and checks what it leaves behind. Each test
 * builds a fresh SyncLogEnv, signs a user in and fills the outbox; the page lists those events, a
 * tap opens the decision dialog, and the button chosen there changes the database, may start a
 * push and ends in a snack bar message. The results are read from the widgets, from the outbox and
 * resolutions in the database, and from the pushes the test server recorded. Page and dialogs work
 * through the event loop, so a step that depends on an earlier one first waits for it with
 * waitUntil or waitForTop.
 */
#include "features/sync/sync_activity_page.h"

#include "core/support/time_util.h"
#include "core/widgets/snack_bar.h"
#include "features/sync/sync_log_model.h"

#include "core/widgets/tab_walk.h"
#include "sync_log_test_env.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;

namespace {

// Shown once a choice has been stored. The tests wait for this exact text, so a change of the
// page's wording shows up as a wait that times out.
const QString kSaved = QStringLiteral("Tercihiniz kaydedildi. İşlem durumunu günlükten kontrol edebilirsiniz.");

// Finds the single event of a type. The result refers into the vector passed in, so a caller that
// passes a temporary has to copy the field it wants within the same statement, as the callers here
// do with the id.
const db::OutboxEvent &only(const std::vector<db::OutboxEvent> &events, const QString &type)
{
    // Null doubles as "not seen yet", which lets the loop notice a second match.
    const db::OutboxEvent *found = nullptr;
    for (const auto &event : events)
        if (event.eventType == type) {
            // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
            // With duplicates the test is marked as failed and the last match is returned.
            EXPECT_EQ(found, nullptr) << type.toStdString();
            found = &event;
        }
    // There is nothing to refer to, so the helper throws; GoogleTest turns the exception into a
    // failure of the running test.
    if (!found)
        throw std::runtime_error("no such event");
    return *found;
}

// A profession that the signed-in user created and the stand-in refused with the reason.
QString refusedProfession(SyncLogEnv &env, const std::string &reason)
{
    // The refusal has to be in place before synchronize(), since that call makes the push it
    // should hit.
    env.refuse("profession.created", reason);
    env.createProfession(QStringLiteral("Mühendis"));
    env.synchronize();
    // Works for one profession per environment: a second one in the outbox would trip the
    // duplicate check in only().
    return only(env.outbox(), QStringLiteral("profession.created")).id;
}

// page() is null while a dialog covers the log, so the empty string lets waitUntil poll this
// before the dialog has closed.
QString snackText(SyncLogEnv &env)
{
    return env.page() ? env.page()->snackBar()->text() : QString();
}

// The marker keeps a missing label apart from a label that exists and is empty.
QString labelText(SyncLogEnv &env, const QString &name)
{
    auto *label = env.topChild<QLabel>(name);
    return label ? label->text() : QStringLiteral("<none>");
}

// A pushed event of the stand-in's log by id, or null.
Json pushedEvent(SyncLogEnv &env, const QString &id)
{
    // The loops do not stop at a match, so for an event that was sent several times this ends up
    // as the copy from the last push. It stays null without a match, which is why callers check
    // is_object() before they read fields.
    Json found;
    for (const Json &push : env.pushes())
        for (const Json &event : push["events"])
            if (event["id"] == toStd(id))
                found = event;
    return found;
}

} // namespace

// The log is opened while both changes are still waiting and has to follow the synchronisation
// live, without being opened again. One push carries an accepted and a refused event, so both
// outcomes are seen side by side.
TEST(SyncActivityPageTest, RefusedEventsShowTheServerReasonWhileASyncRuns)
{
    SyncLogEnv env;
    env.signInStaff();
    env.refuse("profession.created", "Meslek listesi sunucuda kilitli.");
    env.createSchool(QStringLiteral("Atatürk Lisesi"));
    env.createProfession(QStringLiteral("Mühendis"));
    // The ids are taken here because they stay the same through the synchronisation, while titles
    // change; the rows are looked up by id from now on.
    const auto events = env.outbox();
    const QString school = only(events, QStringLiteral("school.created")).id;
    const QString profession = only(events, QStringLiteral("profession.created")).id;

    SyncActivityPage *page = env.openLog();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->model()->rowCount(), 2);
    // Newest first.
    EXPECT_EQ(env.rowOf(profession), 0);
    EXPECT_EQ(env.titleOf(school), QStringLiteral("school.created • Bekliyor"));

    // A synchronisation started elsewhere (the shell's timer): the open log follows it.
    env.synchronize();
    // The database is up to date when synchronize() returns, but the list refreshes through the
    // event loop, so the new titles are awaited.
    ASSERT_TRUE(waitUntil([&] { return env.titleOf(school) == QStringLiteral("school.created • Eşitlendi"); }));
    ASSERT_TRUE(
        waitUntil([&] { return env.titleOf(profession) == QStringLiteral("profession.created • İnceleme Gerekli"); }));
    const SyncLogEntry &refused = page->model()->entryAt(env.rowOf(profession));
    // The line break in the expected text proves that the reason fills a line of its own below the
    // time.
    EXPECT_TRUE(refused.subtitle().endsWith(QStringLiteral("\nMeslek listesi sunucuda kilitli.")));
    EXPECT_TRUE(refused.showsError());
    // Refused by the push that delivered the school, and once more by the repeated push.
    EXPECT_EQ(refused.event.attemptCount, 2);

    // The delivered event offers nothing but closing.
    env.tap(school);
    ASSERT_TRUE(env.waitForTop(QStringLiteral("sync-decision-dialog")));
    EXPECT_EQ(env.topButtons(), QStringList({QStringLiteral("sync-decision-close")}));
    EXPECT_EQ(labelText(env, QStringLiteral("sync-decision-error")), QStringLiteral("İşlem henüz gönderilmedi."));
    env.click(env.topChild(QStringLiteral("sync-decision-close")));
    // The page counts as present again only when the dialog is gone, so this wait is the check
    // that closing worked.
    ASSERT_TRUE(waitUntil([&] { return env.page() != nullptr; }));
}

// Keeping the local version does not send the refused event again. That event is closed as
// keep_local and a copy with a new id takes its place, so the outbox grows from one event to two.
TEST(SyncActivityPageTest, KeepLocalResendsACopyOnTopOfTheServerRevision)
{
    SyncLogEnv env;
    env.signInStaff();
    const QString refused = refusedProfession(env, "Meslek listesi sunucuda kilitli.");
    // Counted after the refused push, so any increase later comes from the page.
    const auto pushesBefore = env.pushes().size();

    env.openLog();
    env.tap(refused);
    ASSERT_TRUE(env.waitForTop(QStringLiteral("sync-decision-dialog")));
    // No server history: keep local only.
    EXPECT_EQ(env.topButtons(),
              QStringList({QStringLiteral("sync-decision-close"), QStringLiteral("sync-decision-local")}));
    EXPECT_EQ(labelText(env, QStringLiteral("sync-decision-error")),
              QStringLiteral("Meslek listesi sunucuda kilitli."));
    // The payload is shown as indented JSON, hence the blank after the colon.
    EXPECT_TRUE(labelText(env, QStringLiteral("sync-decision-local-payload"))
                    .contains(QStringLiteral("\"name\": \"Mühendis\"")));

    env.refuse("");
    env.click(env.topChild(QStringLiteral("sync-decision-local")));
    ASSERT_TRUE(waitUntil([&] { return snackText(env) == kSaved; }));
    // By the time the message is up, the page must accept taps again.
    EXPECT_FALSE(env.page()->isBusy());

    EXPECT_EQ(env.resolution(refused), QStringLiteral("keep_local"));
    const auto events = env.outbox();
    ASSERT_EQ(events.size(), 2u);
    // The outbox lists the original first and the copy second, the reverse of the log, where the
    // copy is expected in row 0 further down.
    const db::OutboxEvent &copy = events[1];
    EXPECT_EQ(copy.eventType, QStringLiteral("profession.created"));
    EXPECT_TRUE(copy.deliveredAt.has_value());
    // The page started the synchronisation itself and the copy went out.
    EXPECT_GT(env.pushes().size(), pushesBefore);
    // Searched by the id of the copy, so the earlier push of the original cannot satisfy this
    // check.
    const Json pushed = pushedEvent(env, copy.id);
    ASSERT_TRUE(pushed.is_object());
    // The server refused the creation and has no revision of this record, so the copy builds on
    // revision 0.
    EXPECT_EQ(pushed["payload"]["_base_revision"], 0);
    // The recovery block belongs to a change taken over from another user; a user's own copy must
    // go out without it.
    EXPECT_FALSE(pushed.contains("recovery"));

    ASSERT_TRUE(waitUntil([&] { return env.titleOf(copy.id) == QStringLiteral("profession.created • Eşitlendi"); }));
    EXPECT_EQ(env.rowOf(copy.id), 0);
    EXPECT_EQ(env.titleOf(refused), QStringLiteral("profession.created • Çözümlendi"));
    // A resolved entry does not open.
    env.tap(refused);
    // Nothing is expected to happen, so there is no condition to wait for. Running the event loop
    // gives a wrongly opened dialog the chance to appear before the check.
    drainEvents(10);
    EXPECT_EQ(env.top(), env.page());
}

// The counterpart of keeping the local version: the refused change is closed without a copy, and
// the server event that was held back is now written to the table.
TEST(SyncActivityPageTest, UseServerClosesTheChangeAndAppliesTheServerHistory)
{
    SyncLogEnv env;
    env.signInStaff();
    env.refuse("school.created", "Bu okul sunucuda başka adla kayıtlı.");
    // The id is needed to aim the server event below at this same record; with another id it would
    // not become the history of the refused change.
    const QString schoolId = env.createSchool(QStringLiteral("Yerel Lisesi"));
    env.synchronize();
    const QString refused = only(env.outbox(), QStringLiteral("school.created")).id;
    // The server's own change of the record arrived with a pull: kept, held back from the table.
    const Json serverEvent = {{"id", "srv-okul-1"},
                              {"aggregate_type", "school"},
                              {"aggregate_id", toStd(schoolId)},
                              {"event_type", "school.updated"},
                              {"payload", {{"name", "Sunucu Lisesi"}, {"_revision", 3}}},
                              {"occurred_at", "2026-01-02T08:00:00.000Z"}};
    await(env.database().applyRemoteEvents(Json::array({serverEvent})));
    // Reads the table anew on each call, so the same lambda serves before and after the choice.
    auto schoolName = [&] {
        return await(env.database().executor().run([schoolId](db::Connection &c) {
            // A missing row gives an empty string, so a deleted school fails the comparison
            // instead of ending the read with an error.
            const auto name = c.scalar(QStringLiteral("SELECT name FROM schools WHERE id = ?"), {schoolId});
            return name ? db::FieldReader<QString>::read(*name) : QString();
        }));
    };
    // Guards the premise. Had the pull already overwritten the name, the final check would pass
    // without the choice having done anything.
    ASSERT_EQ(schoolName(), QStringLiteral("Yerel Lisesi"));
    const auto pushesBefore = env.pushes().size();

    env.openLog();
    env.tap(refused);
    ASSERT_TRUE(env.waitForTop(QStringLiteral("sync-decision-dialog")));
    // The stored server event is what adds the server button; without such history the dialog
    // offers only closing and keeping the local version.
    EXPECT_EQ(env.topButtons(),
              QStringList({QStringLiteral("sync-decision-close"), QStringLiteral("sync-decision-server"),
                           QStringLiteral("sync-decision-local")}));
    EXPECT_TRUE(labelText(env, QStringLiteral("sync-decision-server-payload"))
                    .contains(QStringLiteral("\"name\": \"Sunucu Lisesi\"")));
    env.click(env.topChild(QStringLiteral("sync-decision-server")));
    ASSERT_TRUE(waitUntil([&] { return snackText(env) == kSaved; }));

    EXPECT_EQ(env.resolution(refused), QStringLiteral("use_server"));
    EXPECT_EQ(schoolName(), QStringLiteral("Sunucu Lisesi"));
    // Still the one original event: unlike keep_local, this choice adds no copy.
    EXPECT_EQ(env.outbox().size(), 1u);
    // Using the server's version sends nothing.
    EXPECT_EQ(env.pushes().size(), pushesBefore);
    ASSERT_TRUE(waitUntil([&] { return env.titleOf(refused) == QStringLiteral("school.created • Çözümlendi"); }));
}

// Follows one event through the whole take-over: left behind by a staff member, found by a
// superadmin, approved with a reason, pushed with that approval, refused, and then opened once
// more as an ordinary change.
TEST(SyncActivityPageTest, SuperadminTakesAnotherUsersChangeOverWithAReasonOfTenCharacters)
{
    SyncLogEnv env;
    env.addUser("yonetici@example.com", "superadmin", {});
    // Kept for the end, where the push has to name the staff member as the original actor.
    const QString staffId = env.signInStaff();
    env.createSchool(QStringLiteral("Fen Lisesi"));
    const QString left = only(env.outbox(), QStringLiteral("school.created")).id;
    // Another user signs in on this computer; the staff member's change was never sent.
    env.signIn("yonetici@example.com");
    // The refusal keeps the event open after the take-over. A delivered event would offer closing
    // only, and the last part of the test could not see the ordinary choices.
    env.refuse("school.created", "Sunucu incelemesi bekleniyor.");

    env.openLog();
    ASSERT_EQ(env.rowOf(left), 0);
    env.tap(left);
    ASSERT_TRUE(env.waitForTop(QStringLiteral("sync-decision-dialog")));
    // Neither version can be chosen yet: until the take-over is approved, another user's change
    // offers no other decision.
    EXPECT_EQ(env.topButtons(),
              QStringList({QStringLiteral("sync-decision-close"), QStringLiteral("sync-decision-recover")}));
    EXPECT_TRUE(
        labelText(env, QStringLiteral("sync-decision-explanation")).startsWith(QStringLiteral("Bu işlem başka")));
    env.click(env.topChild(QStringLiteral("sync-decision-recover")));
    ASSERT_TRUE(env.waitForTop(QStringLiteral("sync-takeover-dialog")));

    auto *field = env.topChild<QPlainTextEdit>(QStringLiteral("sync-takeover-reason"));
    ASSERT_NE(field, nullptr);
    // The dialog opens on the reason: what is typed first goes there, a blank cancels nothing.
    ASSERT_EQ(field->window()->focusWidget(), field);
    // The key goes to whatever has the focus, as it would from the keyboard. Space presses a
    // focused button, so with the focus on the cancel button the dialog would close here.
    QTest::keyClick(field->window()->focusWidget(), Qt::Key_Space);
    drainEvents(3);
    ASSERT_EQ(env.top()->objectName(), QStringLiteral("sync-takeover-dialog"));
    EXPECT_EQ(field->toPlainText(), QStringLiteral(" "));
    // With its blanks the text is longer than ten characters, but trimmed it is "dokuzharf" with
    // nine letters. A check of the untrimmed length would let it through.
    typeText(field, QStringLiteral(" dokuzharf  "));
    env.click(env.topChild(QStringLiteral("sync-takeover-confirm")));
    drainEvents(5);
    auto *error = env.topChild<QLabel>(QStringLiteral("sync-takeover-error"));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisible());
    // isVisible() is also true for a label that is clipped or covered; a visible region that is
    // not empty shows that some of it can be seen.
    EXPECT_FALSE(error->visibleRegion().isEmpty());
    EXPECT_EQ(error->text(), QStringLiteral("En az 10 karakter açıklama yazın."));
    EXPECT_EQ(env.top()->objectName(), QStringLiteral("sync-takeover-dialog"));
    env.saveScreenshot(QStringLiteral("takeover-reason-refused.png"));
    // The refused reason must not have reached the database either.
    EXPECT_FALSE(await(env.database().recoveryApproval(left)).has_value());

    field->clear();
    // Exactly ten characters once the outer blanks are gone, the blank between the words included,
    // so this is the shortest reason that passes.
    typeText(field, QStringLiteral(" Şube onayı "));
    env.click(env.topChild(QStringLiteral("sync-takeover-confirm")));
    ASSERT_TRUE(waitUntil([&] { return snackText(env) == kSaved; }));

    // The approval went out with the push that the page started.
    const Json pushed = pushedEvent(env, left);
    ASSERT_TRUE(pushed.is_object());
    ASSERT_TRUE(pushed.contains("recovery"));
    // The reason travels trimmed, without the blanks typed around it.
    EXPECT_EQ(pushed["recovery"]["reason"], "Şube onayı");
    EXPECT_EQ(pushed["recovery"]["original_actor_id"], toStd(staffId));
    // The source is the event's own id: a take-over sends the original event, whereas keeping the
    // local version sends a copy.
    EXPECT_EQ(pushed["recovery"]["source_event_id"], toStd(left));
    ASSERT_TRUE(waitUntil([&] { return env.titleOf(left) == QStringLiteral("school.created • İnceleme Gerekli"); }));

    // Approved once: the same event now offers the ordinary decisions.
    env.tap(left);
    ASSERT_TRUE(env.waitForTop(QStringLiteral("sync-decision-dialog")));
    // There is no server button, because the server has no history for this school.
    EXPECT_EQ(env.topButtons(),
              QStringList({QStringLiteral("sync-decision-close"), QStringLiteral("sync-decision-local")}));
    EXPECT_TRUE(labelText(env, QStringLiteral("sync-decision-explanation")).startsWith(QStringLiteral("Seçiminiz")));
}

// Cancels at the last possible step, with a valid reason already typed, and then looks for traces
// in the approval, the pushes and the snack bar.
TEST(SyncActivityPageTest, ACancelledTakeOverChangesNothing)
{
    SyncLogEnv env;
    env.addUser("yonetici@example.com", "superadmin", {});
    env.signInStaff();
    env.createSchool(QStringLiteral("Fen Lisesi"));
    const QString left = only(env.outbox(), QStringLiteral("school.created")).id;
    env.signIn("yonetici@example.com");
    // Taken after both sign-ins, so the comparison covers just what happens in the log.
    const auto pushesBefore = env.pushes().size();

    env.openLog();
    env.tap(left);
    ASSERT_TRUE(env.waitForTop(QStringLiteral("sync-decision-dialog")));
    env.click(env.topChild(QStringLiteral("sync-decision-recover")));
    ASSERT_TRUE(env.waitForTop(QStringLiteral("sync-takeover-dialog")));
    // Long enough to be accepted with its 18 characters, so it is the cancel button and not the
    // length check that keeps it from being stored.
    typeText(env.topChild<QPlainTextEdit>(QStringLiteral("sync-takeover-reason")),
             QStringLiteral("Şube onayı verildi"));
    env.click(env.topChild(QStringLiteral("sync-takeover-cancel")));
    ASSERT_TRUE(waitUntil([&] { return env.page() != nullptr; }));
    // Gives a push or a message started by mistake the time to show up.
    drainEvents(10);
    EXPECT_FALSE(await(env.database().recoveryApproval(left)).has_value());
    EXPECT_EQ(env.pushes().size(), pushesBefore);
    EXPECT_TRUE(snackText(env).isEmpty());
}

// Two staff members use the same computer. Both events are in the one local outbox, and the log
// has to filter out the one that is not the reader's own.
TEST(SyncActivityPageTest, AStaffMemberNeverSeesTheTakeOver)
{
    SyncLogEnv env;
    env.signInStaff("diger@example.com");
    env.createSchool(QStringLiteral("Başkasının Okulu"));
    const QString others = only(env.outbox(), QStringLiteral("school.created")).id;
    env.signInStaff("kullanici@example.com");
    // The helper looks for a profession, so the school left by the first user does not disturb it.
    const QString own = refusedProfession(env, "Reddedildi.");

    env.openLog();
    // Another user's pending change is not listed at all.
    EXPECT_EQ(env.rowOf(others), -1);
    EXPECT_EQ(env.page()->model()->rowCount(), 1);
    env.tap(own);
    ASSERT_TRUE(env.waitForTop(QStringLiteral("sync-decision-dialog")));
    EXPECT_EQ(env.topChild(QStringLiteral("sync-decision-recover")), nullptr);
    EXPECT_EQ(env.topButtons(),
              QStringList({QStringLiteral("sync-decision-close"), QStringLiteral("sync-decision-local")}));
    EXPECT_TRUE(labelText(env, QStringLiteral("sync-decision-explanation")).startsWith(QStringLiteral("Seçiminiz")));
}

// Only what has the focus reads as focused: when Tab or Shift+Tab leaves the list for "Geri",
// no entry does; back in the list, the entry it left does again.
TEST(SyncActivityPageTest, AnEntryReadsAsFocusedOnlyWhileTheListHasTheFocus)
{
    SyncLogEnv env;
    env.signInStaff();
    env.createSchool(QStringLiteral("Atatürk Lisesi"));
    env.createProfession(QStringLiteral("Mühendis"));
    SyncActivityPage *page = env.openLog();
    ASSERT_NE(page, nullptr);
    // Qt reports a focus widget only for an active window, so without this the focus checks below
    // would compare with null.
    env.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(env.window.get()));
    auto *back = page->findChild<QToolButton *>(QStringLiteral("sync-activity-back"));
    ASSERT_TRUE(back);
    SyncLogView *list = page->list();
    list->setFocus(Qt::TabFocusReason);
    // Moves by keyboard, so that the list has a current entry to remember.
    QTest::keyClick(list, Qt::Key_Down);
    drainEvents(2);
    const QModelIndex entry = list->currentIndex();
    ASSERT_TRUE(entry.isValid());
    EXPECT_EQ(focusedItemsInside(list), 1);
    // The focus chain is a ring, and "Geri" is the next stop from the list in both directions.
    // That is why both keys are expected to land on the same button.
    for (Qt::Key key : {Qt::Key_Backtab, Qt::Key_Tab}) {
        SCOPED_TRACE(key == Qt::Key_Tab ? "Tab" : "Shift+Tab");
        QTest::keyClick(QApplication::focusWidget(), key);
        drainEvents(2);
        ASSERT_EQ(QApplication::focusWidget(), back);
        EXPECT_EQ(focusedItemsInside(list), 0);
        // The opposite key goes back the way the focus came.
        QTest::keyClick(back, key == Qt::Key_Tab ? Qt::Key_Backtab : Qt::Key_Tab);
        drainEvents(2);
        ASSERT_EQ(QApplication::focusWidget(), list);
        // Losing the focus must not clear the current entry; only its focused state comes and
        // goes.
        EXPECT_EQ(list->currentIndex(), entry);
        EXPECT_EQ(focusedItemsInside(list), 1);
    }
}

// The button for older entries is enabled while the rows fill the limit. 99 rows stay below 100,
// so it is off; 100 and 150 fill it, so it is on. One click raises the limit to 200, which neither
// fills, and the button goes off again.
TEST(SyncActivityPageTest, OlderEntriesComeInStepsOfAHundred)
{
    const struct {
        int events;
        bool enabledAtFirst;
    } cases[] = {{99, false}, {100, true}, {150, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.events);
        SyncLogEnv env;
        const QString userId = env.signInStaff();
        // Writes the rows directly and in one transaction instead of creating schools one by one.
        // The connection parameter hides the case variable of the same name, so the count is
        // captured as n.
        await(env.database().executor().run([userId, n = c.events](db::Connection &c) {
            db::Transaction tx(c);
            for (int i = 0; i < n; ++i) {
                // The actor id marks the row as the signed-in user's own, since a staff member
                // does not see other users' pending changes.
                const QString payload = QStringLiteral(R"({"name":"Okul %1","_actor_id":"%2"})").arg(i).arg(userId);
                // Ids are padded to four digits, so 7 becomes "ev-0007", and the times lie one
                // second apart. The order is therefore unambiguous: the highest number is the
                // newest.
                db::OutboxEventsTable().insert(
                    c, db::OutboxEventsCompanion::insert(QStringLiteral("ev-%1").arg(i, 4, 10, QLatin1Char('0')),
                                                         QStringLiteral("school"), QStringLiteral("okul-%1").arg(i),
                                                         QStringLiteral("school.created"), payload,
                                                         QDateTime::fromSecsSinceEpoch(1767225600 + i, Qt::UTC)));
            }
            tx.commit();
        }));
        SyncActivityPage *page = env.openLog();
        EXPECT_EQ(page->model()->rowCount(), std::min(c.events, 100));
        EXPECT_EQ(page->moreButton()->isEnabled(), c.enabledAtFirst);
        if (!c.enabledAtFirst)
            continue;
        env.click(page->moreButton());
        EXPECT_EQ(page->limit(), 200);
        // Both conditions are needed. With 100 events the row count is right before the reload has
        // even happened, and just the button shows that the larger limit was applied.
        ASSERT_TRUE(
            waitUntil([&] { return page->model()->rowCount() == c.events && !page->moreButton()->isEnabled(); }));
        // The newest stays on top, the oldest came in at the bottom.
        EXPECT_EQ(page->model()->entryAt(0).event.id,
                  QStringLiteral("ev-%1").arg(c.events - 1, 4, 10, QLatin1Char('0')));
        // With 150 events the first step ended at "ev-0050"; the second one brings the rest down
        // to "ev-0000".
        EXPECT_EQ(page->model()->entryAt(c.events - 1).event.id, QStringLiteral("ev-0000"));
    }
}

// A choice is held in progress by a slow push, and a second entry is tapped meanwhile. The page
// has to ignore that tap and accept entries again afterwards.
TEST(SyncActivityPageTest, NoEntryOpensWhileAChoiceIsCarriedOut)
{
    SyncLogEnv env;
    env.signInStaff();
    env.refuse("profession.created", "Reddedildi.");
    env.createProfession(QStringLiteral("Mühendis"));
    env.createProfession(QStringLiteral("Hemşire"));
    env.synchronize();
    const auto events = env.outbox();
    env.openLog();

    devserver::Fault slow;
    // Long enough to observe the busy state. The fault covers a single push and is set after
    // synchronize(), which would otherwise use it up.
    slow.delayMs = 1500;
    slow.times = 1;
    env.server->setFault("POST", "/kv/api/v1/sync/push", slow);
    env.tap(events[0].id);
    ASSERT_TRUE(env.waitForTop(QStringLiteral("sync-decision-dialog")));
    env.click(env.topChild(QStringLiteral("sync-decision-local")));
    // The page is null until the dialog has closed, so it is tested before isBusy() is asked.
    ASSERT_TRUE(waitUntil([&] { return env.page() && env.page()->isBusy(); }));
    env.tap(events[1].id);
    drainEvents(10);
    EXPECT_EQ(env.top(), env.page());
    EXPECT_FALSE(env.page()->model()->isTappable(env.rowOf(events[1].id)));
    ASSERT_TRUE(waitUntil([&] { return !env.page()->isBusy(); }));
    // The refusal is still in force for the copy, yet the message is the same: it confirms that
    // the choice was stored, not that the server accepted the change.
    EXPECT_EQ(snackText(env), kSaved);
    EXPECT_TRUE(env.page()->model()->isTappable(env.rowOf(events[1].id)));
}

// The dialog works with what it read when it opened, so a decision made in between must be caught
// by the store and not by the dialog.
TEST(SyncActivityPageTest, AFailedChoiceIsReportedAndChangesNothing)
{
    SyncLogEnv env;
    env.signInStaff();
    const QString refused = refusedProfession(env, "Reddedildi.");
    env.openLog();
    env.tap(refused);
    ASSERT_TRUE(env.waitForTop(QStringLiteral("sync-decision-dialog")));
    // Decided elsewhere while the dialog was open: the store refuses the second decision.
    await(env.database().resolveSyncConflict(env.outbox().front(), false));
    env.click(env.topChild(QStringLiteral("sync-decision-local")));
    ASSERT_TRUE(waitUntil([&] { return snackText(env).startsWith(QStringLiteral("İşlem tamamlanamadı: ")); }));
    EXPECT_TRUE(snackText(env).endsWith(
        QStringLiteral("Bu bekleyen işlem farklı bir kullanıcıya ait veya zaten çözümlenmiş.")));
    // The first decision stands and no copy has been added to the outbox.
    EXPECT_EQ(env.resolution(refused), QStringLiteral("use_server"));
    EXPECT_EQ(env.outbox().size(), 1u);
    // The busy state has to end on the failure path as well, or no entry could be opened any more.
    EXPECT_FALSE(env.page()->isBusy());
}

// Takes the table away under an open log, so the error has to replace a list that was already
// showing.
TEST(SyncActivityPageTest, AnUnreadableLogShowsItsError)
{
    SyncLogEnv env;
    env.signInStaff();
    env.createSchool(QStringLiteral("Atatürk Lisesi"));
    SyncActivityPage *page = env.openLog();
    await(env.database().executor().run([](db::Connection &c) {
        c.execute(QStringLiteral("ALTER TABLE outbox_events RENAME TO outbox_events_kayip"));
    }));
    // Reports the table as changed, which makes the open log read again and meet the missing
    // table.
    env.database().notifyUpdates({QStringLiteral("outbox_events")});
    ASSERT_TRUE(waitUntil([&] { return page->body()->shown() == StreamViewBase::Shown::Error; }));
    EXPECT_TRUE(page->body()->errorLabel()->text().startsWith(QStringLiteral("Günlük okunamadı: ")));
    // The database's own message is passed on, and it names the table that could not be read.
    EXPECT_TRUE(page->body()->errorLabel()->text().contains(QStringLiteral("outbox_events")));
    EXPECT_FALSE(page->body()->retryButton()->isVisible());
}

// Mainly produces screenshots at two widths, with a long server reason that has to wrap and a
// photo card above the usual content.
TEST(SyncActivityPageTest, WideAndNarrowLogLookFinished)
{
    SyncLogEnv env;
    env.signInStaff();
    env.refuse("profession.created",
               "Meslek listesi sunucuda kilitli; yönetici onayı olmadan yeni meslek eklenemez. Lütfen merkez şube ile "
               "iletişime geçin veya kaydı sunucudaki adıyla kullanın.");
    env.createSchool(QStringLiteral("Atatürk Lisesi"));
    env.createSchool(QStringLiteral("Cumhuriyet Anadolu Lisesi"));
    env.synchronize();
    env.createProfession(QStringLiteral("Mühendis"));
    env.synchronize();
    // Created after the last synchronisation, so the log shows delivered, refused and waiting
    // entries together.
    env.createSchool(QStringLiteral("Fen Lisesi"));
    // A photo the last pull asked for and could not fetch yet.
    const Json photo = {{"id", "srv-foto-1"},
                        {"aggregate_type", "student"},
                        {"aggregate_id", "3f0e1c1a-0000-4000-8000-000000000001"},
                        {"event_type", "student.photo_updated"},
                        {"payload", {{"photo_key", "k1"}, {"photo_sha256", std::string(64, 'a')}}},
                        {"occurred_at", "2026-01-02T08:00:00.000Z"}};
    await(env.database().applyRemoteEvents(Json::array({photo})));

    SyncActivityPage *page = env.openLog(QSize(1100, 720));
    ASSERT_TRUE(page->photoCard()->isVisible());
    QStringList titles;
    for (const auto *label : page->photoCard()->findChildren<QLabel *>())
        titles << label->text();
    EXPECT_TRUE(titles.contains(QStringLiteral("1 fotoğraf aktarımı bekliyor")));
    env.saveScreenshot(QStringLiteral("log-wide.png"));

    const QString refused = only(env.outbox(), QStringLiteral("profession.created")).id;
    env.tap(refused);
    ASSERT_TRUE(env.waitForTop(QStringLiteral("sync-decision-dialog")));
    // Lets layout and painting settle before the picture is taken.
    drainEvents(5);
    env.saveScreenshot(QStringLiteral("decision-wide.png"));
    env.click(env.topChild(QStringLiteral("sync-decision-close")));
    ASSERT_TRUE(waitUntil([&] { return env.page() != nullptr; }));

    env.openLog(QSize(520, 720));
    env.saveScreenshot(QStringLiteral("log-narrow.png"));
    env.tap(refused);
    ASSERT_TRUE(env.waitForTop(QStringLiteral("sync-decision-dialog")));
    drainEvents(5);
    env.saveScreenshot(QStringLiteral("decision-narrow.png"));
}
