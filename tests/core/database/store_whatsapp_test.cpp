/*
 * Covers the WhatsApp side of StoreDatabase: recording a sent message, merging phone numbers into
 * a student or guardian, and watching the message history. A successful write is checked twice, in
 * the stored row and in the event queued with it, while a refused call must leave both untouched.
 * Small helpers read and write the tables directly on the worker connection, which lets a test
 * choose its own send times and look at rows regardless of who is signed in. The history test
 * relies on sign-ins to change what an already open watch delivers.
 */
#include "store_fixture_trash.h"

#include "core/support/errors.h"

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;
using namespace kav::test::trash;

namespace {

const QString kStaff = QStringLiteral("user-staff");

// Ordering by rowid gives the order of insertion, independent of the send times.
std::vector<db::WhatsappMessageHistoryData> historyRows(StoreDatabase &database)
{
    return onWorker(database, [](db::Connection &c) {
        return db::WhatsappMessageHistoryTable().select(c, QStringLiteral("ORDER BY rowid"));
    });
}

// The guardian must exist. An empty result means that no phone is stored.
std::optional<QString> guardianPhone(StoreDatabase &database, const QString &id)
{
    return onWorker(database, [id](db::Connection &c) { return db::GuardiansTable().findById(c, id)->phone; });
}

// Bypasses recordWhatsappMessage, so the caller can pick the send time in seconds and needs no
// signed-in user. Recipient and phone are fixed because the history test does not look at them.
void insertMessage(StoreDatabase &database, const QString &studentId, const QString &text, qint64 sentAt)
{
    onWorker(database, [=](db::Connection &c) {
        auto row = db::WhatsappMessageHistoryCompanion::insert(newUuid(), studentId, QStringLiteral("student"),
                                                               QStringLiteral("905321112233"), text,
                                                               fromStoredSeconds(sentAt));
        db::WhatsappMessageHistoryTable().insert(c, row);
    });
}

// Keeps the order of the rows, so comparing two lists also checks the sorting.
QStringList texts(const std::vector<db::WhatsappMessageHistoryData> &rows)
{
    QStringList out;
    for (const auto &row : rows)
        out << row.messageContent;
    return out;
}

} // namespace

// The input is untidy on purpose. Blanks and the line break around the text are trimmed, and "0532
// 111 22 33" loses its spaces and has the leading 0 replaced by 90, giving 905321112233.
TEST(WhatsappRecord, WritesOneHistoryRowAndOneEventWithTheNormalisedPhone)
{
    QTemporaryDir dir;
    auto database = fileDatabase(dir);
    seedBranches(*database);
    const QString student = insertStudent(*database, kBranchB, QStringLiteral("Can"), QStringLiteral("Arslan"));
    signIn(*database, kStaff, kRoleStaff, {kBranchB}, {QStringLiteral("student_edit")});

    const QString id =
        await(database->recordWhatsappMessage(QStringLiteral("  Merhaba, yarın ders var.\n "),
                                              QStringLiteral("0532 111 22 33"), QStringLiteral("mother"), student));
    const auto rows = historyRows(*database);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, id);
    EXPECT_TRUE(isUuidText(id));
    EXPECT_EQ(rows[0].studentId, student);
    EXPECT_EQ(rows[0].recipientType, QStringLiteral("mother"));
    EXPECT_EQ(rows[0].phoneNumber, QStringLiteral("905321112233"));
    EXPECT_EQ(rows[0].messageContent, QStringLiteral("Merhaba, yarın ders var."));
    EXPECT_EQ(rows[0].createdByUserId, kStaff);
    // A recorded message gets one moment for both columns, and the payload repeats it below.
    EXPECT_EQ(rows[0].sentAt, rows[0].createdAt);

    const auto queued = events(*database);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].aggregateType, QStringLiteral("whatsapp_message"));
    EXPECT_EQ(queued[0].aggregateId, id);
    EXPECT_EQ(queued[0].eventType, QStringLiteral("whatsapp_message.recorded"));
    const Json &p = queued[0].payload;
    // The payload names the student's branch but not the user who sent the message; that id is
    // checked on the row alone.
    EXPECT_EQ(ownKeys(p), (std::vector<std::string>{"message_id", "student_id", "branch_id", "recipient_type",
                                                    "phone_number", "message_content", "sent_at", "created_at"}));
    EXPECT_EQ(p["phone_number"], "905321112233");
    EXPECT_EQ(p["branch_id"], toStd(kBranchB));
    EXPECT_EQ(p["message_content"], "Merhaba, yarın ders var.");
    // The row is compared in stored seconds, so both sides are converted to that unit first.
    EXPECT_EQ(payloadSeconds(p["sent_at"]), toStoredSeconds(rows[0].sentAt));
    EXPECT_EQ(p["created_at"], p["sent_at"]);
}

