/*
 * Checks that a wheel turn over a drop-down scrolls the surrounding page until the drop-down has
 * focus, and only then steps through its entries. One parameterised test runs over four kinds of
 * combo box. Each kind brings a function that adds its control to the page and returns the
 * drop-down inside, so the test body needs no knowledge of how the control is built.
 */
#include "core/widgets/choice_box.h"
#include "core/widgets/pager.h"

#include "widget_test_util.h"

#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <functional>

#include <gtest/gtest.h>

using namespace kav;
using kav::test::drainEvents;

namespace {

// One notch of a real mouse wheel over the middle of the widget: delivered to its window
// as the window system does, so Qt picks the receiver, hands out wheel focus and passes
// an ignored turn on to the parents.
void turnWheelOver(QWidget *widget, int notches)
{
    QWidget *top = widget->window();
    const QPoint centre = widget->rect().center();
    // A notch is 120 units of angle delta, and the minus makes positive counts scroll down: 1
    // gives -120, which raises the scroll bar's value or moves a focused combo box to its next
    // entry.
    QWheelEvent wheel(QPointF(widget->mapTo(top, centre)), QPointF(widget->mapToGlobal(centre)), QPoint(),
                      QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // An event built in code does not count as spontaneous. The mark makes Qt treat it as window
    // system input, which the handing out of wheel focus depends on.
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    // The window handle exists once the window has been shown, so callers must show it first.
    QApplication::instance()->notify(top->windowHandle(), &wheel);
    drainEvents(2);
}

struct ComboKind {
    // Also becomes the suffix of the test's name, so it must be unique and hold only letters,
    // digits or underscores.
    const char *name;
    // Adds the control holding the drop-down to the page; gives the drop-down.
    std::function<QComboBox *(QWidget *, QVBoxLayout *)> make;
};

class ComboWheelTest : public ::testing::TestWithParam<ComboKind> {};

TEST_P(ComboWheelTest, AnUnfocusedDropDownLetsThePageScrollAndAFocusedOneTakesTheWheel)
{
    test::ensureTheme();
    QWidget window;
    window.resize(420, 300);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *area = new QScrollArea(&window);
    area->setWidgetResizable(true);
    layout->addWidget(area);
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    auto *before = new QLineEdit(page);
    before->setAccessibleName(QStringLiteral("Arama"));
    column->addWidget(before);
    QComboBox *combo = GetParam().make(page, column);
    // Makes the page far taller than the 300 pixel window, so the scroll bar has a range to move
    // through.
    column->addSpacing(1200);
    area->setWidget(page);
    window.show();
    drainEvents();
    QScrollBar *bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    ASSERT_GE(combo->count(), 3);
    // Starting at the first entry leaves one below it to step to, and focus on the line edit makes
    // sure that the combo box starts without it.
    combo->setCurrentIndex(0);
    before->setFocus(Qt::OtherFocusReason);
    drainEvents();
    ASSERT_TRUE(before->hasFocus());

    turnWheelOver(combo, 1);
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_FALSE(combo->hasFocus());
    EXPECT_GT(bar->value(), 0);

    // Once the user has focused it, the wheel steps through its entries and the page stays.
    area->verticalScrollBar()->setValue(0);
    combo->setFocus(Qt::OtherFocusReason);
    drainEvents();
    ASSERT_TRUE(combo->hasFocus());
    turnWheelOver(combo, 1);
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(bar->value(), 0);
}

// Fills the box with three entries, the least the test accepts, and hands it back so that a kind
// can be written as one expression.
QComboBox *methods(QComboBox *box, QVBoxLayout *column)
{
    box->setAccessibleName(QStringLiteral("Yöntem"));
    box->addItems({QStringLiteral("Nakit"), QStringLiteral("Kredi Kartı"), QStringLiteral("Havale / EFT")});
    column->addWidget(box);
    return box;
}

QComboBox *editable(QWidget *parent, QVBoxLayout *column)
{
    // An editable combo box holds a line edit, which lies under its centre and so meets the wheel
    // first.
    auto *box = new QComboBox(parent);
    box->setEditable(true);
    return methods(box, column);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ComboWheelTest,
    ::testing::Values(
        ComboKind{"Plain", [](QWidget *parent, QVBoxLayout *column) { return methods(new QComboBox(parent), column); }},
        ComboKind{"FormChoice",
                  [](QWidget *parent, QVBoxLayout *column) {
                      return methods(choiceBox(QStringLiteral("method"), QStringLiteral("Yöntem"), parent), column);
                  }},
        ComboKind{"Editable", editable},
        ComboKind{"PageSize",
                  [](QWidget *parent, QVBoxLayout *column) {
                      // The column gets the whole pager, while the test turns the wheel over the
                      // page size box inside it, with the entries the pager gave it.
                      auto *pager = new Pager(parent);
                      column->addWidget(pager);
                      return pager->pageSizeBox();
                  }}),
    [](const ::testing::TestParamInfo<ComboKind> &info) { return std::string(info.param.name); });

} // namespace
