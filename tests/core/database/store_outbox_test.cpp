/*
 * Follows a change through the outbox, from being queued to being delivered: what the stored row
 * holds, who may queue it, which waiting events the signed-in user may push, and how deliveries
 * and failures are recorded. The tests sign a user in, queue through _queueEntityEvent inside a
 * transaction on the database worker, and compare the rows with what pendingEvents and the watches
 * give. The signed-in actor is state of the StoreDatabase that is used both when an event is
 * queued and when events are selected, so the order of signIn, clearActor and queuing decides the
 * result. With nobody signed in, a database in memory accepts changes that one on a file refuses.
 */
#include "store_test_support.h"

#include "contract_payloads.h"

#include "core/database/schema/outbox_tables.h"
#include "core/support/errors.h"
#include "core/support/text_util.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;

namespace {

// The ids of user-other and user-admin are also written out inside the SQL of a take-over test
// below, so a change here has to be made there too.
const QString kStaff = QStringLiteral("user-staff");
const QString kOther = QStringLiteral("user-other");
const QString kAdmin = QStringLiteral("user-admin");

// Queues one event in its own transaction, as a store operation would.
QCoro::Task<> queue(StoreDatabase &database, QString aggregateType, QString aggregateId, QString eventType,
                    Json payload, QDateTime at = nowUtc())
{
    // The actor is taken before the job goes to the worker and is copied into it with the other
    // arguments, so a later signIn does not change whom the event belongs to.
    const ActorSnapshot actor = database.actorSnapshot();
    co_await database.executor().run([=](db::Connection &c) {
        // _queueEntityEvent refuses to run without an open transaction, and the row is rolled back
        // if the commit below is not reached.
        db::Transaction tx(c);
        StoreDatabase::_queueEntityEvent(c, actor, aggregateId, aggregateType, eventType,
                                         withContractFields(aggregateType, eventType, payload), at);
        tx.commit();
    });
}

// Waits until the event is stored, so events get their insertion order from the order of the
// calls. A test that depends on the time of occurrence has to pass its own.
void queueNow(StoreDatabase &database, const QString &type, const QString &id, const QString &event, Json payload,
              QDateTime at = nowUtc())
{
    await(queue(database, type, id, event, std::move(payload), at));
}

// Sorted by rowid, which is the order of insertion and not of occurrence. The tests index into the
// result and take its last element as the event queued last.
std::vector<db::OutboxEvent> allEvents(StoreDatabase &database)
{
    return onWorker(database, [](db::Connection &c) {
        return db::OutboxEventsTable().select(c, QStringLiteral("ORDER BY rowid"));
    });
}

Json payloadOf(const db::OutboxEvent &event)
{
    return Json::parse(event.payloadJson.toStdString());
}

// Reads the newest event, so it has to be called right after the queueNow it is meant to check,
// and the outbox must not be empty.
qint64 lastBaseRevision(StoreDatabase &database)
{
    return payloadOf(allEvents(database).back())["_base_revision"];
}

Json studentPayload(const QString &studentId)
{
    return Json{{"student_id", toStd(studentId)}};
}

} // namespace

// Compares the stored JSON as text, because the order of the keys is part of what is checked: the
// keys of the caller keep their places, and empty text and numbers stay as given.
TEST(OutboxWriter, AppendsRowWithDefaultsAndBookkeepingKeysInOrder)
{
    auto database = memoryDatabase();
    const QString id = newUuid();
    // A fixed whole second, because the time is compared in stored seconds.
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1750000000, QTimeZone::utc());
    queueNow(*database, QStringLiteral("student"), id, QStringLiteral("student.updated"),
             Json{{"student_id", toStd(id)}, {"first_name", "Ayşe"}, {"last_name", ""}, {"n", 3}}, at);

    const auto events = allEvents(*database);
    ASSERT_EQ(events.size(), 1u);
    const auto &e = events[0];
    EXPECT_TRUE(isUuidText(e.id));
    EXPECT_EQ(e.aggregateType, QStringLiteral("student"));
    EXPECT_EQ(e.aggregateId, id);
    EXPECT_EQ(e.eventType, QStringLiteral("student.updated"));
    EXPECT_EQ(e.schemaVersion, 1);
    EXPECT_EQ(e.attemptCount, 0);
    EXPECT_FALSE(e.deliveredAt.has_value());
    EXPECT_FALSE(e.lastError.has_value());
    EXPECT_EQ(toStoredSeconds(e.occurredAt), 1750000000);
    // Nobody signed in: no _actor_id; the revision goes last.
    EXPECT_EQ(e.payloadJson, QStringLiteral("{\"student_id\":\"%1\",\"first_name\":\"Ayşe\",\"last_name\":\"\",\"n\":3,"
                                            "\"_base_revision\":0}")
                                 .arg(id));
}

