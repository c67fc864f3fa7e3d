/*
 * Covers registration from the draft to the stored student, guardian, enrollment and payment rows
 * and the one event describing them, along with the checks that can refuse it. The helpers build
 * drafts that are valid as they stand, so a test changes one detail and sees its effect alone.
 * Later tests turn to what registration relies on: phone numbers reduced to comparable tokens, the
 * visibility of students to the signed-in user, and the keys a connection keeps for finding
 * duplicates. Those keys must agree with the table after each kind of write, which is why the last
 * tests mix writes with lookups.
 */
#include "store_test_support.h"

#include "core/database/schema/outbox_tables.h"
#include "core/database/store/student_keys.h"
#include "core/support/errors.h"
#include "core/support/text_util.h"

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;

namespace {

const QString kStaff = QStringLiteral("user-staff");
// The note expected on the payment that a deposit creates. The draft has no such text, so it comes
// from the store.
const QString kDepositNote = QStringLiteral("Kayıt sırasında alınan peşinat (Kapora)");

// The ids are fixed because fullDraft refers to them by name. A test that registers that draft has
// to seed these rows first.
void seedLookups(StoreDatabase &database)
{
    onWorker(database, [](db::Connection &c) {
        db::SchoolsTable().insert(
            c, db::SchoolsCompanion::insert(QStringLiteral("school-1"), QStringLiteral("Fen Lisesi")));
        db::ProfessionsTable().insert(
            c, db::ProfessionsCompanion::insert(QStringLiteral("profession-1"), QStringLiteral("Öğretmen")));
        db::ServicesTable().insert(c,
                                   db::ServicesCompanion::insert(QStringLiteral("service-1"), QStringLiteral("YKS")));
    });
}

// The smallest draft that passes validation: no guardians, no plans and no phone. A second student
// in the same branch needs another national id, or the duplicate check refuses it.
StudentRegistrationDraft minimalDraft(const QString &branch = kBranchA,
                                      const QString &tc = QStringLiteral("11111111111"))
{
    StudentRegistrationDraft draft;
    draft.branchId = branch;
    draft.firstName = QStringLiteral("Can");
    draft.lastName = QStringLiteral("Arslan");
    draft.tc = tc;
    draft.gradeLevel = QStringLiteral("Mezun");
    draft.address = QStringLiteral("İzmir");
    draft.registrationDate = utcNoon(2025, 9, 1);
    return draft;
}

// Amounts are in cents. Zero months makes the plan open-ended; the price is then per lesson, and
// neither a deposit nor lesson days are allowed.
EnrollmentDraft fixedPlan(int months, QList<int> days, qint64 price, qint64 deposit)
{
    EnrollmentDraft plan;
    plan.months = months;
    plan.monthlyDays = std::move(days);
    plan.totalPriceCents = price;
    plan.depositCents = deposit;
    return plan;
}

// Two guardians (and a blank one), a fixed plan with deposit and calendar, an open-ended plan.
StudentRegistrationDraft fullDraft()
{
    // The padded fields test trimming, the e-mail with capitals tests lower-casing, and the notes
    // made of blanks must end up as null.
    StudentRegistrationDraft draft;
    draft.branchId = kBranchA;
    draft.firstName = QStringLiteral(" Zeynep ");
    draft.lastName = QStringLiteral(" Yıldız ");
    draft.tc = QStringLiteral(" 12345678901 ");
    draft.schoolId = QStringLiteral("school-1");
    draft.gradeLevel = QStringLiteral(" 10. Sınıf ");
    draft.phone = QStringLiteral(" 0532 111 22 33 ");
    draft.email = QStringLiteral(" Zeynep.Yildiz@Example.COM ");
    draft.address = QStringLiteral(" Çankaya, Ankara ");
    draft.notes = QStringLiteral("   ");
    draft.registrationDate = utcNoon(2025, 9, 1);

    GuardianDraft mother;
    mother.relation = QStringLiteral("mother");
    mother.firstName = QStringLiteral("Ayşe");
    mother.lastName = QStringLiteral("Yıldız");
    mother.tc = QStringLiteral("98765432109");
    mother.phone = QStringLiteral("0533 444 55 66");
    mother.email = QStringLiteral("AYSE@Example.com");
    mother.businessPhone = QStringLiteral(" ");
    mother.businessAddress = QStringLiteral("Kızılay");
    mother.professionId = QStringLiteral("profession-1");
    // Left with its defaults on purpose: an untouched guardian form must be dropped without an
    // error and without a row.
    GuardianDraft blank;
    GuardianDraft father;
    father.relation = QStringLiteral("father");
    father.firstName = QStringLiteral("Mehmet");
    // A blank last name does not drop this guardian. It is stored as null, and the full name
    // becomes "Mehmet" with no trailing blank.
    father.lastName = QStringLiteral(" ");
    draft.guardians = {mother, blank, father};

    // Two day counts are given for three months, so the store has to fill in the third. The
    // deposit makes this the only plan with a payment.
    EnrollmentDraft plan = fixedPlan(3, {8, 8}, 900000, 150000);
    plan.serviceId = QStringLiteral("service-1");
    plan.startDate = utcNoon(2025, 9, 15);
    plan.depositMethod = QStringLiteral("card");
    plan.depositReceiptNo = QStringLiteral(" A-12 ");
    // A receiver name of blanks counts as missing, and the payment then shows "Sistem" instead.
    plan.depositReceiverName = QStringLiteral("  ");
    // Both dates belong to the first month, well within its 8 lesson days.
    plan.lessonSchedule = {
        LessonSlot(QStringLiteral("l1"), 1, QStringLiteral("2025-09-15"), QStringLiteral("2025-09-15")),
        LessonSlot(QStringLiteral("l2"), 1, QStringLiteral("2025-09-17"), QStringLiteral("2025-09-17"), {}, false,
                   QStringLiteral("14:30"))};
    // This plan has no start date of its own and must take the registration date. Its policy
    // differs from the default, which lets the test tell the two plans apart.
    EnrollmentDraft openEnded = fixedPlan(0, {}, 50000, 0);
    openEnded.policy = EducationPolicy(2, 4, 1, QStringLiteral("days"));
    draft.enrollments = {plan, openEnded};
    return draft;
}

// Ordering by rowid gives the events in the order they were queued, so back() is the event of the
// latest call.
std::vector<db::OutboxEvent> events(StoreDatabase &database)
{
    return onWorker(database, [](db::Connection &c) {
        return db::OutboxEventsTable().select(c, QStringLiteral("ORDER BY rowid"));
    });
}

// The column name becomes part of the SQL text and must come from the test itself, while the id is
// bound as a parameter. The student table is read with "id", since it has no student_id to match.
// Rows come in insertion order, so they line up with the order of the draft.
template <typename Record>
std::vector<Record> rowsOf(StoreDatabase &database, const QString &studentId,
                           const QString &column = QStringLiteral("student_id"))
{
    return onWorker(database, [studentId, column](db::Connection &c) {
        return db::Table<Record>().select(c, QStringLiteral("WHERE ") + column + QStringLiteral(" = ? ORDER BY rowid"),
                                          {studentId});
    });
}

} // namespace

