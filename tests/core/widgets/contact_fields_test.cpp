/*
 * Drives the phone and e-mail rows of a contact field with clicks and key presses and compares the
 * outcome with the text of one controller. The controller holds all entries as a single string:
 * the field splits it into rows, and an edit in a row writes the joined, normalised string back.
 * The fixture owns the controller and the window, and each test calls make to get a field in a
 * shown window.
 */
#include "core/widgets/contact_fields.h"
#include "core/widgets/form_text_field.h"
#include "core/widgets/text_controller.h"

#include "widget_test_util.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using namespace kav;
using kav::test::drainEvents;

namespace {

class ContactFieldsTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureTheme(); }

    // Takes the options by value, so filling in the controller and the default label leaves the
    // caller's copy alone. The returned field belongs to the window, so a second call destroys the
    // field that the earlier call returned.
    ContactFields *make(ContactFields::Options options, const QString &value = {})
    {
        // Set before the field exists, so the text is the field's starting value and not a later
        // write by the caller.
        controller.setText(value);
        options.controller = &controller;
        if (options.label.isEmpty())
            options.label = QStringLiteral("Telefon");
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        auto *field = new ContactFields(options);
        layout->addWidget(field);
        layout->addStretch(1);
        window->resize(520, 400);
        window->show();
        drainEvents();
        return field;
    }

    // Types into a line edit as a user does: focus, select all, keys.
    static void retype(QLineEdit *edit, const QString &text)
    {
        edit->setFocus();
        edit->selectAll();
        // One Backspace deletes the whole selection. With an empty text nothing is typed
        // afterwards, which is how the tests clear an edit.
        QTest::keyClick(edit, Qt::Key_Backspace);
        test::typeText(edit, text);
    }

    // Declared before the window, so it is destroyed after the window and the field that holds its
    // address.
    TextController controller;
    std::unique_ptr<QWidget> window;
};

} // namespace

TEST_F(ContactFieldsTest, TwoStoredEntriesReadAsRowsAndWriteBackNormalised)
{
    auto *field = make({}, QStringLiteral("+905001234567; 0532 111 22 33"));
    ASSERT_EQ(field->rowCount(), 2);
    // The +90 of the first entry moves into the code field and the ten digits left are grouped as
    // 500 123 4567. The second entry has no country code, so it keeps its text and its code field
    // shows 90.
    EXPECT_EQ(field->numberField(0)->text(), QStringLiteral("500 123 4567"));
    EXPECT_EQ(field->codeField(0)->text(), QStringLiteral("90"));
    EXPECT_EQ(field->numberField(1)->text(), QStringLiteral("0532 111 22 33"));
    EXPECT_EQ(field->codeField(1)->text(), QStringLiteral("90"));
    // Reading alone writes nothing.
    EXPECT_EQ(controller.text(), QStringLiteral("+905001234567; 0532 111 22 33"));

    QLineEdit *second = field->numberField(1)->lineEdit();
    second->setFocus();
    // Moves the cursor to the end without selecting, so the Backspace removes only the last 3.
    second->end(false);
    QTest::keyClick(second, Qt::Key_Backspace);
    test::typeText(second, QStringLiteral("4"));
    // Editing one row rewrites the whole value: the leading 0 of the second number gives way to
    // +90, the spaces go, and a plain comma replaces the semicolon.
    EXPECT_EQ(controller.text(), QStringLiteral("+905001234567,+905321112234"));
    EXPECT_TRUE(field->validate());
}

TEST_F(ContactFieldsTest, TheFormatterKeepsAPlusOnlyWhereTheCodeIsEmpty)
{
    auto *field = make({}, QString());
    // With an empty code the number has to bring its own country code, so its plus stays and +49
    // 151 2345678 is stored as +491512345678.
    retype(field->codeField(0)->lineEdit(), QString());
    retype(field->numberField(0)->lineEdit(), QStringLiteral("+49 151 2345678"));
    EXPECT_TRUE(field->numberField(0)->text().startsWith(QLatin1Char('+')));
    EXPECT_TRUE(field->validate());
    EXPECT_EQ(controller.text(), QStringLiteral("+491512345678"));

    // With the code 90 the plus is dropped and the digits after the tenth are cut: the twelve
    // digits of 500 123 45 67 89 end as 5001234567.
    retype(field->codeField(0)->lineEdit(), QStringLiteral("90"));
    retype(field->numberField(0)->lineEdit(), QStringLiteral("+500 123 45 67 89"));
    EXPECT_FALSE(field->numberField(0)->text().startsWith(QLatin1Char('+')));
    EXPECT_EQ(controller.text(), QStringLiteral("+905001234567"));
}

