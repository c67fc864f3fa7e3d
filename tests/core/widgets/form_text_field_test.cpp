/*
 * Tests the form's text field, mostly in its multi-line shape: keys, validation, length limits and
 * how an error is tied to the input. The fixture shows a two-line field above a single-line one,
 * so that the focus can move between them. Stored text past the limit is the special case, where
 * the text the field returns differs from what its editor shows. The last test stands outside the
 * fixture and puts both shapes through the same error check.
 */
#include "core/widgets/form_text_field.h"

#include "core/database/event_contract.h"
#include "core/formatters/shown_text.h"

#include "tab_walk.h"
#include "widget_test_util.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace kav;
using kav::test::drainEvents;
using kav::test::typeText;

namespace {

class MultiLineFieldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ensureTheme();
        auto *layout = new QVBoxLayout(&window);
        // The line count of 2 makes this field a plain text editor; without it, as for `next`, the
        // field is a line edit.
        address = new FormTextField(QStringLiteral("Adres"), 2);
        next = new FormTextField(QStringLiteral("Notlar"));
        layout->addWidget(address);
        layout->addWidget(next);
        window.resize(400, 300);
        window.show();
        drainEvents();
    }

    // The window owns both fields through its layout, so the plain pointers below are not deleted
    // here.
    QWidget window;
    FormTextField *address = nullptr;
    FormTextField *next = nullptr;
};

TEST_F(MultiLineFieldTest, ReturnBreaksTheLineAndTabMovesOn)
{
    ASSERT_NE(address->plainTextEdit(), nullptr);
    EXPECT_EQ(address->lineEdit(), nullptr);
    EXPECT_EQ(address->input()->accessibleName(), QStringLiteral("Adres"));
    // Two lines of text fit without a scroll bar, and the field is at least as tall as a line field.
    EXPECT_GE(address->plainTextEdit()->height(), next->lineEdit()->height());
    QSignalSpy changes(address, &FormTextField::textChanged);
    address->input()->setFocus();
    typeText(address->input(), QStringLiteral("Atatürk Cd.\nİzmir"));
    EXPECT_EQ(address->text(), QStringLiteral("Atatürk Cd.\nİzmir"));
    // The last signal must carry the whole text and not just the character typed last.
    EXPECT_EQ(changes.last().front().toString(), address->text());
    EXPECT_TRUE(address->plainTextEdit()->hasFocus());
    EXPECT_FALSE(address->plainTextEdit()->verticalScrollBar()->isVisible());
    // QPlainTextEdit takes Tab as text unless told otherwise, so the field has to turn that off
    // for the focus to move on.
    QTest::keyClick(address->input(), Qt::Key_Tab);
    EXPECT_TRUE(next->lineEdit()->hasFocus());
}

TEST_F(MultiLineFieldTest, ValidatesLikeALineFieldAndRevealsItself)
{
    // The text is trimmed first, so spaces and line breaks alone count as empty. nullopt means
    // valid.
    address->setValidator([](const QString &text) -> std::optional<QString> {
        if (text.trimmed().isEmpty())
            return QStringLiteral("Adres zorunludur.");
        return std::nullopt;
    });
    FormValidator form;
    // `next` comes first but has no validator and passes, so the address is the first invalid
    // field and must get the focus.
    form.add(next);
    form.add(address);
    address->setText(QStringLiteral("  \n "));
    EXPECT_FALSE(form.validate());
    EXPECT_EQ(address->errorText(), QStringLiteral("Adres zorunludur."));
    EXPECT_TRUE(address->input()->property("invalid").toBool());
    EXPECT_TRUE(address->plainTextEdit()->hasFocus()) << "the first invalid field takes the focus";
    address->setText(QStringLiteral("Bornova\nİzmir"));
    EXPECT_TRUE(form.validate());
    EXPECT_TRUE(address->errorText().isEmpty());
    // The mark has to go together with the message, or the input would stay marked after it was
    // corrected.
    EXPECT_FALSE(address->input()->property("invalid").toBool());
}

