#pragma once

#include "core/database/schema/enrollment_tables.h"
#include "features/update/busy_button.h"

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;

namespace kav {

class Navigator;
class ProviderScope;

// Moves one plan to the trash after the user typed SİL. Shows what the plan holds
// from the student's live plans, payments and marks, and warns when it has payments
// or attendance. Refuses to close while the deletion runs.
class EnrollmentDeleteDialog : public QWidget {
    Q_OBJECT
public:
    EnrollmentDeleteDialog(ProviderScope &scope, QString studentId, QString enrollmentId, QString serviceName,
                           QWidget *parent = nullptr);

    // The typed text, trimmed and upper-cased without regard to language, with "İ" as "I", is "SIL".
    static bool confirms(const QString &typed);
    bool _confirmed() const { return confirms(m_typed); }
    bool isDeleting() const { return m_deleting; }

    QLineEdit *confirmationField() const { return m_field; }
    QPushButton *deleteButton() const { return m_delete; }
    QPushButton *cancelButton() const { return m_cancel; }
    // Every line of the content as shown now (for the plan's figures and warnings).
    QStringList contentLines() const;
    QLabel *errorLabel() const { return m_error; }

    QCoro::Task<> _delete();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void refresh();

    ProviderScope &m_scope;
    QString m_studentId;
    QString m_enrollmentId;
    QString m_serviceName;
    QString m_typed;
    std::optional<QString> m_errorText;
    bool m_deleting = false;
    bool m_planFound = false;
    bool m_ready = false;

    QScrollArea *m_scroll = nullptr;
    QProgressBar *m_loading;
    QLabel *m_status;
    QWidget *m_details;
    QLabel *m_name;
    QLabel *m_summary;
    QLabel *m_received;
    QLabel *m_attendance;
    QLabel *m_warning;
    QLabel *m_note;
    QLineEdit *m_field;
    QLabel *m_error;
    QPushButton *m_cancel;
    BusyButton *m_delete;
};

// Shows the deletion dialog of the plan on the navigator; ends when it closes. Callers pass
// unnamedPlanTitle() when the plan's service is not found.
QCoro::Task<> showEnrollmentDeletion(Navigator &navigator, ProviderScope &scope, QString serviceName,
                                     db::Enrollment enrollment);

} // namespace kav
