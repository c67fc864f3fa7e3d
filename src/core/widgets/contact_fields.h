#pragma once

#include "core/formatters/contact_text.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace kav {

class FormTextField;
class TextController;

// Edits a list of telephone numbers or e-mail addresses kept in one text (entries joined
// by ","): one row per entry, rows added and removed, or "Yok" for none. After every
// change it writes the normalised text into the caller's controller; a change the caller
// makes to the controller reads the rows again.
class ContactFields : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // Owned by the caller; must outlive the field.
        TextController *controller = nullptr;
        QString label;
        bool isEmail = false;
        bool required = false;
        bool allowNone = false;
        // The form edits a stored record: an empty value means none.
        bool isEditing = false;
        // The main contact of a new record: an empty value starts with one open row.
        bool isPrimary = false;
        // Whose contacts these are ("Anne"), when the form has several people's: it leads
        // the names assistive tools read, so that no two fields of the form share one.
        QString owner;
    };

    explicit ContactFields(Options options, QWidget *parent = nullptr);

    // Shows each row's error; true when every shown row passes.
    bool validate();

    int rowCount() const { return int(m_rows.size()); }
    bool isNone() const { return m_none; }
    // The number (or address) field of a row, and its country-code field (telephone mode).
    FormTextField *numberField(int row) const;
    FormTextField *codeField(int row) const;
    QToolButton *removeButton(int row) const;
    QToolButton *addButton() const { return m_add; }
    QCheckBox *noneBox() const { return m_noneBox; }

private:
    struct Row {
        QWidget *box;
        FormTextField *code;
        FormTextField *number;
        QToolButton *remove;
    };

    void _read();
    void _emit();
    void addRow(const ContactRow &row);
    void removeRow(QWidget *box);
    void clearRows();
    void refresh();
    // The owner and the label: what the names of the controls start with.
    QString spokenContext() const;

    Options m_options;
    QPointer<TextController> m_controller;
    QLabel *m_title;
    QToolButton *m_add;
    QCheckBox *m_noneBox;
    QWidget *m_rowsBox;
    QVBoxLayout *m_rowsLayout;
    QList<Row> m_rows;
    bool m_none = false;
    bool m_emitting = false;
};

} // namespace kav
