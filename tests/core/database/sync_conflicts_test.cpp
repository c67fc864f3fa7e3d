/*
 * Checks what happens when a user decides a conflict between a waiting local change and the
 * server, and how a superadmin takes over another user's waiting event. The usual path is to sign
 * in, queue a local event, apply server events that are held back by it, and then call
 * resolveSyncConflict with true to keep the local change or false to use the server's record.
 * Keeping it resolves the old events and queues copies of them, while using the server rebuilds
 * the record from the stored history. The order of queueing and applying matters, because an event
 * applied before the local change exists is not held. The signed-in user is state of the database,
 * and several tests change it halfway.
 */
#include "sync_fixture.h"

#include "core/support/errors.h"
#include "support/student_sync_helpers.h"

#include <map>

using namespace kav;
using namespace kav::test;
using namespace kav::test::sync;

namespace {

// There are two users of each role, so the tests can show that a waiting event or an approval
// belongs to one person and not to whoever has the same role.
const QString kStaff = QStringLiteral("usr-a");
const QString kOtherStaff = QStringLiteral("usr-b");
const QString kAdmin = QStringLiteral("adm-1");
const QString kOtherAdmin = QStringLiteral("adm-2");

// Signs in a user limited to one branch, with the right to edit students. Calling it again on the
// same database replaces the current user, which the tests use to go back from another role or
// from a cleared session.
void signInStaff(StoreDatabase &database, const QString &id = kStaff)
{
    signIn(database, id, QStringLiteral("staff"), {kBranchA}, {QStringLiteral("student_edit")});
}

// The empty lists give a superadmin no branches and no separate rights, so what the tests see
// allowed follows from the role.
void signInAdmin(StoreDatabase &database, const QString &id = kAdmin)
{
    signIn(database, id, kRoleSuperadmin, {}, {});
}

// Writes the server's revision directly, without an event. The record then looks newer on the
// server while its history stays empty, which isolates the numbering of the copies from the
// rebuilding of the record. The lambda copies its arguments because it runs on the worker.
void storeRevision(StoreDatabase &database, const QString &type, const QString &id, qint64 revision)
{
    onWorker(database, [=](db::Connection &c) {
        c.execute(QStringLiteral("INSERT INTO sync_revisions(aggregate_type, aggregate_id, revision) VALUES (?, ?, ?)"),
                  {type, id, revision});
    });
}

// Queues a change of one fixed student. The actor is given explicitly, so an event can belong to
// someone other than the signed-in user.
QString studentEvent(StoreDatabase &database, const QString &type, const QString &actor, const char *payload)
{
    return queueLocalEvent(database, QStringLiteral("student"), kOtherStudent, type, parseJson(payload), actor);
}

// Parses the stored text afresh and returns a value of its own, so changing the result does not
// touch the event. Reading an absent key with [] gives null, so a test that cares about absence
// has to use contains().
Json payloadOf(const db::OutboxEvent &event)
{
    return Json::parse(event.payloadJson.toStdString());
}

// Returns the outbox rows whose ids are not in the list. It does not look at delivery or
// resolution, so a test must list its unrelated events too, or they would pass for copies. With an
// empty list it returns the whole outbox.
std::vector<db::OutboxEvent> waitingCopies(StoreDatabase &database, const QStringList &originals)
{
    return onWorker(database, [originals](db::Connection &c) {
        std::vector<db::OutboxEvent> copies;
        // Copies made by one decision can have the same time, so rowid settles their order and
        // keeps it equal to the order of insertion.
        for (const auto &row : db::OutboxEventsTable().select(c, QStringLiteral("ORDER BY occurred_at, rowid")))
            if (!originals.contains(row.id))
                copies.push_back(row);
        return copies;
    });
}

// Reduces events to their ids in the same order, so comparing two results checks the sequence as
// well as the content.
QStringList ids(const std::vector<db::OutboxEvent> &events)
{
    QStringList out;
    for (const auto &e : events)
        out << e.id;
    return out;
}

} // namespace

