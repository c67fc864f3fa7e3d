/*
 * Exercises soft deletion in StoreDatabase: a delete stamps deleted_at on the row, the record
 * appears in the stream from watchDeletedRecords, and restoreDeletedRecord clears the stamp again.
 * The first test drives a table of cases through that round trip, and the others pin down
 * refusals, restore order, list order, deposits and user rights. Row state is read with plain
 * queries on the worker connection, so these checks do not lean on the store methods under test.
 * Outgoing changes are checked through the queued events. Each test builds its own database, so no
 * rows carry over.
 */
#include "store_fixture_trash.h"

#include "core/support/errors.h"

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;
using namespace kav::test::trash;

namespace {

const QString kStaff = QStringLiteral("user-staff");
const QString kAdmin = QStringLiteral("user-admin");

// Both fields are optional because SQL NULL is a real answer here: an empty deletedAt means the
// row is live, and an empty isActive is what a table without that flag yields.
struct TableRow {
    std::optional<qint64> deletedAt;
    std::optional<qint64> isActive;
};

// The table name is spliced into the text because SQL cannot bind identifiers, while the id is
// bound. Where the table has no is_active column, a literal NULL stands under the same alias, so
// the result is read the same way: for schools the query is SELECT deleted_at, NULL AS active FROM
// "schools" WHERE id = ?. The id must belong to a stored row, deleted or not.
TableRow stateOf(StoreDatabase &database, const QString &table, const QString &id, bool hasActiveFlag)
{
    return onWorker(database, [=](db::Connection &c) {
        const auto row =
            c.selectOne(QStringLiteral("SELECT deleted_at, %1 AS active FROM \"%2\" WHERE id = ?")
                            .arg(hasActiveFlag ? QStringLiteral("is_active") : QStringLiteral("NULL"), table),
                        {id});
        return TableRow{row->optionalInteger(QStringLiteral("deleted_at")),
                        row->optionalInteger(QStringLiteral("active"))};
    });
}

// What every record type needs: a live row, its own delete operation and the trash label.
struct TrashCase {
    QString type;
    QString table;
    bool hasActiveFlag;
    // Compared exactly with the label in the trash list, so it must match the values that create
    // stores.
    QString label;
    // Returns the id of a live row. The student is offered to each case, but only those that hang
    // off a student use it.
    std::function<QString(StoreDatabase &, const QString &student)> create;
    std::function<QCoro::Task<>(StoreDatabase &, const QString &id)> remove;
    // Keys expected in the payload of the restore event. Order counts, since the two vectors are
    // compared element by element.
    std::vector<std::string> restoreKeys;
};

std::vector<TrashCase> trashCases()
{
    // Builds the case for tables where a row needs just an id and a name. Everything else follows
    // from the type: "school" gives the name and label "Kayıt school" and the payload key
    // "school_id". The inner lambdas capture type and table by value because they are called after
    // this one has returned.
    auto lookupCase = [](const QString &type, const QString &table) {
        return TrashCase{type,
                         table,
                         false,
                         QStringLiteral("Kayıt ") + type,
                         [type, table](StoreDatabase &db, const QString &) {
                             const QString id = newUuid();
                             onWorker(db, [=](db::Connection &c) {
                                 c.execute(QStringLiteral("INSERT INTO \"%1\" (id, name) VALUES (?, ?)").arg(table),
                                           {id, QStringLiteral("Kayıt ") + type});
                             });
                             return id;
                         },
                         [type](StoreDatabase &db, const QString &id) { return db.deleteManagementEntity(id, type); },
                         {toStd(type) + "_id", "updated_at"}};
    };
    return {
        {QStringLiteral("student"),
         QStringLiteral("students"),
         true,
         QStringLiteral("Can Arslan"),
         [](StoreDatabase &, const QString &student) { return student; },
         [](StoreDatabase &db, const QString &id) { return db.deleteStudent(id); },
         {"student_id", "branch_id", "updated_at"}},
        {QStringLiteral("branch"),
         QStringLiteral("branches"),
         true,
         QStringLiteral("Şube B"),
         [](StoreDatabase &, const QString &) { return kBranchB; },
         [](StoreDatabase &db, const QString &id) { return db.deleteManagementEntity(id, QStringLiteral("branch")); },
         {"branch_id", "updated_at"}},
        lookupCase(QStringLiteral("school"), QStringLiteral("schools")),
        lookupCase(QStringLiteral("profession"), QStringLiteral("professions")),
        lookupCase(QStringLiteral("service"), QStringLiteral("services")),
        {QStringLiteral("payment"),
         QStringLiteral("payments"),
         false,
         QStringLiteral("Ödeme • 1500 kuruş"),
         [](StoreDatabase &db, const QString &student) {
             // A payment needs a plan, so one is inserted first and its id passed on. The amount
             // 1500 returns in the expected label "Ödeme • 1500 kuruş".
             return insertPaymentRow(db, kBranchA, student, insertPlanRow(db, kBranchA, student), 1500);
         },
         [](StoreDatabase &db, const QString &id) { return db.deletePayment(id); },
         {"payment_id", "branch_id", "updated_at"}},
        {QStringLiteral("enrollment"),
         QStringLiteral("enrollments"),
         false,
         QStringLiteral("Eğitim planı • 3 ay"),
         [](StoreDatabase &db, const QString &student) { return insertPlanRow(db, kBranchA, student); },
         [](StoreDatabase &db, const QString &id) { return db.deleteEnrollment(id); },
         {"enrollment_id", "branch_id", "updated_at"}},
        {QStringLiteral("guardian"),
         QStringLiteral("guardians"),
         false,
         QStringLiteral("Ayşe Veli"),
         [](StoreDatabase &db, const QString &student) {
             return insertGuardianRow(db, student, QStringLiteral("Ayşe"));
         },
         [](StoreDatabase &db, const QString &id) { return db.deleteGuardian(id); },
         {"guardian_id", "branch_id", "updated_at"}},
    };
}

} // namespace

