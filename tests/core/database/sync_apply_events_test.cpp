/*
 * Checks how a page of server events changes a client's database: the record rows, the event
 * history, the stored revisions, the photo jobs and the table notifications. A test seeds a fresh
 * database, hands a JSON array of events to applyEvents (or to applyRemoteEvents when it inspects
 * the error) and reads the rows back with rowOf, count or onWorker. Local changes that must hold
 * an event back are queued before the page is applied, since the decision is made while the page
 * is processed. The fixture names drive both a parameterised test and a check that the fixtures
 * reach the listed event types. Tests share constants but no database, so they can run in any
 * order.
 */
#include "sync_fixture.h"

#include "core/support/errors.h"

#include <QSignalSpy>

#include <set>

using namespace kav;
using namespace kav::test;
using namespace kav::test::sync;

namespace {

// Each name is passed to fixture() and also becomes the suffix of a test name, so it must be
// unique and hold only letters, digits and underscores. Both the parameterised test and the
// coverage check read this array, so a fixture left out here is neither run nor counted as
// covering its events.
const char *const kFixtures[] = {
    "branch_upserted",
    "branch_deleted",
    "branch_restored",
    "lookup_upserted",
    "lookup_deleted",
    "lookup_restored",
    "student_deleted",
    "student_restored",
    "student_photo_updated",
    "student_photo_removed",
    "student_updated",
    "student_status_changed",
    "student_registered",
    "guardian_upserted",
    "guardian_deleted",
    "enrollment_completed",
    "enrollment_deleted",
    "enrollment_upserted",
    "restored",
    "payment_deleted",
    "payment_upserted",
    "whatsapp_recorded",
    "table_preference_updated",
    "attendance_deleted",
    "attendance_marked",
    "unnamed_pairs",
};

// The class holds no state: the parameter is a pointer to a string literal, which lives as long as
// the program, and the database is made in the test body.
class DispatchTable : public ::testing::TestWithParam<const char *> {};

} // namespace

// One fixture per row of the dispatch table: the page is applied to the seeded
// records and every expected column is compared in its stored form.
TEST_P(DispatchTable, AppliesThePayloadAsTheRowSays)
{
    // A page holds "events" and "expect", plus an optional "absent". The first two are read with
    // at(), so a fixture that lacks one fails with an exception instead of passing with nothing
    // compared.
    const Json page = fixture(QString::fromLatin1(GetParam()));
    auto database = seededDatabase();
    applyEvents(*database, page.at("events"));

    // "expect" maps a table name to a list of rows, so one event can be checked in several tables,
    // for example a deleted record and the rows that depend on it.
    for (const auto &[table, rows] : page.at("expect").items())
        for (const Json &expected : rows)
            expectRow(*database, fromStd(table), expected);
    // "absent" maps a table name to the ids that must have no row at all after the page. That
    // differs from a row which is still there but marked inactive, and such a row belongs under
    // "expect".
    if (page.contains("absent"))
        for (const auto &[table, ids] : page.at("absent").items())
            for (const Json &id : ids)
                EXPECT_FALSE(rowOf(*database, fromStd(table), fromStd(id.get<std::string>())))
                    << table << " " << id.get<std::string>();

    // Server changes are never pushed back; every event with an id is kept in the history.
    EXPECT_EQ(count(*database, QStringLiteral("SELECT COUNT(*) FROM outbox_events")), 0);
    // The two numbers agree only if each event of a fixture has an id of its own: an event without
    // an id writes no history row, and a repeated id keeps a single one.
    EXPECT_EQ(count(*database, QStringLiteral("SELECT COUNT(*) FROM sync_remote_events")),
              qint64(page.at("events").size()));
}

// The generator names each case after its fixture, giving for example
// ServerEvents/DispatchTable.AppliesThePayloadAsTheRowSays/branch_upserted. Without it GoogleTest
// would number the cases, and their names would shift whenever an entry is inserted in the array.
INSTANTIATE_TEST_SUITE_P(ServerEvents, DispatchTable, ::testing::ValuesIn(kFixtures),
                         [](const auto &info) { return std::string(info.param); });

