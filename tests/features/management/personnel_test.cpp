/*
 * Follows the personnel tab and its dialog from the click to the server: what the validators
 * accept, what the cards show, which JSON a save sends and what the server's store holds
 * afterwards. Each window test builds its own ManagementWorld, opens the tab and waits for rows or
 * messages before it goes on. Failing or slow answers are set on the server by method and path,
 * ahead of the action that sends the request. At the end the same dialog, in two refused states,
 * is handed to the shared DialogReadingTest suite.
 */
#include "management_test_env.h"

#include "core/widgets/dialog_reading.h"

#include "devserver/crypto.h"
#include "features/management/personnel_dialog.h"
#include "features/management/personnel_tab.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>

using namespace kav;
using namespace kav::test;
using namespace kav::test::management;

namespace {

const char *kUsers = "/api/v1/admin/users";

// The personnel tab after its first refresh.
PersonnelTab *openPersonnel(ManagementWorld &w)
{
    // The branches the stand-in's users name; one of them deleted here.
    if (!w.page->property("branchesAdded").toBool()) {
        w.addBranchRow(QStringLiteral("branch-a"), QStringLiteral("Alsancak"), QStringLiteral("ALS"));
        w.addBranchRow(QStringLiteral("branch-b"), QStringLiteral("Buca"), QStringLiteral("BUC"), true);
        w.addBranchRow(QStringLiteral("branch-x"), QStringLiteral("Karşıyaka"), QStringLiteral("KSK"));
        // Marks the page, so a second call in the same world skips the inserts instead of adding
        // the same fixed ids again.
        w.page->setProperty("branchesAdded", true);
    }
    w.openTab(ManagementPage::Personnel);
    auto *tab = qobject_cast<PersonnelTab *>(w.page->currentView());
    EXPECT_NE(tab, nullptr);
    // EXPECT does not stop the function, hence the null check on tab. On a second call in one
    // world the request count is already above zero, so a caller expecting a new person waits for
    // that row itself.
    EXPECT_TRUE(waitUntil([&] { return tab && w.env.count("GET", kUsers) > 0 && !tab->isBusy(); }));
    EXPECT_TRUE(w.waitForRow(QStringLiteral("Ayşe Kaya")))
        << w.snackBar->text().toStdString() << " | " << w.titles().join(",").toStdString();
    return tab;
}

// Bodies of the requests of one method and path, in order.
std::vector<Json> bodies(ManagementWorld &w, const std::string &method, const std::string &prefix)
{
    std::vector<Json> out;
    // A prefix match: kUsers alone also matches paths below it, while kUsers plus "/" leaves out
    // the creating POST and keeps requests for one person, such as a restore. An empty body
    // becomes a null Json, so the size still equals the number of requests.
    for (const auto &r : w.env.server->requests())
        if (r.method == method && r.path.rfind(prefix, 0) == 0)
            out.push_back(r.body.empty() ? Json() : Json::parse(r.body));
    return out;
}

void tick(QWidget *dialog, const QString &name)
{
    auto *box = dialog->findChild<QCheckBox *>(name);
    ASSERT_NE(box, nullptr) << name.toStdString();
    // Space toggles, so calling this on a ticked box clears it. The edit test below relies on
    // that.
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Space);
}

} // namespace

