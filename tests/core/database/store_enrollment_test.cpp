/*
 * Runs plan saves, deletions and live lists against an in-memory or temporary-file database, then
 * compares the rows, the queued events and the error sentences with what is expected. A refusal is
 * proved by a snapshot taken before the call and compared after it, so a partial write would show
 * even when the sentence is right. Saving returns the plan's id, and putting that id into the
 * input turns the next save into an update of the same row. The tests for rights and watches use a
 * file database and sign a user in first, because changes are refused there while nobody is signed
 * in.
 */
#include "store_fixture_enrol.h"

#include "core/support/errors.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kav;
using namespace kav::test;
using namespace kav::test::enrol;

namespace {

// The one date is passed twice, so both date arguments of the slot hold the same day.
LessonSlot slot(const QString &id, int month, const QString &date, bool cancelled = false)
{
    return LessonSlot(id, month, date, date, {}, cancelled);
}

// Waits for the save to end and gives its error sentence. A save that succeeds gives an empty
// string, which the refusal test uses at its end to show that unchanged plans pass.
QString saveError(EnrolDatabase &database, const SaveEnrollmentInput &in)
{
    return errorOf(database.saveEnrollment(in));
}

// Ids of the rows that seedPlans creates. The three plans belong to the same student, so a case
// can swap in one of the other students and leave the rest of the input matching the stored row.
struct Stored {
    QString student;      // in branch A
    QString otherStudent; // in branch A
    QString studentB;     // in branch B
    QString deletedStudent;
    QString fixed;     // 3 months, 8 days each, 300 000, one lesson slot
    QString openEnded; // 1 500 per lesson day
    QString deleted;   // a deleted 2-month plan
};

// Fills the database in dependency order: branch B before the student placed in it, students
// before their plans. The third plan is saved and then deleted, so its id leads to an existing row
// with a deletion time and not to a missing one.
Stored seedPlans(EnrolDatabase &database)
{
    addBranchB(database);
    Stored s;
    s.student = newStudent(database);
    s.otherStudent = newStudent(database);
    s.studentB = newStudent(database, {kBranchB});
    s.deletedStudent = newStudent(database, {kBranchA, true, true});
    // Prices are in cents: 300000 is 3 000 for the whole plan, while the 150000 of the open-ended
    // plan below is 1 500 per lesson day.
    auto fixed = planInput(s.student, 3, 300000);
    // The stored slot is needed by the case that saves the plan with an empty calendar: without it
    // there would be no lesson to drop.
    fixed.lessonSchedule = {slot(QStringLiteral("slot-1"), 1, QStringLiteral("2025-09-02"))};
    s.fixed = await(database.saveEnrollment(fixed));
    // Zero months makes the plan open-ended, and its price then counts per lesson day.
    auto open = planInput(s.student, 0, 150000);
    s.openEnded = await(database.saveEnrollment(open));
    s.deleted = await(database.saveEnrollment(planInput(s.student, 2, 200000)));
    await(database.deleteEnrollment(s.deleted));
    return s;
}

} // namespace