// Queues three changes by one user and one by another on the same student, resolves a single
// event, and checks the copies that replace the three.
TEST(SyncConflicts, KeepLocalRequeuesCopiesOnTopOfTheServerRevision)
{
    struct Case {
        const char *name;
        QStringList types;
        std::vector<std::optional<qint64>> expectedBases; // none: the copy keeps the original's base
    };
    // The server stands at 5. Three edits in a row get the bases 5, 6 and 7, since each one
    // delivered raises the revision by one for the next. A photo change does not raise it, so with
    // one in the middle the last change gets 6 and not 7.
    const std::vector<Case> cases = {
        {"three changes",
         {QStringLiteral("student.updated"), QStringLiteral("student.status_changed"),
          QStringLiteral("student.updated")},
         {5, 6, 7}},
        {"a photo change second",
         {QStringLiteral("student.updated"), QStringLiteral("student.photo_changed"),
          QStringLiteral("student.status_changed")},
         {5, std::nullopt, 6}},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        auto database = seededDatabase();
        signInStaff(*database);
        QStringList originals;
        // Each as the store writes it, so a copy can be applied as the server will relay it.
        const std::map<QString, const char *> payloads{
            {QStringLiteral("student.updated"),
             R"({"student_id":"stu-2","first_name":"Ayşe","last_name":"Kaya","_revision":3})"},
            {QStringLiteral("student.status_changed"),
             R"({"student_id":"stu-2","education_status":"completed","_revision":3})"},
            {QStringLiteral("student.photo_changed"), R"({"student_id":"stu-2","local_path":null,"_revision":3})"}};
        for (const QString &type : tc.types)
            originals << studentEvent(*database, type, kStaff, payloads.at(type));
        // This event is on the same record but belongs to another user, so it must be neither
        // resolved nor copied by the decision.
        const QString foreign =
            studentEvent(*database, QStringLiteral("student.updated"), kOtherStaff, R"({"student_id":"stu-2"})");
        // The revision is set after the changes were queued, so their bases are from before it and
        // the copies have to be given new ones.
        storeRevision(*database, QStringLiteral("student"), kOtherStudent, 5);
        // None of the payloads above contains _base_revision; queueing adds it. The values are
        // read before the decision so that the photo copy can be compared with what its original
        // had.
        const std::vector<qint64> oldBases = [&] {
            std::vector<qint64> bases;
            for (const QString &id : originals)
                bases.push_back(payloadOf(outboxEvent(*database, id))["_base_revision"].get<qint64>());
            return bases;
        }();

        // Taken just before the decision, so the copies' time can be shown to come from the
        // decision and not from the original changes.
        const QDateTime before = nowUtc();
        // The decision is asked for the second of the three events, yet the loop below expects all
        // three to be resolved: it covers the user's waiting changes of the record, wherever in
        // the sequence it starts.
        await(database->resolveSyncConflict(outboxEvent(*database, originals[1]), true));

        for (const QString &id : originals) {
            EXPECT_TRUE(await(database->isEventResolved(id)));
            // Exactly one row per event is expected, so an event resolved twice by the same
            // decision would show up here.
            EXPECT_EQ(count(*database,
                            QStringLiteral("SELECT COUNT(*) FROM outbox_resolutions WHERE event_id = ? AND "
                                           "action = 'keep_local'"),
                            {id}),
                      1);
        }
        EXPECT_FALSE(await(database->isEventResolved(foreign))) << "another user's event stays";

        const auto copies = waitingCopies(*database, originals + QStringList{foreign});
        // The sizes must match before the loop, which uses one index for the copies, the types and
        // the expected bases.
        ASSERT_EQ(copies.size(), originals.size());
        QString decidedAt;
        for (size_t i = 0; i < copies.size(); ++i) {
            const Json payload = payloadOf(copies[i]);
            EXPECT_EQ(copies[i].eventType, tc.types[int(i)]);
            EXPECT_EQ(copies[i].aggregateId, kOtherStudent);
            // The server's revision number belongs to the old payload and must not travel with a
            // copy; the base is what the next push is checked against.
            EXPECT_FALSE(payload.contains("_revision"));
            EXPECT_EQ(payload["_actor_id"], toStd(kStaff));
            // An empty expected base falls back to the original's value, which is the case of the
            // photo change.
            EXPECT_EQ(payload["_base_revision"].get<qint64>(), tc.expectedBases[i].value_or(oldBases[i]));
            const QString updated = fromStd(payload["updated_at"].get<std::string>());
            EXPECT_GE(parseIso8601(updated).value().toMSecsSinceEpoch(), before.toMSecsSinceEpoch());
            // The first copy sets the instant and the others are compared with it, so the copies
            // must agree to the last digit of the text.
            if (i == 0)
                decidedAt = updated;
            EXPECT_EQ(updated, decidedAt) << "one decision instant";
        }
        // The copies are what the next push takes; the resolved rows are not.
        const QStringList pushed = ids(await(database->pendingEvents()));
        // The order is compared too: the bases 5, 6 and 7 work only if the copies are pushed in
        // the order in which they were numbered.
        EXPECT_EQ(pushed, ids(copies));
    }
}

