// One contract for every event, held by the devices' operations before they queue and by
// the stand-in at the push: the longest value an operation writes synchronises to every
// device, one more is refused by both with the field named, and an event the stand-in
// takes at the edge of the contract never stops another device's pull.
#include "two_branches.h"

#include "core/database/event_contract.h"
#include "core/formatters/money_text.h"
#include "support/student_sync_helpers.h"

using namespace kav;
using namespace kav::test;

namespace {

QString sentence(const char *field)
{
    return QStringLiteral("Eksik veya geçersiz alan: payload.") + QLatin1String(field);
}

// The count is in UTF-16 units, the measure the contract's text limits are tested in. At 32767
// letters the text takes 65534 bytes in UTF-8, so a limit counted in bytes on either side would
// refuse a value that these tests expect to be taken.
QString letters(qsizetype count)
{
    return QString(count, QChar(0x015f)); // "ş": one UTF-16 unit, two UTF-8 bytes
}

// A raw push with its own session; the result's status, or its reason when refused.
class RawPusher {
public:
    // Logs in at once and keeps the token for the later pushes. A failed login is recorded as a
    // test failure but does not stop the test: without a reply the token stays empty and the next
    // push goes out with an empty bearer token.
    RawPusher(SyncEnv &env, const char *email)
        : m_client("127.0.0.1", env.server->port())
    {
        const auto login = m_client.Post(
            "/api/v1/auth/login",
            Json{{"email", email}, {"password", kSyncPassword}, {"device_id", "raw"}, {"device_name", "linux • raw"}}
                .dump(),
            "application/json");
        EXPECT_TRUE(login && login->status == 200) << (login ? login->body.substr(0, 300) : "no reply");
        m_token = login ? Json::parse(login->body).value("access_token", "") : "";
    }

    // Gives one answer for each result, in the order of the reply, so callers compare the whole
    // list with what they expect. An accepted event gives "accepted", a rejected one its reason in
    // place of the status word.
    std::vector<std::string> push(const Json &events)
    {
        const auto reply = m_client.Post("/api/v1/sync/push", {{"Authorization", "Bearer " + m_token}},
                                         Json{{"device_id", "raw"}, {"events", events}}.dump(), "application/json");
        EXPECT_TRUE(reply && reply->status == 200) << (reply ? reply->body.substr(0, 300) : "no reply");
        std::vector<std::string> answers;
        // Parsing without exceptions turns a body that is not JSON into a value without "results".
        // The list of answers then stays empty, and the caller's comparison fails instead of the
        // test ending in a parse error.
        const Json body = reply ? Json::parse(reply->body, nullptr, false) : Json();
        if (body.contains("results"))
            for (const Json &result : body["results"])
                answers.push_back(result["status"] == "rejected" ? result["reason"].get<std::string>()
                                                                 : result["status"].get<std::string>());
        return answers;
    }

private:
    httplib::Client m_client;
    std::string m_token;
};

// The device's queued event as the push sends it, under a new id.
Json asPushed(const db::OutboxEvent &event)
{
    // The fresh id keeps this copy apart from the queued event, which stays in the outbox under
    // its own id and is pushed by the device afterwards. The other members are taken over as
    // queued, so a test can spoil one field and leave the rest valid.
    return {{"id", toStd(newUuid())},
            {"aggregate_type", toStd(event.aggregateType)},
            {"aggregate_id", toStd(event.aggregateId)},
            {"event_type", toStd(event.eventType)},
            {"schema_version", event.schemaVersion},
            {"occurred_at", toStd(isoUtc(event.occurredAt))},
            {"payload", Json::parse(event.payloadJson.toStdString())}};
}

QString storedText(Device &device, const QString &sql)
{
    // No value and a stored NULL both come back as an empty text, so a caller that needs to know a
    // record exists must ask for something that is not empty. The value is read as text, which is
    // why the queries below cast counts, prices and hours to TEXT.
    return await(device.database->executor().run([sql](db::Connection &c) {
        const auto value = c.scalar(sql);
        return value ? db::FieldReader<std::optional<QString>>::read(*value).value_or(QString()) : QString();
    }));
}

// The records the operations below change: a student with a plan.
struct Records {
    QString student;
    QString plan;
};

// A student of the central branch registered on the device with a plan.
Records registerWithPlan(Device &device)
{
    SyncEnv::use(device);
    Records r;
    r.student = await(device.database->registerStudentFull(familyRegistration(saveCentralService(*device.database))));
    // Registration gives back only the student's id, so the plan's id is looked up through the
    // student. It would be empty if the registration had made no plan, and the payments and marks
    // built on it would then point at nothing.
    r.plan = storedText(device, QStringLiteral("SELECT id FROM enrollments WHERE student_id = '%1'").arg(r.student));
    return r;
}

using Write = std::function<void(AppDatabase &, const Records &, const QString &)>;

// The message of what the call throws, or an empty text.
QString failure(const std::function<void()> &call)
{
    // An empty result means that the call went through, so an exception with an empty message
    // would look like success. Exceptions not derived from std::exception are not caught here and
    // end the test.
    try {
        call();
    } catch (const std::exception &e) {
        // The messages are Turkish and arrive as UTF-8 bytes; reading them in another encoding
        // would break the comparison with sentence().
        return QString::fromUtf8(e.what());
    }
    return {};
}

// Starts from a payment that is valid in itself and applies the caller's change last, so the
// change can replace any of the defaults and is the only possible reason for a refusal. Each
// successful call adds a new payment to the plan and never edits an earlier one.
void addPayment(AppDatabase &database, const Records &r, const std::function<void(AddPaymentInput &)> &change)
{
    AddPaymentInput input;
    input.amountCents = 100;
    input.enrollmentId = r.plan;
    input.method = QStringLiteral("card");
    input.paidAt = QDateTime(QDate(2025, 10, 1), QTime(9, 0), Qt::UTC);
    input.studentId = r.student;
    change(input);
    await(database.addPayment(input));
}

// Works like addPayment. No id is set, so each successful call adds another guardian to the
// student; a long value from one call is not carried over into the next.
void addGuardian(AppDatabase &database, const Records &r, const std::function<void(SaveGuardianInput &)> &change)
{
    SaveGuardianInput input;
    input.firstName = QStringLiteral("Ali");
    input.relation = QStringLiteral("guardian");
    input.status = QStringLiteral("active");
    input.studentId = r.student;
    change(input);
    await(database.saveGuardian(input));
}

} // namespace

