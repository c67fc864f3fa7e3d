// Changes the server accepted from two devices at once reach every device as
// the server holds them, even where together they break a rule that a user's
// own operation on one device keeps: the pull never stops on them.
#include "sync_fixture.h"

#include "core/support/errors.h"

using namespace kav;
using namespace kav::test;
using namespace kav::test::sync;

namespace {

// The payloads are built from standard strings while the shared ids are Qt strings, so the branch
// id is converted once here.
const std::string kBranch = toStd(kBranchA);
// Two of the pairs below create a payment under this id. They don't collide, because each pair is
// applied to its own freshly seeded database.
const QString kSecondDeposit = QStringLiteral("pay-dep-2");

// Builds the payload of a payment that counts as a deposit. What marks it is the note: the live
// deposits are counted further down by matching kDepositNote, and the plan's deposit_cents is
// expected to follow the amounts of such payments. A payment built without this note, such as
// pay-away below, is not meant as a deposit.
Json depositPayment(const QString &plan, qint64 amount)
{
    return Json{{"student_id", "stu-1"}, {"enrollment_id", toStd(plan)},
                {"branch_id", kBranch},  {"amount_cents", amount},
                {"method", "cash"},      {"note", toStd(kDepositNote)}};
}

// Builds a plan payload that says nothing about the deposit, so a deposit_cents read after it
// comes from the payments or from what was stored before. Passing 0 months makes the plan
// open-ended.
Json planPayload(int months, qint64 price)
{
    return Json{{"student_id", "stu-1"}, {"branch_id", kBranch}, {"months", months}, {"total_price_cents", price}};
}

// Reads one numeric column of a plan. The query has no deleted_at condition, and the deleted-plan
// pair relies on that to read the deposit of a plan that the page has just deleted.
qint64 planColumn(StoreDatabase &database, const char *column, const QString &plan = kPlan)
{
    // A column name can't be bound as an SQL parameter, so it is put into the text. Pass only
    // literals from this file as the column; the plan id is bound.
    return count(database, QStringLiteral("SELECT %1 FROM enrollments WHERE id = ?").arg(QLatin1String(column)),
                 {plan});
}

// One stored column as text; "none" when the row is missing.
QString columnOf(StoreDatabase &database, const QString &table, const QString &id, const char *column)
{
    // The word "none" keeps a missing row apart from a row holding empty text. One check below
    // expects an empty first name, and without this marker it would also pass if the student had
    // vanished.
    const auto row = rowOf(database, table, id);
    return row ? row->text(QLatin1String(column)) : QStringLiteral("none");
}

// The user's own deposit payment on the plan, refused by the local rule while
// the deposit the pull left is above the price.
QString localDepositError(StoreDatabase &database)
{
    // The user gets the branch and the edit permission first, so that the deposit rule is what
    // refuses the payment. The caller compares the exact message, so a refusal for some other
    // reason would fail the test.
    signIn(database, QStringLiteral("usr-a"), QStringLiteral("staff"), {kBranchA}, {QStringLiteral("student_edit")});
    AddPaymentInput input;
    input.studentId = kStudent;
    input.enrollmentId = kPlan;
    // This amount is below the closed price of 50000 on its own. The refusal therefore shows that
    // the deposit already stored is counted too: 200000 + 10000 is far above 50000.
    input.amountCents = 10000;
    input.method = QStringLiteral("cash");
    input.note = kDepositNote;
    input.paidAt = seedTime();
    return errorOf(database.addPayment(input));
}

// One situation: the label shown on failure, the server's events in the order they are applied,
// and the expected end state. The check runs twice on the same database, once after each
// application of the page, so whatever it does itself must hold up when repeated.
struct AcceptedPair {
    const char *name;
    Json page;
    std::function<void(StoreDatabase &)> check;
};

// Lists the situations. Event ids start again at e1 in each entry, which works because no two
// entries share a database. The order inside a page matters: a later event meets the state the
// earlier ones left, for instance a payment arriving after its plan was deleted. A new entry needs
// a check that still holds after the page is applied again.
std::vector<AcceptedPair> acceptedPairs()
{
    const QString payment = QStringLiteral("payment");
    const QString plan = QStringLiteral("enrollment");
    return {
        // A closed the plan's payments at what was received; B raised the deposit meanwhile.
        {"deposit above the closed price",
         Json::array({serverEvent(QStringLiteral("e1"), plan, kPlan, QStringLiteral("enrollment.payment_completed"),
                                  Json{{"total_price_cents", 50000},
                                       {"status", "active"},
                                       {"student_id", "stu-1"},
                                       {"student_education_status", "continuing"}}),
                      serverEvent(QStringLiteral("e2"), payment, kDeposit, QStringLiteral("payment.updated"),
                                  depositPayment(kPlan, 200000))}),
         [](StoreDatabase &db) {
             // The payment that follows the closing event must leave the price alone: it stays at
             // 50000, although the deposit ends up four times as high.
             EXPECT_EQ(planColumn(db, "total_price_cents"), 50000);
             EXPECT_EQ(planColumn(db, "deposit_cents"), 200000) << "shown as it is, for a user to correct";
             // The user's own operations keep the rule.
             EXPECT_EQ(localDepositError(db), QStringLiteral("Kapora toplam ücreti aşamaz."));
             // The refused payment must leave nothing behind. Had it been stored before the rule
             // was tested, the deposit would now read 210000.
             EXPECT_EQ(planColumn(db, "deposit_cents"), 200000);
         }},
        // A made the plan open-ended; B corrected its deposit payment meanwhile.
        {"deposit on an open-ended plan",
         Json::array({serverEvent(QStringLiteral("e1"), plan, kPlan, QStringLiteral("enrollment.updated"),
                                  planPayload(0, 30000)),
                      serverEvent(QStringLiteral("e2"), payment, kDeposit, QStringLiteral("payment.updated"),
                                  depositPayment(kPlan, 60000))}),
         [](StoreDatabase &db) {
             EXPECT_EQ(planColumn(db, "months"), 0);
             // The deposit is twice the new price of 30000 and sits on a plan without a fixed
             // length. It is the corrected amount alone, since payment.updated replaces the old
             // amount and does not add to it.
             EXPECT_EQ(planColumn(db, "deposit_cents"), 60000);
         }},
        // Two devices each gave the plan a deposit: both payments stay and count.
        {"a second live deposit payment",
         Json::array({serverEvent(QStringLiteral("e1"), payment, kSecondDeposit, QStringLiteral("payment.created"),
                                  depositPayment(kPlan, 280000))}),
         [](StoreDatabase &db) {
             // The two rows are the seeded deposit payment and pay-dep-2. The count must still be
             // 2 after the second application, so a payment.created for an id already stored must
             // not insert another row.
             EXPECT_EQ(count(db,
                             QStringLiteral("SELECT COUNT(*) FROM payments WHERE enrollment_id = ? AND note = ? "
                                            "AND deleted_at IS NULL"),
                             {kPlan, kDepositNote}),
                       2);
             // The deposit is the sum of both live payments: 50000 seeded plus 280000 from the
             // event gives 330000. Adding the event's amount to the stored total, without
             // recounting, would give 610000 on the second application.
             EXPECT_EQ(planColumn(db, "deposit_cents"), 330000);
         }},
        // A deleted the plan; B took a deposit and marked a day on it meanwhile.
        {"payment and mark on a deleted plan",
         Json::array({serverEvent(QStringLiteral("e1"), plan, kPlan, QStringLiteral("enrollment.deleted"),
                                  Json{{"student_id", "stu-1"}}),
                      serverEvent(QStringLiteral("e2"), payment, kSecondDeposit, QStringLiteral("payment.created"),
                                  depositPayment(kPlan, 400000)),
                      serverEvent(QStringLiteral("e3"), QStringLiteral("attendance"), QStringLiteral("att-new"),
                                  QStringLiteral("attendance.marked"),
                                  Json{{"student_id", "stu-1"},
                                       {"enrollment_id", "enr-1"},
                                       {"branch_id", kBranch},
                                       {"attendance_date", "2025-03-01T00:00:00Z"},
                                       {"hours", 2}})}),
         [](StoreDatabase &db) {
             // The deposit is still worked out for a deleted plan: 50000 seeded plus 400000 taken
             // on the other device gives 450000.
             EXPECT_EQ(planColumn(db, "deposit_cents"), 450000);
             // The mark is stored although its plan was deleted two events earlier, and the second
             // application must not double it.
             EXPECT_EQ(count(db, QStringLiteral("SELECT COUNT(*) FROM attendance WHERE id = 'att-new'")), 1);
         }},
        // A deleted a profession and a school; B's guardian and student name them meanwhile.
        {"references to records deleted meanwhile",
         Json::array(
             {serverEvent(QStringLiteral("e1"), QStringLiteral("school"), QStringLiteral("sch-1"),
                          QStringLiteral("school.deleted"), Json::object()),
              serverEvent(QStringLiteral("e2"), QStringLiteral("student"), kStudent, QStringLiteral("student.updated"),
                          Json{{"first_name", "Ayşe"}, {"last_name", "Yılmaz"}, {"school_id", "sch-1"}}),
              serverEvent(QStringLiteral("e3"), QStringLiteral("guardian"), kGuardian,
                          QStringLiteral("guardian.updated"),
                          Json{{"student_id", "stu-1"}, {"full_name", "Ali Yılmaz"}, {"profession_id", "prof-del"}})}),
         [](StoreDatabase &db) {
             // The student event arrives after the school's deletion and still sets sch-1. The
             // reference is neither cleared nor refused, so this row matches the one on the
             // server.
             EXPECT_EQ(columnOf(db, QStringLiteral("students"), kStudent, "school_id"), QStringLiteral("sch-1"));
             EXPECT_EQ(columnOf(db, QStringLiteral("guardians"), kGuardian, "profession_id"),
                       QStringLiteral("prof-del"));
         }},
        // Two devices each made a branch "ANK": the one the server wrote last holds the
        // code, the other keeps one with a piece of its id, the same on every device.
        {"a branch code made on two devices",
         Json::array({serverEvent(QStringLiteral("e1"), QStringLiteral("branch"), QStringLiteral("brn-x1"),
                                  QStringLiteral("branch.created"), Json{{"name", "Ankara"}, {"code", "ank"}}),
                      serverEvent(QStringLiteral("e2"), QStringLiteral("branch"), QStringLiteral("brn-y2"),
                                  QStringLiteral("branch.created"), Json{{"name", "Ankara Şube"}, {"code", "ANK "}})}),
         [](StoreDatabase &db) {
             // The event sent "ANK " with a trailing space and the other branch sent "ank". Both
             // come down to the same stored code ANK, which is why they clash at all.
             EXPECT_EQ(columnOf(db, QStringLiteral("branches"), QStringLiteral("brn-y2"), "code"),
                       QStringLiteral("ANK"));
             // The suffix comes from the id: brn-x1 without its hyphen, in capitals, cut to four
             // characters, gives BRNX. On the second application e1 asks for ANK while brn-y2
             // already holds it, and the result must still be ANK-BRNX.
             EXPECT_EQ(columnOf(db, QStringLiteral("branches"), QStringLiteral("brn-x1"), "code"),
                       QStringLiteral("ANK-BRNX"));
         }},
        // Records this device was never sent: a school and a profession filed under
        // another branch, a service the server refused while it took the plan, a
        // student whose registration went elsewhere. The rows keep them, and the
        // user's own saves of those rows still go through.
        {"references to records this device was never sent",
         Json::array(
             {serverEvent(QStringLiteral("e1"), QStringLiteral("student"), kStudent, QStringLiteral("student.updated"),
                          Json{{"first_name", "Ayşe"}, {"last_name", "Yılmaz"}, {"school_id", "sch-away"}}),
              serverEvent(QStringLiteral("e2"), QStringLiteral("guardian"), kGuardian,
                          QStringLiteral("guardian.updated"),
                          Json{{"student_id", "stu-1"}, {"full_name", "Ali Yılmaz"}, {"profession_id", "prof-away"}}),
              serverEvent(QStringLiteral("e3"), plan, kPlan, QStringLiteral("enrollment.updated"),
                          [] {
                              // The lambda is called on the spot, to add one field to the shared
                              // plan payload inside the list.
                              Json p = planPayload(3, 300000);
                              p["service_id"] = "svc-refused";
                              return p;
                          }()),
              serverEvent(
                  QStringLiteral("e4"), payment, QStringLiteral("pay-away"), QStringLiteral("payment.created"),
                  Json{
                      {"student_id", "stu-away"}, {"branch_id", kBranch}, {"amount_cents", 100}, {"method", "cash"}})}),
         [](StoreDatabase &db) {
             // These four reads cover the four kinds of missing target: school, profession,
             // service and student. The ids must be stored exactly as sent, so that they fit if
             // the record is sent later.
             EXPECT_EQ(columnOf(db, QStringLiteral("students"), kStudent, "school_id"), QStringLiteral("sch-away"));
             EXPECT_EQ(columnOf(db, QStringLiteral("guardians"), kGuardian, "profession_id"),
                       QStringLiteral("prof-away"));
             EXPECT_EQ(columnOf(db, QStringLiteral("enrollments"), kPlan, "service_id"), QStringLiteral("svc-refused"));
             EXPECT_EQ(columnOf(db, QStringLiteral("payments"), QStringLiteral("pay-away"), "student_id"),
                       QStringLiteral("stu-away"));
             EXPECT_EQ(count(db, QStringLiteral("SELECT COUNT(*) FROM schools WHERE id = 'sch-away'")), 0)
                 << "no record is made up for it";
             // SQLite keeps this setting per connection. If applying a page switched it off and
             // left it so, later local writes would go through without their references being
             // checked.
             EXPECT_EQ(count(db, QStringLiteral("PRAGMA foreign_keys")), 1) << "the user's own writes are checked";

             signIn(db, QStringLiteral("usr-a"), QStringLiteral("staff"), {kBranchA}, {QStringLiteral("student_edit")});
             // From here on the check acts as the user. The second application therefore lands on
             // rows saved locally in the meantime; the expectations still hold because the form
             // sends the same school and profession ids as the page.
             UpdateStudentInput student;
             student.id = kStudent;
             student.firstName = QStringLiteral("Ayşe");
             student.lastName = QStringLiteral("Yılmaz");
             // The form hands back the id it was given, although no such school is stored here.
             // Refusing it would block the user from changing anything else on this student, such
             // as the phone.
             student.schoolId = QStringLiteral("sch-away");
             student.phone = QStringLiteral("+905321234567");
             student.registrationDate = seedTime();
             EXPECT_EQ(errorOf(db.updateStudent(student)), QString());
             // The new phone shows that the save really wrote the row, and the next line that it
             // did not drop the unknown school on the way.
             EXPECT_EQ(columnOf(db, QStringLiteral("students"), kStudent, "phone"), QStringLiteral("+905321234567"));
             EXPECT_EQ(columnOf(db, QStringLiteral("students"), kStudent, "school_id"), QStringLiteral("sch-away"));
             SaveGuardianInput guardian;
             guardian.id = kGuardian;
             guardian.studentId = kStudent;
             // The page carried the guardian's name as one full_name, while this form sends it in
             // two parts that join to the same name.
             guardian.firstName = QStringLiteral("Ali");
             guardian.lastName = QStringLiteral("Yılmaz");
             guardian.relation = QStringLiteral("father");
             guardian.status = QStringLiteral("active");
             guardian.phone = QStringLiteral("+905327654321");
             guardian.professionId = QStringLiteral("prof-away");
             EXPECT_EQ(errorOf(db.saveGuardian(guardian)), QString());
             EXPECT_EQ(columnOf(db, QStringLiteral("guardians"), kGuardian, "phone"), QStringLiteral("+905327654321"));
             EXPECT_EQ(columnOf(db, QStringLiteral("guardians"), kGuardian, "profession_id"),
                       QStringLiteral("prof-away"));
         }},
        // Policies this device's own forms would refuse: more hours a day than they
        // allow, a warning after the payment, a version and a field they do not
        // know. Kept as the server holds them; the readers here take the values
        // of the first two as they are.
        {"education policies beyond this device's bounds",
         Json::array({serverEvent(QStringLiteral("e1"), QStringLiteral("service"), QStringLiteral("svc-camp"),
                                  QStringLiteral("service.created"),
                                  Json{{"name", "Yoğun Kamp"},
                                       {"education_policy",
                                        {{"version", 1},
                                         {"hours_per_day", 30},
                                         {"payment_cycle", "hours"},
                                         {"payment_every", 20},
                                         {"warning_before", 4}}}}),
                      serverEvent(QStringLiteral("e2"), plan, kPlan, QStringLiteral("enrollment.updated"),
                                  [] {
                                      Json p = planPayload(3, 300000);
                                      // A list of pairs whose first items are strings becomes a
                                      // JSON object. The warning of 9 is larger than the payment
                                      // interval of 8, which is the point of this event.
                                      p["education_policy"] = {{"version", 1},
                                                               {"hours_per_day", 2},
                                                               {"payment_cycle", "days"},
                                                               {"payment_every", 8},
                                                               {"warning_before", 9}};
                                      return p;
                                  }()),
                      serverEvent(QStringLiteral("e3"), QStringLiteral("service"), QStringLiteral("svc-next"),
                                  QStringLiteral("service.created"),
                                  Json{{"name", "Yeni Kurallı"},
                                       {"education_policy",
                                        {{"version", 2},
                                         {"hours_per_day", 2},
                                         {"payment_cycle", "monthly"},
                                         {"payment_every", 8},
                                         {"warning_before", 2},
                                         {"grace_days", 3}}}})}),
         [](StoreDatabase &db) {
             // The comparison is on the exact text: compact, with the keys in the order the events
             // gave them. Sorting the keys or adding spaces when storing would fail these three
             // checks.
             EXPECT_EQ(columnOf(db, QStringLiteral("services"), QStringLiteral("svc-camp"), "education_policy"),
                       QStringLiteral(R"({"version":1,"hours_per_day":30,"payment_cycle":"hours",)"
                                      R"("payment_every":20,"warning_before":4})"));
             EXPECT_EQ(columnOf(db, QStringLiteral("enrollments"), kPlan, "education_policy"),
                       QStringLiteral(R"({"version":1,"hours_per_day":2,"payment_cycle":"days",)"
                                      R"("payment_every":8,"warning_before":9})"));
             // The unknown field grace_days and the unknown cycle "monthly" survive. Parsing the
             // policy into known fields and writing it back would lose them, and with them what
             // another device may rely on.
             EXPECT_EQ(columnOf(db, QStringLiteral("services"), QStringLiteral("svc-next"), "education_policy"),
                       QStringLiteral(R"({"version":2,"hours_per_day":2,"payment_cycle":"monthly",)"
                                      R"("payment_every":8,"warning_before":2,"grace_days":3})"));
             // The typed readers are tried on the worker with its connection, and plain numbers
             // are returned so that no table row leaves that thread. svc-next is left out: for its
             // version only the stored text is checked.
             const auto rules = onWorker(db, [](db::Connection &c) {
                 return std::make_pair(
                     db::ServicesTable().findById(c, QStringLiteral("svc-camp"))->educationRules().hoursPerDay(),
                     db::EnrollmentsTable().findById(c, kPlan)->educationRules().warningBefore());
             });
             // 30 hours a day and a warning at 9 come back unchanged, not cut to a limit and not
             // replaced by a default.
             EXPECT_EQ(rules, std::make_pair(30, 9));
             signIn(db, QStringLiteral("usr-a"), QStringLiteral("staff"), {kBranchA}, {});
             // Loading the student list reads beyond single rows, with these policies in place.
             // Just the absence of an exception is checked, not the content of the list.
             EXPECT_NO_THROW(await(db._loadStudentOverviews(kBranchA)));
         }},
        // Texts longer (or shorter) than this device's own forms allow.
        {"texts beyond this device's lengths",
         Json::array(
             {serverEvent(QStringLiteral("e1"), QStringLiteral("student"), kStudent, QStringLiteral("student.updated"),
                          Json{{"first_name", " "}, {"last_name", std::string(90, 'L')}, {"tc", "123456789012"}}),
              serverEvent(QStringLiteral("e2"), QStringLiteral("guardian"), kGuardian,
                          QStringLiteral("guardian.updated"),
                          Json{{"student_id", "stu-1"}, {"full_name", std::string(150, 'G')}}),
              serverEvent(QStringLiteral("e3"), QStringLiteral("branch"), QStringLiteral("brn-long"),
                          QStringLiteral("branch.created"),
                          Json{{"name", std::string(130, 'B')}, {"code", std::string(34, 'K')}}),
              serverEvent(QStringLiteral("e4"), QStringLiteral("school"), QStringLiteral("sch-long"),
                          QStringLiteral("school.created"), Json{{"name", std::string(200, 'S')}})}),
         [](StoreDatabase &db) {
             // The single space sent as first name is stored as empty text. The trimming applies
             // to the ends of a value; the long texts below are kept at full length.
             EXPECT_EQ(columnOf(db, QStringLiteral("students"), kStudent, "first_name"), QString());
             EXPECT_EQ(columnOf(db, QStringLiteral("students"), kStudent, "last_name"), QString(90, QLatin1Char('L')));
             EXPECT_EQ(columnOf(db, QStringLiteral("students"), kStudent, "tc"), QStringLiteral("123456789012"));
             EXPECT_EQ(columnOf(db, QStringLiteral("guardians"), kGuardian, "full_name"),
                       QString(150, QLatin1Char('G')));
             EXPECT_EQ(columnOf(db, QStringLiteral("branches"), QStringLiteral("brn-long"), "name"),
                       QString(130, QLatin1Char('B')));
             EXPECT_EQ(columnOf(db, QStringLiteral("branches"), QStringLiteral("brn-long"), "code"),
                       QString(34, QLatin1Char('K')));
             EXPECT_EQ(columnOf(db, QStringLiteral("schools"), QStringLiteral("sch-long"), "name"),
                       QString(200, QLatin1Char('S')));
         }},
        // Two devices each made the school "Fen Lisesi": both are kept.
        {"a lookup name made on two devices",
         Json::array({serverEvent(QStringLiteral("e1"), QStringLiteral("school"), QStringLiteral("sch-2"),
                                  QStringLiteral("school.created"), Json{{"name", "Fen Lisesi"}})}),
         [](StoreDatabase &db) {
             // The two are the seeded school and sch-2. Names are not merged, because records
             // point to a school by its id, and the second application finds sch-2 already there
             // and must not add a third.
             EXPECT_EQ(count(db, QStringLiteral("SELECT COUNT(*) FROM schools WHERE name = 'Fen Lisesi'")), 2);
         }},
    };
}

} // namespace