// The whole cycle: server changes held back by a local change, then either
// decision. Either way the record is first what the server's history makes it
// (the status change reaches the row too); a kept change goes on top of it, as
// the other devices will apply its copy.
TEST(SyncConflicts, EitherDecisionStartsFromTheServersRecord)
{
    // Both decisions run on the same starting data in separate databases, so the differences
    // checked below come from the decision alone.
    for (const bool keepLocal : {false, true}) {
        SCOPED_TRACE(keepLocal ? "keep_local" : "use_server");
        auto database = seededDatabase();
        signInStaff(*database);
        // The local change exists before the server's events arrive. In the other order they would
        // be applied directly and there would be nothing to decide.
        const QString local = studentEvent(*database, QStringLiteral("student.updated"), kStaff,
                                           R"({"student_id":"stu-2","first_name":"Yerel","last_name":"Ad"})");
        // The second event changes another column than the local edit does. It is held all the
        // same, because holding works by record and not by column.
        applyEvents(*database,
                    Json::array({serverEvent(QStringLiteral("srv-1"), QStringLiteral("student"), kOtherStudent,
                                             QStringLiteral("student.updated"),
                                             parseJson(R"({"first_name":"Sunucu","last_name":"Ad","_revision":9})")),
                                 serverEvent(QStringLiteral("srv-2"), QStringLiteral("student"), kOtherStudent,
                                             QStringLiteral("student.status_changed"),
                                             parseJson(R"({"education_status":"completed","_revision":10})"))}));
        auto column = [&](const char *name) {
            return rowOf(*database, QStringLiteral("students"), kOtherStudent)->text(QLatin1String(name));
        };
        // These are ASSERTs because the rest depends on them: if the events had already reached
        // the row, the checks after the decision would prove nothing.
        ASSERT_EQ(column("first_name"), QStringLiteral("Ayşe")) << "held back";
        ASSERT_EQ(column("education_status"), QStringLiteral("continuing")) << "held back";
        ASSERT_EQ(await(database->remoteHistory(QStringLiteral("student"), kOtherStudent)).size(), 2u);

        await(database->resolveSyncConflict(outboxEvent(*database, local), keepLocal));
        // This holds for both decisions. The status came only from the server, so keeping the
        // local name must not cost the record that change.
        EXPECT_EQ(column("education_status"), QStringLiteral("completed"));
        if (keepLocal) {
            EXPECT_EQ(column("first_name"), QStringLiteral("Yerel"));
            EXPECT_EQ(column("sync_state"), QStringLiteral("pending")) << "the copy still waits";
            const auto copies = waitingCopies(*database, {local});
            ASSERT_EQ(copies.size(), 1u);
            // The base is 10, the higher of the two revisions pulled, 9 and 10, and not the one
            // the local change was first made on.
            EXPECT_EQ(payloadOf(copies[0])["_base_revision"], 10) << "on top of the server's revision";
            EXPECT_EQ(payloadOf(copies[0])["first_name"], "Yerel");
        } else {
            EXPECT_EQ(column("first_name"), QStringLiteral("Sunucu"));
            // With no change left in the outbox for this student, the row counts as synced; in the
            // other branch the new copy keeps it pending.
            EXPECT_EQ(column("sync_state"), QStringLiteral("synced"));
            EXPECT_TRUE(waitingCopies(*database, {local}).empty());
            // Later server events of the record are applied directly again.
            applyEvents(*database, Json::array({serverEvent(QStringLiteral("srv-3"), QStringLiteral("student"),
                                                            kOtherStudent, QStringLiteral("student.updated"),
                                                            parseJson(R"({"first_name":"Sonra","last_name":"Ad"})"))}));
            EXPECT_EQ(column("first_name"), QStringLiteral("Sonra"));
        }
        EXPECT_TRUE(await(database->isEventResolved(local)));
        // One event is left to push after keeping the local change, namely the copy, and none
        // after using the server's record.
        EXPECT_EQ(await(database->pendingEvents()).size(), keepLocal ? 1u : 0u);
    }
}

// With no stored server events there is nothing to rebuild the record from, so the decision closes
// the local event and leaves the other tables at the same row counts.
TEST(SyncConflicts, UseServerWithoutHistoryRecordsTheResolutionsOnly)
{
    auto database = seededDatabase();
    signInStaff(*database);
    const QString local =
        studentEvent(*database, QStringLiteral("student.updated"), kStaff, R"({"student_id":"stu-2"})");
    const auto before = rowCounts(*database);
    await(database->resolveSyncConflict(outboxEvent(*database, local), false));
    auto after = rowCounts(*database);
    EXPECT_EQ(after[QStringLiteral("outbox_resolutions")], before[QStringLiteral("outbox_resolutions")] + 1);
    // The one expected difference is evened out, so the comparison of the whole map then covers
    // all the other tables it counts.
    after[QStringLiteral("outbox_resolutions")] = before[QStringLiteral("outbox_resolutions")];
    EXPECT_EQ(after, before);
}