// The check runs in one direction: each pair listed here must occur in some fixture, while a pair
// that occurs only in a fixture is not reported. The list is written by hand, so a new kind of
// event has to be added here before its absence from the fixtures can be noticed.
TEST(ServerEvents, FixturesCoverEveryRowOfTheDispatchTable)
{
    // The lookup types share their operations between them: creation and deletion are asked of
    // school, restoring of profession, and updating of profession and service. A combination such
    // as service.restored is therefore not demanded.
    const std::set<std::pair<std::string, std::string>> rows = {
        {"branch", "branch.created"},
        {"branch", "branch.updated"},
        {"branch", "branch.deleted"},
        {"branch", "branch.restored"},
        {"school", "school.created"},
        {"profession", "profession.updated"},
        {"service", "service.updated"},
        {"school", "school.deleted"},
        {"profession", "profession.restored"},
        {"student", "student.deleted"},
        {"student", "student.restored"},
        {"student", "student.photo_updated"},
        {"student", "student.photo_removed"},
        {"student", "student.updated"},
        {"student", "student.status_changed"},
        {"student", "student.created"},
        {"student", "student.registered"},
        {"guardian", "guardian.created"},
        {"guardian", "guardian.updated"},
        {"guardian", "guardian.deleted"},
        {"enrollment", "enrollment.payment_completed"},
        {"enrollment", "enrollment.completed_all"},
        {"enrollment", "enrollment.deleted"},
        {"enrollment", "enrollment.created"},
        {"enrollment", "enrollment.updated"},
        {"payment", "payment.restored"},
        {"enrollment", "enrollment.restored"},
        {"attendance", "attendance.restored"},
        {"guardian", "guardian.restored"},
        {"payment", "payment.deleted"},
        {"payment", "payment.created"},
        {"payment", "payment.updated"},
        {"whatsapp_message", "whatsapp_message.recorded"},
        {"user_table_preference", "user_table_preference.updated"},
        {"attendance", "attendance.deleted"},
        {"attendance", "attendance.marked"},
    };
    // A set, because the same pair may occur in several events or fixtures and one occurrence is
    // enough.
    std::set<std::pair<std::string, std::string>> covered;
    for (const char *name : kFixtures) {
        const Json page = fixture(QString::fromLatin1(name));
        for (const Json &e : page.at("events"))
            covered.emplace(e.at("aggregate_type").get<std::string>(), e.at("event_type").get<std::string>());
    }
    // EXPECT rather than ASSERT lets the loop go on, so a single run names all the uncovered
    // pairs.
    for (const auto &row : rows)
        EXPECT_TRUE(covered.count(row)) << row.first << " / " << row.second;
}

namespace {

// One event that must be refused. The event is stored complete, so a case can break the envelope
// (id, aggregate_id, occurred_at) as well as the payload.
struct BadEvent {
    const char *name;
    Json event;
    const char *messagePart; // the problem the error must name
};

// Builds the refused events with the text their error must contain. Cases with a number as id or
// aggregate_id, or an array as payload, are written as raw JSON because serverEvent is given text
// for those ids. The expected texts tell the kinds of error apart: a missing key is "eksik", a
// null where a value is needed is "boş olamaz", and a wrong type names the type wanted, so "100"
// in quotes is not accepted as an integer.
std::vector<BadEvent> badLastEvents()
{
    // The branch id is joined into raw JSON text below without escaping, which works as long as
    // the id holds no quote or backslash.
    const QString a = kBranchA;
    return {
        {"missing required key",
         serverEvent(QStringLiteral("bad-1"), QStringLiteral("student"), kStudent, QStringLiteral("student.updated"),
                     parseJson(R"({"last_name":"Su"})")),
         "\"payload.first_name\" eksik"},
        {"aggregate id not text",
         parseJson(R"({"id":"bad-2","aggregate_type":"student","aggregate_id":7,"event_type":"student.deleted",)"
                   R"("payload":{},"occurred_at":"2025-03-01T10:00:00Z"})"),
         "\"aggregate_id\" metin değil"},
        {"id neither text nor null",
         parseJson(R"({"id":5,"aggregate_type":"student","aggregate_id":"stu-1","event_type":"student.deleted",)"
                   R"("payload":{},"occurred_at":"2025-03-01T10:00:00Z"})"),
         "\"id\" metin değil"},
        {"payload not an object",
         parseJson(R"({"aggregate_type":"student","aggregate_id":"stu-1","event_type":"student.deleted",)"
                   R"("payload":[1],"occurred_at":"2025-03-01T10:00:00Z"})"),
         "\"payload\" nesne değil"},
        {"occurred_at does not parse",
         serverEvent(QStringLiteral("bad-3"), QStringLiteral("student"), kStudent, QStringLiteral("student.deleted"),
                     Json::object(), QStringLiteral("yesterday")),
         "\"occurred_at\" geçerli bir tarih değil"},
        {"payload instant does not parse",
         serverEvent(QStringLiteral("bad-4"), QStringLiteral("payment"), kDeposit, QStringLiteral("payment.deleted"),
                     parseJson(R"({"deleted_at":"2025-13-01"})")),
         "\"payload.deleted_at\" geçerli bir tarih değil"},
        {"received_at does not parse",
         [] {
             // The event starts out valid and gets its receipt time afterwards, because that key
             // is not among the arguments of serverEvent. The rest of the event is sound, so the
             // error can come only from received_at.
             Json e = serverEvent(QStringLiteral("bad-5"), QStringLiteral("student"), kStudent,
                                  QStringLiteral("student.deleted"), Json::object());
             // A bare number is refused even though it could be read as a count of seconds. The
             // error is the one for a bad date, not the one for a value that is not text.
             e["received_at"] = 1741000000;
             return e;
         }(),
         "\"received_at\" geçerli bir tarih değil"},
        {"integer of the wrong type",
         serverEvent(QStringLiteral("bad-6"), QStringLiteral("enrollment"), kPlan,
                     QStringLiteral("enrollment.payment_completed"),
                     parseJson(R"({"total_price_cents":"100","status":"active","student_id":"stu-1",)"
                               R"("student_education_status":"continuing"})")),
         "\"payload.total_price_cents\" tam sayı değil"},
        {"guardian element not an object",
         serverEvent(
             QStringLiteral("bad-7"), QStringLiteral("student"), QStringLiteral("stu-x"),
             QStringLiteral("student.registered"),
             parseJson(
                 (R"({"branch_id":")" + toStd(a) + R"(","first_name":"A","last_name":"B","guardians":[3]})").c_str())),
         "\"payload.guardians[0]\" nesne değil"},
        {"null education policy of a plan",
         serverEvent(QStringLiteral("bad-8"), QStringLiteral("enrollment"), kPlan, QStringLiteral("enrollment.updated"),
                     parseJson((R"({"branch_id":")" + toStd(a) +
                                R"(","student_id":"stu-1","months":3,"education_policy":null})")
                                   .c_str())),
         "\"payload.education_policy\" boş olamaz"},
    };
}

} // namespace