TEST(OutboxWriter, ActorIdKeepsThePlaceTheOperationGaveIt)
{
    auto database = memoryDatabase();
    signIn(*database, kStaff, kRoleStaff, {kBranchA}, {QStringLiteral("student_edit")});
    const QString student = insertStudent(*database, kBranchA, QStringLiteral("Ali"), QStringLiteral("Kaya"));

    // The null under _actor_id only reserves a place: the id of the signed-in user has to appear
    // there, at the front, and not at the end.
    queueNow(
        *database, QStringLiteral("student"), student, QStringLiteral("student.updated"),
        Json{{"_actor_id", nullptr}, {"student_id", toStd(student)}, {"first_name", "Ali"}, {"last_name", "Kaya"}});
    // Here the payload brings its own _base_revision of 99. The value is replaced by 1, since the
    // event before it is still waiting, but the key keeps its second place. The actor id had no
    // place, so it goes last.
    queueNow(*database, QStringLiteral("student"), student, QStringLiteral("student.updated"),
             Json{{"student_id", toStd(student)},
                  {"_base_revision", 99},
                  {"x", true},
                  {"first_name", "Ali"},
                  {"last_name", "Kaya"}});

    const auto events = allEvents(*database);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payloadJson,
              QStringLiteral("{\"_actor_id\":\"user-staff\",\"student_id\":\"%1\",\"first_name\":\"Ali\","
                             "\"last_name\":\"Kaya\",\"_base_revision\":0}")
                  .arg(student));
    EXPECT_EQ(events[1].payloadJson,
              QStringLiteral("{\"student_id\":\"%1\",\"_base_revision\":1,\"x\":true,\"first_name\":\"Ali\","
                             "\"last_name\":\"Kaya\",\"_actor_id\":\"user-staff\"}")
                  .arg(student));
}

// The base revision is the last revision known from the server plus the number of the record's own
// events that still wait, leaving out resolved ones and photo changes. The steps below change one
// of these parts at a time, starting at 0 with nothing known and nothing waiting.
TEST(OutboxWriter, BaseRevisionCountsWaitingUnresolvedEventsOfTheAggregate)
{
    auto database = memoryDatabase();
    const QString student = insertStudent(*database, kBranchA, QStringLiteral("Ali"), QStringLiteral("Kaya"));
    const QString type = QStringLiteral("student");
    const QString updated = QStringLiteral("student.updated");

    queueNow(*database, type, student, updated, studentPayload(student));
    EXPECT_EQ(lastBaseRevision(*database), 0);
    queueNow(*database, type, student, updated, studentPayload(student));
    EXPECT_EQ(lastBaseRevision(*database), 1);

    const QString first = allEvents(*database)[0].id;
    const QString second = allEvents(*database)[1].id;
    // Delivering the first event with revision 7 makes 7 the known revision and leaves one event
    // waiting, so the next event is based on 7 + 1 = 8.
    await(database->markEventsDelivered({first}, 7));
    queueNow(*database, type, student, updated, studentPayload(student));
    EXPECT_EQ(lastBaseRevision(*database), 8) << "7 known, the second still waiting";

    // Another aggregate's events and a waiting photo change do not count; the
    // photo change itself gets a revision like any event.
    queueNow(*database, QStringLiteral("guardian"), newUuid(), QStringLiteral("guardian.updated"),
             studentPayload(student));
    // Two updates wait at this point, so the photo change itself gets 7 + 2 = 9. The update after
    // it gets 9 as well, because the photo change is not added to the count.
    queueNow(*database, type, student, QStringLiteral("student.photo_changed"),
             Json{{"student_id", toStd(student)}, {"local_path", "a.webp"}});
    EXPECT_EQ(lastBaseRevision(*database), 9);
    queueNow(*database, type, student, updated, studentPayload(student));
    EXPECT_EQ(lastBaseRevision(*database), 9) << "the waiting photo change is not counted";

    // Delivered or resolved events stop counting.
    const auto events = allEvents(*database);
    // No revision is passed here, so the known one stays at 7 while the second and third update
    // stop waiting.
    await(database->markEventsDelivered({second, events[2].id}));
    // Resolves the last update, the only other event that still counted. What remains waiting is
    // the guardian event and the photo change, so the next update is based on 7 alone.
    onWorker(*database, [id = events.back().id](db::Connection &c) {
        c.execute(QStringLiteral("INSERT INTO outbox_resolutions(event_id, action, resolved_at) VALUES (?, "
                                 "'keep_local', 0)"),
                  {id});
    });
    queueNow(*database, type, student, updated, studentPayload(student));
    EXPECT_EQ(lastBaseRevision(*database), 7);

    // The list of events was taken before the last update was queued, so its last element is still
    // the resolved one.
    const auto pending = await(database->pendingEvents());
    for (const auto &e : pending)
        EXPECT_NE(e.id, events.back().id) << "a resolved event is never pushed again";
}

namespace {
struct PermissionCase {
    // One row of the permission table. An empty expectedError means that the change must be
    // accepted and leave one event behind.
    const char *name;
    QStringList permissions;
    QString aggregateType;
    QString eventType;
    Json payload; // "@A" stands for a student of branch A
    QString expectedError;
};
} // namespace