// Goes through decisions that are refused, checks after them that no table gained or lost a row,
// and then shows the decision that does succeed on the same event.
TEST(SyncConflicts, RefusalsLeaveEverythingAsItWas)
{
    auto database = seededDatabase();
    signInStaff(*database);
    // The restore belongs to the signed-in user, so ownership is not the reason for the refusal
    // below.
    const QString restore =
        queueLocalEvent(*database, QStringLiteral("attendance"), kGoneMark, QStringLiteral("attendance.restored"),
                        parseJson(R"({"attendance_id":"att-2"})"), kStaff);
    // This one is an ordinary edit whose only obstacle is its owner. It is tried with the server's
    // version, which shows that giving up a change needs ownership just as keeping it does.
    const QString foreign =
        studentEvent(*database, QStringLiteral("student.updated"), kOtherStaff, R"({"student_id":"stu-2"})");
    const auto before = rowCounts(*database);

    EXPECT_EQ(errorOf(database->resolveSyncConflict(outboxEvent(*database, restore), true)),
              QStringLiteral("Silinen yoklama geri yüklenemez. Bu eski işlem için Sunucu Kaydını Kullan seçeneğini "
                             "kullanın; gerekiyorsa ilgili günü Yoklama sayfasından yeniden işaretleyin."));
    EXPECT_EQ(errorOf(database->resolveSyncConflict(outboxEvent(*database, foreign), false)),
              QStringLiteral("Bu bekleyen işlem farklı bir kullanıcıya ait veya zaten çözümlenmiş."));
    EXPECT_EQ(rowCounts(*database), before);

    // Signing out while the decision waits for its reads ends it.
    auto pendingDecision = database->resolveSyncConflict(outboxEvent(*database, restore), false);
    // The session ends after the decision was started and before its result is awaited. The user
    // therefore has to be checked again after the reads and not just at the start.
    database->clearActor();
    EXPECT_EQ(errorOf(std::move(pendingDecision)), QStringLiteral("Oturum değişti. İşlem korunuyor."));
    EXPECT_EQ(rowCounts(*database), before);

    // "use_server" is the way out for an old restore of a mark.
    signInStaff(*database);
    await(database->resolveSyncConflict(outboxEvent(*database, restore), false));
    EXPECT_TRUE(await(database->isEventResolved(restore)));
    // A second decision on the same event is refused with the same text as a foreign event, since
    // the message covers both reasons.
    EXPECT_EQ(errorOf(database->resolveSyncConflict(outboxEvent(*database, restore), false)),
              QStringLiteral("Bu bekleyen işlem farklı bir kullanıcıya ait veya zaten çözümlenmiş."));
}

// Follows one event from its owner to a superadmin: refused reasons, the approval, the push, and
// the copy made by a later conflict decision.
TEST(SyncConflicts, ATakeOverNeedsTenCharactersAndTravelsWithTheEvent)
{
    auto database = seededDatabase();
    const QString left = studentEvent(*database, QStringLiteral("student.updated"), kStaff,
                                      R"({"student_id":"stu-2","first_name":"Bırakılan","last_name":"Kaya"})");
    // The superadmin signs in after the event was queued under the staff user, so the event is
    // foreign to the current session.
    signInAdmin(*database);
    const db::OutboxEvent event = outboxEvent(*database, left);
    ASSERT_TRUE(database->canApproveRecovery(event));
    EXPECT_TRUE(await(database->pendingEvents()).empty()) << "another user's event is not pushed before approval";

    const QString refused = QStringLiteral("Yönetici onayı ve en az 10 karakter açıklama gerekir.");
    // Without the blanks around it this reason has nine characters, and with them fifteen, so the
    // length has to be measured after trimming.
    EXPECT_EQ(errorOf(database->approveOutboxRecovery(event, QStringLiteral("   dokuzharf   "))), refused);
    // Nine Turkish letters take eighteen bytes in UTF-8, so a limit that counted bytes would let
    // this reason through.
    EXPECT_EQ(errorOf(database->approveOutboxRecovery(event, QStringLiteral(" çığöşüİıç "))), refused);
    EXPECT_EQ(count(*database, QStringLiteral("SELECT COUNT(*) FROM outbox_recoveries")), 0);

    // Ten characters (twenty UTF-8 bytes) pass.
    await(database->approveOutboxRecovery(event, QStringLiteral(" çığöşüİıçğ ")));
    // Approving again raises no error but changes nothing: the reason checked below is still the
    // first one.
    await(database->approveOutboxRecovery(event, QStringLiteral("ikinci gerekçe yok sayılır")));
    const auto approval = await(database->recoveryApproval(left));
    ASSERT_TRUE(approval.has_value());
    // The keys are collected in the order they are stored. The expected order is not alphabetical,
    // so a type that sorts its keys would fail the comparison.
    std::vector<std::string> keys;
    for (const auto &[key, value] : approval->items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"original_actor_id", "approved_at", "reason", "source_event_id"}));
    EXPECT_EQ((*approval)["original_actor_id"], toStd(kStaff));
    // The stored reason has lost the blanks around it, so what was measured is also what is kept.
    EXPECT_EQ((*approval)["reason"], "çığöşüİıçğ");
    EXPECT_EQ((*approval)["source_event_id"], toStd(left));
    EXPECT_TRUE(parseIso8601(fromStd((*approval)["approved_at"].get<std::string>())).has_value());
    EXPECT_EQ(ids(await(database->pendingEvents())), QStringList{left}) << "now the superadmin pushes it";

    // Keeping the local version of a taken-over event carries the approval to the copy.
    await(database->resolveSyncConflict(outboxEvent(*database, left), true));
    const auto copies = waitingCopies(*database, {left});
    ASSERT_EQ(copies.size(), 1u);
    const auto copied = await(database->recoveryApproval(copies[0].id));
    ASSERT_TRUE(copied.has_value());
    EXPECT_EQ((*copied)["reason"], "çığöşüİıçğ");
    // The copy's approval still names the event first taken over and not the copy itself, so the
    // trail leads back to the original after a new id was given.
    EXPECT_EQ((*copied)["source_event_id"], toStd(left));
    EXPECT_EQ((*copied)["original_actor_id"], toStd(kStaff));
    // The actor stays the staff user who made the change. The superadmin who pushes it does not
    // become its author.
    EXPECT_EQ(payloadOf(copies[0])["_actor_id"], toStd(kStaff)) << "copied unchanged";
    EXPECT_EQ(ids(await(database->pendingEvents())), QStringList{copies[0].id});

    // Approvals are personal.
    signInAdmin(*database, kOtherAdmin);
    // The other superadmin has the same role but sees no approval, and the staff user who owns the
    // event sees none either.
    EXPECT_FALSE(await(database->recoveryApproval(left)).has_value());
    signInStaff(*database);
    EXPECT_FALSE(await(database->recoveryApproval(left)).has_value());
}

