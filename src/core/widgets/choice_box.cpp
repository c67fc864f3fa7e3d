/*
 * Builds a named drop-down whose list cuts long entries with an ellipsis at the right.
 */
#include "core/widgets/choice_box.h"

#include <QComboBox>
#include <QListView>

namespace kav {

QComboBox *choiceBox(const QString &objectName, const QString &accessibleName, QWidget *parent,
                     int minimumContentsLength)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(objectName);
    box->setAccessibleName(accessibleName);
    auto *view = new QListView(box);
    view->setTextElideMode(Qt::ElideRight);
    box->setView(view);
    // The width follows the given character count, so a long entry can't stretch the form.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(minimumContentsLength);
    return box;
}

} // namespace kav
