/*
 * Drives the enrollment draft editor through simulated typing, clicks and date picking, then reads
 * the form back as a draft and compares cents, days per month, rules and error sentences. The
 * fixture supplies a window, two services, a snack bar host and a controller, and shows the editor
 * in a scroll pane; other tests open it inside its dialogs or build it bare in list mode. Much of
 * the work is asynchronous, so tests drain events or wait for a condition before they look.
 * Turkish texts and number formats are compared literally, so rewording a label fails here.
 */
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/date_picker_dialog.h"
#include "core/widgets/form_text_field.h"
#include "core/widgets/reference_picker.h"
#include "core/widgets/searchable_dropdown.h"
#include "core/widgets/snack_bar.h"
#include "features/students/enrollment_draft_editor.h"

#include "core/widgets/widget_test_util.h"
#include "students_test_env.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kav;
using namespace kav::test;
using namespace kav::test::students;

namespace {

// The ids are what a draft stores as serviceId, while the tests choose a service by its display
// name.
const QString kYks = QStringLiteral("service-yks");
const QString kPrivate = QStringLiteral("service-private");
// Differs from the default policy in the hours per day, the billing step and the warning, so a
// form that kept the default rules is told apart. The hint line expected further down spells it
// out: 2 hours a day, a step every 10 attended hours, a warning 3 hours before.
const EducationPolicy kPrivateRules(2, 10, 3, QStringLiteral("hours"));

// Stands in for the signed-in user whose name fills the receiver field. It is a coroutine, so the
// name may arrive after the editor is built and a test has to wait for it.
QCoro::Task<std::optional<AuthUser>> cachedAyse()
{
    AuthUser user;
    user.id = QStringLiteral("u-1");
    user.fullName = QStringLiteral("Ayşe Kaya");
    co_return user;
}

// Each test gets a fresh fixture, so plans, committed drafts and controller state do not leak
// between tests. Within one test, several editors may share the same window and controller.
class EditorTest : public ::testing::Test {
protected:
    EditorTest()
    {
        // Registered without a policy, so choosing this service gives the default rules; the
        // second service brings its own.
        world.addService(kYks, QStringLiteral("YKS Hazırlık"));
        world.addService(kPrivate, QStringLiteral("Özel Ders"), kPrivateRules);
        snacks = new SnackBarHost(&world.window, &world.clock);
        // The services and users streams are shown before the editor reads them.
        world.scope->servicesProvider();
        world.scope->usersProvider();
        // The editor's service picker needs the list to match a typed name. Without this wait,
        // chooseService could type before there is anything to match. The users stream is started
        // but not awaited.
        waitUntil([&] { return world.scope->servicesProvider().hasData(); });
    }

    // The editor inline in a scrolling pane of the window, as the student dialog shows it.
    EnrollmentDraftEditor *inlineEditor(std::optional<EnrollmentDraft> draft = {}, int height = 700)
    {
        // An empty draft gives a new plan, a filled one a plan being changed. A small height makes
        // the form taller than its pane, which the scrolling test relies on.
        EnrollmentDraftEditor::Params params;
        params.scope = world.scope.get();
        params.controller = &controller;
        // Collects what the pane's save button hands over, so a test can count the commits as well
        // as check their content.
        params.onCommit = [this](const EnrollmentDraft &d) { committed.push_back(d); };
        params.defaultStart = utcNoon(2025, 9, 1);
        params.draft = std::move(draft);
        params.readCachedUser = cachedAyse;
        auto *editor = new EnrollmentDraftEditor(std::move(params));
        // The member points at the pane of the latest call. A second call in the same test adds
        // another pane below and leaves the earlier editor alive in the window.
        scroll = new QScrollArea;
        scroll->setWidget(editor);
        scroll->setWidgetResizable(true);
        scroll->resize(540, height);
        QWidget *home = world.navigator->home();
        // The layout is made once; a widget keeps its first layout and refuses another, so later
        // calls have to reuse it.
        if (!home->layout())
            home->setLayout(new QVBoxLayout);
        home->layout()->addWidget(scroll);
        world.window.resize(560, height + 20);
        drainEvents();
        return editor;
    }

    // Replaces the field's text by key events, so the same handlers run as for a user. The old
    // text is deleted first, which means an empty text leaves the field empty, and also that the
    // form briefly sees an empty value before the new one.
    void type(FormTextField *field, const QString &text)
    {
        QLineEdit *edit = field->lineEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        typeText(edit, text);
        drainEvents();
    }

    // Typing the full display name is enough to choose the service; no row of the list is clicked.
    // The suggestion popup is closed by hand, since an open popup would take mouse and key input
    // meant for the rest of the form.
    void chooseService(EnrollmentDraftEditor *editor, const QString &name)
    {
        type(editor->servicePicker()->field(), name);
        editor->servicePicker()->field()->completer()->popup()->hide();
        drainEvents();
    }