// Each case departs from a valid call in one point, so the expected message tells which check
// refused it.
TEST(WhatsappRecord, RefusesBadInputMissingStudentsAndMissingRights)
{
    QTemporaryDir dir;
    auto database = fileDatabase(dir);
    seedBranches(*database);
    const QString student = insertStudent(*database, kBranchB, QStringLiteral("Can"), QStringLiteral("Arslan"));
    // The final argument makes this student a deleted one, in a branch the user may access, so
    // only the deletion can cause the refusal.
    const QString deleted = insertStudent(*database, kBranchB, QStringLiteral("Eski"), QStringLiteral("Öğrenci"),
                                          std::nullopt, std::nullopt, true, true);
    const QString ok = QStringLiteral("Merhaba");
    const QString phone = QStringLiteral("+49 30 1234567");
    struct Case {
        const char *name;
        QString text;
        QString phone;
        QString recipient;
        QString student;
        QStringList rights;
        QString message;
    };
    const QStringList edit{QStringLiteral("student_edit")};
    // The two length cases show what is measured. " \n\t " has four characters but counts as
    // blank, so emptiness is judged after trimming. 19999 letters plus two blanks make 20001 and
    // are refused although the trimmed text would fit, so the upper limit applies to the text as
    // given.
    const std::vector<Case> cases{
        {"letters as phone", ok, QStringLiteral("numara"), QStringLiteral("student"), student, edit,
         QStringLiteral("Geçerli bir uluslararası telefon numarası girin.")},
        {"blank message", QStringLiteral(" \n\t "), phone, QStringLiteral("student"), student, edit,
         QStringLiteral("Mesaj 1–20.000 karakter olmalıdır.")},
        {"20001 with trailing blanks", QString(19999, QLatin1Char('a')) + QStringLiteral("  "), phone,
         QStringLiteral("student"), student, edit, QStringLiteral("Mesaj 1–20.000 karakter olmalıdır.")},
        {"unknown recipient", ok, phone, QStringLiteral("teacher"), student, edit,
         QStringLiteral("Geçersiz alıcı türü.")},
        {"deleted student", ok, phone, QStringLiteral("student"), deleted, edit, QStringLiteral("Öğrenci bulunamadı.")},
        {"without the edit right",
         ok,
         phone,
         QStringLiteral("student"),
         student,
         {QStringLiteral("student_create")},
         QStringLiteral("Bu işlem için yetkiniz yok.")},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        // Signing in again for each case swaps the rights. Only the last case lacks student_edit.
        signIn(*database, kStaff, kRoleStaff, {kBranchB}, tc.rights);
        EXPECT_EQ(errorOf(database->recordWhatsappMessage(tc.text, tc.phone, tc.recipient, tc.student)), tc.message);
    }
    EXPECT_TRUE(historyRows(*database).empty());
    EXPECT_TRUE(events(*database).empty());

    signIn(*database, kStaff, kRoleStaff, {kBranchB}, edit);
    // Exactly 20000 characters is still allowed, and "other" is a valid recipient. The foreign
    // number keeps its own country code and loses just the plus sign and the spaces.
    await(database->recordWhatsappMessage(QString(20000, QLatin1Char('a')), phone, QStringLiteral("other"), student));
    ASSERT_EQ(historyRows(*database).size(), 1u);
    EXPECT_EQ(historyRows(*database)[0].phoneNumber, QStringLiteral("49301234567"));
}

