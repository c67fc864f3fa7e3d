/*
 * Drives the store's payment calls against real databases and checks what they leave behind:
 * payment rows, the deposit and price kept on the plan, and the events in the outbox. Students and
 * plans are built through the store itself, with direct writes on the worker for states the setup
 * has to force, such as a moved or archived student. Refusals are judged by their sentence and by
 * equal snapshots before and after. The last test starts live lists and waits for them to catch up
 * with each change. Amounts are in cents.
 */
#include "store_fixture_enrol.h"

#include "core/support/errors.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kav;
using namespace kav::test;
using namespace kav::test::enrol;

namespace {

const QString kTooMuchDeposit = QStringLiteral("Kapora toplam ücreti aşamaz.");

// Without a note this is a regular payment; kDepositNote makes it count in the plan's deposit. The
// paid time is fixed, so payments built here tie on it, which the branch list test needs to check
// its second sort key.
AddPaymentInput payment(const QString &studentId, const QString &planId, qint64 amount,
                        const std::optional<QString> &note = std::nullopt)
{
    AddPaymentInput in;
    in.amountCents = amount;
    in.enrollmentId = planId;
    in.method = QStringLiteral("cash");
    in.note = note;
    in.paidAt = QDateTime(QDate(2025, 9, 10), QTime(9, 30), QTimeZone::utc());
    in.studentId = studentId;
    return in;
}

// Receipt and receiver fields stay unset, and a correction sent this way is expected to clear what
// the payment had there. Method and paid time differ from those of payment().
UpdatePaymentInput correction(const QString &paymentId, qint64 amount, const std::optional<QString> &note)
{
    UpdatePaymentInput in;
    in.amountCents = amount;
    in.id = paymentId;
    in.method = QStringLiteral("eft_havale");
    in.note = note;
    in.paidAt = QDateTime(QDate(2025, 9, 11), QTime(10, 0), QTimeZone::utc());
    return in;
}

void setBranch(EnrolDatabase &database, const QString &studentId, const QString &branch)
{
    onWorker(database, [&](db::Connection &c) {
        db::StudentsCompanion moved;
        moved.branchId = branch;
        db::StudentsTable().update(c, moved, QStringLiteral("id = ?"), {studentId});
    });
}

} // namespace