TEST(PersonnelTest, ValidatorSentencesTable)
{
    const QString rule = QStringLiteral("En az 8 karakter, büyük harf, sayı ve sembol kullanın.");
    // The failing rows each miss something: "Abcdefg1" has no symbol, "abcdef1!" no capital,
    // "Abcdefg!" no digit, and "Abcdef!" has 7 characters and no digit. An empty password passes
    // only when editing, yet a short one such as "kısa" fails there too. Blanks at the ends are
    // accepted.
    const struct {
        const char *password;
        bool editing;
        bool passes;
    } passwords[] = {
        {"Abcdef1!", false, true}, {"Abcdefg1", false, false}, {"abcdef1!", false, false},
        {"Abcdef!", false, false}, {"Abcdefg!", false, false}, {"", false, false},
        {"", true, true},          {"kısa", true, false},      {" Yeni-Sifre-2026 ", false, true},
    };
    for (const auto &c : passwords) {
        SCOPED_TRACE(c.password);
        // Read as UTF-8 because "kısa" has a letter outside Latin-1; the tables below are plain
        // ASCII.
        const auto error = PersonnelDialog::_passwordValidator(QString::fromUtf8(c.password), c.editing);
        // nullopt means accepted. Every failure gives the same sentence, whichever part of the
        // rule was missed.
        EXPECT_EQ(error, c.passes ? std::nullopt : std::optional<QString>(rule));
    }
    // Empty is allowed, so the number is optional. "1234567890a" has the right length of 11 and
    // fails on the letter alone; the 10 and 12 digit rows fail on length.
    const std::pair<const char *, bool> tcs[] = {
        {"", true}, {"12345678901", true}, {"1234567890", false}, {"1234567890a", false}, {"123456789012", false}};
    for (auto [tc, passes] : tcs)
        EXPECT_EQ(PersonnelDialog::tcValidator(QString::fromLatin1(tc)),
                  passes ? std::nullopt : std::optional<QString>(QStringLiteral("TC 11 rakam olmalıdır.")))
            << tc;
    // "a@b" passes, so the check is a loose one, and unlike the TC number an empty address is
    // refused.
    const std::pair<const char *, bool> emails[] = {{"a@b", true}, {"ali.example.com", false}, {"", false}};
    for (auto [email, passes] : emails)
        EXPECT_EQ(PersonnelDialog::emailValidator(QString::fromLatin1(email)),
                  passes ? std::nullopt : std::optional<QString>(QStringLiteral("Geçerli e-posta girin.")))
            << email;
}

TEST(PersonnelTest, TheListShowsRolesRightsAndBranches)
{
    ManagementWorld w;
    openPersonnel(w);
    const ManagementItem *admin = w.item(QStringLiteral("Mert Demir"));
    ASSERT_NE(admin, nullptr);
    EXPECT_EQ(admin->note, QStringLiteral("Süper Yönetici • Tüm şubeler ve yetkiler"));
    EXPECT_EQ(admin->chip, QStringLiteral("Süper Yönetici"));
    // The superadmin's card offers no controls, while the staff card below has two.
    EXPECT_TRUE(admin->actions.isEmpty());
    const ManagementItem *staff = w.item(QStringLiteral("Ayşe Kaya"));
    EXPECT_EQ(staff->subtitle, QStringLiteral("ayse.kaya@example.com • -"));
    // Unknown branches show by id.
    // A branch missing from the branch list (here deleted) shows by its id.
    EXPECT_EQ(staff->note, QStringLiteral("student_edit, view_finance • Alsancak, branch-b"));
    EXPECT_EQ(staff->chip, QStringLiteral("Aktif"));
    EXPECT_EQ(staff->actions.size(), 2);
    saveScreenshot(w.window, QStringLiteral("personnel-wide"));
    // The narrow layout is only captured as a picture; nothing is asserted about it.
    w.window.resize(560, 800);
    drainEvents();
    saveScreenshot(w.window, QStringLiteral("personnel-narrow"));
}

TEST(PersonnelTest, AFailedRefreshKeepsTheListAndSaysWhy)
{
    ManagementWorld w;
    openPersonnel(w);
    // Leaves the tab so that opening it again starts a second refresh, the one that is made to
    // fail.
    w.openTab(ManagementPage::Branches);
    devserver::Fault fault;
    fault.status = 502;
    // Only the next matching request fails; later ones are answered normally.
    fault.times = 1;
    w.env.server->setFault("GET", kUsers, fault);
    w.openTab(ManagementPage::Personnel);
    auto *tab = qobject_cast<PersonnelTab *>(w.page->currentView());
    // The message marks the end of the failed refresh, so the busy state and the rows are checked
    // after it.
    ASSERT_TRUE(waitUntil([&] { return !w.snackBar->text().isEmpty(); }));
    EXPECT_EQ(w.snackBar->text(), QStringLiteral("Personel listesi alınamadı."));
    EXPECT_FALSE(tab->isBusy());
    EXPECT_FALSE(tab->progressBar()->isVisible());
    // The row came from the first refresh and has to survive the second.
    EXPECT_GE(w.rowOf(QStringLiteral("Ayşe Kaya")), 0);
}

