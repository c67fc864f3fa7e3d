#pragma once

#include "core/database/schema/student_tables.h"
#include "core/database/store/drafts.h"
#include "core/widgets/adaptive_form_dialog.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QComboBox;
class QPlainTextEdit;
class QPushButton;

namespace kav {

class ContactFields;
class FormTextField;
class ProviderScope;
class ReferencePicker;
class TextController;

// Stores a guardian before the dialog closes; a failure keeps the dialog open.
using GuardianSaver = std::function<QCoro::Task<>(GuardianDraft)>;

// The draft the guardian dialog edits for a stored guardian: the full name stands in for
// a missing first name, a missing last name is empty.
GuardianDraft guardianDraftFrom(const db::Guardian &row);

// Enters or edits one guardian (the relation cannot be changed here). Without a saver it
// hands the draft back at once; with one it closes only after the saver succeeded.
class GuardianDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int formWidth = 600;

    GuardianDialog(ProviderScope &scope, QString branchId, std::optional<GuardianDraft> initial, GuardianSaver onSave,
                   QWidget *parent = nullptr);
    ~GuardianDialog() override;

    QString title() const;
    bool isSaving() const { return m_saving; }
    // The draft of the form as it stands (without validation).
    GuardianDraft draft() const;

    QComboBox *relationBox() const { return m_relation; }
    QComboBox *statusBox() const { return m_status; }
    FormTextField *firstNameField() const { return m_firstNameField; }
    FormTextField *lastNameField() const { return m_lastNameField; }
    FormTextField *tcField() const { return m_tcField; }
    ContactFields *phoneFields() const { return m_phoneFields; }
    ContactFields *emailFields() const { return m_emailFields; }
    ContactFields *businessPhoneFields() const { return m_businessPhoneFields; }
    ReferencePicker *professionPicker() const { return m_professionPicker; }
    QPlainTextEdit *businessAddressEdit() const { return m_businessAddress; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *saveButton() const { return m_save; }
    AdaptiveFormDialog *frame() const { return m_frame; }
    void setFrame(AdaptiveFormDialog *frame) { m_frame = frame; }

    bool validate();
    QCoro::Task<> _save();
    void cancel();

private:
    void refresh();

    ProviderScope &m_scope;
    QString m_branchId;
    std::optional<GuardianDraft> m_initial;
    GuardianSaver m_onSave;
    QString _relation;
    QString _status;
    std::optional<QString> _professionId;
    bool m_saving = false;

    TextController *_phone;
    TextController *_email;
    TextController *_businessPhone;
    QComboBox *m_relation;
    QComboBox *m_status;
    FormTextField *m_firstNameField;
    FormTextField *m_lastNameField;
    FormTextField *m_tcField;
    ContactFields *m_phoneFields;
    ContactFields *m_emailFields;
    ContactFields *m_businessPhoneFields;
    ReferencePicker *m_professionPicker;
    QPlainTextEdit *m_businessAddress;
    QPushButton *m_cancel;
    QPushButton *m_save;
    QPointer<AdaptiveFormDialog> m_frame;
};

// A guardian's names as the store joins them stay within the stored full name's column:
// each field takes at most that, and together they are refused beyond it.
std::optional<QString> guardianNameError(const QString &firstName, const QString &lastName);
void boundGuardianName(FormTextField *firstName, FormTextField *lastName);

// Shows the guardian dialog on the navigator of `context`; none when it was closed without
// saving. No branch id: the selected branch (for the right to create a profession).
QCoro::Task<std::optional<GuardianDraft>> editGuardianDraft(QWidget *context, std::optional<QString> branchId,
                                                            std::optional<GuardianDraft> initial = std::nullopt,
                                                            GuardianSaver onSave = {});

} // namespace kav