// Each free text a device operation writes: the longest is taken by the device, pushed,
// kept by the stand-in and pulled by another device; one more is refused by the device's
// operation (nothing waits in its outbox) and, pushed raw, by the stand-in.
TEST(EventContract, EveryTextAnOperationWritesSynchronisesAtItsLongestAndOneMoreIsRefusedByBoth)
{
    SyncEnv env;
    Device &a = env.addDevice(QStringLiteral("a"));
    Device &b = env.addDevice(QStringLiteral("b"));
    env.signIn(a);
    env.signIn(b);
    const Records r = registerWithPlan(a);
    ASSERT_EQ(syncError(a), QString());

    const qsizetype most = contract::kMaxFreeText;
    // Turns a setter of one field into a Write: the value goes through changeStudent into the
    // input, and the setter places it. The setter is captured by copy at both levels, because the
    // returned function is called long after this lambda's parameter is gone. All student fields
    // change the same student, so the long values build up on one record.
    auto student = [](std::function<void(UpdateStudentInput &, const QString &)> set) -> Write {
        return [set](AppDatabase &d, const Records &r, const QString &v) {
            changeStudent(d, r.student, [set, v](UpdateStudentInput &in) { set(in, v); });
        };
    };
    // The same adapter for payments, except that each write makes a new record. The longest note,
    // for instance, stands on a payment whose other texts were never set.
    auto payment = [](std::function<void(AddPaymentInput &, const QString &)> set) -> Write {
        return [set](AppDatabase &d, const Records &r, const QString &v) {
            addPayment(d, r, [set, v](AddPaymentInput &in) { set(in, v); });
        };
    };
    auto guardian = [](std::function<void(SaveGuardianInput &, const QString &)> set) -> Write {
        return [set](AppDatabase &d, const Records &r, const QString &v) {
            addGuardian(d, r, [set, v](SaveGuardianInput &in) { set(in, v); });
        };
    };
    // The field is the name used in the payload and in the refusal, while table and column say
    // where the pulling device stores it. "email" occurs for students and for guardians, so the
    // trace in the loops names table and column.
    const struct {
        const char *field;
        const char *table; // where the other device keeps it
        const char *column;
        qsizetype longest;
        Write write;
    } fields[] = {
        {"notes", "students", "notes", most, student([](auto &in, const QString &v) { in.notes = v; })},
        {"address", "students", "address", most, student([](auto &in, const QString &v) { in.address = v; })},
        {"email", "students", "email", most, student([](auto &in, const QString &v) { in.email = v; })},
        {"grade_level", "students", "grade_level", most,
         student([](auto &in, const QString &v) { in.gradeLevel = v; })},
        {"note", "payments", "note", most, payment([](auto &in, const QString &v) { in.note = v; })},
        {"receipt_no", "payments", "receipt_no", most, payment([](auto &in, const QString &v) { in.receiptNo = v; })},
        {"receiver_name", "payments", "receiver_name", most,
         payment([](auto &in, const QString &v) { in.receiverName = v; })},
        {"receiver_title", "payments", "receiver_title", most,
         payment([](auto &in, const QString &v) { in.receiverTitle = v; })},
        {"receiver_address", "payments", "receiver_address", most,
         payment([](auto &in, const QString &v) { in.receiverAddress = v; })},
        {"business_address", "guardians", "business_address", most,
         guardian([](auto &in, const QString &v) { in.businessAddress = v; })},
        {"email", "guardians", "email", most, guardian([](auto &in, const QString &v) { in.email = v; })},
    };

    RawPusher raw(env, kSyncEmail);
    for (const auto &f : fields) {
        SCOPED_TRACE(std::string(f.table) + "." + f.column);
        const int waiting = waitingOutboxEvents(*a.database);
        // The value that is too long goes first, while the outbox still has its starting count; a
        // change that was refused but queued anyway shows up in the next check.
        EXPECT_EQ(failure([&] { f.write(*a.database, r, letters(f.longest + 1)); }), sentence(f.field));
        EXPECT_EQ(waitingOutboxEvents(*a.database), waiting) << "a refused change waits in the outbox";
        EXPECT_EQ(failure([&] { f.write(*a.database, r, letters(f.longest)); }), QString());
        // This has to stop the test on failure, because the code below takes the last outbox event
        // for the one just written. Without a new event it would copy an older one, or read the
        // end of an empty list.
        ASSERT_EQ(waitingOutboxEvents(*a.database), waiting + 1);

        // The same event one letter longer, pushed raw, is refused by the stand-in.
        Json beyond = asPushed(outbox(a).back());
        beyond["payload"][f.field] = toStd(letters(f.longest + 1));
        EXPECT_EQ(raw.push(Json::array({beyond})), std::vector<std::string>{toStd(sentence(f.field))});

        // Only now does the device push its own event, the one with the longest value. The raw
        // copy before it was refused and left the queued event waiting.
        EXPECT_EQ(syncError(a), QString());
        EXPECT_EQ(waitingOutboxEvents(*a.database), 0) << "the longest value is refused by the stand-in";
    }
    // The other device holds every longest value.
    EXPECT_EQ(syncError(b), QString());
    for (const auto &f : fields) {
        SCOPED_TRACE(std::string(f.table) + "." + f.column);
        // Matches the whole text and not just its length, so a value cut or altered on the way is
        // not found. The count must be exactly one: each long value was written to a single
        // record. The repeated letter holds no quote, so it can stand in the SQL as it is.
        EXPECT_EQ(storedText(b, QStringLiteral("SELECT CAST(COUNT(*) AS TEXT) FROM %1 WHERE %2 = '%3'")
                                    .arg(QLatin1String(f.table), QLatin1String(f.column), letters(f.longest))),
                  QStringLiteral("1"));
    }
}

