#pragma once

#include "features/attendance/attendance_rows.h"
#include "features/attendance/attendance_scope.h"

#include <QDate>
#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;
class QToolButton;

namespace kav {

class AttendanceCardList;
class AttendanceProviders;
class AttendanceStudentCard;
class Clock;
class ClockTimer;
class PillLabel;
class ProviderScope;
class SnackBarHost;
class StreamProviderBase;
template <typename T> class StreamProvider;

// One course's daily attendance: the plans of the scope with their progress, money
// and the shown day's mark. It opens on today and, while the application is active
// and the user has not chosen another day, follows the clock across midnight.
class AttendancePage : public QWidget {
    Q_OBJECT
public:
    struct Options {
        AttendanceScope scope;
        QString title;
        std::function<void()> onBack;
        bool archived = false;
        // Opens a student's attendance calendar (plan id, month to show, read-only,
        // student id); none: the cards offer no calendar.
        std::function<void(const QString &, QDate, bool, const QString &)> openCalendar;
    };

    static constexpr qint64 minuteMs = 60'000;
    static constexpr qint64 minimumMidnightDelayMs = 100;
    static constexpr qint64 shortMessageMs = 2'000;
    static constexpr qint64 failureMessageMs = 4'000;
    static constexpr int wideFilterMinWidth = 560;
    static constexpr int filterControlWidth = 220;

    AttendancePage(ProviderScope &scope, Options options, QWidget *parent = nullptr);
    ~AttendancePage() override;

    // A change of data keeps the page; turning archived switches the filter to "all".
    void setArchived(bool archived);
    void setTitle(const QString &title);
    bool archived() const { return m_options.archived; }

    QDate date() const { return _date; }
    bool followsToday() const { return m_followingToday; }
    bool applicationActive() const { return m_applicationActive; }
    QString status() const { return _status; }
    const std::vector<AttendanceListRow> &rows() const { return m_rows; }
    // The day the shown rows are of: the page's date once they have caught up with it.
    QDate rowsDate() const { return m_rowsDate; }
    AttendanceCardList *list() const { return m_list; }
    // The card of a plan, scrolled into view; null when the plan has no row.
    AttendanceStudentCard *cardFor(const QString &planId);
    bool isBusy(const QString &planId) const;
    bool isSaving(const QString &planId) const;
    bool dateTimersActive() const;

    // "planId:yyyy-M-d" without leading zeros.
    static QString _markKey(const QString &planId, QDate date);

    // The application lifecycle: timers run only while it is active.
    void didChangeAppLifecycleState(Qt::ApplicationState state);

Q_SIGNALS:
    // New rows are in the list (they are computed off the UI thread).
    void rowsShown();

private:
    friend struct AttendancePageTestAccess;

    QDateTime _now() const;
    void _startFollowingToday();
    void _refreshToday();
    void _cancelDateTimers();
    void _returnToToday();
    QCoro::Task<> _chooseDate();
    QCoro::Task<> _mark(StudentOverview student, db::Enrollment plan, int hours);

    void scheduleRecompute();
    void recompute();
    void showRows(AttendanceRowsResult result);
    void focusFirstIfHeld();
    void updateHeader();
    void updateDateControls();
    void rebuildGradeBox(const QStringList &options, const QString &effective);
    void bindCard(AttendanceStudentCard *card, int index);
    void connectCard(AttendanceStudentCard *card);
    // The text, heard with the name of the student it is about.
    void showMessage(const QString &text, qint64 durationMs, const QString &student);
    void returnHeldFocus(const QString &planId);
    QString dayLabel() const;

    ProviderScope &m_scope;
    AttendanceProviders &m_providers;
    Options m_options;
    Clock &m_clock;
    StreamProvider<std::vector<db::AttendanceData>> &m_marks;
    StreamProvider<std::vector<db::Payment>> &m_payments;

    QDate _date;
    bool m_followingToday = true;
    bool m_applicationActive = true;
    QString _status;
    QString m_grade;
    QString m_effectiveGrade;
    QStringList m_gradeOptions;
    QSet<QString> m_busyKeys;
    QSet<QString> m_savingKeys;
    ClockTimer *m_midnightTimer = nullptr;
    ClockTimer *m_minuteTimer = nullptr;
    bool m_recomputeQueued = false;
    // Computations running, and the serial of the newest: only its rows are shown.
    int m_computing = 0;
    int m_computeSerial = 0;
    bool m_computeAgain = false;
    // The day of the rows shown; invalid until the first rows.
    QDate m_rowsDate;
    std::vector<AttendanceListRow> m_rows;
    // What the cards of the rows shown were bound under besides the rows: under the same, an
    // unchanged row keeps its card's measured height.
    struct RowsContext {
        QDate date;
        QString dayLabel;
        bool archived = false;
        friend bool operator==(const RowsContext &, const RowsContext &) = default;
    };
    RowsContext m_rowsContext;
    // The rows shown are those the last visit left, until the first computed ones.
    bool m_showingKept = false;

    QStackedLayout *m_stack;
    QWidget *m_loading;
    QWidget *m_error;
    AttendanceCardList *m_list;
    QWidget *m_header;
    QLabel *m_title;
    QLabel *m_archivedNote;
    QWidget *m_filters;
    QLineEdit *m_search;
    QWidget *m_gradeBox;
    QComboBox *m_gradeCombo = nullptr;
    QWidget *m_statusBox;
    QComboBox *m_statusCombo;
    QPushButton *m_dateButton;
    PillLabel *m_todayChip;
    QPushButton *m_returnButton;
    QWidget *m_empty;
    SnackBarHost *m_ownSnackBar = nullptr;
};

} // namespace kav
