#pragma once

#include "core/database/schema/payment_tables.h"

#include <QAbstractButton>
#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class QGridLayout;
class QLabel;
class QToolButton;

namespace kav {

class ProviderScope;
class StudentAttendanceTab;

// What a day of the attendance calendar shows.
enum class AttendanceDayMark { none, absent, present };

// One day cell of the attendance calendar: green for a presence, red for an absence,
// pale for no mark, with "Geldi" / "Gelmedi" under the day number.
class StudentAttendanceDay : public QAbstractButton {
    Q_OBJECT
public:
    StudentAttendanceDay(const QDate &date, QWidget *parent = nullptr);

    const QDate &date() const { return m_date; }
    AttendanceDayMark mark() const { return m_mark; }
    void setMark(AttendanceDayMark mark);
    // Without a tap callback the cell keeps its tooltip but ignores clicks.
    void setTappable(bool tappable);
    bool isTappable() const { return m_tappable; }
    // A narrow cell shows an absence as a cross instead of the word.
    bool isNarrow() const;
    QSize sizeHint() const override { return {40, 84}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QDate m_date;
    AttendanceDayMark m_mark = AttendanceDayMark::none;
    bool m_tappable = false;
};

// The month grid of a student's attendance marks. It keeps no state of its own: the
// owner gives the month, the marks in scope and the callbacks, and builds it again.
class StudentAttendanceCalendar : public QWidget {
    Q_OBJECT
public:
    struct Input {
        // Any day of the month shown.
        QDate month;
        std::vector<db::AttendanceData> attendance;
        // None: the days cannot be tapped.
        std::function<void(QDate)> onDayTap;
        std::function<void()> onPrevious;
        std::function<void()> onNext;
    };

    static constexpr int rowHeight = 84;
    static constexpr int narrowCellWidth = 58;

    explicit StudentAttendanceCalendar(QWidget *parent = nullptr);

    void setInput(Input input);
    QDate month() const { return m_first; }
    // The cell of day d of the shown month, or null.
    StudentAttendanceDay *dayCell(int day) const;
    // Cells of the grid, blanks included.
    int cellCount() const;
    int leadingBlanks() const;
    QLabel *titleLabel() const { return m_title; }
    QToolButton *previousButton() const { return m_previous; }
    QToolButton *nextButton() const { return m_next; }

    // The hours marked on each day of the month (by the mark's own calendar day); days
    // without a mark are absent from the map, rows of other months are ignored.
    static QHash<int, qint64> dayHours(const QDate &month, const std::vector<db::AttendanceData> &attendance);
    // "Mart 2026".
    static QString monthTitle(const QDate &month);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void rebuildGrid();
    void refreshCells();
    void applyRowHeight();

    Input m_input;
    QDate m_first;
    QLabel *m_title;
    QToolButton *m_previous;
    QToolButton *m_next;
    QGridLayout *m_grid;
    QList<StudentAttendanceDay *> m_days;
    QList<QWidget *> m_blanks;
};

// The attendance history of one student and one plan over the window: the student's name
// with " — Devam Geçmişi" and a close button above the attendance tab in its dialog form.
class StudentAttendanceHistoryDialog : public QWidget {
    Q_OBJECT
public:
    enum class Shown { Loading, Error, Missing, Tab };

    StudentAttendanceHistoryDialog(ProviderScope &scope, QString studentId, QString enrollmentId, QDate month,
                                   bool readOnly, QWidget *parent = nullptr);

    Shown shown() const { return m_shown; }
    QString titleText() const;
    QString messageText() const;
    StudentAttendanceTab *tab() const { return m_tab; }
    QToolButton *closeButton() const { return m_close; }
    QWidget *card() const { return m_card; }
    bool isFullScreen() const { return m_fullScreen; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void onStudent();
    void place();

    ProviderScope &m_scope;
    QString m_studentId;
    QString m_enrollmentId;
    QDate m_month;
    bool m_readOnly;
    Shown m_shown = Shown::Loading;
    QString m_fullTitle;
    QWidget *m_card;
    QLabel *m_title;
    QToolButton *m_close;
    QWidget *m_loading;
    QLabel *m_message;
    StudentAttendanceTab *m_tab = nullptr;
    bool m_fullScreen = false;
};

// Opens the attendance history of the student's plan as a dialog over the navigator of
// `context`, starting at the month of `month`; completes when the dialog is closed.
QCoro::Task<> showStudentAttendanceCalendar(QWidget *context, const QString &studentId, const QString &enrollmentId,
                                            QDate month, bool readOnly);

} // namespace kav