// A day past the attendance calendar's last (or before its first) is one the stand-in
// cannot keep: the device refuses it rather than count hours the other devices never see.
TEST(EventContract, AMarkBeyondTheCalendarsYearsIsRefusedOnTheDevice)
{
    SyncEnv env;
    Device &a = env.addDevice(QStringLiteral("a"));
    env.signIn(a);
    const Records r = registerWithPlan(a);
    // Gives the text of the error, empty when the mark is taken. Noon leaves room on both sides:
    // in a zone less than twelve hours from UTC, the moment falls on the same calendar day in UTC,
    // so the day under test does not slip across the edge.
    auto mark = [&](QDate day) {
        MarkAttendanceInput input;
        input.date = QDateTime(day, QTime(12, 0));
        input.enrollmentId = r.plan;
        input.hours = 24;
        input.studentId = r.student;
        return errorOf(a.database->markAttendance(input));
    };
    // Both days named in the message are themselves allowed. The four marks stand right at the
    // edges: 1899-12-31 and 2101-01-01 are refused, 1900-01-01 and 2100-12-31 are taken.
    const QString refusal = QStringLiteral("Yoklama günü 01.01.1900 ile 31.12.2100 arasında olmalıdır.");
    EXPECT_EQ(mark(QDate(2101, 1, 1)), refusal);
    EXPECT_EQ(mark(QDate(1899, 12, 31)), refusal);
    EXPECT_EQ(mark(QDate(2100, 12, 31)), QString());
    EXPECT_EQ(mark(QDate(1900, 1, 1)), QString());
    EXPECT_EQ(syncError(a), QString());
    EXPECT_EQ(waitingOutboxEvents(*a.database), 0);
}