TEST(Payments, RefusalsComeWithTheirSentenceAndLeaveEveryTableUnchanged)
{
    auto database = memoryDb();
    addBranchB(*database);
    const QString student = newStudent(*database);
    const QString other = newStudent(*database);
    const QString elsewhere = newStudent(*database);
    const QString archived = newStudent(*database);
    // Price 100000 less a deposit of 40000 leaves 60000, so 60001 in the cases below is the
    // smallest further deposit that goes over.
    const QString plan = await(database->saveEnrollment(planInput(student, 2, 100000, 40000)));
    const QString open = await(database->saveEnrollment(planInput(student, 0, 5000)));
    const QString gone = await(database->saveEnrollment(planInput(student, 1, 1000)));
    await(database->deleteEnrollment(gone));
    // Saved while the student is still in the first branch. The move comes afterwards, so that
    // plan and student disagree on the branch.
    const QString planElsewhere = await(database->saveEnrollment(planInput(elsewhere, 1, 1000)));
    setBranch(*database, elsewhere, kBranchB);
    const QString planArchived = await(database->saveEnrollment(planInput(archived, 1, 1000)));
    // The student is marked deleted after the plan is saved and the plan stays live, so the
    // refusal has to come from the student.
    onWorker(*database, [&](db::Connection &c) {
        c.execute(QStringLiteral("UPDATE students SET deleted_at = updated_at WHERE id = ?"), {archived});
    });
    const QString paid = await(database->addPayment(payment(student, plan, 1000)));
    const QString cancelled = await(database->addPayment(payment(student, plan, 500)));
    await(database->deletePayment(cancelled));

    const QString noPlan = QStringLiteral("Geçerli bir eğitim planı bulunamadı.");
    const QString noStudent = QStringLiteral("Öğrenci bulunamadı veya arşivde. Önce geri yükleyin.");
    const QString noPayment = QStringLiteral("Ödeme bulunamadı.");
    // The call is held as a function so that it runs inside the loop, after the snapshot. Run
    // while the list is being filled, it would have changed the tables before the first
    // comparison.
    struct Case {
        const char *name;
        std::function<QString()> run;
        QString expected;
    };
    EnrolDatabase &d = *database;
    const std::vector<Case> cases = {
        {"an amount of 0", [&] { return errorOf(d.addPayment(payment(student, plan, 0))); },
         QStringLiteral("Ödeme tutarı 0’dan büyük olmalıdır.")},
        {"an unknown method",
         [&] {
             auto in = payment(student, plan, 10);
             in.method = QStringLiteral("cheque");
             return errorOf(d.addPayment(in));
         },
         QStringLiteral("Geçersiz ödeme yöntemi.")},
        {"the amount before the method",
         [&] {
             // Three things are wrong at once: a negative amount, an empty method and a deleted
             // plan. The amount is the one reported, so its check has to come first.
             auto in = payment(student, gone, -5);
             in.method = QString();
             return errorOf(d.addPayment(in));
         },
         QStringLiteral("Ödeme tutarı 0’dan büyük olmalıdır.")},
        {"a plan of another student", [&] { return errorOf(d.addPayment(payment(other, plan, 10))); }, noPlan},
        {"a deleted plan", [&] { return errorOf(d.addPayment(payment(student, gone, 10))); }, noPlan},
        {"a student in another branch than the plan",
         [&] { return errorOf(d.addPayment(payment(elsewhere, planElsewhere, 10))); }, noStudent},
        {"a deleted student", [&] { return errorOf(d.addPayment(payment(archived, planArchived, 10))); }, noStudent},
        {"a deposit towards an open-ended plan",
         [&] { return errorOf(d.addPayment(payment(student, open, 10, kDepositNote))); }, kTooMuchDeposit},
        {"deposits above the price", [&] { return errorOf(d.addPayment(payment(student, plan, 60001, kDepositNote))); },
         kTooMuchDeposit},
        {"a correction of 0", [&] { return errorOf(d.updatePayment(correction(paid, 0, std::nullopt))); },
         QStringLiteral("Ödeme tutarı 0’dan büyük olmalıdır.")},
        {"a correction of an unknown payment",
         [&] { return errorOf(d.updatePayment(correction(newUuid(), 10, std::nullopt))); }, noPayment},
        {"a correction of a deleted payment",
         [&] { return errorOf(d.updatePayment(correction(cancelled, 10, std::nullopt))); }, noPayment},
        {"a regular payment corrected into a deposit above the price",
         [&] { return errorOf(d.updatePayment(correction(paid, 60001, kDepositNote))); }, kTooMuchDeposit},
        {"deleting an unknown payment", [&] { return errorOf(d.deletePayment(newUuid())); }, noPayment},
        {"deleting a deleted payment", [&] { return errorOf(d.deletePayment(cancelled)); }, noPayment},
    };
    // The cases can share one database because each refusal must leave it as it was for the next.
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        const auto before = snapshot(*database);
        EXPECT_EQ(tc.run(), tc.expected);
        EXPECT_EQ(snapshot(*database), before);
    }
}

