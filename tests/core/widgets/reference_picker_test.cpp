/*
 * Drives a picker that turns typed or chosen names into entry ids, using simulated keys and clicks
 * in a shown window. The base fixture puts the picker on the navigator's home page and collects
 * the ids it reports; the derived one adds a file database and a create call the test can hold
 * back. A test builds the picker first, then types, opens the list or opens the create dialog, and
 * compares value, text and reports. The navigator's depth tells whether the dialog is open: 1 is
 * home alone, 2 is home with the dialog. The last test checks a grade field with its own window
 * and text controller.
 */
#include "core/database/app_database.h"
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/navigator.h"
#include "core/widgets/reference_picker.h"
#include "core/widgets/text_controller.h"

#include "support/database_fixture.h"
#include "widget_test_util.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <memory>

using namespace kav;
using kav::test::await;
using kav::test::drainEvents;
using kav::test::waitUntil;

namespace {

using Id = ReferencePicker::Id;

class ReferencePickerTest : public ::testing::Test {
protected:
    // The window is shown before a picker is added, because focus, popups and the isVisible checks
    // need a visible window around them.
    void SetUp() override
    {
        test::ensureTheme();
        window.resize(800, 600);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        home = new QWidget;
        homeLayout = new QVBoxLayout(home);
        navigator = new Navigator(home);
        layout->addWidget(navigator);
        window.show();
        drainEvents();
    }

    // Replaces any onChanged the test has set, so that reports sees the changes. The options come
    // by value: a test can go on using its own copy, for instance to pass the same entries to
    // update.
    ReferencePicker *make(ReferencePicker::Options options)
    {
        options.onChanged = [this](const Id &id) { reports.push_back(id); };
        auto *picker = new ReferencePicker(std::move(options));
        homeLayout->addWidget(picker);
        homeLayout->addStretch(1);
        drainEvents();
        return picker;
    }

    // Replaces the field's text as a user would. Selecting all and pressing Backspace empties it
    // even when the new text is empty, so a picker with a selection passes through "none" between
    // two texts. The completion popup is hidden at the end so that it does not stay open over the
    // next step.
    static void type(ReferencePicker *picker, const QString &text)
    {
        QLineEdit *edit = picker->field()->lineEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        test::typeText(edit, text);
        picker->field()->completer()->popup()->hide();
        drainEvents();
    }

    template <typename W> W *shown(const QString &name) const { return test::shownChild<W>(window, name); }

    QWidget window;
    QWidget *home = nullptr;
    QVBoxLayout *homeLayout = nullptr;
    Navigator *navigator = nullptr;
    // The reported ids, oldest first; nullopt stands for a selection that went away.
    std::vector<Id> reports;
};

// Each pair is the id, then the name the field shows.
const SearchableDropdown::Entries kJobs = {{QStringLiteral("p1"), QStringLiteral("Öğretmen")},
                                           {QStringLiteral("p2"), QStringLiteral("Mühendis")}};

} // namespace

