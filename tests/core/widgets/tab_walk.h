#pragma once

// A page's keyboard round, walked as a user walks it: Tab pressed on whatever has the
// focus until the focus comes back, then the same round with Shift+Tab, in a shown
// window. What the round meets and what the window shows are compared.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

namespace kav::test {

struct TabWalkOptions {
    // The page: the order of the stops is checked between its own stops only (the round
    // comes into it from the sidebar and wraps around at its end).
    QWidget *page = nullptr;
    // Controls kept off the round, with the way a key reaches them instead; an empty
    // text holds the control to the round.
    std::function<QString(const QWidget *)> offRound;
    int limit = 250;
    // Receives the controls Tab reached, in order, when set.
    std::vector<QPointer<QWidget>> *reached = nullptr;
};

// The controls in the order Tab reached them, from the focused one.
std::vector<QPointer<QWidget>> tabRound(bool forward = true, int limit = 250);

// Everything that breaks the rules of a keyboard round in the window, walked from the
// control that has the focus (the page's first one): the round closes, reaches no stop
// twice, stops only at shown, enabled, uncovered and named controls (no filler, no two
// fields of one name, no two stops read alike by name and description, no description that
// repeats the name), reaches every
// enabled control that is not covered (painted
// controls inside a stop by its arrow keys, the other buttons of an exclusive group by
// theirs), walks back the same way with Shift+Tab and follows the screen inside the page;
// assistive tools see nothing that is covered. Empty when the round is sound.
QStringList tabRoundFaults(QWidget *window, const TabWalkOptions &options);

// Empty when assistive tools read the error with the field: the field's description is the
// text and the shown error line is tied to the field; else what is missing.
QString errorTieFault(QWidget *field, const QString &text);

// Empty when the field is named by the label shown for it: a shown label is tied to it
// (a drop-down's name is its value: tools read the tied label), and a name it has of its
// own is that label's text; a check box by its own text, a search field by its shown
// placeholder. Else what is missing.
QString fieldLabelFault(const QWidget *field);
// The faults of fieldLabelFault for every field among the controls.
QStringList fieldLabelFaults(const std::vector<QPointer<QWidget>> &controls);

// How many items drawn inside the control (no widget of their own: a view's cells) assistive
// tools read as focused.
int focusedItemsInside(QWidget *control);

// A control for messages: accessible name, object name and class.
QString describeControl(const QWidget *widget);

// True when a widget stacked above the control or above one of its ancestors lies over
// the control's middle.
bool isCovered(const QWidget *widget);

} // namespace kav::test
