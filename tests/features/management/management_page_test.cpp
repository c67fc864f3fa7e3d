/*
 * Drives the settings page through its real dialogs, lists and database, and checks its static
 * helpers directly on tables of values. Most tests build a ManagementWorld, open a tab, act
 * through clicks and typed text, and then wait, since saves and list updates finish only after the
 * click has returned. Data is prepared through the database when the dialog is not the subject.
 * The last part opens dialogs for the shared DialogReadingTest, which runs once for each entry of
 * a case table.
 */
#include "management_test_env.h"

#include "core/widgets/dialog_reading.h"
#include "core/widgets/tab_walk.h"

#include "core/database/schema/reference_tables.h"
#include "core/support/work_pool.h"
#include "core/widgets/education_policy_fields.h"
#include "features/management/management_dialogs.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QThreadPool>
#include <QTimeZone>

using namespace kav;
using namespace kav::test;
using namespace kav::test::management;

namespace {

// Grade and phone are the same for each student, so a test that needs one without them clears the
// fields on a copy.
db::Student student(const QString &id, const QString &first, const QString &last, std::optional<QString> school,
                    QString status = QStringLiteral("continuing"))
{
    db::Student s;
    s.id = id;
    s.firstName = first;
    s.lastName = last;
    s.schoolId = std::move(school);
    s.gradeLevel = QStringLiteral("8. Sınıf");
    s.phone = QStringLiteral("0532 111 22 33");
    s.educationStatus = std::move(status);
    return s;
}

} // namespace

// Covers order, labels and the starting tab together. Other tests reach the tabs through the Tab
// values, so a moved label would otherwise go unnoticed.
TEST(ManagementPageTest, TheTabsStandInTheirOrderAndTheFirstIsOpen)
{
    ManagementWorld w;
    QTabBar *bar = w.page->tabBar();
    QStringList labels;
    for (int i = 0; i < bar->count(); ++i)
        labels << bar->tabText(i);
    EXPECT_EQ(labels,
              (QStringList{"Şubeler", "Personel", "Kayıtlı Okullar", "Kayıtlı Meslekler", "Hizmetler", "Çöp Kutusu"}));
    EXPECT_EQ(bar->currentIndex(), 0);
    // The selected tab and the view shown are separate things; both must point at the branches.
    EXPECT_EQ(w.page->currentView()->objectName(), QStringLiteral("branches-tab"));
    EXPECT_EQ(w.page->findChild<QLabel *>(QStringLiteral("page-title"))->text(), QStringLiteral("Ayarlar"));
}

// Checks two static helpers without building a page.
TEST(ManagementPageTest, RequiredAndCodeInitialsTables)
{
    const struct {
        const char *text;
        bool passes;
    } required[] = {{"", false}, {"   ", false}, {"\t\n", false}, {"A", true}, {"  Merkez ", true}};
    // The validator returns an error sentence or nothing, so a text passes when no value comes
    // back. Spaces, tabs and line breaks alone count as empty, while "  Merkez " passes with its
    // spaces.
    for (const auto &c : required)
        EXPECT_EQ(ManagementPage::_required(QString::fromUtf8(c.text)).has_value(), !c.passes) << c.text;
    EXPECT_EQ(ManagementPage::_required({}), std::optional<QString>(QStringLiteral("Bu alan zorunludur.")));

    // The avatar takes the first two characters of a code, or fewer when it is shorter: "KDK"
    // gives "KD" and "K" stays "K".
    const struct {
        QString code, initials;
    } codes[] = {
        {QStringLiteral("KDK"), QStringLiteral("KD")},
        {QStringLiteral("K"), QStringLiteral("K")},
        {QString(), QString()},
        {QStringLiteral("İZM"), QStringLiteral("İZ")},
        // A letter with a combining mark counts as one character.
        {QStringLiteral("A\u0301B\u0301C"), QStringLiteral("A\u0301B\u0301")},
    };
    // The accented case holds five code units, and the expected result four. Cutting after two
    // units would keep only the first letter with its mark.
    for (const auto &c : codes)
        EXPECT_EQ(ManagementPage::codeInitials(c.code), c.initials) << c.code.toStdString();
}