TEST(PersonnelTest, CreateEditDeleteAndRestoreAgainstTheServer)
{
    ManagementWorld w;
    openPersonnel(w);

    // A new person: required fields and the password rule first.
    w.clickAdd();
    AdaptiveFormDialog *dialog = w.dialog("personnel-dialog");
    ASSERT_NE(dialog, nullptr);
    ManagementWorld::type(dialog, "personnel-tc", QStringLiteral("123"));
    ManagementWorld::type(dialog, "personnel-email", QStringLiteral("can.demir"));
    // The name and password are still empty, so one press has to show four errors at once, not
    // just the first.
    ManagementWorld::click(dialog, "personnel-save");
    auto error = [&](const char *field) {
        // The error text belongs to the form field, found by the plain name, not to the inner line
        // edit with the "-input" suffix.
        return dialog->findChild<FormTextField *>(QString::fromLatin1(field))->errorText();
    };
    EXPECT_EQ(error("personnel-full-name"), QStringLiteral("Bu alan zorunludur."));
    EXPECT_EQ(error("personnel-tc"), QStringLiteral("TC 11 rakam olmalıdır."));
    EXPECT_EQ(error("personnel-email"), QStringLiteral("Geçerli e-posta girin."));
    EXPECT_EQ(error("personnel-password"), QStringLiteral("En az 8 karakter, büyük harf, sayı ve sembol kullanın."));
    // Validation stops the save before anything is sent.
    EXPECT_EQ(bodies(w, "POST", kUsers).size(), 0u);

    ManagementWorld::type(dialog, "personnel-full-name", QStringLiteral("  Can Demir "));
    // Clears the "123" typed earlier; the request below must then carry null for tc, not an empty
    // string.
    ManagementWorld::type(dialog, "personnel-tc", QString());
    ManagementWorld::type(dialog, "personnel-email", QStringLiteral("  Can.Demir@Example.COM "));
    ManagementWorld::type(dialog, "personnel-title", QStringLiteral("Öğretmen"));
    // Blanks at the ends are part of the password.
    ManagementWorld::type(dialog, "personnel-password", QStringLiteral(" Yeni-Sifre-2026 "));
    auto *password = dialog->findChild<QLineEdit *>(QStringLiteral("personnel-password-input"));
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    dialog->findChild<QAction *>(QStringLiteral("personnel-password-visibility"))->trigger();
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    tick(dialog, QStringLiteral("personnel-permissions-view_finance"));
    tick(dialog, QStringLiteral("personnel-permissions-student_create"));
    tick(dialog, QStringLiteral("personnel-branches-") + kCentral);
    saveScreenshot(w.window, QStringLiteral("personnel-dialog-wide"));
    ManagementWorld::click(dialog, "personnel-save");
    // The dialog pointer is not used after this until it is looked up again for the edit.
    ASSERT_TRUE(w.waitClosed());
    ASSERT_TRUE(w.waitForRow(QStringLiteral("Can Demir")));

    const std::vector<Json> posts = bodies(w, "POST", kUsers);
    ASSERT_EQ(posts.size(), 1u);
    // Compared as text, so key order and explicit nulls count as well: tc and the untouched phone
    // are sent as null. is_active is true although the box was never touched, so a new person
    // starts active.
    EXPECT_EQ(posts[0].dump(), R"({"full_name":"Can Demir","email":"can.demir@example.com","title":"Öğretmen",)"
                               R"("tc":null,"phone":null,"password":" Yeni-Sifre-2026 ","branch_ids":[")" +
                                   kCentral.toStdString() +
                                   R"("],"permissions":["view_finance","student_create"],"is_active":true})");
    const auto created = w.env.server->store().userByEmail("can.demir@example.com");
    ASSERT_TRUE(created.has_value());
    // Sign-in sends the password as typed: that is the one that works.
    EXPECT_TRUE(devserver::verifyPassword(created->passwordHash, " Yeni-Sifre-2026 "));
    // The branch by its name.
    const QString note = w.item(QStringLiteral("Can Demir"))->note;
    // The rights are listed by key, but the branch must appear under its name, so its id may not
    // occur in the note.
    EXPECT_TRUE(note.startsWith(QStringLiteral("view_finance, student_create • "))) << note.toStdString();
    EXPECT_FALSE(note.contains(kCentral)) << note.toStdString();

    // Editing with an empty password keeps it; keys not offered stay.
    w.env.addUser("ali.veli@example.com", "Guclu-Sifre-2026", "Ali Veli", "staff", {"branch-x"},
                  {"manage_records", "student_edit"});
    // Ali Veli was added on the server alone. Leaving the tab and opening it again refreshes the
    // list, which brings the person to this device.
    w.openTab(ManagementPage::Branches);
    openPersonnel(w);
    ASSERT_TRUE(w.waitForRow(QStringLiteral("Ali Veli")));
    w.clickAction(QStringLiteral("Ali Veli"), QStringLiteral("edit"));
    dialog = w.dialog("personnel-dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->findChild<QCheckBox *>(QStringLiteral("personnel-permissions-student_edit"))->isChecked());
    // Both boxes start ticked, so these presses clear them: one right is taken away and the person
    // becomes inactive.
    tick(dialog, QStringLiteral("personnel-permissions-student_edit"));
    tick(dialog, QStringLiteral("personnel-active"));
    saveScreenshot(w.window, QStringLiteral("personnel-dialog-edit"));
    ManagementWorld::click(dialog, "personnel-save");
    ASSERT_TRUE(w.waitClosed());
    const std::vector<Json> puts = bodies(w, "PUT", std::string(kUsers) + "/");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0]["password"], nullptr);
    // The person had manage_records and student_edit. Only the second was cleared, so the first
    // must still be sent, or the save would silently remove it.
    EXPECT_EQ(puts[0]["permissions"], Json::array({"manage_records"}));
    EXPECT_EQ(puts[0]["branch_ids"], Json::array({"branch-x"}));
    EXPECT_EQ(puts[0]["is_active"], false);
    // The dialog may close before the list shows the change, so the chip is waited for.
    ASSERT_TRUE(waitUntil([&] { return w.item(QStringLiteral("Ali Veli"))->chip == QStringLiteral("Pasif"); }));

    // Delete after "Sil", then restore from the trash.
    w.clickAction(QStringLiteral("Ali Veli"), QStringLiteral("delete"));
    EXPECT_EQ(w.navigator->topContent()->findChild<QLabel *>(QStringLiteral("confirm-dialog-message"))->text(),
              QStringLiteral("Ali Veli personelini silmek istiyor musunuz?"));
    w.answer(QStringLiteral("Sil"));
    ASSERT_TRUE(w.waitForRow(QStringLiteral("Ali Veli"), false));
    w.openTab(ManagementPage::Trash);
    ASSERT_TRUE(w.waitForRow(QStringLiteral("Ali Veli")));
    // In the trash the subtitle tells what kind of record the row is.
    EXPECT_EQ(w.item(QStringLiteral("Ali Veli"))->subtitle, QStringLiteral("Personel"));

    // The restore button stays off until the restore ends; a second press sends nothing.
    devserver::Fault slow;
    // The delay keeps the restore running long enough to see the disabled control and to press it
    // again.
    slow.delayMs = 600;
    slow.times = 1;
    // The path is the route's pattern, so it covers whatever id the person was given.
    w.env.server->setFault("POST", R"(/api/v1/admin/users/([^/]+)/restore)", slow);
    ManagementListView *view = w.list();
    const int row = w.rowOf(QStringLiteral("Ali Veli"));
    // Measured once, so both presses land on the same point. They go straight to the viewport and
    // not through clickAction, which would drain events between the press and the check.
    const QPoint button = view->actionRect(row, QStringLiteral("restore")).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, button);
    EXPECT_FALSE(w.item(QStringLiteral("Ali Veli"))->actions[0].enabled);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, button);
    ASSERT_TRUE(w.waitForRow(QStringLiteral("Ali Veli"), false));
    EXPECT_EQ(w.snackBar->text(), QStringLiteral("Ali Veli geri yüklendi."));
    // Two presses, one request. The trailing slash keeps the earlier creating POST out of the
    // count.
    EXPECT_EQ(bodies(w, "POST", std::string(kUsers) + "/").size(), 1u);
    w.openTab(ManagementPage::Personnel);
    EXPECT_TRUE(w.waitForRow(QStringLiteral("Ali Veli")));
}