// Every case must give its one sentence and leave the snapshot equal. Some inputs break two rules
// at once; their expected sentence fixes the order of the checks, so moving a check inside the
// save can fail a case even though the input is still refused.
TEST(SaveEnrollment, RefusesInvalidInputWithItsSentenceAndWritesNothing)
{
    auto database = memoryDb();
    const Stored s = seedPlans(*database);
    const QString months = QStringLiteral("Eğitim süresi 1–120 ay olmalıdır.");
    const QString open =
        QStringLiteral("Süresiz eğitim için ders başı ücret girin; kapora ve aylık plan kullanılamaz.");
    const QString days = QStringLiteral("Her ay için 1–31 arasında gün sayısı girin.");
    const QString deposit = QStringLiteral("Kapora toplam tutardan büyük veya negatif olamaz.");
    const QString status = QStringLiteral("Geçersiz hizmet durumu.");
    const QString moved =
        QStringLiteral("Hizmet başka öğrenciye/şubeye taşınamaz; silinmiş kayıt önce geri yüklenmelidir.");
    const QString kind =
        QStringLiteral("Kayıtlı eğitimin süre türü ve süresiz ders ücreti değiştirilemez; yeni eğitim ekleyin.");
    const QString policy = QStringLiteral("Ders süresi veya ödeme uyarısı geçersiz.");
    const QString rules = QStringLiteral(
        "Kayıtlı eğitim planının ders/ödeme kuralları değiştirilemez. Yeni kurallar yalnız yeni planlara uygulanır.");
    const QString branch = QStringLiteral("Öğrenci ile hizmetin şubesi uyuşmuyor.");

    // The stored fixed plan as it would be saved again unchanged.
    auto storedFixed = [&] {
        auto in = planInput(s.student, 3, 300000);
        // The id makes this an update of the stored row. Without it the same input would simply be
        // a new plan.
        in.id = s.fixed;
        in.lessonSchedule = {slot(QStringLiteral("slot-1"), 1, QStringLiteral("2025-09-02"))};
        return in;
    };
    auto storedOpen = [&] {
        auto in = planInput(s.student, 0, 150000);
        in.id = s.openEnded;
        return in;
    };
    // Has no id, so the comparisons with a stored plan play no part and a refusal comes from the
    // input itself or from its student.
    auto fresh = [&] { return planInput(s.student, 3, 300000); };

    // The input is a function, so it is built when its case runs and no case can see the changes
    // another one made.
    struct Case {
        const char *name;
        std::function<SaveEnrollmentInput()> input;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"months below 0",
         [&] {
             auto in = fresh();
             // The lowest legal value is 0, which means open-ended, so -1 is the first number
             // outside the range.
             in.months = -1;
             return in;
         },
         months},
        {"months above 120",
         [&] {
             auto in = fresh();
             in.months = 121;
             // The list gets 121 entries to match the month count. With the usual three entries
             // the day count rule would be broken as well, and the case would no longer single out
             // the upper limit of 120.
             in.monthlyDays = QList<int>(121, 8);
             return in;
         },
         months},
        {"open-ended without a price",
         [&] {
             auto in = planInput(s.student, 0, 0);
             return in;
         },
         open},
        {"open-ended with a deposit",
         [&] {
             // A deposit of 100 on a price of 1000 would be fine for a plan with months; it is
             // refused here because an open-ended plan takes no deposit.
             auto in = planInput(s.student, 0, 1000, 100);
             return in;
         },
         open},
        {"open-ended with month day counts",
         [&] {
             auto in = planInput(s.student, 0, 1000);
             in.monthlyDays = {8};
             return in;
         },
         open},
        {"open-ended with lesson slots",
         [&] {
             auto in = planInput(s.student, 0, 1000);
             in.lessonSchedule = {slot(QStringLiteral("x"), 1, QStringLiteral("2025-09-02"))};
             return in;
         },
         open},
        {"3 months with 2 day counts",
         [&] {
             auto in = fresh();
             // There must be one day count per month, and here two counts stand against three
             // months. Both counts are in range, so the length alone is wrong.
             in.monthlyDays = {8, 8};
             return in;
         },
         days},
        {"a day count of 0",
         [&] {
             auto in = fresh();
             // The bad count sits in the middle, between two good ones, so a check that looked at
             // just the first or last entry would miss it.
             in.monthlyDays = {8, 0, 8};
             return in;
         },
         days},
        {"a day count of 32",
         [&] {
             auto in = fresh();
             // 31 is the highest count allowed for a month, so 32 is the nearest value above it.
             in.monthlyDays = {8, 32, 8};
             return in;
         },
         days},
        {"a deposit above the price", [&] { return planInput(s.student, 3, 300000, 300001); }, deposit},
        {"a negative deposit", [&] { return planInput(s.student, 3, 300000, -1); }, deposit},
        {"a negative price", [&] { return planInput(s.student, 3, -1); }, deposit},
        {"an unknown status",
         [&] {
             auto in = fresh();
             in.status = QStringLiteral("paused");
             return in;
         },
         status},
        {"months checked before the status",
         [&] {
             auto in = fresh();
             // The status is replaced too, yet the sentence about the months is expected: the
             // month range is checked first.
             in.months = 200;
             in.status = QString();
             return in;
         },
         months},
        {"a stored plan moved to another student",
         [&] {
             auto in = storedFixed();
             // The other student is in the same branch, so the student is the one difference from
             // the stored plan and a branch mismatch cannot be the cause.
             in.studentId = s.otherStudent;
             return in;
         },
         moved},
        {"a stored plan moved to another branch",
         [&] {
             auto in = storedFixed();
             // The student stays in branch A, so the plan and its student now disagree about the
             // branch as well. The expected sentence shows that the comparison with the stored row
             // comes before the check of the student.
             in.branchId = kBranchB;
             return in;
         },
         moved},
        {"a deleted plan",
         [&] {
             // The input repeats the values the plan was saved with, which leaves its deletion as
             // the reason for the refusal.
             auto in = planInput(s.student, 2, 200000);
             in.id = s.deleted;
             return in;
         },
         moved},
        {"a move is named before a bad policy",
         [&] {
             auto in = storedFixed();
             in.studentId = s.otherStudent;
             // Zero hours per day makes the policy invalid on top of the changed student. The
             // sentence about the move must still win.
             in.educationPolicy = EducationPolicy(0, 8, 2, QStringLiteral("monthly"));
             return in;
         },
         moved},
        {"fixed months made open-ended",
         [&] {
             auto in = planInput(s.student, 0, 150000);
             in.id = s.fixed;
             return in;
         },
         kind},
        {"open-ended given months",
         [&] {
             // The price stays at the stored 150000, so going from 0 to 3 months is what gets
             // refused.
             auto in = planInput(s.student, 3, 150000);
             in.id = s.openEnded;
             return in;
         },
         kind},
        {"open-ended with another day price",
         [&] {
             auto in = storedOpen();
             // The price per lesson day of a stored open-ended plan is fixed, and changing it
             // gives the same sentence as changing the kind of plan.
             in.totalPriceCents = 160000;
             return in;
         },
         kind},
        {"an invalid policy",
         [&] {
             auto in = fresh();
             // The first argument is the hours per day, and 25 do not fit into one day. The plan
             // is new, so the sentence is about the policy itself and not about changed rules.
             in.educationPolicy = EducationPolicy(25, 8, 2, QStringLiteral("monthly"));
             return in;
         },
         policy},
        {"hours per day of a stored plan changed",
         [&] {
             auto in = storedFixed();
             // This case and the next two each differ from the policy 3, 8, 2, monthly in a single
             // argument: the hours here, then the payment cycle, then the warning. The values are
             // valid by themselves, so the refusal comes from the comparison with the stored plan.
             in.educationPolicy = EducationPolicy(2, 8, 2, QStringLiteral("monthly"));
             return in;
         },
         rules},
        {"payment cycle of a stored plan changed",
         [&] {
             auto in = storedFixed();
             in.educationPolicy = EducationPolicy(3, 8, 2, QStringLiteral("days"));
             return in;
         },
         rules},
        {"warning of a stored plan changed",
         [&] {
             auto in = storedFixed();
             in.educationPolicy = EducationPolicy(3, 8, 3, QStringLiteral("monthly"));
             return in;
         },
         rules},
        {"a student of another branch",
         [&] {
             auto in = fresh();
             // The plan is for branch A while this student belongs to branch B.
             in.studentId = s.studentB;
             return in;
         },
         branch},
        {"a deleted student",
         [&] {
             auto in = fresh();
             // A deleted student gives the same sentence as one from another branch, and so does
             // the unknown id in the next case.
             in.studentId = s.deletedStudent;
             return in;
         },
         branch},
        {"an unknown student",
         [&] {
             auto in = fresh();
             in.studentId = newUuid();
             return in;
         },
         branch},
        {"a calendar with two lessons on one day",
         [&] {
             auto in = fresh();
             // The two slots have different ids, so the clash lies in the shared day and not in a
             // repeated id.
             in.lessonSchedule = {slot(QStringLiteral("a"), 1, QStringLiteral("2025-09-02")),
                                  slot(QStringLiteral("b"), 1, QStringLiteral("2025-09-02"))};
             return in;
         },
         QStringLiteral("Aynı eğitimde bir güne yalnız bir ders planlayın.")},
        {"a stored lesson dropped from the calendar",
         [&] {
             auto in = storedFixed();
             in.lessonSchedule.clear();
             return in;
         },
         QStringLiteral("Kayıtlı ders geçmişi silinemez.")},
        {"a deposit with an unknown method",
         [&] {
             // The deposit is above 0, so the save would also have to record a payment, and the
             // payment's method is checked. The unchanged snapshot shows that the plan is not left
             // behind without its deposit.
             auto in = planInput(s.student, 3, 300000, 1000);
             in.depositMethod = QStringLiteral("cheque");
             return in;
         },
         QStringLiteral("Geçersiz ödeme yöntemi.")},
    };

    // The cases share one seeded database. That works because a refused save writes nothing; a
    // case that did write would fail its own snapshot check and could also disturb the cases after
    // it.
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        const auto before = snapshot(*database);
        EXPECT_EQ(saveError(*database, tc.input()), tc.expected);
        EXPECT_EQ(snapshot(*database), before);
    }
    // The stored plans saved unchanged pass every check.
    EXPECT_EQ(saveError(*database, storedFixed()), QString());
    EXPECT_EQ(saveError(*database, storedOpen()), QString());
}