    // Runs the editor's own reading to its end. No value means that a check failed, and the reason
    // is then in a field's error text or in the snack bar.
    std::optional<EnrollmentDraft> read(EnrollmentDraftEditor *editor) { return await(editor->_readDraft()); }

    PlanWorld world;
    // Holds the messages for rules that concern the whole lesson calendar and so have no field to
    // show them.
    SnackBarHost *snacks = nullptr;
    QScrollArea *scroll = nullptr;
    EnrollmentEditorController controller;
    std::vector<EnrollmentDraft> committed;
};

// Builds a plan that already has an id, unlike a freshly typed one. With 0 months it is
// open-ended: the loop adds no days and the price counts per lesson. With 3 months it has days 8,
// 8, 8 and the price is the total, so 90000 means 900,00 TL.
EnrollmentDraft savedPlan(int months, qint64 price)
{
    EnrollmentDraft draft;
    draft.id = QStringLiteral("plan-1");
    draft.serviceId = kYks;
    draft.months = months;
    for (int i = 0; i < std::max(months, 0); ++i)
        draft.monthlyDays << 8;
    draft.totalPriceCents = price;
    draft.startDate = utcNoon(2025, 10, 6);
    // A name other than the cached user's, so a test can tell whether the editor kept the stored
    // receiver or filled in its own.
    draft.depositReceiverName = QStringLiteral("Mehmet Demir");
    return draft;
}

} // namespace

// Pins the untouched form: one month of 8 days, amounts at zero, cash, and the start date handed
// in by the caller.
TEST_F(EditorTest, ANewPlanStartsFromTheDefaults)
{
    EnrollmentDraftEditor *editor = inlineEditor();
    EXPECT_EQ(editor->service(), std::nullopt);
    EXPECT_EQ(editor->months(), 1);
    EXPECT_EQ(editor->days(), QList<int>{8});
    EXPECT_EQ(editor->policy(), EducationPolicy());
    EXPECT_EQ(editor->start(), utcNoon(2025, 9, 1));
    EXPECT_EQ(editor->priceField()->text(), QStringLiteral("0,00"));
    EXPECT_EQ(editor->depositField()->text(), QStringLiteral("0,00"));
    EXPECT_EQ(editor->methodBox()->currentData().toString(), QStringLiteral("cash"));
    EXPECT_EQ(editor->statusBox(), nullptr) << "the status is offered for a plan being changed";
    EXPECT_TRUE(editor->unlimitedToggle()->isEnabled());
    // The receiver is filled in once the cached user has been read, so it is waited for rather
    // than checked at once.
    EXPECT_TRUE(waitUntil([&] { return editor->receiverField()->text() == QStringLiteral("Ayşe Kaya"); }));
    // The name filled in by the editor does not count as input. If it did, an untouched form would
    // look as if the user had begun a plan.
    EXPECT_FALSE(controller.hasInput());
    EXPECT_EQ(editor->hintLines(), QStringList{QStringLiteral(
                                       "1 eğitim günü: 3 saat • Her eğitim ayının sonunda; 2 eğitim günü önce uyarı")});
}