TEST(PersonnelTest, AConflictShowsTheServersDetailAndKeepsTheDialog)
{
    ManagementWorld w;
    openPersonnel(w);
    w.clickAdd();
    AdaptiveFormDialog *dialog = w.dialog("personnel-dialog");
    ASSERT_NE(dialog, nullptr);
    ManagementWorld::type(dialog, "personnel-full-name", QStringLiteral("Ayşe Başka"));
    // The same address as Ayşe Kaya's but for its case. It passes the form's own checks, so the
    // refusal has to come from the server.
    ManagementWorld::type(dialog, "personnel-email", QStringLiteral("AYSE.KAYA@example.com"));
    ManagementWorld::type(dialog, "personnel-password", QStringLiteral("Guclu-Sifre-2027"));
    ManagementWorld::click(dialog, "personnel-save");
    ASSERT_TRUE(waitUntil([&] { return !ManagementWorld::dialogMessage(dialog).isEmpty(); }));
    EXPECT_EQ(ManagementWorld::dialogMessage(dialog), QStringLiteral("Bu e-posta adresi başka bir personele ait."));
    EXPECT_TRUE(w.dialogOpen());
    // After a refusal the button is enabled with its normal caption again and the typed name is
    // still there, so the user can correct the address and retry.
    auto *save = dialog->findChild<QPushButton *>(QStringLiteral("personnel-save"));
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(save->text(), QStringLiteral("Kaydet"));
    EXPECT_EQ(dialog->findChild<FormTextField *>(QStringLiteral("personnel-full-name"))->text(),
              QStringLiteral("Ayşe Başka"));
    w.window.resize(520, 760);
    drainEvents();
    saveScreenshot(w.window, QStringLiteral("personnel-dialog-narrow"));
}