// A bad last event rolls back everything the page did before it, bookkeeping included.
TEST(ServerEvents, ABadLastEventLeavesNoTraceOfThePage)
{
    // Each bad event gets its own database, so a trace left by one case cannot hide or cause a
    // failure in the next.
    for (const BadEvent &bad : badLastEvents()) {
        SCOPED_TRACE(bad.name);
        auto database = seededDatabase();
        // Both snapshots are needed. Row counts reveal inserted rows in the bookkeeping tables,
        // but an update of an existing student leaves the counts equal, so the student's row is
        // kept as well.
        const auto before = rowCounts(*database);
        const auto studentBefore = rowOf(*database, QStringLiteral("students"), kOtherStudent);

        Json page = Json::array();
        // The first good event has an id, a revision and a photo key, so it gives the history, the
        // revisions and the photo jobs something to undo.
        page.push_back(serverEvent(QStringLiteral("ok-1"), QStringLiteral("student"), kOtherStudent,
                                   QStringLiteral("student.photo_updated"),
                                   parseJson(R"({"photo_key":"k","photo_sha256":"00","_revision":4})")));
        // The second good event changes a name in place, which is the change the row comparison
        // below looks for.
        page.push_back(serverEvent(QStringLiteral("ok-2"), QStringLiteral("student"), kOtherStudent,
                                   QStringLiteral("student.updated"),
                                   parseJson(R"({"first_name":"Yeni","last_name":"Ad","_revision":5})")));
        // The bad event comes third, after two that can be applied. In first place it would fail
        // before there was any work to roll back.
        page.push_back(bad.event);

        const QString error = errorOf(database->applyRemoteEvents(page));
        // The expected text is a UTF-8 literal with Turkish letters, so it is decoded with
        // fromUtf8. fromLatin1 would turn each of those letters into two characters and the search
        // would fail.
        EXPECT_TRUE(error.contains(QString::fromUtf8(bad.messagePart))) << error.toStdString();
        // Positions count from one, so the third event is reported as 3, whereas an index inside
        // the payload counts from zero, as in "guardians[0]". Seeing 3 here also proves that the
        // two events before it were accepted.
        EXPECT_TRUE(error.contains(QStringLiteral("3. olay"))) << "names the event: " << error.toStdString();
        EXPECT_EQ(rowCounts(*database), before);
        // The name must still be the seeded one and not "Yeni", which the second event wrote
        // before the page failed.
        EXPECT_EQ(rowOf(*database, QStringLiteral("students"), kOtherStudent)->text(QStringLiteral("first_name")),
                  studentBefore->text(QStringLiteral("first_name")));
    }
}

