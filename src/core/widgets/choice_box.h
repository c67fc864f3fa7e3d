#pragma once

#include <QString>

class QComboBox;
class QWidget;

namespace kav {

// A drop-down of the forms: named for tests and screen readers, sized by its
// shortest useful text (not its longest entry) so long plan names elide instead of
// widening the form.
QComboBox *choiceBox(const QString &objectName, const QString &accessibleName, QWidget *parent,
                     int minimumContentsLength = 12);

} // namespace kav