// Follows one plan from typing to commit: the form is read directly, then through the controller,
// then by the save button, and the checks tie each typed value to its stored form.
TEST_F(EditorTest, TypedPlanIsReadAsADraft)
{
    EnrollmentDraftEditor *editor = inlineEditor();
    chooseService(editor, QStringLiteral("YKS Hazırlık"));
    EXPECT_EQ(editor->service(), std::optional<QString>(kYks));
    EXPECT_TRUE(controller.hasInput());

    QTest::mouseClick(editor->startButton(), Qt::LeftButton);
    DatePickerPanel *panel = nullptr;
    // The assignment inside the condition both tests for the panel and keeps it. The picker opens
    // some time after the click, so the pointer is null until then. The assertion stops the test
    // before a null panel is used.
    ASSERT_TRUE(waitUntil(
        [&] { return (panel = shownChild<DatePickerPanel>(world.window, QStringLiteral("date-picker-panel"))); }));
    // The panel shows the month of the current start, September 2025, so day button 15 means
    // 15.09.2025.
    QTest::mouseClick(panel->dayButton(15), Qt::LeftButton);
    QTest::mouseClick(shownChild<QWidget>(world.window, QStringLiteral("date-picker-confirm")), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return editor->startButton()->text() == QStringLiteral("15.09.2025"); }));

    type(editor->monthsField(), QStringLiteral("3"));
    // The day fields are built again to match the month count, so they are fetched after typing
    // it. Their object names count from 0, which makes the third one month-2.
    ASSERT_EQ(editor->dayFields().size(), 3);
    EXPECT_EQ(editor->dayFields()[2]->objectName(), QStringLiteral("month-2"));
    // Gives the middle month a value of its own, so the read list 8, 10, 8 also proves that the
    // order of the months is kept.
    type(editor->dayFields()[1], QStringLiteral("10"));
    type(editor->priceField(), QStringLiteral("1000"));
    type(editor->depositField(), QStringLiteral("200"));
    // Whole digits are read as lira and grouped: 1000 becomes 1.000,00, which is stored as 100000
    // cents.
    EXPECT_EQ(editor->priceField()->text(), QStringLiteral("1.000,00"));
    // A typed decimal comma jumps into the kuruş.
    type(editor->depositField(), QStringLiteral("1234,5"));
    EXPECT_EQ(editor->depositField()->text(), QStringLiteral("1.234,50"));
    // The deposit has to come back under the price of 1.000,00 TL, since 1.234,50 would fail the
    // range check when the form is read.
    type(editor->depositField(), QStringLiteral("200"));
    editor->methodBox()->setCurrentIndex(1);
    // Setting the index from code does not emit activated, which Qt keeps for a choice by the
    // user. The signal is sent by hand so that a handler connected to it runs.
    Q_EMIT editor->methodBox()->activated(1);
    type(editor->receiptField(), QStringLiteral("A-12"));

    EXPECT_TRUE(saveScreenshot(*editor, QStringLiteral("enrollment_editor_form_filled")));
    const auto draft = read(editor);
    ASSERT_TRUE(draft.has_value());
    EXPECT_EQ(draft->serviceId, std::optional<QString>(kYks));
    // A typed plan has no id yet; it is how the result differs from that of a saved plan.
    EXPECT_EQ(draft->id, std::nullopt);
    EXPECT_EQ(draft->status, QStringLiteral("active"));
    EXPECT_EQ(draft->months, 3);
    EXPECT_EQ(draft->monthlyDays, (QList<int>{8, 10, 8}));
    EXPECT_EQ(draft->totalPriceCents, 100000);
    EXPECT_EQ(draft->depositCents, 20000);
    EXPECT_EQ(draft->depositMethod, QStringLiteral("card"));
    EXPECT_EQ(draft->depositReceiptNo, QStringLiteral("A-12"));
    EXPECT_EQ(draft->depositReceiverName, QStringLiteral("Ayşe Kaya"));
    EXPECT_EQ(draft->policy, EducationPolicy());
    ASSERT_TRUE(draft->startDate.has_value());
    EXPECT_EQ(draft->startDate->date(), QDate(2025, 9, 15));
    EXPECT_TRUE(draft->lessonSchedule.isEmpty());

    // Through the student dialog's controller, and committed by the pane's button.
    const auto viaController = await(controller.readDraft());
    // Reading does not use up the form: this second read right after the first still finds the
    // same days.
    ASSERT_TRUE(viaController.has_value());
    EXPECT_EQ(viaController->monthlyDays, draft->monthlyDays);
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    // The click starts an asynchronous read before the callback is called, so the commit is
    // awaited.
    ASSERT_TRUE(waitUntil([&] { return committed.size() == 1; }));
    EXPECT_EQ(committed[0].totalPriceCents, 100000);
    // A fresh form that keeps the receiver.
    EXPECT_EQ(editor->months(), 1);
    EXPECT_EQ(editor->service(), std::nullopt);
    EXPECT_EQ(editor->receiverField()->text(), QStringLiteral("Ayşe Kaya"));
    // The kept receiver is not input either, so the form counts as untouched again after a commit.
    EXPECT_FALSE(controller.hasInput());
}

