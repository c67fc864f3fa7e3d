/*
 * Checks saving, deleting and watching guardians against a real database. Refused saves must
 * return their exact sentence and leave a whole-table snapshot unchanged; accepted ones are
 * checked through the stored row, the sequence of queued events and a golden text of their
 * payloads. The watch test changes the signed-in user while two queries are running and expects
 * their contents to follow. Each test builds its own database, so none depends on another having
 * run.
 */
#include "store_fixture_enrol.h"

#include "core/support/errors.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kav;
using namespace kav::test;
using namespace kav::test::enrol;

namespace {

SaveGuardianInput guardianInput(const QString &studentId, const QString &relation = QStringLiteral("mother"))
{
    // No id is set, so saving this input creates a new guardian; a test that wants an update fills
    // in the id itself. The remaining fields keep their defaults.
    SaveGuardianInput in;
    in.studentId = studentId;
    in.relation = relation;
    in.status = QStringLiteral("active");
    in.firstName = QStringLiteral("Ayşe");
    in.lastName = QStringLiteral("Kaya");
    return in;
}

void addProfession(EnrolDatabase &database, const QString &id)
{
    onWorker(database, [id](db::Connection &c) {
        db::ProfessionsTable().insert(c, db::ProfessionsCompanion::insert(id, QStringLiteral("Öğretmen")));
    });
}

} // namespace

TEST(SaveGuardian, RefusesInvalidInputWithItsSentenceAndWritesNothing)
{
    auto database = memoryDb();
    const QString student = newStudent(*database);
    const QString other = newStudent(*database);
    // Still marked active but deleted, so the refusal below can only come from the deletion time.
    const QString deletedStudent = newStudent(*database, {kBranchA, true, true});
    const QString stored = await(database->saveGuardian(guardianInput(student)));
    const QString removed = await(database->saveGuardian(guardianInput(student, QStringLiteral("father"))));
    await(database->deleteGuardian(removed));

    const QString moved = QStringLiteral("Veli başka öğrenciye taşınamaz; silinmiş kayıt önce geri yüklenmelidir.");
    struct Case {
        const char *name;
        // Inputs are functions, called only when their case runs. They capture by reference, so
        // the ids they use must stay alive until the loop ends.
        std::function<SaveGuardianInput()> input;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"an unknown relation",
         [&] {
             auto in = guardianInput(student, QStringLiteral("uncle"));
             return in;
         },
         QStringLiteral("Geçersiz yakınlık türü.")},
        {"an unknown status",
         [&] {
             auto in = guardianInput(student);
             in.status = QStringLiteral("away");
             return in;
         },
         QStringLiteral("Geçersiz aile durumu.")},
        {"the relation is checked first",
         [&] {
             // Relation, status and first name are all invalid here. Expecting the relation's
             // sentence pins down which check comes first.
             auto in = guardianInput(student, QString());
             in.status = QString();
             in.firstName.clear();
             return in;
         },
         QStringLiteral("Geçersiz yakınlık türü.")},
        {"an active guardian without a first name",
         [&] {
             auto in = guardianInput(student);
             // Blanks alone count as no name, so the check has to work on the trimmed text.
             in.firstName = QStringLiteral("  ");
             return in;
         },
         QStringLiteral("Veli adı boş olamaz.")},
        {"a deleted student", [&] { return guardianInput(deletedStudent); }, QStringLiteral("Öğrenci bulunamadı.")},
        {"an unknown student", [&] { return guardianInput(newUuid()); }, QStringLiteral("Öğrenci bulunamadı.")},
        {"a guardian moved to another student",
         [&] {
             auto in = guardianInput(other);
             in.id = stored;
             return in;
         },
         moved},
        {"a deleted guardian",
         [&] {
             // Student and relation are valid, so only the deletion stands in the way; the
             // expected sentence is the same as for a guardian moved to another student.
             auto in = guardianInput(student);
             in.id = removed;
             return in;
         },
         moved},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        // Taken afresh for each case, so a stray write is reported under the case that caused it.
        const auto before = snapshot(*database);
        EXPECT_EQ(errorOf(database->saveGuardian(tc.input())), tc.expected);
        EXPECT_EQ(snapshot(*database), before);
    }

    // A guardian id without a row, deleted or not.
    const auto before = snapshot(*database);
    EXPECT_EQ(errorOf(database->deleteGuardian(newUuid())), QStringLiteral("Veli bulunamadı."));
    EXPECT_EQ(snapshot(*database), before);
}

