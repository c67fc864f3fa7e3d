/*
 * Drives the student detail page and the guardian dialog as a user would, with clicks and typed
 * keys, and compares what they show with what the store holds. Tests of the page register a
 * student in a PlanWorld, open the page and wait for it to leave its loading state before they
 * look at the cards. The page follows the store by itself, so a check that depends on a write
 * polls with waitUntil instead of reading once. The last part works without the fixture: it brings
 * guardian dialogs into a known state and hands them to DialogReadingTest, which takes its cases
 * from a table.
 */
#include "core/database/schema/student_tables.h"
#include "core/widgets/contact_fields.h"
#include "core/widgets/form_text_field.h"
#include "core/widgets/snack_bar.h"
#include "features/students/enrollment_choice_card.h"
#include "features/students/enrollment_workspace.h"
#include "features/students/guardian_dialog.h"
#include "features/students/student_attendance_tab.h"
#include "features/students/student_detail_page.h"
#include "features/students/student_finance_tab.h"
#include "features/students/student_plan_edit.h"
#include "features/whatsapp/whatsapp_workspace.h"

#include "core/widgets/dialog_reading.h"
#include "students_test_env.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;
using namespace kav::test::students;

namespace {

// A draft without an id, contacts or TC, so tests that edit such a guardian start from empty
// fields. The last name is fixed, which is why the cards are expected to read "Ayşe Arslan" or
// "Mehmet Arslan".
GuardianDraft guardian(const QString &relation, const QString &first, const QString &status = QStringLiteral("active"))
{
    GuardianDraft g;
    g.relation = relation;
    g.status = status;
    g.firstName = first;
    g.lastName = QStringLiteral("Arslan");
    return g;
}

// A student with the guardians, registered as the student dialog saves one.
QString registerWith(PlanWorld &world, QList<GuardianDraft> guardians,
                     std::optional<QString> grade = QStringLiteral("Mezun"), QString firstName = QStringLiteral("Can"))
{
    // One plan goes with the student, so a finance tab shows one plan card before a test adds any.
    // Its service must already be in the world: both the fixture and guardianWorld add "service-1"
    // first.
    EnrollmentDraft plan;
    plan.months = 1;
    plan.monthlyDays = {8};
    plan.totalPriceCents = 100000;
    plan.serviceId = QStringLiteral("service-1");
    StudentRegistrationDraft draft;
    draft.branchId = kBranch;
    draft.firstName = firstName;
    draft.lastName = QStringLiteral("Arslan");
    draft.tc = QStringLiteral("11111111111");
    draft.gradeLevel = QStringLiteral("Mezun");
    draft.address = QStringLiteral("İzmir");
    draft.registrationDate = utcNoon(2025, 9, 1);
    draft.enrollments = {plan};
    draft.guardians = std::move(guardians);
    // Waits for the registration to finish, so the row exists before the update below and before a
    // caller opens the page with this id.
    const QString id = await(world.db().registerStudentFull(draft));
    // The dialog requires a grade; an older record may have none.
    if (!grade)
        onWorker(world.db(), [id](db::Connection &c) {
            // Goes around the registration and writes the row directly, because NULL is the state
            // of an older record that the draft does not produce.
            c.execute(QStringLiteral("UPDATE students SET grade_level = NULL WHERE id = ?"), {id});
        });
    return id;
}

// googletest builds a new fixture for each test, so each one has a world of its own and nothing
// stored by one test reaches another. The permissions are a constructor argument so that a derived
// fixture can run the same helpers with fewer rights.
class StudentCardTest : public ::testing::Test {
protected:
    explicit StudentCardTest(QStringList permissions = {QStringLiteral("student_create"),
                                                        QStringLiteral("student_edit"),
                                                        QStringLiteral("student_delete")})
        : world(permissions)
    {
        world.addService(QStringLiteral("service-1"), QStringLiteral("YKS"));
    }

    QString registerWith(QList<GuardianDraft> guardians, std::optional<QString> grade = QStringLiteral("Mezun"),
                         QString firstName = QStringLiteral("Can"))
    {
        // The leading :: is needed: inside the class the plain name finds this member and hides
        // the free function, which takes the world as its first argument.
        return ::registerWith(world, std::move(guardians), std::move(grade), std::move(firstName));
    }

    std::vector<db::Guardian> storedGuardians(const QString &studentId)
    {
        // Reads the table itself on the database worker, not the page, so a test can tell what was
        // stored from what is shown. Rows with deleted_at set are left out, so a guardian marked
        // as deleted counts as gone. The order is alphabetical by relation: father, guardian,
        // mother.
        return onWorker(world.db(), [studentId](db::Connection &c) {
            return db::GuardiansTable().select(
                c, QStringLiteral("WHERE student_id = ? AND deleted_at IS NULL ORDER BY relation"), {studentId});
        });
    }