// One world runs through the whole life of a branch, so each step builds on the rows that the
// steps before it left.
TEST(ManagementPageTest, BranchesAreAddedEditedAndADuplicateCodeIsRefused)
{
    ManagementWorld w;
    // The list fills after the page is built, so the test starts only once it has rows.
    ASSERT_TRUE(waitUntil([&] { return !w.titles().isEmpty(); }));

    // A new branch with neither phone nor address: the code alone as subtitle.
    w.clickAdd();
    AdaptiveFormDialog *dialog = w.dialog("branch-dialog");
    ASSERT_NE(dialog, nullptr);
    // Empty required fields stop at the form.
    ManagementWorld::click(dialog, "branch-save");
    // Both fields must report at once, not just the first one that fails.
    EXPECT_EQ(dialog->findChild<FormTextField *>(QStringLiteral("branch-name"))->errorText(),
              QStringLiteral("Bu alan zorunludur."));
    EXPECT_EQ(dialog->findChild<FormTextField *>(QStringLiteral("branch-code"))->errorText(),
              QStringLiteral("Bu alan zorunludur."));
    ManagementWorld::type(dialog, "branch-name", QStringLiteral("Kadıköy Şubesi"));
    // Typed in lower case with spaces around it; the checks below expect the stored "KDK" and the
    // avatar "KD".
    ManagementWorld::type(dialog, "branch-code", QStringLiteral(" kdk "));
    ManagementWorld::click(dialog, "branch-save");
    ASSERT_TRUE(w.waitClosed());
    // The dialog closing and the list showing the row are separate events, so each has its own
    // wait.
    ASSERT_TRUE(w.waitForRow(QStringLiteral("Kadıköy Şubesi")));
    const ManagementItem *kadikoy = w.item(QStringLiteral("Kadıköy Şubesi"));
    EXPECT_EQ(kadikoy->subtitle, QStringLiteral("KDK"));
    EXPECT_EQ(kadikoy->avatarText, QStringLiteral("KD"));
    EXPECT_EQ(kadikoy->chip, QStringLiteral("Aktif"));

    // Another branch with the same code after trimming and upper-casing stays open with the store's sentence.
    w.clickAdd();
    dialog = w.dialog("branch-dialog");
    ASSERT_NE(dialog, nullptr);
    ManagementWorld::type(dialog, "branch-name", QStringLiteral("Kartal"));
    ManagementWorld::type(dialog, "branch-code", QStringLiteral("Kdk"));
    ManagementWorld::click(dialog, "branch-save");
    // The code is well formed, so the form lets it through. The refusal comes back later from the
    // store and has to be waited for.
    ASSERT_TRUE(waitUntil([&] { return !ManagementWorld::dialogMessage(dialog).isEmpty(); }));
    EXPECT_EQ(ManagementWorld::dialogMessage(dialog), QStringLiteral("Bad state: Bu şube kodu zaten kullanılıyor."));
    EXPECT_TRUE(w.dialogOpen());
    // After a refusal the user must be able to correct and try again, so the button works once
    // more and the typed name is still there.
    EXPECT_TRUE(dialog->findChild<QPushButton *>(QStringLiteral("branch-save"))->isEnabled());
    EXPECT_EQ(dialog->findChild<FormTextField *>(QStringLiteral("branch-name"))->text(), QStringLiteral("Kartal"));
    // A code of its own saves it, with phone and address joined in the subtitle.
    ManagementWorld::type(dialog, "branch-code", QStringLiteral("K"));
    ManagementWorld::type(dialog, "branch-phone", QStringLiteral("0216 555 00 00"));
    ManagementWorld::type(dialog, "branch-address", QStringLiteral("Kartal, İstanbul"));
    ManagementWorld::click(dialog, "branch-save");
    ASSERT_TRUE(w.waitClosed());
    ASSERT_TRUE(w.waitForRow(QStringLiteral("Kartal")));
    // Code, phone and address in that order, joined by a bullet. A part without a value leaves no
    // bullet behind, as the first branch showed.
    EXPECT_EQ(w.item(QStringLiteral("Kartal"))->subtitle, QStringLiteral("K • 0216 555 00 00 • Kartal, İstanbul"));
    // A code of one letter gives an avatar of one letter.
    EXPECT_EQ(w.item(QStringLiteral("Kartal"))->avatarText, QStringLiteral("K"));

    // Escape closes a dialog that is not saving, and nothing is saved.
    w.clickAction(QStringLiteral("Kartal"), QStringLiteral("edit"));
    dialog = w.dialog("branch-dialog");
    ASSERT_NE(dialog, nullptr);
    // The key goes to the input field, as it would with the cursor there, so the field must let
    // Escape through to the dialog.
    QTest::keyClick(dialog->findChild<QLineEdit *>(QStringLiteral("branch-name-input")), Qt::Key_Escape);
    ASSERT_TRUE(w.waitClosed());

    // Editing: the dialog starts from the branch; turning it passive shows "Pasif".
    w.clickAction(QStringLiteral("Kartal"), QStringLiteral("edit"));
    dialog = w.dialog("branch-dialog");
    ASSERT_NE(dialog, nullptr);
    // Also shows that the Escape before this left the stored code as it was.
    EXPECT_EQ(dialog->findChild<FormTextField *>(QStringLiteral("branch-code"))->text(), QStringLiteral("K"));
    QTest::mouseClick(dialog->findChild<QCheckBox *>(QStringLiteral("branch-active")), Qt::LeftButton);
    ManagementWorld::click(dialog, "branch-save");
    ASSERT_TRUE(w.waitClosed());
    // The row exists already under the same title, so waiting for the row would pass too early.
    // The chip is what changes.
    ASSERT_TRUE(waitUntil([&] { return w.item(QStringLiteral("Kartal"))->chip == QStringLiteral("Pasif"); }));
    saveScreenshot(w.window, QStringLiteral("branches-wide"));
}