// Saves an open-ended plan, a plan with months and then a longer form of the second, reading the
// row back after each save. The event list at the end covers the three saves together, so an added
// save must be added there too.
TEST(SaveEnrollment, StoresTheDerivedColumnsAndKeepsWhatAStoredPlanKeeps)
{
    auto database = memoryDb();
    // The service must exist because the second plan refers to it.
    addService(*database, QStringLiteral("svc-1"));
    const QString student = newStudent(*database);

    // Open-ended: no month days, no hours, hours per day as the monthly hours.
    auto open = planInput(student, 0, 150000);
    open.educationPolicy = EducationPolicy(2, 8, 2, QStringLiteral("monthly"));
    // A service id made of blanks is stored as no service at all.
    open.serviceId = QStringLiteral("   ");
    // Taken one second early: a start time cut to whole seconds on storing could otherwise fall
    // before this moment and fail the comparison below.
    const QDateTime before = nowUtc().addSecs(-1);
    const QString openId = await(database->saveEnrollment(open));
    const auto openRow = *rowById<db::Enrollment>(*database, openId);
    EXPECT_TRUE(isUuidText(openId));
    // The column holds an empty text, not null, when the plan has no months.
    EXPECT_EQ(openRow.monthlyDays, std::optional<QString>(QString()));
    // There is no month count to multiply by, so the total stays 0, while the 2 hours per day are
    // stored as the monthly hours.
    EXPECT_EQ(openRow.totalHours, 0);
    EXPECT_EQ(openRow.monthlyHours, 2);
    EXPECT_EQ(openRow.serviceId, std::nullopt);
    EXPECT_EQ(openRow.lessonSchedule, std::optional<QString>(QStringLiteral("[]")));
    ASSERT_TRUE(openRow.startDate.has_value());
    EXPECT_GE(*openRow.startDate, before) << "a new plan without a start starts now";
    EXPECT_EQ(openRow.createdAt, openRow.updatedAt);

    // Fixed months: hours per day × the day counts, the monthly share rounded up.
    const QString given = newUuid();
    // The fourth argument is the deposit. Here it equals the price, the highest value allowed; the
    // refusal test covers the value one cent above.
    auto fixed = planInput(student, 3, 300000, 300000);
    fixed.id = given;
    fixed.monthlyDays = {8, 8, 9};
    fixed.educationPolicy = EducationPolicy(2, 8, 2, QStringLiteral("monthly"));
    fixed.serviceId = QStringLiteral("  svc-1 ");
    fixed.startDate = QDateTime(QDate(2025, 9, 1), QTime(9, 0), QTimeZone::utc());
    fixed.status = QStringLiteral("completed");
    EXPECT_EQ(await(database->saveEnrollment(fixed)), given) << "a given id without a row creates the plan under it";
    auto row = *rowById<db::Enrollment>(*database, given);
    EXPECT_EQ(row.monthlyDays, std::optional<QString>(QStringLiteral("8,8,9")));
    // 8 + 8 + 9 = 25 days at 2 hours give 50 hours. Over 3 months that is 16.67 a month, stored as
    // 17.
    EXPECT_EQ(row.totalHours, 50);
    EXPECT_EQ(row.monthlyHours, 17);
    EXPECT_EQ(row.depositCents, 300000) << "a deposit equal to the price is accepted";
    EXPECT_EQ(row.serviceId, std::optional<QString>(QStringLiteral("svc-1")));
    EXPECT_EQ(row.status, QStringLiteral("completed"));
    EXPECT_EQ(row.educationPolicy, std::optional<QString>(fixed.educationPolicy.encode()));
    // Both times are brought to stored seconds before comparing, so precision that the column does
    // not keep cannot fail the check.
    EXPECT_EQ(toStoredSeconds(*row.startDate), toStoredSeconds(*fixed.startDate));
    EXPECT_EQ(row.advanceBalanceCents, 0);
    EXPECT_EQ(row.legacyId, std::nullopt);
    // A stored plan may grow to 4 months; it keeps its start and creation time.
    auto longer = fixed;
    longer.months = 4;
    longer.monthlyDays = {8, 8, 9, 8};
    // An update without a start must leave the stored one in place. A new plan without a start
    // gets the present time instead, as shown above.
    longer.startDate.reset();
    // Lowering the deposit from 300000 to 0 also deletes its payment, which is the last event in
    // the list below.
    longer.depositCents = 0;
    longer.status = QStringLiteral("active");
    await(database->saveEnrollment(longer));
    const auto grown = *rowById<db::Enrollment>(*database, given);
    EXPECT_EQ(grown.months, 4);
    // 8 + 8 + 9 + 8 = 33 days at 2 hours give 66 hours; a quarter of that is 16.5, again rounded
    // up to 17.
    EXPECT_EQ(grown.totalHours, 66);
    EXPECT_EQ(grown.monthlyHours, 17);
    EXPECT_EQ(grown.startDate, row.startDate);
    EXPECT_EQ(grown.createdAt, row.createdAt);
    EXPECT_EQ(grown.depositCents, 0);
    // The events stand in the order of the saves: the open-ended plan, the second plan followed by
    // its deposit payment, then the update followed by the removal of that payment. Within one
    // save the plan's event comes before the payment's.
    EXPECT_EQ(eventTypes(*database),
              QStringList({QStringLiteral("enrollment.created"), QStringLiteral("enrollment.created"),
                           QStringLiteral("payment.created"), QStringLiteral("enrollment.updated"),
                           QStringLiteral("payment.deleted")}));
}