// Covers both ends of the ranges for months (0 and 121 against 1–120) and the upper end for days
// (32 against 1–31), and the deposit on both sides of its limit, the price.
TEST_F(EditorTest, InvalidFieldsShowTheirSentencesAndTheFirstComesIntoView)
{
    // A height of 320 leaves part of the form outside the pane, so that there is something to
    // scroll to.
    EnrollmentDraftEditor *editor = inlineEditor({}, 320);
    type(editor->monthsField(), QStringLiteral("0"));
    EXPECT_EQ(editor->months(), 1) << "an invalid count changes nothing meanwhile";
    // Checks do not stop at the first failure: the service and the month count both get their
    // sentence from one read.
    EXPECT_FALSE(read(editor).has_value());
    EXPECT_EQ(editor->servicePicker()->field()->errorText(), QStringLiteral("Listeden bir hizmet seçin."));
    EXPECT_EQ(editor->monthsField()->errorText(), QStringLiteral("1–120 ay girin."));

    chooseService(editor, QStringLiteral("YKS Hazırlık"));
    type(editor->monthsField(), QStringLiteral("121"));
    EXPECT_FALSE(read(editor).has_value());
    EXPECT_EQ(editor->monthsField()->errorText(), QStringLiteral("1–120 ay girin."));
    // A valid count is needed first, because the second day field exists once there are two
    // months.
    type(editor->monthsField(), QStringLiteral("2"));
    type(editor->dayFields()[1], QStringLiteral("32"));
    type(editor->priceField(), QStringLiteral("100"));
    type(editor->depositField(), QStringLiteral("150"));
    // Starts from the top, so a scroll value above 0 afterwards can be put down to the editor.
    scroll->verticalScrollBar()->setValue(0);
    EXPECT_FALSE(read(editor).has_value());
    EXPECT_TRUE(saveScreenshot(*editor, QStringLiteral("enrollment_editor_form_errors")));
    // The earlier error is gone, since a service was chosen before this read.
    EXPECT_EQ(editor->servicePicker()->field()->errorText(), QString());
    EXPECT_EQ(editor->dayFields()[1]->errorText(), QStringLiteral("1–31 gün"));
    EXPECT_EQ(editor->depositField()->errorText(), QStringLiteral("Kapora 0 ile toplam ücret arasında olmalı."));
    // The day field is the first failing one: it glides into view and takes the focus.
    EXPECT_TRUE(waitUntil([&] { return scroll->verticalScrollBar()->value() > 0; }));
    EXPECT_TRUE(editor->dayFields()[1]->lineEdit()->hasFocus());

    type(editor->dayFields()[1], QStringLiteral("8"));
    type(editor->depositField(), QStringLiteral("100"));
    const auto draft = read(editor);
    ASSERT_TRUE(draft.has_value()) << "a deposit equal to the price is accepted";
    EXPECT_EQ(draft->depositCents, 10000);

    // An emptied price is an error of its own and is not taken as zero, although an untouched
    // price of 0,00 passes for a limited plan.
    type(editor->priceField(), QString());
    EXPECT_FALSE(read(editor).has_value());
    EXPECT_EQ(editor->priceField()->errorText(), QStringLiteral("Geçerli tutar girin."));
}

// Checks the arithmetic of the summary line for line, including where a fraction of a cent is
// rounded.
TEST_F(EditorTest, SummaryTilesFollowTheTypedPlan)
{
    EnrollmentDraftEditor *editor = inlineEditor();
    type(editor->monthsField(), QStringLiteral("3"));
    type(editor->priceField(), QStringLiteral("1000"));
    // 3 months of 8 days give 24 days, at 3 hours each 72 hours. 1.000,00 / 3 is 333,333…, shown
    // as 333,34, so the monthly part is rounded up. A day costs that part over the 8 days of the
    // first month, about 41,67.
    EXPECT_EQ(editor->summaryTiles(),
              (QList<QPair<QString, QString>>{{QStringLiteral("SÜRE"), QStringLiteral("3 ay • 24 gün • 72 saat")},
                                              {QStringLiteral("AYLIK"), QStringLiteral("333,34 TL")},
                                              {QStringLiteral("GÜNLÜK"), QStringLiteral("41,67 TL")}}));
    // 10 lesson days of 2 hours in month 1 of a 2-month plan of 1.001,00 TL.
    chooseService(editor, QStringLiteral("Özel Ders"));
    type(editor->monthsField(), QStringLiteral("2"));
    type(editor->dayFields()[0], QStringLiteral("10"));
    type(editor->priceField(), QStringLiteral("1001"));
    // 10 + 8 days give 18, at 2 hours each 36 hours. A month is 1.001,00 / 2 = 500,50, and a day
    // is 500,50 / 10 = 50,05. Dividing the whole price by 18 days would give 55,61, so the daily
    // figure depends on the days of month 1.
    EXPECT_EQ(editor->summaryTiles(),
              (QList<QPair<QString, QString>>{{QStringLiteral("SÜRE"), QStringLiteral("2 ay • 18 gün • 36 saat")},
                                              {QStringLiteral("AYLIK"), QStringLiteral("500,50 TL")},
                                              {QStringLiteral("GÜNLÜK"), QStringLiteral("50,05 TL")}}));
    editor->unlimitedToggle()->click();
    drainEvents();
    // The typed 1.001,00 survives the switch but is now the price of a single lesson, so nothing
    // is divided and one tile is left.
    EXPECT_EQ(editor->summaryTiles(),
              (QList<QPair<QString, QString>>{
                  {QStringLiteral("DERS BAŞI"), QStringLiteral("Her Geldi günü için 1.001,00 TL birikir.")}}));
}