// Compares the whole message: the position of the event, its id, its type and the payload key at
// fault.
TEST(ServerEvents, TheErrorNamesThePlaceOfTheEvent)
{
    auto database = seededDatabase();
    Json page = Json::array();
    page.push_back(serverEvent(QStringLiteral("ok"), QStringLiteral("school"), QStringLiteral("sch-1"),
                               QStringLiteral("school.deleted"), Json::object()));
    // The payload has a branch_id so that the first key found missing is student_id. With an empty
    // payload the message might name a different key.
    page.push_back(serverEvent(QStringLiteral("evt-77"), QStringLiteral("attendance"), QStringLiteral("att-1"),
                               QStringLiteral("attendance.marked"), parseJson(R"({"branch_id":"x"})")));
    // A try block is used instead of errorOf because the type of the exception matters here as
    // well as its text. Anything other than a FormatError leaves the test body and fails the test.
    try {
        await(database->applyRemoteEvents(page));
        FAIL() << "the page was accepted";
    } catch (const FormatError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Sunucu olayı geçersiz (2. olay, id evt-77, attendance.marked): "
                                              "\"payload.student_id\" eksik."));
    }
}

// Applies one event with different revisions and follows the stored value: nothing, then 7, still
// 7 after a 3, then 8.
TEST(ServerEvents, RevisionsOnlyRise)
{
    auto database = seededDatabase();
    // The argument is pasted into the JSON as it stands, so 7 makes a number and "\"9\"" makes a
    // string. The events have no id and therefore leave no history rows.
    auto revisionPage = [](const char *revision) {
        Json page = Json::array();
        page.push_back(serverEvent(
            std::nullopt, QStringLiteral("school"), QStringLiteral("sch-1"), QStringLiteral("school.updated"),
            parseJson((std::string(R"({"name":"Fen Lisesi","_revision":)") + revision + "}").c_str())));
        return page;
    };
    // MAX over no rows yields null, which COALESCE turns into -1. That keeps "nothing stored"
    // distinct from each revision used here and from a stored zero.
    auto stored = [&] {
        return count(*database, QStringLiteral("SELECT COALESCE(MAX(revision), -1) FROM sync_revisions WHERE "
                                               "aggregate_type = 'school' AND aggregate_id = 'sch-1'"));
    };
    // The text revision is 9, higher than the numbers that follow. Had it been converted and
    // stored, the 7 applied next could not have become the stored value.
    applyEvents(*database, revisionPage("\"9\""));
    EXPECT_EQ(stored(), -1) << "a revision given as text stores nothing";
    applyEvents(*database, revisionPage("7"));
    EXPECT_EQ(stored(), 7);
    // A page that arrives late with an older revision is still applied without error; just the
    // stored number stays at 7.
    applyEvents(*database, revisionPage("3"));
    EXPECT_EQ(stored(), 7);
    applyEvents(*database, revisionPage("8"));
    EXPECT_EQ(stored(), 8);
}

TEST(ServerEvents, HistoryKeepsTheFirstCopyAndTheReceiptTime)
{
    auto database = seededDatabase();
    // The key "zeta" stands before "alpha" on purpose: if the history sorted the keys, the stored
    // text would no longer equal the text of this event.
    Json first = serverEvent(QStringLiteral("h-1"), QStringLiteral("student"), kOtherStudent,
                             QStringLiteral("student.status_changed"),
                             parseJson(R"({"education_status":"completed","zeta":1,"alpha":2})"));
    // An offset and a fraction of a second are both given. 10:00:05.250 at +01:00 is 09:00:05.250
    // in UTC, the value expected below, so neither may be dropped.
    first["received_at"] = "2025-03-01T10:00:05.250+01:00";
    // There is no received_at here, so the time of the event itself, with its 999 milliseconds,
    // must be stored as the receipt time.
    Json withoutReceipt = serverEvent(
        QStringLiteral("h-2"), QStringLiteral("student"), kOtherStudent, QStringLiteral("student.status_changed"),
        parseJson(R"({"education_status":"continuing"})"), QStringLiteral("2025-03-02T10:00:00.999Z"));
    Json noId = serverEvent(std::nullopt, QStringLiteral("student"), kOtherStudent,
                            QStringLiteral("student.status_changed"), parseJson(R"({"education_status":"completed"})"));
    // The student's status goes from completed to continuing and back to completed within this
    // page, and the repeated event afterwards asks for completed again.
    applyEvents(*database, Json::array({first, withoutReceipt, noId}));
    applyEvents(*database, Json::array({first})); // the same event again: one history row, change made again

    // Ordering by rowid returns the rows as they were inserted, so row 0 belongs to h-1 and row 1
    // to h-2.
    const auto rows = onWorker(*database, [](db::Connection &c) {
        return c.select(QStringLiteral("SELECT id, server_event, received_at FROM sync_remote_events ORDER BY rowid"));
    });
    ASSERT_EQ(rows.size(), 2u) << "an event without id writes no history";
    EXPECT_EQ(rows[0].text(QStringLiteral("server_event")), jsonText(first)) << "compact, keys in the order received";
    // Receipt times are stored in milliseconds since the epoch, unlike the update time of a
    // student, which a later test compares in seconds.
    EXPECT_EQ(rows[0].integer(QStringLiteral("received_at")),
              QDateTime::fromString(QStringLiteral("2025-03-01T09:00:05.250Z"), Qt::ISODateWithMs).toMSecsSinceEpoch());
    EXPECT_EQ(rows[1].integer(QStringLiteral("received_at")),
              QDateTime::fromString(QStringLiteral("2025-03-02T10:00:00.999Z"), Qt::ISODateWithMs).toMSecsSinceEpoch());
    EXPECT_EQ(rowOf(*database, QStringLiteral("students"), kOtherStudent)->text(QStringLiteral("education_status")),
              QStringLiteral("completed"));
}