// The central branch is the one exception; an ordinary branch goes to the trash only after the
// question is answered with "Sil".
TEST(ManagementPageTest, TheCentralBranchCannotBeDeletedOthersOnlyAfterSil)
{
    ManagementWorld w;
    // Saved straight through the database because the dialog has its own test. The branch is
    // passive, which must not stand in the way of deleting it.
    SaveBranchInput input;
    input.name = QStringLiteral("Bornova");
    input.code = QStringLiteral("BRN");
    input.isActive = false;
    await(w.db().saveBranch(input));
    ASSERT_TRUE(w.waitForRow(QStringLiteral("Bornova")));
    // A reference into the live model, and the iterator found in it is good only while the rows
    // stay put. Both are used before anything is deleted.
    const auto &items = w.list()->listModel()->items();
    const auto central =
        std::find_if(items.begin(), items.end(), [](const ManagementItem &i) { return i.id == kCentral; });
    ASSERT_NE(central, items.end());
    // Relies on the delete action standing second in the row's actions.
    EXPECT_FALSE(central->actions[1].enabled);
    // A click on the disabled button asks nothing.
    w.clickAction(central->title, QStringLiteral("delete"));
    EXPECT_FALSE(w.dialogOpen());

    // "Vazgeç" and Escape delete nothing; "Sil" deletes.
    w.clickAction(QStringLiteral("Bornova"), QStringLiteral("delete"));
    ASSERT_TRUE(w.dialogOpen());
    // Names the record, so the user can see which one is about to go.
    EXPECT_EQ(w.navigator->topContent()->findChild<QLabel *>(QStringLiteral("confirm-dialog-message"))->text(),
              QStringLiteral("Bornova kaydını silmek istiyor musunuz?"));
    w.answer(QStringLiteral("Vazgeç"));
    ASSERT_TRUE(w.waitClosed());
    w.clickAction(QStringLiteral("Bornova"), QStringLiteral("delete"));
    QTest::keyClick(w.navigator->topContent(), Qt::Key_Escape);
    ASSERT_TRUE(w.waitClosed());
    // Gives a deletion started by mistake the time to reach the list; without it the next check
    // could pass too early.
    drainEvents();
    EXPECT_GE(w.rowOf(QStringLiteral("Bornova")), 0);
    w.clickAction(QStringLiteral("Bornova"), QStringLiteral("delete"));
    w.answer(QStringLiteral("Sil"));
    // With false the wait is for the row to disappear.
    ASSERT_TRUE(w.waitForRow(QStringLiteral("Bornova"), false));

    // Deleting moves the record rather than erasing it: it shows up here under its own title, with
    // its kind as the subtitle.
    w.openTab(ManagementPage::Trash);
    ASSERT_TRUE(w.waitForRow(QStringLiteral("Bornova")));
    EXPECT_EQ(w.item(QStringLiteral("Bornova"))->subtitle, QStringLiteral("Şube"));
}

// Two spellings of one school must end as one row, and the second save must look like a success,
// not an error.
TEST(ManagementPageTest, LookupNamesDeduplicateUnderTurkishFolding)
{
    ManagementWorld w;
    w.openTab(ManagementPage::Schools);
    // An empty lookup shows the add button alone.
    ASSERT_TRUE(waitUntil([&] { return w.list() && w.list()->isVisible(); }));
    EXPECT_TRUE(w.titles().isEmpty());

    w.clickAdd();
    AdaptiveFormDialog *dialog = w.dialog("lookup-dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("lookup-name-input"))->placeholderText(),
              QStringLiteral("Örn: Sarvelik İlkokulu"));
    ManagementWorld::type(dialog, "lookup-name", QStringLiteral("Sarvelik İlkokulu"));
    ManagementWorld::click(dialog, "lookup-save");
    ASSERT_TRUE(w.waitClosed());
    ASSERT_TRUE(w.waitForRow(QStringLiteral("Sarvelik İlkokulu")));

    w.clickAdd();
    dialog = w.dialog("lookup-dialog");
    // Differs in letter case, including the Turkish dotted İ against i, and in a doubled space.
    // Both spellings fold to the same name.
    ManagementWorld::type(dialog, "lookup-name", QStringLiteral("sarvelik  ilkokulu"));
    ManagementWorld::click(dialog, "lookup-save");
    ASSERT_TRUE(w.waitClosed());
    // A second row would arrive after the dialog has closed, so pending events run before the
    // titles are compared.
    drainEvents(10);
    EXPECT_EQ(w.titles(), QStringList{QStringLiteral("Sarvelik İlkokulu")});
    // Reads the table itself, because a list that merely hid a duplicate would pass the check
    // above. The condition leaves deleted rows out.
    const auto schools = onWorker(w.db(), [](db::Connection &c) {
        return db::SchoolsTable().select(c, QStringLiteral("WHERE deleted_at IS NULL"), {});
    });
    EXPECT_EQ(schools.size(), 1u);
    // Ten characters cover the number, the word and the space after it. What follows depends on
    // the day of the test run and is left out.
    EXPECT_EQ(w.item(QStringLiteral("Sarvelik İlkokulu"))->subtitle.left(10), QStringLiteral("0 Öğrenci "));

    // Its member list is empty.
    w.clickAction(QStringLiteral("Sarvelik İlkokulu"), QStringLiteral("members"));
    AdaptiveFormDialog *members = w.dialog("lookup-members-dialog");
    ASSERT_NE(members, nullptr);
    // An empty list has to say so with a label instead of showing a blank dialog.
    EXPECT_NE(members->findChild<QLabel *>(QStringLiteral("lookup-members-empty")), nullptr);
    ManagementWorld::click(members, "lookup-members-close");
    EXPECT_TRUE(w.waitClosed());
}