// The deposit of a plan changed 0 → 500 → 700 → 700 (receipt cleared) → 700 (unchanged) → 0 TL.
TEST(SaveEnrollment, DepositPaymentFollowsThePlanDeposit)
{
    auto database = memoryDb();
    addService(*database, QStringLiteral("svc-1"));
    const QString student = newStudent(*database);
    // Read before the first save, so the time window given to the event text at the end covers the
    // whole sequence.
    const QDateTime started = nowUtc();

    auto in = planInput(student, 3, 300000);
    // The start is a fixed date, since the events are compared with a stored text and must not
    // depend on the day of the run.
    in.startDate = QDateTime(QDate(2025, 9, 1), QTime(12, 0), QTimeZone::utc());
    in.lessonSchedule = {slot(QStringLiteral("slot-1"), 1, QStringLiteral("2025-09-02"))};
    in.serviceId = QStringLiteral("svc-1");
    const QString planId = await(database->saveEnrollment(in));
    in.id = planId;

    // Saves the same plan with another deposit, then checks that the plan's column, the sum of its
    // live deposit payments and the requested amount agree. An absent receipt or receiver means
    // "leave it as stored", which is different from an empty text.
    auto step = [&](qint64 deposit, std::optional<QString> receipt, std::optional<QString> receiver,
                    const QString &method = QStringLiteral("cash")) {
        in.depositCents = deposit;
        in.depositReceiptNo = std::move(receipt);
        in.depositReceiverName = std::move(receiver);
        in.depositMethod = method;
        // The same id must come back, which shows that the save updated the plan and did not
        // create another.
        EXPECT_EQ(await(database->saveEnrollment(in)), planId);
        EXPECT_EQ(rowById<db::Enrollment>(*database, planId)->depositCents, liveDepositSum(*database, planId));
        EXPECT_EQ(liveDepositSum(*database, planId), deposit);
    };
    // The first deposit above 0 creates the payment. The blanks around the receipt number are
    // trimmed, as the check below shows.
    step(50000, QStringLiteral(" R-1 "), QStringLiteral("Ayşe Öz"));
    const auto payments = rowsWhere<db::Payment>(*database, QStringLiteral("ORDER BY rowid"));
    ASSERT_EQ(payments.size(), 1u);
    // Kept for the later steps, which must change this same payment and not replace it with
    // another row.
    const QString paymentId = payments[0].id;
    EXPECT_EQ(payments[0].receiptNo, std::optional<QString>(QStringLiteral("R-1")));
    step(70000, std::nullopt, std::nullopt, QStringLiteral("card")); // receipt and receiver kept
    EXPECT_EQ(rowById<db::Payment>(*database, paymentId)->receiptNo, std::optional<QString>(QStringLiteral("R-1")));
    step(70000, QString(), std::nullopt, QStringLiteral("card")); // an empty receipt clears it
    EXPECT_EQ(rowById<db::Payment>(*database, paymentId)->receiptNo, std::nullopt);
    step(70000, std::nullopt, QStringLiteral("Ayşe Öz"), QStringLiteral("card")); // nothing differs
    step(0, std::nullopt, std::nullopt);
    EXPECT_TRUE(rowById<db::Payment>(*database, paymentId)->deletedAt.has_value());
    // The empty condition also returns deleted rows, so the payment removed by the last step is
    // still counted here.
    EXPECT_EQ(rowsWhere<db::Payment>(*database, {}).size(), 1u) << "one deposit payment, never a second one";

    // Replaces the times of the run and the random ids with fixed names, so that the text can be
    // compared. The window and the names must be set before rendering.
    EventText text;
    text.window(started, nowUtc());
    text.name(planId, QStringLiteral("<plan>"));
    text.name(paymentId, QStringLiteral("<deposit>"));
    text.name(student, QStringLiteral("<student>"));
    EXPECT_EQ(text.render(outbox(*database)), golden(QStringLiteral("payloads/plan_deposit_sequence.txt")));
}