TEST(OutboxWriter, ChoosesThePermissionAndBranchOfEachChange)
{
    // The two refusals have different texts, so a case shows whether the missing right or the
    // branch stopped the change.
    const QString denied = QStringLiteral("Bu işlem için yetkiniz yok.");
    const QString branchDenied = QStringLiteral("Bu şube için yetkiniz yok.");
    const std::string a = toStd(kBranchA);
    const std::string b = toStd(kBranchB);
    const QStringList edit{QStringLiteral("student_edit")};
    const QStringList create{QStringLiteral("student_create")};
    const QStringList del{QStringLiteral("student_delete")};
    const QStringList manage{QStringLiteral("manage_records")};
    // A refused case fails on one point: it either lacks the right on the user's own branch, or
    // has the right and lacks the branch. Creating a school or a profession passes with the edit
    // right or the create right, while changing a school or creating a service takes
    // manage_records. Restoring a student goes with the delete right. The table preference passes
    // with no right and no branch.
    const std::vector<PermissionCase> cases = {
        {"edit on own branch", edit, "enrollment", "enrollment.updated", Json{{"branch_id", a}}, {}},
        {"edit on other branch", edit, "payment", "payment.created", Json{{"branch_id", b}}, branchDenied},
        {"branch from the payload's student", edit, "guardian", "guardian.updated", Json{{"student_id", "@A"}}, {}},
        {"no branch at all", edit, "guardian", "guardian.updated", Json{{"x", 1}}, branchDenied},
        {"unknown student gives no branch", edit, "guardian", "guardian.created", Json{{"student_id", "nope"}},
         branchDenied},
        {"student update needs edit", create, "student", "student.updated", Json{{"branch_id", a}}, denied},
        {"registration needs create", edit, "student", "student.registered", Json{{"branch_id", a}}, denied},
        {"registration with create", create, "student", "student.registered", Json{{"branch_id", a}}, {}},
        {"delete needs delete", edit, "student", "student.deleted", Json{{"branch_id", a}}, denied},
        {"restore with delete", del, "student", "student.restored", Json{{"branch_id", a}}, {}},
        {"school creation with edit", edit, "school", "school.created", Json{{"branch_id", a}}, {}},
        {"profession creation with create", create, "profession", "profession.created", Json{{"branch_id", a}}, {}},
        {"school update needs manage", edit, "school", "school.updated", Json{{"branch_id", a}}, denied},
        {"service creation needs manage", create, "service", "service.created", Json{{"branch_id", a}}, denied},
        {"branch update with manage", manage, "branch", "branch.updated", Json{{"branch_id", a}}, {}},
        {"other aggregates need edit", create, "whatsapp_message", "whatsapp_message.recorded", Json{{"branch_id", a}},
         denied},
        {"table preference needs nothing",
         {},
         "user_table_preference",
         "user_table_preference.updated",
         Json{{"x", 1}},
         {}},
    };

    auto database = memoryDatabase();
    seedBranches(*database);
    const QString studentA = insertStudent(*database, kBranchA, QStringLiteral("Ali"), QStringLiteral("Kaya"));
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        // Signing in again replaces the rights of the case before, so the cases can share one
        // database.
        signIn(*database, kStaff, kRoleStaff, {kBranchA}, tc.permissions);
        Json payload = tc.payload;
        // The id of the student is made at run time, so the table can hold only a placeholder. The
        // key is looked for first because the index operator of a JSON object that is not const
        // would add a missing key as null and so change the payload under test.
        if (payload.contains("student_id") && payload["student_id"] == "@A")
            payload["student_id"] = toStd(studentA);
        // Counting around the call shows that a refusal leaves no row behind, beyond the fact that
        // it reports an error.
        const qint64 before = rowCounts(*database).value(QStringLiteral("outbox_events"));
        const QString error = errorOf(queue(*database, tc.aggregateType, newUuid(), tc.eventType, payload));
        EXPECT_EQ(error, tc.expectedError);
        EXPECT_EQ(rowCounts(*database).value(QStringLiteral("outbox_events")), before + (error.isEmpty() ? 1 : 0));
    }

    // A superadmin without rights or branches passes even without a branch.
    signIn(*database, kAdmin, kRoleSuperadmin, {}, {});
    EXPECT_EQ(errorOf(queue(*database, QStringLiteral("guardian"), newUuid(), QStringLiteral("guardian.updated"),
                            Json{{"x", 1}})),
              QString());
}

// The user has the edit right but only branch A, and the student is written into branch B. The
// refusal comes after that insert, inside the same transaction, and has to take the student row
// with it.
TEST(OutboxWriter, RefusedChangeRollsBackTheCallersRows)
{
    auto database = memoryDatabase();
    seedBranches(*database);
    signIn(*database, kStaff, kRoleStaff, {kBranchA}, {QStringLiteral("student_edit")});
    const auto before = rowCounts(*database);
    const ActorSnapshot actor = database->actorSnapshot();
    const QString error = errorOf(database->executor().run([actor](db::Connection &c) {
        db::Transaction tx(c);
        const QDateTime now = nowUtc();
        const QString id = newUuid();
        db::StudentsTable().insert(
            c, db::StudentsCompanion::insert(id, kBranchB, QStringLiteral("Can"), QStringLiteral("Er"), now, now));
        // The payload names no branch, only the student whose row was inserted a moment earlier in
        // this transaction. The exception raised here skips the commit, and the Transaction rolls
        // back as it goes out of scope.
        StoreDatabase::_queueEntityEvent(c, actor, id, QStringLiteral("student"), QStringLiteral("student.updated"),
                                         Json{{"student_id", toStd(id)}}, now);
        tx.commit();
    }));
    EXPECT_EQ(error, QStringLiteral("Bu şube için yetkiniz yok."));
    // Compares the counts of the tables and not just the outbox, so a student row left behind
    // would show.
    EXPECT_EQ(rowCounts(*database), before);
}