// Tries five kinds of event that cannot be taken over, then two cases in which the situation
// changes between looking at the event and approving it.
TEST(SyncConflicts, OnlyOtherUsersWaitingEventsCanBeTakenOver)
{
    auto database = seededDatabase();
    signInAdmin(*database);
    struct Case {
        const char *name;
        QString id;
    };
    const QString own = studentEvent(*database, QStringLiteral("student.updated"), kAdmin, R"({"student_id":"stu-2"})");
    const QString delivered =
        studentEvent(*database, QStringLiteral("student.updated"), kStaff, R"({"student_id":"stu-2"})");
    // Marks the row as delivered directly, which stands for a push that has already succeeded.
    onWorker(*database, [delivered](db::Connection &c) {
        c.execute(QStringLiteral("UPDATE outbox_events SET delivered_at = 1 WHERE id = ?"), {delivered});
    });
    const QString preference =
        queueLocalEvent(*database, QStringLiteral("user_table_preference"), kPreference,
                        QStringLiteral("user_table_preference.updated"), parseJson(R"({"user_id":"usr-1"})"), kStaff);
    // No actor is passed, so the payload names no owner and there is nobody to take the event over
    // from.
    const QString anonymous =
        queueLocalEvent(*database, QStringLiteral("student"), kOtherStudent, QStringLiteral("student.updated"),
                        parseJson(R"({"student_id":"stu-2"})"));
    const QString restore = queueLocalEvent(*database, QStringLiteral("attendance"), kGoneMark,
                                            QStringLiteral("attendance.restored"), parseJson("{}"), kStaff);
    // The reason given for each case is nineteen characters long, so the refusal comes from the
    // event although the message also mentions the length.
    for (const Case &tc : std::vector<Case>{{"own", own},
                                            {"delivered", delivered},
                                            {"table preference", preference},
                                            {"without _actor_id", anonymous},
                                            {"attendance restore", restore}}) {
        SCOPED_TRACE(tc.name);
        const db::OutboxEvent event = outboxEvent(*database, tc.id);
        // The quick check on the event and the approval itself must agree, so an event shown as
        // not approvable cannot be approved by calling the second method directly.
        EXPECT_FALSE(database->canApproveRecovery(event));
        EXPECT_EQ(errorOf(database->approveOutboxRecovery(event, QStringLiteral("geçerli bir gerekçe"))),
                  QStringLiteral("Yönetici onayı ve en az 10 karakter açıklama gerekir."));
    }

    // Approved from a stale copy of a row that was delivered meanwhile.
    const QString stale =
        studentEvent(*database, QStringLiteral("student.updated"), kStaff, R"({"student_id":"stu-2"})");
    // This copy is read before the row is marked as delivered and still looks undelivered. The
    // approval therefore has to read the row again, and the different message shows that it was
    // refused at that later step.
    const db::OutboxEvent inspected = outboxEvent(*database, stale);
    onWorker(*database, [stale](db::Connection &c) {
        c.execute(QStringLiteral("UPDATE outbox_events SET delivered_at = 1 WHERE id = ?"), {stale});
    });
    EXPECT_EQ(errorOf(database->approveOutboxRecovery(inspected, QStringLiteral("geçerli bir gerekçe"))),
              QStringLiteral("Bu işlem artık devralınabilir durumda değil."));

    // A sign-in of another superadmin while the approval reads ends it.
    const QString waiting =
        studentEvent(*database, QStringLiteral("student.updated"), kStaff, R"({"student_id":"stu-2"})");
    auto approval =
        database->approveOutboxRecovery(outboxEvent(*database, waiting), QStringLiteral("geçerli bir gerekçe"));
    // Another superadmin would be allowed to approve too, but not to finish an approval someone
    // else started, so the change of user itself ends it.
    signInAdmin(*database, kOtherAdmin);
    EXPECT_EQ(errorOf(std::move(approval)), QStringLiteral("Oturum değişti. Devralma onayı verilmedi."));
    // Counts over the whole test: none of the refused or interrupted approvals left a row.
    EXPECT_EQ(count(*database, QStringLiteral("SELECT COUNT(*) FROM outbox_recoveries")), 0);
}

