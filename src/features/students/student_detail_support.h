#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

class QWidget;

namespace kav {

class ProviderScope;
class SnackBarHost;

// The snack bar the student card's screens report into: the nearest host above the widget,
// else one kept on its navigator (pushed pages and dialogs lie over the shell, not in it).
SnackBarHost *studentSnackBar(QWidget *widget, ProviderScope &scope);
void showStudentSnack(QWidget *widget, ProviderScope &scope, const QString &text);

// Line icons of the student card, drawn from our own outlines.
enum class StudentCardIcon { back, badge, payments, calendarMonth, man, woman, print, chat };
QIcon studentCardIcon(StudentCardIcon icon, const QColor &color);

} // namespace kav
