/*
 * Puts the shared form controls into shown windows, checks some facts of their layout and saves
 * pictures to be looked at. The pictures are not compared with anything; a test fails on a layout
 * check or on a file that cannot be written. One test opens the same form dialog in a wide and a
 * narrow window, the other grabs a page of list pieces and then the date picker above it. Events
 * are drained after each change and before measuring or grabbing, so that pending layout work is
 * done by then.
 */
#include "core/formatters/display_text.h"
#include "core/widgets/adaptive_form_dialog.h"
#include "core/widgets/chip.h"
#include "core/widgets/contact_fields.h"
#include "core/widgets/date_picker_dialog.h"
#include "core/widgets/flow_layout.h"
#include "core/widgets/form_section_card.h"
#include "core/widgets/form_text_field.h"
#include "core/widgets/navigator.h"
#include "core/widgets/pager.h"
#include "core/widgets/record_card.h"
#include "core/widgets/reference_picker.h"
#include "core/widgets/text_controller.h"
#include "core/widgets/toolkit_icons.h"

#include "support/test_util.h"
#include "widget_test_util.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace kav;
using kav::test::drainEvents;

namespace {

// Pictures of the shared form controls land in build/screenshots/form_controls/.
QString shotPath(const QString &name)
{
    // mkpath also succeeds when the folder is already there, so each picture can ask for it.
    // `name` needs its suffix, from which QPixmap::save picks the image format.
    const QString folder = kav::test::binPath(QStringLiteral("/../screenshots/form_controls"));
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name;
}

// A guardian-like form: name, profession, grade, phones and e-mail.
struct SampleForm {
    // The controls are given the addresses of these controllers, so this object must stay where it
    // is while they are in use. The phones are one string with a comma between the two numbers.
    TextController phones{QStringLiteral("+905321112233,+4915123456789")};
    TextController emails;
    TextController grade{QStringLiteral("8. Sınıf")};
    // These point into the widget tree that build creates. They are null before it runs, and this
    // struct does not delete them.
    QWidget *body = nullptr;
    ContactFields *phoneFields = nullptr;
    ReferencePicker *job = nullptr;

    QWidget *build()
    {
        body = new QWidget;
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(spacing::md);
        auto *name = new FormTextField(QStringLiteral("Ad Soyad *"));
        name->setText(QStringLiteral("Zeynep Arslan"));
        column->addWidget(name);

        ReferencePicker::Options options;
        options.label = QStringLiteral("Meslek");
        options.options = {{QStringLiteral("p1"), QStringLiteral("Öğretmen")},
                           {QStringLiteral("p2"), QStringLiteral("Mühendis")}};
        // The value is the id of an option and not its label: p1 stands for Öğretmen.
        options.value = QStringLiteral("p1");
        // The lambda captures nothing, so the coroutine does not depend on the lambda object
        // staying alive while it runs.
        options.onCreate = [](QString) -> QCoro::Task<QString> { co_return QStringLiteral("p3"); };
        job = new ReferencePicker(options);
        column->addWidget(job);
        column->addWidget(new StudentGradeField(&grade));

        ContactFields::Options phone;
        phone.controller = &phones;
        phone.label = QStringLiteral("Telefon");
        phone.required = true;
        phoneFields = new ContactFields(phone);
        // The e-mail controller starts out empty, so the picture has a contact group without a
        // value next to the filled phone group.
        ContactFields::Options email;
        email.controller = &emails;
        email.label = QStringLiteral("E-posta");
        email.isEmail = true;
        email.allowNone = true;
        email.isEditing = true;
        // The card takes a single child, so the two contact groups share a box with a layout of
        // its own.
        auto *contactBox = new QWidget;
        auto *contacts = new QVBoxLayout(contactBox);
        contacts->setContentsMargins(0, 0, 0, 0);
        contacts->setSpacing(spacing::md);
        contacts->addWidget(phoneFields);
        contacts->addWidget(new ContactFields(email));
        FormSectionCard::Options card;
        card.title = QStringLiteral("İletişim");
        card.child = contactBox;
        column->addWidget(new FormSectionCard(card));
        return body;
    }
};

} // namespace