// While a local change waits, the server's events of that record are kept but not applied.
TEST(ServerEvents, AWaitingLocalChangeHoldsTheRecordBack)
{
    auto database = seededDatabase();
    // Queueing puts the change in the outbox but does not touch the student's row, which is why
    // the name checked below is the seeded "Ayşe" and not "Yerel".
    const QString local =
        queueLocalEvent(*database, QStringLiteral("student"), kOtherStudent, QStringLiteral("student.updated"),
                        parseJson(R"({"student_id":"stu-2","first_name":"Yerel","last_name":"Ad"})"));
    Json page = Json::array();
    page.push_back(serverEvent(QStringLiteral("s-1"), QStringLiteral("student"), kOtherStudent,
                               QStringLiteral("student.updated"),
                               parseJson(R"({"first_name":"Sunucu","last_name":"Adı","_revision":6})")));
    page.push_back(serverEvent(QStringLiteral("s-2"), QStringLiteral("student"), kOtherStudent,
                               QStringLiteral("student.photo_updated"),
                               parseJson(R"({"photo_key":"k","photo_sha256":"00","_revision":7})")));
    // This event concerns a different student and comes after the held ones, so it shows that
    // holding one record back does not stop the rest of the page.
    page.push_back(serverEvent(QStringLiteral("s-3"), QStringLiteral("student"), kGoneStudent,
                               QStringLiteral("student.restored"), Json::object()));
    applyEvents(*database, page);

    EXPECT_EQ(rowOf(*database, QStringLiteral("students"), kOtherStudent)->text(QStringLiteral("first_name")),
              QStringLiteral("Ayşe"));
    EXPECT_EQ(rowOf(*database, QStringLiteral("students"), kGoneStudent)->integer(QStringLiteral("is_active")), 1)
        << "other records are applied";
    // The revision rises to 7 although the row was not changed. It records how far the server is,
    // and a later decision in favour of the local change needs it as the new base.
    EXPECT_EQ(count(*database, QStringLiteral("SELECT revision FROM sync_revisions WHERE aggregate_id = 'stu-2'")), 7);
    EXPECT_EQ(count(*database, QStringLiteral("SELECT COUNT(*) FROM sync_remote_events WHERE aggregate_id = 'stu-2'")),
              2);
    // The photo event still leaves its job, and the job is open: the waiting edit of the name does
    // not cancel the photo.
    EXPECT_EQ(count(*database, QStringLiteral("SELECT COUNT(*) FROM sync_media_jobs WHERE event_id = 's-2' AND "
                                              "completed_at IS NULL")),
              1);

    // Delivered or resolved local events hold nothing back.
    for (const char *release :
         {"UPDATE outbox_events SET delivered_at = 1 WHERE id = ?",
          "INSERT INTO outbox_resolutions(event_id, action, resolved_at) VALUES (?, 'use_server', 1)"}) {
        // The statement itself is the trace text, so a failure shows which way of releasing the
        // event did not work.
        SCOPED_TRACE(release);
        auto fresh = seededDatabase();
        const QString id = queueLocalEvent(*fresh, QStringLiteral("student"), kOtherStudent,
                                           QStringLiteral("student.updated"), parseJson(R"({"student_id":"stu-2"})"));
        // Both statements take the event id as their single parameter, so the same call can run
        // either of them.
        onWorker(*fresh, [release, id](db::Connection &c) { c.execute(QString::fromLatin1(release), {id}); });
        // The same server event that was held above is applied here to a fresh database, so the
        // released local event is what makes the difference.
        applyEvents(*fresh, Json::array({page[0]}));
        EXPECT_EQ(rowOf(*fresh, QStringLiteral("students"), kOtherStudent)->text(QStringLiteral("first_name")),
                  QStringLiteral("Sunucu"));
    }
    (void)local;
}