// A new plan takes over the rules of the chosen service; a plan already saved keeps the rules it
// was agreed under, even when its service changes.
TEST_F(EditorTest, ServiceRulesAreTakenOnlyByANewPlan)
{
    EnrollmentDraftEditor *editor = inlineEditor();
    chooseService(editor, QStringLiteral("Özel Ders"));
    EXPECT_EQ(editor->policy(), kPrivateRules);
    EXPECT_EQ(editor->hintLines().at(0),
              QStringLiteral("1 eğitim günü: 2 saat • Her 10 katılım saati sonunda; 3 saat önce uyarı"));
    // The rules reach the draft and not just the hint line. The price is still 0,00 here, which a
    // limited plan allows.
    EXPECT_EQ(read(editor)->policy, kPrivateRules);
    // Going back replaces the rules again, so those of the first choice do not stick.
    chooseService(editor, QStringLiteral("YKS Hazırlık"));
    EXPECT_EQ(editor->policy(), EducationPolicy());

    EnrollmentDraftEditor *saved = inlineEditor(savedPlan(2, 90000));
    EXPECT_EQ(saved->hintLines().at(1), QStringLiteral("Bu eğitim planının kayıt tarihindeki kuralları korunur."));
    // The service of the saved plan does change; the check after it shows that the policy does not
    // follow.
    chooseService(saved, QStringLiteral("Özel Ders"));
    EXPECT_EQ(saved->service(), std::optional<QString>(kPrivate));
    EXPECT_EQ(saved->policy(), EducationPolicy()) << "a saved plan keeps its rules";
}

// An open-ended plan is stored with 0 months, no days, no lessons and no deposit. The form still
// remembers what was typed before the switch, so reading has to leave the hidden values out.
TEST_F(EditorTest, OpenEndedSwitchAndSavedPlans)
{
    // New plan: the switch is offered and reading gives an open-ended plan whatever is hidden.
    EnrollmentDraftEditor *editor = inlineEditor();
    chooseService(editor, QStringLiteral("YKS Hazırlık"));
    type(editor->monthsField(), QStringLiteral("2"));
    type(editor->depositField(), QStringLiteral("50"));
    editor->unlimitedToggle()->click();
    drainEvents();
    // The switch takes the deposit field away, so a pointer fetched before it must not be used
    // afterwards.
    EXPECT_EQ(editor->depositField(), nullptr);
    EXPECT_FALSE(read(editor).has_value()) << "an open-ended plan needs a price";
    EXPECT_EQ(editor->priceField()->errorText(), QStringLiteral("Geçerli tutar girin."));
    type(editor->priceField(), QStringLiteral("250"));
    auto draft = read(editor);
    ASSERT_TRUE(draft.has_value());
    // The form still holds 2 months and a deposit of 50,00 from before the switch; none of it
    // reaches the draft.
    EXPECT_EQ(draft->months, 0);
    EXPECT_TRUE(draft->monthlyDays.isEmpty());
    EXPECT_TRUE(draft->lessonSchedule.isEmpty());
    EXPECT_EQ(draft->depositCents, 0);
    EXPECT_EQ(draft->totalPriceCents, 25000);
    editor->unlimitedToggle()->click();
    drainEvents();
    EXPECT_EQ(editor->depositField()->text(), QStringLiteral("50,00"))
        << "switching back shows the hidden deposit again";

    // A saved open-ended plan keeps its type and per-lesson price.
    EnrollmentDraftEditor *open = inlineEditor(savedPlan(0, 15000));
    // The switch shows the saved type but is disabled, so a saved plan cannot move between
    // open-ended and limited.
    EXPECT_TRUE(open->unlimitedToggle()->isChecked());
    EXPECT_FALSE(open->unlimitedToggle()->isEnabled());
    EXPECT_TRUE(open->priceField()->lineEdit()->isReadOnly());
    EXPECT_EQ(open->priceField()->label()->text(), QStringLiteral("Ders başı ücret (TL)"));
    EXPECT_EQ(open->depositField(), nullptr);
    EXPECT_EQ(open->receiptField(), nullptr);
    EXPECT_EQ(open->summaryTiles().size(), 1);
    EXPECT_EQ(open->summaryTiles().at(0).first, QStringLiteral("DERS BAŞI"));
    // This is the editor's own month count, not the stored 0. Code that needs to know the plan's
    // type should look at the switch.
    EXPECT_EQ(open->months(), 1) << "an open-ended draft starts with 1 hidden month";

    // A saved limited plan of 3 months with days 8, 8 shows three day fields 8, 8, 8.
    EnrollmentDraft short_ = savedPlan(3, 90000);
    // Fewer day entries than months: the form fills the list up to the month count, so month 3 has
    // a field and a value.
    short_.monthlyDays = {8, 8};
    EnrollmentDraftEditor *limited = inlineEditor(short_);
    EXPECT_FALSE(limited->unlimitedToggle()->isEnabled());
    EXPECT_FALSE(limited->unlimitedToggle()->isChecked());
    EXPECT_FALSE(limited->priceField()->lineEdit()->isReadOnly());
    ASSERT_EQ(limited->dayFields().size(), 3);
    EXPECT_EQ(limited->dayFields()[2]->text(), QStringLiteral("8"));
    EXPECT_EQ(limited->statusBox()->currentData().toString(), QStringLiteral("active"));
}

