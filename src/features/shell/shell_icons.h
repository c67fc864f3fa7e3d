#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace kav {

// The line icons of the shell, drawn from our own outlines so they stay sharp at
// every size and take any colour of the theme.
enum class ShellIcon {
    home,
    people,
    calendarEdit,
    money,
    settings,
    chevronLeft,
    logout,
    locationPin,
    chat,
    history,
    help,
    book,
    expandLess,
    expandMore,
    dropDown,
    close,
    account,
    menu,
    check,
    // The sync log's states and notices.
    receipt,
    error,
    admin,
    photo,
    info,
};

// Draws the icon into the square centred in `box`.
void paintShellIcon(QPainter &painter, ShellIcon icon, const QRectF &box, const QColor &color);
// The icon as a QIcon in one colour, for buttons and menus.
QIcon shellIcon(ShellIcon icon, const QColor &color);

} // namespace kav