TEST(SaveGuardian, WritesTheRowAndItsEventsAndKeepsTheCreationTime)
{
    auto database = memoryDb();
    addProfession(*database, QStringLiteral("prof-1"));
    const QString student = newStudent(*database);
    // Read before the first save, so that every time stamp of the run falls between this instant
    // and the one taken before rendering.
    const QDateTime started = nowUtc();

    auto in = guardianInput(student);
    in.firstName = QStringLiteral("  Ayşe ");
    in.lastName = QStringLiteral(" Kaya ");
    in.tc = QStringLiteral(" 12345678901 ");
    in.phone = QStringLiteral(" 0532 111 22 33 ");
    in.email = QStringLiteral(" Ayse.Kaya@Example.COM ");
    // An optional field holding only blanks must be stored as NULL, not as an empty string.
    in.businessPhone = QStringLiteral("   ");
    in.businessAddress = QStringLiteral(" Kızılay ");
    in.professionId = QStringLiteral("prof-1");
    const QString id = await(database->saveGuardian(in));
    const auto created = *rowById<db::Guardian>(*database, id);
    EXPECT_TRUE(isUuidText(id));
    EXPECT_EQ(created.firstName, std::optional<QString>(QStringLiteral("Ayşe")));
    EXPECT_EQ(created.fullName, QStringLiteral("Ayşe Kaya"));
    EXPECT_EQ(created.email, std::optional<QString>(QStringLiteral("Ayse.Kaya@Example.COM")))
        << "a later save keeps the letter case";
    EXPECT_EQ(created.businessPhone, std::nullopt);
    // The input never sets an area code, so this value comes from a default.
    EXPECT_EQ(created.phoneAreaCode, QStringLiteral("+90"));
    EXPECT_EQ(created.occupation, std::nullopt);

    // The same guardian later: deceased, without a first name; created_at stays.
    onWorker(*database, [&](db::Connection &c) {
        // Moves the creation time back by one minute. Times are stored in whole seconds, so
        // without this a save that wrongly renewed created_at within the same second would go
        // unnoticed. It also puts the creation time before the window, apart from the run's own
        // stamps.
        c.execute(QStringLiteral("UPDATE guardians SET created_at = created_at - 60 WHERE id = ?"), {id});
    });
    const auto aged = *rowById<db::Guardian>(*database, id);
    auto later = guardianInput(student);
    later.id = id;
    // Only an active guardian needs a first name; with this status the blank one is accepted, and
    // the full name becomes "Kaya" without a leading space.
    later.status = QStringLiteral("deceased");
    later.firstName = QStringLiteral("   ");
    later.lastName = QStringLiteral(" Kaya ");
    EXPECT_EQ(await(database->saveGuardian(later)), id);
    const auto updated = *rowById<db::Guardian>(*database, id);
    EXPECT_EQ(updated.fullName, QStringLiteral("Kaya"));
    EXPECT_EQ(updated.createdAt, aged.createdAt);
    // A save replaces the whole record: phone and profession were set by the first save, are
    // absent from this input, and so end up as NULL.
    EXPECT_EQ(updated.phone, std::nullopt);
    EXPECT_EQ(updated.professionId, std::nullopt);

    // A second guardian of the same relation is allowed; a given id without a row creates it.
    const QString given = newUuid();
    auto second = guardianInput(student);
    second.id = given;
    EXPECT_EQ(await(database->saveGuardian(second)), given);

    await(database->deleteGuardian(id));
    // Deletion only marks the row, which is why it can still be read by its id afterwards.
    const auto firstDelete = rowById<db::Guardian>(*database, id)->deletedAt;
    ASSERT_TRUE(firstDelete.has_value());
    await(database->deleteGuardian(id)); // deleting again queues the event again
    EXPECT_EQ(eventTypes(*database),
              QStringList({QStringLiteral("guardian.created"), QStringLiteral("guardian.updated"),
                           QStringLiteral("guardian.created"), QStringLiteral("guardian.deleted"),
                           QStringLiteral("guardian.deleted")}));

    EventText text;
    text.window(started, nowUtc());
    text.name(id, QStringLiteral("<guardian>"));
    text.name(given, QStringLiteral("<second>"));
    text.name(student, QStringLiteral("<student>"));
    // This instant lies outside the window because of the minute subtracted above, so it needs a
    // name of its own; otherwise the golden comparison would meet a different time on each run.
    text.name(isoUtc(aged.createdAt), QStringLiteral("<created-earlier>"));
    auto events = outbox(*database);
    // The end of the range is exclusive, so indexes 2 and 3 go: the creation of the second
    // guardian and the first deletion. What remains to be compared is the creation, the update and
    // the repeated deletion of the first guardian.
    events.erase(events.begin() + 2, events.begin() + 4);
    EXPECT_EQ(text.render(events), golden(QStringLiteral("payloads/guardian_events.txt")));
}