// Brings the plan to two live deposit payments that together reach its price, then shows that both
// a further deposit payment and a save of the plan are refused without leaving a trace.
TEST(SaveEnrollment, DepositAboveThePriceOrTwoDepositPaymentsRollBackTheWholeSave)
{
    auto database = memoryDb();
    const QString student = newStudent(*database);
    auto in = planInput(student, 2, 100000, 40000);
    const QString planId = await(database->saveEnrollment(in));
    in.id = planId;

    // A second live deposit payment taken through the payment operations.
    AddPaymentInput extra;
    extra.amountCents = 60000;
    extra.enrollmentId = planId;
    extra.method = QStringLiteral("cash");
    // This note is what makes an ordinary payment count as a deposit, so adding it also changes
    // the deposit column of the plan.
    extra.note = kDepositNote;
    extra.paidAt = nowUtc();
    extra.studentId = student;
    await(database->addPayment(extra));
    // 40000 from the save and 60000 from the added payment make exactly the price of 100000, which
    // is still accepted.
    EXPECT_EQ(rowById<db::Enrollment>(*database, planId)->depositCents, 100000);

    // A third that would lift the deposits above the price is refused whole.
    auto before = snapshot(*database);
    // One cent more would bring the deposits to 100001, just above the price.
    extra.amountCents = 1;
    EXPECT_EQ(errorOf(database->addPayment(extra)), QStringLiteral("Kapora toplam ücreti aşamaz."));
    EXPECT_EQ(snapshot(*database), before);

    // Every save of the plan now fails until one deposit payment is removed.
    in.depositCents = 50000;
    // 50000 is a valid deposit for this price, so the amount is not the cause: with two live
    // deposit payments there is no single one for the save to adjust.
    EXPECT_EQ(errorOf(database->saveEnrollment(in)),
              QStringLiteral("Birden fazla kapora kaydı var; önce kayıtları kontrol edin."));
    // Compared with the snapshot from before the refused payment, so it covers both refusals.
    EXPECT_EQ(snapshot(*database), before);
}