// The same kind of change is accepted in a database in memory with nobody signed in, so what stops
// it here is the lack of a transaction. Without one, an event could be stored apart from the rows
// it describes.
TEST(OutboxWriter, RefusesToQueueOutsideATransaction)
{
    auto database = memoryDatabase();
    const ActorSnapshot actor = database->actorSnapshot();
    const QString error = errorOf(database->executor().run([actor](db::Connection &c) {
        StoreDatabase::_queueEntityEvent(c, actor, newUuid(), QStringLiteral("payment"),
                                         QStringLiteral("payment.created"), Json{{"x", 1}}, nowUtc());
    }));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(rowCounts(*database).value(QStringLiteral("outbox_events")), 0);
}

// A user who may create students but not edit them can still add the first photo to a student they
// registered. Removing a photo, adding a second one or adding one to somebody else's registration
// needs more than the create right.
TEST(OutboxWriter, FirstPhotoOfOwnRegistrationNeedsOnlyCreate)
{
    auto database = memoryDatabase();
    seedBranches(*database);
    signIn(*database, kStaff, kRoleStaff, {kBranchA}, {QStringLiteral("student_create")});
    StudentRegistrationDraft draft;
    draft.branchId = kBranchA;
    draft.firstName = QStringLiteral("Elif");
    draft.lastName = QStringLiteral("Demir");
    draft.tc = QStringLiteral("12345678901");
    draft.gradeLevel = QStringLiteral("9");
    draft.address = QStringLiteral("Ankara");
    draft.registrationDate = utcNoon(2025, 9, 1);
    const QString own = await(database->registerStudentFull(draft));
    // Registered by another user on this device.
    signIn(*database, kOther, kRoleStaff, {kBranchA}, {QStringLiteral("student_create")});
    // The same draft is used again with another tc, so the two registrations differ in that number
    // and in the user who made them.
    draft.tc = QStringLiteral("12345678902");
    const QString foreign = await(database->registerStudentFull(draft));
    signIn(*database, kStaff, kRoleStaff, {kBranchA}, {QStringLiteral("student_create")});

    const QString photo = QStringLiteral("student.photo_changed");
    const QString type = QStringLiteral("student");
    // A null path stands for the removal of the photo, a file name for a new one.
    auto photoPayload = [](const QString &id, Json path) {
        return Json{{"student_id", toStd(id)}, {"local_path", std::move(path)}};
    };
    const QString denied = QStringLiteral("Bu işlem için yetkiniz yok.");
    // The refused attempts come before the accepted one on purpose: once a photo is queued, each
    // later one would be refused as a second photo, whatever else is wrong with it.
    EXPECT_EQ(errorOf(queue(*database, type, own, photo, photoPayload(own, nullptr))), denied) << "removal";
    EXPECT_EQ(errorOf(queue(*database, type, foreign, photo, photoPayload(foreign, "b.webp"))), denied);
    // The refusals before this left nothing behind, so this one still counts as the first photo.
    EXPECT_EQ(errorOf(queue(*database, type, own, photo, photoPayload(own, "a.webp"))), QString());
    EXPECT_EQ(errorOf(queue(*database, type, own, photo, photoPayload(own, "c.webp"))), denied) << "second photo";
}

// A database on a file enforces the rights, so with nobody signed in a student change is refused.
// A table preference needs no right and is stored all the same, without an actor id.
TEST(OutboxWriter, TablePreferenceIsQueuedWithNobodySignedInOnTheRealFile)
{
    QTemporaryDir dir;
    auto database = fileDatabase(dir);
    queueNow(*database, QStringLiteral("user_table_preference"), newUuid(),
             QStringLiteral("user_table_preference.updated"), Json{{"table_name", "students"}});
    const auto events = allEvents(*database);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(payloadOf(events[0]).contains("_actor_id"));
    EXPECT_EQ(errorOf(queue(*database, QStringLiteral("student"), newUuid(), QStringLiteral("student.updated"),
                            Json{{"branch_id", toStd(kBranchA)}})),
              QStringLiteral("Bu işlem için yetkiniz yok."));
    // The stored preference is waiting, but without a signed-in user there is nobody to push it
    // for.
    EXPECT_TRUE(await(database->pendingEvents()).empty());
    // Closes the database while its temporary directory still exists; the directory is removed at
    // the end of the test, after the database object is gone.
    await(database->close());
}

// The batch holds at most 100 events, sorted by time of occurrence and, within one second, by
// order of insertion.
TEST(OutboxPush, PendingEventsTakesTheHundredOldestInOccurrenceThenInsertionOrder)
{
    auto database = memoryDatabase();
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1750000000, QTimeZone::utc());
    std::vector<std::pair<qint64, int>> expected; // (second, insertion index)
    for (int i = 0; i < 150; ++i) {
        // Three interleaved seconds, many events in each.
        const qint64 second = (i * 7) % 3;
        queueNow(*database, QStringLiteral("payment"), newUuid(), QStringLiteral("payment.created"), Json{{"i", i}},
                 base.addSecs(second));
        expected.emplace_back(second, i);
    }
    // The stable sort keeps events of the same second in insertion order, as the rowid does in the
    // database. Positions 0 to 49 are then the indexes 0, 3, 6 up to 147, position 50 is index 1,
    // and the last 50, all of second 2, fall outside the batch.
    std::stable_sort(expected.begin(), expected.end(), [](const auto &l, const auto &r) { return l.first < r.first; });

    const auto pending = await(database->pendingEvents());
    ASSERT_EQ(pending.size(), 100u);
    for (size_t k = 0; k < pending.size(); ++k)
        ASSERT_EQ(payloadOf(pending[k])["i"].get<int>(), expected[k].second) << "position " << k;
}