// A typed text selects only when its whole normal form equals that of an entry: "  öğretmen  "
// gives p1, while the mere beginning "Öğret" gives none.
TEST_F(ReferencePickerTest, TypedNamesSelectByTheirNormalForm)
{
    ReferencePicker::Options options;
    options.label = QStringLiteral("Meslek");
    options.options = kJobs;
    auto *picker = make(options);

    const struct {
        const char *typed;
        Id expected;
    } cases[] = {
        {"  öğretmen  ", QStringLiteral("p1")}, {"Öğret", std::nullopt}, {"MÜHENDİS", QStringLiteral("p2")},
        {"mühendis   ", QStringLiteral("p2")},  {"", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        type(picker, QString::fromUtf8(c.typed));
        EXPECT_EQ(picker->value(), c.expected);
    }
    // Reported once per change, in order.
    const std::vector<Id> expected = {QStringLiteral("p1"), std::nullopt, QStringLiteral("p2")};
    // Emptying the field between the cases reports too: p1 from the first text, none when it is
    // cleared, p2 from "MÜHENDİS". "Öğret" adds nothing, as the selection was already none. Later
    // reports are left out here, and only the last one is checked below.
    EXPECT_EQ(std::vector<Id>(reports.begin(), reports.begin() + 3), expected);
    EXPECT_EQ(reports.back(), std::nullopt);

    EXPECT_EQ(ReferencePicker::normalized(QStringLiteral("  İSTANBUL   Işık ")), QStringLiteral("istanbul ışık"));
    EXPECT_NE(ReferencePicker::normalized(QStringLiteral("I")), ReferencePicker::normalized(QStringLiteral("i")));
}

// Typing filters the list as every search of the application folds: any of I, ı, İ, i finds
// any of them, and Turkish letters match their plain forms.
TEST_F(ReferencePickerTest, TypingFiltersTheListWithTheSearchFolding)
{
    ReferencePicker::Options options;
    options.label = QStringLiteral("Okul");
    options.options = {{QStringLiteral("s1"), QStringLiteral("Işıklar Koleji")},
                       {QStringLiteral("s2"), QStringLiteral("Ilgaz Lisesi")},
                       {QStringLiteral("s3"), QStringLiteral("İnönü Ortaokulu")},
                       {QStringLiteral("s4"), QStringLiteral("Atatürk Lisesi")}};
    auto *picker = make(options);
    // The typed text may match anywhere in a name, as "LİSESİ" finds both schools by their second
    // word, in the order of the options. It must match as a whole: "kolej x" finds nothing
    // although "kolej" is in the first name.
    const struct {
        const char *typed;
        QStringList shown;
    } cases[] = {
        {"ışık", {QStringLiteral("Işıklar Koleji")}},
        {"ISIK", {QStringLiteral("Işıklar Koleji")}},
        {"işık", {QStringLiteral("Işıklar Koleji")}},
        {"ılgaz", {QStringLiteral("Ilgaz Lisesi")}},
        {"inonu", {QStringLiteral("İnönü Ortaokulu")}},
        {"ınönü", {QStringLiteral("İnönü Ortaokulu")}},
        {"LİSESİ", {QStringLiteral("Ilgaz Lisesi"), QStringLiteral("Atatürk Lisesi")}},
        {"lısesı", {QStringLiteral("Ilgaz Lisesi"), QStringLiteral("Atatürk Lisesi")}},
        {"kolej x", {}},
    };
    // The completer's own model is read rather than the popup, which type has hidden; its rows are
    // the entries left by the filter.
    QCompleter *completer = picker->field()->completer();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        type(picker, QString::fromUtf8(c.typed));
        QStringList shown;
        for (int row = 0; row < completer->completionModel()->rowCount(); ++row)
            shown << completer->completionModel()->index(row, 0).data().toString();
        EXPECT_EQ(shown, c.shown);
    }
    // Going down the list writes the entry's own name into the field, and Return takes it.
    type(picker, QStringLiteral("ISIK"));
    picker->field()->openMenu(true);
    QAbstractItemView *menu = completer->popup();
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    QTest::keyClick(menu, Qt::Key_Down);
    EXPECT_EQ(picker->field()->text(), QStringLiteral("Işıklar Koleji"));
    QTest::keyClick(menu, Qt::Key_Return);
    drainEvents();
    EXPECT_EQ(picker->value(), std::optional<QString>(QStringLiteral("s1")));
}

// Two schools share one name, so the text alone cannot tell s1 from s2 and gives none. Once the
// caller has selected s2, the same name means s2.
TEST_F(ReferencePickerTest, AnAmbiguousNameSelectsNothingUnlessItIsTheSelection)
{
    ReferencePicker::Options options;
    options.label = QStringLiteral("Okul");
    options.options = {{QStringLiteral("s1"), QStringLiteral("Atatürk Lisesi")},
                       {QStringLiteral("s2"), QStringLiteral("Atatürk Lisesi")}};
    auto *picker = make(options);
    type(picker, QStringLiteral("atatürk lisesi"));
    EXPECT_EQ(picker->value(), std::nullopt);

    picker->update(options.options, QStringLiteral("s2"));
    EXPECT_EQ(picker->field()->text(), QStringLiteral("Atatürk Lisesi"));
    // type empties the field first, so s2 is found again from the typed name and not merely left
    // in place.
    type(picker, QStringLiteral("ATATÜRK LİSESİ"));
    EXPECT_EQ(picker->value(), std::optional<QString>(QStringLiteral("s2")));
}