TEST(DeleteEnrollment, SoftDeletesQueuesTheEventAndRecomputesTheStatus)
{
    auto database = memoryDb();
    const QString student = newStudent(*database);
    auto done = planInput(student, 1, 100000);
    done.status = QStringLiteral("completed");
    await(database->saveEnrollment(done));
    const QString running = await(database->saveEnrollment(planInput(student, 2, 200000, 10000)));
    // One plan is completed and one is still active; the active one keeps the student's education
    // at continuing.
    EXPECT_EQ(rowById<db::Student>(*database, student)->educationStatus, QStringLiteral("continuing"));

    const auto paymentsBefore = rowsWhere<db::Payment>(*database, {});
    const QDateTime started = nowUtc();
    await(database->deleteEnrollment(running));
    const auto plan = *rowById<db::Enrollment>(*database, running);
    ASSERT_TRUE(plan.deletedAt.has_value());
    // Deleting stamps both columns with the same time.
    EXPECT_EQ(plan.updatedAt, *plan.deletedAt);
    // The 10000 deposit stays a live payment. This differs from saving the plan with a deposit of
    // 0, which deletes the payment.
    EXPECT_EQ(rowsWhere<db::Payment>(*database, {}), paymentsBefore) << "payments stay as they are";
    // Only the completed plan is left, so the student's education is completed.
    EXPECT_EQ(rowById<db::Student>(*database, student)->educationStatus, QStringLiteral("completed"));
    {
        // Restoring the plan from the trash puts the student back to continuing, and deleting
        // it again completes the education once more.
        auto restored = memoryDb();
        // Uses a database of its own, because the check further down reads the last queued event
        // of the main one, which must remain the deletion.
        const QString s2 = newStudent(*restored);
        auto finished = planInput(s2, 1, 100000);
        finished.status = QStringLiteral("completed");
        await(restored->saveEnrollment(finished));
        const QString open = await(restored->saveEnrollment(planInput(s2, 2, 200000, 10000)));
        await(restored->deleteEnrollment(open));
        EXPECT_EQ(rowById<db::Student>(*restored, s2)->educationStatus, QStringLiteral("completed"));
        await(restored->restoreDeletedRecord(open, QStringLiteral("enrollment")));
        EXPECT_EQ(rowById<db::Student>(*restored, s2)->educationStatus, QStringLiteral("continuing"));
    }

    EventText text;
    text.window(started, nowUtc());
    text.name(running, QStringLiteral("<plan>"));
    text.name(student, QStringLiteral("<student>"));
    EXPECT_EQ(text.render({outbox(*database).back()}),
              QStringLiteral("enrollment <plan> enrollment.deleted {\"enrollment_id\":\"<plan>\",\"student_id\":"
                             "\"<student>\",\"branch_id\":\"%1\",\"deleted_at\":\"<now>\"}")
                  .arg(kBranchA)
                  .toStdString());

    const auto before = snapshot(*database);
    // A plan that is already deleted is answered like an unknown id, and nothing is written, so
    // the first deletion time survives.
    EXPECT_EQ(errorOf(database->deleteEnrollment(running)), QStringLiteral("Eğitim planı bulunamadı."));
    EXPECT_EQ(errorOf(database->deleteEnrollment(newUuid())), QStringLiteral("Eğitim planı bulunamadı."));
    EXPECT_EQ(snapshot(*database), before);
}