// On a file, a staff user pushes their own events. A superadmin pushes events without an actor and
// those whose take-over they approved, but no other events of other users.
TEST(OutboxPush, PendingEventsKeepsToTheActorAndApprovedTakeOvers)
{
    QTemporaryDir dir;
    auto database = fileDatabase(dir);
    const QString type = QStringLiteral("user_table_preference");
    const QString event = QStringLiteral("user_table_preference.updated");
    queueNow(*database, type, newUuid(), event, Json{{"who", "nobody"}});
    signIn(*database, kStaff, kRoleStaff, {kBranchA}, {});
    queueNow(*database, type, newUuid(), event, Json{{"who", "staff"}});
    signIn(*database, kOther, kRoleStaff, {kBranchA}, {});
    queueNow(*database, type, newUuid(), event, Json{{"who", "other"}});
    queueNow(*database, type, newUuid(), event, Json{{"who", "other-approved"}});
    // Must be read right after the event is queued, because it takes the last row as the one to
    // approve.
    const QString approved = allEvents(*database).back().id;
    onWorker(*database, [approved](db::Connection &c) {
        c.execute(QStringLiteral("INSERT INTO outbox_recoveries(event_id, original_actor_id, approved_by, "
                                 "approved_at, reason, source_event_id) VALUES (?, 'user-other', 'user-admin', "
                                 "'2025-01-01T00:00:00.000Z', 'ayrıldı', ?)"),
                  {approved, approved});
    });

    // Names the pending events by the marker in their payloads, in the order in which they would
    // be pushed.
    auto whoPending = [](StoreDatabase &db) {
        QStringList who;
        for (const auto &e : await(db.pendingEvents()))
            who << fromStd(payloadOf(e)["who"].get<std::string>());
        return who;
    };
    signIn(*database, kStaff, kRoleStaff, {kBranchA}, {});
    EXPECT_EQ(whoPending(*database), QStringList({QStringLiteral("staff")}));
    signIn(*database, kAdmin, kRoleSuperadmin, {}, {});
    // The other event of user-other and the one of user-staff are missing here: the superadmin
    // role alone does not open another user's events for pushing.
    EXPECT_EQ(whoPending(*database), QStringList({QStringLiteral("nobody"), QStringLiteral("other-approved")}));
    database->clearActor();
    EXPECT_TRUE(whoPending(*database).isEmpty()) << "nobody signed in on the real file";
    await(database->close());

    // Without enforcement, events without an actor are pushed by whoever is signed in.
    auto memory = memoryDatabase();
    // Repeats the setup in memory, where access is not enforced for an absent actor. The event
    // without an actor now goes to a staff user, while the event of user-staff still stays with
    // its owner.
    queueNow(*memory, type, newUuid(), event, Json{{"who", "nobody"}});
    signIn(*memory, kStaff, kRoleStaff, {kBranchA}, {});
    queueNow(*memory, type, newUuid(), event, Json{{"who", "staff"}});
    signIn(*memory, kOther, kRoleStaff, {kBranchA}, {});
    EXPECT_EQ(whoPending(*memory), QStringList({QStringLiteral("nobody")}));
}

// Takes three events of one student through failures and deliveries, and follows the attempt
// count, the last error and the stored server revision.
TEST(OutboxPush, DeliveredAndFailedBookkeeping)
{
    auto database = memoryDatabase();
    const QString student = newUuid();
    for (int i = 0; i < 3; ++i)
        queueNow(*database, QStringLiteral("student"), student, QStringLiteral("student.updated"), Json{{"i", i}});
    const auto events = allEvents(*database);
    const QString first = events[0].id, second = events[1].id, third = events[2].id;

    // The unknown id is skipped, and the ids on both sides of it are still recorded. The first
    // event fails again below, which gives it two attempts against one for the second.
    await(database->markEventsFailed({first, QStringLiteral("missing"), second}, QStringLiteral("HTTP 500")));
    await(database->markEventsFailed({first}, QStringLiteral("bağlantı yok")));
    // Delivery clears the last error and sets the time, but leaves the attempt count at 2.
    await(database->markEventsDelivered({first, QStringLiteral("missing")}, 5));
    // An empty list changes nothing. The third event is compared as a whole row below, so a change
    // to any of its columns would show.
    await(database->markEventsFailed({}, QStringLiteral("ignored")));
    await(database->markEventsDelivered({}));

    const auto after = allEvents(*database);
    EXPECT_EQ(after[0].attemptCount, 2);
    EXPECT_FALSE(after[0].lastError.has_value());
    EXPECT_TRUE(after[0].deliveredAt.has_value());
    EXPECT_EQ(after[1].attemptCount, 1);
    EXPECT_EQ(after[1].lastError, std::optional<QString>(QStringLiteral("HTTP 500")));
    EXPECT_FALSE(after[1].deliveredAt.has_value());
    EXPECT_EQ(after[2].attemptCount, 0);
    EXPECT_EQ(after[2], events[2]);

    // Reads the revision stored for this student from the table. The statement must find the row,
    // so it is first used after a delivery that passed a revision.
    auto revision = [&] {
        return onWorker(*database, [student](db::Connection &c) {
            return c.scalarInteger(QStringLiteral("SELECT revision FROM sync_revisions WHERE aggregate_type = "
                                                  "'student' AND aggregate_id = ?"),
                                   {student});
        });
    };
    EXPECT_EQ(revision(), 5);
    // Answers can arrive out of order. If a late 3 replaced the 5, later events would be based on
    // a revision the server has already passed.
    await(database->markEventsDelivered({second}, 3));
    EXPECT_EQ(revision(), 5) << "a lower server revision never lowers the stored one";
    await(database->markEventsDelivered({third}, 9));
    EXPECT_EQ(revision(), 9);
    EXPECT_TRUE(await(database->pendingEvents()).empty());
}

