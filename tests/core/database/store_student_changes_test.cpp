/*
 * Exercises the store operations that change or read one student: update, delete, status, photo,
 * form, combined save with guardians, live watches and the right to create reference entries.
 * Tests seed rows with fixture helpers, which queue no events, call the store, then compare the
 * stored rows with the events queued for other devices. A refused call must leave both untouched.
 * Tests about access use a file database and sign in explicitly, while the others use a memory
 * database and call the store without signing in.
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

// Blanks surround nearly every text so that a test can see them trimmed. The address is blank
// only, which must end as NULL and not as an empty text. The result is a valid input: tests change
// single fields of it to reach one rule at a time.
UpdateStudentInput changeOf(const QString &id)
{
    UpdateStudentInput in;
    in.id = id;
    in.firstName = QStringLiteral(" Elif ");
    in.lastName = QStringLiteral(" Demir ");
    in.tc = QStringLiteral(" 22222222222 ");
    in.gradeLevel = QStringLiteral(" 11. Sınıf ");
    in.phone = QStringLiteral(" 0532 999 88 77 ");
    in.email = QStringLiteral(" Elif.Demir@Example.COM ");
    in.address = QStringLiteral("  ");
    in.notes = QStringLiteral(" Not ");
    in.registrationDate = utcNoon(2025, 10, 5);
    return in;
}

// An id means that the guardian is already stored and gets updated; without one the save creates a
// new guardian.
GuardianDraft guardianDraft(std::optional<QString> id, const QString &first, const QString &relation)
{
    GuardianDraft g;
    g.id = std::move(id);
    g.relation = relation;
    g.firstName = first;
    g.lastName = QStringLiteral("Demir");
    return g;
}

} // namespace

TEST(StudentUpdate, WritesTrimmedColumnsAndQueuesTheUpdateEvent)
{
    auto database = memoryDatabase();
    const QString id = insertStudent(*database, kBranchA, QStringLiteral("Can"), QStringLiteral("Arslan"),
                                     QStringLiteral("11111111111"));
    // Taken before the update to prove that the branch and the creation time survive it.
    const db::Student before = studentRow(*database, id);
    onWorker(*database, [](db::Connection &c) {
        db::SchoolsTable().insert(c, db::SchoolsCompanion::insert(QStringLiteral("school-9"), QStringLiteral("Fen")));
    });
    UpdateStudentInput in = changeOf(id);
    // Even an id is trimmed: the stored value must match the key school-9 of the row inserted
    // above.
    in.schoolId = QStringLiteral(" school-9 ");
    await(database->updateStudent(in));

    const db::Student after = studentRow(*database, id);
    EXPECT_EQ(after.firstName, QStringLiteral("Elif"));
    EXPECT_EQ(after.lastName, QStringLiteral("Demir"));
    EXPECT_EQ(after.tc, QStringLiteral("22222222222"));
    EXPECT_EQ(after.schoolId, QStringLiteral("school-9"));
    EXPECT_EQ(after.gradeLevel, QStringLiteral("11. Sınıf"));
    EXPECT_EQ(after.phone, QStringLiteral("0532 999 88 77"));
    EXPECT_EQ(after.email, QStringLiteral("Elif.Demir@Example.COM")); // letter case kept
    EXPECT_EQ(after.address, std::nullopt);
    EXPECT_EQ(after.notes, QStringLiteral("Not"));
    EXPECT_EQ(after.registrationDate, utcNoon(2025, 10, 5));
    // The pending state and the queued event belong together: one marks the row as changed, the
    // other carries the change.
    EXPECT_EQ(after.syncState, QStringLiteral("pending"));
    EXPECT_EQ(after.branchId, before.branchId);
    EXPECT_EQ(after.createdAt, before.createdAt);

    const auto queued = events(*database);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].aggregateType, QStringLiteral("student"));
    EXPECT_EQ(queued[0].eventType, QStringLiteral("student.updated"));
    const Json &p = queued[0].payload;
    // Compares the names in order as well as in number, so a column added to the payload has to be
    // added here too.
    EXPECT_EQ(ownKeys(p), (std::vector<std::string>{"student_id", "branch_id", "first_name", "last_name", "tc",
                                                    "school_id", "grade_level", "phone", "email", "address", "notes",
                                                    "registration_date", "updated_at"}));
    EXPECT_EQ(p["branch_id"], toStd(kBranchA));
    EXPECT_EQ(p["first_name"], "Elif");
    EXPECT_TRUE(p["address"].is_null());
    // The registration date travels as a civil date text, while updated_at is compared as seconds
    // with the time stored in the row.
    EXPECT_EQ(p["registration_date"], toStd(civilDateText(utcNoon(2025, 10, 5))));
    EXPECT_EQ(payloadSeconds(p["updated_at"]), toStoredSeconds(after.updatedAt));
}

// The checks run in a fixed order: first name, existence of the student, form of the number,
// number already taken, phone already taken. Several cases break two rules at once, and the
// message shows which check came first.
TEST(StudentUpdate, ValidatesInOrderAndRefusesWithoutWriting)
{
    struct Case {
        const char *name;
        std::function<void(UpdateStudentInput &)> change;
        QString message;
    };
    const QString deletedTwinTc = QStringLiteral("33333333333");
    // The value +1234567890 has 11 characters but only 10 digits, so counting characters is not
    // enough. The phones +90 555 123 45 67 and 0555 123 45 67 differ as text but share the digits
    // 5551234567 after their prefixes, and so count as the same number.
    const std::vector<Case> cases{
        {"blank first name", [](auto &in) { in.firstName = QStringLiteral("  "); },
         QStringLiteral("Öğrenci adı boş olamaz.")},
        {"blank first name before missing student",
         [](auto &in) {
             in.id = QStringLiteral("missing");
             in.firstName = QString();
         },
         QStringLiteral("Öğrenci adı boş olamaz.")},
        {"missing student before a bad number",
         [](auto &in) {
             in.id = QStringLiteral("missing");
             in.tc = QStringLiteral("12");
         },
         QStringLiteral("Öğrenci bulunamadı.")},
        {"ten digits", [](auto &in) { in.tc = QStringLiteral("1234567890"); },
         QStringLiteral("TC kimlik numarası 11 haneli olmalıdır.")},
        {"sign and ten digits", [](auto &in) { in.tc = QStringLiteral("+1234567890"); },
         QStringLiteral("TC kimlik numarası 11 haneli olmalıdır.")},
        {"number of another live student", [](auto &in) { in.tc = QStringLiteral("44444444444"); },
         QStringLiteral("Bu TC kimlik numarası başka öğrenciye kayıtlıdır.")},
        {"number checked before phone",
         [](auto &in) {
             in.tc = QStringLiteral("44444444444");
             in.phone = QStringLiteral("5551234567");
         },
         QStringLiteral("Bu TC kimlik numarası başka öğrenciye kayıtlıdır.")},
        {"phone of another live student in another form",
         [](auto &in) { in.phone = QStringLiteral("+90 555 123 45 67"); },
         QStringLiteral("Bu telefon numarası başka öğrenciye kayıtlıdır.")},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        auto database = memoryDatabase();
        const QString id = insertStudent(*database, kBranchA, QStringLiteral("Can"), QStringLiteral("Arslan"));
        insertStudent(*database, kBranchA, QStringLiteral("Ali"), QStringLiteral("Kaya"), QStringLiteral("44444444444"),
                      QStringLiteral("0555 123 45 67"));
        insertStudent(*database, kBranchA, QStringLiteral("Eski"), QStringLiteral("Kayıt"), deletedTwinTc, std::nullopt,
                      true, true);
        const db::Student before = studentRow(*database, id);
        const auto counts = rowCounts(*database);

        UpdateStudentInput in = changeOf(id);
        // The phone is cleared first, so the phone rule can only answer in a case that sets one
        // itself.
        in.phone.reset();
        // Runs last so that a case overrides the valid defaults, including the id.
        tc.change(in);
        EXPECT_EQ(errorOf(database->updateStudent(in)), tc.message);
        EXPECT_EQ(studentRow(*database, id), before);
        // The counts include the outbox, so a refused update may not leave an event behind either.
        EXPECT_EQ(rowCounts(*database), counts);
    }
}

// A number or phone is taken only when another student of the same branch who is active and not
// deleted has it. The student's own values never count against the update.
TEST(StudentUpdate, OwnDeletedAndInactiveNumbersDoNotBlock)
{
    struct Case {
        const char *name;
        std::optional<QString> tc;
        std::optional<QString> phone;
    };
    // In the second case three other students share the number 55555555555, and their phones have
    // the same last ten digits, 5556667788. Each falls outside the rule for one reason: deleted,
    // inactive, or in another branch. The last case gives a phone with no digits, which has
    // nothing to compare and is stored as written.
    const std::vector<Case> cases{
        {"own number and phone", QStringLiteral("11111111111"), QStringLiteral("0532 111 22 33")},
        {"deleted, inactive and other-branch twins", QStringLiteral("55555555555"), QStringLiteral("05556667788")},
        {"empty number stores NULL", QStringLiteral("   "), std::nullopt},
        {"phone without digits", std::nullopt, QStringLiteral("yok")},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        auto database = memoryDatabase();
        seedBranches(*database);
        const QString id = insertStudent(*database, kBranchA, QStringLiteral("Can"), QStringLiteral("Arslan"),
                                         QStringLiteral("11111111111"), QStringLiteral("0532 111 22 33"));
        insertStudent(*database, kBranchA, QStringLiteral("Silinmiş"), QStringLiteral("Öğrenci"),
                      QStringLiteral("55555555555"), QStringLiteral("5556667788"), true, true);
        insertStudent(*database, kBranchA, QStringLiteral("Pasif"), QStringLiteral("Öğrenci"),
                      QStringLiteral("55555555555"), QStringLiteral("905556667788"), false, false);
        insertStudent(*database, kBranchB, QStringLiteral("Başka"), QStringLiteral("Şube"),
                      QStringLiteral("55555555555"), QStringLiteral("5556667788"));
        UpdateStudentInput in = changeOf(id);
        in.tc = tc.tc;
        in.phone = tc.phone;
        // Only the first name is required; a blank last name is accepted and stored as an empty
        // text.
        in.lastName = QStringLiteral("  ");
        await(database->updateStudent(in));
        const db::Student after = studentRow(*database, id);
        // The expected value goes through nullableText, so a number of blanks is expected as NULL
        // and not as text.
        EXPECT_EQ(after.tc, nullableText(tc.tc));
        EXPECT_EQ(after.phone, nullableText(tc.phone));
        EXPECT_EQ(after.lastName, QString());
    }
}

TEST(StudentUpdate, NeedsTheEditRightOnTheStudentsBranch)
{
    QTemporaryDir dir;
    auto database = fileDatabase(dir);
    seedBranches(*database);
    const QString id = insertStudent(*database, kBranchB, QStringLiteral("Can"), QStringLiteral("Arslan"));
    const db::Student before = studentRow(*database, id);

    // The branch is right but the right is not: student_create does not stand in for student_edit.
    signIn(*database, kStaff, kRoleStaff, {kBranchB}, {QStringLiteral("student_create")});
    EXPECT_EQ(errorOf(database->updateStudent(changeOf(id))), QStringLiteral("Bu işlem için yetkiniz yok."));
    // Now the right is held but for another branch, and the message changes to the one about the
    // branch. The student's own branch decides.
    signIn(*database, kStaff, kRoleStaff, {kBranchA}, {QStringLiteral("student_edit")});
    EXPECT_EQ(errorOf(database->updateStudent(changeOf(id))), QStringLiteral("Bu şube için yetkiniz yok."));
    EXPECT_EQ(studentRow(*database, id), before);
    // With no event queued by the two refusals, the single event found further down must come from
    // the permitted update.
    EXPECT_TRUE(events(*database).empty());

    signIn(*database, kStaff, kRoleStaff, {kBranchB}, {QStringLiteral("student_edit")});
    await(database->updateStudent(changeOf(id)));
    ASSERT_EQ(events(*database).size(), 1u);
    // The signed-in user's id travels inside the payload, under its own key.
    EXPECT_EQ(events(*database)[0].payload["_actor_id"], toStd(kStaff));
}

// Deleting marks only the student's row. Guardians, plans and payments stay live, and a second
// delete is refused as if the student did not exist.
TEST(StudentDelete, SoftDeletesTheStudentAloneOnce)
{
    auto database = memoryDatabase();
    const QString id = insertStudent(*database, kBranchA, QStringLiteral("Can"), QStringLiteral("Arslan"));
    insertGuardianRow(*database, id, QStringLiteral("Ayşe"));
    const QString plan = insertPlanRow(*database, kBranchA, id);
    insertPaymentRow(*database, kBranchA, id, plan, 1000);

    await(database->deleteStudent(id));
    const db::Student after = studentRow(*database, id);
    EXPECT_FALSE(after.isActive);
    ASSERT_TRUE(after.deletedAt);
    // Both columns hold the same moment, so the deletion also counts as the row's latest change.
    EXPECT_EQ(after.updatedAt, *after.deletedAt);
    EXPECT_EQ(after.syncState, QStringLiteral("pending"));
    const auto live = onWorker(*database, [](db::Connection &c) {
        return c.scalarInteger(QStringLiteral("SELECT (SELECT COUNT(*) FROM guardians WHERE deleted_at IS NULL) + "
                                              "(SELECT COUNT(*) FROM enrollments WHERE deleted_at IS NULL) + "
                                              "(SELECT COUNT(*) FROM payments WHERE deleted_at IS NULL)"));
    });
    // One guardian, one plan and one payment were inserted: 1 + 1 + 1 = 3, so a single row deleted
    // along with the student would show.
    EXPECT_EQ(live, 3);

    const auto queued = events(*database);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].eventType, QStringLiteral("student.deleted"));
    EXPECT_EQ(ownKeys(queued[0].payload), (std::vector<std::string>{"student_id", "branch_id", "deleted_at"}));
    EXPECT_EQ(payloadSeconds(queued[0].payload["deleted_at"]), toStoredSeconds(*after.deletedAt));

    EXPECT_EQ(errorOf(database->deleteStudent(id)), QStringLiteral("Öğrenci bulunamadı."));
    // Still the one event of the first call: the refused repeat adds none.
    EXPECT_EQ(events(*database).size(), 1u);
}

TEST(StudentStatus, SetsTheChosenStatus)
{
    auto database = memoryDatabase();
    const QString id = insertStudent(*database, kBranchA, QStringLiteral("Can"), QStringLiteral("Arslan"));
    // An unknown status is refused for a student who exists, and a known status for a student who
    // does not, so each refusal has a single cause.
    EXPECT_EQ(errorOf(database->setStudentEducationStatus(id, QStringLiteral("finished"))),
              QStringLiteral("Geçersiz eğitim durumu."));
    EXPECT_EQ(errorOf(database->setStudentEducationStatus(QStringLiteral("missing"), QStringLiteral("completed"))),
              QStringLiteral("Öğrenci bulunamadı."));
    EXPECT_TRUE(events(*database).empty());

    await(database->setStudentEducationStatus(id, QStringLiteral("completed")));
    EXPECT_EQ(studentRow(*database, id).educationStatus, QStringLiteral("completed"));
    const auto queued = events(*database);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].eventType, QStringLiteral("student.status_changed"));
    EXPECT_EQ(ownKeys(queued[0].payload),
              (std::vector<std::string>{"student_id", "branch_id", "education_status", "updated_at"}));
    EXPECT_EQ(queued[0].payload["education_status"], "completed");
}

// The given path is trimmed and a blank one counts as none; the result is then compared with the
// stored path. Only a difference writes the row and queues an event.
TEST(StudentPhoto, WritesOnlyRealChanges)
{
    struct Case {
        const char *name;
        std::optional<QString> stored;
        std::optional<QString> given;
        bool written;
    };
    const std::vector<Case> cases{
        {"first photo", std::nullopt, QStringLiteral(" /photos/a.webp "), true},
        {"same path", QStringLiteral("/photos/a.webp"), QStringLiteral("/photos/a.webp"), false},
        {"blank path without photo", std::nullopt, QStringLiteral("  "), false},
        {"none without photo", std::nullopt, std::nullopt, false},
        {"removal", QStringLiteral("/photos/a.webp"), std::nullopt, true},
        {"another photo", QStringLiteral("/photos/a.webp"), QStringLiteral("/photos/b.webp"), true},
    };
    // A new database for each case lets the checks expect exactly one event or none, without
    // subtracting those of earlier cases.
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        auto database = memoryDatabase();
        const QString id = insertStudent(*database, kBranchA, QStringLiteral("Can"), QStringLiteral("Arslan"));
        // Sets the stored photo directly in the table, which queues no event, and resets the state
        // to synced so that an unwanted write would show as pending.
        onWorker(*database, [&](db::Connection &c) {
            db::StudentsCompanion row;
            row.photoFilename = tc.stored;
            row.syncState = QStringLiteral("synced");
            db::StudentsTable().update(c, row, QStringLiteral("id = ?"), {id});
        });
        await(database->setLocalStudentPhoto(id, tc.given));
        const db::Student after = studentRow(*database, id);
        const auto queued = events(*database);
        if (!tc.written) {
            EXPECT_TRUE(queued.empty());
            EXPECT_EQ(after.syncState, QStringLiteral("synced"));
            // The remaining checks describe a written change and would fail for a case that
            // rightly wrote nothing.
            continue;
        }
        EXPECT_EQ(after.photoFilename, nullableText(tc.given));
        EXPECT_EQ(after.syncState, QStringLiteral("pending"));
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued[0].eventType, QStringLiteral("student.photo_changed"));
        EXPECT_EQ(ownKeys(queued[0].payload),
                  (std::vector<std::string>{"student_id", "branch_id", "local_path", "updated_at"}));
        // A removal must send an explicit null, so that the receiver can tell it from a path.
        EXPECT_EQ(queued[0].payload["local_path"], jsonOrNull(nullableText(tc.given)));
    }
    auto database = memoryDatabase();
    EXPECT_EQ(errorOf(database->setLocalStudentPhoto(QStringLiteral("missing"), QStringLiteral("/a.webp"))),
              QStringLiteral("Öğrenci bulunamadı."));
}

// Reading needs only access to the student's branch. The form leaves out deleted plans and lists
// the newest plan first.
TEST(StudentForm, ReadsLiveRowsOfAVisibleStudent)
{
    QTemporaryDir dir;
    auto database = fileDatabase(dir);
    seedBranches(*database);
    const QString id = insertStudent(*database, kBranchB, QStringLiteral("Can"), QStringLiteral("Arslan"));
    const QString older = insertPlanRow(*database, kBranchB, id);
    // Plans inserted right after each other could get the same creation time. Moving this one back
    // by 100 makes the expected order certain.
    onWorker(*database, [older](db::Connection &c) {
        c.execute(QStringLiteral("UPDATE enrollments SET created_at = created_at - 100 WHERE id = ?"), {older});
    });
    const QString newer = insertPlanRow(*database, kBranchB, id);
    const QString gone = insertPlanRow(*database, kBranchB, id);
    onWorker(*database, [gone](db::Connection &c) {
        // Any value other than NULL marks the row as deleted, so 1 is enough here.
        c.execute(QStringLiteral("UPDATE enrollments SET deleted_at = 1 WHERE id = ?"), {gone});
    });
    const QString guardian = insertGuardianRow(*database, id, QStringLiteral("Ayşe"));
    insertPaymentRow(*database, kBranchB, id, newer, 500);

    // Nobody is signed in yet. The message is the same as for a user of another branch, so it does
    // not tell whether the student exists.
    EXPECT_EQ(errorOf(database->readStudentForm(id)), QStringLiteral("Öğrenci bulunamadı veya şube yetkiniz yok."));
    // Every right, but on the wrong branch, is still refused.
    signIn(*database, kStaff, kRoleStaff, {kBranchA}, kAllRights);
    EXPECT_EQ(errorOf(database->readStudentForm(id)), QStringLiteral("Öğrenci bulunamadı veya şube yetkiniz yok."));

    // The right branch with an empty list of rights is enough to read.
    signIn(*database, kStaff, kRoleStaff, {kBranchB}, {});
    const StudentForm form = await(database->readStudentForm(id));
    // Three plans were inserted; the deleted one is missing, which leaves 2.
    ASSERT_EQ(form.enrollments.size(), 2u);
    EXPECT_EQ(form.enrollments[0].id, newer);
    EXPECT_EQ(form.enrollments[1].id, older);
    ASSERT_EQ(form.guardians.size(), 1u);
    EXPECT_EQ(form.guardians[0].id, guardian);
    EXPECT_EQ(form.payments.size(), 1u);
}

// The draft is the whole wanted state of the family: a guardian with an id is updated, one without
// is created, and a stored one that is absent or blank in the draft is deleted.
TEST(StudentEditSave, SavesStudentAndGuardiansTogether)
{
    auto database = memoryDatabase();
    const QString id = insertStudent(*database, kBranchA, QStringLiteral("Can"), QStringLiteral("Arslan"));
    const QString kept = insertGuardianRow(*database, id, QStringLiteral("Ayşe"));
    const QString removed = insertGuardianRow(*database, id, QStringLiteral("Fatma"));
    const QString shownBlank = insertGuardianRow(*database, id, QStringLiteral("Zehra"));

    StudentRegistrationDraft draft;
    draft.branchId = kBranchB; // not used: the student keeps its branch
    draft.firstName = QStringLiteral("Can");
    draft.lastName = QStringLiteral("Arslan");
    draft.tc = QStringLiteral("11111111111");
    draft.gradeLevel = QStringLiteral("Mezun");
    draft.address = QStringLiteral("İzmir");
    draft.registrationDate = utcNoon(2025, 9, 1);
    // Fatma is left out on purpose: her absence from this list is what asks for her deletion.
    draft.guardians << guardianDraft(kept, QStringLiteral("Ayşe Nur"), QStringLiteral("mother"))
                    << guardianDraft(std::nullopt, QStringLiteral("Mehmet"), QStringLiteral("father"));
    GuardianDraft blank;
    // The id is known but all other fields stay at their defaults, as when the user empties a
    // guardian's fields. This deletes the stored row and does not fail on the missing name.
    blank.id = shownBlank;
    draft.guardians << blank;
    draft.enrollments << EnrollmentDraft{}; // plans are saved by the plan editor, never here

    await(database->saveStudentIdentityAndFamily(id, draft));
    EXPECT_EQ(studentRow(*database, id).branchId, kBranchA);
    // The order is part of the check: the student comes first, then the guardians of the draft,
    // then the deletions.
    EXPECT_EQ(eventTypes(*database),
              (std::vector<QString>{QStringLiteral("student.updated"), QStringLiteral("guardian.updated"),
                                    QStringLiteral("guardian.created"), QStringLiteral("guardian.deleted"),
                                    QStringLiteral("guardian.deleted")}));
    const auto queued = events(*database);
    // Both deletions have the same event type, so only the ids tell which guardian each one is
    // for.
    EXPECT_EQ(queued[3].aggregateId, removed);
    EXPECT_EQ(queued[4].aggregateId, shownBlank);
    const auto guardians = onWorker(*database, [id](db::Connection &c) {
        return db::GuardiansTable().select(c, QStringLiteral("WHERE student_id = ? AND deleted_at IS NULL"), {id});
    });
    // Ayşe Nur, updated, and Mehmet, created, are left of the three stored and one added.
    ASSERT_EQ(guardians.size(), 2u);
    const auto enrollments = onWorker(*database, [](db::Connection &c) {
        return c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM enrollments"));
    });
    EXPECT_EQ(enrollments, 0);
}

// Only what the user changed travels: every other device would otherwise hold
// back its own changes of the untouched records, and each would need a decision.
TEST(StudentEditSave, QueuesEventsOnlyForWhatChanged)
{
    auto database = memoryDatabase();
    const QString id = insertStudent(*database, kBranchA, QStringLiteral("Can"), QStringLiteral("Arslan"),
                                     QStringLiteral("11111111111"), QStringLiteral("+905321112233"));
    const QString mother = insertGuardianRow(*database, id, QStringLiteral("Ayşe"));
    // Stored second and placed at index 1 of the draft. The guardian cases change that entry, so
    // their event has to name this id.
    const QString father = insertGuardianRow(*database, id, QStringLiteral("Ali"));
    // The draft the dialog shows for the stored rows.
    const db::Student s = studentRow(*database, id);
    // This draft must equal the stored rows field by field; otherwise the first case, which
    // changes nothing, would already queue an event.
    StudentRegistrationDraft shown;
    shown.firstName = s.firstName;
    shown.lastName = s.lastName;
    shown.tc = s.tc.value_or(QString());
    shown.phone = s.phone;
    shown.registrationDate = s.registrationDate;
    for (const QString &guardian : {mother, father}) {
        // The relation mother is given to both because it has to match what the fixture stored for
        // each row; a later case changes the second one to father.
        GuardianDraft g = guardianDraft(guardian, guardian == mother ? QStringLiteral("Ayşe") : QStringLiteral("Ali"),
                                        QStringLiteral("mother"));
        g.lastName = QStringLiteral("Veli");
        shown.guardians << g;
    }

    struct Case {
        const char *name;
        std::function<void(StudentRegistrationDraft &)> change;
        std::vector<QString> queued;
    };
    // Values are compared in the form in which they are stored. " Can " is trimmed to "Can" and so
    // is no change, and a time moved by 400 ms stays within the same stored second.
    std::vector<Case> cases{
        {"nothing changed", [](StudentRegistrationDraft &) {}, {}},
        {"blanks around the same values",
         [](StudentRegistrationDraft &d) { d.firstName = QStringLiteral(" Can "); },
         {}},
        {"one guardian's phone",
         [](StudentRegistrationDraft &d) { d.guardians[1].phone = QStringLiteral("+905339998877"); },
         {QStringLiteral("guardian.updated")}},
        {"the student's address",
         [](StudentRegistrationDraft &d) { d.address = QStringLiteral("İzmir"); },
         {QStringLiteral("student.updated")}},
        {"the registration time moved within its second",
         [](StudentRegistrationDraft &d) { d.registrationDate = d.registrationDate.addMSecs(400); },
         {}},
    };
    // Each field a save writes is one the save compares: a change of any one travels.
    const QString student = QStringLiteral("student.updated");
    const QString guardian = QStringLiteral("guardian.updated");
    using Change = std::function<void(StudentRegistrationDraft &)>;
    // The student's address and the guardian's phone already have cases above, so this list holds
    // the other fields. Each new value differs from the one stored at that point, or no event
    // would be expected.
    const std::pair<const char *, Change> fields[] = {
        {"first name", [](StudentRegistrationDraft &d) { d.firstName = QStringLiteral("Cem"); }},
        {"last name", [](StudentRegistrationDraft &d) { d.lastName = QStringLiteral("Aslan"); }},
        {"tc", [](StudentRegistrationDraft &d) { d.tc = QStringLiteral("22222222222"); }},
        {"grade", [](StudentRegistrationDraft &d) { d.gradeLevel = QStringLiteral("9. Sınıf"); }},
        {"phone", [](StudentRegistrationDraft &d) { d.phone = QStringLiteral("+905324445566"); }},
        {"e-mail", [](StudentRegistrationDraft &d) { d.email = QStringLiteral("can@example.com"); }},
        {"notes", [](StudentRegistrationDraft &d) { d.notes = QStringLiteral("Servisle gelir"); }},
        {"registration date", [](StudentRegistrationDraft &d) { d.registrationDate = d.registrationDate.addDays(1); }},
        {"guardian's relation",
         [](StudentRegistrationDraft &d) { d.guardians[1].relation = QStringLiteral("father"); }},
        {"guardian's status", [](StudentRegistrationDraft &d) { d.guardians[1].status = QStringLiteral("missing"); }},
        {"guardian's first name",
         [](StudentRegistrationDraft &d) { d.guardians[1].firstName = QStringLiteral("Veli"); }},
        {"guardian's last name", [](StudentRegistrationDraft &d) { d.guardians[1].lastName = QStringLiteral("Kara"); }},
        {"guardian's tc", [](StudentRegistrationDraft &d) { d.guardians[1].tc = QStringLiteral("33333333333"); }},
        {"guardian's e-mail",
         [](StudentRegistrationDraft &d) { d.guardians[1].email = QStringLiteral("ali@example.com"); }},
        {"guardian's work phone",
         [](StudentRegistrationDraft &d) { d.guardians[1].businessPhone = QStringLiteral("+902161112233"); }},
        {"guardian's work address",
         [](StudentRegistrationDraft &d) { d.guardians[1].businessAddress = QStringLiteral("Kadıköy"); }},
    };
    for (const auto &[name, change] : fields) {
        // The start of the name chooses the expected event, so a new guardian field must have a
        // name that begins with "guardian".
        const bool ofGuardian = QByteArray(name).startsWith("guardian");
        cases.push_back({name, change, {ofGuardian ? guardian : student}});
    }
    // The cases share one database and run as a chain, each starting from what the one before it
    // saved. Their order matters when a new case changes a field that another one uses.
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        // Events of earlier cases stay in the outbox, so their number is noted here and that many
        // are cut from the front of the list below.
        const size_t before = events(*database).size();
        StudentRegistrationDraft draft = shown;
        tc.change(draft);
        await(database->saveStudentIdentityAndFamily(id, draft));
        std::vector<QString> queued = eventTypes(*database);
        queued.erase(queued.begin(), queued.begin() + qsizetype(before));
        // Comparing the whole list also proves that the untouched records queued nothing.
        EXPECT_EQ(queued, tc.queued);
        if (!tc.queued.empty() && tc.queued[0] == QLatin1String("guardian.updated"))
            EXPECT_EQ(events(*database).back().aggregateId, father);
        // The saved draft becomes the next starting point. Without this the next case would also
        // undo the previous change and queue an event for it.
        shown = draft;
    }
}

// The student and the guardians are saved in one transaction, so an error in the last part takes
// back the new name as well.
TEST(StudentEditSave, AFailingGuardianRollsEverythingBack)
{
    auto database = memoryDatabase();
    const QString id = insertStudent(*database, kBranchA, QStringLiteral("Can"), QStringLiteral("Arslan"));
    insertGuardianRow(*database, id, QStringLiteral("Ayşe"));
    const db::Student before = studentRow(*database, id);
    const auto counts = rowCounts(*database);

    StudentRegistrationDraft draft;
    draft.firstName = QStringLiteral("Yeni");
    draft.lastName = QStringLiteral("Ad");
    draft.registrationDate = utcNoon(2025, 9, 1);
    // The relation uncle is not an accepted one. The rest of the draft is valid, so the failure
    // comes from this guardian alone.
    GuardianDraft bad = guardianDraft(std::nullopt, QStringLiteral("Veli"), QStringLiteral("uncle"));
    draft.guardians << bad;
    EXPECT_EQ(errorOf(database->saveStudentIdentityAndFamily(id, draft)), QStringLiteral("Geçersiz yakınlık türü."));
    EXPECT_EQ(studentRow(*database, id), before);
    // Ayşe is missing from the draft and would be deleted by a successful save. The unchanged
    // counts show that no event for her, or for the student, stays in the outbox.
    EXPECT_EQ(rowCounts(*database), counts);
}

// Watches opened before anyone signs in must follow each change of user by themselves, without
// being opened again.
TEST(StudentWatches, FollowTheActorsBranches)
{
    QTemporaryDir dir;
    auto database = fileDatabase(dir);
    seedBranches(*database);
    // Inserted in an order other than the expected one, so the sorted list below cannot come from
    // the order of insertion.
    insertStudent(*database, kBranchB, QStringLiteral("Zeki"), QStringLiteral("Ak"));
    const QString ali = insertStudent(*database, kBranchB, QStringLiteral("Ali"), QStringLiteral("Veli"));
    insertStudent(*database, kBranchB, QStringLiteral("Ali"), QStringLiteral("Can"));
    insertStudent(*database, kBranchB, QStringLiteral("Pasif"), QStringLiteral("Öğrenci"), std::nullopt, std::nullopt,
                  false);
    insertStudent(*database, kBranchC, QStringLiteral("Cem"), QStringLiteral("Şube C"));

    // Without a signed-in user a watch delivers an empty result and not an error.
    Watch<std::vector<db::Student>> list(database->watchStudents(kBranchB));
    Watch<std::optional<db::Student>> one(database->watchStudent(ali));
    EXPECT_TRUE(list.first().empty());
    EXPECT_FALSE(one.first().has_value());

    // All rights on branch C do not open a list of branch B.
    signIn(*database, kStaff, kRoleStaff, {kBranchC}, kAllRights);
    EXPECT_TRUE(list.until([](const auto &v) { return v.empty(); }));

    // A superadmin needs neither branches nor rights in the lists. The stored students did not
    // change, so the new user alone has to refresh both watches.
    signIn(*database, kAdmin, kRoleSuperadmin, {}, {});
    // Branch B holds four students; the inactive one is left out, which gives 3. The student of
    // branch C must not appear either.
    ASSERT_TRUE(list.until([](const auto &v) { return v.size() == 3; }));
    QStringList names;
    for (const auto &s : list.value())
        names << s.firstName + QLatin1Char(' ') + s.lastName;
    // Sorted by first name, then by last name: the two called Ali are placed by Can and Veli.
    EXPECT_EQ(names, (QStringList{QStringLiteral("Ali Can"), QStringLiteral("Ali Veli"), QStringLiteral("Zeki Ak")}));
    EXPECT_TRUE(one.until([&](const auto &v) { return v && v->id == ali; }));

    // One delete must reach both watches: the list shrinks from 3 to 2, and the single student
    // becomes empty.
    await(database->deleteStudent(ali));
    EXPECT_TRUE(list.until([](const auto &v) { return v.size() == 2; }));
    EXPECT_TRUE(one.until([](const auto &v) { return !v.has_value(); }));
}

// Either student_create or student_edit is enough, but only on a branch of the user and only for
// kinds of entry that belong to a student.
TEST(StudentReference, InlineCreationNeedsAStudentRightAndTheBranch)
{
    QTemporaryDir dir;
    auto database = fileDatabase(dir);
    seedBranches(*database);
    struct Case {
        QString type;
        QStringList rights;
        QString branch;
        bool expected;
    };
    // The cases after the first two each miss one condition: a right that is not about students, a
    // branch that is not the user's, and a type, service, that even all rights do not open.
    const std::vector<Case> cases{
        {QStringLiteral("school"), {QStringLiteral("student_create")}, kBranchB, true},
        {QStringLiteral("profession"), {QStringLiteral("student_edit")}, kBranchB, true},
        {QStringLiteral("school"), {QStringLiteral("manage_records")}, kBranchB, false},
        {QStringLiteral("school"), {QStringLiteral("student_create")}, kBranchC, false},
        {QStringLiteral("service"), kAllRights, kBranchB, false},
    };
    // Asked before any sign-in: without a user the answer is no, not an error.
    EXPECT_FALSE(database->canCreateStudentReference(QStringLiteral("school"), kBranchB));
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.type.toStdString() + " " + tc.rights.join(',').toStdString());
        // Signing in again replaces the rights of the case before, so the same database can serve
        // all the cases.
        signIn(*database, kStaff, kRoleStaff, {kBranchB}, tc.rights);
        EXPECT_EQ(database->canCreateStudentReference(tc.type, tc.branch), tc.expected);
    }
}
