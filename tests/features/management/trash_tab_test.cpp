/*
 * Drives the management page's trash tab through its list, its restore buttons and its
 * accessibility interface, and checks which records it shows and what a restore does to them. Each
 * window test builds its own ManagementWorld, puts soft-deleted rows into its database and only
 * then opens the tab, so the list already has its data when it loads. The rows come from real
 * saves and deletes in deleteOneOfEach, or from direct inserts with deletedAt set. Restores run
 * asynchronously, so the tests wait for a row to leave or a message to appear before they check
 * results.
 */
#include "management_test_env.h"

#include "features/management/trash_tab.h"

#include <QAccessible>
#include <QLabel>
#include <QScrollBar>
#include <QTimeZone>

using namespace kav;
using namespace kav::test;
using namespace kav::test::management;

namespace {

// Ids of the saved records. The attendance mark has none here, so tests find it by its title.
struct Records {
    QString student, guardian, plan, payment, branch, school, profession, service;
};

// One record of every restorable type, each soft-deleted, and a cleared attendance mark.
Records deleteOneOfEach(ManagementWorld &w)
{
    Records r;
    // Saves one lookup of the given type and returns its id. The name is read as UTF-8 because it
    // can hold Turkish letters, while the type keys are plain ASCII.
    auto lookup = [&](const char *type, const char *name) {
        SaveLookupInput input;
        input.type = QString::fromLatin1(type);
        input.name = QString::fromUtf8(name);
        return await(w.db().saveLookup(input));
    };
    r.school = lookup("school", "Ege Koleji");
    r.profession = lookup("profession", "Mimar");
    r.service = lookup("service", "LGS Hazırlık");
    SaveBranchInput branch;
    branch.name = QStringLiteral("Bornova");
    branch.code = QStringLiteral("BRN");
    r.branch = await(w.db().saveBranch(branch));

    // The lookups are saved before this draft because the guardian and the plan refer to them by
    // id. Those links are what the restored lists count at the end of the restore test.
    StudentRegistrationDraft draft;
    draft.branchId = kCentral;
    draft.firstName = QStringLiteral("Deniz");
    draft.lastName = QStringLiteral("Ak");
    draft.tc = QStringLiteral("10000000146");
    draft.gradeLevel = QStringLiteral("Mezun");
    draft.address = QStringLiteral("İzmir");
    draft.registrationDate = noon(2025, 9, 1);
    GuardianDraft mother;
    mother.relation = QStringLiteral("mother");
    mother.firstName = QStringLiteral("Selin");
    mother.lastName = QStringLiteral("Ak");
    mother.professionId = r.profession;
    draft.guardians = {mother};
    EnrollmentDraft plan;
    // Two months, with one monthlyDays entry for each. The trash row's title, "Eğitim planı • 2
    // ay", depends on this number.
    plan.months = 2;
    plan.monthlyDays = {8, 8};
    plan.totalPriceCents = 200000;
    plan.serviceId = r.service;
    draft.enrollments = {plan};
    r.student = await(w.db().registerStudentFull(draft));
    // Registration returns only the student's id, so the plan and guardian ids are read back from
    // the form. Index 0 is enough because the draft holds one of each.
    const StudentForm form = await(w.db().readStudentForm(r.student));
    r.plan = form.enrollments.at(0).id;
    r.guardian = form.guardians.at(0).id;
    AddPaymentInput payment;
    payment.amountCents = 50000;
    payment.enrollmentId = r.plan;
    payment.method = QStringLiteral("cash");
    payment.paidAt = noon(2025, 9, 5);
    payment.studentId = r.student;
    r.payment = await(w.db().addPayment(payment));
    MarkAttendanceInput mark;
    mark.date = noon(2025, 9, 10);
    mark.enrollmentId = r.plan;
    mark.hours = 2;
    mark.studentId = r.student;
    await(w.db().markAttendance(mark));
    // The same date, plan and student with -1 hours clears the mark just made. The trash still
    // titles it with the 2 hours it had before.
    mark.hours = -1;
    await(w.db().markAttendance(mark));

    // The payment, guardian and plan are each deleted by their own call before the student, so
    // each has its own row in the trash and is restored by its own click.
    await(w.db().deletePayment(r.payment));
    await(w.db().deleteGuardian(r.guardian));
    await(w.db().deleteEnrollment(r.plan));
    await(w.db().deleteStudent(r.student));
    for (auto [id, type] : {std::pair{r.branch, "branch"}, std::pair{r.school, "school"},
                            std::pair{r.profession, "profession"}, std::pair{r.service, "service"}})
        await(w.db().deleteManagementEntity(id, QString::fromLatin1(type)));
    return r;
}

// Only clicks; it doesn't wait for the restore. The caller has to wait for the row to leave or for
// the snack bar before it checks anything.
void restoreByClick(ManagementWorld &w, const QString &label)
{
    w.clickAction(label, QStringLiteral("restore"));
}

} // namespace