TEST(StudentRegistration, WritesRowsAndOneEventMatchingTheGoldenPayload)
{
    auto database = memoryDatabase();
    seedLookups(*database);
    signIn(*database, kStaff, kRoleStaff, {kBranchA}, {QStringLiteral("student_create")});
    // Counting the rows of the tables before and after shows not only that the expected rows were
    // added but also that no other counted table grew.
    const auto before = rowCounts(*database);
    const QDateTime started = nowUtc();
    const QString studentId = await(database->registerStudentFull(fullDraft()));
    const QDateTime finished = nowUtc();

    const auto after = rowCounts(*database);
    auto grown = before;
    grown[QStringLiteral("students")] += 1;
    // Three guardians and two plans were in the draft: the blank guardian adds no row, and only
    // the plan with a deposit adds a payment.
    grown[QStringLiteral("guardians")] += 2;
    grown[QStringLiteral("enrollments")] += 2;
    grown[QStringLiteral("payments")] += 1;
    grown[QStringLiteral("outbox_events")] += 1;
    EXPECT_EQ(after, grown);

    const auto students = rowsOf<db::Student>(*database, studentId, QStringLiteral("id"));
    ASSERT_EQ(students.size(), 1u);
    const db::Student &s = students[0];
    EXPECT_TRUE(isUuidText(s.id));
    EXPECT_EQ(s.firstName, QStringLiteral("Zeynep"));
    EXPECT_EQ(s.lastName, QStringLiteral("Yıldız"));
    EXPECT_EQ(s.tc, std::optional<QString>(QStringLiteral("12345678901")));
    EXPECT_EQ(s.gradeLevel, std::optional<QString>(QStringLiteral("10. Sınıf")));
    EXPECT_EQ(s.phone, std::optional<QString>(QStringLiteral("0532 111 22 33")));
    EXPECT_EQ(s.email, std::optional<QString>(QStringLiteral("zeynep.yildiz@example.com")));
    EXPECT_EQ(s.notes, std::nullopt);
    EXPECT_EQ(s.createdByUserId, std::optional<QString>(kStaff));
    // Dates are compared as stored seconds, since the column keeps no finer part.
    EXPECT_EQ(toStoredSeconds(s.registrationDate), toStoredSeconds(utcNoon(2025, 9, 1)));
    EXPECT_TRUE(s.isActive);
    EXPECT_EQ(s.educationStatus, QStringLiteral("continuing"));
    EXPECT_EQ(s.syncState, QStringLiteral("pending"));
    EXPECT_EQ(s.phoneAreaCode, QStringLiteral("+90"));
    EXPECT_EQ(s.createdAt, s.updatedAt);

    const auto guardians = rowsOf<db::Guardian>(*database, studentId);
    ASSERT_EQ(guardians.size(), 2u);
    EXPECT_EQ(guardians[0].fullName, QStringLiteral("Ayşe Yıldız"));
    EXPECT_EQ(guardians[0].email, std::optional<QString>(QStringLiteral("ayse@example.com")));
    EXPECT_EQ(guardians[0].businessPhone, std::nullopt);
    EXPECT_EQ(guardians[1].fullName, QStringLiteral("Mehmet"));
    EXPECT_EQ(guardians[1].lastName, std::nullopt);

    const auto plans = rowsOf<db::Enrollment>(*database, studentId);
    ASSERT_EQ(plans.size(), 2u);
    // The missing third month is filled with 8. That makes 8 + 8 + 8 = 24 days; the expected 72
    // hours are 3 for each day, and 72 / 3 months gives 24 a month.
    EXPECT_EQ(plans[0].monthlyDays, std::optional<QString>(QStringLiteral("8,8,8")));
    EXPECT_EQ(plans[0].totalHours, 72);
    EXPECT_EQ(plans[0].monthlyHours, 24);
    EXPECT_EQ(plans[0].status, QStringLiteral("active"));
    EXPECT_EQ(plans[0].educationPolicy, std::optional<QString>(EducationPolicy().encode()));
    EXPECT_EQ(plans[0].lessonSchedule,
              std::optional<QString>(encodeLessonSchedule(fullDraft().enrollments[0].lessonSchedule)));
    // The open-ended plan stores an empty text and an empty list here, not nulls. It has no total,
    // and its monthly hours are the 2 hours that its policy sets for a lesson.
    EXPECT_EQ(plans[1].monthlyDays, std::optional<QString>(QString()));
    EXPECT_EQ(plans[1].lessonSchedule, std::optional<QString>(QStringLiteral("[]")));
    EXPECT_EQ(plans[1].totalHours, 0);
    EXPECT_EQ(plans[1].monthlyHours, 2);
    EXPECT_EQ(toStoredSeconds(*plans[1].startDate), toStoredSeconds(utcNoon(2025, 9, 1)));

    const auto payments = rowsOf<db::Payment>(*database, studentId);
    ASSERT_EQ(payments.size(), 1u);
    const db::Payment &p = payments[0];
    // The payment has to point at the first plan, the one with the deposit.
    EXPECT_EQ(p.enrollmentId, std::optional<QString>(plans[0].id));
    EXPECT_EQ(p.amountCents, 150000);
    EXPECT_EQ(p.method, QStringLiteral("card"));
    EXPECT_EQ(p.note, std::optional<QString>(kDepositNote));
    EXPECT_EQ(p.receiptNo, std::optional<QString>(QStringLiteral("A-12")));
    EXPECT_EQ(p.receiverName, std::optional<QString>(QStringLiteral("Sistem")));
    EXPECT_EQ(p.receiverTitle, std::nullopt);
    // The payment names no creating user although one is signed in; the student row above does.
    EXPECT_EQ(p.createdByUserId, std::nullopt);
    // The deposit is dated on the start of its plan, 15 September, and not on the registration
    // date, 1 September.
    EXPECT_EQ(toStoredSeconds(p.paidAt), toStoredSeconds(utcNoon(2025, 9, 15)));

    const auto queued = events(*database);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].aggregateType, QStringLiteral("student"));
    EXPECT_EQ(queued[0].aggregateId, studentId);
    EXPECT_EQ(queued[0].eventType, QStringLiteral("student.registered"));

    // The ids are random and the time stamp is now: name them, then compare bytes.
    QString text = queued[0].payloadJson;
    const Json payload = Json::parse(text.toStdString());
    const QString createdAt = fromStd(payload["created_at"].get<std::string>());
    // Parsing the time and writing it again must give the same text, which fixes its format. The
    // range check then shows that it was taken during the call.
    const auto stamp = parseIso8601(createdAt);
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(isoUtc(*stamp), createdAt);
    EXPECT_GE(*stamp, started);
    EXPECT_LE(*stamp, finished);
    // The row keeps whole seconds while the event text may be finer, so the two are compared in
    // seconds.
    EXPECT_EQ(toStoredSeconds(*stamp), toStoredSeconds(s.createdAt));
    // The remaining text is compared byte for byte, so a change in key order, spacing or number
    // format fails the test just as a changed value does.
    text.replace(createdAt, QStringLiteral("<created-at>"));
    text.replace(studentId, QStringLiteral("<student>"));
    text.replace(guardians[0].id, QStringLiteral("<guardian-1>"));
    text.replace(guardians[1].id, QStringLiteral("<guardian-2>"));
    text.replace(plans[0].id, QStringLiteral("<enrollment-1>"));
    text.replace(plans[1].id, QStringLiteral("<enrollment-2>"));
    text.replace(p.id, QStringLiteral("<payment-1>"));
    // The fixture file may end in a line break that the payload lacks, hence the trimming.
    const QString golden = QString::fromUtf8(readFixture(QStringLiteral("payloads/student_registered.json"))).trimmed();
    EXPECT_EQ(text, golden);
}

