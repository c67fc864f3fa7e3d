// Registration of a new student with its guardians, plans and deposits.
#include "core/database/app_database.h"

#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/payment_tables.h"
#include "core/database/schema/student_tables.h"
#include "core/database/store/enrollment_steps.h"
#include "core/database/store/student_keys.h"
#include "core/support/errors.h"
#include "core/support/text_util.h"
#include "core/support/time_util.h"

#include <algorithm>
#include <memory>
#include <numeric>

namespace kav {

namespace {

using store::joinDays;
using store::kDepositNote;
using store::lessonDaysJson;
using store::textOrNull;

// Registers a student together with the guardians, plans and deposit payments of the draft. The
// caller's side validates the draft, makes all ids and one timestamp, and builds both the table
// rows and the event payload from the same cleaned values. The prepared bundle then moves into one
// executor job, which refuses duplicates, inserts the rows and queues a single event in one
// transaction. Phone numbers are compared as normalised tokens, and the same tokeniser serves the
// new student, the fallback scan of stored students and the public token functions.
bool isAsciiDigits(const QString &text, int length)
{
    // The range is spelled out because QChar::isDigit() would also accept the digits of other
    // scripts. The length is tested first, so a text of the wrong size is not scanned.
    return text.size() == length && std::all_of(text.begin(), text.end(), [](QChar ch) {
               return ch >= QLatin1Char('0') && ch <= QLatin1Char('9');
           });
}

std::optional<QString> lowerNullable(const std::optional<QString> &text)
{
    auto value = nullableText(text);
    if (value)
        *value = value->toLower();
    return value;
}

// The student's own fields after trimming, as both the row and the payload take them.
struct NormalisedStudent {
    // The plain strings of this struct, apart from the branch id, are refused by
    // registerStudentFull when they are empty; the optional ones may be missing and are then sent
    // as null.
    QString branchId;
    QString firstName;
    QString lastName;
    QString tc;
    std::optional<QString> schoolId;
    QString gradeLevel;
    std::optional<QString> phone;
    std::optional<QString> email;
    QString address;
    std::optional<QString> notes;
    // Kept as given, with its time. Plans without a start date of their own take over this exact
    // value, and preparePlan compares against it.
    QDateTime registrationDate;
};

void validatePlanDraft(const EnrollmentDraft &plan)
{
    // Zero months passes this test on purpose: it marks an open-ended plan that is priced per
    // lesson, and the next check sets its rules.
    if (plan.months < 0 || plan.months > 120)
        throw ArgumentError(QStringLiteral("Eğitim süresi en az bir ay olmalıdır."));
    // With 0 months, a price of 5000 passes when there is no deposit, no monthly days and no
    // lesson schedule. A deposit of 100 beside it would be refused.
    if (plan.months == 0 && !(plan.totalPriceCents > 0 && plan.depositCents == 0 && plan.monthlyDays.isEmpty() &&
                              plan.lessonSchedule.isEmpty()))
        throw ArgumentError(
            QStringLiteral("Süresiz eğitimde ders başı ücret pozitif olmalı; kapora ve aylık plan bulunmamalı."));
    if (plan.totalPriceCents < 0 || plan.depositCents < 0)
        throw ArgumentError(QStringLiteral("Ücret ve kapora negatif olamaz."));
    // Equal amounts pass, so a plan can be paid in full by its deposit.
    if (plan.depositCents > plan.totalPriceCents)
        throw ArgumentError(QStringLiteral("Kapora toplam ücretten büyük olamaz."));
}

// Lesson days of exactly `months` entries: the draft's, then 8 for months it leaves out.
QList<int> lessonDays(const EnrollmentDraft &plan)
{
    QList<int> days;
    days.reserve(plan.months);
    // With 3 months and a draft of 10 and 12 days the result is 10, 12, 8. Draft entries past the
    // last month are dropped, and a plan of 0 months gives an empty list.
    for (int j = 0; j < plan.months; ++j)
        days << (j < plan.monthlyDays.size() ? plan.monthlyDays[j] : 8);
    return days;
}

// Calls `found` with each normalised token of a phone text until it returns
// true: the digits of each "," or ";" separated piece, where a number written
// with its leading 0, without it or with the country code gives "90" and ten digits.
template <typename F> bool anyPhoneToken(QStringView text, F &&found)
{
    // Long enough for any phone number; longer digit runs take the slow path.
    constexpr qsizetype kInline = 32;
    // The digits start at index 2. The two spare slots let the country code be put in front
    // without moving them, and the usual phone number needs no heap allocation.
    char16_t inlineDigits[kInline + 2];
    QString longDigits;
    qsizetype count = 0;
    // Ends the current piece: completes its digits, offers them to `found` and resets both buffers
    // for the next one. "0500 000 00 00" has 11 digits with a leading 0 and gets a "9" in front;
    // "500 000 00 00" has ten and gets "90"; "+90 500 000 00 00" has twelve and stays. All three
    // give 905000000000.
    auto flush = [&] {
        QStringView digits = longDigits.isEmpty() ? QStringView(inlineDigits + 2, count) : QStringView(longDigits);
        if (longDigits.isEmpty()) {
            // The two slots in front take the country code: "9" before a
            // leading 0, "90" before ten digits.
            if (count == 11 && digits.front() == u'0') {
                inlineDigits[1] = u'9';
                digits = QStringView(inlineDigits + 1, 12);
            } else if (count == 10) {
                inlineDigits[0] = u'9';
                inlineDigits[1] = u'0';
                digits = QStringView(inlineDigits, 12);
            }
        }
        // An empty piece, as in "1;;2", is not offered. The view points into the local buffers, so
        // a callback that wants to keep a token must copy it.
        const bool hit = !digits.isEmpty() && found(digits);
        count = 0;
        longDigits.clear();
        return hit;
    };
    // Blanks, "+", "-", brackets and any other character are skipped without ending the number;
    // just "," and ";" separate two numbers.
    for (const QChar ch : text) {
        if (ch == QLatin1Char(',') || ch == QLatin1Char(';')) {
            if (flush())
                return true;
        } else if (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) {
            // Both conditions are needed: the 33rd digit copies the first 32 into longDigits, and
            // from then on all digits of the piece must follow them there.
            if (count < kInline && longDigits.isEmpty()) {
                inlineDigits[2 + count++] = ch.unicode();
            } else {
                if (longDigits.isEmpty())
                    longDigits = QStringView(inlineDigits + 2, count).toString();
                longDigits += ch;
            }
        }
    }
    // The last number has no separator after it, so it is offered here. For a text with a single
    // number this is the one call that does the work.
    return flush();
}

[[noreturn]] void refuseAsTaken(db::Connection &c, const QString &prefix, qint64 rowid)
{
    // The result is used without a test, so `rowid` must belong to a student row that this
    // connection can see. The caller's prefix and the owner's full name together make the message
    // the user reads.
    const auto owner =
        c.selectOne(QStringLiteral("SELECT first_name, last_name FROM students WHERE rowid = ?"), {rowid});
    throw StateError(prefix + owner->text(QStringLiteral("first_name")) + QLatin1Char(' ') +
                     owner->text(QStringLiteral("last_name")) + QStringLiteral(" adına kayıtlıdır."));
}

// The first (oldest) live, active student of the branch that already uses the
// national id, else the first that shares a phone token. Neither column has an
// index: the connection's key set answers, or one pass over the branch's students.
void refuseDuplicates(db::Connection &c, const NormalisedStudent &s, const QSet<QString> &newTokens)
{
    auto &keys = c.local<store::StudentKeys>();
    if (keys.refresh(c)) {
        // The national id is asked first, so a new student who collides on both values is told
        // about the id and not the phone.
        if (const auto rowid = keys.firstWithTc(s.branchId, s.tc))
            refuseAsTaken(c, QStringLiteral("Bu TC kimlik numarası "), *rowid);
        if (const auto rowid = keys.firstWithPhone(s.branchId, newTokens))
            refuseAsTaken(c, QStringLiteral("Bu telefon numarası "), *rowid);
        return;
    }
    // This transaction has written students already: the committed keys do not tell.
    const bool checkPhone = !newTokens.isEmpty();
    db::Statement stmt = c.prepare(QStringLiteral("SELECT rowid, tc = ?2, phone FROM students WHERE branch_id = ?1 AND "
                                                  "is_active = 1 AND deleted_at IS NULL AND (tc = ?2 OR (?3 = 1 AND "
                                                  "phone IS NOT NULL))"),
                                   {s.branchId, s.tc, qint64(checkPhone ? 1 : 0)});
    const QStringList tokens(newTokens.begin(), newTokens.end());
    // Compares a view with the stored tokens, so no string is built for each phone number of the
    // branch.
    auto isNew = [&](QStringView token) {
        return std::any_of(tokens.begin(), tokens.end(), [&](const QString &t) { return t == token; });
    };
    std::optional<qint64> firstTc;
    std::optional<qint64> firstPhone;
    // The rows come in no promised order, so the lowest rowid is tracked by hand: phone matches at
    // rowid 9 and then 4 leave 4.
    while (stmt.step()) {
        const qint64 rowid = stmt.integer(0);
        if (stmt.integer(1) != 0) {
            if (!firstTc || rowid < *firstTc)
                firstTc = rowid;
        } else if (!firstTc && checkPhone && !stmt.isNull(2) && (!firstPhone || rowid < *firstPhone) &&
                   anyPhoneToken(stmt.text(2), isNew)) {
            firstPhone = rowid;
        }
    }
    // Nothing can be refused inside the loop, since a later row may still have a lower rowid or
    // match on the national id.
    if (firstTc)
        refuseAsTaken(c, QStringLiteral("Bu TC kimlik numarası "), *firstTc);
    if (firstPhone)
        refuseAsTaken(c, QStringLiteral("Bu telefon numarası "), *firstPhone);
}

// A guardian's row and payload object, from the draft alone.
struct PreparedGuardian {
    db::GuardiansCompanion row;
    Json object;
};

// Builds the row and the payload object side by side from the same cleaned values, with no
// database access, so it can run on the caller. The new id and `now` are shared by both.
PreparedGuardian prepareGuardian(const GuardianDraft &draft, const QString &studentId, const QDateTime &now)
{
    const QString id = newUuid();
    const QString first = draft.firstName.trimmed();
    const QString last = draft.lastName.trimmed();
    const auto tc = nullableText(draft.tc);
    const auto phone = nullableText(draft.phone);
    const auto email = lowerNullable(draft.email);
    const auto businessPhone = nullableText(draft.businessPhone);
    const auto businessAddress = nullableText(draft.businessAddress);

    // The outer trim handles a guardian with one name part: an empty first name and "Kaya" give
    // "Kaya" without a leading blank.
    auto row = db::GuardiansCompanion::insert(id, studentId, (first + QLatin1Char(' ') + last).trimmed());
    row.relation = draft.relation;
    row.status = draft.status;
    row.firstName = first.isEmpty() ? std::nullopt : std::optional<QString>(first);
    row.lastName = last.isEmpty() ? std::nullopt : std::optional<QString>(last);
    row.tc = tc;
    row.phone = phone;
    row.email = email;
    row.businessPhone = businessPhone;
    row.businessAddress = businessAddress;
    row.professionId = draft.professionId;
    row.createdAt = now;
    row.updatedAt = now;

    Json object = Json::object();
    object["id"] = toStd(id);
    object["relation"] = toStd(draft.relation);
    object["status"] = toStd(draft.status);
    // A missing name part is sent as empty text here, while the row above stores it as none.
    object["first_name"] = toStd(first);
    object["last_name"] = toStd(last);
    object["tc"] = textOrNull(tc);
    object["phone"] = textOrNull(phone);
    object["email"] = textOrNull(email);
    object["business_phone"] = textOrNull(businessPhone);
    object["business_address"] = textOrNull(businessAddress);
    object["profession_id"] = textOrNull(draft.professionId);
    return {std::move(row), std::move(object)};
}

// A plan's rows and payload object, from the draft alone; its policy and
// calendar are checked on the worker, after the duplicate checks.
struct PreparedPlan {
    EducationPolicy policy;
    QList<LessonSlot> lessonSchedule;
    // The filled-up list from lessonDays, not the draft's own, so the worker checks the schedule
    // against the days that are really stored.
    QList<int> days;
    db::EnrollmentsCompanion row;
    // Set when the plan has a deposit; the worker inserts it after the enrollment it points to.
    std::optional<db::PaymentsCompanion> payment;
    // Moved out into the payload's enrollment list right after the plan is prepared, so the worker
    // must not read it.
    Json object;
};

// `registrationDay` is the civil date of the registration, which most plans start on.
PreparedPlan preparePlan(const EnrollmentDraft &draft, const NormalisedStudent &student, const QString &registrationDay,
                         const QString &studentId, const QDateTime &now)
{
    const QString id = newUuid();
    // The payment id is made up front because the payment row and the payload's deposit_payment_id
    // must agree. A deposit of 0 makes no payment, and the payload then sends null.
    const std::optional<QString> paymentId = draft.depositCents >= 1 ? std::optional<QString>(newUuid()) : std::nullopt;
    const QList<int> days = lessonDays(draft);
    const int hoursPerDay = draft.policy.hoursPerDay();
    // The 64-bit operands keep the sum and the product from overflowing an int before the result
    // is stored.
    const qint64 totalHours = qint64(hoursPerDay) * std::accumulate(days.begin(), days.end(), qint64(0));
    // The monthly average is rounded up: days 8, 8 and 9 at 2 hours a day give 50 hours, and (50 +
    // 2) / 3 is 17. An open-ended plan has no months to divide by, so it takes the hours of one
    // lesson day while its total stays 0.
    const qint64 monthlyHours = draft.months == 0 ? hoursPerDay : (totalHours + draft.months - 1) / draft.months;
    // Also used as the payment date, so a deposit is dated to the start of its plan and not to the
    // moment of saving.
    const QDateTime start = draft.startDate.value_or(student.registrationDate);

    auto row = db::EnrollmentsCompanion::insert(id, student.branchId, studentId, draft.months);
    row.serviceId = draft.serviceId;
    row.monthlyDays = std::optional<QString>(joinDays(days));
    row.monthlyHours = monthlyHours;
    row.totalHours = totalHours;
    row.totalPriceCents = draft.totalPriceCents;
    row.depositCents = draft.depositCents;
    row.startDate = std::optional<QDateTime>(start);
    row.educationPolicy = std::optional<QString>(draft.policy.encode());
    row.lessonSchedule = std::optional<QString>(encodeLessonSchedule(draft.lessonSchedule));
    row.createdAt = now;
    row.updatedAt = now;

    const auto receiptNo = nullableText(draft.depositReceiptNo);
    const auto receiverName = nullableText(draft.depositReceiverName);
    std::optional<db::PaymentsCompanion> payment;
    if (paymentId) {
        payment = db::PaymentsCompanion::insert(*paymentId, studentId, student.branchId, draft.depositCents,
                                                draft.depositMethod, start);
        payment->enrollmentId = std::optional<QString>(id);
        payment->note = std::optional<QString>(kDepositNote);
        payment->receiptNo = receiptNo;
        // The fallback name goes into the local row alone; the payload sends null when no receiver
        // was given.
        payment->receiverName = std::optional<QString>(receiverName.value_or(QStringLiteral("Sistem")));
        payment->createdAt = now;
        payment->updatedAt = now;
    }

    Json object = Json::object();
    object["id"] = toStd(id);
    object["service_id"] = textOrNull(draft.serviceId);
    object["months"] = draft.months;
    object["monthly_days"] = lessonDaysJson(days);
    object["education_policy"] = draft.policy.toJson();
    object["lesson_schedule"] = lessonScheduleToJson(draft.lessonSchedule);
    object["total_price_cents"] = draft.totalPriceCents;
    object["deposit_cents"] = draft.depositCents;
    object["deposit_payment_id"] = textOrNull(paymentId);
    // A plan that starts on the registration date reuses the day text already worked out by the
    // caller; converting `start` would give the same text again.
    object["start_date"] = toStd(start == student.registrationDate ? registrationDay : civilDateText(start));
    // Sent for each plan, with or without a deposit; deposit_payment_id tells whether there is a
    // payment.
    object["deposit_paid_at"] = toStd(isoUtc(start));
    object["total_hours"] = totalHours;
    object["monthly_hours"] = monthlyHours;
    object["deposit_method"] = toStd(draft.depositMethod);
    object["deposit_receipt_no"] = textOrNull(receiptNo);
    object["deposit_receiver_name"] = textOrNull(receiverName);
    return {draft.policy, draft.lessonSchedule, days, std::move(row), std::move(payment), std::move(object)};
}

// Everything a registration writes, made from the draft on the caller: the
// worker, which every database operation waits for, only checks, writes and
// queues the event.
struct PreparedRegistration {
    // Kept for the worker's duplicate check, which needs the branch and the national id.
    NormalisedStudent student;
    // Worked out once on the caller, so the worker does not parse the new student's phone again.
    QSet<QString> phoneTokens;
    db::StudentsCompanion row;
    std::vector<db::GuardiansCompanion> guardians;
    std::vector<PreparedPlan> plans;
    // Without the revision, which the outbox writer reads and adds.
    Json payload;
};

} // namespace

QSet<QString> store::phoneTokens(const std::optional<QString> &phone)
{
    // No phone gives an empty set. Two spellings of one number, such as "0500 000 00 00, 500 000
    // 00 00", give a single token.
    QSet<QString> tokens;
    if (phone)
        anyPhoneToken(*phone, [&](QStringView token) {
            tokens.insert(token.toString());
            // Returning false keeps the walk going, so all numbers are collected and not just the
            // first.
            return false;
        });
    return tokens;
}

QSet<QString> AppDatabase::_phoneTokens(const std::optional<QString> &phone)
{
    return store::phoneTokens(phone);
}

QCoro::Task<QString> AppDatabase::registerStudentFull(StudentRegistrationDraft draft)
{
    const ActorSnapshot actor = actorSnapshot();
    // Access is checked before the fields, so an actor without the right gets that error whatever
    // the draft holds.
    actor.requireAccess(QStringLiteral("student_create"), draft.branchId);

    NormalisedStudent s;
    s.branchId = draft.branchId;
    s.firstName = draft.firstName.trimmed();
    s.lastName = draft.lastName.trimmed();
    s.tc = draft.tc.trimmed();
    s.schoolId = draft.schoolId;
    s.gradeLevel = draft.gradeLevel.trimmed();
    s.phone = nullableText(draft.phone);
    s.email = lowerNullable(draft.email);
    s.address = draft.address.trimmed();
    s.notes = nullableText(draft.notes);
    s.registrationDate = draft.registrationDate;

    if (s.firstName.isEmpty() || s.lastName.isEmpty())
        throw ArgumentError(QStringLiteral("Öğrencinin adı ve soyadı zorunludur."));
    if (!isAsciiDigits(s.tc, 11))
        throw ArgumentError(QStringLiteral("TC kimlik numarası 11 rakam olmalıdır."));
    if (s.gradeLevel.isEmpty())
        throw ArgumentError(QStringLiteral("Sınıf zorunludur."));
    if (s.address.isEmpty())
        throw ArgumentError(QStringLiteral("Adres zorunludur."));
    // Every plan is checked before any id or row is made. preparePlan relies on this: it divides
    // by the months and reserves space for them.
    for (const EnrollmentDraft &plan : draft.enrollments)
        validatePlanDraft(plan);

    const QString studentId = newUuid();
    const QDateTime now = nowUtc();
    auto prepared = std::make_shared<PreparedRegistration>();
    prepared->phoneTokens = store::phoneTokens(s.phone);

    auto &row = prepared->row;
    row = db::StudentsCompanion::insert(studentId, s.branchId, s.firstName, s.lastName, now, now);
    row.tc = std::optional<QString>(s.tc);
    row.schoolId = s.schoolId;
    row.gradeLevel = std::optional<QString>(s.gradeLevel);
    row.phone = s.phone;
    row.email = s.email;
    row.address = std::optional<QString>(s.address);
    row.notes = s.notes;
    row.registrationDate = s.registrationDate;
    row.createdByUserId = actor.id;

    Json guardianObjects = Json::array();
    for (const GuardianDraft &g : std::as_const(draft.guardians)) {
        // An untouched guardian form leaves neither a row nor a payload entry.
        if (isBlankGuardianDraft(g))
            continue;
        PreparedGuardian guardian = prepareGuardian(g, studentId, now);
        prepared->guardians.push_back(std::move(guardian.row));
        guardianObjects.push_back(std::move(guardian.object));
    }

    const QString registrationDay = civilDateText(s.registrationDate);
    Json planObjects = Json::array();
    for (const EnrollmentDraft &plan : std::as_const(draft.enrollments)) {
        prepared->plans.push_back(preparePlan(plan, s, registrationDay, studentId, now));
        // Only the JSON object is taken out of the stored plan; its rows, policy and days stay
        // behind for the worker.
        planObjects.push_back(std::move(prepared->plans.back().object));
    }

    Json &payload = prepared->payload;
    payload = Json::object();
    // Without an actor id the key is left out altogether. It names the user who queued the event,
    // which is what waiting events are grouped by.
    if (actor.id)
        payload["_actor_id"] = toStd(*actor.id);
    payload["student_id"] = toStd(studentId);
    payload["branch_id"] = toStd(s.branchId);
    payload["first_name"] = toStd(s.firstName);
    payload["last_name"] = toStd(s.lastName);
    payload["tc"] = toStd(s.tc);
    payload["grade_level"] = toStd(s.gradeLevel);
    payload["address"] = toStd(s.address);
    payload["school_id"] = textOrNull(s.schoolId);
    payload["phone"] = textOrNull(s.phone);
    payload["email"] = textOrNull(s.email);
    payload["notes"] = textOrNull(s.notes);
    // The payload carries the civil day, while the student row keeps the full date and time.
    payload["registration_date"] = toStd(registrationDay);
    payload["guardians"] = std::move(guardianObjects);
    payload["enrollments"] = std::move(planObjects);
    payload["created_at"] = toStd(isoUtc(now));
    // Must stay after the plans and the payload, which still read `s`.
    prepared->student = std::move(s);

    // The job alone owns `prepared`, so it is freed after the result is handed
    // over, by whichever thread would otherwise wait.
    co_return co_await executor().run([actor, prepared = std::move(prepared), studentId, now](db::Connection &c) {
        db::Transaction tx(c);
        // Inside the write transaction, so two registrations cannot both pass.
        refuseDuplicates(c, prepared->student, prepared->phoneTokens);
        // The student goes first because guardians and plans carry its id, and each payment
        // follows the enrollment whose id it holds.
        db::StudentsTable().insert(c, prepared->row);
        for (const auto &guardian : prepared->guardians)
            db::GuardiansTable().insert(c, guardian);
        for (const PreparedPlan &plan : prepared->plans) {
            // These checks run after the student and guardian rows are inserted. A throw here
            // skips the commit, so a bad policy or schedule in the last plan also discards all
            // that was written before it.
            plan.policy.validate();
            validateLessonSchedule(plan.lessonSchedule, plan.days);
            db::EnrollmentsTable().insert(c, plan.row);
            if (plan.payment)
                db::PaymentsTable().insert(c, *plan.payment);
        }
        // The captured pointer is const but the object behind it is not, so the payload can be
        // moved out without a copy. The job can therefore run just once.
        _queueEntityEvent(c, actor, studentId, QStringLiteral("student"), QStringLiteral("student.registered"),
                          std::move(prepared->payload), now);
        tx.commit();
        return studentId;
    });
}

} // namespace kav