TEST(TrashTabTest, TypeNamesTable)
{
    // The last pair covers an unknown type, which comes back unchanged: "mystery" gives "mystery".
    const std::pair<const char *, const char *> names[] = {
        {"student", "Öğrenci"},    {"branch", "Şube"},        {"school", "Okul"},     {"profession", "Meslek"},
        {"service", "Hizmet"},     {"guardian", "Veli"},      {"payment", "Ödeme"},   {"enrollment", "Eğitim Planı"},
        {"attendance", "Yoklama"}, {"personnel", "Personel"}, {"mystery", "mystery"},
    };
    for (auto [type, name] : names)
        EXPECT_EQ(TrashTab::typeName(QString::fromLatin1(type)), QString::fromUtf8(name));
}

TEST(TrashTabTest, AnEmptyTrashShowsItsNotice)
{
    ManagementWorld w;
    w.openTab(ManagementPage::Trash);
    auto *empty = w.page->currentView()->findChild<QLabel *>(QStringLiteral("management-empty"));
    ASSERT_NE(empty, nullptr);
    // Finding the label isn't enough, since it can exist while hidden. The wait gives the tab time
    // to load and decide that it has no rows.
    ASSERT_TRUE(waitUntil([&] { return empty->isVisible(); }));
    EXPECT_EQ(empty->text(), QStringLiteral("Silinmiş kayıt yok."));
    EXPECT_NE(w.page->currentView()->findChild<QWidget *>(QStringLiteral("trash-notice")), nullptr);
    saveScreenshot(w.window, QStringLiteral("trash-empty"));
}

TEST(TrashTabTest, EveryTypeRestoresIntoItsListAndAPaymentWaitsForItsStudent)
{
    ManagementWorld w;
    const Records r = deleteOneOfEach(w);
    w.openTab(ManagementPage::Trash);
    ASSERT_TRUE(w.waitForRow(QStringLiteral("Deniz Ak")));
    saveScreenshot(w.window, QStringLiteral("trash-wide"));

    // The cleared mark: the hint and no button.
    const ManagementItem *mark = w.item(QStringLiteral("Yoklama • 2 saat"));
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->subtitle, QStringLiteral("Yoklama • Yeniden işaretlemek için Yoklama sayfasını kullanın."));
    EXPECT_TRUE(mark->actions.isEmpty());
    EXPECT_EQ(w.item(QStringLiteral("Ödeme • 50000 kuruş"))->subtitle, QStringLiteral("Ödeme"));

    // The payment before its student: the store's sentence, and the payment stays.
    restoreByClick(w, QStringLiteral("Ödeme • 50000 kuruş"));
    // No message has been shown in this world yet, so the first text to appear is the answer to
    // this click.
    ASSERT_TRUE(waitUntil([&] { return !w.snackBar->text().isEmpty(); }));
    EXPECT_EQ(w.snackBar->text(), QStringLiteral("Geri yüklenemedi: Bad state: Önce öğrenciyi geri yükleyin."));
    EXPECT_GE(w.rowOf(QStringLiteral("Ödeme • 50000 kuruş")), 0);
    // A refused restore must leave its button usable, because the same payment is restored through
    // it further down.
    EXPECT_TRUE(w.item(QStringLiteral("Ödeme • 50000 kuruş"))->actions[0].enabled);

    // The student, then the plan, guardian and payment; the lookups and the branch.
    for (const char *label : {"Deniz Ak", "Eğitim planı • 2 ay", "Selin Ak", "Ödeme • 50000 kuruş", "Bornova",
                              "Ege Koleji", "Mimar", "LGS Hazırlık"}) {
        SCOPED_TRACE(label);
        const QString text = QString::fromUtf8(label);
        restoreByClick(w, text);
        // Waits for the row to leave rather than for a message, because the snack bar still holds
        // the text of the previous restore, or of the refusal on the first pass.
        ASSERT_TRUE(w.waitForRow(text, false));
        EXPECT_EQ(w.snackBar->text(), text + QStringLiteral(" geri yüklendi."));
    }
    // Nine rows less the eight restored leaves the cleared mark, which can't be restored from
    // here.
    EXPECT_EQ(w.titles(), QStringList{QStringLiteral("Yoklama • 2 saat")});

    // Each is back in its own list.
    const StudentForm form = await(w.db().readStudentForm(r.student));
    EXPECT_EQ(form.enrollments.size(), 1u);
    EXPECT_EQ(form.guardians.size(), 1u);
    EXPECT_EQ(form.payments.size(), 1u);
    w.openTab(ManagementPage::Branches);
    EXPECT_TRUE(w.waitForRow(QStringLiteral("Bornova")));
    w.openTab(ManagementPage::Schools);
    EXPECT_TRUE(w.waitForRow(QStringLiteral("Ege Koleji")));
    // The null check is needed because the wait above is an EXPECT, which lets the test go on
    // without the row. The count is 0 because the draft gave the student no school.
    EXPECT_TRUE(waitUntil([&] {
        return w.item(QStringLiteral("Ege Koleji")) &&
               w.item(QStringLiteral("Ege Koleji"))->subtitle.startsWith("0 Öğrenci");
    }));
    w.openTab(ManagementPage::Professions);
    ASSERT_TRUE(w.waitForRow(QStringLiteral("Mimar")));
    // Selin Ak was saved with this profession, so a count of 1 shows that the restored guardian
    // kept the link.
    EXPECT_TRUE(waitUntil([&] { return w.item(QStringLiteral("Mimar"))->subtitle.startsWith("1 Veli"); }));
    w.openTab(ManagementPage::Services);
    ASSERT_TRUE(w.waitForRow(QStringLiteral("LGS Hazırlık")));
    // The student is counted here through the restored plan, which carries this service's id.
    EXPECT_TRUE(waitUntil([&] { return w.item(QStringLiteral("LGS Hazırlık"))->subtitle.startsWith("1 Öğrenci"); }));
}