// Works on plain values without a database, so each line of a member can be compared exactly.
TEST(ManagementPageTest, MembersOfSchoolsServicesAndProfessions)
{
    const std::vector<db::Student> students{
        student(QStringLiteral("s1"), QStringLiteral("Ada"), QStringLiteral("Yıldız"), QStringLiteral("school-1")),
        student(QStringLiteral("s2"), QStringLiteral("Can"), QStringLiteral("Er"), std::nullopt,
                QStringLiteral("completed")),
        student(QStringLiteral("s3"), QStringLiteral("Efe"), QStringLiteral("Su"), QStringLiteral("school-1")),
    };
    // Index 2 is s3, who loses phone and grade here; each gap shows as a dash, giving "- • -".
    std::vector<db::Student> noPhone = students;
    noPhone[2].phone.reset();
    noPhone[2].gradeLevel.reset();
    // Sets only the two fields that link a student to a service.
    auto plan = [](const QString &student, const QString &service) {
        db::Enrollment e;
        e.studentId = student;
        e.serviceId = service;
        return e;
    };
    // Two plans of s2 in the service count once; a plan of a student not listed, not at all.
    const std::vector<db::Enrollment> plans{plan("s2", "svc"), plan("s1", "other"), plan("s2", "svc"),
                                            plan("gone", "svc")};
    // Everyone gets the same name and profession, so the expected rows differ only by relation,
    // phone and student.
    auto guardian = [](const QString &student, const QString &relation, std::optional<QString> phone) {
        db::Guardian g;
        g.studentId = student;
        g.relation = relation;
        g.firstName = QStringLiteral("Veli");
        g.lastName = QStringLiteral("Kişi");
        g.phone = std::move(phone);
        g.professionId = QStringLiteral("prof");
        return g;
    };
    // The expected members follow this order, not that of the students. "mother" reads "Anne" and
    // "father" reads "Baba", while "uncle" falls back to the general "Veli".
    const std::vector<db::Guardian> guardians{guardian("s2", "mother", QStringLiteral("0555")),
                                              guardian("gone", "uncle", std::nullopt),
                                              guardian("s1", "father", std::nullopt)};

    // A guardian whose student is not in the list still appears, with "Öğrenci bulunamadı" and the
    // status "active". For a service, such a plan is dropped instead.
    const struct {
        const char *type;
        const char *id;
        std::vector<LookupMember> expected;
    } cases[] = {
        {"school",
         "school-1",
         {{"s1", "Ada Yıldız", "8. Sınıf • 0532 111 22 33", "continuing"}, {"s3", "Efe Su", "- • -", "continuing"}}},
        {"service", "svc", {{"s2", "Can Er", "0532 111 22 33", "completed"}}},
        {"profession",
         "prof",
         {{"s2", "Veli Kişi", "Anne • 0555 • Can Er", "completed"},
          {"gone", "Veli Kişi", "Veli • - • Öğrenci bulunamadı", "active"},
          {"s1", "Veli Kişi", "Baba • - • Ada Yıldız", "continuing"}}},
        {"school", "nobody", {}},
    };
    // An id without members may be missing from the counts altogether; looking it up then gives 0,
    // which matches the empty list.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(ManagementPage::membersFor(QString::fromLatin1(c.type), QString::fromLatin1(c.id), noPhone, guardians,
                                             plans),
                  c.expected);
        // The cards' counts are the member lists' lengths.
        EXPECT_EQ(ManagementPage::memberCounts(QString::fromLatin1(c.type), noPhone, guardians, plans)
                      .value(QString::fromLatin1(c.id)),
                  int(c.expected.size()));
    }
}

// Uses the list view alone, without a page or a database, so only its measuring and scrolling are
// under test.
TEST(ManagementPageTest, ALongListIsMeasuredInTurnsAndReachesItsLastCard)
{
    // No ManagementWorld is built here, so the theme that shapes the cards has to be applied by
    // hand.
    applyShellTheme();
    ManagementListView view;
    view.resize(700, 400);
    view.show();
    std::vector<ManagementItem> items(300);
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i].id = QString::number(i);
        items[i].title = QStringLiteral("Kayıt ") + QString::number(i);
        // Every third card, 100 of the 300, has a second line. With uneven heights, a total
        // guessed from a single card would be wrong.
        items[i].subtitle = i % 3 ? QStringLiteral("Öğrenci") : QStringLiteral("Ödeme\nikinci satır");
        items[i].actions = {{QStringLiteral("restore"), QStringLiteral("Geri Yükle"), ManagementIcon::restore, true}};
    }
    view.listModel()->setItems(std::move(items));
    // Every card is placed at its own height, one under the other, down to the last.
    ASSERT_TRUE(waitUntil(
        [&] { return view.verticalScrollBar()->maximum() == view.contentHeight() - view.viewport()->height(); }));
    // Index 299 is the last card; reaching it needs the right position of all those above it.
    view.scrollTo(view.listModel()->index(299));
    drainEvents();
    EXPECT_TRUE(view.viewport()->rect().contains(view.cardRect(299)));
    // visualRect is relative to the viewport, so the scroll value is added to get a position in
    // the content. A QRect's bottom is its last pixel row, hence the 1 to reach the edge.
    EXPECT_EQ(view.visualRect(view.listModel()->index(299)).bottom() + 1 + view.verticalScrollBar()->value(),
              view.contentHeight());
}