// Numbers are compared in normalised form but stored entries keep their spelling. In the first
// case 0533 444 55 66 is recognised in "+90 533 444 55 66", so only 0535 777 88 99 is appended, as
// +905357778899, and the list is rejoined with commas. The call returns the first given number
// normalised, here 905334445566, even though it was already stored.
TEST(WhatsappContactPhones, MergesNewNumbersIntoTheStudentsPhone)
{
    struct Case {
        const char *name;
        std::optional<QString> stored;
        QString given;
        std::optional<QString> expected; // none: nothing written
        QString first;
    };
    const std::vector<Case> cases{
        {"two national numbers, one again and one new", QStringLiteral("0532 111 22 33; 0533 444 55 66"),
         QStringLiteral("+90 533 444 55 66, 0535 777 88 99"),
         QStringLiteral("0532 111 22 33, 0533 444 55 66, +905357778899"), QStringLiteral("905334445566")},
        {"all present in other forms", QStringLiteral("0532 111 22 33;\n905334445566"),
         QStringLiteral("5321112233\n+90 (533) 444 55 66"), std::nullopt, QStringLiteral("905321112233")},
        {"empty field, repeated input", std::nullopt, QStringLiteral("05321112233; 0532 111 22 33 ;"),
         QStringLiteral("+905321112233"), QStringLiteral("905321112233")},
        {"entries that do not normalise stay", QStringLiteral("dahili 12"), QStringLiteral("0532 111 22 33"),
         QStringLiteral("dahili 12, +905321112233"), QStringLiteral("905321112233")},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        auto database = memoryDatabase();
        const QString student = insertStudent(*database, kBranchA, QStringLiteral("Can"), QStringLiteral("Arslan"),
                                              QStringLiteral("11111111111"), tc.stored);
        // Without a guardian id the numbers go to the student's own phone field.
        EXPECT_EQ(await(database->addWhatsappContactPhones(std::nullopt, tc.given, student)), tc.first);
        const auto queued = events(*database);
        // When nothing is new, the field keeps even its old separators and no event is queued.
        if (!tc.expected) {
            EXPECT_EQ(studentRow(*database, student).phone, tc.stored);
            EXPECT_TRUE(queued.empty());
            continue;
        }
        EXPECT_EQ(studentRow(*database, student).phone, tc.expected);
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued[0].eventType, QStringLiteral("student.updated"));
        EXPECT_EQ(queued[0].payload["phone"], toStd(*tc.expected));
        // The event also carries fields that did not change, such as tc.
        EXPECT_EQ(queued[0].payload["tc"], "11111111111");
    }
}

// A guardian is accepted only if active and linked to the given student. The father fails the
// first condition; the mother, paired with another student, fails the second. Both get the same
// message.
TEST(WhatsappContactPhones, AddsToAnActiveGuardianOnly)
{
    auto database = memoryDatabase();
    const QString student = insertStudent(*database, kBranchA, QStringLiteral("Can"), QStringLiteral("Arslan"));
    const QString mother = insertGuardianRow(*database, student, QStringLiteral("Ayşe"), QStringLiteral("active"),
                                             QStringLiteral("0532 111 22 33"));
    const QString father = insertGuardianRow(*database, student, QStringLiteral("Ali"), QStringLiteral("deceased"));
    const QString other = insertStudent(*database, kBranchA, QStringLiteral("Başka"), QStringLiteral("Öğrenci"));

    EXPECT_EQ(errorOf(database->addWhatsappContactPhones(father, QStringLiteral("05359998877"), student)),
              QStringLiteral("Aktif veli bulunamadı."));
    EXPECT_EQ(errorOf(database->addWhatsappContactPhones(mother, QStringLiteral("05359998877"), other)),
              QStringLiteral("Aktif veli bulunamadı."));
    EXPECT_TRUE(events(*database).empty());

    EXPECT_EQ(await(database->addWhatsappContactPhones(mother, QStringLiteral("05359998877"), student)),
              QStringLiteral("905359998877"));
    // The stored number stays as typed and the new one follows in its international form.
    EXPECT_EQ(guardianPhone(*database, mother), QStringLiteral("0532 111 22 33, +905359998877"));
    ASSERT_EQ(events(*database).size(), 1u);
    EXPECT_EQ(events(*database)[0].eventType, QStringLiteral("guardian.updated"));
    EXPECT_EQ(events(*database)[0].payload["phone"], "0532 111 22 33, +905359998877");
    EXPECT_EQ(events(*database)[0].payload["first_name"], "Ayşe");
}