TEST(GuardianWatches, FollowVisibilityAndBranchRights)
{
    // Declared before the database so that it is destroyed after it; the files are released before
    // their directory is removed.
    QTemporaryDir dir;
    auto database = fileDb(dir);
    addBranchB(*database);
    signInAs(*database, QStringLiteral("admin-1"), kRoleSuperadmin, {}, {});
    const QString student = newStudent(*database);
    // An inactive student of the same branch. The guardian saved for this student below must not
    // show up in the branch list, which is expected to hold exactly three.
    const QString archived = newStudent(*database, {kBranchA, false, false});
    const QString mother = await(database->saveGuardian(guardianInput(student, QStringLiteral("mother"))));
    auto fatherIn = guardianInput(student, QStringLiteral("father"));
    fatherIn.firstName = QStringLiteral("Ali");
    const QString father = await(database->saveGuardian(fatherIn));
    auto otherIn = guardianInput(student, QStringLiteral("guardian"));
    otherIn.firstName = QStringLiteral("Zehra");
    const QString other = await(database->saveGuardian(otherIn));
    const QString removed = await(database->saveGuardian(guardianInput(student, QStringLiteral("guardian"))));
    await(database->deleteGuardian(removed));
    await(database->saveGuardian(guardianInput(archived)));

    auto ids = [](const std::shared_ptr<const std::vector<db::Guardian>> &rows) {
        QStringList out;
        // A query that has delivered nothing yet also gives an empty list here, so a test for
        // emptiness must check hasValue() as well.
        if (rows)
            for (const auto &r : *rows)
                out << r.id;
        return out;
    };
    auto *ofStudent = database->watchGuardians(student, database.get());
    auto *ofBranch = database->watchAllGuardians(kBranchA, database.get());
    ofStudent->start();
    ofBranch->start();
    ASSERT_TRUE(waitUntil([&] {
        return ids(ofStudent->value()) == QStringList({father, other, mother});
    })) << "by relation: father, guardian, mother";
    ASSERT_TRUE(waitUntil([&] {
        return ids(ofBranch->value()) == QStringList({father, mother, other});
    })) << "by first name: Ali, Ayşe, Zehra";

    // No row changes here; the new sign-in alone must empty both lists, because this user has
    // rights only in branch B while the student belongs to branch A.
    signInAs(*database, QStringLiteral("staff-1"), kRoleStaff, {kBranchB}, {kEdit});
    ASSERT_TRUE(waitUntil([&] {
        return ofBranch->hasValue() && ids(ofBranch->value()).isEmpty() && ofStudent->hasValue() &&
               ids(ofStudent->value()).isEmpty();
    }));
    // Same user and permission, but now with branch A: all three guardians must return to both
    // running queries without a restart.
    signInAs(*database, QStringLiteral("staff-1"), kRoleStaff, {kBranchA}, {kEdit});
    ASSERT_TRUE(waitUntil([&] { return ids(ofBranch->value()).size() == 3 && ids(ofStudent->value()).size() == 3; }));
    await(database->close());
}