    // Returns once the page has left Loading, which may be as Card or as Missing; a test that
    // needs the card checks shown() itself. The guardians may still be unread at that point, so
    // tests that use a guardian's card wait for it separately.
    StudentDetailPage *open(const QString &studentId)
    {
        showStudentDetail(world.navigator->home(), studentId);
        auto *page = qobject_cast<StudentDetailPage *>(world.navigator->topContent());
        EXPECT_NE(page, nullptr);
        // The null check inside the condition keeps a wrong top page from being dereferenced; the
        // wait then runs out and fails as an expectation.
        EXPECT_TRUE(waitUntil([&] { return page && page->shown() != StudentDetailPage::Shown::Loading; }));
        drainEvents();
        return page;
    }

    QStringList titles(StudentDetailPage *page)
    {
        QStringList result;
        for (StudentInfoCard *card : page->identityTab()->cards())
            result << card->title();
        return result;
    }

    // Gives nullptr when no dialog appears in time. The result of the wait is not looked at
    // because the pointer says the same, so a caller has to assert on it before use.
    GuardianDialog *guardianDialog()
    {
        GuardianDialog *dialog = nullptr;
        waitUntil([&] { return (dialog = world.window.findChild<GuardianDialog *>()) != nullptr; });
        return dialog;
    }

    // Answers the guardian deletion question and no other, since the title is checked too.
    // ASSERT_TRUE is possible here because the function returns void, but a failure leaves only
    // this helper and not the test that called it.
    void confirm(bool yes)
    {
        QWidget *dialog = nullptr;
        // A dialog answered before may linger until its deferred deletion.
        ASSERT_TRUE(waitUntil([&] {
            // Passes over dialogs whose route is already closed. A test that answers "no" and asks
            // again could otherwise find the first dialog and click a button that no longer
            // decides anything.
            for (QWidget *w : world.window.findChildren<QWidget *>(QStringLiteral("confirm-dialog")))
                if (!Navigator::isInClosedRoute(w))
                    dialog = w;
            return dialog != nullptr;
        }));
        EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("confirm-dialog-title"))->text(),
                  QStringLiteral("Veli kaydı silinsin mi?"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(yes ? QStringLiteral("confirm-dialog-confirm")
                                                               : QStringLiteral("confirm-dialog-cancel")),
                          Qt::LeftButton);
        drainEvents();
    }

    PlanWorld world;
};

// Registers no guardians and clears the grade, to pin down what stands in for missing data: the
// header has a sentence for the missing grade, the card a dash, and each parent a card of its own.
// The first name is in lower case and is expected back unchanged.
TEST_F(StudentCardTest, AStudentWithoutGuardiansShowsItsCardAndBothParentPlaceholders)
{
    const QString id = registerWith({}, std::nullopt, QStringLiteral("ilker"));
    StudentDetailPage *page = open(id);
    ASSERT_EQ(page->shown(), StudentDetailPage::Shown::Card);
    EXPECT_EQ(page->tabBar()->tabText(0), QStringLiteral("Öğrenci ve Aile"));
    // The four tabs in their order, whichever was added first.
    ASSERT_EQ(page->tabBar()->count(), 4);
    EXPECT_EQ(page->tabBar()->tabText(1), QStringLiteral("Eğitim ve Ödemeler"));
    EXPECT_EQ(page->tabBar()->tabText(2), QStringLiteral("Yoklama Takvimi"));
    // With four tabs this is index 3. The tab is reached by a real click in the middle of its
    // rectangle, while the way back below uses selectTab, so both ways of changing tabs are used.
    const int last = page->tabBar()->count() - 1;
    EXPECT_EQ(page->tabBar()->tabText(last), QStringLiteral("WhatsApp"));
    QTest::mouseClick(page->tabBar(), Qt::LeftButton, {}, page->tabBar()->tabRect(last).center());
    drainEvents();
    auto *pages = page->findChild<QStackedWidget *>(QStringLiteral("student-detail-tab-pages"));
    ASSERT_NE(pages, nullptr);
    // The page's object name ends in the student's id, so this also shows that the tab was made
    // for the student that is open.
    EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("student-whatsapp-") + id);
    EXPECT_TRUE(saveScreenshot(world.window, QStringLiteral("student_detail_whatsapp")));
    page->selectTab(0);
    drainEvents();
    EXPECT_EQ(titles(page), (QStringList{QStringLiteral("Öğrenci Bilgileri"), QStringLiteral("Baba Bilgileri"),
                                         QStringLiteral("Anne Bilgileri")}));
    StudentIdentityTab *tab = page->identityTab();
    EXPECT_EQ(tab->nameLabel()->text(), QStringLiteral("ilker Arslan"));
    EXPECT_EQ(tab->gradeLabel()->text(), QStringLiteral("Sınıf bilgisi yok"));
    const QList<StudentInfoCard *> cards = tab->cards();
    EXPECT_EQ(cards[0]->value(QStringLiteral("Sınıf")), QStringLiteral("-"));
    EXPECT_EQ(cards[0]->value(QStringLiteral("Okul")), QStringLiteral("-"));
    EXPECT_EQ(cards[0]->value(QStringLiteral("Kayıt Tarihi")), QStringLiteral("01.09.2025"));
    EXPECT_EQ(cards[0]->value(QStringLiteral("Adres")), QStringLiteral("İzmir"));
    // Indexes 1 and 2 are the father's and the mother's places. A place has one entry, "Durum",
    // and no delete button; other tests rely on that missing button to tell a place from a stored
    // guardian.
    for (int i : {1, 2}) {
        EXPECT_EQ(cards[i]->entries().size(), 1);
        EXPECT_EQ(cards[i]->value(QStringLiteral("Durum")), QStringLiteral("Bilgi eklenmemiş"));
        EXPECT_EQ(cards[i]->deleteButton(), nullptr);
    }
    // The same card is laid out at a wide and at a narrow width. Events are drained after each
    // resize so that the layout has settled before the picture is taken; only the saving of the
    // picture is checked.
    world.window.resize(1100, 760);
    drainEvents();
    EXPECT_TRUE(saveScreenshot(world.window, QStringLiteral("student_detail_identity_wide")));
    world.window.resize(460, 760);
    drainEvents();
    EXPECT_TRUE(saveScreenshot(world.window, QStringLiteral("student_detail_identity_narrow")));
}