// Delivers 700 events at once, first with an error forced into the work and then without. Either
// the whole batch is marked and announced once, or nothing is marked and nothing is announced.
TEST(OutboxPush, DeliveryOfABatchIsOneTransactionWithOneAnnouncement)
{
    auto database = memoryDatabase();
    // More ids than one statement takes, over two records.
    const QString student = newUuid(), other = newUuid();
    const ActorSnapshot actor = database->actorSnapshot();
    await(database->executor().run([actor, student, other](db::Connection &c) {
        db::Transaction tx(c);
        // Odd numbers go to one student and even numbers to the other, so each of the two has 350
        // events.
        for (int i = 0; i < 700; ++i)
            StoreDatabase::_queueEntityEvent(
                c, actor, i % 2 ? student : other, QStringLiteral("student"), QStringLiteral("student.updated"),
                withContractFields(QStringLiteral("student"), QStringLiteral("student.updated"), Json{{"i", i}}),
                nowUtc());
        tx.commit();
    }));
    QStringList ids;
    for (const auto &event : allEvents(*database))
        ids.append(event.id);
    // Lets the change signals of the queuing arrive now, so that the spy created below counts only
    // those of the delivery.
    drainEvents();

    // A failure late in the bookkeeping leaves the whole batch waiting.
    onWorker(*database, [](db::Connection &c) {
        // Makes the write of the server revision fail. RAISE(ABORT) undoes only the statement that
        // failed, so delivery marks made by earlier statements disappear only if they share a
        // transaction with it. A temporary trigger exists just for the connection that created it,
        // here the one the worker uses.
        c.execute(QStringLiteral("CREATE TEMP TRIGGER refuse_revision BEFORE INSERT ON sync_revisions "
                                 "BEGIN SELECT RAISE(ABORT, 'revision refused'); END"));
    });
    QSignalSpy spy(&database->executor(), &db::DatabaseExecutor::tablesChanged);
    EXPECT_THROW(await(database->markEventsDelivered(ids, 4)), SqliteError);
    drainEvents();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(onWorker(*database,
                       [](db::Connection &c) {
                           return c.scalarInteger(
                               QStringLiteral("SELECT COUNT(*) FROM outbox_events WHERE delivered_at IS NOT NULL"));
                       }),
              0);

    onWorker(*database, [](db::Connection &c) { c.execute(QStringLiteral("DROP TRIGGER temp.refuse_revision")); });
    spy.clear();
    await(database->markEventsDelivered(ids, 4));
    drainEvents();
    // The marks take more than one statement, but a watcher should query again once for the batch
    // and not once for each statement.
    ASSERT_EQ(spy.count(), 1);
    // The announcement names the outbox alone, although revisions were written as well.
    EXPECT_EQ(spy.at(0).at(0).value<QSet<QString>>(), QSet<QString>{QStringLiteral("outbox_events")});
    EXPECT_EQ(onWorker(*database,
                       [](db::Connection &c) {
                           return c.scalarInteger(
                               QStringLiteral("SELECT COUNT(*) FROM outbox_events WHERE delivered_at IS NOT NULL"));
                       }),
              700);
    // Two students with revision 4 each add up to 8, which also shows that no further record got a
    // revision.
    EXPECT_EQ(onWorker(*database,
                       [](db::Connection &c) {
                           return c.scalarInteger(QStringLiteral("SELECT SUM(revision) FROM sync_revisions"));
                       }),
              8);
}