TEST_F(ReferencePickerTest, ChoosingClearingAndCallerChanges)
{
    ReferencePicker::Options options;
    options.label = QStringLiteral("Meslek");
    options.options = kJobs;
    // The validator gets the id, not the text, so a typed name that matches no entry counts as
    // nothing chosen.
    options.validator = [](const Id &id) -> std::optional<QString> {
        if (!id)
            return QStringLiteral("Meslek seçin.");
        return std::nullopt;
    };
    auto *picker = make(options);
    // With an empty field there is nothing to clear, so the action is hidden; it is visible again
    // after the choice below.
    EXPECT_FALSE(picker->clearAction()->isVisible());
    EXPECT_FALSE(picker->validate());
    EXPECT_EQ(picker->field()->errorText(), QStringLiteral("Meslek seçin."));

    // From the list: the whole list opens, an entry is chosen with the keyboard.
    picker->field()->openMenu();
    QAbstractItemView *menu = picker->field()->completer()->popup();
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    EXPECT_EQ(menu->model()->rowCount(), 2);
    // No row is current when the list opens: the first Down goes to Öğretmen, the second to
    // Mühendis.
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    drainEvents();
    EXPECT_EQ(picker->value(), std::optional<QString>(QStringLiteral("p2")));
    EXPECT_EQ(picker->field()->text(), QStringLiteral("Mühendis"));
    // The walk passed p1 on its way to p2, yet only the entry taken with Return is reported.
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_TRUE(picker->validate());
    EXPECT_EQ(picker->field()->errorText(), QString());

    // The clear button empties the field and reports none.
    ASSERT_TRUE(picker->clearAction()->isVisible());
    // The line edit shows each of its actions as a tool button. The one whose default action is
    // the clear action is looked up, so that a real mouse click is tested and not just the
    // action's trigger.
    QToolButton *clear = nullptr;
    for (auto *button : picker->field()->lineEdit()->findChildren<QToolButton *>()) {
        if (button->defaultAction() == picker->clearAction())
            clear = button;
    }
    ASSERT_NE(clear, nullptr);
    QTest::mouseClick(clear, Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(picker->field()->text(), QString());
    EXPECT_EQ(reports.back(), std::nullopt);

    // An id nobody knows leaves the text alone; a known one shows its name.
    type(picker, QStringLiteral("Avukat"));
    picker->update(kJobs, QStringLiteral("p9"));
    EXPECT_EQ(picker->field()->text(), QStringLiteral("Avukat"));
    picker->update(kJobs, QStringLiteral("p1"));
    EXPECT_EQ(picker->field()->text(), QStringLiteral("Öğretmen"));
    // A renamed entry follows while the field still shows the old name.
    picker->update({{QStringLiteral("p1"), QStringLiteral("Öğretmen (emekli)")}}, QStringLiteral("p1"));
    EXPECT_EQ(picker->field()->text(), QStringLiteral("Öğretmen (emekli)"));
}

// The add button's place depends on the picker's own width, so the picker gets a fixed width while
// the window stays 800 wide.
TEST_F(ReferencePickerTest, TheAddButtonStandsBesideFrom340Wide)
{
    ReferencePicker::Options options;
    options.label = QStringLiteral("Okul");
    options.onCreate = [](QString) -> QCoro::Task<QString> { co_return QStringLiteral("x"); };
    auto *picker = make(options);
    EXPECT_EQ(picker->addButton()->text(), QStringLiteral("Okul Ekle"));
    // 339 and 340 are the two sides of the limit. Going back to 300 shows that the button also
    // returns below the field after having stood beside it.
    for (const auto &[width, beside] : {std::pair{339, false}, std::pair{340, true}, std::pair{300, false}}) {
        SCOPED_TRACE(width);
        picker->setFixedWidth(width);
        drainEvents();
        EXPECT_EQ(picker->addBeside(), beside);
        const QRect field = picker->field()->geometry();
        const QRect add = picker->addButton()->geometry();
        // Below means the button starts no higher than the field's last row of pixels; beside, it
        // starts above that row.
        EXPECT_EQ(add.top() >= field.bottom(), !beside);
    }
}

// The create dialog against a real database file with access checks.
class CreateReferenceTest : public ReferencePickerTest {
protected:
    void SetUp() override
    {
        // The base builds the window and navigator that the tests here use as well. The user
        // signed in next belongs to b-1, the branch save writes to, and holds the right that one
        // test later takes away.
        ReferencePickerTest::SetUp();
        database = test::makeFileDatabase<AppDatabase>(folder);
        test::signInUser(*database, QStringLiteral("u-1"), QStringLiteral("staff"), {QStringLiteral("b-1")},
                         {QStringLiteral("student_create")});
    }

    // Both seeds entries and serves as the picker's create call. The name is taken by value so
    // that it lives in the coroutine's frame across the wait. A refusal by the store passes
    // through as an exception.
    QCoro::Task<QString> save(QString name)
    {
        SaveLookupInput input;
        input.name = std::move(name);
        input.type = QStringLiteral("profession");
        input.branchId = QStringLiteral("b-1");
        co_return co_await database->saveLookup(input);
    }

    ReferencePicker *makeCreating(const SearchableDropdown::Entries &entries)
    {
        ReferencePicker::Options options;
        options.label = QStringLiteral("Meslek");
        options.options = entries;
        // The loop copies the shared pointer, so the flag it watches stays alive even if hold is
        // replaced meanwhile. With no flag set it does not wait at all. The short sleeps let the
        // event loop run, so the test can look at the dialog while a save is held.
        options.onCreate = [this](QString name) -> QCoro::Task<QString> {
            // Counted before the wait, so a held create already shows in the number.
            ++creates;
            // Held while the test looks at the saving state.
            for (auto held = hold; held && *held;)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            co_return co_await save(std::move(name));
        };
        return make(options);
    }

    // Finds the dialog by its type, without an object name. The events are drained first because
    // the click only starts the opening.
    AdaptiveFormDialog *openDialog(ReferencePicker *picker)
    {
        QTest::mouseClick(picker->addButton(), Qt::LeftButton);
        drainEvents();
        return shown<AdaptiveFormDialog>(QString());
    }

    // Declared before the database: members are destroyed in reverse order, so the database goes
    // before its folder is removed.
    QTemporaryDir folder;
    std::unique_ptr<AppDatabase> database;
    int creates = 0;
    // Null lets creates run straight through; a flag that is true holds them until the test sets
    // it to false.
    std::shared_ptr<bool> hold;
};

TEST_F(CreateReferenceTest, ANewEntryIsCreatedAndSelected)
{
    const QString teacher = await(save(QStringLiteral("Öğretmen")));
    auto *picker = makeCreating({{teacher, QStringLiteral("Öğretmen")}});
    // Matches no entry, so it selects nothing; the dialog takes it over as the name to create.
    type(picker, QStringLiteral("Hemşire"));
    auto *dialog = openDialog(picker);
    ASSERT_NE(dialog, nullptr);
    auto *name = shown<QWidget>(QStringLiteral("create-reference-name"))->findChild<QLineEdit *>();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("Hemşire"));
    EXPECT_TRUE(name->hasFocus());
    // Nothing from outside closes it.
    EXPECT_FALSE(navigator->pop());
    QTest::keyClick(name, Qt::Key_Escape);
    drainEvents();
    EXPECT_EQ(navigator->depth(), 2);

    // Return in the name field saves just as the button does.
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
    // Waited for separately, so the test does not depend on the selection being made by the time
    // the dialog has closed.
    ASSERT_TRUE(waitUntil([&] { return picker->value().has_value(); }));
    EXPECT_NE(*picker->value(), teacher);
    EXPECT_EQ(picker->field()->text(), QStringLiteral("Hemşire"));
    EXPECT_EQ(reports.back(), picker->value());
    // The created entry leads the list.
    EXPECT_EQ(picker->mergedEntries().first().second, QStringLiteral("Hemşire"));
}