// Only a waiting change that will meet a conflict with the pulled event holds
// it back: a change checked against its base revision, for an event that raised
// the revision; a photo change, for a photo event (both keep the revision, and
// the waiting one replaces it). Any other event is applied at once: nothing
// would ever bring it otherwise.
TEST(ServerEvents, OnlyAWaitingChangeThatWillConflictHoldsAnEventBack)
{
    // This event changes the name and raises the revision, so an edit based on an older revision
    // would be refused by the server later.
    const Json update =
        serverEvent(QStringLiteral("s-1"), QStringLiteral("student"), kStudent, QStringLiteral("student.updated"),
                    parseJson(R"({"first_name":"Sunucu","last_name":"Adı","_revision":6})"));
    // This event changes the photo and leaves the name alone, so each pulled event affects one of
    // the two columns watched below.
    const Json removal = serverEvent(QStringLiteral("s-2"), QStringLiteral("student"), kStudent,
                                     QStringLiteral("student.photo_removed"), parseJson(R"({"_revision":5})"));
    // The four cases cross both kinds of waiting change with both kinds of pulled event. Only the
    // pairs of the same kind are held.
    const struct {
        const char *name;
        QString waiting;
        Json pulled;
        bool held;
    } cases[] = {
        {"an edit behind an edit", QStringLiteral("student.updated"), update, true},
        {"an edit behind a photo", QStringLiteral("student.photo_changed"), update, false},
        {"a photo behind an edit", QStringLiteral("student.updated"), removal, false},
        {"a photo behind a photo", QStringLiteral("student.photo_changed"), removal, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto database = seededDatabase();
        // One payload serves both kinds of local change; local_path has a meaning for the photo
        // change.
        queueLocalEvent(*database, QStringLiteral("student"), kStudent, c.waiting,
                        parseJson(R"({"student_id":"stu-1","local_path":"/mine.jpg"})"));
        const auto before = rowOf(*database, QStringLiteral("students"), kStudent);
        applyEvents(*database, Json::array({c.pulled}));
        const auto after = rowOf(*database, QStringLiteral("students"), kStudent);
        // One flag covers both events: the update shows in the name, the removal in the photo
        // becoming null. The seeded student has a photo, otherwise a removal would leave nothing
        // to see.
        const bool changed =
            after->text(QStringLiteral("first_name")) != before->text(QStringLiteral("first_name")) ||
            after->isNull(QStringLiteral("photo_filename")) != before->isNull(QStringLiteral("photo_filename"));
        EXPECT_EQ(changed, !c.held);
    }
}

TEST(ServerEvents, PhotoEventsBecomeJobsOfTheSignedInUser)
{
    auto database = seededDatabase();
    // Jobs are stored for the user signed in when the page is applied, so the sign-in has to come
    // first.
    signIn(*database, QStringLiteral("usr-9"), QStringLiteral("staff"), {kBranchA}, {});
    // The query turns "completed_at IS NULL" into 1 for an open job and 0 for a closed one.
    // Ordering by rowid makes the newest job the last row.
    auto jobs = [&] {
        return onWorker(*database, [](db::Connection &c) {
            return c.select(QStringLiteral("SELECT event_id, owner_id, completed_at IS NULL AS open FROM "
                                           "sync_media_jobs ORDER BY rowid"));
        });
    };
    // The event names the photo by key and has no local path, so there is no file yet to put in
    // the student's row.
    const Json download =
        serverEvent(QStringLiteral("ph-1"), QStringLiteral("student"), kStudent,
                    QStringLiteral("student.photo_updated"), parseJson(R"({"photo_key":"k1","photo_sha256":"aa"})"));
    applyEvents(*database, Json::array({download}));
    EXPECT_EQ(rowOf(*database, QStringLiteral("students"), kStudent)->text(QStringLiteral("photo_filename")),
              QStringLiteral("old.jpg"))
        << "the job brings the photo";
    auto rows = jobs();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text(QStringLiteral("owner_id")), QStringLiteral("usr-9"));
    EXPECT_EQ(rows[0].integer(QStringLiteral("open")), 1);

    applyEvents(*database, Json::array({download})); // already recorded for this owner: nothing changes
    EXPECT_EQ(jobs().size(), 1u);

    // The removal has a new id, so it adds a second job instead of being taken for the recorded
    // one. It also clears the photo at once, since there is nothing to download.
    applyEvents(*database, Json::array({serverEvent(QStringLiteral("ph-2"), QStringLiteral("student"), kStudent,
                                                    QStringLiteral("student.photo_removed"), Json::object())}));
    rows = jobs();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].integer(QStringLiteral("open")), 0) << "a newer photo event closes the open job";
    EXPECT_EQ(rows[1].integer(QStringLiteral("open")), 0) << "a removal is stored closed";
    EXPECT_TRUE(rowOf(*database, QStringLiteral("students"), kStudent)->isNull(QStringLiteral("photo_filename")));

    // A photo event that carries its path is applied at once and its job is closed.
    applyEvents(*database, Json::array({serverEvent(QStringLiteral("ph-3"), QStringLiteral("student"), kStudent,
                                                    QStringLiteral("student.photo_updated"),
                                                    parseJson(R"({"local_path":"/p/new.jpg"})"))}));
    EXPECT_EQ(jobs().back().integer(QStringLiteral("open")), 0);
    EXPECT_EQ(rowOf(*database, QStringLiteral("students"), kStudent)->text(QStringLiteral("photo_filename")),
              QStringLiteral("/p/new.jpg"));
}

