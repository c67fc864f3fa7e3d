#pragma once

#include "core/database/schema/enrollment_tables.h"
#include "core/database/schema/student_tables.h"
#include "core/support/later_pass.h"

#include <QDate>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace kav {

class EnrollmentChoiceCard;
class EnrollmentWorkspace;
class ProviderScope;

// "Eğitim ve Ödemeler" of the student card: the student's plans and, for the chosen one,
// its workspace with the plan summary, the monthly payment plan and the payment history.
// Rebuilt from the student's plan, payment and attendance streams and the service list.
class StudentFinanceTab : public QWidget {
    Q_OBJECT
public:
    enum class Shown { Loading, Error, Overview, Workspace };

    StudentFinanceTab(ProviderScope &scope, db::Student student, QWidget *parent = nullptr);

    void setStudent(const db::Student &student);
    Shown shown() const { return m_shown; }
    // The plan whose workspace is asked for; none shows the overview.
    const std::optional<QString> &selectedEnrollmentId() const { return _selectedEnrollmentId; }
    void selectEnrollment(const std::optional<QString> &id);
    EnrollmentWorkspace *workspace() const { return m_workspace; }
    QLabel *placeholderText() const { return m_placeholderText; }

    QCoro::Task<> _openLesson(db::Enrollment plan, QDate day);

private:
    void rebuild();
    // The loading or error block, or false when the data are ready.
    bool _educationDataPlaceholder();
    void buildOverview();
    void showWorkspace(const db::Enrollment &plan);
    // The chosen plan's details, read from the streams as they are now.
    void buildDetailsNow();
    void detailsChanged();
    void showMadeWorkspace();
    void buildDetails(const db::Enrollment &plan);
    QString serviceName(const db::Enrollment &plan) const;
    QCoro::Task<> deletePayment(QString paymentId);

    ProviderScope &m_scope;
    db::Student m_student;
    std::optional<QString> _selectedEnrollmentId;
    Shown m_shown = Shown::Loading;

    QStackedWidget *m_stack;
    QWidget *m_placeholder;
    QLabel *m_placeholderText;
    QWidget *m_spinner;
    QFrame *m_block;
    QPushButton *m_retry;
    QScrollArea *m_overviewScroll;
    QWidget *m_overview;
    QWidget *m_workspaceBox;
    QPointer<EnrollmentWorkspace> m_workspace;
    bool m_workspaceCanEdit = false;
    // One write moves the plans, payments, marks and the student at once: one rebuild.
    LaterPass m_rebuildSoon{this, [this] { rebuild(); }};
    // The details column is built in the turn after the workspace's cards, so neither
    // holds the window for both; and only while "Detay göster" is open, else when it opens.
    LaterPass m_detailsSoon{this, [this] { buildDetailsNow(); }};
    // A new workspace is shown (styled and laid out) in the turn after it is made: both in one
    // turn held the window.
    LaterPass m_showWorkspaceSoon{this, [this] { showMadeWorkspace(); }};
    bool m_detailsStale = false;
    QPointer<QWidget> m_details;
};

} // namespace kav