// One bad entry refuses the whole call. The last two cases start with a valid new number, so a
// store that saved entries one at a time would leave 0532 111 22 33 behind.
TEST(WhatsappContactPhones, RefusesBadInputAndRollsBackAFailedSave)
{
    auto database = memoryDatabase();
    const QString student = insertStudent(*database, kBranchA, QStringLiteral("Can"), QStringLiteral("Arslan"));
    // Owns the number that the third case tries to give to the first student.
    insertStudent(*database, kBranchA, QStringLiteral("Ali"), QStringLiteral("Kaya"), std::nullopt,
                  QStringLiteral("0535 777 88 99"));
    struct Case {
        QString given;
        QString message;
    };
    const std::vector<Case> cases{
        {QStringLiteral(" ,;\n ; "), QStringLiteral("Telefon numarası girin.")},
        {QStringLiteral("0532 111 22 33, abc"), QStringLiteral("Geçerli bir telefon numarası girin.")},
        {QStringLiteral("0532 111 22 33, 0535 777 88 99"),
         QStringLiteral("Bu telefon numarası başka öğrenciye kayıtlıdır.")},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.given.toStdString());
        EXPECT_EQ(errorOf(database->addWhatsappContactPhones(std::nullopt, tc.given, student)), tc.message);
    }
    // Checked once after the loop: the cases share a database, so a write by any of them would
    // still show here.
    EXPECT_EQ(studentRow(*database, student).phone, std::nullopt);
    EXPECT_TRUE(events(*database).empty());
}

// Both watches are opened before a sign-in and must start empty, then follow the user, the
// deletion and the change of branch without being reopened.
TEST(WhatsappHistory, WatchesKeepToVisibleStudentsNewestFirst)
{
    QTemporaryDir dir;
    auto database = fileDatabase(dir);
    seedBranches(*database);
    const QString student = insertStudent(*database, kBranchB, QStringLiteral("Can"), QStringLiteral("Arslan"));
    const QString other = insertStudent(*database, kBranchB, QStringLiteral("Ali"), QStringLiteral("Kaya"));
    const QString elsewhere = insertStudent(*database, kBranchC, QStringLiteral("Cem"), QStringLiteral("Ak"));
    insertMessage(*database, student, QStringLiteral("eski"), 1000);
    insertMessage(*database, student, QStringLiteral("yeni"), 3000);
    // Together with the two messages above, branch B now has seven, more than the five that the
    // recent list returns.
    for (int i = 0; i < 5; ++i)
        insertMessage(*database, other, QStringLiteral("aynı saniye %1").arg(i), 2000);
    // The newest message of all, so it would head the recent list if other branches leaked into
    // it.
    insertMessage(*database, elsewhere, QStringLiteral("C şubesi"), 4000);

    Watch<std::vector<db::WhatsappMessageHistoryData>> history(database->watchWhatsappHistory(student));
    Watch<std::vector<db::WhatsappMessageHistoryData>> recent(database->watchRecentWhatsappHistory(kBranchB));
    EXPECT_TRUE(history.first().empty());
    EXPECT_TRUE(recent.first().empty());

    // The right student_delete is needed for the deletion further down; reading the history works
    // without student_edit.
    signIn(*database, kStaff, kRoleStaff, {kBranchB}, {QStringLiteral("student_delete")});
    ASSERT_TRUE(history.until([](const auto &rows) { return rows.size() == 2; }));
    EXPECT_EQ(texts(history.value()), (QStringList{QStringLiteral("yeni"), QStringLiteral("eski")}));
    ASSERT_TRUE(recent.until([](const auto &rows) { return rows.size() == 5; }));
    EXPECT_EQ(texts(recent.value()).first(), QStringLiteral("yeni"));
    EXPECT_FALSE(texts(recent.value()).contains(QStringLiteral("C şubesi")));

    // A deleted student's messages disappear from both lists.
    await(database->deleteStudent(student));
    EXPECT_TRUE(history.until([](const auto &rows) { return rows.empty(); }));
    // The list already had five rows before the deletion, so waiting for the size alone would
    // succeed at once on the old value. Checking the texts makes it wait until "yeni" is gone and
    // the fifth message of the other student has moved up.
    EXPECT_TRUE(recent.until([](const auto &rows) {
        return rows.size() == 5 && std::all_of(rows.begin(), rows.end(), [](const auto &r) {
                   return r.messageContent.startsWith(QStringLiteral("aynı"));
               });
    }));

    // The watch was opened for branch B, so it must run empty for a user of branch C instead of
    // switching to the message there.
    signIn(*database, kStaff, kRoleStaff, {kBranchC}, {});
    EXPECT_TRUE(recent.until([](const auto &rows) { return rows.empty(); }));
}