TEST_F(ContactFieldsTest, ValidationSentencesOfTheRows)
{
    ContactFields::Options options;
    options.required = true;
    auto *field = make(options, QString());
    // Even an empty value gives one row to type into.
    ASSERT_EQ(field->rowCount(), 1);
    QTest::mouseClick(field->addButton(), Qt::LeftButton);
    ASSERT_EQ(field->rowCount(), 2);
    // An added empty row adds nothing to the value.
    EXPECT_EQ(controller.text(), QString());
    EXPECT_FALSE(field->validate());
    // The message for a missing value goes to the first row alone; the second empty row shows no
    // error.
    EXPECT_EQ(field->numberField(0)->errorText(), QStringLiteral("Bu alan zorunludur."));
    EXPECT_EQ(field->numberField(1)->errorText(), QString());

    // Nine digits are too few under the code 90, which asks for ten. The same nine pass once the
    // code is 49, so the length rule depends on the code and changing it can change the verdict on
    // the number.
    retype(field->numberField(0)->lineEdit(), QStringLiteral("500123456"));
    EXPECT_FALSE(field->validate());
    EXPECT_EQ(field->numberField(0)->errorText(), QStringLiteral("Telefon 10 rakam olmalıdır."));
    retype(field->codeField(0)->lineEdit(), QStringLiteral("49"));
    EXPECT_TRUE(field->validate());

    retype(field->codeField(0)->lineEdit(), QStringLiteral("012"));
    EXPECT_FALSE(field->validate());
    // A bad code is reported on the code field, with a single word, and not on the number beside
    // it.
    EXPECT_EQ(field->codeField(0)->errorText(), QStringLiteral("Kod"));
    // Only digits go into the code.
    retype(field->codeField(0)->lineEdit(), QStringLiteral("4a9"));
    EXPECT_EQ(field->codeField(0)->text(), QStringLiteral("49"));
}

TEST_F(ContactFieldsTest, NoneEmptiesTheValueAndUntickingBringsTheRowsBack)
{
    ContactFields::Options options;
    options.allowNone = true;
    options.isEditing = true;
    auto *field = make(options, QString());
    // With allowNone and isEditing both set, an empty stored value reads as a choice of none, so
    // the row and the add button start hidden and validation passes.
    EXPECT_TRUE(field->isNone());
    EXPECT_FALSE(field->numberField(0)->isVisible());
    EXPECT_FALSE(field->addButton()->isVisible());
    EXPECT_TRUE(field->validate());
    EXPECT_EQ(controller.text(), QString());

    QTest::mouseClick(field->noneBox(), Qt::LeftButton);
    EXPECT_FALSE(field->isNone());
    retype(field->numberField(0)->lineEdit(), QStringLiteral("5001234567"));
    EXPECT_EQ(controller.text(), QStringLiteral("+905001234567"));
    // Ticking empties the controller but not the hidden row. The row keeps its digits, which is
    // why unticking can write +905001234567 again without any typing.
    QTest::mouseClick(field->noneBox(), Qt::LeftButton);
    EXPECT_EQ(controller.text(), QString());
    QTest::mouseClick(field->noneBox(), Qt::LeftButton);
    EXPECT_EQ(controller.text(), QStringLiteral("+905001234567"));
}

TEST_F(ContactFieldsTest, StartingStateOfAnEmptyValue)
{
    const struct {
        const char *name;
        bool primary;
        bool none;
    } cases[] = {{"primary", true, false}, {"not primary", false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ContactFields::Options options;
        options.allowNone = true;
        options.isPrimary = c.primary;
        auto *field = make(options, QString());
        EXPECT_EQ(field->isNone(), c.none);
        EXPECT_EQ(field->noneBox()->isChecked(), c.none);
        EXPECT_EQ(field->numberField(0)->isVisible(), !c.none);
    }
}

TEST_F(ContactFieldsTest, CallerWritesReplaceRowsAndRemovingARowRewrites)
{
    ContactFields::Options options;
    options.isEmail = true;
    options.label = QStringLiteral("E-posta");
    auto *field = make(options, QStringLiteral("a@b.com"));
    // E-mail rows have no country code, so the code field is null and must not be used in this
    // mode.
    EXPECT_EQ(field->codeField(0), nullptr);
    controller.setText(QStringLiteral("Ali@Example.com;veli@example.com"));
    drainEvents();
    ASSERT_EQ(field->rowCount(), 2);
    EXPECT_EQ(field->numberField(0)->text(), QStringLiteral("Ali@Example.com"));
    // The remove button is offered while there are two rows and hides again when one is left, so
    // the last row cannot be clicked away.
    ASSERT_TRUE(field->removeButton(0)->isVisible());
    EXPECT_EQ(field->addButton()->toolTip(), QStringLiteral("E-posta Ekle"));

    QTest::mouseClick(field->removeButton(0), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(field->rowCount(), 1);
    // The value is rebuilt from the rows that remain, and the former second row now answers to
    // index 0.
    EXPECT_EQ(controller.text(), QStringLiteral("veli@example.com"));
    EXPECT_FALSE(field->removeButton(0)->isVisible());

    // The domain without a dot is refused and passes once .com follows. The capital V survives, so
    // e-mail addresses are not lower-cased on the way to the controller.
    retype(field->numberField(0)->lineEdit(), QStringLiteral("veli@example"));
    EXPECT_FALSE(field->validate());
    EXPECT_EQ(field->numberField(0)->errorText(), QStringLiteral("Geçerli e-posta girin."));
    retype(field->numberField(0)->lineEdit(), QStringLiteral("Veli@Example.com"));
    EXPECT_TRUE(field->validate());
    EXPECT_EQ(controller.text(), QStringLiteral("Veli@Example.com"));
    // Its own writes never rebuild the rows.
    EXPECT_EQ(field->rowCount(), 1);
    // Focus would be lost if a write by the field itself replaced the line edit being typed into.
    EXPECT_TRUE(field->numberField(0)->lineEdit()->hasFocus());
}
