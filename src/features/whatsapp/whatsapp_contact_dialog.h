/*
 * Declares the form widget behind the add-phone dialog. Its constructor is private, so outside
 * code goes through open(), which creates the form and its frame and completes once the frame
 * closes. The accessors expose the child widgets without giving up ownership.
 */
#pragma once

#include "core/database/schema/student_tables.h"
#include "features/whatsapp/whatsapp_rules.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace kav {

class AdaptiveFormDialog;
class AppDatabase;
class ContactFields;
class Navigator;
class TextController;

// "Alıcıya Telefon Ekle": adds numbers to the student's or an active guardian's phone
// field and gives the recipient of the first one.
class WhatsappContactDialog : public QWidget {
    Q_OBJECT
public:
    // Completes with the new recipient, or none on "Vazgeç".
    static QCoro::Task<std::optional<WhatsappRecipient>> open(Navigator &navigator, AppDatabase &database,
                                                              db::Student student,
                                                              std::vector<db::Guardian> activeGuardians,
                                                              std::optional<QString> sourceId);

    QComboBox *ownerField() const { return m_owner; }
    ContactFields *phoneField() const { return m_phones; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLabel *errorLabel() const { return m_error; }

private:
    WhatsappContactDialog(AppDatabase &database, db::Student student, std::vector<db::Guardian> guardians,
                          std::optional<QString> sourceId);
    QCoro::Task<> _save();
    void refresh();

    // Held by reference, so the database must outlive the form and a save in progress.
    AppDatabase &m_database;
    db::Student m_student;
    std::vector<db::Guardian> m_guardians;
    // Id of the chosen owner, a guardian or the student. It must stay declared after m_student,
    // since its initialiser reads m_student.id.
    QString _sourceId;
    bool m_saving = false;
    TextController *m_phoneText;
    QComboBox *m_owner;
    ContactFields *m_phones;
    QLabel *m_error;
    QPushButton *m_cancel;
    QPushButton *m_save;
    // A QPointer, since the frame can be destroyed before the form stops using it; it is null
    // until open() sets it.
    QPointer<AdaptiveFormDialog> m_frame;
};

} // namespace kav