TEST(Payments, AddCorrectAndDeleteWriteTheirRowsAndEvents)
{
    auto database = memoryDb();
    const QString student = newStudent(*database);
    const QString plan = await(database->saveEnrollment(planInput(student, 2, 100000)));
    // Starts the time window after the setup. Instants inside it are rendered as a placeholder, so
    // the expected text does not depend on the clock.
    const QDateTime started = nowUtc();
    // The setup has queued events of its own. Their count is used later to cut them off the front,
    // leaving those of the payment.
    const auto firstEvent = outbox(*database).size();

    // The texts are padded on purpose: outer blanks are trimmed before storing, inner ones stay,
    // and a receiver name of blanks alone becomes null, not an empty string.
    auto in = payment(student, plan, 25000, QStringLiteral("  Eylül taksidi "));
    in.receiptNo = QStringLiteral(" 0042 ");
    in.receiverName = QStringLiteral("  ");
    in.receiverTitle = QStringLiteral(" Muhasebe ");
    in.receiverAddress = QStringLiteral(" Kızılay, Ankara ");
    in.method = QStringLiteral("card");
    const QString id = await(database->addPayment(in));
    const auto row = *rowById<db::Payment>(*database, id);
    EXPECT_TRUE(isUuidText(id));
    EXPECT_EQ(row.branchId, kBranchA);
    EXPECT_EQ(row.note, std::optional<QString>(QStringLiteral("Eylül taksidi")));
    EXPECT_EQ(row.receiptNo, std::optional<QString>(QStringLiteral("0042")));
    EXPECT_EQ(row.receiverName, std::nullopt);
    EXPECT_EQ(toStoredSeconds(row.paidAt), toStoredSeconds(in.paidAt));
    EXPECT_EQ(row.createdByUserId, std::nullopt);

    await(database->updatePayment(correction(id, 30000, QStringLiteral(" düzeltme "))));
    const auto corrected = *rowById<db::Payment>(*database, id);
    EXPECT_EQ(corrected.amountCents, 30000);
    EXPECT_EQ(corrected.method, QStringLiteral("eft_havale"));
    // Values missing from the correction overwrite the old ones. Creation time, student and plan
    // are not part of its input and must survive.
    EXPECT_EQ(corrected.receiptNo, std::nullopt);
    EXPECT_EQ(corrected.receiverTitle, std::nullopt);
    EXPECT_EQ(corrected.createdAt, row.createdAt);
    EXPECT_EQ(corrected.studentId, student);
    EXPECT_EQ(corrected.enrollmentId, std::optional<QString>(plan));
    await(database->deletePayment(id));
    EXPECT_TRUE(rowById<db::Payment>(*database, id)->deletedAt.has_value());
    EXPECT_EQ(rowById<db::Enrollment>(*database, plan)->depositCents, 0) << "no deposit payment, no deposit";

    EventText text;
    text.window(started, nowUtc());
    text.name(id, QStringLiteral("<payment>"));
    text.name(plan, QStringLiteral("<plan>"));
    text.name(student, QStringLiteral("<student>"));
    // Only the correction's kept creation instant: the created event's own
    // instant can fall on a whole second and then reads the same.
    text.name(QStringLiteral("\"created_at\":\"%1\",\"updated_at\"").arg(isoUtc(row.createdAt)),
              QStringLiteral("\"created_at\":\"<created>\",\"updated_at\""));
    auto events = outbox(*database);
    events.erase(events.begin(), events.begin() + qsizetype(firstEvent));
    EXPECT_EQ(text.render(events), golden(QStringLiteral("payloads/payment_events.txt")));
}

// The deposit runs from 30000 to 35000 by correction, to 40000 with the padded 5000, to 50000 once
// the regular 10000 becomes a deposit, and back to 45000 when the padded payment is deleted.
TEST(Payments, DepositOfThePlanFollowsItsLiveDepositPayments)
{
    auto database = memoryDb();
    const QString student = newStudent(*database);
    const QString plan = await(database->saveEnrollment(planInput(student, 2, 100000, 30000)));
    // Saving a plan with a deposit also writes a payment for it. It is the sole payment at this
    // point, so the first row can be taken without a filter.
    const QString deposit = rowsWhere<db::Payment>(*database, {}).front().id;
    auto depositOfPlan = [&] { return rowById<db::Enrollment>(*database, plan)->depositCents; };

    // A corrected deposit payment keeps the deposit note whatever note is passed.
    await(database->updatePayment(correction(deposit, 35000, QStringLiteral("başka not"))));
    EXPECT_EQ(rowById<db::Payment>(*database, deposit)->note, std::optional<QString>(kDepositNote));
    EXPECT_EQ(depositOfPlan(), 35000);

    // The stored note decides: a padded deposit note still adds to the deposit.
    const QString padded =
        await(database->addPayment(payment(student, plan, 5000, QStringLiteral(" ") + kDepositNote)));
    EXPECT_EQ(depositOfPlan(), 40000);

    // A regular payment corrected into a deposit payment counts in the deposit.
    const QString regular = await(database->addPayment(payment(student, plan, 10000)));
    EXPECT_EQ(depositOfPlan(), 40000);
    await(database->updatePayment(correction(regular, 10000, kDepositNote)));
    EXPECT_EQ(depositOfPlan(), 50000);

    // Deleting a deposit payment lowers the deposit by its amount.
    await(database->deletePayment(padded));
    EXPECT_EQ(depositOfPlan(), 45000);
    EXPECT_EQ(depositOfPlan(), liveDepositSum(*database, plan));

    // The step itself: a plan that is not stored, deposits above the price.
    EXPECT_EQ(
        errorOf(database->executor().run([](db::Connection &c) { EnrolDatabase::_refreshDeposit(c, newUuid()); })),
        QStringLiteral("Eğitim planı bulunamadı."));
    // Lowers the price to 1000 by a direct write while deposits of 45000 are live, so the
    // recalculation itself has to refuse although no payment changed.
    onWorker(*database, [&](db::Connection &c) {
        c.execute(QStringLiteral("UPDATE enrollments SET total_price_cents = 1000 WHERE id = ?"), {plan});
    });
    EXPECT_EQ(errorOf(database->executor().run([plan](db::Connection &c) { EnrolDatabase::_refreshDeposit(c, plan); })),
              kTooMuchDeposit);
}

