#include "features/students/student_list_density.h"

#include "core/widgets/theme.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QWidget>

namespace kav {

QFont StudentListDensity::text() const
{
    return compact ? Theme::font(typeSize::small) : QFont();
}

void StudentListDensity::fitControl(QWidget *control, int normalHeight) const
{
    // A pill stays a pill: the theme's radius and least height are the normal button's. First, as
    // polishing with a style sheet sets the least height.
    if (qobject_cast<QPushButton *>(control))
        control->setStyleSheet(compact ? QStringLiteral("QPushButton { border-radius: %1px; min-height: %2px; }")
                                             .arg(compactControl / 2)
                                             .arg(compactControl - 12)
                                       : QString());
    control->setFont(text());
    const int height = compact ? compactControl : normalHeight;
    control->setMinimumHeight(height);
    control->setMaximumHeight(height > 0 ? height : QWIDGETSIZE_MAX);
}

void StudentListDensity::fitIconButton(QAbstractButton *button, int normalSide, QSize normalIcon) const
{
    const int side = compact ? compactControl : normalSide;
    button->setFixedSize(side, side);
    button->setIconSize(compact ? compactIcon : normalIcon);
}

} // namespace kav