TEST_F(CreateReferenceTest, AnExistingNameGivesTheExistingEntry)
{
    const QString teacher = await(save(QStringLiteral("Öğretmen")));
    const QString engineer = await(save(QStringLiteral("Mühendis")));
    auto *picker = makeCreating({{teacher, QStringLiteral("Öğretmen")}, {engineer, QStringLiteral("Mühendis")}});
    openDialog(picker);
    auto *name = shown<QWidget>(QStringLiteral("create-reference-name"))->findChild<QLineEdit *>();
    // Blank: refused in the form, nothing created.
    test::typeText(name, QStringLiteral("   "));
    QTest::mouseClick(shown<QPushButton>(QStringLiteral("create-reference-save")), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(creates, 0);
    EXPECT_EQ(shown<QLabel>(QStringLiteral("form-field-error"))->text(), QStringLiteral("Ad zorunludur."));

    name->selectAll();
    // Differs from the stored name only in case and outer spaces, so its normal form is the same,
    // "mühendis", and the result must be the engineer's id.
    test::typeText(name, QStringLiteral("  MÜHENDİS "));
    QTest::mouseClick(shown<QPushButton>(QStringLiteral("create-reference-save")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return picker->value() == std::optional<QString>(engineer); }));
    // Once in the list, moved to the front, under its stored name.
    const auto merged = picker->mergedEntries();
    ASSERT_EQ(merged.size(), 2);
    EXPECT_EQ(merged.first(), qMakePair(engineer, QStringLiteral("Mühendis")));
}