// Follows the numbers from registration to the cards and member lists, then checks that the tab
// shares the student list and updates with it.
TEST(ManagementPageTest, EachLookupTabCountsTheMembersItsListShowsAndFollowsNewOnes)
{
    ManagementWorld w;
    // Returns the id of the new entry, which the registrations below refer to.
    auto lookup = [&](const char *type, const char *name) {
        SaveLookupInput input;
        input.type = QString::fromLatin1(type);
        input.name = QString::fromUtf8(name);
        return await(w.db().saveLookup(input));
    };
    const QString school = lookup("school", "Ege Koleji");
    const QString profession = lookup("profession", "Mimar");
    const QString service = lookup("service", "Satranç");
    // Registers one student with the given number of guardians and plans. All guardians share one
    // profession and all plans one service, so the totals can be worked out from the calls.
    auto registerOne = [&](const char *first, const char *tc, std::optional<QString> schoolId, int guardians,
                           int plans) {
        StudentRegistrationDraft draft;
        draft.branchId = kCentral;
        draft.firstName = QString::fromUtf8(first);
        draft.lastName = QStringLiteral("Ak");
        draft.tc = QString::fromLatin1(tc);
        draft.schoolId = std::move(schoolId);
        draft.gradeLevel = QStringLiteral("Mezun");
        draft.address = QStringLiteral("İzmir");
        draft.registrationDate = noon(2025, 9, 1);
        for (int i = 0; i < guardians; ++i) {
            GuardianDraft guardian;
            // The first guardian is the mother and later ones the father; the index serves as last
            // name to tell them apart.
            guardian.relation = i == 0 ? QStringLiteral("mother") : QStringLiteral("father");
            guardian.firstName = QStringLiteral("Veli");
            guardian.lastName = QString::number(i);
            guardian.professionId = profession;
            draft.guardians << guardian;
        }
        for (int i = 0; i < plans; ++i) {
            EnrollmentDraft plan;
            plan.months = 1;
            // One entry for the single month of the plan.
            plan.monthlyDays = {8};
            plan.totalPriceCents = 100000;
            plan.serviceId = service;
            draft.enrollments << plan;
        }
        return await(w.db().registerStudentFull(draft));
    };
    // Two plans in the service count once; guardians count each.
    registerOne("Deniz", "10000000146", school, 2, 2);
    // Ece has a plan but no guardian and Can a guardian but no school. That gives 2 students in
    // the school, 2+0+1 = 3 guardians in the profession, and 2 students in the service.
    registerOne("Ece", "10000000382", school, 0, 1);
    registerOne("Can", "10000000214", std::nullopt, 1, 0);

    // Only the start of the subtitle is compared, since a date follows it.
    const struct {
        ManagementPage::Tab tab;
        const char *entry;
        const char *counted;
    } tabs[] = {
        {ManagementPage::Schools, "Ege Koleji", "2 Öğrenci • Kayıt: "},
        {ManagementPage::Professions, "Mimar", "3 Veli • Kayıt: "},
        {ManagementPage::Services, "Satranç", "2 Öğrenci • Kayıt: "},
    };
    for (const auto &c : tabs) {
        SCOPED_TRACE(c.entry);
        w.openTab(c.tab);
        const QString entry = QString::fromUtf8(c.entry);
        ASSERT_TRUE(w.waitForRow(entry));
        // Each of the branch's lists counts as empty until it has its value.
        EXPECT_TRUE(waitUntil([&] {
            return w.item(entry) && w.item(entry)->subtitle.startsWith(QString::fromUtf8(c.counted));
        })) << w.item(entry)->subtitle.toStdString();
        w.clickAction(entry, QStringLiteral("members"));
        AdaptiveFormDialog *members = w.dialog("lookup-members-dialog");
        ASSERT_NE(members, nullptr);
        auto *view = members->findChild<ManagementListView *>(QStringLiteral("lookup-members-list"));
        ASSERT_NE(view, nullptr);
        // The first word of the subtitle is its number: "3 Veli • Kayıt: " gives "3", which must
        // equal the rows in the opened list.
        EXPECT_EQ(QString::number(view->listModel()->rowCount()),
                  w.item(entry)->subtitle.section(QLatin1Char(' '), 0, 0));
        ManagementWorld::click(members, "lookup-members-close");
        ASSERT_TRUE(w.waitClosed());
    }

    // The tab holds the branch's lists as the providers share them: no copy of every row.
    w.openTab(ManagementPage::Branches);
    // An object given up with deleteLater lives until this event is delivered. Sending it now
    // makes closed views let go of their lists before the holders are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    drainEvents(10);
    // Counts that ran on the pool hold the lists until their tasks are gone.
    workPool()->waitForDone();
    // This pointer is itself one holder, and it is part of both counts compared below.
    const std::shared_ptr<const std::vector<db::Student>> students = w.scope->studentsProvider().value();
    const long heldWithoutTab = students.use_count();
    // A student registered while the tab is open is counted.
    w.openTab(ManagementPage::Schools);
    ASSERT_TRUE(w.waitForRow(QStringLiteral("Ege Koleji")));
    workPool()->waitForDone();
    // Exactly one more holder than before. A tab that copied the rows would add none, and one that
    // kept the list twice would add two.
    EXPECT_EQ(students.use_count(), heldWithoutTab + 1);
    // The third student of the school, after Deniz and Ece, arrives while the tab is showing.
    registerOne("Efe", "10000000450", school, 0, 0);
    EXPECT_TRUE(waitUntil([&] {
        return w.item(QStringLiteral("Ege Koleji"))->subtitle.startsWith(QStringLiteral("3 Öğrenci • Kayıt: "));
    }));
}