// Watches the notifications for one page that succeeds and one that fails.
TEST(ServerEvents, AnnouncesTheMappedTablesOnlyAfterTheCommit)
{
    auto database = seededDatabase();
    QSignalSpy spy(&database->executor(), &db::DatabaseExecutor::tablesChanged);
    applyEvents(*database, Json::array({serverEvent(QStringLiteral("n-1"), QStringLiteral("guardian"), kGuardian,
                                                    QStringLiteral("guardian.deleted"), Json::object())}));
    // Pending notifications are delivered before the spy is read. Without this step, here and
    // after the failing page, a late signal could be missed and the check for silence would prove
    // nothing.
    drainEvents();
    // The tables may arrive in one signal or in several, so the sets are joined and the test does
    // not depend on how they are grouped.
    QSet<QString> announced;
    for (const auto &call : spy)
        announced.unite(call.at(0).value<QSet<QString>>());
    // Deleting a guardian announces more than the guardians table, so views of payments,
    // enrollments and attendance refresh too.
    for (const char *table : {"payments", "enrollments", "attendance", "guardians"})
        EXPECT_TRUE(announced.contains(QLatin1String(table))) << table;
    // Bookkeeping tables are written by the same page but must stay out of the announcement.
    for (const char *table : {"sync_remote_events", "sync_revisions", "sync_media_jobs"})
        EXPECT_FALSE(announced.contains(QLatin1String(table))) << table;

    // Signals of the first page are dropped, so that an empty spy afterwards speaks for the
    // failing page alone.
    spy.clear();
    EXPECT_EQ(
        errorOf(database->applyRemoteEvents(
            Json::array({serverEvent(QStringLiteral("n-2"), QStringLiteral("guardian"), kGuardian,
                                     QStringLiteral("guardian.updated"), Json::object())}))),
        QStringLiteral("Sunucu olayı geçersiz (1. olay, id n-2, guardian.updated): \"payload.student_id\" eksik."));
    drainEvents();
    EXPECT_TRUE(spy.isEmpty()) << "nothing is announced after a rollback";
}

TEST(ServerEvents, AnEmptyListCommitsNothing)
{
    auto database = seededDatabase();
    const auto before = rowCounts(*database);
    // An empty array is valid input and raises no error, while the empty object below is refused:
    // what matters is the type, not that there is nothing to apply.
    applyEvents(*database, Json::array());
    EXPECT_EQ(rowCounts(*database), before);
    EXPECT_FALSE(errorOf(database->applyRemoteEvents(Json::object())).isEmpty()) << "the page must be a list";
}