// The mother is registered first, yet the other guardian's card is expected before hers. The
// father was not registered, so his place comes after the stored guardians, although with no
// guardians at all it stands directly after the student.
TEST_F(StudentCardTest, GuardiansShowInTheStreamsOrderWithStatusAndProfession)
{
    GuardianDraft mother = guardian(QStringLiteral("mother"), QStringLiteral("Ayşe"), QStringLiteral("deceased"));
    GuardianDraft other = guardian(QStringLiteral("guardian"), QStringLiteral("Ali"), QStringLiteral("missing"));
    const QString id = registerWith({mother, other});
    // A guardian without a known profession falls back to the typed occupation.
    onWorker(world.db(), [id](db::Connection &c) {
        // Written before the page is opened, so the first read already has it. Both columns are
        // set: the typed text is shown only while no profession is linked.
        c.execute(QStringLiteral("UPDATE guardians SET occupation = 'Mimar', profession_id = NULL "
                                 "WHERE student_id = ? AND relation = 'guardian'"),
                  {id});
    });
    StudentDetailPage *page = open(id);
    // The count tells that the guardians have arrived: without them there are three cards, the
    // student and two places. With them there are four: the student, the two stored guardians and
    // the father's place.
    EXPECT_TRUE(waitUntil([&] { return titles(page).size() == 4; }));
    EXPECT_EQ(titles(page), (QStringList{QStringLiteral("Öğrenci Bilgileri"), QStringLiteral("Veli Bilgileri"),
                                         QStringLiteral("Anne Bilgileri"), QStringLiteral("Baba Bilgileri")}));
    const QList<StudentInfoCard *> cards = page->identityTab()->cards();
    EXPECT_EQ(cards[1]->value(QStringLiteral("Durum")), QStringLiteral("Bilgi yok"));
    EXPECT_EQ(cards[1]->value(QStringLiteral("Meslek")), QStringLiteral("Mimar"));
    EXPECT_EQ(cards[2]->value(QStringLiteral("Durum")), QStringLiteral("Vefat"));
    EXPECT_EQ(cards[2]->value(QStringLiteral("Ad Soyad")), QStringLiteral("Ayşe Arslan"));
    // An assertion and not an expectation, because the next line dereferences the button.
    ASSERT_NE(cards[1]->deleteButton(), nullptr);
    EXPECT_EQ(cards[1]->deleteButton()->toolTip(), QStringLiteral("Veliyi sil"));
    EXPECT_EQ(cards[3]->value(QStringLiteral("Durum")), QStringLiteral("Bilgi eklenmemiş"));
}

