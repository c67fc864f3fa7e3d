#pragma once

#include "core/formatters/text_edit_value.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace kav {

// A labelled text field of a form with its error line below (up to three lines). Forms
// validate on save only: validate() shows the validator's error or clears it.
class FormTextField : public QWidget {
    Q_OBJECT
public:
    // The error of a text, or none.
    using Validator = std::function<std::optional<QString>(const QString &)>;
    // An input formatter: the value after an edit, from the values before and after it.
    using Formatter = std::function<TextEditValue(const TextEditValue &, const TextEditValue &)>;

    explicit FormTextField(const QString &label, QWidget *parent = nullptr);
    // With lines above one, a multi-line field of that height: Return inserts a line break
    // and Tab moves on. Formatters apply to single-line fields only.
    FormTextField(const QString &label, int lines, QWidget *parent = nullptr);

    // The single-line input; null in a multi-line field.
    QLineEdit *lineEdit() const { return m_edit; }
    // The multi-line input; null in a single-line field.
    QPlainTextEdit *plainTextEdit() const { return m_plain; }
    // Whichever input the field has.
    QWidget *input() const;
    QLabel *label() const { return m_label; }
    // A stored text longer than the field takes is kept whole as the field's text: the
    // input shows its start (shownText), read-only, so a save writes it back as it was.
    QString text() const;
    void setText(const QString &text);
    bool holdsLongStoredText() const { return m_stored.has_value(); }

    void setValidator(Validator validator) { m_validator = std::move(validator); }
    void setFormatter(Formatter formatter) { m_formatter = std::move(formatter); }
    // "n/max" under the field's right end, and at most max characters.
    void setCharacterCounter(int maxLength);
    // At most max characters, without a counter (a column's length).
    void setMaxLength(int maxLength);
    // The most characters the field takes: its counter's, else what every event's free text
    // may hold, so a multi-line field never takes a text its save would be refused for.
    qsizetype maxLength() const;

    // Runs the validator and shows its error; true when there is none.
    bool validate();
    void setError(const std::optional<QString> &error);
    QString errorText() const;
    QLabel *errorLabel() const { return m_error; }

Q_SIGNALS:
    // Every change of the text, the user's and setText's.
    void textChanged(const QString &text);

private:
    void onEdited();
    void onPlainChanged();
    void build();

    QLabel *m_label;
    QLineEdit *m_edit = nullptr;
    QPlainTextEdit *m_plain = nullptr;
    QLabel *m_error;
    QLabel *m_counter = nullptr;
    int m_maxLength = 0;
    Validator m_validator;
    Formatter m_formatter;
    TextEditValue m_last;
    std::optional<QString> m_stored;
};

// Holds a bare multi-line input to what an event's free text may hold, cutting what a
// paste or typing puts past it, as a line edit refuses it.
void limitPlainText(QPlainTextEdit *edit);

// The fields of one form, validated together on save: every field shows its error, and
// the first invalid one takes the focus and is scrolled into view.
class FormValidator {
public:
    void add(QWidget *field, std::function<bool()> validate);
    void add(FormTextField *field);
    // True when every field passes.
    bool validate();

private:
    struct Entry {
        QPointer<QWidget> field;
        std::function<bool()> validate;
    };
    QList<Entry> m_entries;
};

// Validates the fields as one form (see FormValidator).
bool validateFields(std::initializer_list<FormTextField *> fields);

// Scrolls the nearest scroll area above the widget so that the widget shows, and focuses it.
void revealField(QWidget *field);

} // namespace kav