// The count covers what the current user could push now, and the history lists recent events
// newest first. Both have to change when the user changes, not only when the outbox does.
TEST(OutboxWatches, CountAndHistoryFollowTheActor)
{
    QTemporaryDir dir;
    auto database = fileDatabase(dir);
    seedBranches(*database);
    // The database is passed as the parent, so both watches are deleted with it and the test does
    // not delete them itself.
    auto *count = database->watchPendingEventCount(database.get());
    // The limit of 2 is below the number of events queued later, which lets the superadmin's
    // history show that it is cut to the newest ones.
    auto *history = database->watchOutboxHistory(2, database.get());
    count->start();
    history->start();
    ASSERT_TRUE(waitUntil([&] { return count->hasValue() && history->hasValue(); }));
    EXPECT_EQ(*count->value(), 0) << "nobody signed in on the real file";
    EXPECT_TRUE(history->value()->empty());

    const QString type = QStringLiteral("user_table_preference");
    const QString event = QStringLiteral("user_table_preference.updated");
    queueNow(*database, type, newUuid(), event, Json{{"who", "nobody"}});
    signIn(*database, kStaff, kRoleStaff, {kBranchA}, {});
    queueNow(*database, type, newUuid(), event, Json{{"who", "staff-1"}});
    queueNow(*database, type, newUuid(), event, Json{{"who", "staff-2"}});
    signIn(*database, kOther, kRoleStaff, {kBranchA}, {});
    queueNow(*database, type, newUuid(), event, Json{{"who", "other"}});

    auto historyWho = [&] {
        QStringList who;
        for (const auto &e : *history->value())
            who << fromStd(payloadOf(e)["who"].get<std::string>());
        return who;
    };
    // The watches query again in the background after a sign-in, so the test waits for the
    // expected state instead of reading the value straight away.
    signIn(*database, kStaff, kRoleStaff, {kBranchA}, {});
    ASSERT_TRUE(waitUntil([&] { return count->value() && *count->value() == 2 && historyWho().size() == 2; }));
    EXPECT_EQ(historyWho(), QStringList({QStringLiteral("staff-2"), QStringLiteral("staff-1")}));

    signIn(*database, kAdmin, kRoleSuperadmin, {}, {});
    ASSERT_TRUE(waitUntil([&] { return count->value() && *count->value() == 1; })) << "only the event without an actor";
    // For a superadmin the history reaches further than the count: it lists the events of other
    // users, while only the event without an actor is counted as waiting.
    ASSERT_TRUE(waitUntil([&] {
        return historyWho() == QStringList({QStringLiteral("other"), QStringLiteral("staff-2")});
    }));

    // After signing out, both results have to become empty again, although the events are still in
    // the table.
    database->clearActor();
    ASSERT_TRUE(waitUntil([&] { return count->value() && *count->value() == 0 && history->value()->empty(); }));
    await(database->close());
}

TEST(OutboxText, NullableAndCivilDateText)
{
    // Text of spaces alone counts as no text, the same as a missing value. Otherwise only the ends
    // are trimmed, and the space between the two names stays.
    EXPECT_EQ(StoreDatabase::_nullableText(QStringLiteral("   ")), std::nullopt);
    EXPECT_EQ(StoreDatabase::_nullableText(std::nullopt), std::nullopt);
    EXPECT_EQ(StoreDatabase::_nullableText(QStringLiteral("  Ayşe Yılmaz \n")),
              std::optional<QString>(QStringLiteral("Ayşe Yılmaz")));
    // 22:30 UTC is already the next day in Istanbul, still the same day in New York.
    const QDateTime late(QDate(2025, 3, 9), QTime(22, 30), QTimeZone::utc());
    // The expected text is worked out with toLocalTime instead of being written down, because it
    // depends on the time zone of the machine that runs the test.
    EXPECT_EQ(StoreDatabase::_civilDateText(late), late.toLocalTime().date().toString(Qt::ISODate));
    // Noon in local time keeps the date the same whatever the zone. A year below 1000 has to be
    // padded to four digits, so 812 becomes 0812.
    const QDateTime early(QDate(812, 1, 2), QTime(12, 0), Qt::LocalTime);
    EXPECT_EQ(StoreDatabase::_civilDateText(early), QStringLiteral("0812-01-02"));
}

namespace {

// The selection and the count as the plain queries over the whole outbox give them.
std::pair<QStringList, qint64> pushableByQuery(StoreDatabase &database)
{
    const ActorSnapshot actor = database.actorSnapshot();
    return onWorker(database, [actor](db::Connection &c) {
        // An event qualifies when it is neither delivered nor resolved and either belongs to the
        // actor, has no actor while the actor may take such events, or was taken over with the
        // approval of this superadmin.
        const QString condition = QStringLiteral(
            "o.delivered_at IS NULL AND NOT EXISTS (SELECT 1 FROM outbox_resolutions r WHERE r.event_id = o.id)"
            " AND (json_extract(o.payload_json, '$._actor_id') = ?1"
            " OR (json_extract(o.payload_json, '$._actor_id') IS NULL AND ?2 = 1)"
            " OR (?3 = 1 AND EXISTS (SELECT 1 FROM outbox_recoveries rc WHERE rc.event_id = o.id AND "
            "rc.approved_by = ?1)))");
        // The first parameter is used twice in the condition through its number. The second opens
        // events without an actor to superadmins and wherever access is not enforced; the third
        // opens approved take-overs to superadmins.
        const db::Params params{actor.id.value_or(QString()),
                                qint64(actor.isSuperadmin() || !actor.enforceAccess ? 1 : 0),
                                qint64(actor.isSuperadmin() ? 1 : 0)};
        QStringList ids;
        // The order and the limit have to match those of the push selection, because the ids are
        // compared position by position.
        db::Statement stmt = c.prepare(QStringLiteral("SELECT o.id FROM outbox_events o WHERE ") + condition +
                                           QStringLiteral(" ORDER BY o.occurred_at, o.rowid LIMIT 100"),
                                       params);
        while (stmt.step())
            ids << stmt.text(0);
        // Uses the same condition without the limit, so the count can be higher than the number of
        // ids: 130 waiting events give 100 ids and a count of 130.
        const qint64 count =
            c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM outbox_events o WHERE ") + condition, params);
        return std::make_pair(ids, count);
    });
}

QStringList idsOf(const std::vector<db::OutboxEvent> &events)
{
    QStringList ids;
    for (const auto &e : events)
        ids << e.id;
    return ids;
}

} // namespace