// An in-memory database accepts a registration with nobody signed in. The student then has no
// creating user, the event names no actor, and both lists are present but empty.
TEST(StudentRegistration, EmptyRegistrationAndDeceasedGuardianWithoutNames)
{
    auto database = memoryDatabase();
    StudentRegistrationDraft draft = minimalDraft();
    const QString plain = await(database->registerStudentFull(draft));
    Json payload = Json::parse(events(*database).back().payloadJson.toStdString());
    EXPECT_FALSE(payload.contains("_actor_id")) << "nobody signed in";
    EXPECT_EQ(payload["guardians"], Json::array());
    EXPECT_EQ(payload["enrollments"], Json::array());
    EXPECT_EQ(rowsOf<db::Student>(*database, plain, QStringLiteral("id")).at(0).createdByUserId, std::nullopt);

    // The status alone makes this guardian count as filled in. A guardian with neither names nor
    // status, such as the blank one in fullDraft, is dropped.
    GuardianDraft deceased;
    deceased.status = QStringLiteral("deceased");
    draft = minimalDraft(kBranchA, QStringLiteral("22222222222"));
    draft.guardians = {deceased};
    const QString withGuardian = await(database->registerStudentFull(draft));
    const auto guardians = rowsOf<db::Guardian>(*database, withGuardian);
    ASSERT_EQ(guardians.size(), 1u);
    // Missing names are null in the row but empty strings in the event, so a reader of the event
    // finds the fields present.
    EXPECT_EQ(guardians[0].firstName, std::nullopt);
    EXPECT_EQ(guardians[0].lastName, std::nullopt);
    EXPECT_EQ(guardians[0].fullName, QString());
    payload = Json::parse(events(*database).back().payloadJson.toStdString());
    EXPECT_EQ(payload["guardians"][0]["first_name"], "");
    EXPECT_EQ(payload["guardians"][0]["last_name"], "");
    EXPECT_EQ(payload["guardians"][0]["status"], "deceased");
}

// The day list is brought to the length of the plan first; the hours follow from the adjusted
// list, not from the one given.
TEST(StudentRegistration, DerivesLessonDaysAndHoursOfEachPlan)
{
    struct Case {
        int months;
        QList<int> days;
        int hoursPerDay;
        QString storedDays;
        qint64 totalHours;
        qint64 monthlyHours;
    };
    // First case: 8, 9 and a filled-in 8 make 25 days, times 3 hours is 75, and 75 / 3 months is
    // 25. The added value is 8, not a repeat of the 9. In the second case the 7 is cut off because
    // the plan has two months: 11 days give 33 hours, and 33 / 2 = 16.5 is rounded to 17. In the
    // third, 75 / 4 = 18.75 becomes 19.
    const std::vector<Case> cases = {
        {3, {8, 9}, 3, QStringLiteral("8,9,8"), 75, 25},
        {2, {5, 6, 7}, 3, QStringLiteral("5,6"), 33, 17},
        {4, {8, 8, 8, 1}, 3, QStringLiteral("8,8,8,1"), 75, 19},
        {3, {8, 8, 9}, 3, QStringLiteral("8,8,9"), 75, 25},
        {1, {}, 2, QStringLiteral("8"), 16, 16},
    };
    auto database = memoryDatabase();
    int n = 0;
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.storedDays.toStdString());
        // Ten digits and the counter make the 11 digits of a national id, different for each case.
        // That works for up to ten cases; an eleventh would yield 12 digits and be refused.
        StudentRegistrationDraft draft = minimalDraft(kBranchA, QStringLiteral("3333333333%1").arg(n++));
        // The deposit equals the price, which is the highest value allowed; one cent more is
        // refused in the next test.
        EnrollmentDraft plan = fixedPlan(tc.months, tc.days, 100000, 100000);
        plan.policy = EducationPolicy(tc.hoursPerDay, 8, 2, QStringLiteral("monthly"));
        draft.enrollments = {plan};
        const QString id = await(database->registerStudentFull(draft));
        const auto plans = rowsOf<db::Enrollment>(*database, id);
        ASSERT_EQ(plans.size(), 1u);
        EXPECT_EQ(plans[0].monthlyDays, std::optional<QString>(tc.storedDays));
        EXPECT_EQ(plans[0].totalHours, tc.totalHours);
        EXPECT_EQ(plans[0].monthlyHours, tc.monthlyHours);
        // Taking the newest event matters because the cases share one database and the outbox
        // grows with each of them.
        const Json object = Json::parse(events(*database).back().payloadJson.toStdString())["enrollments"][0];
        EXPECT_EQ(object["total_hours"], tc.totalHours);
        EXPECT_EQ(object["monthly_hours"], tc.monthlyHours);
        // The row joins the days with commas, but the event carries them as an array with one
        // entry for each month.
        EXPECT_EQ(object["monthly_days"].size(), size_t(tc.months));
        // A deposit equal to the price is accepted.
        EXPECT_EQ(rowsOf<db::Payment>(*database, id).size(), 1u);
    }
}

