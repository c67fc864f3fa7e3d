/*
 * Exercises saving branches, saving school, profession and service entries, and the watches that
 * list them. A test opens a database, saves through saveBranch or saveLookup, then reads rows back
 * on the worker connection and compares them with the events queued beside them. Tests about
 * rights use a database file and sign an actor in first, because the outcome depends on who is
 * signed in when the call is made. Refusals are compared by their whole message, which also fixes
 * which rule answers when several could.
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

// Without an id the save creates a branch; with one it changes that branch. The code goes in as
// typed, so the tests can see what the store does to it.
SaveBranchInput branchInput(const QString &name, const QString &code, std::optional<QString> id = std::nullopt)
{
    SaveBranchInput in;
    in.name = name;
    in.code = code;
    in.id = std::move(id);
    return in;
}

// An id turns the save into an update. The branch id is what a staff member's right is checked
// against, and when given it also appears in the event payload.
SaveLookupInput lookup(const QString &type, const QString &name, std::optional<QString> id = std::nullopt,
                       std::optional<QString> branchId = std::nullopt)
{
    SaveLookupInput in;
    in.type = type;
    in.name = name;
    in.id = std::move(id);
    in.branchId = std::move(branchId);
    return in;
}

// The result is dereferenced unchecked, so the id must belong to a stored row. The id is captured
// by copy because the lambda runs on the worker.
db::Branche branchRow(StoreDatabase &database, const QString &id)
{
    return *onWorker(database, [id](db::Connection &c) { return db::BranchesTable().findById(c, id); });
}

// A table name cannot be bound as an SQL parameter, so it is pasted in as a quoted identifier.
// There is no WHERE clause, so rows marked deleted count too.
qint64 count(StoreDatabase &database, const QString &table)
{
    return onWorker(database, [table](db::Connection &c) {
        return c.scalarInteger(QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(table));
    });
}

} // namespace

// The update is the same call with the id that the first save returned. It must give back that id,
// keep the creation time and queue an event of its own.
TEST(SaveBranch, CreatesTrimmedUpperCaseBranchesAndKeepsTheCreationTimeOnUpdate)
{
    auto database = memoryDatabase();
    // The name and phone lose only their outer blanks, while the code is also put in capitals: "
    // kd1 " is stored as "KD1".
    SaveBranchInput in = branchInput(QStringLiteral("  Kadıköy Şubesi "), QStringLiteral(" kd1 "));
    in.phone = QStringLiteral(" 0216 111 22 33 ");
    // An optional field holding nothing but blanks is stored as null, not as an empty string.
    in.address = QStringLiteral("   ");
    const QString id = await(database->saveBranch(in));
    EXPECT_TRUE(isUuidText(id));

    db::Branche row = branchRow(*database, id);
    EXPECT_EQ(row.name, QStringLiteral("Kadıköy Şubesi"));
    EXPECT_EQ(row.code, QStringLiteral("KD1"));
    EXPECT_EQ(row.phone, QStringLiteral("0216 111 22 33"));
    EXPECT_EQ(row.address, std::nullopt);
    EXPECT_TRUE(row.isActive);
    EXPECT_EQ(row.createdAt, row.updatedAt);

    auto queued = events(*database);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].aggregateType, QStringLiteral("branch"));
    EXPECT_EQ(queued[0].eventType, QStringLiteral("branch.created"));
    // Vectors are compared, so the order of the keys counts as well as their names.
    EXPECT_EQ(ownKeys(queued[0].payload),
              (std::vector<std::string>{"branch_id", "name", "code", "phone", "address", "is_active", "updated_at"}));
    EXPECT_EQ(queued[0].payload["code"], "KD1");
    EXPECT_EQ(queued[0].payload["is_active"], true);

    // Moves the creation time far into the past. Both saves may fall within the same second, and
    // then an update that wrongly renewed the creation time would go unnoticed.
    onWorker(*database, [id](db::Connection &c) {
        c.execute(QStringLiteral("UPDATE branches SET created_at = 1000 WHERE id = ?"), {id});
    });
    // KD1 is the code this branch already has, so the duplicate check has to leave out the row
    // being saved.
    SaveBranchInput update = branchInput(QStringLiteral("Kadıköy"), QStringLiteral("KD1"), id);
    update.isActive = false;
    EXPECT_EQ(await(database->saveBranch(update)), id);
    row = branchRow(*database, id);
    EXPECT_EQ(row.name, QStringLiteral("Kadıköy"));
    EXPECT_FALSE(row.isActive);
    EXPECT_EQ(row.createdAt, fromStoredSeconds(1000));
    queued = events(*database);
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[1].eventType, QStringLiteral("branch.updated"));
    EXPECT_EQ(queued[1].payload["is_active"], false);
}

TEST(SaveBranch, RefusesMissingFieldsAndCodesHeldByAnotherBranch)
{
    auto database = memoryDatabase();
    seedBranches(*database); // codes "B" and "C"
    // These rows are inserted directly because saveBranch would not produce them: one is already
    // deleted, and the other has a code in small letters, which saveBranch would have put in
    // capitals.
    onWorker(*database, [](db::Connection &c) {
        auto gone = db::BranchesCompanion::insert(QStringLiteral("branch-gone"), QStringLiteral("Kapanan"),
                                                  QStringLiteral("OLD"));
        gone.deletedAt = std::optional<QDateTime>(nowUtc());
        db::BranchesTable().insert(c, gone);
        db::BranchesTable().insert(c, db::BranchesCompanion::insert(QStringLiteral("branch-lower"),
                                                                    QStringLiteral("Küçük"), QStringLiteral("low")));
    });
    struct Case {
        const char *name;
        SaveBranchInput input;
        QString message;
    };
    // A code is compared without regard to case on either side: " b " meets the stored "B", and
    // "LOW" meets the stored "low". A deleted branch still holds its code, and giving an id does
    // not let a branch take the code of another.
    const std::vector<Case> cases{
        {"blank name", branchInput(QStringLiteral("  "), QStringLiteral("X")),
         QStringLiteral("Şube adı ve kodu zorunludur.")},
        {"blank code", branchInput(QStringLiteral("Yeni"), QStringLiteral(" ")),
         QStringLiteral("Şube adı ve kodu zorunludur.")},
        {"live branch's code in small letters", branchInput(QStringLiteral("Yeni"), QStringLiteral(" b ")),
         QStringLiteral("Bu şube kodu zaten kullanılıyor.")},
        {"another branch's code under an id", branchInput(QStringLiteral("C olarak B"), QStringLiteral("B"), kBranchC),
         QStringLiteral("Bu şube kodu zaten kullanılıyor.")},
        {"deleted branch's code", branchInput(QStringLiteral("Yeni"), QStringLiteral("old")),
         QStringLiteral("Bu şube kodu zaten kullanılıyor.")},
        {"code stored in small letters", branchInput(QStringLiteral("Yeni"), QStringLiteral("LOW")),
         QStringLiteral("Bu şube kodu zaten kullanılıyor.")},
    };
    // The counts are taken once before the loop, so one comparison after it covers all the
    // refusals. The outbox table is among those counted, so a stray event would show up as well.
    const auto counts = rowCounts(*database);
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        EXPECT_EQ(errorOf(database->saveBranch(tc.input)), tc.message);
    }
    EXPECT_EQ(rowCounts(*database), counts);

    // The branch itself under its own id keeps its code.
    EXPECT_EQ(await(database->saveBranch(branchInput(QStringLiteral("Şube B2"), QStringLiteral("b"), kBranchB))),
              kBranchB);
    EXPECT_EQ(branchRow(*database, kBranchB).name, QStringLiteral("Şube B2"));
}

// The two messages tell two refusals apart: one for a user who lacks the right, the other for a
// user who has the right but not for this branch.
TEST(SaveBranch, ChangesNeedManageRecordsOnTheBranchAndCreationASuperadmin)
{
    QTemporaryDir dir;
    auto database = fileDatabase(dir);
    seedBranches(*database);
    signIn(*database, kStaff, kRoleStaff, {kBranchB}, {QStringLiteral("student_edit")});
    EXPECT_EQ(errorOf(database->saveBranch(branchInput(QStringLiteral("B"), QStringLiteral("B"), kBranchB))),
              QStringLiteral("Bu işlem için yetkiniz yok."));
    // With manage_records the first check passes. Creating a branch is still refused, since a new
    // branch is not among those assigned to the user, and so is changing branch C.
    signIn(*database, kStaff, kRoleStaff, {kBranchB}, {QStringLiteral("manage_records")});
    EXPECT_EQ(errorOf(database->saveBranch(branchInput(QStringLiteral("Yeni"), QStringLiteral("N")))),
              QStringLiteral("Bu şube için yetkiniz yok."));
    EXPECT_EQ(errorOf(database->saveBranch(branchInput(QStringLiteral("C"), QStringLiteral("C"), kBranchC))),
              QStringLiteral("Bu şube için yetkiniz yok."));
    // Three is the number of branches after seeding, so the refusals above added nothing.
    EXPECT_EQ(count(*database, QStringLiteral("branches")), 3);
    EXPECT_TRUE(events(*database).empty());

    await(database->saveBranch(branchInput(QStringLiteral("Şube Bee"), QStringLiteral("B"), kBranchB)));
    // The superadmin is given no branches and no rights here, so the role alone must be enough to
    // create a branch.
    signIn(*database, kAdmin, kRoleSuperadmin, {}, {});
    await(database->saveBranch(branchInput(QStringLiteral("Yeni"), QStringLiteral("N"))));
    EXPECT_EQ(count(*database, QStringLiteral("branches")), 4);
    EXPECT_EQ(events(*database).size(), 2u);
}

TEST(SaveLookup, CreateFindsAnExistingNameUnderTurkishFolding)
{
    struct Case {
        QString stored;
        QString given;
        bool same;
    };
    const std::vector<Case> cases{
        {QStringLiteral("IŞIK Koleji"), QStringLiteral("ışık  koleji"), true},
        {QStringLiteral("ISIK"), QStringLiteral("ısık"), true},
        {QStringLiteral("ISIK"), QStringLiteral("isik"), false},
        {QStringLiteral("İzmir Fen Lisesi"), QStringLiteral(" izmir\tfen   LİSESİ "), true},
        {QStringLiteral("İzmir"), QStringLiteral("ızmir"), false},
        {QStringLiteral("Çağ Koleji"), QStringLiteral("ÇAĞ KOLEJİ"), true},
    };
    for (const QString type : {QStringLiteral("school"), QStringLiteral("profession"), QStringLiteral("service")}) {
        for (const Case &tc : cases) {
            SCOPED_TRACE((type + QStringLiteral(": ") + tc.stored + QStringLiteral(" / ") + tc.given).toStdString());
            // A fresh database for each pair keeps the counts below exact: one row and one event
            // if the names match, otherwise two of each.
            auto database = memoryDatabase();
            const QString first = await(database->saveLookup(lookup(type, tc.stored)));
            // Creating a name that is already there is not an error. The call returns the id of
            // the existing entry and queues no second event.
            const QString second = await(database->saveLookup(lookup(type, tc.given)));
            EXPECT_EQ(second == first, tc.same);
            // The table is named after the type with an s added, as in school and schools.
            EXPECT_EQ(count(*database, type + QStringLiteral("s")), tc.same ? 1 : 2);
            EXPECT_EQ(events(*database).size(), tc.same ? 1u : 2u);
        }
    }
}

// Only the blanks are folded in the stored name: the line break becomes one blank and the letters
// keep their case. The folding of case serves the comparison alone.
TEST(SaveLookup, WritesTheNameFoldedAndUpdatesWithoutTheDuplicateTest)
{
    auto database = memoryDatabase();
    const QString a = await(database->saveLookup(lookup(QStringLiteral("school"), QStringLiteral("  Fen \n Lisesi "))));
    const QString b = await(database->saveLookup(lookup(QStringLiteral("school"), QStringLiteral("Anadolu Lisesi"))));
    const auto schoolName = [&](const QString &id) {
        return onWorker(*database, [id](db::Connection &c) { return db::SchoolsTable().findById(c, id)->name; });
    };
    EXPECT_EQ(schoolName(a), QStringLiteral("Fen Lisesi"));

    // An old creation time makes it visible whether the update below leaves it alone.
    onWorker(*database, [a](db::Connection &c) {
        c.execute(QStringLiteral("UPDATE schools SET created_at = 1000 WHERE id = ?"), {a});
    });
    // This name equals that of the other school under folding. As a create it would return the id
    // of b; as an update it goes through, and both rows remain.
    EXPECT_EQ(await(database->saveLookup(lookup(QStringLiteral("school"), QStringLiteral("anadolu lisesi"), a))), a);
    EXPECT_EQ(schoolName(a), QStringLiteral("anadolu lisesi"));
    EXPECT_EQ(schoolName(b), QStringLiteral("Anadolu Lisesi"));
    const auto created =
        onWorker(*database, [a](db::Connection &c) { return db::SchoolsTable().findById(c, a)->createdAt; });
    EXPECT_EQ(created, fromStoredSeconds(1000));

    const auto queued = events(*database);
    // Two creations and one update. The size is asserted first because the lines below index into
    // the vector.
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(queued[0].eventType, QStringLiteral("school.created"));
    EXPECT_EQ(queued[2].eventType, QStringLiteral("school.updated"));
    EXPECT_EQ(ownKeys(queued[2].payload), (std::vector<std::string>{"school_id", "name", "updated_at"}));
}

TEST(SaveLookup, RefusesBadNamesAndTypes)
{
    auto database = memoryDatabase();
    // This is 94 + 3 + 95 = 192 characters as typed, but the three blanks fold into one, leaving
    // 94 + 1 + 95 = 190. The limit applies to the folded name, so this one is accepted at the end
    // of the test and one more letter is refused.
    const QString at190 = QString(94, QLatin1Char('a')) + QStringLiteral("   ") + QString(95, QLatin1Char('b'));
    struct Case {
        SaveLookupInput input;
        QString message;
    };
    // A type outside the three lists is refused for a create and also for an update, as the last
    // case with an id shows.
    const std::vector<Case> cases{
        {lookup(QStringLiteral("school"), QStringLiteral(" \t ")), QStringLiteral("Ad alanı zorunludur.")},
        {lookup(QStringLiteral("school"), at190 + QLatin1Char('c')),
         QStringLiteral("Ad en fazla 190 karakter olmalıdır.")},
        {lookup(QStringLiteral("branch"), QStringLiteral("Şube")), QStringLiteral("Geçersiz kayıt türü.")},
        {lookup(QStringLiteral("course"), QStringLiteral("Kurs"), QStringLiteral("id-1")),
         QStringLiteral("Geçersiz kayıt türü.")},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.input.name.left(20).toStdString());
        EXPECT_EQ(errorOf(database->saveLookup(tc.input)), tc.message);
    }
    // The name and type are valid here, so only the zero in the policy can cause the refusal. The
    // test asks for some error and leaves the wording open.
    SaveLookupInput badPolicy = lookup(QStringLiteral("service"), QStringLiteral("YKS"));
    badPolicy.educationPolicy = EducationPolicy(0, 8, 2, QStringLiteral("monthly"));
    EXPECT_FALSE(errorOf(database->saveLookup(badPolicy)).isEmpty());
    EXPECT_TRUE(events(*database).empty());

    await(database->saveLookup(lookup(QStringLiteral("profession"), at190)));
    EXPECT_EQ(count(*database, QStringLiteral("professions")), 1);
}

// A save without a policy means no change to it, not a reset, so renaming a service must not lose
// its settings.
TEST(SaveLookup, ServiceUpdateKeepsItsStoredPolicy)
{
    auto database = memoryDatabase();
    SaveLookupInput create = lookup(QStringLiteral("service"), QStringLiteral("YKS"));
    const EducationPolicy policy(4, 10, 3, QStringLiteral("days"));
    create.educationPolicy = policy;
    const QString id = await(database->saveLookup(create));
    await(database->saveLookup(lookup(QStringLiteral("service"), QStringLiteral("YKS Hazırlık"), id)));
    const QString plain = await(database->saveLookup(lookup(QStringLiteral("service"), QStringLiteral("LGS"))));

    const auto stored = onWorker(*database, [id](db::Connection &c) { return db::ServicesTable().findById(c, id); });
    EXPECT_EQ(stored->name, QStringLiteral("YKS Hazırlık"));
    // The column holds the encoded text of the policy, while the event below carries it as a JSON
    // object.
    EXPECT_EQ(stored->educationPolicy, policy.encode());
    const auto queued = events(*database);
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(ownKeys(queued[1].payload),
              (std::vector<std::string>{"service_id", "name", "education_policy", "updated_at"}));
    EXPECT_EQ(queued[1].payload["education_policy"], policy.toJson());
    // Without a stored policy the event carries the default one.
    EXPECT_EQ(queued[2].aggregateId, plain);
    EXPECT_EQ(queued[2].payload["education_policy"], EducationPolicy().toJson());
}

// A student right lets staff add a school while working in their own branch. It does not let them
// add a service or rename an entry; those need manage_records.
TEST(SaveLookup, InlineCreationNeedsAStudentRightAndChangesNeedManageRecords)
{
    QTemporaryDir dir;
    auto database = fileDatabase(dir);
    seedBranches(*database);
    signIn(*database, kStaff, kRoleStaff, {kBranchB}, {QStringLiteral("student_edit")});
    // The right comes first, before the name is looked at.
    EXPECT_EQ(errorOf(database->saveLookup(lookup(QStringLiteral("service"), QString(), std::nullopt, kBranchB))),
              QStringLiteral("Bu işlem için yetkiniz yok."));
    // Without a branch id there is no branch to check the right against, so the save is refused
    // although the user holds the student right.
    EXPECT_EQ(errorOf(database->saveLookup(lookup(QStringLiteral("school"), QStringLiteral("Fen Lisesi")))),
              QStringLiteral("Bu şube için yetkiniz yok."));
    const QString id = await(
        database->saveLookup(lookup(QStringLiteral("school"), QStringLiteral("Fen Lisesi"), std::nullopt, kBranchB)));
    const auto queued = events(*database);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(ownKeys(queued[0].payload), (std::vector<std::string>{"school_id", "branch_id", "name", "updated_at"}));
    EXPECT_EQ(errorOf(database->saveLookup(lookup(QStringLiteral("school"), QStringLiteral("Fen"), id, kBranchB))),
              QStringLiteral("Bu işlem için yetkiniz yok."));

    // The rename refused just above is repeated unchanged, so the new right is the only
    // difference.
    signIn(*database, kStaff, kRoleStaff, {kBranchB}, {QStringLiteral("manage_records")});
    await(database->saveLookup(lookup(QStringLiteral("school"), QStringLiteral("Fen"), id, kBranchB)));
    EXPECT_EQ(events(*database).size(), 2u);
}

TEST(ReferenceWatches, BranchesFollowTheActorAndLookupsNeedNoRight)
{
    QTemporaryDir dir;
    auto database = fileDatabase(dir);
    seedBranches(*database);
    // Sets up what the watches must tell apart: an inactive branch, a deleted branch, a deleted
    // service, and two schools inserted against alphabetical order so that sorting shows.
    onWorker(*database, [](db::Connection &c) {
        c.execute(QStringLiteral("UPDATE branches SET is_active = 0 WHERE id = ?"), {kBranchB});
        auto gone = db::BranchesCompanion::insert(QStringLiteral("branch-gone"), QStringLiteral("Arşiv"),
                                                  QStringLiteral("OLD"));
        gone.deletedAt = std::optional<QDateTime>(nowUtc());
        db::BranchesTable().insert(c, gone);
        for (const char *name : {"Zeytin", "Akasya"})
            db::SchoolsTable().insert(c, db::SchoolsCompanion::insert(newUuid(), QString::fromUtf8(name)));
        db::ProfessionsTable().insert(c, db::ProfessionsCompanion::insert(newUuid(), QStringLiteral("Mühendis")));
        auto deletedService = db::ServicesCompanion::insert(newUuid(), QStringLiteral("Eski Kurs"));
        deletedService.deletedAt = std::optional<QDateTime>(nowUtc());
        db::ServicesTable().insert(c, deletedService);
        db::ServicesTable().insert(c, db::ServicesCompanion::insert(newUuid(), QStringLiteral("YKS")));
    });
    const auto names = [](const auto &rows) {
        QStringList out;
        for (const auto &row : rows)
            out << row.name;
        return out;
    };

    // The watches are opened before anyone signs in. The branch watch must therefore begin empty
    // and follow the later sign-ins, while the others deliver their rows at once.
    Watch<std::vector<db::Branche>> branches(database->watchBranches());
    Watch<std::vector<db::School>> schools(database->watchSchools());
    Watch<std::vector<db::Profession>> professions(database->watchProfessions());
    Watch<std::vector<db::Service>> services(database->watchServices());
    // With true, deleted services are listed too, so this watch shows two rows where the one above
    // shows one.
    Watch<std::vector<db::Service>> allServices(database->watchServices(true));
    EXPECT_TRUE(branches.first().empty());
    EXPECT_EQ(names(schools.first()), (QStringList{QStringLiteral("Akasya"), QStringLiteral("Zeytin")}));
    EXPECT_EQ(names(professions.first()), QStringList{QStringLiteral("Mühendis")});
    EXPECT_EQ(names(services.first()), QStringList{QStringLiteral("YKS")});
    EXPECT_EQ(names(allServices.first()), (QStringList{QStringLiteral("Eski Kurs"), QStringLiteral("YKS")}));

    // The user is assigned the deleted branch as well, so a single row proves that deletion hides
    // a branch even from its own staff.
    signIn(*database, kStaff, kRoleStaff, {kBranchB, QStringLiteral("branch-gone")}, {});
    ASSERT_TRUE(branches.until([](const auto &rows) { return rows.size() == 1; }));
    EXPECT_EQ(branches.value()[0].id, kBranchB); // inactive, still listed

    signIn(*database, kAdmin, kRoleSuperadmin, {}, {});
    // The superadmin also gets the inactive branch but not the deleted one: three of the four
    // rows.
    ASSERT_TRUE(branches.until([](const auto &rows) { return rows.size() == 3; }));
    EXPECT_EQ(names(branches.value()),
              (QStringList{QStringLiteral("Vexa Merkez"), QStringLiteral("Şube B"), QStringLiteral("Şube C")}));

    // The open watch has to deliver a new list after this write, without being opened again.
    await(database->saveLookup(lookup(QStringLiteral("school"), QStringLiteral("Bahçe"))));
    EXPECT_TRUE(schools.until([](const auto &rows) { return rows.size() == 3; }));
}