TEST_F(StudentCardTest, AGuardianChangedInTheStoreShowsInItsCardAndItsEditOpensItAsStored)
{
    const QString id = registerWith({guardian(QStringLiteral("father"), QStringLiteral("Veli"))});
    StudentDetailPage *page = open(id);
    ASSERT_TRUE(waitUntil([&] {
        return titles(page).contains(QStringLiteral("Baba Bilgileri")) && page->identityTab()->cards()[1]->editButton();
    }));
    // A QPointer turns null when its widget is destroyed. Comparing it with the card in the same
    // position after the save shows whether the page updated the card or built a new one.
    const QPointer<StudentInfoCard> card = page->identityTab()->cards()[1];
    const std::vector<db::Guardian> stored = storedGuardians(id);
    ASSERT_EQ(stored.size(), 1u);
    SaveGuardianInput input;
    // The id of the stored row makes this a change to the existing guardian. The status, first
    // name and telephone differ from what was registered, so each can be followed to the card.
    input.id = stored[0].id;
    input.studentId = id;
    input.relation = QStringLiteral("father");
    input.status = QStringLiteral("deceased");
    input.firstName = QStringLiteral("Mehmet");
    input.lastName = QStringLiteral("Arslan");
    input.phone = QStringLiteral("+905321234567");
    await(world.db().saveGuardian(input));
    // saveGuardian has finished by now, but the page hears of the change on its own, so the new
    // name has to be waited for.
    ASSERT_TRUE(waitUntil([&] {
        return page->identityTab()->cards()[1]->value(QStringLiteral("Ad Soyad")) == QStringLiteral("Mehmet Arslan");
    }));
    // The card of the same guardian shows the new values in place.
    ASSERT_EQ(page->identityTab()->cards()[1], card.data());
    EXPECT_EQ(card->value(QStringLiteral("Durum")), QStringLiteral("Vefat"));
    EXPECT_EQ(card->value(QStringLiteral("Telefon")), QStringLiteral("+905321234567"));
    QStringList shown;
    // Joins the visible text and the accessible name of each value, as in "Vefat|Durum: Vefat". A
    // value that changed on the screen but kept its old accessible name would therefore fail.
    for (QLabel *value : card->findChildren<QLabel *>(QStringLiteral("info-card-value")))
        shown << value->text() + QLatin1Char('|') + value->accessibleName();
    EXPECT_TRUE(shown.contains(QStringLiteral("Mehmet Arslan|Ad Soyad: Mehmet Arslan")))
        << shown.join(u',').toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Vefat|Durum: Vefat"))) << shown.join(u',').toStdString();
    // The old name and the old status must be gone from both halves of each pair, so no label is
    // left over from the first showing.
    EXPECT_FALSE(shown.join(u',').contains(QStringLiteral("Veli Arslan")));
    EXPECT_FALSE(shown.join(u',').contains(QStringLiteral("Aktif")));
    // Its edit opens the guardian as stored now, not as first shown.
    QTest::mouseClick(card->editButton(), Qt::LeftButton);
    GuardianDialog *dialog = guardianDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->firstNameField()->text(), QStringLiteral("Mehmet"));
    EXPECT_EQ(dialog->statusBox()->currentText(), QStringLiteral("Vefat"));
}

// Tabs are made when they are first shown, so two things can go wrong: a late tab could miss what
// was written before it existed, or showing it again could make a second one. The test covers
// both, and also that each tab lands at its own index.
TEST_F(StudentCardTest, ATabBuiltWhenFirstShownHasTheStoreAsItIsAndFollowsIt)
{
    const QString id = registerWith({});
    StudentDetailPage *page = open(id);
    // The bar has all four entries from the start, although the checks below find none of the
    // three later tabs' widgets yet.
    ASSERT_EQ(page->tabBar()->count(), 4);
    // Only the identity tab is made when the card opens.
    EXPECT_EQ(page->findChild<StudentFinanceTab *>(), nullptr);
    EXPECT_EQ(page->findChild<StudentAttendanceTab *>(), nullptr);
    EXPECT_EQ(page->findChild<WhatsappWorkspace *>(), nullptr);
    // A plan written before the tab is first shown is on it.
    EnrollmentDraft perLesson;
    perLesson.months = 0;
    perLesson.totalPriceCents = 50000;
    db::Student owner;
    // Only the id and the branch of the owner are filled in; the student is not read back from the
    // store for this.
    owner.id = id;
    owner.branchId = kBranch;
    const QString added = await(world.db().saveEnrollment(saveEnrollmentInputFor(owner, std::nullopt, perLesson)));
    QTest::mouseClick(page->tabBar(), Qt::LeftButton, {}, page->tabBar()->tabRect(1).center());
    // Looked up without waiting: the tab is expected to exist as soon as the click returns. Its
    // plans are waited for below.
    auto *tab = page->findChild<StudentFinanceTab *>();
    ASSERT_NE(tab, nullptr);
    auto *pages = page->findChild<QStackedWidget *>(QStringLiteral("student-detail-tab-pages"));
    EXPECT_EQ(pages->currentWidget(), tab);
    EXPECT_EQ(pages->indexOf(tab), 1);
    // Two cards: the plan that came with the registration and the one added just before the click.
    EXPECT_TRUE(waitUntil([&] { return tab->findChildren<EnrollmentChoiceCard *>().size() == 2; }));
    // A plan deleted once it stands leaves it.
    await(world.db().deleteEnrollment(added));
    EXPECT_TRUE(waitUntil([&] { return tab->findChildren<EnrollmentChoiceCard *>().size() == 1; }));
    // Shown again it is the same tab; the others are made at their first showing, in their places.
    page->selectTab(0);
    page->selectTab(1);
    // Counts the widgets in the whole page, so a second finance tab would be noticed even if it
    // were not the one showing.
    EXPECT_EQ(page->findChildren<StudentFinanceTab *>().size(), 1);
    EXPECT_EQ(pages->currentWidget(), tab);
    page->selectTab(2);
    EXPECT_EQ(pages->indexOf(page->findChild<StudentAttendanceTab *>()), 2);
    page->selectTab(3);
    EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("student-whatsapp-") + id);
    EXPECT_EQ(pages->count(), 4);
}

// The page stays open when its student is deleted and changes to the message by itself. Leaving it
// is up to the user: the back button has to bring the navigator to depth 1, the home page alone.
TEST_F(StudentCardTest, ADeletedStudentTurnsThePageIntoNotFound)
{
    const QString id = registerWith({});
    StudentDetailPage *page = open(id);
    ASSERT_EQ(page->shown(), StudentDetailPage::Shown::Card);
    await(world.db().deleteStudent(id));
    EXPECT_TRUE(waitUntil([&] { return page->shown() == StudentDetailPage::Shown::Missing; }));
    EXPECT_EQ(page->messageText(), QStringLiteral("Öğrenci bulunamadı."));
    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return world.navigator->depth() == 1; }));
}

