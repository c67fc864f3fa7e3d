// Pulled events that write a record from the fields of their payload.
#include "core/database/sync_store/payload_mapping.h"

#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/payment_tables.h"
#include "core/database/schema/preference_tables.h"
#include "core/database/schema/reference_tables.h"
#include "core/database/schema/student_tables.h"
#include "core/database/store/enrollment_steps.h"
#include "core/database/sync_store/branch_codes.h"
#include "core/education/education_policy.h"
#include "core/education/lesson_schedule.h"
#include "core/support/errors.h"
#include "core/support/text_util.h"

namespace kav::sync_store {

using namespace db;

namespace {

// Turns the payload of one pulled event into table rows: each function reads the fields through a
// PayloadReader into a companion row and hands that to the table layer under the server's rules.
// Times come from the payload, with the event's own time as the last resort and never this
// device's clock, so devices that receive the same event store the same instants. A registration
// fans out into a student, guardians, plans and deposit payments, and a RecordFilter can narrow
// that to one row. No function opens a transaction, so undoing rows written before a later field
// fails is up to the caller.
const QString kSynced = QStringLiteral("synced");

// A present "education_policy" must be an object (null is refused). One that
// this device's rules would refuse (hours a day out of its range, a version or
// a field it does not know) is kept as the server holds it: those rules guard
// this device's own changes (see storedEducationPolicy for its readers).
QString policyText(const PayloadReader &p)
{
    // A policy this device can read is stored in its own encoding, so the received spelling is
    // replaced; only one that fromJson refuses with an AppError keeps the received JSON.
    const Json &policy = *p.object("education_policy", false);
    try {
        return EducationPolicy::fromJson(policy).encode();
    } catch (const AppError &) {
        return jsonText(policy);
    }
}

// Compact JSON of a present, not-null value; NULL otherwise.
std::optional<QString> jsonTextOrNull(const PayloadReader &p, const char *key)
{
    if (!p.has(key))
        return std::nullopt;
    return jsonText(p.json().at(key));
}

// One body serves schools, professions and services, which differ only in the table and in the
// policy column of a service. The name is required and stored trimmed.
template <typename Record> void upsertNamedLookup(Connection &c, const ServerEvent &e, const PayloadReader &p)
{
    const QDateTime t = p.firstInstant({"updated_at", "deleted_at"}, e.occurredAt);
    typename TableTraits<Record>::Companion row;
    row.id = e.aggregateId;
    row.name = p.requiredText("name").trimmed();
    row.createdAt = t;
    row.updatedAt = t;
    // The test must be made at compile time, because the body is also instantiated for record
    // types other than Service. A payload without the key leaves the field unset instead of
    // writing NULL over a stored policy.
    if constexpr (std::is_same_v<Record, Service>) {
        if (p.contains("education_policy"))
            row.educationPolicy = std::optional<QString>(policyText(p));
    }
    Table<Record>().upsert(c, row, Rules::Server);
}

} // namespace

void upsertBranch(Connection &c, const ServerEvent &e, const PayloadReader &p)
{
    const QDateTime t = p.firstInstant({"updated_at", "deleted_at"}, e.occurredAt);
    const QString code = branchCode(p.requiredText("code"));
    // The order matters: the code is freed before this branch's row is written, with the branch's
    // own id handed over to tell it from the others, and the codes are settled only once the row
    // is in the table.
    freeBranchCode(c, code, e.aggregateId);
    auto row = BranchesCompanion::insert(e.aggregateId, p.requiredText("name").trimmed(), code);
    row.phone = p.textOrNull("phone");
    row.address = p.textOrNull("address");
    row.isActive = p.boolOr("is_active", true);
    row.createdAt = t;
    row.updatedAt = t;
    BranchesTable().upsert(c, row, Rules::Server);
    settleBranchCodes(c);
}

void upsertLookup(Connection &c, const ServerEvent &e, const PayloadReader &p)
{
    // Whatever is neither a school nor a profession is written as a service, so a caller must pass
    // only the three lookup types; a fourth type would need its own case here.
    if (e.aggregateType == QLatin1String("school"))
        upsertNamedLookup<School>(c, e, p);
    else if (e.aggregateType == QLatin1String("profession"))
        upsertNamedLookup<Profession>(c, e, p);
    else
        upsertNamedLookup<Service>(c, e, p);
}

// Uses an update rather than an upsert, because the payload's branch is not read and a new student
// row could not be built without one. The optional text fields are always assigned, so one the
// payload leaves out is cleared; the event has to carry the whole identity, not just what changed.
void updateStudent(Connection &c, const ServerEvent &e, const PayloadReader &p)
{
    const QDateTime t = p.firstInstant({"updated_at"}, e.occurredAt);
    StudentsCompanion row;
    row.firstName = p.requiredText("first_name").trimmed();
    row.lastName = p.requiredText("last_name").trimmed();
    row.tc = p.textOrNull("tc");
    row.schoolId = p.textOrNull("school_id");
    row.gradeLevel = p.textOrNull("grade_level");
    row.phone = p.textOrNull("phone");
    row.email = p.textOrNull("email");
    row.address = p.textOrNull("address");
    row.notes = p.textOrNull("notes");
    row.registrationDate = p.instant("registration_date").value_or(t);
    row.updatedAt = t;
    // An update brings a deleted student back, and back into the lists: a row
    // with no deletion time that is not active would show nowhere.
    row.deletedAt = std::optional<QDateTime>();
    row.isActive = true;
    row.syncState = kSynced;
    StudentsTable().update(c, row, QStringLiteral("id = ?"), {e.aggregateId}, Rules::Server);
}

namespace {

// Writes one guardian of a registration. The full name is built from its parts here, while
// upsertGuardian demands a ready "full_name". The outer trim removes the joining space when a part
// is missing: first "Ali" with no last name gives "Ali", not "Ali ".
void registerGuardian(Connection &c, const QString &studentId, const PayloadReader &g, const QDateTime &t)
{
    const QString first = g.textOrNull("first_name").value_or(QString()).trimmed();
    const QString last = g.textOrNull("last_name").value_or(QString()).trimmed();
    auto row = GuardiansCompanion::insert(g.requiredText("id"), studentId, (first + QLatin1Char(' ') + last).trimmed());
    row.relation = g.textOr("relation", QStringLiteral("guardian"));
    row.status = g.textOr("status", QStringLiteral("active"));
    row.firstName = nullableText(first);
    row.lastName = nullableText(last);
    row.tc = g.textOrNull("tc");
    row.phone = g.textOrNull("phone");
    row.email = g.textOrNull("email");
    row.businessPhone = g.textOrNull("business_phone");
    row.businessAddress = g.textOrNull("business_address");
    row.professionId = g.textOrNull("profession_id");
    row.createdAt = t;
    row.updatedAt = t;
    GuardiansTable().upsert(c, row, Rules::Server);
}

// The day counts of a registration's plan: integers only.
QString integerDays(const PayloadReader &plan)
{
    // A missing list gives an empty text, and [8, 12, 4] gives "8,12,4". A number such as 8.0 is
    // refused too, since JSON holds it as a floating-point value.
    const Json *days = plan.listOrNull("monthly_days");
    QStringList parts;
    if (days) {
        for (const Json &day : *days) {
            if (!day.is_number_integer())
                plan.fail("monthly_days", QStringLiteral("tam sayı listesi değil"));
            parts << QString::number(day.get<qint64>());
        }
    }
    return parts.join(QLatin1Char(','));
}

bool writes(const RecordFilter *only, const QString &table, const std::optional<QString> &id)
{
    // Without a filter every row is written. With one, both table and id must match, and an id
    // that is absent equals no filter id, so a deposit without a payment id is never selected.
    return !only || (only->table == table && id == only->id);
}

// Writes a plan and, when there is one, the payment of its deposit. Branch and student come from
// the registration around it, not from the plan's own fields.
void registerPlan(Connection &c, const QString &studentId, const QString &branchId, const PayloadReader &plan,
                  const QDateTime &t, const QDateTime &registrationDate, const RecordFilter *only)
{
    const QString planId = plan.requiredText("id");
    // Dates fall back in a chain: the plan starts on its own start date or else the registration
    // date, and the deposit below counts as paid at its own time or else at that start.
    const QDateTime start = plan.instant("start_date").value_or(registrationDate);
    const qint64 deposit = plan.integerOr("deposit_cents", 0);
    auto row = EnrollmentsCompanion::insert(planId, branchId, studentId, plan.requiredInteger("months"));
    row.totalPriceCents = plan.integerOr("total_price_cents", 0);
    row.depositCents = deposit;
    row.serviceId = plan.textOrNull("service_id");
    row.startDate = std::optional<QDateTime>(start);
    row.totalHours = plan.integerOr("total_hours", 24);
    row.monthlyHours = plan.integerOr("monthly_hours", 24);
    row.monthlyDays = std::optional<QString>(integerDays(plan));
    // An absent or null policy is written as NULL here. upsertPlan differs: it leaves the column
    // alone when the key is absent and refuses a null.
    row.educationPolicy = plan.has("education_policy") ? std::optional<QString>(policyText(plan)) : std::nullopt;
    // Kept as received: the slots are read only when the plan is used.
    const Json *schedule = plan.listOrNull("lesson_schedule");
    row.lessonSchedule = std::optional<QString>(schedule ? jsonText(*schedule) : QStringLiteral("[]"));
    row.createdAt = t;
    row.updatedAt = t;

    // The deposit fields are read before the plan's row is written, and even when a filter leaves
    // the payment out, so a malformed one fails before this plan has changed anything.
    const auto depositPaymentId = plan.textOrNull("deposit_payment_id");
    const QString method = plan.textOr("deposit_method", QStringLiteral("cash"));
    const QDateTime paidAt = plan.instant("deposit_paid_at").value_or(start);
    const auto receiptNo = plan.textOrNull("deposit_receipt_no");
    const QString receiverName = plan.textOr("deposit_receiver_name", QStringLiteral("Sistem"));

    if (writes(only, QStringLiteral("enrollments"), planId))
        EnrollmentsTable().upsert(c, row, Rules::Server);
    // The payment needs a positive deposit and an id from the server, because an id made up here
    // would differ between devices. A plan with a deposit of 50000 and no payment id keeps the
    // 50000 in its own column but gets no payment row.
    if (deposit <= 0 || !depositPaymentId || !writes(only, QStringLiteral("payments"), depositPaymentId))
        return;
    auto payment = PaymentsCompanion::insert(*depositPaymentId, studentId, branchId, deposit, method, paidAt);
    payment.enrollmentId = std::optional<QString>(planId);
    // The note is the store's own deposit constant, not a text of the payload, so deposit payments
    // that arrive with a registration all carry the same one.
    payment.note = std::optional<QString>(store::kDepositNote);
    payment.receiptNo = receiptNo;
    payment.receiverName = std::optional<QString>(receiverName);
    payment.createdAt = t;
    payment.updatedAt = t;
    PaymentsTable().upsert(c, payment, Rules::Server);
}

} // namespace

// Reads the student's fields in full even when the filter picks another row, so a registration
// without a branch or a name fails whichever record is asked for. Every row written below shares
// the one time t.
void registerStudent(Connection &c, const ServerEvent &e, const PayloadReader &p, const RecordFilter *only)
{
    const QDateTime t = p.firstInstant({"created_at"}, e.occurredAt);
    const QDateTime registrationDate = p.instant("registration_date").value_or(t);
    const QString branchId = p.requiredText("branch_id");
    const QString &studentId = e.aggregateId;

    auto student = StudentsCompanion::insert(studentId, branchId, p.requiredText("first_name").trimmed(),
                                             p.requiredText("last_name").trimmed(), t, t);
    student.tc = p.textOrNull("tc");
    student.schoolId = p.textOrNull("school_id");
    student.phone = p.textOrNull("phone");
    student.email = p.textOrNull("email");
    student.gradeLevel = p.textOrNull("grade_level");
    student.address = p.textOrNull("address");
    student.notes = p.textOrNull("notes");
    student.registrationDate = registrationDate;
    // The registering user travels with every change as its actor.
    student.createdByUserId = p.textOrNull("_actor_id");
    student.syncState = kSynced;
    const Json *guardians = p.listOrNull("guardians");
    const Json *plans = p.listOrNull("enrollments");
    // The student goes first, because the guardians, plans and payments that follow carry its id.
    if (writes(only, QStringLiteral("students"), studentId))
        StudentsTable().upsert(c, student, Rules::Server);

    if (guardians)
        for (size_t i = 0; i < guardians->size(); ++i) {
            // Each guardian needs an id even when no filter is given, since the id is read before
            // the filter is consulted.
            const PayloadReader guardian = p.element("guardians", *guardians, i);
            if (writes(only, QStringLiteral("guardians"), guardian.requiredText("id")))
                registerGuardian(c, studentId, guardian, t);
        }
    if (plans)
        for (size_t i = 0; i < plans->size(); ++i)
            registerPlan(c, studentId, branchId, p.element("enrollments", *plans, i), t, registrationDate, only);
}

void upsertGuardian(Connection &c, const ServerEvent &e, const PayloadReader &p)
{
    const QDateTime t = p.firstInstant({"created_at"}, e.occurredAt);
    // The change time falls back to the creation time, which itself falls back to the event's
    // time. A payload with only "created_at" therefore gets two equal stamps. Plans, payments and
    // table preferences follow the same chain.
    const QDateTime u = p.firstInstant({"updated_at"}, t);
    auto row = GuardiansCompanion::insert(e.aggregateId, p.requiredText("student_id"), p.requiredText("full_name"));
    row.relation = p.textOr("relation", QStringLiteral("guardian"));
    row.status = p.textOr("status", QStringLiteral("active"));
    row.firstName = p.textOrNull("first_name");
    row.lastName = p.textOrNull("last_name");
    row.tc = p.textOrNull("tc");
    row.phone = p.textOrNull("phone");
    row.email = p.textOrNull("email");
    row.businessPhone = p.textOrNull("business_phone");
    row.businessAddress = p.textOrNull("business_address");
    row.professionId = p.textOrNull("profession_id");
    row.createdAt = t;
    row.updatedAt = u;
    GuardiansTable().upsert(c, row, Rules::Server);
}

// Writes a plan from its own event, which unlike a registration must name both branch and student
// and may set the status. A deposit amount is only stored as a column here; no payment row is made
// from it.
void upsertPlan(Connection &c, const ServerEvent &e, const PayloadReader &p)
{
    const QDateTime t = p.firstInstant({"created_at"}, e.occurredAt);
    const QDateTime u = p.firstInstant({"updated_at"}, t);
    auto row = EnrollmentsCompanion::insert(e.aggregateId, p.requiredText("branch_id"), p.requiredText("student_id"),
                                            p.requiredInteger("months"));
    row.totalPriceCents = p.integerOr("total_price_cents", 0);
    row.depositCents = p.integerOr("deposit_cents", 0);
    row.serviceId = p.textOrNull("service_id");
    row.startDate = std::optional<QDateTime>(p.instant("start_date").value_or(t));
    row.totalHours = p.integerOr("total_hours", 24);
    row.monthlyHours = p.integerOr("monthly_hours", 24);
    // Looser than the day counts of a registration: each element is turned into text whatever its
    // JSON type. A missing list still writes an empty text, so it clears the stored counts.
    QStringList days;
    if (const Json *list = p.listOrNull("monthly_days"))
        for (const Json &day : *list)
            days << valueText(day);
    row.monthlyDays = std::optional<QString>(days.join(QLatin1Char(',')));
    // The test is for the key, not for a value. An update that does not mention the policy leaves
    // it unset in the row, while a null reaches policyText and is refused there.
    if (p.contains("education_policy"))
        row.educationPolicy = std::optional<QString>(policyText(p));
    if (p.contains("lesson_schedule")) {
        // An absent key leaves the schedule unset, but a null is not an array and fails. The slots
        // are decoded and encoded again, so a schedule that cannot be read fails on arrival,
        // whereas a registration keeps its text as received.
        const Json &schedule = p.json().at("lesson_schedule");
        if (!schedule.is_array())
            p.fail("lesson_schedule", QStringLiteral("liste değil"));
        row.lessonSchedule = std::optional<QString>(encodeLessonSchedule(lessonScheduleFromJson(schedule)));
    }
    row.status = p.textOr("status", QStringLiteral("active"));
    row.createdAt = t;
    row.updatedAt = u;
    EnrollmentsTable().upsert(c, row, Rules::Server);
}

// Amount and method have no default: a payment without them fails instead of being stored as zero
// or as cash. Nothing here adjusts the deposit of the plan it belongs to; that is left to the
// follow-ups of the dispatch.
void upsertPayment(Connection &c, const ServerEvent &e, const PayloadReader &p)
{
    const QDateTime t = p.firstInstant({"created_at"}, e.occurredAt);
    const QDateTime u = p.firstInstant({"updated_at"}, t);
    auto row = PaymentsCompanion::insert(e.aggregateId, p.requiredText("student_id"), p.requiredText("branch_id"),
                                         p.requiredInteger("amount_cents"), p.requiredText("method"),
                                         p.instant("paid_at").value_or(t));
    row.enrollmentId = p.textOrNull("enrollment_id");
    row.note = p.textOrNull("note");
    row.receiptNo = p.textOrNull("receipt_no");
    row.receiverName = p.textOrNull("receiver_name");
    row.receiverTitle = p.textOrNull("receiver_title");
    row.receiverAddress = p.textOrNull("receiver_address");
    row.createdAt = t;
    row.updatedAt = u;
    PaymentsTable().upsert(c, row, Rules::Server);
}

void upsertAttendance(Connection &c, const ServerEvent &e, const PayloadReader &p)
{
    // Creation and change share one stamp, taken from "updated_at". The same time also stands in
    // for a missing attendance date.
    const QDateTime t = p.firstInstant({"updated_at"}, e.occurredAt);
    auto row = AttendanceCompanion::insert(e.aggregateId, p.requiredText("branch_id"), p.requiredText("student_id"),
                                           p.instant("attendance_date").value_or(t));
    row.enrollmentId = p.textOrNull("enrollment_id");
    row.hours = p.integerOr("hours", 0);
    row.createdAt = t;
    row.updatedAt = t;
    AttendanceTable().upsert(c, row, Rules::Server);
}

void upsertWhatsappMessage(Connection &c, const ServerEvent &e, const PayloadReader &p)
{
    const QDateTime t = p.firstInstant({"created_at"}, e.occurredAt);
    auto row = WhatsappMessageHistoryCompanion::insert(
        e.aggregateId, p.requiredText("student_id"), p.requiredText("recipient_type"), p.requiredText("phone_number"),
        p.requiredText("message_content"), p.instant("sent_at").value_or(t));
    // The actor that travels with the event takes precedence over the "created_by_user_id" field,
    // which counts only when no actor is given. With neither, the creator is NULL.
    auto creator = p.textOrNull("_actor_id");
    if (!creator)
        creator = p.textOrNull("created_by_user_id");
    row.createdByUserId = creator;
    row.createdAt = t;
    WhatsappMessageHistoryTable().upsert(c, row, Rules::Server);
}

void upsertTablePreference(Connection &c, const ServerEvent &e, const PayloadReader &p)
{
    const QDateTime t = p.firstInstant({"created_at"}, e.occurredAt);
    const QDateTime u = p.firstInstant({"updated_at"}, t);
    const QString userId = p.requiredText("user_id");
    const QString branchId = p.requiredText("branch_id");
    const QString tableName = p.requiredText("table_name");
    // The required fields are read first, so a malformed payload fails even for a user who is not
    // stored here; only a well-formed one is passed over.
    if (!c.scalar(QStringLiteral("SELECT 1 FROM users WHERE id = ?"), {userId}))
        return;
    // Meeting the stored layout through its primary key keeps the unique key from failing.
    const auto stored = c.scalar(
        QStringLiteral("SELECT id FROM user_table_preferences WHERE user_id = ? AND branch_id = ? AND table_name = ?"),
        {userId, branchId, tableName});
    // When two devices each made a layout for the same user, branch and table under different ids,
    // the later event overwrites the stored row under its stored id, and the event's own id is not
    // used.
    const QString id = stored ? FieldReader<QString>::read(*stored) : e.aggregateId;

    auto row = UserTablePreferencesCompanion::insert(id, userId, branchId, tableName);
    // Each of the three layout parts is assigned even when the payload lacks it, so a missing or
    // null part resets that column to NULL.
    row.columnOrder = jsonTextOrNull(p, "column_order");
    row.visibleColumns = jsonTextOrNull(p, "visible_columns");
    row.columnWidths = jsonTextOrNull(p, "column_widths");
    row.createdAt = t;
    row.updatedAt = u;
    UserTablePreferencesTable().upsert(c, row, Rules::Server);
}

} // namespace kav::sync_store