namespace {
// Holds one way to spoil a valid draft and the message it must lead to. The change gets the draft
// by reference and is applied to a fresh copy for each case.
struct RefusalCase {
    const char *name;
    std::function<void(StudentRegistrationDraft &)> change;
    QString message;
};
} // namespace

// Each case spoils a single detail of a full draft, so the message identifies the rule that
// refused it.
TEST(StudentRegistration, RefusalsLeaveNoRowAndNoEvent)
{
    auto database = memoryDatabase();
    seedBranches(*database);
    seedLookups(*database);
    // The only student whose national id and phone block a registration here.
    insertStudent(*database, kBranchA, QStringLiteral("Derya"), QStringLiteral("Koç"), QStringLiteral("44444444444"),
                  QStringLiteral("0544 000 11 22"));
    // Neither a deleted, an inactive nor another branch's student blocks a registration.
    insertStudent(*database, kBranchA, QStringLiteral("Eski"), QStringLiteral("Kayıt"), QStringLiteral("55555555555"),
                  QStringLiteral("05550001122"), true, true);
    // Shares its national id and phone with the deleted student and with the one in branch B. The
    // last step of the test reuses both values.
    insertStudent(*database, kBranchA, QStringLiteral("Pasif"), QStringLiteral("Kayıt"), QStringLiteral("55555555555"),
                  QStringLiteral("05550001122"), false);
    insertStudent(*database, kBranchB, QStringLiteral("Diğer"), QStringLiteral("Şube"), QStringLiteral("55555555555"),
                  QStringLiteral("05550001122"));
    // Branch B is assigned as well, so the student there is ignored because of its branch and not
    // because the user cannot see it. Branch C is left out for the last case.
    signIn(*database, kStaff, kRoleStaff, {kBranchA, kBranchB}, {QStringLiteral("student_create")});

    // Places a valid plan before the bad one, so a check that looks only at the first plan would
    // miss it. The inner lambda holds its own copy of the plan, since it runs after badPlan has
    // returned.
    auto badPlan = [](EnrollmentDraft plan) {
        return [plan](StudentRegistrationDraft &d) { d.enrollments = {fixedPlan(1, {8}, 1000, 0), plan}; };
    };
    // One lesson day in the first month but two dates planned in it, so the calendar exceeds the
    // plan by one.
    EnrollmentDraft badCalendar = fixedPlan(1, {1}, 1000, 0);
    badCalendar.lessonSchedule = {
        LessonSlot(QStringLiteral("a"), 1, QStringLiteral("2025-09-15"), QStringLiteral("2025-09-15")),
        LessonSlot(QStringLiteral("b"), 1, QStringLiteral("2025-09-16"), QStringLiteral("2025-09-16"))};
    // Only the first number, the hours of a lesson day, is out of range here.
    EnrollmentDraft badPolicy = fixedPlan(1, {8}, 1000, 0);
    badPolicy.policy = EducationPolicy(25, 8, 2, QStringLiteral("monthly"));
    EnrollmentDraft openWithDays = fixedPlan(0, {8}, 1000, 0);

    // The two bad national ids are 11 characters long but have only 10 digits, so checking the
    // length is not enough. The negative case sets price and deposit both to -1; as they are
    // equal, the rule about a deposit above the price cannot be the one that answers. In the phone
    // case the second number of the list reduces to 905440001122, the same token as the stored
    // 0544 000 11 22.
    const std::vector<RefusalCase> cases = {
        {"no first name", [](auto &d) { d.firstName = QStringLiteral("  "); },
         QStringLiteral("Öğrencinin adı ve soyadı zorunludur.")},
        {"tc with a sign", [](auto &d) { d.tc = QStringLiteral("+1234567890"); },
         QStringLiteral("TC kimlik numarası 11 rakam olmalıdır.")},
        {"tc with a blank", [](auto &d) { d.tc = QStringLiteral("12345 67890"); },
         QStringLiteral("TC kimlik numarası 11 rakam olmalıdır.")},
        {"no grade", [](auto &d) { d.gradeLevel = QString(); }, QStringLiteral("Sınıf zorunludur.")},
        {"no address", [](auto &d) { d.address = QStringLiteral(" "); }, QStringLiteral("Adres zorunludur.")},
        {"121 months", badPlan(fixedPlan(121, {}, 1000, 0)), QStringLiteral("Eğitim süresi en az bir ay olmalıdır.")},
        {"open-ended with deposit", badPlan(fixedPlan(0, {}, 1000, 10)),
         QStringLiteral("Süresiz eğitimde ders başı ücret pozitif olmalı; kapora ve aylık plan bulunmamalı.")},
        {"open-ended with lesson days", badPlan(openWithDays),
         QStringLiteral("Süresiz eğitimde ders başı ücret pozitif olmalı; kapora ve aylık plan bulunmamalı.")},
        {"negative price", badPlan(fixedPlan(1, {8}, -1, -1)), QStringLiteral("Ücret ve kapora negatif olamaz.")},
        {"deposit above price", badPlan(fixedPlan(1, {8}, 1000, 1001)),
         QStringLiteral("Kapora toplam ücretten büyük olamaz.")},
        {"invalid calendar of the second plan", badPlan(badCalendar),
         QStringLiteral("1. ay için planlanan tarih sayısı ders gününü aşıyor.")},
        {"invalid policy", badPlan(badPolicy), QStringLiteral("Ders süresi veya ödeme uyarısı geçersiz.")},
        {"duplicate national id", [](auto &d) { d.tc = QStringLiteral("44444444444"); },
         QStringLiteral("Bu TC kimlik numarası Derya Koç adına kayıtlıdır.")},
        {"duplicate phone in another form",
         [](auto &d) { d.phone = QStringLiteral("0212 000 00 00; +90 (544) 000-11-22"); },
         QStringLiteral("Bu telefon numarası Derya Koç adına kayıtlıdır.")},
        {"branch outside the actor's", [](auto &d) { d.branchId = kBranchC; },
         QStringLiteral("Bu şube için yetkiniz yok.")},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        StudentRegistrationDraft draft = fullDraft();
        tc.change(draft);
        // Counted anew for each case, so a leftover row is reported under the case that caused it.
        const auto before = rowCounts(*database);
        EXPECT_EQ(errorOf(database->registerStudentFull(draft)), tc.message);
        EXPECT_EQ(rowCounts(*database), before);
    }

    // A user who may edit but not create is refused before any validation.
    signIn(*database, kStaff, kRoleStaff, {kBranchA}, {QStringLiteral("student_edit")});
    StudentRegistrationDraft invalid = fullDraft();
    // With the name cleared, two refusals are possible. Getting the one about rights shows that a
    // user without the right learns nothing about the data.
    invalid.firstName.clear();
    const auto before = rowCounts(*database);
    EXPECT_EQ(errorOf(database->registerStudentFull(invalid)), QStringLiteral("Bu işlem için yetkiniz yok."));
    EXPECT_EQ(rowCounts(*database), before);

    // The blocked values of the deleted, inactive and other-branch students pass.
    signIn(*database, kStaff, kRoleStaff, {kBranchA}, {QStringLiteral("student_create")});
    StudentRegistrationDraft free = minimalDraft(kBranchA, QStringLiteral("55555555555"));
    free.phone = QStringLiteral("0555 000 11 22");
    // An empty error text means the registration went through. Written with blanks, the phone
    // still has the same token as the three stored ones, so it is their state or branch that lets
    // it pass.
    EXPECT_EQ(errorOf(database->registerStudentFull(free)), QString());
}