// Follows one student from the school's card to the member list and on to the opened student page.
TEST(ManagementPageTest, AMemberListOpensTheStudentAndFoldsItsStatusWhenNarrow)
{
    ManagementWorld w;
    SaveLookupInput lookup;
    lookup.name = QStringLiteral("Ege Koleji");
    lookup.type = QStringLiteral("school");
    const QString school = await(w.db().saveLookup(lookup));
    StudentRegistrationDraft draft;
    draft.branchId = kCentral;
    draft.firstName = QStringLiteral("Deniz");
    draft.lastName = QStringLiteral("Ak");
    draft.tc = QStringLiteral("10000000146");
    draft.schoolId = school;
    draft.gradeLevel = QStringLiteral("Mezun");
    draft.address = QStringLiteral("İzmir");
    draft.registrationDate = noon(2025, 9, 1);
    const QString studentId = await(w.db().registerStudentFull(draft));

    w.openTab(ManagementPage::Schools);
    ASSERT_TRUE(w.waitForRow(QStringLiteral("Ege Koleji")));
    // Until the students have loaded the card counts 0, and a list opened then would be empty.
    ASSERT_TRUE(
        waitUntil([&] { return w.item(QStringLiteral("Ege Koleji"))->subtitle.startsWith("1 Öğrenci • Kayıt: "); }));
    w.clickAction(QStringLiteral("Ege Koleji"), QStringLiteral("members"));
    AdaptiveFormDialog *members = w.dialog("lookup-members-dialog");
    ASSERT_NE(members, nullptr);
    auto *view = members->findChild<ManagementListView *>(QStringLiteral("lookup-members-list"));
    ASSERT_NE(view, nullptr);
    drainEvents();
    // Refers to the row in the model, so it is used only while the dialog is open.
    const ManagementItem &row = view->listModel()->items().at(0);
    EXPECT_EQ(row.title, QStringLiteral("Deniz Ak"));
    EXPECT_EQ(row.chip, QStringLiteral("Devam Ediyor"));
    // Wide: the pill at the right; narrow: a third line instead.
    const QRect wide(0, 0, 600, 0), narrow(0, 0, 400, 0);
    EXPECT_FALSE(view->cardDelegate()->geometry(row, wide).chip.isEmpty());
    EXPECT_TRUE(view->cardDelegate()->geometry(row, narrow).chip.isEmpty());
    // The student has no phone, hence the dash. The status moves from the pill into the text, so
    // it is not lost on a narrow card.
    EXPECT_EQ(view->cardDelegate()->geometry(row, narrow).subtitleText, QStringLiteral("Mezun • -\nDevam Ediyor"));
    saveScreenshot(w.window, QStringLiteral("school-members"));

    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->cardRect(0).center());
    ASSERT_TRUE(w.waitClosed());
    // The whole list is compared, so a click that opened the student twice would fail too.
    EXPECT_EQ(w.openedStudents, QStringList{studentId});
}