// "use_server" makes the student again from its whole history; the
// registration in it writes the student alone, or it would set the guardian
// back to the registration's values, although a later event of the guardian
// changed it on every device.
TEST(SyncConflicts, UseServerReplaysTheRegistrationForTheStudentAlone)
{
    auto database = seededDatabase();
    signInStaff(*database);
    const QString student = QStringLiteral("stu-new");
    const QString guardian = QStringLiteral("grd-new");
    const std::string branch = toStd(kBranchA);
    // The registration creates the student and a guardian named "Anne"; the second event then
    // renames the guardian to "Annem". Both are applied at once, because no local change is
    // waiting yet.
    applyEvents(
        *database,
        Json::array({serverEvent(QStringLiteral("srv-reg"), QStringLiteral("student"), student,
                                 QStringLiteral("student.registered"),
                                 parseJson((R"({"branch_id":")" + branch +
                                            R"(","first_name":"Kayıt","last_name":"Ad","guardians":[{"id":"grd-new",)"
                                            R"("relation":"mother","first_name":"Anne","last_name":"Ad"}],)"
                                            R"("_revision":1})")
                                               .c_str())),
                     serverEvent(QStringLiteral("srv-grd"), QStringLiteral("guardian"), guardian,
                                 QStringLiteral("guardian.updated"),
                                 parseJson(R"({"student_id":"stu-new","full_name":"Annem Ad",)"
                                           R"("first_name":"Annem","last_name":"Ad","_revision":2})"))}));
    const QString local =
        queueLocalEvent(*database, QStringLiteral("student"), student, QStringLiteral("student.updated"),
                        parseJson(R"({"student_id":"stu-new","first_name":"Yerel"})"), kStaff);
    // The base is 1, the revision that came with the registration. This shows that the local edit
    // was made after it and before the server's second change.
    ASSERT_EQ(payloadOf(outboxEvent(*database, local))["_base_revision"], 1);
    // With the local edit waiting, this event goes to the history and not to the row, so the
    // decision below has something to replay.
    applyEvents(*database, Json::array({serverEvent(QStringLiteral("srv-2"), QStringLiteral("student"), student,
                                                    QStringLiteral("student.updated"),
                                                    parseJson(R"({"first_name":"Sunucu","last_name":"Ad",)"
                                                              R"("_revision":2})"))}));
    // Two events belong to the student, the registration and this update. The guardian's event is
    // filed under the guardian, so replaying the student's history does not include it.
    ASSERT_EQ(await(database->remoteHistory(QStringLiteral("student"), student)).size(), 2u);

    await(database->resolveSyncConflict(outboxEvent(*database, local), false));
    EXPECT_EQ(rowOf(*database, QStringLiteral("students"), student)->text(QStringLiteral("first_name")),
              QStringLiteral("Sunucu"));
    // If the replayed registration wrote its guardians again, the name would be back to "Anne",
    // with no later guardian event in that history to correct it.
    EXPECT_EQ(rowOf(*database, QStringLiteral("guardians"), guardian)->text(QStringLiteral("first_name")),
              QStringLiteral("Annem"));
}