// Two writings of one number must give the same token, because the duplicate check compares tokens
// and not the text.
TEST(StudentRegistration, PhoneTokensNormaliseEveryWritingOfANumber)
{
    struct Case {
        std::optional<QString> text;
        QSet<QString> tokens;
    };
    // Commas and semicolons separate numbers; other characters that are not digits are dropped.
    // Ten digits, or eleven starting with 0, become 90 and the last ten: 0532 123 45 67 turns into
    // 905321234567. Other lengths stay as they are, such as 112. A slash does not separate, so the
    // last case runs together into one token of 21 digits.
    const std::vector<Case> cases = {
        {std::nullopt, {}},
        {QStringLiteral(" "), {}},
        {QStringLiteral("0532 123 45 67"), {QStringLiteral("905321234567")}},
        {QStringLiteral("5321234567"), {QStringLiteral("905321234567")}},
        {QStringLiteral("+90 (532) 123-45-67"), {QStringLiteral("905321234567")}},
        {QStringLiteral("0532 123 45 67, 0212-555 66 77;;"),
         {QStringLiteral("905321234567"), QStringLiteral("902125556677")}},
        {QStringLiteral("112; 1234567890123"), {QStringLiteral("112"), QStringLiteral("1234567890123")}},
        {QStringLiteral("0532 123 45 67 / 5321234567"), {QStringLiteral("053212345675321234567")}},
    };
    for (const auto &tc : cases)
        EXPECT_EQ(StoreDatabase::_phoneTokens(tc.text), tc.tokens)
            << tc.text.value_or(QStringLiteral("<none>")).toStdString();
}

// The key set tokenises the stored UTF-8 bytes in place: it must find the
// tokens that the text decoded from those bytes gives, for any bytes.
TEST(StudentRegistration, PhoneTokensOfStoredBytesMatchThoseOfTheDecodedText)
{
    // Covers empty tokens, runs of 32, 33 and 40 digits, characters of several bytes, and
    // sequences cut short. Some literals are split because a hex escape would otherwise take the
    // digits after it as its own. The last one gives its length, 4 + 1 + 7 = 12, since reading it
    // as a plain C string would stop at the zero byte.
    const std::vector<QByteArray> cases = {
        "",
        ",;",
        "0532 123 45 67",
        "5321234567",
        "05321234567",
        "15321234567",
        "+90 (532) 123-45-67, 0212-555 66 77;;112",
        "0532 123 45 67 / 5321234567",
        "12345678901234567890123456789012",
        "123456789012345678901234567890123; 0532 1234567",
        "1234567890123456789012345678901234567890, 5321234567",
        "Tel\xc3\xa7: 0532\xe2\x80\x94"
        "123 45 67\xef\xbc\x8c"
        "5321234568",
        "\xd9\xa0\xd9\xa1 0532 123 45 67 \xd9\xa2",
        "\xc3"
        "5321234567",
        "\xe2\x80"
        "0532123456\xff"
        "7",
        "\xf0\x9f\x98"
        ",5321234567",
        QByteArray("0532\0"
                   "1234567",
                   12),
    };
    for (const QByteArray &bytes : cases) {
        QSet<QString> fromBytes;
        // The callback returns false so that the walk goes on to the next token; the test needs
        // the whole set, not the first match.
        store::anyPhoneTokenUtf8(std::string_view(bytes.constData(), size_t(bytes.size())),
                                 [&](std::string_view token) {
                                     fromBytes.insert(QString::fromLatin1(token.data(), qsizetype(token.size())));
                                     return false;
                                 });
        // The decoded side uses the text version as the reference, so the two must change
        // together. On failure the bytes are shown in hex, as some of them are not valid text.
        EXPECT_EQ(fromBytes, StoreDatabase::_phoneTokens(QString::fromUtf8(bytes))) << bytes.toHex().toStdString();
    }
}