TEST_F(MultiLineFieldTest, TheCounterCutsWhatGoesPastTheLimit)
{
    address->setCharacterCounter(5);
    address->input()->setFocus();
    typeText(address->input(), QStringLiteral("ab\ncdefg"));
    // The line break counts as a character: a, b, the break, c and d make 5, and the rest is
    // dropped.
    EXPECT_EQ(address->text(), QStringLiteral("ab\ncd"));
    auto *counter = address->findChild<QLabel *>(QStringLiteral("form-field-counter"));
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->text(), QStringLiteral("5/5"));
}

// Without a counter a field takes what an event's free text may hold: a stored text
// within that stays editable, a longer one is kept whole and shown cut, read-only.
TEST_F(MultiLineFieldTest, TakesWhatItsSaveCanSendAndKeepsALongerStoredTextWhole)
{
    const qsizetype most = contract::kMaxFreeText;
    // The limit is compared with the contract's constant, so the field and the event it fills
    // cannot drift apart.
    ASSERT_EQ(address->maxLength(), most);

    const QString longest(most, QLatin1Char('a'));
    address->setText(longest);
    EXPECT_FALSE(address->holdsLongStoredText());
    EXPECT_FALSE(address->plainTextEdit()->isReadOnly());
    EXPECT_EQ(address->plainTextEdit()->toPlainText(), longest);

    address->input()->setFocus();
    // With the cursor at the end, the typed letter would be appended if it were taken. It is a b
    // among a's, so any change would show.
    address->plainTextEdit()->moveCursor(QTextCursor::End);
    typeText(address->input(), QStringLiteral("b"));
    EXPECT_EQ(address->text(), longest);

    // One character past the limit is enough to make the field read-only. text() still returns the
    // whole stored text, so saving the form does not shorten it, while the editor shows the cut
    // version.
    const QString stored = longest + QStringLiteral("c");
    address->setText(stored);
    EXPECT_TRUE(address->holdsLongStoredText());
    EXPECT_TRUE(address->plainTextEdit()->isReadOnly());
    EXPECT_EQ(address->text(), stored);
    EXPECT_EQ(address->plainTextEdit()->toPlainText(), shownText(stored));

    // A bare multi-line input (a payment's note) is held to the same.
    QPlainTextEdit note;
    limitPlainText(&note);
    note.insertPlainText(QString(most - 1, QLatin1Char('a')));
    // One place is left, so only the b goes in: an insert that crosses the limit is cut, not
    // refused as a whole.
    note.insertPlainText(QStringLiteral("bcd"));
    EXPECT_EQ(note.toPlainText(), QString(most - 1, QLatin1Char('a')) + QStringLiteral("b"));
}

} // namespace

// The error under a field is read with it: its description, and a line tied to it.
TEST(FormTextFieldTest, AnErrorIsReadWithItsField)
{
    test::ensureTheme();
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *line = new FormTextField(QStringLiteral("İsim *"));
    auto *lines = new FormTextField(QStringLiteral("Adres *"), 2);
    layout->addWidget(line);
    layout->addWidget(lines);
    window.show();
    drainEvents();
    for (FormTextField *field : {line, lines}) {
        SCOPED_TRACE(field->label()->text().toStdString());
        // Dropping the last two characters removes the space and the star from the label: \"İsim
        // *\" gives \"İsim zorunludur.\"
        const QString error = field->label()->text().chopped(2) + QStringLiteral(" zorunludur.");
        field->setError(error);
        EXPECT_EQ(test::errorTieFault(field->input(), error), QString());
        // Clearing the error has to undo the tie as well, or the old message would still be read
        // with the field.
        field->setError(std::nullopt);
        EXPECT_EQ(test::errorTieFault(field->input(), QString()), QString());
    }
}