// Every change of a plan, guardian, payment or mark is refused without the right
// or the branch, after its own validation, and leaves every table as it was.
TEST(StoreRights, RefusedChangesLeaveEveryTableUnchanged)
{
    // Declared before the database so that it is destroyed after it, as the database file lies in
    // this directory.
    QTemporaryDir dir;
    auto database = fileDb(dir);
    addBranchB(*database);
    const QString admin = QStringLiteral("admin-1");
    signInAs(*database, admin, kRoleSuperadmin, {}, {});
    const QString student = newStudent(*database);
    auto planIn = planInput(student, 2, 200000, 20000);
    const QString plan = await(database->saveEnrollment(planIn));
    planIn.id = plan;
    // No id is ever set here, so the operation that reuses this input further down would add a
    // second guardian.
    SaveGuardianInput guardianIn;
    guardianIn.studentId = student;
    guardianIn.firstName = QStringLiteral("Ayşe");
    guardianIn.relation = QStringLiteral("mother");
    guardianIn.status = QStringLiteral("active");
    const QString guardian = await(database->saveGuardian(guardianIn));
    AddPaymentInput payIn;
    payIn.amountCents = 5000;
    payIn.enrollmentId = plan;
    payIn.method = QStringLiteral("cash");
    payIn.paidAt = nowUtc();
    payIn.studentId = student;
    const QString payment = await(database->addPayment(payIn));
    MarkAttendanceInput markIn{QDateTime(QDate(2025, 9, 3), QTime(10, 0)), plan, 3, student};
    await(database->markAttendance(markIn));

    UpdatePaymentInput updateIn;
    updateIn.amountCents = 6000;
    updateIn.id = payment;
    updateIn.method = QStringLiteral("card");
    updateIn.paidAt = nowUtc();

    // Holds a function and not a task, because a QCoro task starts running as soon as it is
    // created, and the operation has to start afresh for each actor.
    struct Op {
        const char *name;
        std::function<QCoro::Task<>()> run;
    };
    EnrolDatabase &d = *database;
    // Drops the returned id so that saves fit the same type as the other operations. The error
    // still comes through the co_await, and the task is taken by value so that it lives as long as
    // the coroutine.
    auto ignore = [](QCoro::Task<QString> task) -> QCoro::Task<> { co_await std::move(task); };
    const std::vector<Op> ops = {
        {"saveEnrollment (new)", [&] { return ignore(d.saveEnrollment(planInput(student, 1, 1000, 500))); }},
        {"saveEnrollment (stored)",
         [&] {
             auto in = planIn;
             // Dropping the deposit would touch the plan and its payment, so a refusal that came
             // too late would show in either table.
             in.depositCents = 0;
             return ignore(d.saveEnrollment(in));
         }},
        {"deleteEnrollment", [&] { return d.deleteEnrollment(plan); }},
        {"saveGuardian", [&] { return ignore(d.saveGuardian(guardianIn)); }},
        {"deleteGuardian", [&] { return d.deleteGuardian(guardian); }},
        {"addPayment", [&] { return ignore(d.addPayment(payIn)); }},
        {"updatePayment", [&] { return d.updatePayment(updateIn); }},
        {"deletePayment", [&] { return d.deletePayment(payment); }},
        {"completeStudentPayment", [&] { return d.completeStudentPayment(student, plan, true); }},
        {"markAttendance",
         [&] {
             auto in = markIn;
             in.hours = 1;
             return d.markAttendance(in);
         }},
        {"markAttendance (clear)",
         [&] {
             auto in = markIn;
             in.hours = -1;
             return d.markAttendance(in);
         }},
    };

    struct Actor {
        const char *name;
        QString role;
        QStringList branches;
        QStringList permissions;
        QString expected;
    };
    // Each actor lacks one thing: the first works in the right branch without the right to edit,
    // the second may edit but in branch B, while the rows belong to branch A.
    const std::vector<Actor> actors = {
        {"staff without the right", kRoleStaff, {kBranchA}, {QStringLiteral("student_create")}, kNoRight},
        {"staff of another branch", kRoleStaff, {kBranchB}, {kEdit}, kNoBranch},
    };
    // Two actors times eleven operations. The order does not matter as long as refusals write
    // nothing, since the plan, guardian, payment and mark must still be there for the next
    // operation.
    for (const auto &actor : actors) {
        signInAs(*database, QStringLiteral("staff-1"), actor.role, actor.branches, actor.permissions);
        for (const auto &op : ops) {
            SCOPED_TRACE(std::string(actor.name) + ": " + op.name);
            const auto before = snapshot(*database);
            EXPECT_EQ(errorOf(op.run()), actor.expected);
            EXPECT_EQ(snapshot(*database), before);
        }
    }

    // Validation comes first: the user without the right sees the sentence of the invalid input.
    signInAs(*database, QStringLiteral("staff-1"), kRoleStaff, {kBranchA}, {});
    // Breaks two rules at once, a bad status from a user without any permission, to show which one
    // is answered.
    auto invalid = planIn;
    invalid.status = QStringLiteral("paused");
    EXPECT_EQ(errorOf(database->saveEnrollment(invalid)), QStringLiteral("Geçersiz hizmet durumu."));
    database->clearActor();
    const auto before = snapshot(*database);
    EXPECT_EQ(errorOf(database->deleteEnrollment(plan)), kNoRight) << "nobody signed in on the real file";
    EXPECT_EQ(snapshot(*database), before);
    // Closed before the temporary directory is removed at the end of the test.
    await(database->close());
}