// The push selection is kept between calls rather than read anew: after every
// kind of outbox write, here or through a second connection to the file, it
// must still give what the plain query over the whole outbox gives.
TEST(OutboxPush, SelectionFollowsEveryWriteAsThePlainQueryDoes)
{
    QTemporaryDir dir;
    auto database = fileDatabase(dir);
    seedBranches(*database);
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1750000000, QTimeZone::utc());
    const QString type = QStringLiteral("user_table_preference");
    const QString event = QStringLiteral("user_table_preference.updated");
    // Queues as the given user, or with nobody signed in when there is none, and leaves that state
    // behind. The times spread over three seconds, so events of different users share the same
    // second.
    auto queueAs = [&](const std::optional<QString> &user, int count, qint64 second) {
        if (user)
            signIn(*database, *user, kRoleStaff, {kBranchA}, {});
        else
            database->clearActor();
        for (int i = 0; i < count; ++i)
            queueNow(*database, type, newUuid(), event, Json{{"i", i}}, base.addSecs(second + i % 3));
    };
    // Compares selection and count with the plain queries for two staff users and the superadmin
    // in turn. It ends with the superadmin signed in, so a step that acts as somebody else has to
    // sign in again first.
    auto check = [&](const char *step) {
        for (const auto &[id, role] :
             {std::pair{kStaff, kRoleStaff}, std::pair{kOther, kRoleStaff}, std::pair{kAdmin, kRoleSuperadmin}}) {
            signIn(*database, id, role, {kBranchA}, {});
            const auto expected = pushableByQuery(*database);
            EXPECT_EQ(idsOf(await(database->pendingEvents())).join(QLatin1Char(',')),
                      expected.first.join(QLatin1Char(',')))
                << step << " as " << qPrintable(id);
            // Created without a parent, so it is deleted by hand below, before the next user signs
            // in.
            auto *count = database->watchPendingEventCount();
            count->start();
            // The first value of the watch need not be the final one, so the test waits until it
            // reaches the expected count.
            EXPECT_TRUE(waitUntil([&] { return count->value() && *count->value() == expected.second; }))
                << step << " as " << qPrintable(id) << ": " << expected.second;
            delete count;
        }
    };

    // More than one batch for the first user, so the selection also has to fill up again from
    // beyond the first 100 once some are delivered.
    queueAs(kStaff, 130, 0);
    queueAs(kOther, 20, 1);
    queueAs(std::nullopt, 5, 2);
    check("queued");
    signIn(*database, kStaff, kRoleStaff, {kBranchA}, {});
    const QStringList firstBatch = idsOf(await(database->pendingEvents()));
    // Of the 130 events, 60 are delivered and 10 of the others fail. Failed events go on waiting,
    // so 70 remain for this user.
    await(database->markEventsDelivered(firstBatch.mid(0, 60), 4));
    await(database->markEventsFailed(firstBatch.mid(60, 10), QStringLiteral("HTTP 500")));
    check("delivered and failed");

    // A resolution and a take-over approval, written as the sync store writes them.
    QStringList waitingOfOther;
    // The default covers events without an actor, whose payload has no such key.
    for (const auto &e : allEvents(*database))
        if (payloadOf(e).value("_actor_id", "") == toStd(kOther) && !e.deliveredAt)
            waitingOfOther << e.id;
    ASSERT_GE(waitingOfOther.size(), 2);
    // The resolved event must drop out for its owner, leaving 19 of 20. The approved one has to
    // appear for the superadmin, next to the 5 events without an actor, and still counts for its
    // owner too.
    const QString resolved = waitingOfOther[0], approved = waitingOfOther[1];
    onWorker(*database, [&](db::Connection &c) {
        c.execute(
            QStringLiteral("INSERT INTO outbox_resolutions(event_id, action, resolved_at) VALUES (?, 'local', 0)"),
            {resolved});
        c.execute(QStringLiteral("INSERT INTO outbox_recoveries(event_id, original_actor_id, approved_by, approved_at, "
                                 "reason, source_event_id) VALUES (?, ?, ?, '2025-01-01T00:00:00.000Z', 'ayrıldı', ?)"),
                  {approved, kOther, kAdmin, approved});
    });
    check("resolved and taken over");

    // A queue rolled back leaves nothing behind in the selection.
    signIn(*database, kStaff, kRoleStaff, {kBranchA}, {});
    const ActorSnapshot actor = database->actorSnapshot();
    // The transaction is left without a commit on purpose, so it is undone when the lambda ends.
    // The event must not stay in a selection that was updated while it was being queued.
    onWorker(*database, [&](db::Connection &c) {
        db::Transaction tx(c);
        StoreDatabase::_queueEntityEvent(c, actor, newUuid(), type, event,
                                         withContractFields(type, event, Json{{"i", -1}}), base);
    });
    check("rolled back");

    // Another connection to the same file delivers and queues.
    {
        // A second StoreDatabase on the same file stands for another process. Its writes do not
        // pass through the first one, which has to notice them in the file.
        auto second = fileDatabase(dir);
        signIn(*second, kStaff, kRoleStaff, {kBranchA}, {});
        const QStringList batch = idsOf(await(second->pendingEvents()));
        await(second->markEventsDelivered(batch.mid(0, 30)));
        // This event occurred before all the others and was inserted after them, so it has to come
        // first. A selection that only appended new events would put it last.
        queueNow(*second, type, newUuid(), event, Json{{"i", -2}}, base.addSecs(-10));
        await(second->close());
    }
    check("written by another connection");
    await(database->close());
}