// Runs each case against a fresh database, so the trash starts empty and must hold exactly one
// record after the delete. The watch is opened before the delete and has to pick up both the
// delete and the restore by itself.
TEST(Trash, DeleteThenRestoreGivesBackEveryRecordType)
{
    for (const TrashCase &tc : trashCases()) {
        SCOPED_TRACE(tc.type.toStdString());
        auto database = memoryDatabase();
        seedBranches(*database);
        const QString student = insertStudent(*database, kBranchA, QStringLiteral("Can"), QStringLiteral("Arslan"));
        const QString id = tc.create(*database, student);
        Watch<std::vector<DeletedRecord>> trash(database->watchDeletedRecords());
        EXPECT_TRUE(trash.first().empty());

        await(tc.remove(*database, id));
        TableRow row = stateOf(*database, tc.table, id, tc.hasActiveFlag);
        EXPECT_TRUE(row.deletedAt.has_value());
        // Students and branches also carry is_active, which must move together with deleted_at: 0
        // after the delete, 1 after the restore.
        if (tc.hasActiveFlag)
            EXPECT_EQ(row.isActive, 0);
        const DeletedRecord listed{tc.type, id, tc.label};
        // The list is refreshed some time after the write, hence the wait. Comparing the whole
        // vector makes a second, unexpected record fail too.
        EXPECT_TRUE(trash.until([&](const auto &rows) { return rows == std::vector<DeletedRecord>{listed}; }));

        await(database->restoreDeletedRecord(id, tc.type));
        row = stateOf(*database, tc.table, id, tc.hasActiveFlag);
        EXPECT_FALSE(row.deletedAt.has_value());
        if (tc.hasActiveFlag)
            EXPECT_EQ(row.isActive, 1);
        EXPECT_TRUE(trash.until([](const auto &rows) { return rows.empty(); }));

        const auto queued = events(*database);
        // Must be an ASSERT: with fewer than two events the unsigned size() - 2 below would wrap
        // around and index out of range. Only the last two events are examined, the delete
        // followed by the restore.
        ASSERT_GE(queued.size(), 2u);
        const Event &deleted = queued[queued.size() - 2];
        const Event &restored = queued.back();
        EXPECT_EQ(deleted.eventType, tc.type + QStringLiteral(".deleted"));
        EXPECT_EQ(deleted.aggregateId, id);
        EXPECT_EQ(restored.aggregateType, tc.type);
        EXPECT_EQ(restored.aggregateId, id);
        EXPECT_EQ(restored.eventType, tc.type + QStringLiteral(".restored"));
        EXPECT_EQ(ownKeys(restored.payload), tc.restoreKeys);
        // For a branch, branch_id names the record itself, here branch B, so it is left out. The
        // other records with this key belong to the student in branch A.
        if (restored.payload.contains("branch_id") && tc.type != QStringLiteral("branch"))
            EXPECT_EQ(restored.payload["branch_id"], toStd(kBranchA));
    }
}