TEST(PersonnelTest, AnAcceptedSaveWhoseRefreshFailsIsReportedAsSaved)
{
    ManagementWorld w;
    openPersonnel(w);
    w.clickAdd();
    AdaptiveFormDialog *dialog = w.dialog("personnel-dialog");
    ASSERT_NE(dialog, nullptr);
    ManagementWorld::type(dialog, "personnel-full-name", QStringLiteral("Can Demir"));
    ManagementWorld::type(dialog, "personnel-email", QStringLiteral("can.demir@example.com"));
    ManagementWorld::type(dialog, "personnel-password", QStringLiteral("Yeni-Sifre-2026"));
    // Set after the tab has loaded, so the next GET is the refresh that follows the save. The POST
    // itself is not affected.
    devserver::Fault fault;
    fault.status = 500;
    fault.times = 1;
    w.env.server->setFault("GET", kUsers, fault);
    auto *save = dialog->findChild<QPushButton *>(QStringLiteral("personnel-save"));
    // Clicked directly, because ManagementWorld::click drains events and the busy state could be
    // over before it is checked.
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(save->text(), QStringLiteral("Kaydediliyor…"));
    // No second save while one runs.
    QTest::mouseClick(save, Qt::LeftButton);
    // The dialog closes even though the refresh fails: the person is already stored, and another
    // save from it would send the same address again.
    ASSERT_TRUE(w.waitClosed());
    ASSERT_TRUE(waitUntil([&] { return !w.snackBar->text().isEmpty(); }));
    // The sentence has two parts, the save that worked and then the reason the list is not up to
    // date.
    EXPECT_EQ(w.snackBar->text(),
              QStringLiteral("Personel kaydedildi; liste yenilenemedi: Personel listesi alınamadı."));
    EXPECT_EQ(bodies(w, "POST", kUsers).size(), 1u);
    EXPECT_TRUE(w.env.server->store().userByEmail("can.demir@example.com").has_value());
}