// Lowering the month count marks the lessons of the dropped months as cancelled and keeps them in
// the list.
TEST_F(EditorTest, FewerMonthsCancelTheirLessonsAndKeepThem)
{
    EnrollmentDraft draft = savedPlan(4, 120000);
    for (int m = 1; m <= 4; ++m) {
        // Gives one lesson per month, from 2025-10-06, the plan's start date, to 2026-01-06, with
        // slot ids s1 to s4.
        const QString day = QDate(2025, 9, 6).addMonths(m).toString(Qt::ISODate);
        draft.lessonSchedule << LessonSlot(QStringLiteral("s%1").arg(m), m, day, day);
    }
    EnrollmentDraftEditor *editor = inlineEditor(draft);
    type(editor->monthsField(), QStringLiteral("2"));
    ASSERT_EQ(editor->dayFields().size(), 2);
    QList<bool> cancelled;
    for (const LessonSlot &slot : editor->lessonSlots())
        cancelled << slot.cancelled();
    // Months 3 and 4 lie beyond the new count of 2. The first two lessons stay live although the
    // field was empty for a moment while typing, so an unfinished count must not cancel lessons.
    EXPECT_EQ(cancelled, (QList<bool>{false, false, true, true}));
    type(editor->monthsField(), QStringLiteral("4"));
    EXPECT_EQ(editor->lessonSlots().at(3).cancelled(), true) << "raising the months does not bring them back";
    // The day counts do return to 8 for the months added again, unlike their lessons.
    EXPECT_EQ(editor->days(), (QList<int>{8, 8, 8, 8}));
    const auto read2 = read(editor);
    // The message prints both places where a failed read can leave its reason.
    ASSERT_TRUE(read2.has_value()) << snacks->text().toStdString() << " "
                                   << editor->servicePicker()->field()->errorText().toStdString();
    EXPECT_EQ(read2->lessonSchedule.size(), 4) << "slots are never removed";
    EXPECT_EQ(read2->id, std::optional<QString>(QStringLiteral("plan-1")));
}

TEST_F(EditorTest, ACalendarRuleShowsInASnackBar)
{
    EnrollmentDraft draft = savedPlan(1, 30000);
    // Two live lessons in a month of one lesson day.
    draft.monthlyDays = {2};
    draft.lessonSchedule << LessonSlot(QStringLiteral("a"), 1, QStringLiteral("2025-10-06"),
                                       QStringLiteral("2025-10-06"))
                         << LessonSlot(QStringLiteral("b"), 1, QStringLiteral("2025-10-13"),
                                       QStringLiteral("2025-10-13"));
    EnrollmentDraftEditor *editor = inlineEditor(draft);
    // 1 is within the range of the day field, so the field itself has no error. The read fails
    // because two live lessons are left in a month that now has room for one.
    type(editor->dayFields()[0], QStringLiteral("1"));
    EXPECT_FALSE(read(editor).has_value());
    EXPECT_EQ(snacks->text(), QStringLiteral("1. ay için planlanan tarih sayısı ders gününü aşıyor."));
}