// An assistive tool finds each card's "Geri Yükle" as a named button that restores when pressed.
TEST(TrashTabTest, TheRestoreButtonsAreNamedButtonsToAssistiveTools)
{
    ManagementWorld w;
    deleteOneOfEach(w);
    w.openTab(ManagementPage::Trash);
    ASSERT_TRUE(w.waitForRow(QStringLiteral("Mimar")));
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(w.list());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->childCount(), int(w.titles().size()));
    QAccessibleInterface *restore = nullptr;
    for (int row = 0; row < list->childCount(); ++row) {
        QAccessibleInterface *card = list->child(row);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->role(), QAccessible::ListItem);
        // The card's accessible name is its title, which is what ties it to the model item
        // compared below.
        const QString title = card->text(QAccessible::Name);
        const ManagementItem *item = w.item(title);
        ASSERT_NE(item, nullptr) << title.toStdString();
        EXPECT_EQ(list->indexOfChild(card), row);
        // A cleared mark has no button.
        ASSERT_EQ(card->childCount(), int(item->actions.size())) << title.toStdString();
        for (int i = 0; i < card->childCount(); ++i) {
            QAccessibleInterface *button = card->child(i);
            EXPECT_EQ(button->role(), QAccessible::PushButton);
            EXPECT_EQ(button->text(QAccessible::Name), QStringLiteral("Geri Yükle"));
            EXPECT_EQ(button->parent(), card);
            ASSERT_NE(button->actionInterface(), nullptr);
            EXPECT_EQ(button->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
            // Only remembered here and pressed after the loop, because a restore removes a card
            // and would change the rows being walked.
            if (title == QStringLiteral("Mimar"))
                restore = button;
        }
    }
    ASSERT_NE(restore, nullptr);
    restore->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(w.waitForRow(QStringLiteral("Mimar"), false));
    EXPECT_EQ(w.snackBar->text(), QStringLiteral("Mimar geri yüklendi."));
    // The same list interface must follow the removal, with one child fewer than before.
    EXPECT_EQ(list->childCount(), int(w.titles().size()));
}