// A colleague this device knows from the sync directory alone (which carries no branches or
// rights), and the list's refresh failed: the card shows no rights, yet renaming the
// colleague keeps every right the server holds.
TEST(PersonnelTest, ARenameKeepsTheRightsTheLocalCopyLacks)
{
    ManagementWorld w;
    w.addBranchRow(QStringLiteral("branch-a"), QStringLiteral("Alsancak"), QStringLiteral("ALS"));
    w.addBranchRow(QStringLiteral("branch-b"), QStringLiteral("Buca"), QStringLiteral("BUC"));
    w.addBranchRow(QStringLiteral("branch-x"), QStringLiteral("Karşıyaka"), QStringLiteral("KSK"));
    // The server holds the branch and both rights; the copy written to the local database below
    // has neither key.
    const QString id = w.env.addUser("ali.veli@example.com", "Guclu-Sifre-2026", "Ali Veli", "staff", {"branch-x"},
                                     {"manage_records", "student_edit"});
    Json colleague = Json::object();
    colleague["id"] = id.toStdString();
    colleague["full_name"] = "Ali Veli";
    colleague["email"] = "ali.veli@example.com";
    colleague["title"] = nullptr;
    colleague["role"] = "staff";
    colleague["is_active"] = true;
    // Writes the entry straight into the local database, so the person is known here before the
    // list has ever been fetched.
    await(w.db().cacheSyncDirectory(Json{{"branches", Json::array()}, {"users", Json::array({colleague})}}));
    devserver::Fault fault;
    fault.status = 502;
    fault.times = 1;
    w.env.server->setFault("GET", kUsers, fault);
    w.openTab(ManagementPage::Personnel);
    ASSERT_TRUE(waitUntil([&] { return !w.snackBar->text().isEmpty(); }));
    ASSERT_TRUE(w.waitForRow(QStringLiteral("Ali Veli")));
    // "Yetki yok" reflects the local copy only; the server still holds two rights at this moment.
    EXPECT_TRUE(w.item(QStringLiteral("Ali Veli"))->note.startsWith(QStringLiteral("Yetki yok")));

    // The first rename starts from the directory entry without rights, the second from the row the
    // first save left behind. Both have to keep the rights.
    for (const QString &name : {QStringLiteral("Ali Veli Kaya"), QStringLiteral("Ali Kaya")}) {
        // Finds the current title by its common part: "Ali Veli" in the first round and "Ali Veli
        // Kaya" in the second.
        const QString before = w.titles().filter(QStringLiteral("Ali")).value(0);
        w.clickAction(before, QStringLiteral("edit"));
        AdaptiveFormDialog *dialog = w.dialog("personnel-dialog");
        ASSERT_NE(dialog, nullptr);
        ManagementWorld::type(dialog, "personnel-full-name", name);
        ManagementWorld::click(dialog, "personnel-save");
        ASSERT_TRUE(w.waitClosed());
        // Titles are compared whole, so the old "Ali Veli" does not pass for "Ali Veli Kaya".
        ASSERT_TRUE(w.waitForRow(name));
        // Checked in the server's store, because the card alone could not show whether rights were
        // lost there.
        const auto stored = w.env.server->store().userById(id.toStdString());
        EXPECT_EQ(stored->fullName, name.toStdString());
        EXPECT_EQ(stored->branchIds, std::vector<std::string>{"branch-x"});
        EXPECT_EQ(stored->permissions, (std::vector<std::string>{"manage_records", "student_edit"}));
    }
}

namespace {

// A new person's form with the fields typed (name, text), then saved.
OpenDialog saveNewPerson(const std::vector<std::pair<const char *, QString>> &typed)
{
    // Shared ownership lets the window and its server outlive this function, since the suite reads
    // the dialog after it returns.
    auto w = std::make_shared<ManagementWorld>();
    openPersonnel(*w);
    w->clickAdd();
    AdaptiveFormDialog *dialog = w->dialog("personnel-dialog");
    if (!dialog)
        return {};
    for (const auto &[field, text] : typed)
        ManagementWorld::type(dialog, field, text);
    ManagementWorld::click(dialog, "personnel-save");
    // Returns right after the click, without waiting for the server's answer. A case that needs
    // the answer waits for it itself, as the second one below does.
    return openOn(w, &w->window);
}

// The screens are built inside lambdas because this array is initialised before main, when there
// is no application object yet and no widget may be created.
const DialogReadingCase kPersonnelDialogs[] = {
    {"NewPersonWithoutANameAndAShortTc",
     [] {
         // Leaves the name empty, so the case expects the required-field sentence at "Ad Soyad *".
         // Nothing is sent to the server.
         return saveNewPerson({{"personnel-tc", QStringLiteral("123")}});
     },
     QStringLiteral("Personel Ekle"),
     {},
     QStringLiteral("Ad Soyad *"),
     QStringLiteral("Bu alan zorunludur.")},
    {"NewPersonWithATakenEmail",
     [] {
         // These values satisfy the form, so the message comes from the server and appears in the
         // dialog's snack bar, not at a field.
         OpenDialog open = saveNewPerson({{"personnel-full-name", QStringLiteral("Ayşe Başka")},
                                          {"personnel-email", QStringLiteral("AYSE.KAYA@example.com")},
                                          {"personnel-password", QStringLiteral("Guclu-Sifre-2027")}});
         // The pointer is null when the dialog did not open, because saveNewPerson then returns an
         // empty result. The cast holds only because saveNewPerson puts a ManagementWorld there.
         if (auto *w = static_cast<ManagementWorld *>(open.screen.get()))
             w->waitForDialogMessage("personnel-dialog");
         return open;
     },
     QStringLiteral("Personel Ekle"),
     {},
     {},
     {},
     QStringLiteral("Bu e-posta adresi başka bir personele ait.")},
};

} // namespace

// googletest needs the names from dialogCaseName to be unique and free of spaces and dashes, which
// matters when a case is added.
INSTANTIATE_TEST_SUITE_P(Personnel, DialogReadingTest, ::testing::ValuesIn(kPersonnelDialogs), dialogCaseName);
