#pragma once

#include <QColor>
#include <QIcon>

#include "core/widgets/theme.h"

class QPushButton;
class QToolButton;
class QWidget;

namespace kav {

// Line icons of the shared controls, drawn from our own outlines in any theme colour.
enum class ToolIcon { chevronLeft, chevronRight, expandMore, expandLess, close, addCircle, removeCircle, calendar };

QIcon toolIcon(ToolIcon icon, const QColor &color);
// A flat 32×32 button with the icon; the tooltip is also its accessible name.
QToolButton *toolIconButton(ToolIcon icon, const QString &tooltip, const QString &objectName, QWidget *parent);
// A dialog's text button in the theme's variant, named and with its text as accessible name.
QPushButton *dialogButton(const QString &text, const QString &objectName, ButtonVariant variant, QWidget *parent);

} // namespace kav