// The refused calls come first, so the single event counted at the end can only stem from the one
// delete that succeeds.
TEST(Trash, ManagementDeletePayloadAndRefusals)
{
    auto database = memoryDatabase();
    seedBranches(*database);
    EXPECT_EQ(errorOf(database->deleteManagementEntity(kBranchA, QStringLiteral("branch"))),
              QStringLiteral("Varsayılan merkez şube silinemez."));
    // The id does exist as a branch. The refusal is about the type, since students are not deleted
    // through this method.
    EXPECT_EQ(errorOf(database->deleteManagementEntity(kBranchB, QStringLiteral("student"))),
              QStringLiteral("Geçersiz kayıt türü."));
    // Personnel can show up in the trash list but cannot be restored from it.
    EXPECT_EQ(errorOf(database->restoreDeletedRecord(kBranchB, QStringLiteral("personnel"))),
              QStringLiteral("Geri yüklenemeyen kayıt türü."));
    EXPECT_TRUE(events(*database).empty());
    EXPECT_FALSE(stateOf(*database, QStringLiteral("branches"), kBranchA, true).deletedAt.has_value());

    await(database->deleteManagementEntity(kBranchC, QStringLiteral("branch")));
    const auto queued = events(*database);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].aggregateType, QStringLiteral("branch"));
    // The delete event carries deleted_at, where the restore event of a branch carries updated_at.
    EXPECT_EQ(ownKeys(queued[0].payload), (std::vector<std::string>{"branch_id", "deleted_at"}));
}

TEST(Trash, DeletedAttendanceIsListedButNeverRestoredHere)
{
    auto database = memoryDatabase();
    const QString student = insertStudent(*database, kBranchA, QStringLiteral("Can"), QStringLiteral("Arslan"));
    const QString plan = insertPlanRow(*database, kBranchA, student);
    const QString mark = insertAttendanceRow(*database, kBranchA, student, plan, 2);
    // The stamp is written by SQL instead of a store method, so no event is queued and the final
    // check for an empty queue speaks for the refused restore alone.
    onWorker(*database, [mark](db::Connection &c) {
        c.execute(QStringLiteral("UPDATE attendance SET deleted_at = 5 WHERE id = ?"), {mark});
    });
    Watch<std::vector<DeletedRecord>> trash(database->watchDeletedRecords());
    // The 2 passed to insertAttendanceRow is the number shown in the label.
    EXPECT_EQ(trash.first(),
              (std::vector<DeletedRecord>{{QStringLiteral("attendance"), mark, QStringLiteral("Yoklama • 2 saat")}}));

    EXPECT_EQ(errorOf(database->restoreDeletedRecord(mark, QStringLiteral("attendance"))),
              QStringLiteral("Silinen yoklama geri yüklenemez. İlgili günü Yoklama sayfasından yeniden işaretleyin."));
    EXPECT_TRUE(stateOf(*database, QStringLiteral("attendance"), mark, false).deletedAt.has_value());
    EXPECT_TRUE(events(*database).empty());
}

// Labels sort without regard to case: Alfa, beta, Deniz Personel. A plain byte comparison would
// put beta last, because capital letters come before small ones.
TEST(Trash, ListsEveryTableByLabelIgnoringCase)
{
    auto database = memoryDatabase();
    onWorker(*database, [](db::Connection &c) {
        c.execute(QStringLiteral("INSERT INTO schools (id, name, deleted_at) VALUES ('s1', 'beta', 1)"));
        c.execute(QStringLiteral("INSERT INTO professions (id, name, deleted_at) VALUES ('p1', 'Alfa', 1)"));
        // The one row without deleted_at, which must stay out of the list.
        c.execute(QStringLiteral("INSERT INTO services (id, name) VALUES ('v1', 'Canlı')"));
        // Rows of users are listed with the type personnel and labelled by full_name.
        c.execute(QStringLiteral("INSERT INTO users (id, full_name, email, deleted_at) VALUES ('u1', 'Deniz Personel', "
                                 "'d@example.test', 1)"));
    });
    Watch<std::vector<DeletedRecord>> trash(database->watchDeletedRecords());
    EXPECT_EQ(trash.first(),
              (std::vector<DeletedRecord>{
                  {QStringLiteral("profession"), QStringLiteral("p1"), QStringLiteral("Alfa")},
                  {QStringLiteral("school"), QStringLiteral("s1"), QStringLiteral("beta")},
                  {QStringLiteral("personnel"), QStringLiteral("u1"), QStringLiteral("Deniz Personel")}}));
}