TEST(AcceptedChanges, ApplyOnEveryDeviceWithoutStoppingThePull)
{
    // The failing expectations sit in code shared by many situations, so the trace adds the pair's
    // label to the message. The expectations don't abort, so one failing pair does not hide the
    // results of the ones after it.
    for (const AcceptedPair &pair : acceptedPairs()) {
        SCOPED_TRACE(pair.name);
        // A new database for each pair keeps one pair's deletions and changed prices out of the
        // next, and lets the event ids repeat.
        auto database = seededDatabase();
        EXPECT_NO_THROW(applyEvents(*database, pair.page));
        pair.check(*database);
        // The same page again, as a device that pulls it a second time: same end.
        EXPECT_NO_THROW(applyEvents(*database, pair.page));
        pair.check(*database);
    }
}

// A student edited here and still waiting keeps its time when an older change
// of one of its plans arrives: the pull must not date the local edit back.
TEST(AcceptedChanges, AnOlderPlanChangeDoesNotDateBackAWaitingStudentEdit)
{
    // Each case is a plan event that touches the student only as a side effect. The first payload
    // has no updated_at, so its time can come from the event alone; the second carries the same
    // time in the payload as well. Both ways must leave the student's own time untouched.
    const struct {
        const char *name;
        QString eventType;
        Json payload;
        QString status;
    } cases[] = {
        {"plan saved", QStringLiteral("enrollment.updated"), planPayload(3, 300000), QStringLiteral("continuing")},
        {"payments closed", QStringLiteral("enrollment.completed_all"),
         Json{{"total_price_cents", 50000},
              {"status", "completed"},
              {"student_id", "stu-1"},
              {"student_education_status", "completed"},
              {"updated_at", "2025-03-05T09:00:00Z"}},
         QStringLiteral("completed")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto database = seededDatabase();
        // The local edit is dated 10 March, five days and three hours after the event of 5 March
        // 09:00. Taking over the event's time would therefore show as a smaller number.
        const qint64 edited = toStoredSeconds(parseIso8601(QStringLiteral("2025-03-10T12:00:00Z")).value());
        // The time is written straight into the row so that it is a known value; a save through
        // the store's own operation could stamp it with the current time.
        onWorker(*database, [edited](db::Connection &conn) {
            conn.execute(QStringLiteral("UPDATE students SET updated_at = ? WHERE id = 'stu-1'"), {edited});
        });
        // The queued event is what makes the edit a waiting one. Without it the student would just
        // be an older stored row, and the case under test would not arise.
        queueLocalEvent(*database, QStringLiteral("student"), kStudent, QStringLiteral("student.updated"),
                        Json{{"student_id", "stu-1"}, {"first_name", "Yerel"}, {"last_name", "Ad"}});
        applyEvents(*database,
                    Json::array({serverEvent(QStringLiteral("e1"), QStringLiteral("enrollment"), kPlan, c.eventType,
                                             c.payload, QStringLiteral("2025-03-05T09:00:00Z"))}));
        // The stored seconds must be exactly those set above: neither dated back to the event's
        // time nor moved forward to the moment of the pull.
        EXPECT_EQ(count(*database, QStringLiteral("SELECT updated_at FROM students WHERE id = 'stu-1'")), edited);
        // The status may change while the time may not. In the second case it turns to completed
        // although the local edit is newer, so skipping the whole student update to protect the
        // time would fail here.
        EXPECT_EQ(rowOf(*database, QStringLiteral("students"), kStudent)->text(QStringLiteral("education_status")),
                  c.status)
            << "the status still follows the plans";
    }
}