// The flag holds the first save open, which leaves time to check the busy dialog and to take the
// user's right away before the store is asked.
TEST_F(CreateReferenceTest, WhileSavingNothingClosesAndAFailureKeepsTheDialog)
{
    auto *picker = makeCreating({});
    hold = std::make_shared<bool>(true);
    auto *dialog = openDialog(picker);
    auto *name = shown<QWidget>(QStringLiteral("create-reference-name"))->findChild<QLineEdit *>();
    test::typeText(name, QStringLiteral("Pilot"));
    auto *save = shown<QPushButton>(QStringLiteral("create-reference-save"));
    QTest::mouseClick(save, Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(save->text(), QStringLiteral("Kaydediliyor…"));
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(dialog->closeButton()->isVisible());
    // A second save is ignored.
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_EQ(creates, 1);

    // The right is taken away meanwhile: the store refuses.
    test::signInUser(*database, QStringLiteral("u-1"), QStringLiteral("staff"), {QStringLiteral("b-1")}, {});
    *hold = false;
    // The button being enabled again marks the end of the failed save. The right had to be removed
    // before the hold was released, or the entry would have been stored.
    ASSERT_TRUE(waitUntil([&] { return save->isEnabled(); }));
    EXPECT_EQ(save->text(), QStringLiteral("Ekle ve Seç"));
    EXPECT_EQ(shown<QLabel>(QStringLiteral("create-reference-error"))->text(),
              QStringLiteral("Kayıt eklenemedi: Bad state: Bu işlem için yetkiniz yok."));
    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_EQ(picker->value(), std::nullopt);

    // The close button closes it with nothing changed.
    ASSERT_TRUE(dialog->closeButton()->isVisible());
    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
    // Neither the failed save nor closing the dialog counts as a change of selection.
    EXPECT_TRUE(reports.empty());
}

TEST(StudentGradeFieldTest, PickedOrTypedGradesAndABlankOneRefused)
{
    test::ensureTheme();
    // Declared before the window, so it outlives the grade field, which was given its address.
    TextController controller;
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *grade = new StudentGradeField(&controller);
    layout->addWidget(grade);
    window.show();
    drainEvents();
    EXPECT_EQ(StudentGradeField::grades().size(), 14);
    EXPECT_EQ(grade->field()->label()->text(), QStringLiteral("Sınıf *"));

    // Only a blank text is refused. Any other is kept as typed, even "Yetiskin" without its ş.
    const struct {
        const char *typed;
        const char *error;
    } cases[] = {
        {"Mezun", ""},    {"Yetişkin", ""}, {"Yetiskin", ""}, {"", "Sınıf zorunludur."}, {"   ", "Sınıf zorunludur."},
        {"10. Sınıf", ""}};
    QLineEdit *edit = grade->field()->lineEdit();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        test::typeText(edit, QString::fromUtf8(c.typed));
        grade->field()->completer()->popup()->hide();
        // The controller holds the raw text: three spaces stay three spaces, and only the
        // validation treats them as blank.
        EXPECT_EQ(controller.text(), QString::fromUtf8(c.typed));
        EXPECT_EQ(grade->validate(), QString::fromUtf8(c.error).isEmpty());
        EXPECT_EQ(grade->field()->errorText(), QString::fromUtf8(c.error));
    }

    // Picked from the list.
    edit->clear();
    grade->field()->openMenu();
    QAbstractItemView *menu = grade->field()->completer()->popup();
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    EXPECT_EQ(menu->model()->rowCount(), 14);
    // The first Down goes to row 0, so thirteen of them end on row 12, the last but one of the 14
    // grades.
    for (int i = 0; i < 13; ++i)
        QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    drainEvents();
    EXPECT_EQ(controller.text(), QStringLiteral("Mezun"));
    // The form loading a stored grade shows it.
    controller.setText(QStringLiteral("7. Sınıf"));
    EXPECT_EQ(edit->text(), QStringLiteral("7. Sınıf"));
}
