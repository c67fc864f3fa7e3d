/*
 * Sends arrow keys to a form wrapped in the navigation widget and checks which control has the
 * focus afterwards. Both tests build the same window, with text fields and other controls mixed
 * inside the form and one field outside it. The first walks through the fields in both directions,
 * and the second covers the keys that must have no effect on the focus.
 */
#include "core/widgets/arrow_field_navigation.h"

#include "widget_test_util.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace kav;

namespace {

struct Form {
    Form()
    {
        auto *form = new QWidget;
        auto *layout = new QVBoxLayout(form);
        first = new QLineEdit;
        button = new QPushButton(QStringLiteral("Seç"));
        plainCombo = new QComboBox;
        plainCombo->addItems({QStringLiteral("Aktif"), QStringLiteral("Pasif")});
        notes = new QPlainTextEdit;
        searchable = new QComboBox;
        // Being editable is what makes this drop-down a stop for the arrow keys; the plain one
        // above is passed over.
        searchable->setEditable(true);
        last = new QLineEdit;
        label = new QLabel(QStringLiteral("Not"));
        label->setFocusPolicy(Qt::StrongFocus);
        for (QWidget *w : std::initializer_list<QWidget *>{first, button, plainCombo, notes, searchable, last, label})
            layout->addWidget(w);
        // The navigation wraps the form, and the outside field is added next to it, so that field
        // lies beyond its reach.
        navigation = new ArrowFieldNavigation(form, &window);
        auto *outer = new QVBoxLayout(&window);
        outer->addWidget(navigation);
        outside = new QLineEdit(&window);
        outer->addWidget(outside);
        window.show();
        // A widget reports focus only in the active window, so the window is activated before a
        // test checks it.
        window.activateWindow();
        test::drainEvents();
    }
    // Owns the whole tree below it; the pointers that follow are plain references into that tree.
    QWidget window;
    ArrowFieldNavigation *navigation;
    QLineEdit *first;
    QPushButton *button;
    QComboBox *plainCombo;
    QPlainTextEdit *notes;
    QComboBox *searchable;
    QLineEdit *last;
    QLabel *label;
    QLineEdit *outside;
};

} // namespace

TEST(ArrowFieldNavigationTest, UpAndDownMoveBetweenTextFields)
{
    test::ensureTheme();
    Form f;
    // The candidates come in layout order, without the button, the plain drop-down and the label.
    EXPECT_EQ(f.navigation->candidates(), (std::vector<QWidget *>{f.first, f.notes, f.searchable, f.last}));
    f.first->setFocus();
    QTest::keyClick(f.first, Qt::Key_Down);
    // The button and the plain drop-down are skipped.
    EXPECT_TRUE(f.notes->hasFocus());
    // In a multi-line field Down moves the focus, not the caret.
    f.notes->setPlainText(QStringLiteral("satır 1\nsatır 2"));
    // From the start of two lines an ordinary Down would move the caret to the second line, so
    // position 0 afterwards shows that the editor never got the key.
    f.notes->moveCursor(QTextCursor::Start);
    QTest::keyClick(f.notes, Qt::Key_Down);
    EXPECT_TRUE(f.searchable->hasFocus());
    EXPECT_EQ(f.notes->textCursor().position(), 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_TRUE(f.last->hasFocus());
    // No wrap-around.
    QTest::keyClick(f.last, Qt::Key_Down);
    EXPECT_TRUE(f.last->hasFocus());
    QTest::keyClick(f.last, Qt::Key_Up);
    EXPECT_TRUE(f.searchable->hasFocus());
    f.first->setFocus();
    // Up on the first field stays put, just as Down does on the last.
    QTest::keyClick(f.first, Qt::Key_Up);
    EXPECT_TRUE(f.first->hasFocus());
}

// The focus may move only for an unmodified arrow key pressed in one of the form's text fields
// while no pop-up is open.
TEST(ArrowFieldNavigationTest, ModifiersOutsideFieldsAndOpenMenusAreLeftAlone)
{
    test::ensureTheme();
    Form f;
    f.first->setFocus();
    QTest::keyClick(f.first, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_TRUE(f.first->hasFocus());
    f.outside->setFocus();
    QTest::keyClick(f.outside, Qt::Key_Up);
    EXPECT_TRUE(f.outside->hasFocus());
    // A focused control that is no text field: the key is not taken.
    f.label->setFocus();
    QTest::keyClick(f.label, Qt::Key_Down);
    EXPECT_TRUE(f.label->hasFocus());

    // An open pop-up keeps its own arrow keys.
    f.first->setFocus();
    QMenu menu;
    menu.addAction(QStringLiteral("Bir"));
    menu.popup(QPoint(0, 0));
    test::drainEvents();
    // Skipped where the platform shows no pop-up. The event is sent straight to the field, so it
    // passes the navigation although the menu is open.
    if (QApplication::activePopupWidget()) {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(f.first, &down);
        EXPECT_TRUE(f.first->hasFocus() || QApplication::focusWidget() != f.notes);
        EXPECT_NE(QApplication::focusWidget(), f.notes);
    }
    menu.close();

    // Gone with its form: no handler stays behind.
    delete f.navigation;
    // The form's own controls were deleted too, so only the outside field may still be used here.
    f.outside->setFocus();
    QTest::keyClick(f.outside, Qt::Key_Down);
    EXPECT_TRUE(f.outside->hasFocus());
}