TEST(TrashTabTest, OnlyASuperadminSeesDeletedRecords)
{
    // Staff is the one other role.
    ManagementWorld w(QSize(1200, 800), kStaffEmail, kStaffPassword);
    // The row is written straight to the table, so there is a deleted school to hide whatever this
    // role may do itself. Without it the empty list would prove nothing.
    onWorker(w.db(), [](db::Connection &c) {
        auto row = db::SchoolsCompanion::insert(QStringLiteral("school-gone"), QStringLiteral("Eski Okul"));
        row.deletedAt = std::optional<QDateTime>(QDateTime::currentDateTimeUtc());
        db::SchoolsTable().insert(c, row);
    });
    w.openTab(ManagementPage::Trash);
    auto *empty = w.page->currentView()->findChild<QLabel *>(QStringLiteral("management-empty"));
    ASSERT_NE(empty, nullptr);
    ASSERT_TRUE(waitUntil([&] { return empty->isVisible(); }));
    EXPECT_TRUE(w.titles().isEmpty());
}

// A restore deep in a long trash leaves the list where the user was: the cards above the
// restored one keep their places, the next card takes its place and is the keyboard's card.
TEST(TrashTabTest, ARestoreKeepsTheListWhereTheUserWas)
{
    ManagementWorld w;
    // Pads the number to three digits, so 7 gives "007" and text order matches number order. The
    // checks below rely on name(i) standing at row i.
    auto name = [](int i) { return QStringLiteral("Kapanan Okul %1").arg(i, 3, 10, QLatin1Char('0')); };
    onWorker(w.db(), [&](db::Connection &c) {
        for (int i = 0; i < 300; ++i) {
            auto row = db::SchoolsCompanion::insert(QStringLiteral("gone-%1").arg(i), name(i));
            row.deletedAt = std::optional<QDateTime>(QDateTime::currentDateTimeUtc());
            db::SchoolsTable().insert(c, row);
        }
    });
    w.openTab(ManagementPage::Trash);
    ASSERT_TRUE(w.waitForRow(name(299)));
    ManagementListView *view = w.list();
    // Every card measured: the list scrolls to its end.
    ASSERT_TRUE(waitUntil(
        [&] { return view->verticalScrollBar()->maximum() == view->contentHeight() - view->viewport()->height(); }));
    view->scrollTo(view->listModel()->index(250), QAbstractItemView::PositionAtTop);
    // Thirty pixels further, so the top card is partly cut off. A restore that only kept the right
    // row at the top, and lost the offset, would then fail.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() + 30);
    drainEvents();
    const QModelIndex top = view->indexAt(QPoint(1, 1));
    // Kept as a title because a model reset makes the old index invalid.
    const std::string topTitle = w.titles().at(top.row()).toStdString();
    const int topY = view->visualRect(top).top();
    // Where card 252 stands now, and so where card 253 must stand once 252 is gone.
    const int restoredY = view->visualRect(view->listModel()->index(252)).top();
    ASSERT_GT(top.row(), 240);

    // From the moment the row leaves, a card stands at the view's top: a frame painted then
    // shows the list, not an empty place.
    int resets = 0;
    int gaps = 0;
    // Qt runs slots in the order they were connected, so this looks at the view after the slots
    // connected to the reset earlier have run.
    QObject::connect(view->listModel(), &QAbstractItemModel::modelReset, view, [&] {
        ++resets;
        gaps += view->indexAt(QPoint(1, 1)).isValid() ? 0 : 1;
    });
    w.clickAction(name(252), QStringLiteral("restore"));
    ASSERT_TRUE(w.waitForRow(name(252), false));
    // Without at least one reset the gap count would stay 0 and the next check would pass without
    // testing anything.
    EXPECT_GE(resets, 1);
    EXPECT_EQ(gaps, 0);
    // The ASSERT inside leaves only this lambda, not the test.
    auto expectInPlace = [&] {
        const QModelIndex nowTop = view->indexAt(QPoint(1, 1));
        ASSERT_TRUE(nowTop.isValid());
        EXPECT_EQ(w.titles().at(nowTop.row()).toStdString(), topTitle);
        EXPECT_EQ(view->visualRect(nowTop).top(), topY);
        // Looked up by title because 253 moves up one row, from 253 to 252, when its neighbour
        // leaves.
        const QModelIndex next = view->listModel()->index(w.rowOf(name(253)));
        EXPECT_EQ(view->visualRect(next).top(), restoredY);
        EXPECT_EQ(view->currentIndex(), next);
    };
    expectInPlace();
    // And once the rest of the list has been measured again.
    ASSERT_TRUE(waitUntil(
        [&] { return view->verticalScrollBar()->maximum() == view->contentHeight() - view->viewport()->height(); }));
    expectInPlace();
}
