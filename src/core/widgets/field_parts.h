#pragma once

#include <QString>

#include <optional>

class QAction;
class QApplication;
class QIcon;
class QLabel;
class QLineEdit;
class QWidget;

namespace kav {

// The parts a field draws inside itself, as assistive tools meet them. A line edit's
// buttons are read out by their action's text, and Qt gives its own clear button and an
// icon-only action none.

// The magnifier at the front of a search field: a button named "Ara" that puts the focus
// in the field.
QAction *addSearchIcon(QLineEdit *field, const QIcon &icon);

// The field's clear button, named "Temizle".
void enableClearButton(QLineEdit *field);

// The muted caption shown above a field, tied to it: assistive tools read the field by it
// (a drop-down's own name there is its current value).
QLabel *fieldCaption(const QString &text, QWidget *field, QWidget *parent);

// An error line under a field, tied to it: the line is the field's label-for relation (Qt
// has no relation for an error), and showLine keeps the field's description its text.
void tieErrorLine(QLabel *error, QWidget *field);

// Shows the line's text, or hides it when there is none; a line tied to a field is that
// field's description too, so tools read the error with the field.
void showLine(QLabel *line, const std::optional<QString> &text);

// A multi-line field's view of its text (a widget of its own) reports the field's focus as
// its own, and tools that follow the focus land on a nameless filler inside the field: the
// view keeps it to the field. Installed once per application; later calls do nothing.
void installTextFieldAccessibility(QApplication &app);

} // namespace kav
