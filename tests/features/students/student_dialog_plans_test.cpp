/*
 * Drives the student registration dialog with simulated typing and clicks and checks how education
 * plans are staged in it before a save. The fixture owns a world with a window, a navigator and a
 * database; its helpers open a dialog in it, press buttons by object name and read the staged
 * plans back as text. A plan goes from the inline editor, or straight from a draft, into
 * stagedPlans(), shown as tiles in the plan pane and as cards in the single form. The window's
 * width picks the layout, so the size is set before the dialog opens.
 */
#include "core/widgets/contact_fields.h"
#include "core/widgets/date_picker_dialog.h"
#include "core/widgets/form_text_field.h"
#include "core/widgets/reference_picker.h"
#include "core/widgets/searchable_dropdown.h"
#include "core/widgets/snack_bar.h"
#include "features/students/enrollment_draft_editor.h"
#include "features/students/guardian_dialog.h"
#include "features/students/student_dialog.h"

#include "core/widgets/widget_test_util.h"
#include "students_test_env.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;
using namespace kav::test::students;

namespace {

const QString kYks = QStringLiteral("service-yks");

class StagedPlansTest : public ::testing::Test {
protected:
    // The services are waited for because the tests pick a plan's service by typing its name,
    // which needs the loaded list. The users are asked for but not waited for.
    StagedPlansTest()
    {
        world.addService(kYks, QStringLiteral("YKS Hazırlık"));
        world.scope->servicesProvider();
        world.scope->usersProvider();
        waitUntil([&] { return world.scope->servicesProvider().hasData(); });
    }

    AddStudentDialog *open(QSize size)
    {
        world.window.resize(size);
        drainEvents();
        StudentDialogHooks hooks;
        hooks.readCachedUser = []() -> QCoro::Task<std::optional<AuthUser>> { co_return std::nullopt; };
        showStudentRegistration(world.navigator->home(), std::nullopt, hooks);
        AddStudentDialog *dialog = nullptr;
        waitUntil([&] { return (dialog = world.window.findChild<AddStudentDialog *>()) != nullptr; });
        // The form fills a section a turn.
        waitUntil([&] { return !dialog->isBuilding(); });
        drainEvents();
        return dialog;
    }

    // Replaces a field's text as a user would: Ctrl+A and Backspace empty it, then the new text is
    // keyed in. An empty text therefore just clears the field, which the invalid-price step relies
    // on.
    void type(FormTextField *field, const QString &text)
    {
        QWidget *edit = field->input();
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Backspace);
        typeText(edit, text);
        // Typing opens a dropdown's completer list. It is hidden by hand, since an open popup
        // would take the keys and clicks that follow.
        if (auto *dropdown = qobject_cast<SearchableDropdown *>(field); dropdown && dropdown->completer())
            dropdown->completer()->popup()->hide();
        drainEvents();
    }

    // Fills just the service, the price and the deposit. The term and the day count keep the
    // editor's defaults, which later show as "1 ay" and "8 gün".
    void typePlan(AddStudentDialog *d, const QString &price, const QString &deposit)
    {
        EnrollmentDraftEditor *editor = d->inlineEditor();
        type(editor->servicePicker()->field(), QStringLiteral("YKS Hazırlık"));
        type(editor->priceField(), price);
        type(editor->depositField(), deposit);
    }

    // A three-month plan and an open-ended one of a service that is gone.
    void stageFixedAndOpenPlans(AddStudentDialog *d)
    {
        // 123450 cents over three months of 8 days, shown as 1234,50 TL. No deposit is set, so the
        // card reads 0,00 TL for it.
        EnrollmentDraft fixed;
        fixed.serviceId = kYks;
        fixed.months = 3;
        fixed.monthlyDays = {8, 8, 8};
        fixed.totalPriceCents = 123450;
        // With months left unset the plan is open-ended, and its 50000 cents show as a price per
        // lesson, "Ders başı 500,00 TL". The service id matches nothing stored, so the title falls
        // back to "Eğitim".
        EnrollmentDraft open;
        open.serviceId = QStringLiteral("service-gone");
        open.totalPriceCents = 50000;
        d->_commitInlinePlan(fixed);
        d->_commitInlinePlan(open);
        drainEvents();
    }