TEST(Trash, RestoreNeedsTheOwnerRestoredFirst)
{
    auto database = memoryDatabase();
    const QString student = insertStudent(*database, kBranchA, QStringLiteral("Can"), QStringLiteral("Arslan"));
    const QString plan = insertPlanRow(*database, kBranchA, student);
    const QString payment = insertPaymentRow(*database, kBranchA, student, plan, 700);
    const QString guardian = insertGuardianRow(*database, student, QStringLiteral("Ayşe"));
    // Each record is deleted by its own call, from the payment up to the student, so that each one
    // needs its own restore later.
    await(database->deletePayment(payment));
    await(database->deleteEnrollment(plan));
    await(database->deleteGuardian(guardian));
    await(database->deleteStudent(student));
    // Taken after the deletes, so a difference later on could only come from the refused restores.
    const auto counts = rowCounts(*database);

    struct Case {
        QString type;
        QString id;
        QString message;
    };
    // The payment's plan is deleted as well, yet the message names the student: that owner is
    // checked first. For an unknown id the message depends on the type asked for.
    const std::vector<Case> cases{
        {QStringLiteral("payment"), payment, QStringLiteral("Önce öğrenciyi geri yükleyin.")},
        {QStringLiteral("enrollment"), plan, QStringLiteral("Önce öğrenciyi geri yükleyin.")},
        {QStringLiteral("guardian"), guardian, QStringLiteral("Önce öğrenciyi geri yükleyin.")},
        {QStringLiteral("payment"), QStringLiteral("missing"), QStringLiteral("Ödeme bulunamadı.")},
        {QStringLiteral("student"), QStringLiteral("missing"), QStringLiteral("Öğrenci bulunamadı.")},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.type.toStdString());
        EXPECT_EQ(errorOf(database->restoreDeletedRecord(tc.id, tc.type)), tc.message);
    }
    EXPECT_EQ(rowCounts(*database), counts);

    // Restoring the student brings back nothing else; the plan must come before its payment.
    await(database->restoreDeletedRecord(student, QStringLiteral("student")));
    EXPECT_TRUE(stateOf(*database, QStringLiteral("enrollments"), plan, false).deletedAt.has_value());
    EXPECT_TRUE(stateOf(*database, QStringLiteral("guardians"), guardian, false).deletedAt.has_value());
    // The same call failed on the student above. With the student live again, the plan is the next
    // obstacle.
    EXPECT_EQ(errorOf(database->restoreDeletedRecord(payment, QStringLiteral("payment"))),
              QStringLiteral("Önce eğitim planını geri yükleyin."));
    await(database->restoreDeletedRecord(plan, QStringLiteral("enrollment")));
    // Restoring a plan leaves its payments deleted, just as restoring a student leaves the plans
    // deleted.
    EXPECT_TRUE(stateOf(*database, QStringLiteral("payments"), payment, false).deletedAt.has_value());
    await(database->restoreDeletedRecord(payment, QStringLiteral("payment")));
    EXPECT_FALSE(stateOf(*database, QStringLiteral("payments"), payment, false).deletedAt.has_value());
}