// The new price is the smaller of the old price and the sum received, deposit included. With price
// 90000 and deposit 10000, payments of 20000 and 10000 give 40000; a payment of 95000 makes
// 105000, so the price stays.
TEST(CompleteStudentPayment, LowersThePriceToWhatWasReceived)
{
    struct Case {
        const char *name;
        QList<qint64> payments; // regular payments; the last one is deleted when `dropLast`
        // Needs at least one payment in the list, as the id added last is the one deleted.
        bool dropLast;
        qint64 expectedPrice;
    };
    // In the deleted case 10000 + 30000 count and the 50000 does not. In the exact fit, 10000 +
    // 80000 equals the price and leaves it alone.
    const std::vector<Case> cases = {
        {"900 with deposit 100 and payments of 300", {20000, 10000}, false, 40000},
        {"a deleted payment does not count", {30000, 50000}, true, 40000},
        {"payments of 800 leave the price", {80000}, false, 90000},
        {"payments above the price leave the price", {95000}, false, 90000},
        {"nothing paid but the deposit", {}, false, 10000},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        auto database = memoryDb();
        const QString student = newStudent(*database);
        const QString plan = await(database->saveEnrollment(planInput(student, 3, 90000, 10000)));
        QString last;
        for (qint64 amount : tc.payments)
            last = await(database->addPayment(payment(student, plan, amount)));
        if (tc.dropLast)
            await(database->deletePayment(last));
        // With a single plan no plan id is needed. Leaving out the third argument closes the
        // payment but not the education, so the status stays active.
        await(database->completeStudentPayment(student, std::nullopt));
        const auto row = *rowById<db::Enrollment>(*database, plan);
        EXPECT_EQ(row.totalPriceCents, tc.expectedPrice);
        EXPECT_EQ(row.status, QStringLiteral("active"));
        const auto event = outbox(*database).back();
        EXPECT_EQ(event.eventType, QStringLiteral("enrollment.payment_completed"));
        EXPECT_EQ(payloadOf(event)["total_price_cents"], tc.expectedPrice);
    }
}

TEST(CompleteStudentPayment, CompletesTheEducationAndRefusesWhatItCannotClose)
{
    auto database = memoryDb();
    const QString student = newStudent(*database);
    const QString plan = await(database->saveEnrollment(planInput(student, 3, 90000)));
    // A cancelled plan is no candidate for closing: the call below passes no plan id and still
    // finds exactly one match.
    const QString cancelledIn = [&] {
        auto in = planInput(student, 1, 1000);
        in.status = QStringLiteral("cancelled");
        return await(database->saveEnrollment(in));
    }();

    // Closing with completeEducation completes the plan and the student.
    const QDateTime started = nowUtc();
    // Nothing was paid and there is no deposit, so the price drops to 0.
    await(database->completeStudentPayment(student, std::nullopt, true));
    const auto row = *rowById<db::Enrollment>(*database, plan);
    EXPECT_EQ(row.status, QStringLiteral("completed"));
    EXPECT_EQ(row.totalPriceCents, 0);
    EXPECT_EQ(rowById<db::Student>(*database, student)->educationStatus, QStringLiteral("completed"));
    EventText text;
    text.window(started, nowUtc());
    text.name(plan, QStringLiteral("<plan>"));
    text.name(student, QStringLiteral("<student>"));
    // The newest event covers plan and student together under its own type, unlike the
    // enrollment.payment_completed event of a plain closing.
    EXPECT_EQ(text.render({outbox(*database).back()}),
              QStringLiteral("enrollment <plan> enrollment.completed_all {\"enrollment_id\":\"<plan>\",\"student_id\":"
                             "\"<student>\",\"branch_id\":\"%1\",\"total_price_cents\":0,\"status\":\"completed\","
                             "\"student_education_status\":\"completed\",\"updated_at\":\"<now>\"}")
                  .arg(kBranchA)
                  .toStdString());

    // Saved after the closing above, where it would have been a second candidate. In the cases
    // below it is one: the completed plan still counts beside it, the cancelled one does not.
    const QString open = await(database->saveEnrollment(planInput(student, 0, 5000)));
    const QString unknownStudent = newUuid();
    struct Case {
        const char *name;
        QString studentId;
        std::optional<QString> planId;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"an unknown student", unknownStudent, std::nullopt, QStringLiteral("Öğrenci bulunamadı.")},
        {"two candidate plans and no plan id", student, std::nullopt,
         QStringLiteral("Birden fazla hizmet var; tamamlanacak hizmeti seçin.")},
        {"a cancelled plan", student, cancelledIn, QStringLiteral("Aktif eğitim planı bulunamadı.")},
        {"an unknown plan", student, newUuid(), QStringLiteral("Aktif eğitim planı bulunamadı.")},
        {"an open-ended plan", student, open,
         QStringLiteral("Süresiz eğitimde ödeme kapatma yerine ödeme ekleyin veya eğitim durumunu düzenleyin.")},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        const auto before = snapshot(*database);
        EXPECT_EQ(errorOf(database->completeStudentPayment(tc.studentId, tc.planId)), tc.expected);
        EXPECT_EQ(snapshot(*database), before);
    }
}