    // Gives the staged plans as "title | subtitle", with " | editing" added for the plan open in
    // the editor, so one comparison covers text, order and edit mark. A plan without a visible
    // tile is skipped and makes the list shorter.
    QStringList tiles(AddStudentDialog *d)
    {
        // Replaced tiles leave at the next turn of the event loop.
        drainEvents();
        QStringList list;
        for (int i = 0; i < d->stagedPlans().size(); ++i) {
            QWidget *tile = nullptr;
            for (QWidget *w : d->planTiles()->findChildren<QWidget *>(QStringLiteral("plan-tile-%1").arg(i)))
                if (!w->isHidden())
                    tile = w;
            if (!tile)
                continue;
            list << tile->findChild<QLabel *>(QStringLiteral("plan-tile-title"))->text() + QStringLiteral(" | ") +
                        tile->findChild<QLabel *>(QStringLiteral("plan-tile-subtitle"))->text() +
                        (tile->property("editing").toBool() ? QStringLiteral(" | editing") : QString());
        }
        return list;
    }

    // Looks the button up at the moment of the click, since a commit or a removal replaces editors
    // and tiles and an older pointer could be stale. Hidden matches are passed over. A failed
    // ASSERT leaves this helper but not the calling test.
    void click(QWidget *parent, const QString &name)
    {
        drainEvents();
        QAbstractButton *button = nullptr;
        for (QAbstractButton *b : parent->findChildren<QAbstractButton *>(name))
            if (!b->isHidden())
                button = b;
        ASSERT_NE(button, nullptr) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        drainEvents();
    }

    // Declared before the world, so it goes after it: a dialog still open when the window
    // goes hands its caller back through a queued call, which this lets run.
    struct DrainAfterWorld {
        ~DrainAfterWorld() { drainEvents(); }
    } drainAfterWorld;
    PlanWorld world;
};

TEST_F(StagedPlansTest, CommittingSwitchingAndRemovingInlinePlans)
{
    AddStudentDialog *d = open(QSize(1280, 820));
    ASSERT_TRUE(d->twoPanes());
    // The number in the object name tells one editor from the next: inline-plan-0 turning into
    // inline-plan-1 after the commit proves that the form was replaced and not reused.
    EXPECT_EQ(d->inlineEditor()->objectName(), QStringLiteral("inline-plan-0"));
    typePlan(d, QStringLiteral("12500"), QStringLiteral("1000"));
    click(d->inlineEditor(), QStringLiteral("inline-plan-commit"));
    ASSERT_TRUE(waitUntil([&] { return d->stagedPlans().size() == 1; }));
    EXPECT_EQ(d->inlineEditor()->objectName(), QStringLiteral("inline-plan-1")) << "a fresh editor after a commit";
    EXPECT_EQ(tiles(d), QStringList{QStringLiteral("YKS Hazırlık • 1 ay | 8 gün • 12.500,00 TL • Kapora 1.000,00 TL")});
    EXPECT_EQ(d->findChild<QLabel *>(QStringLiteral("staged-plan-total"))->text(), QStringLiteral("Listede 1 eğitim"));

    // A complete plan typed, then another plan opened: the typed one is staged first.
    typePlan(d, QStringLiteral("3000"), QStringLiteral("0"));
    click(d->planTiles(), QStringLiteral("plan-tile-edit-0"));
    ASSERT_TRUE(waitUntil([&] { return d->editingIndex() == 0; }));
    // The plan of 12500 stays at index 0 and the one of 3000, typed last, is appended at index 1,
    // although it was plan 0 that the click opened.
    EXPECT_EQ(d->stagedPlans().size(), 2);
    EXPECT_EQ(tiles(d), (QStringList{QStringLiteral("YKS Hazırlık • 1 ay | 8 gün • 12.500,00 TL • Kapora 1.000,00 TL | "
                                                    "editing"),
                                     QStringLiteral("YKS Hazırlık • 1 ay | 8 gün • 3.000,00 TL • Kapora 0,00 TL")}));
    EXPECT_EQ(d->inlineEditor()->priceField()->text(), QStringLiteral("12.500,00"));
    EXPECT_TRUE(saveScreenshot(*world.navigator, QStringLiteral("student_dialog_staged_plans")));

    // An invalid form keeps the editor where it is.
    type(d->inlineEditor()->priceField(), QString());
    click(d->planTiles(), QStringLiteral("plan-tile-edit-1"));
    EXPECT_EQ(d->editingIndex(), 0);
    EXPECT_EQ(d->inlineEditor()->priceField()->errorText(), QStringLiteral("Geçerli tutar girin."));

    // Removing plan 2 drops the changes to plan 1 in the editor and leaves it on a new plan.
    click(d->planTiles(), QStringLiteral("plan-tile-remove-1"));
    // No index means that the editor holds a new plan. The tile still reads 12.500,00 although the
    // price was emptied above, because that change was not staged.
    EXPECT_EQ(d->editingIndex(), std::nullopt);
    EXPECT_EQ(tiles(d), QStringList{QStringLiteral("YKS Hazırlık • 1 ay | 8 gün • 12.500,00 TL • Kapora 1.000,00 TL")});
    EXPECT_FALSE(d->inlineEditor()->service().has_value());
}