// Takes a service through adding and editing, to show that its lesson rules survive both.
TEST(ManagementPageTest, ServicesShowAndSaveTheirRules)
{
    ManagementWorld w;
    w.openTab(ManagementPage::Services);
    ASSERT_TRUE(waitUntil([&] { return w.list() && w.list()->isVisible(); }));
    w.clickAdd();
    AdaptiveFormDialog *dialog = w.dialog("lookup-dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_NE(dialog->findChild<QLabel *>(QStringLiteral("lookup-policy-note")), nullptr);
    ManagementWorld::type(dialog, "lookup-name", QStringLiteral("Hızlı Okuma"));
    auto *fields = dialog->findChild<EducationPolicyFields *>();
    ASSERT_NE(fields, nullptr);
    // The field may already hold a value; selecting it first makes the typed 2 replace it instead
    // of joining it.
    fields->hoursField()->lineEdit()->selectAll();
    QTest::keyClicks(fields->hoursField()->lineEdit(), "2");
    saveScreenshot(w.window, QStringLiteral("service-dialog"));
    ManagementWorld::click(dialog, "lookup-save");
    ASSERT_TRUE(w.waitClosed());
    ASSERT_TRUE(w.waitForRow(QStringLiteral("Hızlı Okuma")));
    const QString subtitle = w.item(QStringLiteral("Hızlı Okuma"))->subtitle;
    // The rules stand on a line of their own, below the member count. The check stops before the
    // text that ends that line.
    EXPECT_TRUE(subtitle.contains(QStringLiteral("\n1 eğitim günü: 2 saat • Her eğitim ayının sonunda; ")))
        << subtitle.toStdString();

    // Editing starts from the stored rules and keeps them.
    w.clickAction(QStringLiteral("Hızlı Okuma"), QStringLiteral("edit"));
    dialog = w.dialog("lookup-dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<EducationPolicyFields *>()->hoursField()->text(), QStringLiteral("2"));
    // Only the name changes, so the "2 saat" found afterwards shows that the untouched rules were
    // saved again unchanged.
    ManagementWorld::type(dialog, "lookup-name", QStringLiteral("Hızlı Okuma Pro"));
    ManagementWorld::click(dialog, "lookup-save");
    ASSERT_TRUE(w.waitClosed());
    ASSERT_TRUE(w.waitForRow(QStringLiteral("Hızlı Okuma Pro")));
    EXPECT_TRUE(w.item(QStringLiteral("Hızlı Okuma Pro"))->subtitle.contains(QStringLiteral("2 saat")));
    saveScreenshot(w.window, QStringLiteral("services-wide"));
    // No check follows this size; it only gives the narrow picture.
    w.window.resize(560, 800);
    drainEvents();
    saveScreenshot(w.window, QStringLiteral("services-narrow"));
}

// Assistive tools read an item as focused only while its list has the focus: a card of
// "Şubeler", "Personel" or "Hizmetler", and a tab of the tab row, after the keyboard was on
// them and went on, or before it came.
TEST(ManagementPageTest, AListReadsItsCurrentItemAsFocusedOnlyWithTheFocus)
{
    ManagementWorld w;
    // A row written straight into the table, like the service below, so that each tab visited has
    // a card to focus.
    w.addBranchRow(QStringLiteral("b-2"), QStringLiteral("Bornova"), QStringLiteral("BRN"));
    onWorker(w.db(), [](db::Connection &c) {
        db::ServicesTable().insert(c,
                                   db::ServicesCompanion::insert(QStringLiteral("s-1"), QStringLiteral("Hızlı Okuma")));
    });
    // A widget has the keyboard focus only while its window is active, so without this wait the
    // counts below would mean nothing.
    w.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
    QTabBar *tabs = w.page->tabBar();
    for (const ManagementPage::Tab tab :
         {ManagementPage::Branches, ManagementPage::Personnel, ManagementPage::Services}) {
        SCOPED_TRACE(tabs->tabText(int(tab)).toStdString());
        w.openTab(tab);
        ASSERT_TRUE(waitUntil([&] { return w.list() && w.list()->isVisible() && !w.titles().isEmpty(); }));
        ManagementListView *list = w.list();
        // Looked up again for each tab, inside the view now shown. It serves as a neutral place
        // for the focus, outside both the list and the tab row.
        auto *add = w.page->currentView()->findChild<QPushButton *>(QStringLiteral("management-add"));
        ASSERT_NE(add, nullptr);
        add->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(focusedItemsInside(list), 0) << "before the focus came";
        EXPECT_EQ(focusedItemsInside(tabs), 0) << "the tab row without the focus";
        list->setFocus(Qt::TabFocusReason);
        // Makes sure a card is current, so that the check after the focus leaves has something
        // that could be reported wrongly.
        QTest::keyClick(list, Qt::Key_Down);
        EXPECT_EQ(focusedItemsInside(list), 1);
        tabs->setFocus(Qt::BacktabFocusReason);
        // The list still has its current card at this point; only the focus has moved to the tabs.
        EXPECT_EQ(focusedItemsInside(list), 0) << "after the focus went on";
        EXPECT_EQ(focusedItemsInside(tabs), 1);
        add->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(focusedItemsInside(tabs), 0) << "after the focus went on";
    }
}

// Goes through the shell rather than ManagementWorld, so it covers the link between the section
// and this page.
TEST(ManagementPageTest, TheShellsSettingsSectionShowsThePage)
{
    // Declared before the shell and so destroyed after it.
    ShellEnv env;
    FakeWork work;
    // The user holds the single permission that belongs to this section.
    auto shell = env.shell(shellUser(QStringLiteral("admin"), {kCentral}, {QStringLiteral("view_management")}), work);
    AppShellTestAccess::select(*shell, AppSection::management);
    drainEvents();
    // Gives null for a page of another type, which the next check turns into a clear failure.
    auto *page = qobject_cast<ManagementPage *>(shell->page());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->tabBar()->tabText(0), QStringLiteral("Şubeler"));
}

// Looks at the short time between the click and the end of the save, when a second click or a
// cancel must not get through.
TEST(ManagementPageTest, BranchAndLookupSaveButtonsSayKaydediliyorWhileSaving)
{
    ManagementWorld w;
    ASSERT_TRUE(waitUntil([&] { return !w.titles().isEmpty(); }));
    const struct {
        ManagementPage::Tab tab;
        const char *dialog;
        const char *name;
        const char *save;
        const char *cancel;
    } cases[] = {
        {ManagementPage::Branches, "branch-dialog", "branch-name", "branch-save", "branch-cancel"},
        {ManagementPage::Schools, "lookup-dialog", "lookup-name", "lookup-save", "lookup-cancel"},
    };
    for (const auto &c : cases) {
        w.openTab(c.tab);
        w.clickAdd();
        AdaptiveFormDialog *dialog = w.dialog(c.dialog);
        ASSERT_NE(dialog, nullptr) << c.dialog;
        ManagementWorld::type(dialog, c.name, QStringLiteral("Yeni Kayıt"));
        // The branch form also requires a code; without one it would stop at the form and no save
        // would start.
        if (c.tab == ManagementPage::Branches)
            ManagementWorld::type(dialog, "branch-code", QStringLiteral("YK"));
        auto *save = dialog->findChild<QPushButton *>(QString::fromLatin1(c.save));
        auto *cancel = dialog->findChild<QPushButton *>(QString::fromLatin1(c.cancel));
        ASSERT_TRUE(save && cancel);
        EXPECT_EQ(save->text(), QStringLiteral("Kaydet"));
        // The save has started but not ended when the click returns.
        QTest::mouseClick(save, Qt::LeftButton);
        EXPECT_EQ(save->text(), QStringLiteral("Kaydediliyor…")) << c.dialog;
        // The spoken name must change together with the visible text, or a screen reader would
        // still announce the old one.
        EXPECT_EQ(save->accessibleName(), QStringLiteral("Kaydediliyor…")) << c.dialog;
        EXPECT_FALSE(save->isEnabled());
        EXPECT_FALSE(cancel->isEnabled());
        // The save has to finish before the next case opens a tab and a dialog of its own.
        ASSERT_TRUE(w.waitClosed()) << c.dialog;
    }
}

// Opens both kinds of dialog at each window size, as the choice between a box and a full page
// depends on the window.
TEST(ManagementPageTest, MemberListsAndLookupDialogsAreFullPagesOnSmallWindows)
{
    ManagementWorld w;
    ASSERT_TRUE(waitUntil([&] { return !w.titles().isEmpty(); }));
    const std::vector<LookupMember> members{
        {QStringLiteral("s-1"), QStringLiteral("Deniz Ak"), QStringLiteral("Mezun • -"), QStringLiteral("continuing")}};
    // The middle case is full screen by its width although it is 800 high; the last one is small
    // both ways.
    const struct {
        QSize window;
        AdaptiveFormDialog::Layout layout;
    } cases[] = {
        {{1400, 900}, AdaptiveFormDialog::Layout::Alert},
        {{599, 800}, AdaptiveFormDialog::Layout::FullScreen},
        {{480, 360}, AdaptiveFormDialog::Layout::FullScreen},
    };
    w.openTab(ManagementPage::Schools);
    for (const auto &c : cases) {
        w.window.resize(c.window);
        drainEvents();
        // Called directly with ready-made members, so no school or student has to be stored first.
        ManagementPage::_showLookupMembers(w.page, QStringLiteral("Ege Koleji - Öğrenci Listesi"), members, {});
        drainEvents();
        AdaptiveFormDialog *list = w.dialog("lookup-members-dialog");
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->layoutKind(), c.layout) << c.window.width() << "x" << c.window.height();
        if (c.layout == AdaptiveFormDialog::Layout::FullScreen)
            EXPECT_EQ(list->surface()->geometry(), list->rect());
        // Clears the dialog without using its buttons, so the next one opens over the page alone.
        w.navigator->popUntilFirst();
        ASSERT_TRUE(w.waitClosed());

        w.clickAdd();
        AdaptiveFormDialog *lookup = w.dialog("lookup-dialog");
        ASSERT_NE(lookup, nullptr);
        EXPECT_EQ(lookup->layoutKind(), c.layout) << c.window.width() << "x" << c.window.height();
        w.navigator->popUntilFirst();
        ASSERT_TRUE(w.waitClosed());
    }
}