// Checks both forms of the visibility rule: the student query itself and the condition used on
// tables that refer to a student.
TEST(StudentVisibility, StaffSeesLiveActiveStudentsOfItsBranchesOnly)
{
    auto database = memoryDatabase();
    seedBranches(*database);
    const QString a = insertStudent(*database, kBranchA, QStringLiteral("A"), QStringLiteral("Canlı"));
    const QString b = insertStudent(*database, kBranchB, QStringLiteral("B"), QStringLiteral("Canlı"));
    const QString c = insertStudent(*database, kBranchC, QStringLiteral("C"), QStringLiteral("Canlı"));
    // The deleted and inactive students are in branch A, which the staff user may see, so only
    // their state can keep them out.
    insertStudent(*database, kBranchA, QStringLiteral("A"), QStringLiteral("Silinmiş"), std::nullopt, std::nullopt,
                  true, true);
    insertStudent(*database, kBranchA, QStringLiteral("A"), QStringLiteral("Pasif"), std::nullopt, std::nullopt, false);
    // Guardians are given to a visible student and to one in branch C, so the condition has one
    // row to keep and one to drop for staff.
    onWorker(*database, [a, c](db::Connection &conn) {
        for (const QString &student : {a, c})
            db::GuardiansTable().insert(conn,
                                        db::GuardiansCompanion::insert(newUuid(), student, QStringLiteral("Veli")));
    });

    // The query is built inside the lambda at each call, so it reflects the user signed in at that
    // moment. A query kept from before a sign-in would still carry the old rule.
    auto visibleIds = [&] {
        const auto select = database->_visibleStudents();
        return onWorker(*database, [select](db::Connection &conn) {
            QStringList ids;
            for (const auto &s : db::StudentSelect(select).orderBy(QStringLiteral("rowid")).get(conn))
                ids << s.id;
            return ids;
        });
    };
    auto guardianStudents = [&] {
        // The caller passes the column that holds the student id and gets back SQL text with its
        // parameters. The two must be used together.
        const auto condition = database->_visibleStudentReference(QStringLiteral("student_id"));
        return onWorker(*database, [condition](db::Connection &conn) {
            QStringList ids;
            for (const auto &g : db::GuardiansTable().select(
                     conn, QStringLiteral("WHERE ") + condition.sql + QStringLiteral(" ORDER BY rowid"),
                     condition.params))
                ids << g.studentId;
            return ids;
        });
    };

    EXPECT_EQ(visibleIds(), QStringList({a, b, c})) << "unenforced, nobody signed in";
    signIn(*database, QStringLiteral("staff"), kRoleStaff, {kBranchA, kBranchB}, {});
    EXPECT_EQ(visibleIds(), QStringList({a, b}));
    EXPECT_EQ(guardianStudents(), QStringList({a}));
    // Added conditions narrow the visible set.
    const auto onlyB = database->_visibleStudents().where(QStringLiteral("branch_id = ?"), {kBranchB});
    // Staff sees a and b, and the added condition leaves b. It is joined to the visibility rule
    // and does not replace it.
    EXPECT_EQ(onWorker(*database, [onlyB](db::Connection &conn) { return onlyB.get(conn).size(); }), 1u);
    signIn(*database, QStringLiteral("admin"), kRoleSuperadmin, {}, {});
    // The superadmin gains branch C, but the deleted and inactive students stay hidden even here.
    EXPECT_EQ(visibleIds(), QStringList({a, b, c}));
    EXPECT_EQ(guardianStudents(), QStringList({a, c}));
}

// A database file enforces rights from the start, whereas the in-memory one in the test above
// shows its live students before anyone signs in.
TEST(StudentVisibility, NobodySignedInOnTheRealFileSeesNone)
{
    // Declared before the database, so it is destroyed after it and the file is not removed while
    // still open.
    QTemporaryDir dir;
    auto database = fileDatabase(dir);
    insertStudent(*database, kBranchA, QStringLiteral("A"), QStringLiteral("Canlı"));
    const auto select = database->_visibleStudents();
    // Used on the student table itself, the condition takes the column id.
    const auto condition = database->_visibleStudentReference(QStringLiteral("id"));
    EXPECT_TRUE(onWorker(*database, [select](db::Connection &c) { return select.get(c); }).empty());
    EXPECT_EQ(onWorker(*database,
                       [condition](db::Connection &c) {
                           return c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM students WHERE ") +
                                                      condition.sql,
                                                  condition.params);
                       }),
              0);
    await(database->close());
}

TEST(StudentRegistration, TwoRegistrationsInFlightCannotBothTakeOneNationalId)
{
    auto database = memoryDatabase();
    // Both are submitted before either has run: the duplicate check runs in
    // the same job as the writes, so the second sees the first.
    auto first = database->registerStudentFull(minimalDraft());
    auto second = database->registerStudentFull(minimalDraft());
    EXPECT_EQ(errorOf(std::move(first)), QString());
    // The name in the message is that of the first registration, which shows that the second found
    // the row already written.
    EXPECT_EQ(errorOf(std::move(second)), QStringLiteral("Bu TC kimlik numarası Can Arslan adına kayıtlıdır."));
    // One row and one event: the refused job left nothing behind.
    EXPECT_EQ(rowCounts(*database).value(QStringLiteral("students")), 1);
    EXPECT_EQ(rowCounts(*database).value(QStringLiteral("outbox_events")), 1);
}