TEST_F(StagedPlansTest, SavingWithStagedPlansAndAnUntouchedEditorRegistersTheStagedOnes)
{
    AddStudentDialog *d = open(QSize(1280, 820));
    typePlan(d, QStringLiteral("2000"), QStringLiteral("0"));
    click(d->inlineEditor(), QStringLiteral("inline-plan-commit"));
    ASSERT_TRUE(waitUntil([&] { return d->stagedPlans().size() == 1; }));
    type(d->firstNameField(), QStringLiteral("Ece"));
    type(d->lastNameField(), QStringLiteral("Yıldız"));
    type(d->tcField(), QStringLiteral("44444444444"));
    // "Mezun" lets the school stay empty. The mother's and the father's fields are left blank too,
    // and the save still has to go through.
    type(d->gradeField()->field(), QStringLiteral("Mezun"));
    type(d->phoneFields()->numberField(0), QStringLiteral("5351234567"));
    type(d->emailFields()->numberField(0), QStringLiteral("ece@example.com"));
    type(d->addressField(), QStringLiteral("Ankara"));
    // Another guardian through the guardian dialog.
    click(d, QStringLiteral("other-guardian-add"));
    GuardianDialog *guardian = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (guardian = world.window.findChild<GuardianDialog *>()) != nullptr; }));
    type(guardian->firstNameField(), QStringLiteral("Hasan"));
    QTest::mouseClick(guardian->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return d->otherGuardians().size() == 1; }));
    drainEvents();
    QWidget *card = d->guardianList()->findChild<QWidget *>(QStringLiteral("other-guardian-0"));
    ASSERT_NE(card, nullptr);
    // Both lines whole: "Diğer veli" keeps its descenders.
    for (QLabel *label : card->findChildren<QLabel *>()) {
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_GE(label->height(), label->sizeHint().height());
        // geometry() is relative to the label's parent, so this comparison fits labels that sit
        // directly in the card.
        EXPECT_TRUE(card->rect().contains(label->geometry()));
    }

    QTest::mouseClick(d->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return world.navigator->depth() == 1; }));
    const auto counts = onWorker(world.db(), [](db::Connection &c) {
        auto n = [&c](const QString &sql) {
            return c.select(QStringLiteral("SELECT (") + sql + QStringLiteral(") AS n"))
                .front()
                .integer(QStringLiteral("n"));
        };
        return std::make_pair(n(QStringLiteral("SELECT COUNT(*) FROM enrollments")),
                              n(QStringLiteral("SELECT COUNT(*) FROM guardians WHERE relation = 'guardian'")));
    });
    EXPECT_EQ(counts.first, 1) << "the untouched editor adds no plan";
    EXPECT_EQ(counts.second, 1);
}

