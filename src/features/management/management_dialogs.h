#pragma once

#include "core/database/schema/reference_tables.h"
#include "core/education/education_policy.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QCheckBox;
class QPushButton;

namespace kav {

class AdaptiveFormDialog;
class FormTextField;
class FormValidator;
class ProviderScope;

// Creates or edits a branch.
class BranchDialog : public QWidget {
    Q_OBJECT
public:
    BranchDialog(ProviderScope &scope, std::optional<db::Branche> branch, QWidget *parent = nullptr);
    ~BranchDialog() override;

    // Shows the dialog over the context's navigator; completes when it closes.
    static QCoro::Task<> open(QWidget *context, ProviderScope &scope, std::optional<db::Branche> branch);

    FormTextField *nameField() const { return _name; }
    FormTextField *codeField() const { return _code; }
    FormTextField *phoneField() const { return _phone; }
    FormTextField *addressField() const { return _address; }
    QCheckBox *activeSwitch() const { return m_active; }
    QPushButton *saveButton() const { return m_save; }
    bool isSaving() const { return m_saving; }

    QCoro::Task<> _save();

private:
    void setSaving(bool saving);

    QPointer<ProviderScope> m_scope;
    std::optional<db::Branche> m_branch;
    FormTextField *_name;
    FormTextField *_code;
    FormTextField *_phone;
    FormTextField *_address;
    QCheckBox *m_active;
    QPushButton *m_cancel;
    QPushButton *m_save;
    std::unique_ptr<FormValidator> m_form;
    QPointer<AdaptiveFormDialog> m_frame;
    bool m_saving = false;
};

// Creates or edits a school, profession or service; a service also carries its rules.
class LookupDialog : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        EducationPolicy initialPolicy;
        // "school", "profession" or "service".
        QString type;
        QString noun;
        QString hint;
        std::optional<QString> id;
        std::optional<QString> initialName;
    };

    LookupDialog(ProviderScope &scope, Inputs inputs, QWidget *parent = nullptr);
    ~LookupDialog() override;

    static QCoro::Task<> open(QWidget *context, ProviderScope &scope, Inputs inputs);

    FormTextField *nameField() const { return _name; }
    QPushButton *saveButton() const { return m_save; }
    const EducationPolicy &policy() const { return _policy; }

    QCoro::Task<> _save();

private:
    void setSaving(bool saving);

    QPointer<ProviderScope> m_scope;
    Inputs m_inputs;
    FormTextField *_name;
    EducationPolicy _policy;
    QPushButton *m_cancel;
    QPushButton *m_save;
    std::unique_ptr<FormValidator> m_form;
    QPointer<AdaptiveFormDialog> m_frame;
    bool m_saving = false;
};

// Closes the dialog frame around the form unless it saves; a new snack bar host on the
// frame shows the form's failures above its scrim.
void attachFormFrame(QWidget *form, AdaptiveFormDialog *frame, ProviderScope &scope);

} // namespace kav