// A local change carries the whole record. Kept, each change puts over the
// server's record only the fields in which it differs from the record it was
// made on, so what another device changed meanwhile stays; a second change
// of the same record goes on top of the first.
TEST(SyncConflicts, KeepLocalPutsOnlyTheChangedFieldsOverTheServersRecord)
{
    auto database = seededDatabase();
    signInStaff(*database);
    const std::string branch = toStd(kBranchA);
    // Sends the student's full record, as a server update does, with the phone, the address and
    // the revision as the parts that vary.
    const auto serverUpdate = [&](const char *id, const char *phone, const char *address, int revision) {
        Json payload{{"first_name", "Ayşe"}, {"last_name", "Yılmaz"}, {"phone", phone},       {"address", address},
                     {"notes", nullptr},     {"branch_id", branch},   {"_revision", revision}};
        applyEvents(*database, Json::array({serverEvent(QString::fromLatin1(id), QStringLiteral("student"),
                                                        kOtherStudent, QStringLiteral("student.updated"), payload)}));
    };
    serverUpdate("srv-1", "+905321110000", "Eski Adres", 1);
    // Both local changes go through the store's own editing path and not through a hand-written
    // payload, so each has the whole record as it was at that moment, including the old address.
    changeStudentPhone(*database, kOtherStudent, QStringLiteral("+905322220000"));
    changeStudent(*database, kOtherStudent, [](UpdateStudentInput &in) { in.notes = QStringLiteral("Yerel not"); });
    // The server now changes the address alone. Its payload still has the old phone and no note,
    // which must not undo the two local edits.
    serverUpdate("srv-2", "+905321110000", "Yeni Adres", 2);
    // No originals are excluded, so this returns everything in the outbox, which at this point is
    // the two local changes in order.
    const QStringList originals = ids(waitingCopies(*database, {}));
    ASSERT_EQ(originals.size(), 2);

    await(database->resolveSyncConflict(outboxEvent(*database, originals[0]), true));
    const auto copies = waitingCopies(*database, originals);
    ASSERT_EQ(copies.size(), 2u);
    // The first copy has the new phone, the server's new address and no note yet; the second has
    // all three. Copying the old payloads whole would have brought "Eski Adres" back.
    const struct {
        const char *key;
        Json first;
        Json second;
    } fields[] = {
        {"phone", "+905322220000", "+905322220000"},
        {"address", "Yeni Adres", "Yeni Adres"},
        {"notes", nullptr, "Yerel not"},
    };
    for (const auto &field : fields) {
        // Both copies are checked by key, because each is a full record of its own and a peer that
        // has applied only the first must already see the server's address.
        EXPECT_EQ(payloadOf(copies[0])[field.key], field.first) << field.key;
        EXPECT_EQ(payloadOf(copies[1])[field.key], field.second) << field.key;
    }
    EXPECT_EQ(copies[0].eventType, QStringLiteral("student.updated")) << "the same event, as peers know it";
    // The row on this device must match the last copy, so it ends in the same state as a device
    // that receives both copies.
    const auto row = rowOf(*database, QStringLiteral("students"), kOtherStudent);
    EXPECT_EQ(row->text(QStringLiteral("phone")), QStringLiteral("+905322220000"));
    EXPECT_EQ(row->text(QStringLiteral("address")), QStringLiteral("Yeni Adres"));
    EXPECT_EQ(row->text(QStringLiteral("notes")), QStringLiteral("Yerel not"));
}

// The status a rebuilt plan leaves on its student carries the time of the
// server's event that set it, as on every device that applied that event, and
// a later event of the student keeps its own.
TEST(SyncConflicts, TheRebuiltStatusKeepsTheServersTimes)
{
    const std::string branch = toStd(kBranchA);
    // Two versions of the plan's event and two of the student's follow. They reuse the ids srv-1
    // and srv-2, which is possible because a page contains at most one of each.
    const Json planSaved =
        serverEvent(QStringLiteral("srv-1"), QStringLiteral("enrollment"), kPlan, QStringLiteral("enrollment.updated"),
                    Json{{"student_id", "stu-1"}, {"branch_id", branch}, {"months", 3}, {"_revision", 1}},
                    QStringLiteral("2025-03-20T08:30:00Z"));
    // The payments closed with the education: the event writes the student too.
    const Json planClosed = serverEvent(QStringLiteral("srv-1"), QStringLiteral("enrollment"), kPlan,
                                        QStringLiteral("enrollment.completed_all"),
                                        Json{{"student_id", "stu-1"},
                                             {"total_price_cents", 100000},
                                             {"status", "completed"},
                                             {"student_education_status", "completed"},
                                             {"updated_at", "2025-03-20T08:30:00Z"},
                                             {"_revision", 1}},
                                        QStringLiteral("2025-03-20T08:30:00Z"));
    const Json studentUpdated =
        serverEvent(QStringLiteral("srv-2"), QStringLiteral("student"), kStudent, QStringLiteral("student.updated"),
                    Json{{"first_name", "Ayşe"}, {"last_name", "Yılmaz"}, {"_revision", 1}},
                    QStringLiteral("2025-03-21T09:00:00Z"));
    const Json statusChanged = serverEvent(
        QStringLiteral("srv-2"), QStringLiteral("student"), kStudent, QStringLiteral("student.status_changed"),
        Json{{"education_status", "continuing"}, {"updated_at", "2025-03-21T09:00:00Z"}, {"_revision", 1}},
        QStringLiteral("2025-03-21T09:00:00Z"));
    // Each case gives the time and the status the student must end with. A plan event alone leaves
    // its own time, 20 March 08:30. With a student event after it, the later 21 March 09:00 must
    // survive the rebuilding of the plan.
    const struct {
        const char *name;
        Json page;
        const char *stamped;
        const char *status;
    } cases[] = {
        {"a plan change last", Json::array({planSaved}), "2025-03-20T08:30:00Z", "continuing"},
        {"a student change after it", Json::array({planSaved, studentUpdated}), "2025-03-21T09:00:00Z", "continuing"},
        {"payments closed last", Json::array({planClosed}), "2025-03-20T08:30:00Z", "completed"},
        {"a status change after the payments closed", Json::array({planClosed, statusChanged}), "2025-03-21T09:00:00Z",
         "continuing"},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        auto database = seededDatabase();
        signInStaff(*database);
        // The waiting change is a deletion of the plan, so it holds the plan's events. The
        // student's events belong to another record and reach the row when the page is applied.
        const QString local =
            queueLocalEvent(*database, QStringLiteral("enrollment"), kPlan, QStringLiteral("enrollment.deleted"),
                            Json{{"enrollment_id", "enr-1"}, {"student_id", "stu-1"}, {"branch_id", branch}}, kStaff);
        applyEvents(*database, tc.page);

        // Using the server rebuilds the plan after the student's event was already applied. This
        // is where an older time or status could overwrite the newer one.
        await(database->resolveSyncConflict(outboxEvent(*database, local), false));
        EXPECT_EQ(count(*database, QStringLiteral("SELECT updated_at FROM students WHERE id = ?"), {kStudent}),
                  toStoredSeconds(parseIso8601(QString::fromLatin1(tc.stamped)).value()));
        // In the last case the closed plan asks for "completed" and the later event for
        // "continuing". The later one wins, although the plan is rebuilt after it.
        EXPECT_EQ(rowOf(*database, QStringLiteral("students"), kStudent)->text(QStringLiteral("education_status")),
                  QString::fromLatin1(tc.status));
    }
}

