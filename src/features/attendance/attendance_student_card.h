#pragma once

#include "core/finance/attendance_debt.h"
#include "features/attendance/attendance_rows.h"

#include <QDate>
#include <QPointer>
#include <QWidget>

#include <functional>

class QBoxLayout;
class QLabel;
class QMenu;
class QAction;
class QPushButton;

namespace kav {

class AttendanceProgressBar;
class PillLabel;

// One plan's card of the daily attendance list: the student, payment state,
// progress and the shown day's mark, with the marking actions. The list reuses
// cards, so everything shown comes from the last `setData`.
class AttendanceStudentCard : public QWidget {
    Q_OBJECT
public:
    struct Data {
        AttendanceListRow row;
        QDate date;
        // A mark of this plan and day is in progress (its confirmation included).
        bool busy = false;
        // That mark is being written.
        bool saving = false;
        bool archived = false;
        // "Bugün" or "dd.MM.yyyy".
        QString dayLabel;
        // The calendar can be opened from the card.
        bool canOpenCalendar = false;
    };

    static constexpr int rowMinWidth = 720;

    explicit AttendanceStudentCard(QWidget *parent = nullptr);

    void setData(Data data);
    const Data &data() const { return m_data; }
    // Lays the card out for the width and gives its height there.
    int measure(int width);
    // A card that is only measured, never shown: it tells screen readers nothing of the rows
    // it is given (each change of a name is announced to them, a flood for a course's rows).
    void setMeasuredOnly(bool measuredOnly);

    // The card's texts and controls, for the list's readers and tests.
    QPushButton *mainButton() const { return m_main; }
    // The action the card holds the focus for while its row is busy; null when it holds none.
    QWidget *heldFocusFrom() const { return m_heldFrom; }
    QPushButton *menuButton() const { return m_menuButton; }
    QMenu *actionMenu() const { return m_menu; }
    QAction *presentAction() const { return m_presentAction; }
    QAction *absentAction() const { return m_absentAction; }
    QAction *clearAction() const { return m_clearAction; }
    QLabel *hoursLabel() const { return m_hours; }
    QLabel *hoursLeftLabel() const { return m_hoursLeft; }
    QLabel *detailLabel() const { return m_detail; }
    QLabel *remainingLabel() const { return m_remaining; }
    PillLabel *dayPill() const { return m_dayPill; }
    PillLabel *statePill() const { return m_statePill; }
    AttendanceProgressBar *progressBar() const { return m_progress; }
    bool actionsBeside() const { return m_beside; }
    int hoursPerDay() const { return m_hoursPerDay; }
    AttendancePaymentLevel level() const { return m_level; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    // -1 clears the day, 0 marks absent, above 0 present with that many hours.
    void markRequested(int hours);
    void calendarRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrange(int width);
    // Where the action menu opens: under its button, inside the window.
    QPoint menuPosition() const;

    Data m_data;
    QString m_boundPlan;
    // The action that had the focus when the row turned busy; the card holds it meanwhile.
    QPointer<QWidget> m_heldFrom;
    int m_hoursPerDay = 3;
    AttendancePaymentLevel m_level = AttendancePaymentLevel::none;
    bool m_present = false;
    bool m_measuredOnly = false;
    bool m_beside = false;

    QBoxLayout *m_box;
    QWidget *m_details;
    QPushButton *m_name;
    QLabel *m_nameLabel;
    PillLabel *m_gradePill;
    PillLabel *m_statePill;
    PillLabel *m_fullPill;
    PillLabel *m_dayPill;
    QLabel *m_service;
    AttendanceProgressBar *m_progress;
    QLabel *m_hours;
    QLabel *m_hoursLeft;
    QLabel *m_detail;
    QLabel *m_remaining;
    QWidget *m_actions;
    QPushButton *m_main;
    QPushButton *m_menuButton;
    QMenu *m_menu;
    QAction *m_presentAction;
    QAction *m_absentAction;
    QAction *m_clearAction;
    PillLabel *m_archivedPill;
};

// "N / T saat" or "L ders • H saat" (hours beyond 64 bits read uncomputedFigureText()), then
// "Bitmeye N saat kaldı (D/T gün)" for a plan with months.
QString attendanceHoursText(const db::Enrollment &plan, std::optional<qint64> attendedHours, int attendedLessons);
QString attendanceRemainingHoursText(const db::Enrollment &plan, std::optional<qint64> attendedHours, int hoursPerDay);

} // namespace kav