// Follows typed values through the dialog into the store and back onto the card. On the way the
// input is normalised: spaces around the name go, letters in the TC are dropped and the telephone
// gets its country code.
TEST_F(StudentCardTest, EditingAGuardianWithContactsRoundTripsThroughTheStore)
{
    const QString id = registerWith({guardian(QStringLiteral("father"), QStringLiteral("Veli"))});
    StudentDetailPage *page = open(id);
    // The guardian's own card, shown: until the guardians are read the father's place stands
    // there under the same title, and its button opens the student dialog.
    ASSERT_TRUE(waitUntil([&] {
        const QList<StudentInfoCard *> cards = page->identityTab()->cards();
        return cards.size() > 1 && cards[1]->objectName().startsWith(QStringLiteral("guardian-card-")) &&
               cards[1]->editButton() && cards[1]->editButton()->isVisible();
    }));
    EXPECT_EQ(titles(page)[1], QStringLiteral("Baba Bilgileri"));
    QTest::mouseClick(page->identityTab()->cards()[1]->editButton(), Qt::LeftButton);
    GuardianDialog *dialog = guardianDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), QStringLiteral("Veli Bilgilerini Düzenle"));
    EXPECT_EQ(dialog->saveButton()->text(), QStringLiteral("Kaydet"));
    // An existing guardian's relation cannot be changed, so the box is disabled and only shows the
    // stored one.
    EXPECT_FALSE(dialog->relationBox()->isEnabled());
    EXPECT_EQ(dialog->relationBox()->currentText(), QStringLiteral("Baba"));
    // An edited guardian's empty contacts start as "Yok".
    EXPECT_TRUE(dialog->phoneFields()->isNone());
    // Takes the tick off "Yok", which opens a first row to type in. Without this click there would
    // be no number field for the keys.
    QTest::mouseClick(dialog->phoneFields()->noneBox(), Qt::LeftButton);
    ASSERT_GE(dialog->phoneFields()->rowCount(), 1);
    // Ten digits without a prefix; the store is expected to hold "+905321234567".
    QTest::keyClicks(dialog->phoneFields()->numberField(0)->lineEdit(), QStringLiteral("5321234567"));
    QTest::mouseClick(dialog->emailFields()->noneBox(), Qt::LeftButton);
    ASSERT_GE(dialog->emailFields()->rowCount(), 1);
    QTest::keyClicks(dialog->emailFields()->numberField(0)->lineEdit(), QStringLiteral("veli@example.com"));
    QLineEdit *first = dialog->firstNameField()->lineEdit();
    // The field still holds "Veli". Selecting it lets the typed text replace the old name instead
    // of being added to it.
    first->selectAll();
    QTest::keyClicks(first, QStringLiteral("  Mehmet "));
    // Twelve keys with one letter among them. The "a" is refused, which leaves the eleven digits
    // 12345678901, just the length a TC needs.
    QTest::keyClicks(dialog->tcField()->lineEdit(), QStringLiteral("12a345678901"));
    EXPECT_EQ(dialog->tcField()->text(), QStringLiteral("12345678901"));
    QTest::keyClicks(dialog->businessAddressEdit(), QStringLiteral("Konak"));
    world.window.resize(1100, 760);
    drainEvents();
    EXPECT_TRUE(saveScreenshot(world.window, QStringLiteral("guardian_dialog_wide")));
    world.window.resize(460, 760);
    drainEvents();
    EXPECT_TRUE(saveScreenshot(world.window, QStringLiteral("guardian_dialog_narrow")));
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    // The dialog closes itself after a successful save, so its disappearance is the sign that the
    // row can be read.
    EXPECT_TRUE(waitUntil([&] { return !world.window.findChild<GuardianDialog *>(); }));

    const std::vector<db::Guardian> stored = storedGuardians(id);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].firstName, QStringLiteral("Mehmet"));
    EXPECT_EQ(stored[0].phone, QStringLiteral("+905321234567"));
    EXPECT_EQ(stored[0].email, QStringLiteral("veli@example.com"));
    EXPECT_EQ(stored[0].tc, QStringLiteral("12345678901"));
    EXPECT_EQ(stored[0].businessAddress, QStringLiteral("Konak"));
    EXPECT_TRUE(waitUntil([&] {
        const auto cards = page->identityTab()->cards();
        return cards.size() > 1 && cards[1]->value(QStringLiteral("Ad Soyad")) == QStringLiteral("Mehmet Arslan");
    }));
    EXPECT_EQ(page->identityTab()->cards()[1]->value(QStringLiteral("Telefon")), QStringLiteral("+905321234567"));
}