// A plan saved without a change of its rules writes its stored policy back. One the
// server holds beyond the devices' bounds is no new value: the device queues it and the
// stand-in takes it, so the plan's later edits are not held up for good.
TEST(EventContract, APlansStoredPolicyBeyondTheBoundsIsWrittenBackAndSynchronises)
{
    SyncEnv env;
    addSuperadmin(env);
    Device &a = env.addDevice(QStringLiteral("a"));
    Device &b = env.addDevice(QStringLiteral("b"));
    env.signIn(a, kAdminEmail);
    env.signIn(b, kAdminEmail);
    SyncEnv::use(a);
    const QString studentId = await(a.database->registerStudentFull(sampleRegistration()));
    // The student has to be on the server before the plan below is fed to it, since that plan
    // names the student's id.
    ASSERT_EQ(syncError(a), QString());

    // The server holds a plan with a policy no device writes.
    const Json wide = {{"version", 1},
                       {"hours_per_day", 30},
                       {"payment_cycle", "hours"},
                       {"payment_every", 20},
                       {"warning_before", 4}};
    const std::string planId = toStd(newUuid());
    // Puts the plan into the feed without any device operation, as no device would write this
    // policy. Its hours agree with each other: 8 days of 30 hours make 240 for the month, and with
    // one month the plan's total is 240 too.
    feedEvent(env, "enrollment", planId, "enrollment.created",
              {{"enrollment_id", planId},
               {"student_id", toStd(studentId)},
               {"branch_id", db::kCentralBranchId},
               {"months", 1},
               {"monthly_days", Json::array({8})},
               {"total_price_cents", 100000},
               {"total_hours", 240},
               {"monthly_hours", 240},
               {"education_policy", wide},
               {"lesson_schedule", Json::array()},
               {"status", "active"}});
    // This run pulls the fed plan to A. It must succeed although the policy is out of bounds, or
    // there is no stored plan to edit below.
    ASSERT_EQ(syncError(a), QString());

    const auto plan = await(a.database->executor().run(
        [planId](db::Connection &c) { return db::EnrollmentsTable().findById(c, fromStd(planId)); }));
    ASSERT_TRUE(plan.has_value());
    SaveEnrollmentInput input;
    // With the id set, the save changes the pulled plan instead of making a second one. Months and
    // days repeat the fed values, so the price is the intended difference, from 100000 to 90000.
    input.id = plan->id;
    input.branchId = plan->branchId;
    input.studentId = plan->studentId;
    input.months = 1;
    input.monthlyDays = {8};
    input.totalPriceCents = 90000; // a new price, the rules as they are
    input.depositMethod = QStringLiteral("cash");
    // The policy comes from the stored row and is not typed in again: the device takes a policy
    // beyond the bounds only because it equals the one already kept.
    input.educationPolicy = plan->educationRules();
    input.status = QStringLiteral("active");
    EXPECT_EQ(errorOf(a.database->saveEnrollment(input)), QString());
    EXPECT_EQ(syncError(a), QString());
    EXPECT_EQ(waitingOutboxEvents(*a.database), 0) << "the stand-in refused the stored policy written back";

    EXPECT_EQ(syncError(b), QString());
    // B has made no edit of its own, so 90000 can only have come through the feed. It shows that
    // A's edit was taken and passed on, not merely removed from A's outbox.
    EXPECT_EQ(storedText(b, QStringLiteral("SELECT CAST(total_price_cents AS TEXT) FROM enrollments WHERE id = '%1'")
                                .arg(fromStd(planId))),
              QStringLiteral("90000"));
    EXPECT_EQ(
        storedText(b, QStringLiteral("SELECT education_policy FROM enrollments WHERE id = '%1'").arg(fromStd(planId))),
        jsonText(wide));
}