// Walks through the list dialog: save refused, two plans staged, the second one changed in place,
// then both returned.
TEST_F(EditorTest, ListDialogStagesPlansAndSavesThem)
{
    // The outer optional tells whether the dialog has closed, the inner one whether it closed with
    // plans. Both are needed, as closing without saving is a result too.
    std::optional<std::optional<QList<EnrollmentDraft>>> result;
    // What the coroutine uses comes in as parameters, which are copied into its frame; it resumes
    // long after this call and writes through out, so result has to stay alive until then.
    auto open = [](Navigator *nav, ProviderScope *scope, auto *out) -> QCoro::Task<> {
        *out = co_await addEnrollmentDrafts(*nav, *scope, utcNoon(2025, 9, 1));
    };
    auto task = open(world.navigator, world.scope.get(), &result);
    world.window.resize(900, 800);
    drainEvents();
    auto *editor = world.window.findChild<EnrollmentDraftEditor *>();
    ASSERT_NE(editor, nullptr);
    auto button = [&](const char *name) { return shownChild<QPushButton>(world.window, QString::fromUtf8(name)); };

    QTest::mouseClick(button("plan-save"), Qt::LeftButton);
    drainEvents();
    EXPECT_FALSE(result.has_value()) << "an untouched form with nothing staged must be valid";
    EXPECT_EQ(editor->servicePicker()->field()->errorText(), QStringLiteral("Listeden bir hizmet seçin."));

    chooseService(editor, QStringLiteral("YKS Hazırlık"));
    type(editor->priceField(), QStringLiteral("300"));
    type(editor->receiverField(), QStringLiteral("Mehmet Demir"));
    QTest::mouseClick(button("plan-add-to-list"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return editor->staged().size() == 1; }));
    drainEvents();
    chooseService(editor, QStringLiteral("Özel Ders"));
    // Makes the second plan open-ended, so the list holds one plan of each type.
    editor->unlimitedToggle()->click();
    drainEvents();
    type(editor->priceField(), QStringLiteral("150"));
    QTest::mouseClick(button("plan-add-to-list"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return editor->staged().size() == 2; }));
    drainEvents();
    EXPECT_EQ(shownChild<QLabel>(world.window, QStringLiteral("staged-plans-count"))->text(),
              QStringLiteral("Eklenen Eğitimler (2)"));
    EXPECT_EQ(editor->receiverField()->text(), QStringLiteral("Mehmet Demir")) << "the next plan keeps the receiver";

    // Load the second plan, change its price in place.
    QTest::mouseClick(shownChild<QWidget>(world.window, QStringLiteral("staged-plan-1")), Qt::LeftButton);
    // The index counts from 0, while the text shown to the user counts from 1: index 1 is the 2nd
    // plan.
    ASSERT_TRUE(waitUntil([&] { return editor->editingIndex() == std::optional<int>(1); }));
    drainEvents();
    EXPECT_TRUE(editor->unlimitedToggle()->isChecked());
    // The staged plan has 0 months, yet loading it into the form gives the hidden month count of
    // 1.
    EXPECT_EQ(editor->months(), 1);
    EXPECT_EQ(button("plan-add-to-list")->text(), QStringLiteral("Listedeki Eğitimi Güncelle"));
    EXPECT_EQ(shownChild<QLabel>(world.window, QStringLiteral("staged-plan-editing"))->text(),
              QStringLiteral("Listedeki 2. eğitim düzenleniyor."));
    type(editor->priceField(), QStringLiteral("175"));
    // While a plan is loaded, the add button updates it, so the list stays at 2 entries instead of
    // growing to 3.
    QTest::mouseClick(button("plan-add-to-list"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !editor->editingIndex(); }));
    drainEvents();
    EXPECT_EQ(editor->staged().size(), 2);
    EXPECT_EQ(editor->staged().at(1).totalPriceCents, 17500);
    saveScreenshot(world.window, QStringLiteral("enrollment_editor_list_900"));

    // Untouched form: the two staged plans come back, the empty form is not read.
    QTest::mouseClick(button("plan-save"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->has_value());
    ASSERT_EQ((*result)->size(), 2);
    EXPECT_EQ((*result)->at(0).serviceId, std::optional<QString>(kYks));
    EXPECT_EQ((*result)->at(0).months, 1);
    EXPECT_EQ((*result)->at(1).months, 0);
    // The service's rules have survived staging, loading and updating.
    EXPECT_EQ((*result)->at(1).policy, kPrivateRules);
}

// Runs the same dialog twice, closed by its close button and then by saving; just the second round
// may return a plan.
TEST_F(EditorTest, SingleDialogClosesWithThePlanOrNothing)
{
    for (bool save : {false, true}) {
        std::optional<std::optional<EnrollmentDraft>> result;
        auto open = [](Navigator *nav, ProviderScope *scope, auto *out) -> QCoro::Task<> {
            *out = co_await editEnrollmentDraft(*nav, *scope, savedPlan(2, 90000), utcNoon(2025, 9, 1));
        };
        auto task = open(world.navigator, world.scope.get(), &result);
        // Resizes the open dialog from wide to narrow before it is used, so the form has to keep
        // its content through a change of layout.
        for (int width : {900, 420}) {
            world.window.resize(width, 760);
            drainEvents();
            if (save)
                saveScreenshot(world.window, QStringLiteral("enrollment_editor_single_%1").arg(width));
        }
        world.window.resize(900, 760);
        drainEvents();
        if (save) {
            QTest::mouseClick(shownChild<QPushButton>(world.window, QStringLiteral("plan-save")), Qt::LeftButton);
        } else {
            auto *dialog = shownChild<AdaptiveFormDialog>(world.window, QStringLiteral("enrollment-editor-dialog"));
            QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
        }
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
        // The dialog has finished in both rounds; the inner optional is filled exactly when the
        // plan was saved.
        EXPECT_EQ(result->has_value(), save);
        if (save) {
            EXPECT_EQ((*result)->id, std::optional<QString>(QStringLiteral("plan-1")));
            EXPECT_EQ((*result)->months, 2);
            EXPECT_EQ((*result)->depositReceiverName, QStringLiteral("Mehmet Demir"));
        }
        // Lets pending events run before the next round opens a dialog whose widgets have the same
        // object names.
        drainEvents();
    }
}

