#pragma once

// The student report on screen: the dialog that picks the service and the sections, and
// the preview page with its print and save actions.

#include "core/database/schema/reference_tables.h"
#include "core/database/schema/student_tables.h"
#include "features/students/student_report_document.h"

#include <QFrame>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QPrintPreviewWidget;
class QPrinter;
class QPushButton;
class QToolButton;

namespace kav {

class AppDatabase;
class SnackBarHost;

struct StudentReportChoice {
    // None stands for every service.
    std::optional<QString> serviceId;
    QSet<QString> sections;
};

// The platform steps of the preview, replaceable so tests reach neither a printer nor a
// file dialog.
struct StudentReportActions {
    // Lets the user set up the printer; false when they cancel. The default opens the
    // platform's print dialog without a nested event loop.
    std::function<QCoro::Task<bool>(QWidget *page, QPrinter &printer)> choosePrinter;
    // The path to save the PDF to; empty when the user cancels. The default opens a
    // save-file dialog on the suggested path.
    std::function<QCoro::Task<QString>(QWidget *page, QString suggestedPath)> chooseSavePath;
};

// "Öğrenci Raporu": the service scope and one checkbox per section (all ticked at first).
class StudentReportDialog : public QFrame {
    Q_OBJECT
public:
    explicit StudentReportDialog(const std::vector<db::Service> &services, QWidget *parent = nullptr);

    StudentReportChoice choice() const;
    QComboBox *scopeBox() const { return m_scope; }
    QCheckBox *sectionBox(const QString &section) const;
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *confirmButton() const { return m_confirm; }

private:
    void updateConfirm();

    QComboBox *m_scope;
    QList<QCheckBox *> m_sections;
    QPushButton *m_cancel;
    QPushButton *m_confirm;
};

// The full page that shows the built document; printing paints the same pages and saving
// writes the same bytes, so nothing is rebuilt.
class StudentReportPreview : public QWidget {
    Q_OBJECT
public:
    StudentReportPreview(BuiltStudentReport report, QString fileName, StudentReportActions actions,
                         QWidget *parent = nullptr);
    ~StudentReportPreview() override;

    const BuiltStudentReport &report() const { return m_report; }
    const QString &fileName() const { return m_fileName; }
    QPrintPreviewWidget *previewWidget() const { return m_preview; }
    QToolButton *backButton() const { return m_back; }
    QPushButton *printButton() const { return m_print; }
    QPushButton *saveButton() const { return m_save; }
    SnackBarHost *snackBar() const { return m_snack; }

    QCoro::Task<> print();
    QCoro::Task<> save();

private:
    void setBusy(bool busy);

    BuiltStudentReport m_report;
    QString m_fileName;
    StudentReportActions m_actions;
    std::unique_ptr<QPrinter> m_printer;
    QPrintPreviewWidget *m_preview;
    QToolButton *m_back;
    QPushButton *m_print;
    QPushButton *m_save;
    SnackBarHost *m_snack;
};

class ProviderScope;

// The identity tab's print-icon menu: "PDF / Yazdır / Paylaş" starts the report and "Tüm
// Verileri CSV Aktar" the CSV, neither awaited. `student` gives the row shown now.
QToolButton *studentReportMenuButton(QWidget *parent, ProviderScope &scope, std::function<db::Student()> student);

// "Kavrion-<student id>.pdf".
QString studentReportFileName(const QString &studentId);

// Asks what to cover, reads the student's data, builds the document on a worker thread and
// pushes the preview. Completes when the preview is closed, or at once when the dialog is
// cancelled; a failure is told in a snack bar.
QCoro::Task<> showStudentReport(QWidget *context, AppDatabase &database, db::Student student,
                                StudentReportActions actions = {});

} // namespace kav

Q_DECLARE_METATYPE(kav::StudentReportChoice)