// The plan row stores its deposit as a figure of its own, so deleting or restoring the deposit
// payment has to adjust depositCents in step: 50000 at first, 0 after the delete, 50000 after the
// restore.
TEST(Trash, RestoredDepositCountsTowardsItsPlanAgain)
{
    auto database = memoryDatabase();
    const QString student = insertStudent(*database, kBranchA, QStringLiteral("Can"), QStringLiteral("Arslan"));
    const QString plan = insertPlanRow(*database, kBranchA, student, 3, 300000, 50000);
    const QString deposit = insertPaymentRow(*database, kBranchA, student, plan, 50000, kDepositNote);
    // Reads the stored column itself, so the figure is not one recomputed from the payments.
    const auto depositOf = [&](const QString &id) {
        return onWorker(*database,
                        [id](db::Connection &c) { return db::EnrollmentsTable().findById(c, id)->depositCents; });
    };
    await(database->deletePayment(deposit));
    EXPECT_EQ(depositOf(plan), 0);
    await(database->restoreDeletedRecord(deposit, QStringLiteral("payment")));
    EXPECT_EQ(depositOf(plan), 50000);

    // A deposit that an open-ended plan cannot take rolls the restore back whole.
    const QString open = insertPlanRow(*database, kBranchA, student, 0, 10000, 0);
    const QString refused = insertPaymentRow(*database, kBranchA, student, open, 5000, kDepositNote);
    // Marking the payment deleted by SQL leaves the plan untouched and sets up the restore without
    // going through deletePayment.
    onWorker(*database, [refused](db::Connection &c) {
        c.execute(QStringLiteral("UPDATE payments SET deleted_at = 5 WHERE id = ?"), {refused});
    });
    const auto counts = rowCounts(*database);
    EXPECT_EQ(errorOf(database->restoreDeletedRecord(refused, QStringLiteral("payment"))),
              QStringLiteral("Kapora toplam ücreti aşamaz."));
    // The stamp must survive: a restore that cleared it before failing on the plan would leave a
    // live payment that the plan does not count.
    EXPECT_TRUE(stateOf(*database, QStringLiteral("payments"), refused, false).deletedAt.has_value());
    EXPECT_EQ(rowCounts(*database), counts);
}

// One watch stays open through several sign-ins, which shows that the list follows the current
// user as well as the data. It is opened before anyone signs in.
TEST(Trash, RightsOfTheTrash)
{
    QTemporaryDir dir;
    auto database = fileDatabase(dir);
    seedBranches(*database);
    const QString school = QStringLiteral("school-1");
    // Inserted already deleted, so the empty list below is due to the absent user and not to an
    // empty trash.
    onWorker(*database, [school](db::Connection &c) {
        c.execute(QStringLiteral("INSERT INTO schools (id, name, deleted_at) VALUES (?, 'Fen', 1)"), {school});
    });
    Watch<std::vector<DeletedRecord>> trash(database->watchDeletedRecords());
    EXPECT_TRUE(trash.first().empty());

    // Holds all rights but only for branches A and B. A school belongs to neither, and restoring
    // it is refused with the branch message.
    signIn(*database, kStaff, kRoleStaff, {kBranchA, kBranchB}, kAllRights);
    EXPECT_EQ(errorOf(database->restoreDeletedRecord(school, QStringLiteral("school"))),
              QStringLiteral("Bu şube için yetkiniz yok."));
    EXPECT_EQ(errorOf(database->deleteManagementEntity(kBranchC, QStringLiteral("branch"))),
              QStringLiteral("Bu şube için yetkiniz yok."));
    // Branch A is among the user's branches, so this refusal comes from the rule about the default
    // branch, unlike the one for branch C above.
    EXPECT_EQ(errorOf(database->deleteManagementEntity(kBranchA, QStringLiteral("branch"))),
              QStringLiteral("Varsayılan merkez şube silinemez."));
    await(database->deleteManagementEntity(kBranchB, QStringLiteral("branch")));
    await(database->restoreDeletedRecord(kBranchB, QStringLiteral("branch")));
    EXPECT_EQ(stateOf(*database, QStringLiteral("branches"), kBranchB, true).isActive, 1);
    EXPECT_TRUE(trash.value().empty()); // a staff user sees an empty trash

    // The last argument creates the student already deleted.
    const QString student = insertStudent(*database, kBranchB, QStringLiteral("Can"), QStringLiteral("Arslan"),
                                          std::nullopt, std::nullopt, false, true);
    // The branch now fits, so the refusal is about the operation: student_edit does not include
    // restoring a student.
    signIn(*database, kStaff, kRoleStaff, {kBranchB}, {QStringLiteral("student_edit")});
    EXPECT_EQ(errorOf(database->restoreDeletedRecord(student, QStringLiteral("student"))),
              QStringLiteral("Bu işlem için yetkiniz yok."));
    EXPECT_TRUE(stateOf(*database, QStringLiteral("students"), student, true).deletedAt.has_value());

    signIn(*database, kAdmin, kRoleSuperadmin, {}, {});
    // A superadmin needs no listed branches or rights. The two records are the school and the
    // student, since branch B has been restored by now.
    EXPECT_TRUE(trash.until([](const auto &rows) { return rows.size() == 2; }));
    await(database->restoreDeletedRecord(school, QStringLiteral("school")));
    EXPECT_TRUE(trash.until([](const auto &rows) { return rows.size() == 1; }));
}