// Asks twice for the same guardian, first answering no and then yes, so the refusal is shown to
// leave the row in place and the button usable.
TEST_F(StudentCardTest, ADeleteAsksFirstAndOnlyAYesDeletes)
{
    const QString id = registerWith({guardian(QStringLiteral("mother"), QStringLiteral("Ayşe"))});
    StudentDetailPage *page = open(id);
    // The count alone is not enough: there are three cards with or without the mother's row. Until
    // it is read, index 1 is the father's place, which has no delete button; the button shows that
    // her stored card has moved there.
    EXPECT_TRUE(waitUntil([&] { return titles(page).size() == 3 && page->identityTab()->cards()[1]->deleteButton(); }));
    QTest::mouseClick(page->identityTab()->cards()[1]->deleteButton(), Qt::LeftButton);
    confirm(false);
    drainEvents();
    EXPECT_EQ(storedGuardians(id).size(), 1u);
    QTest::mouseClick(page->identityTab()->cards()[1]->deleteButton(), Qt::LeftButton);
    confirm(true);
    // The click only starts the deletion, so the table is asked again until the row is gone.
    EXPECT_TRUE(waitUntil([&] { return storedGuardians(id).empty(); }));
    EXPECT_TRUE(waitUntil([&] {
        // With no stored guardian left, the mother's card turns back into a place and stands after
        // the father's again.
        return titles(page) == QStringList{QStringLiteral("Öğrenci Bilgileri"), QStringLiteral("Baba Bilgileri"),
                                           QStringLiteral("Anne Bilgileri")};
    }));
}

// May register a student but neither edit nor delete, so the set-up succeeds and the actions under
// test are refused.
class StudentCardReaderTest : public StudentCardTest {
protected:
    StudentCardReaderTest()
        : StudentCardTest({QStringLiteral("student_create")})
    {}
};

// The buttons are there without the rights too; it is the action itself that is refused. The test
// checks that the user is told, that nothing is lost from the store and that the dialog stays open
// for another try.
TEST_F(StudentCardReaderTest, ARefusedDeleteAndARefusedSaveAreReported)
{
    const QString id = registerWith({guardian(QStringLiteral("mother"), QStringLiteral("Ayşe"))});
    StudentDetailPage *page = open(id);
    EXPECT_TRUE(waitUntil([&] { return titles(page).size() == 3 && page->identityTab()->cards()[1]->deleteButton(); }));
    QTest::mouseClick(page->identityTab()->cards()[1]->deleteButton(), Qt::LeftButton);
    confirm(true);
    auto *snacks = world.navigator->findChild<SnackBarHost *>();
    // The host is looked up again at each poll, since it may not exist before the first message.
    // The text must be non-empty as well, because a host can be found with nothing to say.
    EXPECT_TRUE(waitUntil(
        [&] { return (snacks = world.navigator->findChild<SnackBarHost *>()) && !snacks->text().isEmpty(); }));
    ASSERT_NE(snacks, nullptr);
    EXPECT_EQ(snacks->text(), QStringLiteral("Veli silinemedi: Bu işlem için yetkiniz yok."));
    EXPECT_EQ(storedGuardians(id).size(), 1u);

    QTest::mouseClick(page->identityTab()->cards()[1]->editButton(), Qt::LeftButton);
    GuardianDialog *dialog = guardianDialog();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    // The message of the refused deletion may still be in the same host, so this waits for the
    // exact new text and not just for some text.
    EXPECT_TRUE(waitUntil(
        [&] { return snacks->text() == QStringLiteral("Veli bilgileri kaydedilemedi. Lütfen tekrar deneyin."); }));
    EXPECT_FALSE(dialog->isSaving());
    // The very same dialog is still open, so what was typed into it is not lost.
    EXPECT_EQ(world.window.findChild<GuardianDialog *>(), dialog);
}

// Without a saver the dialog writes nothing: it validates and gives the draft to its caller. That
// is why its button reads "Tamam" here and "Kaydet" when a stored guardian is edited.
TEST_F(StudentCardTest, ANewGuardianIsValidatedAndHandedBackWithoutASaver)
{
    // The outer optional tells whether the coroutine has finished, the inner one is its answer. So
    // "still open" and "closed without a draft" stay apart.
    std::optional<std::optional<GuardianDraft>> result;
    // Kept in a named variable on purpose: a coroutine lambda reads its captures from the lambda
    // object, which must therefore outlive the suspension. A temporary would be gone while the
    // dialog is still open.
    auto run = [&]() -> QCoro::Task<> { result = co_await editGuardianDraft(world.navigator->home(), kBranch); };
    run();
    GuardianDialog *dialog = guardianDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), QStringLiteral("Diğer Veli Ekle"));
    EXPECT_EQ(dialog->saveButton()->text(), QStringLiteral("Tamam"));
    EXPECT_EQ(dialog->relationBox()->currentText(), QStringLiteral("Veli"));
    EXPECT_EQ(dialog->statusBox()->currentText(), QStringLiteral("Aktif"));
    EXPECT_FALSE(dialog->phoneFields()->isNone());
    EXPECT_TRUE(dialog->emailFields()->isNone());
    EXPECT_TRUE(dialog->businessPhoneFields()->isNone());
    // A new guardian's telephone is open, not required: leave it as "Yok" for this test.
    QTest::mouseClick(dialog->phoneFields()->noneBox(), Qt::LeftButton);

    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(dialog->firstNameField()->errorText(), QStringLiteral("Ad zorunludur."));
    // Ten digits, one short of the required eleven.
    QTest::keyClicks(dialog->tcField()->lineEdit(), QStringLiteral("1234567890"));
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(dialog->tcField()->errorText(), QStringLiteral("TC 11 haneli olmalıdır."));
    // Two saves have been refused by now, and the coroutine must still be waiting for the dialog.
    EXPECT_FALSE(result.has_value());

    // An empty TC is accepted while a short one is not, so clearing it removes the error that
    // would hold back the next save.
    dialog->tcField()->lineEdit()->clear();
    dialog->statusBox()->setCurrentIndex(dialog->statusBox()->findData(QStringLiteral("deceased")));
    // setCurrentIndex does not send activated, which Qt keeps for a choice made by the user, so
    // the test sends it as a click in the list would.
    emit dialog->statusBox()->activated(dialog->statusBox()->currentIndex());
    // The first name is still empty. It passes now because the status is deceased; with "Aktif"
    // the same save was refused above.
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->has_value());
    const GuardianDraft &draft = **result;
    // No id means that the guardian has not been stored.
    EXPECT_FALSE(draft.id.has_value());
    EXPECT_EQ(draft.relation, QStringLiteral("guardian"));
    EXPECT_EQ(draft.status, QStringLiteral("deceased"));
    EXPECT_EQ(draft.firstName, QString());
}