// The duplicate checks answer from keys the connection keeps between calls:
// they must follow a write of this connection (committed or rolled back) and a
// write made through a second connection to the same file.
TEST(StudentRegistration, DuplicateChecksFollowWritesOfThisAndAnotherConnection)
{
    QTemporaryDir dir;
    auto database = fileDatabase(dir);
    seedBranches(*database);
    const QStringList rights{QStringLiteral("student_create"), QStringLiteral("student_edit"),
                             QStringLiteral("student_delete")};
    signIn(*database, kStaff, kRoleStaff, {kBranchA}, rights);
    // Gives each student a first name of its own, so that the messages reveal which row was found.
    auto draft = [](const QString &first, const QString &tc, const QString &phone) {
        StudentRegistrationDraft d = minimalDraft(kBranchA, tc);
        d.firstName = first;
        d.phone = phone;
        return d;
    };
    const QString ali = await(
        database->registerStudentFull(draft(QStringLiteral("Ali"), QStringLiteral("10000000001"), "05320000001")));

    // A second connection to the file registers a student; the first refuses its national id and phone.
    {
        // Opened on the same directory while the first database stays open. Its block ends before
        // the checks, so the first one has to notice a write that did not pass through it.
        auto second = fileDatabase(dir);
        signIn(*second, kStaff, kRoleStaff, {kBranchA}, rights);
        await(second->registerStudentFull(
            draft(QStringLiteral("Veli"), QStringLiteral("10000000002"), QStringLiteral("05320000002"))));
        await(second->close());
    }
    // The phone is free here, so the national id alone must cause the refusal; the next call swaps
    // the roles.
    EXPECT_EQ(errorOf(database->registerStudentFull(
                  draft(QStringLiteral("Yeni"), QStringLiteral("10000000002"), QStringLiteral("05329999999")))),
              QStringLiteral("Bu TC kimlik numarası Veli Arslan adına kayıtlıdır."));
    EXPECT_EQ(errorOf(database->registerStudentFull(
                  draft(QStringLiteral("Yeni"), QStringLiteral("10000000009"), QStringLiteral("+90 532 000 00 02")))),
              QStringLiteral("Bu telefon numarası Veli Arslan adına kayıtlıdır."));

    // A registration rolled back inside its transaction blocks nothing afterwards.
    StudentRegistrationDraft rolledBack =
        draft(QStringLiteral("Geri"), QStringLiteral("10000000003"), QStringLiteral("05320000003"));
    // The national id and phone are free and the plan is the only flaw, so the refusal does not
    // come from the duplicate checks.
    EnrollmentDraft badPlan = fixedPlan(1, {8}, 1000, 0);
    badPlan.policy = EducationPolicy(25, 8, 2, QStringLiteral("monthly"));
    rolledBack.enrollments = {badPlan};
    EXPECT_NE(errorOf(database->registerStudentFull(rolledBack)), QString());
    // The same national id and phone are used again. If the failed attempt had left its keys
    // behind, this call would be refused as a duplicate.
    rolledBack.enrollments.clear();
    EXPECT_EQ(errorOf(database->registerStudentFull(rolledBack)), QString());

    // This connection's own changes: a changed phone frees the old one and
    // blocks the new one; a deleted student frees its national id.
    UpdateStudentInput change;
    change.id = ali;
    change.firstName = QStringLiteral("Ali");
    change.lastName = QStringLiteral("Arslan");
    change.tc = QStringLiteral("10000000001");
    change.phone = QStringLiteral("05320000004");
    change.registrationDate = utcNoon(2025, 9, 1);
    EXPECT_EQ(errorOf(database->updateStudent(change)), QString());
    // This number belongs to the student registered just above as "Geri", in another writing.
    change.phone = QStringLiteral("0532 000 00 03");
    EXPECT_EQ(errorOf(database->updateStudent(change)),
              QStringLiteral("Bu telefon numarası başka öğrenciye kayıtlıdır."));
    // Puts back a number that Ali already holds, so that only the national id, which is that of
    // Veli, can be refused.
    change.phone = QStringLiteral("05320000004");
    change.tc = QStringLiteral("10000000002");
    EXPECT_EQ(errorOf(database->updateStudent(change)),
              QStringLiteral("Bu TC kimlik numarası başka öğrenciye kayıtlıdır."));
    // The new number of Ali now blocks others, and the next call shows that the old one,
    // 05320000001, is free.
    EXPECT_EQ(errorOf(database->registerStudentFull(
                  draft(QStringLiteral("Yeni"), QStringLiteral("10000000008"), QStringLiteral("05320000004")))),
              QStringLiteral("Bu telefon numarası Ali Arslan adına kayıtlıdır."));
    EXPECT_EQ(errorOf(database->registerStudentFull(
                  draft(QStringLiteral("Yeni"), QStringLiteral("10000000007"), QStringLiteral("05320000001")))),
              QString());
    await(database->deleteStudent(ali));
    // The phone is new as well, so the result depends on the national id of the deleted student
    // alone.
    EXPECT_EQ(errorOf(database->registerStudentFull(
                  draft(QStringLiteral("Yeni"), QStringLiteral("10000000001"), QStringLiteral("05320000006")))),
              QString());
    await(database->close());
}

// Several students may hold one national id or phone number (older data,
// synchronised rows): a refusal names the oldest live, active one, as holders
// come and go through this connection's writes.
TEST(StudentRegistration, DuplicateChecksNameTheOldestHolderAsHoldersComeAndGo)
{
    auto database = memoryDatabase();
    signIn(*database, kStaff, kRoleStaff, {kBranchA},
           {QStringLiteral("student_create"), QStringLiteral("student_edit")});
    // Builds the keys; the students below reach them as this connection's writes.
    EXPECT_EQ(errorOf(database->registerStudentFull(minimalDraft(kBranchA, QStringLiteral("10000000000")))), QString());
    // Three students share this national id. insertStudent writes the rows without the duplicate
    // check, which would refuse the second. As for phones, Ayşe and Bora share 0532 111 22 33, and
    // Bora and Cem share 0212 444 55 66.
    const QString tc = QStringLiteral("22222222222");
    const QString ayse = insertStudent(*database, kBranchA, QStringLiteral("Ayşe"), QStringLiteral("Kaya"), tc,
                                       QStringLiteral("0532 111 22 33"));
    const QString bora = insertStudent(*database, kBranchA, QStringLiteral("Bora"), QStringLiteral("Kaya"), tc,
                                       QStringLiteral("5321112233, 0212 444 55 66"));
    const QString cem = insertStudent(*database, kBranchA, QStringLiteral("Cem"), QStringLiteral("Kaya"), tc,
                                      QStringLiteral("+90 212 444 55 66"));
    // Changes the row by plain SQL, not through deleteStudent. Any value that is not null marks
    // the row as deleted; null brings it back.
    auto setDeleted = [&](const QString &id, bool deleted) {
        onWorker(*database, [id, deleted](db::Connection &c) {
            c.execute(QStringLiteral("UPDATE students SET deleted_at = ? WHERE id = ?"),
                      {deleted ? db::SqlValue{qint64(1)} : db::SqlValue{}, id});
        });
    };
    // Returns the message, or an empty text if the draft is accepted. In that case the student is
    // really registered and holds its keys from then on.
    auto refusalFor = [&](const QString &nationalId, const QString &phone) {
        StudentRegistrationDraft draft = minimalDraft(kBranchA, nationalId);
        draft.phone = phone;
        return errorOf(database->registerStudentFull(draft));
    };
    const QString freeTc = QStringLiteral("33333333333");
    const QString tcOf = QStringLiteral("Bu TC kimlik numarası %1 Kaya adına kayıtlıdır.");
    const QString phoneOf = QStringLiteral("Bu telefon numarası %1 Kaya adına kayıtlıdır.");

    // The number is free, so the national id decides; Ayşe was inserted first and is named.
    EXPECT_EQ(refusalFor(tc, QStringLiteral("0500 000 00 00")), tcOf.arg(QStringLiteral("Ayşe")));
    EXPECT_EQ(refusalFor(freeTc, QStringLiteral("05321112233")), phoneOf.arg(QStringLiteral("Ayşe")));
    // Ayşe is the oldest student but does not have this number, so the search must be made for
    // each key and not once for all.
    EXPECT_EQ(refusalFor(freeTc, QStringLiteral("02124445566")), phoneOf.arg(QStringLiteral("Bora")));

    // The oldest leaves: the next one holds both keys.
    setDeleted(ayse, true);
    EXPECT_EQ(refusalFor(tc, QString()), tcOf.arg(QStringLiteral("Bora")));
    EXPECT_EQ(refusalFor(freeTc, QStringLiteral("0532 111 22 33")), phoneOf.arg(QStringLiteral("Bora")));
    // Then the middle one: the last holds the shared keys, its own number is free.
    setDeleted(bora, true);
    EXPECT_EQ(refusalFor(tc, QString()), tcOf.arg(QStringLiteral("Cem")));
    EXPECT_EQ(refusalFor(freeTc, QStringLiteral("0212 444 55 66")), phoneOf.arg(QStringLiteral("Cem")));
    // This call succeeds, so freeTc and the 0532 number now belong to a new student. The steps
    // after it no longer use freeTc.
    EXPECT_EQ(refusalFor(freeTc, QStringLiteral("0532 111 22 33; 0555")), QString());

    // The only holder left does not block its own save.
    UpdateStudentInput change;
    change.id = cem;
    change.firstName = QStringLiteral("Cem");
    change.lastName = QStringLiteral("Kaya");
    change.tc = tc;
    change.phone = QStringLiteral("02124445566");
    change.registrationDate = utcNoon(2025, 9, 1);
    // Cem is found as a holder of both keys but is the row being saved, so the save passes.
    EXPECT_EQ(errorOf(database->updateStudent(change)), QString());

    // The oldest comes back ahead of the one left.
    setDeleted(ayse, false);
    // Ayşe keeps her place in the order when she returns, ahead of Cem who stayed, because the
    // order follows the row and not the time it came back.
    EXPECT_EQ(refusalFor(tc, QString()), tcOf.arg(QStringLiteral("Ayşe")));
    EXPECT_EQ(errorOf(database->updateStudent(change)),
              QStringLiteral("Bu TC kimlik numarası başka öğrenciye kayıtlıdır."));
    // The new national id is free, which leaves the phone as the only reason for a refusal.
    change.tc = QStringLiteral("44444444444");
    change.phone = QStringLiteral("0532 111 22 33");
    EXPECT_EQ(errorOf(database->updateStudent(change)),
              QStringLiteral("Bu telefon numarası başka öğrenciye kayıtlıdır."));
}