TEST(FormControlsScreenshotTest, ADialogOfTheSharedControlsWideAndNarrow)
{
    test::ensureTheme();
    for (const auto &[name, size] : {std::pair{"form_controls_wide.png", QSize(1100, 900)},
                                     std::pair{"form_controls_narrow.png", QSize(420, 900)}}) {
        SCOPED_TRACE(name);
        QWidget window;
        window.resize(size);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The empty page is the navigator's first one, to which popUntilFirst returns at the end
        // of each round.
        auto *navigator = new Navigator(new QWidget);
        layout->addWidget(navigator);
        window.show();
        drainEvents();

        // Declared after the window, the form is destroyed before it. The pop and the drain at the
        // end of the round therefore come while the controllers still exist.
        SampleForm form;
        AdaptiveFormDialog::Options options;
        options.title = QStringLiteral("Veli Bilgileri");
        options.content = form.build();
        auto *cancel = new QPushButton(QStringLiteral("Vazgeç"));
        Theme::setVariant(cancel, ButtonVariant::Text);
        options.actions = {cancel, new QPushButton(QStringLiteral("Kaydet"))};
        options.onClose = [] {};
        auto *dialog = new AdaptiveFormDialog(options);
        auto route = AdaptiveFormDialog::open(*navigator, dialog);
        drainEvents();
        // One row with an error, as a failed save shows it.
        form.phoneFields->numberField(0)->lineEdit()->setText(QStringLiteral("532 111 22"));
        // The number just set has 8 digits, where the stored one has 10 after its country code, so
        // it must be refused. The error line makes the form taller, which is why events are
        // drained again before anything is measured.
        EXPECT_FALSE(form.phoneFields->validate());
        drainEvents();

        // The expectation is worked out from the dialog's own limit, so it follows when the limit
        // changes. A width equal to the limit counts as wide.
        const bool wide = size.width() >= AdaptiveFormDialog::compactMaxWidth;
        EXPECT_EQ(dialog->layoutKind(),
                  wide ? AdaptiveFormDialog::Layout::Alert : AdaptiveFormDialog::Layout::FullScreen);
        // The picker is narrower than the window by the margins around it, so its measured width
        // is compared and not the window's.
        EXPECT_EQ(form.job->addBeside(), form.job->width() >= ReferencePicker::addBesideMinWidth);
        // Nothing is cut at the right edge of the form.
        const QRect formArea(form.body->mapTo(&window, QPoint()), form.body->size());
        // QRect::right() is the last column inside the rectangle: a form 420 wide at x 0 gives
        // 419.
        EXPECT_LE(formArea.right(), window.width());
        // On a roomy window the card grows with the error line instead of scrolling.
        auto *scroll = dialog->findChild<QScrollArea *>(QStringLiteral("adaptive-dialog-body"));
        // The scroll area is found by its object name, so renaming it in the dialog fails here.
        // The assertion stops the test before the null pointer is used.
        ASSERT_NE(scroll, nullptr);
        // A viewport at least as tall as the form has nothing to scroll. The narrow dialog is left
        // out, as it may scroll.
        if (wide)
            EXPECT_GE(scroll->viewport()->height(), form.body->height());
        // A failed save ends the whole test, so the sizes that follow are not tried either.
        ASSERT_TRUE(window.grab().save(shotPath(QString::fromUtf8(name))));
        navigator->popUntilFirst();
        drainEvents();
    }
}

TEST(FormControlsScreenshotTest, DatePickerPagerAndRecordCards)
{
    test::ensureTheme();
    QWidget window;
    window.resize(900, 640);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::xl);
    auto *pager = new Pager;
    pager->setState(73, 2, 25);
    column->addWidget(pager);
    // The two cards differ in title and amount, so one picture shows a positive and a negative
    // sum.
    for (int i = 0; i < 2; ++i) {
        RecordCard::Options card;
        card.title = i ? QStringLiteral("Mert Demir • Arşiv") : QStringLiteral("Ali Yılmaz");
        card.subtitle = QStringLiteral("14.12.2026 • Nakit\nMakbuz: 1024 • Tahsil eden: Ayşe Kaya");
        card.amount = financeMoney(i ? -500 : 123456);
        card.actions = {dialogButton(QStringLiteral("Düzenle"), QString(), ButtonVariant::Outlined, nullptr)};
        column->addWidget(new RecordCard(card));
    }
    auto *chips = new QWidget;
    auto *flow = new FlowLayout(chips);
    for (const char *label : {"Tümü", "Nakit", "Kredi Kartı", "Havale / EFT"}) {
        auto *chip = new Chip(QString::fromUtf8(label));
        // Just one label matches, which puts a selected chip beside unselected ones in the same
        // picture.
        chip->setSelected(QString::fromUtf8(label) == QStringLiteral("Nakit"));
        flow->addWidget(chip);
    }
    column->addWidget(chips);
    column->addStretch(1);
    auto *navigator = new Navigator(page);
    layout->addWidget(navigator);
    window.show();
    drainEvents();
    // This grab has to come before the picker opens, or the picture would show the picker over the
    // list.
    ASSERT_TRUE(window.grab().save(shotPath(QStringLiteral("list_pieces.png"))));

    DatePickerOptions options;
    // A fixed date opens the picker on the same month whatever the day of the run.
    options.initial = QDate(2026, 12, 14);
    options.helpText = QStringLiteral("Kayıt tarihi seçin");
    // The result is not waited for: nobody picks a date here, and the picker must still be open
    // for the grab. The pop below takes it away.
    auto picked = pickDate(*navigator, options);
    drainEvents();
    ASSERT_TRUE(window.grab().save(shotPath(QStringLiteral("date_picker.png"))));
    navigator->popUntilFirst();
    drainEvents();
}