TEST(PaymentWatches, StudentListFollowsVisibilityBranchListKeepsArchivedStudents)
{
    // Declared before the database so that it is destroyed after it; the folder has to outlive the
    // open file.
    QTemporaryDir dir;
    auto database = fileDb(dir);
    addBranchB(*database);
    signInAs(*database, QStringLiteral("admin-1"), kRoleSuperadmin, {}, {});
    const QString student = newStudent(*database);
    const QString plan = await(database->saveEnrollment(planInput(student, 2, 100000)));
    auto early = payment(student, plan, 1000);
    // Three days before the others, which puts this payment last in both lists, as they run from
    // the newest paid time to the oldest.
    early.paidAt = early.paidAt.addDays(-3);
    const QString older = await(database->addPayment(early));
    const QString newer = await(database->addPayment(payment(student, plan, 2000)));
    const QString twin = await(database->addPayment(payment(student, plan, 3000)));
    const QString gone = await(database->addPayment(payment(student, plan, 4000)));
    await(database->deletePayment(gone));

    // A list without a value yet comes out as empty. A wait for an empty list therefore also asks
    // hasValue(), or it could pass before anything was read.
    auto ids = [](const std::shared_ptr<const std::vector<db::Payment>> &rows) {
        QStringList out;
        if (rows)
            for (const auto &r : *rows)
                out << r.id;
        return out;
    };
    auto *ofStudent = database->watchPayments(student, database.get());
    auto *ofBranch = database->watchAllPayments(kBranchA, database.get());
    ofStudent->start();
    ofBranch->start();
    // Same paid time: the branch list orders by id.
    const QStringList sameTime = newer < twin ? QStringList({newer, twin}) : QStringList({twin, newer});
    ASSERT_TRUE(waitUntil([&] { return ids(ofBranch->value()) == sameTime + QStringList({older}); }));
    // Three remain because the deleted payment is left out. For this list the order of the tied
    // pair is not checked, just that the oldest comes last.
    ASSERT_TRUE(waitUntil([&] { return ids(ofStudent->value()).size() == 3; }));
    EXPECT_EQ(ids(ofStudent->value()).last(), older);

    // A deleted student: its own list empties, the branch's books keep its payments.
    onWorker(*database, [&](db::Connection &c) {
        c.execute(QStringLiteral("UPDATE students SET deleted_at = updated_at, is_active = 0 WHERE id = ?"), {student});
        // The raw statement bypasses the store's own calls, so the table is reported as changed by
        // hand for the running lists to read again.
        c.markChanged(QStringLiteral("students"));
    });
    ASSERT_TRUE(waitUntil([&] { return ofStudent->hasValue() && ids(ofStudent->value()).isEmpty(); }));
    EXPECT_EQ(ids(ofBranch->value()).size(), 3);

    // The new user belongs to the second branch alone. The list of the first branch is still
    // running and has to empty without being opened again.
    signInAs(*database, QStringLiteral("staff-1"), kRoleStaff, {kBranchB}, {kEdit});
    ASSERT_TRUE(waitUntil([&] { return ofBranch->hasValue() && ids(ofBranch->value()).isEmpty(); }));
    await(database->close());
}