// The dialog opens on its first field, "Durum" ("Yakınlık" cannot be changed), and Tab and
// Shift+Tab go along the fields as they stand on the screen.
TEST_F(StudentCardTest, TheGuardianDialogOpensOnItsFirstFieldAndTabFollowsTheFields)
{
    // QApplication::focusWidget() gives a widget only while one of the application's windows is
    // active, so without this the focus checks would compare against null.
    world.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&world.window));
    auto run = [&]() -> QCoro::Task<> { co_await editGuardianDraft(world.navigator->home(), kBranch); };
    run();
    GuardianDialog *dialog = guardianDialog();
    ASSERT_NE(dialog, nullptr);
    // The expected order on the screen. The relation box is left out because it is disabled and
    // Tab passes over it.
    const std::vector<QWidget *> fields = {dialog->statusBox(), dialog->firstNameField()->lineEdit(),
                                           dialog->lastNameField()->lineEdit(), dialog->tcField()->lineEdit()};
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == fields.front(); }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
    EXPECT_TRUE(saveScreenshot(world.window, QStringLiteral("guardian_dialog_opened")));
    for (std::size_t i = 1; i < fields.size(); ++i) {
        // The key goes to whatever has the focus at that moment, not to the expected field, so one
        // wrong step shows in the steps after it as well.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        drainEvents(1);
        EXPECT_EQ(QApplication::focusWidget(), fields[i]) << i;
    }
    // Starts on the last field, index 3, and expects 2, 1 and 0 in turn. Qt reports Shift+Tab as
    // Key_Backtab.
    for (std::size_t i = fields.size() - 1; i > 0; --i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        drainEvents(1);
        EXPECT_EQ(QApplication::focusWidget(), fields[i - 1]) << i - 1;
    }
}

// A row that has only a full name keeps all of it: "Ayşe Kaya" goes whole into the first name and
// is not split, so the last name stays empty. Needs no world, since the conversion is a plain
// function.
TEST(GuardianDraftFrom, TheFullNameStandsInForAMissingFirstName)
{
    db::Guardian row;
    row.id = QStringLiteral("g-1");
    row.relation = QStringLiteral("mother");
    row.status = QStringLiteral("other");
    row.fullName = QStringLiteral("Ayşe Kaya");
    row.phone = QStringLiteral("+905321234567");
    const GuardianDraft draft = guardianDraftFrom(row);
    EXPECT_EQ(draft.id, QStringLiteral("g-1"));
    EXPECT_EQ(draft.firstName, QStringLiteral("Ayşe Kaya"));
    EXPECT_EQ(draft.lastName, QString());
    EXPECT_EQ(draft.phone, QStringLiteral("+905321234567"));
}

} // namespace