// A pulled change of a deposit payment refreshes the plan it left as well as the
// plan it now belongs to, whatever the payload's note says.
TEST(ServerEvents, APulledPaymentChangeRefreshesTheDepositOfTheOldAndTheNewPlan)
{
    // A second plan of the same student, which each case inserts itself because the payment needs
    // somewhere to move.
    const QString kSecondPlan = QStringLiteral("enr-3");
    // The last two columns are the deposits expected on kPlan and on the second plan. In "moved to
    // another plan" the payment keeps its deposit note, so kPlan must come to 0 and the second
    // plan to 50000. With a different note both come to 0.
    const struct {
        const char *name;
        Json note;
        QString plan;
        qint64 amount;
        qint64 firstDeposit;
        qint64 secondDeposit;
    } cases[] = {
        {"note changed", Json("düzeltme"), kPlan, 50000, 0, 0},
        {"note cleared", Json(nullptr), kPlan, 50000, 0, 0},
        {"moved to another plan", Json(toStd(kDepositNote)), kSecondPlan, 50000, 0, 50000},
        {"moved and no longer a deposit", Json("düzeltme"), kSecondPlan, 50000, 0, 0},
        {"amount changed on the same plan", Json(toStd(kDepositNote)), kPlan, 60000, 60000, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto database = seededDatabase();
        // The plan is inserted directly and without a deposit, so an amount found on it later can
        // come only from the pulled payment.
        onWorker(*database, [&](db::Connection &conn) {
            auto plan = db::EnrollmentsCompanion::insert(kSecondPlan, kBranchA, kStudent, 3);
            plan.totalPriceCents = 200000;
            plan.createdAt = seedTime();
            plan.updatedAt = seedTime();
            db::EnrollmentsTable().insert(conn, plan);
        });
        // The payload is the full payment in each case, so a cleared note arrives as an explicit
        // null and not as a missing key.
        Json payload{{"payment_id", toStd(kDeposit)},
                     {"student_id", toStd(kStudent)},
                     {"enrollment_id", toStd(c.plan)},
                     {"branch_id", toStd(kBranchA)},
                     {"amount_cents", c.amount},
                     {"method", "cash"},
                     {"note", c.note}};
        applyEvents(*database, Json::array({serverEvent(QStringLiteral("p-1"), QStringLiteral("payment"), kDeposit,
                                                        QStringLiteral("payment.updated"), payload)}));
        auto depositOf = [&](const QString &plan) {
            return count(*database, QStringLiteral("SELECT deposit_cents FROM enrollments WHERE id = ?"), {plan});
        };
        // Both plans are read in each case. Checking the new plan alone would not notice a deposit
        // left behind on the old one.
        EXPECT_EQ(depositOf(kPlan), c.firstDeposit);
        EXPECT_EQ(depositOf(kSecondPlan), c.secondDeposit);
    }
}

// A pulled change of a plan or of a counted mark recomputes the student's
// status with the event's time, never the clock of the device applying it:
// otherwise no two devices would agree on the student's update time.
TEST(ServerEvents, AStatusRecomputationTakesThePulledEventsTime)
{
    const std::string branch = toStd(kBranchA);
    // The time is fixed and lies in the past, so a value taken from the device's clock could not
    // match it.
    const QString at = QStringLiteral("2025-03-20T08:30:00Z");
    // Some payloads contain a second date, such as deleted_at on 14 March or attendance_date on 19
    // March, and the expected time is still that of the event, 20 March 08:30. The restored plan
    // and the restored mark have empty payloads, so their student has to be found through the
    // stored row.
    const struct {
        const char *name;
        QString type;
        QString id;
        QString eventType;
        Json payload;
        QString student;
    } cases[] = {
        {"plan deleted", QStringLiteral("enrollment"), kPlan, QStringLiteral("enrollment.deleted"),
         Json{{"student_id", "stu-1"}, {"deleted_at", "2025-03-14T07:00:00Z"}}, kStudent},
        {"plan updated", QStringLiteral("enrollment"), kPlan, QStringLiteral("enrollment.updated"),
         Json{{"student_id", "stu-1"}, {"branch_id", branch}, {"months", 3}}, kStudent},
        {"plan restored", QStringLiteral("enrollment"), kGonePlan, QStringLiteral("enrollment.restored"),
         Json::object(), kOtherStudent},
        {"mark made", QStringLiteral("attendance"), QStringLiteral("att-new"), QStringLiteral("attendance.marked"),
         Json{{"student_id", "stu-1"},
              {"enrollment_id", "enr-1"},
              {"branch_id", branch},
              {"attendance_date", "2025-03-19T00:00:00Z"},
              {"hours", 2}},
         kStudent},
        {"mark deleted", QStringLiteral("attendance"), kMark, QStringLiteral("attendance.deleted"),
         Json{{"student_id", "stu-1"}, {"enrollment_id", "enr-1"}}, kStudent},
        {"mark restored", QStringLiteral("attendance"), kGoneMark, QStringLiteral("attendance.restored"),
         Json::object(), kStudent},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto database = seededDatabase();
        applyEvents(*database,
                    Json::array({serverEvent(QStringLiteral("ev-1"), c.type, c.id, c.eventType, c.payload, at)}));
        // The student's update time is stored in whole seconds, so the expected instant goes
        // through the same conversion before it is compared.
        EXPECT_EQ(count(*database, QStringLiteral("SELECT updated_at FROM students WHERE id = ?"), {c.student}),
                  toStoredSeconds(parseIso8601(at).value()));
    }
}
