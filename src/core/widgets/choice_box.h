#pragma once

#include <QString>

class QComboBox;
class QLabel;
class QWidget;

namespace kav {

// A drop-down of the forms: named for tests and screen readers, sized by its
// shortest useful text (not its longest entry) so long plan names elide instead of
// widening the form.
QComboBox *choiceBox(const QString &objectName, const QString &accessibleName, QWidget *parent,
                     int minimumContentsLength = 12);

// The muted caption shown above a field, tied to it: assistive tools read the field by it
// (a drop-down's own name there is its current value).
QLabel *fieldCaption(const QString &text, QWidget *field, QWidget *parent);

} // namespace kav