// Keeps three live lists open while the signed-in user and the rows change, and expects them to
// follow without being started again.
TEST(EnrollmentWatches, KeepToVisibleStudentsAndReadableBranches)
{
    QTemporaryDir dir;
    auto database = fileDb(dir);
    addBranchB(*database);
    signInAs(*database, QStringLiteral("admin-1"), kRoleSuperadmin, {}, {});
    const QString student = newStudent(*database);
    const QString studentB = newStudent(*database, {kBranchB});
    const QString first = await(database->saveEnrollment(planInput(student, 1, 1000)));
    const QString second = await(database->saveEnrollment(planInput(student, 2, 2000)));
    const QString gone = await(database->saveEnrollment(planInput(student, 1, 500)));
    await(database->deleteEnrollment(gone));
    const QString ofB = await(database->saveEnrollment(planInput(studentB, 1, 1000, 0, kBranchB)));
    // Creation times one second apart, so the newest-first order is visible.
    onWorker(*database, [&](db::Connection &c) {
        // Moves the first plan back by 10 stored seconds, as both plans could otherwise carry the
        // same second and their order would prove nothing. It happens before the watches start, so
        // their first run already reads the new time.
        c.execute(QStringLiteral("UPDATE enrollments SET created_at = created_at - 10 WHERE id = ?"), {first});
    });

    // A list that has not delivered yet gives an empty result as well, so a check for "empty"
    // needs something more to tell the two apart.
    auto ids = [](const std::shared_ptr<const std::vector<db::Enrollment>> &rows) {
        QStringList out;
        if (rows)
            for (const auto &r : *rows)
                out << r.id;
        return out;
    };
    auto *mine = database->watchEnrollments(student, database.get());
    auto *branchA = database->watchAllEnrollments(kBranchA, database.get());
    auto *branchB = database->watchAllEnrollments(kBranchB, database.get());
    mine->start();
    branchA->start();
    branchB->start();
    ASSERT_TRUE(waitUntil([&] { return ids(mine->value()) == QStringList({second, first}); }));
    ASSERT_TRUE(waitUntil([&] { return ids(branchA->value()) == QStringList({second, first}); }));
    ASSERT_TRUE(waitUntil([&] { return ids(branchB->value()) == QStringList({ofB}); }));

    // A staff member of branch A: branch B reads as an empty list at once.
    signInAs(*database, QStringLiteral("staff-1"), kRoleStaff, {kBranchA}, {kEdit});
    // hasValue is asked too, because an empty list of ids alone could also mean that nothing has
    // been delivered.
    ASSERT_TRUE(waitUntil([&] { return branchB->hasValue() && ids(branchB->value()).isEmpty(); }));
    EXPECT_EQ(ids(branchA->value()), QStringList({second, first}));
    signInAs(*database, QStringLiteral("staff-1"), kRoleStaff, {kBranchA, kBranchB}, {kEdit});
    ASSERT_TRUE(waitUntil([&] { return ids(branchB->value()) == QStringList({ofB}); }));

    // An archived student's plans disappear from both lists.
    onWorker(*database, [&](db::Connection &c) {
        db::StudentsCompanion archived;
        archived.isActive = false;
        // Changes nothing but the student row. The plans are untouched, so their lists can empty
        // only if they also react to the students table.
        db::StudentsTable().update(c, archived, QStringLiteral("id = ?"), {student});
    });
    ASSERT_TRUE(waitUntil([&] { return ids(mine->value()).isEmpty() && ids(branchA->value()).isEmpty(); }));
    EXPECT_FALSE(mine->hasError());
    await(database->close());
}
