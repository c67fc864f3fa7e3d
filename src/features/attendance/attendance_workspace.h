#pragma once

#include "features/attendance/attendance_scope.h"
#include "features/attendance/course_picker.h"

#include <QDate>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class QVBoxLayout;

namespace kav {

class AttendancePage;
class AttendanceProviders;
class ProviderScope;

// The attendance section: the course picker, or the chosen course's daily page.
// The scope belongs to the shell; `onSelect` is its scope selection (none = back
// to the picker).
class AttendanceWorkspace : public QWidget {
    Q_OBJECT
public:
    // Opens a student's attendance calendar (plan id, month, read-only, student id); the
    // pages' cards offer it when given.
    using CalendarOpener = std::function<void(const QString &, QDate, bool, const QString &)>;

    AttendanceWorkspace(ProviderScope &scope, std::optional<AttendanceScope> selected, AttendanceSelect onSelect,
                        QWidget *parent = nullptr, CalendarOpener openCalendar = {});

    void setScope(std::optional<AttendanceScope> selected);
    const std::optional<AttendanceScope> &scope() const { return m_selected; }

    // What the workspace shows now.
    QWidget *current() const { return m_current; }
    AttendancePage *page() const;
    CoursePicker *picker() const;

private:
    void rebuild();
    QWidget *loadingView();
    void showWidget(QWidget *widget, const QString &key);
    QWidget *centredBlock(const QString &name, const QString &text, const QString &buttonText,
                          const QString &buttonName, std::function<void()> onClick, bool outlined);

    ProviderScope &m_scope;
    AttendanceProviders &m_providers;
    std::optional<AttendanceScope> m_selected;
    AttendanceSelect m_onSelect;
    CalendarOpener m_openCalendar;
    QVBoxLayout *m_layout;
    QPointer<QWidget> m_current;
    QString m_currentKey;
    std::vector<AttendanceDestination> m_pickerFor;
};

} // namespace kav