// Cards of the single form write 123450 cents as 1234,50 TL, with no thousands point and no day
// count, while the tiles of the plan pane write a typed 12500 as 12.500,00 TL after the days.
TEST_F(StagedPlansTest, TheSingleFormListsPlansAsCardsWithPlainAmounts)
{
    AddStudentDialog *d = open(QSize(900, 760));
    ASSERT_FALSE(d->twoPanes());
    stageFixedAndOpenPlans(d);
    QStringList cards;
    for (int i = 0; i < 2; ++i) {
        QWidget *card = d->planCards()->findChild<QWidget *>(QStringLiteral("staged-plan-%1").arg(i));
        ASSERT_NE(card, nullptr);
        cards << card->findChild<QLabel *>(QStringLiteral("staged-plan-title"))->text() + QStringLiteral(" | ") +
                     card->findChild<QLabel *>(QStringLiteral("staged-plan-subtitle"))->text();
    }
    EXPECT_EQ(cards, (QStringList{QStringLiteral("YKS Hazırlık • 3 ay | 1234,50 TL • Kapora 0,00 TL"),
                                  QStringLiteral("Eğitim • Süresiz | Ders başı 500,00 TL")}));
    // Removing card 0 moves the open-ended plan down to index 0, where the tile lookup below
    // expects it.
    click(d->planCards(), QStringLiteral("staged-plan-remove-0"));
    EXPECT_EQ(d->stagedPlans().size(), 1);

    // Plans staged in one form show in the plan pane once the window is wide.
    world.window.resize(1280, 820);
    drainEvents();
    ASSERT_TRUE(d->twoPanes());
    EXPECT_EQ(tiles(d), QStringList{QStringLiteral("Eğitim • Süresiz | Ders başı 500,00 TL")});
}

// Each staged plan's card, in the single form and in the plan pane, is tall
// enough for its title and its amounts: the theme's button rule held them to one
// line, so the two lines were cut in half.
TEST_F(StagedPlansTest, PlanCardsKeepBothLinesWhole)
{
    AddStudentDialog *d = open(QSize(900, 760));
    ASSERT_FALSE(d->twoPanes());
    stageFixedAndOpenPlans(d);

    // The anchored pattern matches the cards by their number and not their inner parts, such as
    // staged-plan-title. The labels are counted because a list without cards would otherwise pass
    // with nothing checked.
    auto expectWholeLines = [](QWidget *list, const QString &namePattern) {
        const QRegularExpression cardName(namePattern);
        int lines = 0;
        for (QPushButton *card : list->findChildren<QPushButton *>(cardName)) {
            if (card->isHidden())
                continue;
            for (QLabel *line : card->findChildren<QLabel *>()) {
                EXPECT_GE(line->height(), line->sizeHint().height()) << line->text().toStdString();
                ++lines;
            }
        }
        // Two cards with a title and a subtitle each make 4.
        EXPECT_EQ(lines, 4) << namePattern.toStdString();
    };
    expectWholeLines(d->planCards(), QStringLiteral("^staged-plan-\\d+$"));

    world.window.resize(1280, 820);
    drainEvents();
    ASSERT_TRUE(d->twoPanes());
    expectWholeLines(d->planTiles(), QStringLiteral("^plan-tile-\\d+$"));
}

TEST_F(StagedPlansTest, TheRegistrationDateMovesTheStartOfAFreshInlinePlan)
{
    AddStudentDialog *d = open(QSize(1280, 820));
    QTest::mouseClick(d->dateButton(), Qt::LeftButton);
    DatePickerPanel *panel = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] { return (panel = shownChild<DatePickerPanel>(world.window, QStringLiteral("date-picker-panel"))); }));
    // Day 15 exists in every month, so the choice works whatever month the panel opens on.
    const QDate chosen(panel->shownMonth().year(), panel->shownMonth().month(), 15);
    QTest::mouseClick(panel->dayButton(15), Qt::LeftButton);
    QTest::mouseClick(shownChild<QWidget>(world.window, QStringLiteral("date-picker-confirm")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return d->registrationDate().date() == chosen; }));
    EXPECT_EQ(d->dateButton()->text(),
              QStringLiteral("Kayıt Tarihi\n") + chosen.toString(QStringLiteral("dd.MM.yyyy")));
    // The start is turned into local time before its date is taken, since the same instant can
    // fall on another calendar day in another zone.
    EXPECT_EQ(d->inlineEditor()->start().toLocalTime().date(), chosen);
}

} // namespace
