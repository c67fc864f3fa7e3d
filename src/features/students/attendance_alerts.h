#pragma once

#include "features/students/student_list_density.h"
#include "features/students/student_list_rules.h"

#include <QSet>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace kav {

class AdaptiveFormDialog;

// A band of attended hours: from ≤ h and (open, or h < to).
struct AttendanceHourRange {
    int from;
    std::optional<int> to;

    bool holds(qint64 hours) const { return from <= hours && (!to || hours < *to); }
    // "18–21 saat", "96+ saat".
    QString label() const;
};

inline constexpr int kAttendanceRangeCount = 9;
const std::array<AttendanceHourRange, kAttendanceRangeCount> &attendanceHourRanges();
QSet<int> allAttendanceRanges();

// Whether a student belongs in the alerts: it owes at least 1 kuruş now and, by the
// plans' payment rules, needs attention, or else its attended hours lie in a chosen band.
bool attendanceAlertMatches(const StudentOverview &student, const QSet<int> &selection, bool policy = false);

// What the user chose: the plans' payment rules, or a set of hour bands.
struct AttendanceAlertChoice {
    bool policy = true;
    QSet<int> selection = allAttendanceRanges();

    bool operator==(const AttendanceAlertChoice &) const = default;
};

// "kavrion.attendance_alerts.<user>.<branch>"; the policy is kept under the key + ".policy".
QString attendanceAlertsKey(const QString &userId, const QString &branchId);
// The stored choice read over `current`: a stored policy text decides the flag, else a
// stored array alone means hour bands; array entries other than 0..8 are dropped.
// Throws on a selection text that is not JSON.
AttendanceAlertChoice readStoredAlertChoice(const std::optional<QString> &selectionText,
                                            const std::optional<QString> &policyText, AttendanceAlertChoice current);
// The selection as stored: a JSON array in ascending order.
QString storedAlertSelection(const QSet<int> &selection);

// The dialog "Yoklama Uyarıları": the choice and the matching students. Closes with the
// choice (and a student id when a student was clicked).
class AttendanceAlertsDialog : public QWidget {
    Q_OBJECT
public:
    struct Result {
        AttendanceAlertChoice choice;
        std::optional<QString> studentId;
    };

    AttendanceAlertsDialog(StudentRowList students, AttendanceAlertChoice choice, QWidget *parent = nullptr);

    static QCoro::Task<std::optional<Result>> open(QWidget *context, StudentRowList students,
                                                   AttendanceAlertChoice choice);

    const AttendanceAlertChoice &choice() const { return m_choice; }
    QCheckBox *policySwitch() const { return m_policy; }
    QCheckBox *rangeBox(int index) const { return m_ranges[std::size_t(index)]; }
    QWidget *rangeSection() const { return m_section; }
    QLabel *rangesSubtitle() const { return m_rangesSubtitle; }
    QPushButton *selectAllButton() const { return m_selectAll; }
    QPushButton *clearButton() const { return m_clear; }
    QLabel *summaryLabel() const { return m_summary; }
    QListWidget *studentList() const { return m_list; }
    QPushButton *applyButton() const { return m_apply; }
    QPushButton *cancelButton() const { return m_cancel; }
    void _finish(std::optional<QString> studentId);

private:
    void refresh();

    StudentRowList m_students;
    AttendanceAlertChoice m_choice;
    QCheckBox *m_policy;
    QWidget *m_section;
    QLabel *m_rangesSubtitle;
    std::array<QCheckBox *, kAttendanceRangeCount> m_ranges{};
    QPushButton *m_selectAll;
    QPushButton *m_clear;
    QLabel *m_summary;
    QListWidget *m_list;
    QPushButton *m_cancel;
    QPushButton *m_apply;
    AdaptiveFormDialog *m_frame = nullptr;
};

// The "Yoklama uyarıları • n" button over the list, with the choice stored per user and branch.
class AttendanceAlerts : public QWidget {
    Q_OBJECT
public:
    explicit AttendanceAlerts(std::function<void(const QString &studentId)> onOpen, QWidget *parent = nullptr);

    // Another user or branch starts afresh (defaults, then the stored choice); the
    // students are the list as shown, after its search and filters.
    void setInputs(std::optional<QString> userId, QString branchId, StudentRowList students);

    QPushButton *button() const { return m_button; }
    // The list's density: the button's text, height and icon.
    void setDensity(const StudentListDensity &density);
    int count() const { return m_count; }
    bool isLoading() const { return m_loading; }
    const AttendanceAlertChoice &choice() const { return m_choice; }

    QCoro::Task<> _load();
    QCoro::Task<> _open();

private:
    std::optional<QString> _key() const;
    void recount();

    std::function<void(const QString &)> m_onOpen;
    std::optional<QString> m_userId;
    QString m_branchId;
    bool m_started = false;
    StudentRowList m_students;
    AttendanceAlertChoice m_choice;
    bool m_loading = true;
    int m_generation = 0;
    int m_count = 0;
    StudentRowList m_countedStudents;
    AttendanceAlertChoice m_countedChoice;
    bool m_counted = false;
    QPushButton *m_button;
};

} // namespace kav