// The default start follows the caller until the user picks a day. From then on the picked day
// wins, and a later default is ignored.
TEST_F(EditorTest, InlineStartFollowsTheRegistrationDateUntilPicked)
{
    EnrollmentDraftEditor *editor = inlineEditor();
    editor->setDefaultStart(utcNoon(2025, 9, 20));
    EXPECT_EQ(editor->start(), utcNoon(2025, 9, 20));
    EXPECT_EQ(editor->startButton()->text(), QStringLiteral("20.09.2025"));

    QTest::mouseClick(editor->startButton(), Qt::LeftButton);
    DatePickerPanel *panel = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] { return (panel = shownChild<DatePickerPanel>(world.window, QStringLiteral("date-picker-panel"))); }));
    QTest::mouseClick(panel->dayButton(25), Qt::LeftButton);
    QTest::mouseClick(shownChild<QWidget>(world.window, QStringLiteral("date-picker-confirm")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return editor->startButton()->text() == QStringLiteral("25.09.2025"); }));
    editor->setDefaultStart(utcNoon(2025, 9, 28));
    EXPECT_EQ(editor->startButton()->text(), QStringLiteral("25.09.2025")) << "a picked start stays";
    // A picked day counts as input even though every other field is untouched.
    EXPECT_TRUE(controller.hasInput()) << "picking a start is input";

    // A cancelled picker changes nothing.
    QTest::mouseClick(editor->startButton(), Qt::LeftButton);
    // The picker opens after the click, so its cancel button is awaited before it is clicked.
    ASSERT_TRUE(waitUntil([&] { return shownChild<QWidget>(world.window, QStringLiteral("date-picker-cancel")); }));
    QTest::mouseClick(shownChild<QWidget>(world.window, QStringLiteral("date-picker-cancel")), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(editor->startButton()->text(), QStringLiteral("25.09.2025"));
}

// Calls the editor's list steps directly, without a dialog, to check how the edited index moves
// when plans are removed.
TEST_F(EditorTest, RemovingStagedPlansKeepsTheFormOnItsPlan)
{
    EnrollmentDraftEditor::Params params;
    params.scope = world.scope.get();
    params.listMode = true;
    params.defaultStart = utcNoon(2025, 9, 1);
    params.readCachedUser = cachedAyse;
    EnrollmentDraftEditor editor(std::move(params));
    // The typing helpers work through focus, and the label lookup below wants a shown widget, so
    // the editor has to be on screen.
    editor.show();
    for (const char *price : {"100", "200", "300"}) {
        // Adding a plan resets the service, so it has to be chosen again for each of the three.
        chooseService(&editor, QStringLiteral("YKS Hazırlık"));
        type(editor.priceField(), QString::fromUtf8(price));
        await(editor._addPlan());
    }
    ASSERT_EQ(editor.staged().size(), 3);
    editor._editPlan(2);
    EXPECT_EQ(editor.priceField()->text(), QStringLiteral("300,00"));
    // The list goes from 100, 200, 300 to 200, 300. The form held index 2, which has to drop to 1;
    // if it stayed, it would point past the end.
    editor._removePlan(0);
    EXPECT_EQ(editor.editingIndex(), std::optional<int>(1)) << "the same plan stays in the form";
    EXPECT_EQ(editor.priceField()->text(), QStringLiteral("300,00"));
    drainEvents();
    EXPECT_EQ(shownChild<QLabel>(editor, QStringLiteral("staged-plan-editing"))->text(),
              QStringLiteral("Listedeki 2. eğitim düzenleniyor."));
    // Index 1 is now the 300,00 plan in the form. Removing it leaves nothing to update, so the
    // form goes back to 0,00 and the plan of 200,00 remains.
    editor._removePlan(1);
    EXPECT_EQ(editor.editingIndex(), std::nullopt) << "removing the plan being changed resets the form";
    EXPECT_EQ(editor.priceField()->text(), QStringLiteral("0,00"));
    ASSERT_EQ(editor.staged().size(), 1);
    EXPECT_EQ(editor.staged().at(0).totalPriceCents, 20000);
}

TEST_F(EditorTest, ATapOnAZeroAmountSelectsItForTyping)
{
    EnrollmentDraftEditor *editor = inlineEditor();
    QLineEdit *price = editor->priceField()->lineEdit();
    QLineEdit *deposit = editor->depositField()->lineEdit();
    // Focus starts in another field, so the click on the price is one that brings focus in.
    deposit->setFocus();
    drainEvents();
    QTest::mouseClick(price, Qt::LeftButton, {}, QPoint(8, price->height() / 2));
    drainEvents();
    EXPECT_EQ(price->selectedText(), QStringLiteral("0,00"));
    // Typing goes over the selected 0,00. With no selection the digits would be added to the zero.
    QTest::keyClicks(price, "75");
    EXPECT_EQ(editor->priceField()->text(), QStringLiteral("75,00")) << "typing replaced the zero";

    deposit->setFocus();
    drainEvents();
    // The amount is now 75,00. One click enters the field and a second lands while it has focus;
    // neither may select the text, or the next key would wipe a real amount.
    QTest::mouseClick(price, Qt::LeftButton, {}, QPoint(8, price->height() / 2));
    drainEvents();
    QTest::mouseClick(price, Qt::LeftButton, {}, QPoint(8, price->height() / 2));
    drainEvents();
    EXPECT_TRUE(price->selectedText().isEmpty()) << "another amount keeps the caret where it was put";
}