namespace {

// The world is shared because a case returns while its dialog is still open. It is handed to
// openOn together with a pointer to its own window, and that pointer is valid only as long as the
// world lives.
std::shared_ptr<PlanWorld> guardianWorld(const QStringList &permissions = {QStringLiteral("student_create"),
                                                                           QStringLiteral("student_edit"),
                                                                           QStringLiteral("student_delete")})
{
    auto world = std::make_shared<PlanWorld>(permissions);
    world->addService(QStringLiteral("service-1"), QStringLiteral("YKS"));
    return world;
}

// The identity tab of a student with a mother, once its guardian card shows.
StudentIdentityTab *identityOfStudentWithMother(PlanWorld &world)
{
    const QString id = registerWith(world, {guardian(QStringLiteral("mother"), QStringLiteral("Ayşe"))});
    showStudentDetail(world.navigator->home(), id);
    auto *page = qobject_cast<StudentDetailPage *>(world.navigator->topContent());
    // The identity tab may not exist yet while the page is loading, so it is checked before its
    // cards. As in the fixture's tests, the delete button at index 1 tells the mother's stored
    // card from a place.
    if (!page || !waitUntil([&] {
            return page->identityTab() && page->identityTab()->cards().size() == 3 &&
                   page->identityTab()->cards()[1]->deleteButton();
        }))
        return nullptr;
    return page->identityTab();
}

// Does the fixture's lookup for the table cases, which have a world but no StudentCardTest around
// them. Null means that no dialog appeared in time.
GuardianDialog *shownGuardianDialog(PlanWorld &world)
{
    GuardianDialog *dialog = nullptr;
    waitUntil([&] { return (dialog = world.window.findChild<GuardianDialog *>()) != nullptr; });
    return dialog;
}

// "Diğer Veli Ekle" filled in by `fill`, then saved.
OpenDialog saveNewGuardian(const std::function<void(GuardianDialog *)> &fill)
{
    auto world = guardianWorld();
    // The lambda is a temporary and is gone after this statement, so it captures nothing. The home
    // widget comes in as a parameter, which is copied into the coroutine and is still there when
    // it resumes.
    [](QWidget *home) -> QCoro::Task<> { co_await editGuardianDraft(home, kBranch); }(world->navigator->home());
    GuardianDialog *dialog = shownGuardianDialog(*world);
    if (!dialog)
        return {};
    fill(dialog);
    // The values filled in are meant to be refused. The dialog then stays open with its errors
    // showing, which is the state to be read.
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    drainEvents();
    return openOn(world, &world->window);
}

// Each row has a name, a function that brings the dialog into its state, and the texts expected in
// it: the title, the question's body, the field at fault with its error, and last a message about
// the whole dialog. Empty braces stand where a dialog has no such text. An opener that cannot get
// its dialog returns an empty OpenDialog.
const DialogReadingCase kGuardianDialogs[] = {
    {"NewGuardianWithoutAName",
     [] {
         // Sets the telephone to "Yok" and types nothing, which leaves the missing first name as
         // the error to be read.
         return saveNewGuardian(
             [](GuardianDialog *dialog) { QTest::mouseClick(dialog->phoneFields()->noneBox(), Qt::LeftButton); });
     },
     QStringLiteral("Diğer Veli Ekle"),
     {},
     QStringLiteral("Ad *"),
     QStringLiteral("Ad zorunludur.")},
    {"NewGuardianWithAShortPhone",
     [] {
         // A first name is given so that the telephone is what is refused: three digits where ten
         // are needed.
         return saveNewGuardian([](GuardianDialog *dialog) {
             QTest::keyClicks(dialog->firstNameField()->lineEdit(), QStringLiteral("Ali"));
             QTest::keyClicks(
                 dialog->phoneFields()->findChild<FormTextField *>(QStringLiteral("contact-number-0"))->lineEdit(),
                 QStringLiteral("123"));
         });
     },
     QStringLiteral("Diğer Veli Ekle"),
     {},
     QStringLiteral("Telefon: Numara"),
     QStringLiteral("Telefon 10 rakam olmalıdır.")},
    {"GuardianDeletion",
     [] {
         auto world = guardianWorld();
         StudentIdentityTab *tab = identityOfStudentWithMother(*world);
         if (!tab)
             return OpenDialog{};
         // The question is left unanswered, so it is still open when it is read and the guardian
         // is not deleted.
         QTest::mouseClick(tab->cards()[1]->deleteButton(), Qt::LeftButton);
         drainEvents();
         return openOn(world, &world->window);
     },
     QStringLiteral("Veli kaydı silinsin mi?"), QStringLiteral("Kayıt geri dönüşüm kutusundan kurtarılabilir.")},
    {"GuardianSaveRefused",
     [] {
         // With "student_create" alone the student can still be registered, but the save of the
         // guardian is refused.
         auto world = guardianWorld({QStringLiteral("student_create")});
         StudentIdentityTab *tab = identityOfStudentWithMother(*world);
         if (!tab)
             return OpenDialog{};
         QTest::mouseClick(tab->cards()[1]->editButton(), Qt::LeftButton);
         GuardianDialog *dialog = shownGuardianDialog(*world);
         if (!dialog)
             return OpenDialog{};
         QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
         // Waits for the refusal to come back. The dialog pointer can be used meanwhile because a
         // refused save does not close the dialog.
         waitUntil([&] { return !dialog->isSaving(); });
         drainEvents();
         return openOn(world, &world->window);
     },
     QStringLiteral("Veli Bilgilerini Düzenle"),
     {},
     {},
     {},
     QStringLiteral("Veli bilgileri kaydedilemedi. Lütfen tekrar deneyin.")},
};

} // namespace

// Makes one set of DialogReadingTest tests from each row. googletest needs the names from
// dialogCaseName to be unique and made of letters, digits or underscores, so a new row needs a
// name of that kind.
INSTANTIATE_TEST_SUITE_P(Guardians, DialogReadingTest, ::testing::ValuesIn(kGuardianDialogs), dialogCaseName);