// Events the stand-in takes at the very edge of the contract, each followed by a good
// change: a device that pulls them keeps every one and the good change after each.
TEST(EventContract, EveryEventTakenAtTheEdgeIsPulledAndTheChangeAfterItArrives)
{
    SyncEnv env;
    addSuperadmin(env);
    Device &a = env.addDevice(QStringLiteral("a"));
    Device &b = env.addDevice(QStringLiteral("b"));
    env.signIn(a);
    env.signIn(b, kAdminEmail);
    const Records r = registerWithPlan(a);
    const std::string student = toStd(r.student);
    const std::string plan = toStd(r.plan);
    // The edge events name this student and plan, so both must be on the server before the raw
    // push.
    ASSERT_EQ(syncError(a), QString());

    const std::string central = db::kCentralBranchId;
    const std::string free = toStd(letters(contract::kMaxFreeText));
    auto text = [](qsizetype n) { return toStd(letters(n)); };
    // Makes an id of the greatest length by repeating one letter. Each record needs a letter of
    // its own, or two records would share an id; 's' is used twice on purpose, as the
    // registration's aggregate id and as the student_id in its payload.
    auto id = [](char fill) { return std::string(contract::kMaxIdLength, fill); };
    const Json policy = {{"version", 1},
                         {"hours_per_day", 24},
                         {"payment_cycle", "hours"},
                         {"payment_every", 7440},
                         {"warning_before", 7439}};
    const std::int64_t most = kMaxMoneyCents;
    // The order of the entries is the order of the push: the payment and the mark on the plan come
    // before its completion. Some limits hold for values taken together. The registration's
    // guardian has names of 70 and 69 letters, which make 140 with a space between them, and the
    // hours follow from the policy: 24 * 31 = 744 a month and 744 * 120 = 89280 for the plan.
    const struct {
        const char *name;
        std::string type, aggregateId, eventType;
        Json payload;
        const char *stored; // a query of the kept record on the pulling device
    } edges[] = {
        {"a student's texts",
         "student",
         student,
         "student.updated",
         {{"student_id", student},
          {"branch_id", central},
          {"first_name", text(80)},
          {"last_name", text(80)},
          {"tc", "12345678901"},
          {"phone", free},
          {"email", free},
          {"address", free},
          {"notes", free},
          {"grade_level", free},
          {"registration_date", "2100-12-31"}},
         "SELECT CAST(length(notes) AS TEXT) FROM students WHERE length(notes) = 32767"},
        {"a guardian",
         "guardian",
         id('g'),
         "guardian.created",
         {{"student_id", student},
          {"branch_id", central},
          {"full_name", text(140)},
          {"first_name", text(140)},
          {"relation", "father"},
          {"status", "missing"},
          {"business_address", free}},
         "SELECT full_name FROM guardians WHERE length(full_name) = 140"},
        {"a registration",
         "student",
         id('s'),
         "student.registered",
         {{"student_id", id('s')},
          {"branch_id", central},
          {"first_name", text(80)},
          {"last_name", text(80)},
          {"tc", "10987654321"},
          {"notes", free},
          {"guardians", Json::array({{{"id", id('h')},
                                      {"first_name", text(70)},
                                      {"last_name", text(69)},
                                      {"relation", "mother"},
                                      {"status", "deceased"}}})},
          {"enrollments", Json::array({{{"id", id('p')},
                                        {"months", 120},
                                        {"monthly_days", Json(std::vector<int>(120, 31))},
                                        {"total_price_cents", most},
                                        {"deposit_cents", most},
                                        {"education_policy", policy},
                                        {"total_hours", 24 * 31 * 120},
                                        {"monthly_hours", 24 * 31},
                                        {"start_date", "2100-12-31"},
                                        {"deposit_payment_id", id('d')},
                                        {"deposit_method", "eft_havale"},
                                        {"deposit_receipt_no", free},
                                        {"deposit_receiver_name", free}}})}},
         "SELECT CAST(months AS TEXT) FROM enrollments WHERE months = 120"},
        {"a payment",
         "payment",
         id('m'),
         "payment.created",
         {{"student_id", student},
          {"branch_id", central},
          {"enrollment_id", plan},
          {"amount_cents", most},
          {"method", "eft_havale"},
          {"paid_at", "2100-12-31"},
          {"note", free},
          {"receipt_no", free},
          {"receiver_name", free},
          {"receiver_title", free},
          {"receiver_address", free}},
         "SELECT CAST(amount_cents AS TEXT) FROM payments WHERE length(note) = 32767"},
        {"a mark",
         "attendance",
         id('a'),
         "attendance.marked",
         {{"student_id", student},
          {"branch_id", central},
          {"enrollment_id", plan},
          {"hours", 24},
          {"attendance_date", "2100-12-31T00:00:00Z"}},
         "SELECT CAST(hours AS TEXT) FROM attendance WHERE hours = 24"},
        {"a plan's completion",
         "enrollment",
         plan,
         "enrollment.payment_completed",
         {{"student_id", student},
          {"branch_id", central},
          {"total_price_cents", most},
          {"status", "completed"},
          {"student_education_status", "completed"}},
         "SELECT status FROM enrollments WHERE status = 'completed'"},
        {"a school",
         "school",
         id('o'),
         "school.created",
         {{"name", text(190)}},
         "SELECT name FROM schools WHERE length(name) = 190"},
        {"a service",
         "service",
         id('v'),
         "service.created",
         {{"name", text(190)}, {"education_policy", policy}},
         "SELECT name FROM services WHERE length(name) = 190"},
        {"a branch",
         "branch",
         id('b'),
         "branch.created",
         {{"name", text(120)}, {"code", text(30)}, {"phone", free}, {"address", free}},
         "SELECT name FROM branches WHERE length(name) = 120"},
        {"a message",
         "whatsapp_message",
         id('w'),
         "whatsapp_message.recorded",
         {{"student_id", student},
          {"branch_id", central},
          {"recipient_type", "other"},
          {"phone_number", free},
          {"message_content", text(20000)}},
         "SELECT recipient_type FROM whatsapp_message_history WHERE length(message_content) = 20000"},
    };

    RawPusher raw(env, kAdminEmail);
    Json events = Json::array();
    std::vector<std::string> expected;
    int n = 0;
    for (const auto &e : edges) {
        // All events go out in one push with the same occurred_at, so that time says nothing about
        // their order; only their place in the list does.
        events.push_back({{"id", toStd(newUuid())},
                          {"aggregate_type", e.type},
                          {"aggregate_id", e.aggregateId},
                          {"event_type", e.eventType},
                          {"schema_version", 1},
                          {"occurred_at", "2026-01-02T00:00:00Z"},
                          {"payload", e.payload}});
        const std::string after = toStd(newUuid());
        // The school directly behind an edge marks how far a pull came: if B stopped at the third
        // edge event, "Sonraki Okul 3" would be missing. The counter rises before it is used, so
        // the names run from 1 to n.
        events.push_back({{"id", toStd(newUuid())},
                          {"aggregate_type", "school"},
                          {"aggregate_id", after},
                          {"event_type", "school.created"},
                          {"schema_version", 1},
                          {"occurred_at", "2026-01-02T00:00:00Z"},
                          {"payload", {{"name", "Sonraki Okul " + std::to_string(++n)}}}});
        expected.insert(expected.end(), {"accepted", "accepted"});
    }
    // The test stops here if any event is refused, as a pull proves nothing about an event that
    // was never taken. The differing entry shows the reason at its place: the even positions,
    // counted from 0, are the edges and the odd ones the schools.
    ASSERT_EQ(raw.push(events), expected);

    EXPECT_EQ(syncError(b), QString());
    for (int i = 1; i <= n; ++i)
        EXPECT_EQ(storedText(b, QStringLiteral("SELECT name FROM schools WHERE name = 'Sonraki Okul %1'").arg(i)),
                  QStringLiteral("Sonraki Okul %1").arg(i));
    for (const auto &e : edges) {
        SCOPED_TRACE(e.name);
        // Each query looks for the edge value itself, such as a note of 32767 letters, so a
        // shortened value finds no row and gives an empty text. Records with ordinary values do
        // not satisfy it.
        EXPECT_NE(storedText(b, QString::fromLatin1(e.stored)), QString());
    }
    // The device of the branch too, whose pages carry the branch's events.
    EXPECT_EQ(syncError(a), QString());
    // The last school was pushed behind every edge event, so one check is enough to show that A's
    // pull also reached the end.
    EXPECT_EQ(storedText(a, QStringLiteral("SELECT name FROM schools WHERE name = 'Sonraki Okul %1'").arg(n)),
              QStringLiteral("Sonraki Okul %1").arg(n));
}
