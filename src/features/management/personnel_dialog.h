#pragma once

#include "core/database/app_database.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

class QAction;
class QCheckBox;
class QPushButton;

namespace kav {

class AdaptiveFormDialog;
class FormTextField;
class FormValidator;
class ProviderScope;

// Adds or edits one staff member on the back-end: identity, password, permissions and
// branch rights. Superadmins are never edited here.
class PersonnelDialog : public QWidget {
    Q_OBJECT
public:
    // Offered in this order; "manage_records" is kept but not offered.
    static const std::vector<std::pair<QString, QString>> &permissionChoices();

    PersonnelDialog(ProviderScope &scope, std::vector<db::Branche> branches, std::optional<PersonnelOverview> person,
                    QWidget *parent = nullptr);
    ~PersonnelDialog() override;

    static QCoro::Task<> open(QWidget *context, ProviderScope &scope, std::vector<db::Branche> branches,
                              std::optional<PersonnelOverview> person);

    // "Bu alan zorunludur." and the like, as the form shows them.
    static std::optional<QString> tcValidator(const QString &text);
    static std::optional<QString> emailValidator(const QString &text);
    // An empty password passes only when editing.
    static std::optional<QString> _passwordValidator(const QString &text, bool editing);

    FormTextField *field(const QString &name) const;
    QAction *visibilityAction() const { return m_eye; }
    QPushButton *saveButton() const { return m_save; }
    const QStringList &permissions() const { return _permissions; }
    const QStringList &branchIds() const { return _branchIds; }

    QCoro::Task<> _save();

private:
    QWidget *checkSection(const QString &title, const QString &name,
                          const std::vector<std::pair<QString, QString>> &choices, QStringList *selected);
    void setSaving(bool saving);
    void setObscured(bool obscured);

    QPointer<ProviderScope> m_scope;
    std::optional<PersonnelOverview> m_person;
    FormTextField *_fullName;
    FormTextField *_title;
    FormTextField *_tc;
    FormTextField *_email;
    FormTextField *_phone;
    FormTextField *_password;
    QAction *m_eye;
    QStringList _permissions;
    QStringList _branchIds;
    QCheckBox *m_active = nullptr;
    QPushButton *m_cancel;
    QPushButton *m_save;
    std::unique_ptr<FormValidator> m_form;
    QPointer<AdaptiveFormDialog> m_frame;
    QPointer<QWidget> m_opener;
    bool m_saving = false;
    bool m_obscure = true;
};

} // namespace kav