namespace {

// Gives null when the row does not appear. The ASSERT macros cannot be used here because they
// return nothing, so callers test the pointer.
std::shared_ptr<ManagementWorld> worldWithBornova()
{
    auto w = std::make_shared<ManagementWorld>();
    SaveBranchInput input;
    input.name = QStringLiteral("Bornova");
    input.code = QStringLiteral("BRN");
    await(w->db().saveBranch(input));
    return w->waitForRow(QStringLiteral("Bornova")) ? w : nullptr;
}

// The page (with the branch "Bornova", code BRN) on the tab with "Yeni ..." pressed and the
// form's fields typed (name, text), then saved.
OpenDialog saveNew(ManagementPage::Tab tab, const char *dialogName, const char *save,
                   const std::vector<std::pair<const char *, QString>> &typed = {})
{
    auto w = worldWithBornova();
    // An empty result passes the failure on to the test that asked for the dialog.
    if (!w)
        return {};
    w->openTab(tab);
    w->clickAdd();
    AdaptiveFormDialog *dialog = w->dialog(dialogName);
    if (!dialog)
        return {};
    // With nothing typed the form is saved empty, which is how the cases for a missing name get
    // their error.
    for (const auto &[field, text] : typed)
        ManagementWorld::type(dialog, field, text);
    ManagementWorld::click(dialog, save);
    // Passes the shared world along with its window, so both live as long as the opened dialog is
    // being read.
    return openOn(w, &w->window);
}

// Each entry names a case, opens its dialog and lists the texts expected there: the title, the
// question, then a field with its error, or a message of the whole dialog. Texts that a case does
// not have are left empty.
const DialogReadingCase kManagementDialogs[] = {
    {"NewBranchWithoutAName",
     [] { return saveNew(ManagementPage::Branches, "branch-dialog", "branch-save"); },
     QStringLiteral("Yeni Şube"),
     {},
     QStringLiteral("Şube Adı *"),
     QStringLiteral("Bu alan zorunludur.")},
    {"NewBranchWithATakenCode",
     [] {
         // "brn" becomes "BRN", the code Bornova already holds, so the form accepts it and the
         // store refuses it.
         OpenDialog open =
             saveNew(ManagementPage::Branches, "branch-dialog", "branch-save",
                     {{"branch-name", QStringLiteral("Bornova 2")}, {"branch-code", QStringLiteral("brn")}});
         // The cast is right because saveNew puts a ManagementWorld there. It is null if opening
         // failed, and then there is no message to wait for.
         if (auto *w = static_cast<ManagementWorld *>(open.screen.get()))
             w->waitForDialogMessage("branch-dialog");
         return open;
     },
     QStringLiteral("Yeni Şube"),
     {},
     {},
     {},
     QStringLiteral("Bad state: Bu şube kodu zaten kullanılıyor.")},
    {"NewSchoolWithoutAName",
     [] { return saveNew(ManagementPage::Schools, "lookup-dialog", "lookup-save"); },
     QStringLiteral("Yeni Okul"),
     {},
     QStringLiteral("Okul Adı *"),
     QStringLiteral("Bu alan zorunludur.")},
    {"BranchDeletion",
     [] {
         // There is no form to fill here, so this case opens the delete question on its own
         // instead of using saveNew.
         auto w = worldWithBornova();
         if (!w)
             return OpenDialog{};
         w->clickAction(QStringLiteral("Bornova"), QStringLiteral("delete"));
         return openOn(w, &w->window);
     },
     QStringLiteral("Kaydı sil"), QStringLiteral("Bornova kaydını silmek istiyor musunuz?")},
};

} // namespace

// Makes one test of each entry above, so a dialog that reads wrongly fails under its own name.
INSTANTIATE_TEST_SUITE_P(Management, DialogReadingTest, ::testing::ValuesIn(kManagementDialogs), dialogCaseName);