// A photo upload that the photo job brings leaves the student as it is, so the
// record made again from the server's history takes no time from it; a
// removal writes its time on every device, and on the rebuilt record too.
TEST(SyncConflicts, UseServerTakesTheTimesThePhotoEventsWrite)
{
    // The edit is the base of both cases: its time, 21 March 09:00, is what remains when the photo
    // event writes none.
    const Json edited =
        serverEvent(QStringLiteral("srv-1"), QStringLiteral("student"), kStudent, QStringLiteral("student.updated"),
                    Json{{"first_name", "Ayşe"}, {"last_name", "Yılmaz"}, {"_revision", 1}},
                    QStringLiteral("2025-03-21T09:00:00Z"));
    // Both photo events have the same time, 22 March 10:00. The upload has a key but no local
    // path, so it waits for the job and the student stays at 21 March; the removal changes the row
    // itself and moves it to 22 March.
    const struct {
        const char *name;
        Json photo;
        const char *stamped;
    } cases[] = {
        {"an upload the job brings",
         serverEvent(QStringLiteral("srv-2"), QStringLiteral("student"), kStudent,
                     QStringLiteral("student.photo_updated"),
                     Json{{"student_id", "stu-1"},
                          {"photo_key", "k"},
                          {"photo_sha256", std::string(64, 'a')},
                          {"updated_at", "2025-03-22T10:00:00Z"}},
                     QStringLiteral("2025-03-22T10:00:00Z")),
         "2025-03-21T09:00:00Z"},
        {"a removal",
         serverEvent(QStringLiteral("srv-2"), QStringLiteral("student"), kStudent,
                     QStringLiteral("student.photo_removed"),
                     Json{{"student_id", "stu-1"}, {"updated_at", "2025-03-22T10:00:00Z"}},
                     QStringLiteral("2025-03-22T10:00:00Z")),
         "2025-03-22T10:00:00Z"},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        auto database = seededDatabase();
        signInStaff(*database);
        // The waiting edit has no time in its payload and is given up below, so neither its name
        // nor the moment it was queued may show in the result.
        const QString local =
            queueLocalEvent(*database, QStringLiteral("student"), kStudent, QStringLiteral("student.updated"),
                            Json{{"student_id", "stu-1"}, {"first_name", "Yerel"}}, kStaff);
        applyEvents(*database, Json::array({edited, tc.photo}));

        // The rebuilt record must repeat what the two events would have written on a device with
        // no local change, including which of them sets the time.
        await(database->resolveSyncConflict(outboxEvent(*database, local), false));
        EXPECT_EQ(count(*database, QStringLiteral("SELECT updated_at FROM students WHERE id = ?"), {kStudent}),
                  toStoredSeconds(parseIso8601(QString::fromLatin1(tc.stamped)).value()));
        // The name comes from the server's edit in both cases, which shows that the photo event
        // did not displace the rest of the history.
        EXPECT_EQ(rowOf(*database, QStringLiteral("students"), kStudent)->text(QStringLiteral("first_name")),
                  QStringLiteral("Ayşe"));
    }
}