// The key set against the table itself, through hundreds of keys with several
// holders each, as rows come, go, come back and are deleted for good.
TEST(StudentKeys, AnswerAsTheTableDoesThroughManyWritesAndRemovals)
{
    auto database = memoryDatabase();
    onWorker(*database, [](db::Connection &c) {
        // The keys belong to the connection, so the test uses the same object as the duplicate
        // checks would on it.
        auto &keys = c.local<store::StudentKeys>();
        // Builds the keys while the table is still empty. What follows must reach them as changes,
        // not through a first reading of the full table.
        ASSERT_TRUE(keys.refresh(c));
        const QString branch = kBranchA;
        // Among 500 rows, 250 different ids give each one two holders, for example rows i = 0 and
        // i = 250.
        auto tcOf = [](int i) { return QString::number(40000000000LL + i % 250); };
        // With 97 different numbers each has five or six holders. 97 and 250 share no factor, so
        // the holders of a phone and of an id fall into different groups.
        auto phoneOf = [](int i) { return QStringLiteral("0532 %1").arg(1000000 + i % 97); };
        // The reference answer, computed by SQL from the table: the smallest rowid of a live,
        // active holder. min over no rows gives null, which becomes nullopt, the same answer the
        // keys give when nobody holds the value.
        auto oldest = [&](const char *column, const QString &value) -> std::optional<qint64> {
            const auto rowid = c.scalar(QStringLiteral("SELECT min(rowid) FROM students WHERE branch_id = ? AND "
                                                       "is_active = 1 AND deleted_at IS NULL AND %1 = ?")
                                            .arg(QString::fromLatin1(column)),
                                        {branch, value});
            return rowid && !db::isNull(*rowid) ? std::optional<qint64>(db::sqlInteger(*rowid)) : std::nullopt;
        };
        // An ASSERT in here leaves only this lambda, so the later rounds still run after a
        // failure.
        auto check = [&](const char *round) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(keys.refresh(c));
            // 260 passes go through all 250 ids and 97 numbers, and the last ten repeat the first
            // ids.
            for (int i = 0; i < 260; ++i) {
                EXPECT_EQ(keys.firstWithTc(branch, tcOf(i)), oldest("tc", tcOf(i))) << i;
                EXPECT_EQ(keys.firstWithPhone(branch, store::phoneTokens(phoneOf(i))), oldest("phone", phoneOf(i)))
                    << i;
            }
        };
        for (int i = 0; i < 500; ++i)
            c.execute(QStringLiteral("INSERT INTO students(id, branch_id, first_name, last_name, tc, phone, "
                                     "created_at, updated_at) VALUES (?, ?, 'A', 'B', ?, ?, 0, 0)"),
                      {newUuid(), branch, tcOf(i), phoneOf(i)});
        check("inserted");
        // Affects one row in three, so some values lose their oldest holder, others a later one,
        // and some none.
        c.execute(QStringLiteral("UPDATE students SET deleted_at = 1 WHERE rowid % 3 = 0"), {});
        check("every third deleted");
        c.execute(QStringLiteral("UPDATE students SET is_active = 0 WHERE rowid % 5 = 1"), {});
        // Brings back half of the rows deleted above. Row 6 is among them but was made inactive
        // just before, as 6 % 5 = 1, so it must still not be reported.
        c.execute(QStringLiteral("UPDATE students SET deleted_at = NULL WHERE rowid % 6 = 0"), {});
        check("some inactive, some back");
        // Here a student stays live but gives up both keys, a different way to leave the set than
        // being deleted.
        c.execute(QStringLiteral("UPDATE students SET tc = NULL, phone = NULL WHERE rowid % 7 = 2"), {});
        // Rows 401 to 500 are the second holders of the ids for i from 150 to 249, so each of
        // these ids is left with its first holder at most.
        c.execute(QStringLiteral("UPDATE students SET deleted_at = 2 WHERE rowid > 400"), {});
        check("some without keys, the last ones deleted");
    });
}
