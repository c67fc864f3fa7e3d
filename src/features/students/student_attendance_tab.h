#pragma once

#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/payment_tables.h"
#include "core/database/schema/reference_tables.h"
#include "core/widgets/adaptive_form_dialog.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QComboBox;
class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;

namespace kav {

class AdaptiveFormDialog;
class AttendanceMarkModel;
class Navigator;
class ProviderScope;
class StudentAttendanceCalendar;

// The "Yoklama Takvimi" tab: the plan choice, the total of attended hours, the month
// calendar of the marks and the list of every mark, all following the student's
// streams. In its dialog form (the history dialog) it shows one plan only.
class StudentAttendanceTab : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString studentId;
        // The plan chosen at start; in dialog form the only plan shown.
        std::optional<QString> enrollmentId;
        // The month shown at start; today when none.
        std::optional<QDate> month;
        bool inDialog = false;
        bool readOnly = false;
    };

    enum class Shown { Loading, Failed, Content };

    StudentAttendanceTab(ProviderScope &scope, Options options, QWidget *parent = nullptr);

    Shown shown() const { return m_shown; }
    QString messageText() const;
    QDate month() const { return _month; }
    const std::optional<QString> &planFilter() const { return _planFilter; }
    bool isReadOnly() const { return m_readOnly; }
    // The plans the tab shows, after the plan filter.
    const std::vector<db::Enrollment> &plansInScope() const { return m_plansInScope; }
    const std::vector<db::AttendanceData> &rowsInScope() const { return m_rowsInScope; }

    QComboBox *planBox() const { return m_planBox; }
    QLabel *totalLabel() const { return m_total; }
    QPushButton *markButton() const { return m_markButton; }
    StudentAttendanceCalendar *calendar() const { return m_calendar; }
    QListView *markList() const { return m_list; }
    QWidget *emptyCard() const { return m_empty; }

    // Opens the attendance dialog for the plans in scope, on the day when given.
    QCoro::Task<> openDialog(std::optional<QDate> day);

    // "YKS • 8 ay", "Eğitim • Süresiz".
    static QString planChoiceLabel(const db::Enrollment &plan, const std::vector<db::Service> &services);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void showMonth(QDate first);

    ProviderScope &m_scope;
    Options m_options;
    QDate _month;
    std::optional<QString> _planFilter;
    Shown m_shown = Shown::Loading;
    bool m_readOnly = false;
    std::function<void()> m_wrapHeading;
    std::vector<db::Enrollment> m_plansInScope;
    std::vector<db::AttendanceData> m_rowsInScope;

    QStackedWidget *m_states;
    QLabel *m_message;
    QComboBox *m_planBox;
    QLabel *m_total;
    QPushButton *m_markButton;
    StudentAttendanceCalendar *m_calendar;
    AttendanceMarkModel *m_model;
    QListView *m_list;
    QWidget *m_empty;
};

// "Yoklama İşlemi": records one day's attendance of one plan: cleared, absent, or
// present for a number of hours.
class StudentAttendanceDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int formWidth = 420;

    StudentAttendanceDialog(ProviderScope &scope, QString studentId, std::vector<db::Enrollment> enrollments,
                            std::optional<QDate> date, QWidget *parent = nullptr);
    ~StudentAttendanceDialog() override;

    // Shows the dialog on the navigator; completes when it closes.
    static QCoro::Task<> open(Navigator &navigator, ProviderScope &scope, QString studentId,
                              std::vector<db::Enrollment> enrollments, std::optional<QDate> date);

    QCoro::Task<> _save();

    const QString &enrollmentId() const { return _enrollmentId; }
    const QDateTime &date() const { return _date; }
    int hours() const { return _hours; }
    bool isSaving() const { return _saving; }
    QComboBox *planBox() const { return m_planBox; }
    QComboBox *hoursBox() const { return m_hoursBox; }
    QAbstractButton *dateButton() const { return m_dateButton; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    AdaptiveFormDialog *frame() const { return m_frame; }

    // The hours offered for a plan of `hoursPerDay` hours a day, with their labels: -1
    // (clear), 0 (absent), then 1, 2, 3, 4, 6 and the plan's own value, ascending.
    static QList<QPair<int, QString>> hoursChoices(int hoursPerDay);
    // "3 Ay • 72 Saat".
    static QString planLabel(const db::Enrollment &plan);

private:
    void refresh();
    void fillHours();
    void choosePlan(const QString &id);
    int hoursPerDayOf(const QString &id) const;
    QCoro::Task<> pickDay();

    ProviderScope &m_scope;
    QString m_studentId;
    std::vector<db::Enrollment> m_enrollments;
    QString _enrollmentId;
    QDateTime _date;
    int _hours = 3;
    bool _saving = false;

    QComboBox *m_planBox;
    QAbstractButton *m_dateButton;
    QComboBox *m_hoursBox;
    QPushButton *m_cancel;
    QPushButton *m_save;
    QPointer<AdaptiveFormDialog> m_frame;
};

} // namespace kav
