/*
 * Runs a form's text inputs from typing to the check on save. A field wraps a line edit or a
 * multi-line editor and reports its changes through one signal, after formatting or cutting them.
 * A stored text too long for the field is kept apart from the excerpt shown, and takes precedence
 * when the field is read. The last text and caret are remembered so that a formatter can compare
 * the states before and after an edit. On save the fields are checked in turn, each showing its
 * error, and the first failed one is revealed.
 */
#include "core/widgets/form_text_field.h"

#include "core/database/event_contract.h"
#include "core/formatters/shown_text.h"
#include "core/widgets/field_parts.h"
#include "core/widgets/focus_order.h"
#include "core/widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace kav {

FormTextField::FormTextField(const QString &label, QWidget *parent)
    : QWidget(parent)
    , m_label(new QLabel(label, this))
    , m_edit(new QLineEdit(this))
    , m_error(new QLabel(this))
{
    m_edit->setMinimumHeight(density::inputHeight);
    build();
}

FormTextField::FormTextField(const QString &label, int lines, QWidget *parent)
    : QWidget(parent)
    , m_label(new QLabel(label, this))
    , m_error(new QLabel(this))
{
    // Exactly one of m_edit and m_plain must be set before build(), which wires up whichever
    // exists.
    if (lines <= 1) {
        m_edit = new QLineEdit(this);
        m_edit->setMinimumHeight(density::inputHeight);
    } else {
        m_plain = new QPlainTextEdit(this);
        m_plain->setTabChangesFocus(true);
        // The field's lines plus the frame and padding a single-line field has around its one.
        const int extra = density::inputHeight - QFontMetrics(m_plain->font()).lineSpacing();
        // For instance, with an inputHeight of 40 and a line spacing of 16, three lines take 48 +
        // 24 = 72 pixels.
        m_plain->setFixedHeight(QFontMetrics(m_plain->font()).lineSpacing() * lines + std::max(extra, 12));
        // revealField reaches the editor through this proxy; a single-line field has none, and its
        // line edit is searched for.
        setFocusProxy(m_plain);
    }
    build();
}

void FormTextField::build()
{
    QWidget *input = this->input();
    m_label->setObjectName(QStringLiteral("form-field-label"));
    m_label->setFont(Theme::font(typeSize::small, QFont::Medium));
    m_label->setVisible(!m_label->text().isEmpty());
    m_label->setBuddy(input);
    Theme::setTextRole(m_label, TextRole::Muted);
    input->setAccessibleName(m_label->text());
    m_error->setObjectName(QStringLiteral("form-field-error"));
    m_error->setWordWrap(true);
    // The font before the role: the style sheet's first polish keeps the font the label has then,
    // and puts it back whenever the label is polished again (moved into the form, say).
    m_error->setFont(Theme::font(typeSize::small));
    Theme::setTextRole(m_error, TextRole::Error);
    // Three lines at the most.
    m_error->setMaximumHeight(QFontMetrics(m_error->font()).lineSpacing() * 3 + 2);
    m_error->hide();
    tieErrorLine(m_error, input);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing::xs);
    layout->addWidget(m_label);
    layout->addWidget(input);
    layout->addWidget(m_error);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    // m_edit is null here, so the connections below must not be reached.
    if (m_plain) {
        connect(m_plain, &QPlainTextEdit::textChanged, this, [this] { onPlainChanged(); });
        return;
    }

    // textEdited is not sent for setText, so texts set by the program bypass the formatter.
    connect(m_edit, &QLineEdit::textEdited, this, [this] { onEdited(); });
    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString &text) {
        // A user's edit announces its text after textEdited, when onEdited may already have
        // replaced it by the formatted one: that late, stale text is neither the value
        // before the next edit nor the field's text.
        if (text != m_edit->text())
            return;
        m_last = TextEditValue::withCaret(text, m_edit->cursorPosition());
        if (m_counter)
            m_counter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(m_edit->maxLength()));
        Q_EMIT textChanged(m_stored ? *m_stored : text);
    });
    connect(m_edit, &QLineEdit::cursorPositionChanged, this, [this](int, int position) {
        // Caret moves without an edit are recorded too, or the formatter would get an outdated
        // previous position.
        m_last = TextEditValue{m_edit->text(), position, position, -1, -1};
        if (m_edit->hasSelectedText()) {
            const int start = m_edit->selectionStart();
            const int end = m_edit->selectionEnd();
            // Keeps the selection's direction: "bcd" in "abcde" selected from right to left has
            // start 1, end 4 and position 1, so base 4 and extent 1.
            m_last.selectionBase = position == start ? end : start;
            m_last.selectionExtent = position;
        }
    });
}

QWidget *FormTextField::input() const
{
    return m_plain ? static_cast<QWidget *>(m_plain) : m_edit;
}

QString FormTextField::text() const
{
    if (m_stored)
        return *m_stored;
    return m_plain ? m_plain->toPlainText() : m_edit->text();
}

void FormTextField::setText(const QString &text)
{
    if (text == this->text())
        return;
    // A text the field itself could hold stays editable. Laid out whole, a megabyte a
    // back-end holds would hold the window for seconds; cut, a save would lose the rest
    // without a word.
    const bool long_ = text.size() > maxLength();
    // Set before the input's text, because the change handlers read m_stored to decide what to
    // announce. With a limit of 100, a text of 100 goes in as it is and one of 101 is stored; a
    // later short text makes the input editable again.
    m_stored = long_ ? std::optional<QString>(text) : std::nullopt;
    const QString shown = long_ ? shownText(text) : text;
    QWidget *input = this->input();
    input->setToolTip(long_ ? QStringLiteral("Kayıtlı metin çok uzun; başı gösteriliyor, burada değiştirilemez.")
                            : QString());
    if (m_plain) {
        m_plain->setReadOnly(long_);
        m_plain->setPlainText(shown);
    } else {
        m_edit->setReadOnly(long_);
        m_edit->setText(shown);
    }
}

void FormTextField::onPlainChanged()
{
    // The input holds only an excerpt now, so it is not cut, and listeners get the whole text.
    if (m_stored) {
        Q_EMIT textChanged(*m_stored);
        return;
    }
    QString text = m_plain->toPlainText();
    if (text.size() > maxLength()) {
        // Cut what goes past the limit, as a line edit refuses it.
        text.truncate(maxLength());
        // Without the block, setPlainText would enter this handler again during the cut.
        const QSignalBlocker block(m_plain);
        m_plain->setPlainText(text);
        // setPlainText puts the caret at the start, where further typing would land.
        m_plain->moveCursor(QTextCursor::End);
    }
    if (m_counter)
        m_counter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(m_maxLength));
    Q_EMIT textChanged(text);
}

void limitPlainText(QPlainTextEdit *edit)
{
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit] {
        // The document counts its closing paragraph separator too: "abc" gives 4. Asking for the
        // count avoids copying the text at each change.
        if (edit->document()->characterCount() - 1 <= contract::kMaxFreeText)
            return;
        const QSignalBlocker block(edit);
        edit->setPlainText(edit->toPlainText().left(contract::kMaxFreeText));
        edit->moveCursor(QTextCursor::End);
    });
}

qsizetype FormTextField::maxLength() const
{
    // Zero means that no limit was set.
    return m_maxLength > 0 ? m_maxLength : contract::kMaxFreeText;
}

void FormTextField::setMaxLength(int maxLength)
{
    m_maxLength = maxLength;
    // A multi-line editor has no limit of its own; onPlainChanged applies m_maxLength at the next
    // change.
    if (m_edit)
        m_edit->setMaxLength(maxLength);
}

void FormTextField::setCharacterCounter(int maxLength)
{
    setMaxLength(maxLength);
    // A later call reuses the label and only updates the limit and the numbers.
    if (!m_counter) {
        m_counter = new QLabel(this);
        m_counter->setObjectName(QStringLiteral("form-field-counter"));
        Theme::setTextRole(m_counter, TextRole::Caption);
        m_counter->setAlignment(Qt::AlignRight);
        layout()->addWidget(m_counter);
    }
    m_counter->setText(QStringLiteral("%1/%2").arg(text().size()).arg(maxLength));
}

// Puts the formatter's result in place of what the user typed. It runs on textEdited, while m_last
// still holds the state before the edit.
void FormTextField::onEdited()
{
    if (!m_formatter || !m_edit)
        return;
    const int caret = m_edit->cursorPosition();
    const TextEditValue now = TextEditValue::withCaret(m_edit->text(), caret);
    const TextEditValue previous = m_last;
    const TextEditValue result = m_formatter(previous, now);
    if (result.text != now.text) {
        const QSignalBlocker block(m_edit);
        m_edit->setText(result.text);
    }
    // A negative extent leaves the caret alone; one past the end is brought back to the text's
    // length.
    if (result.selectionExtent >= 0)
        m_edit->setCursorPosition(std::min(result.selectionExtent, int(result.text.size())));
    m_last = TextEditValue::withCaret(m_edit->text(), m_edit->cursorPosition());
    // If "1234" became "12 34", build()'s handler drops the late "1234", so the new text is
    // announced here. An unchanged text is left to that handler, or it would be announced twice.
    if (result.text != now.text)
        Q_EMIT textChanged(m_edit->text());
}

bool FormTextField::validate()
{
    // Without a validator every text passes, and an earlier error is cleared.
    const std::optional<QString> error = m_validator ? m_validator(text()) : std::nullopt;
    setError(error);
    return !error;
}

void FormTextField::setError(const std::optional<QString> &error)
{
    m_error->setText(error.value_or(QString()));
    // An error with empty text shows no line, yet still marks the input invalid and fails
    // validate().
    m_error->setVisible(error.has_value() && !error->isEmpty());
    QWidget *input = this->input();
    input->setAccessibleDescription(error.value_or(QString()));
    input->setProperty("invalid", error.has_value());
    if (m_plain) {
        // The application's rules mark only invalid line edits; the multi-line one is told here.
        m_plain->setStyleSheet(
            error ? QStringLiteral("QPlainTextEdit { border-color: %1; }").arg(Theme::scheme().error.name())
                  : QString());
    }
    // Style sheet rules on a property are matched at polishing, so the new "invalid" value shows
    // only after this.
    input->style()->unpolish(input);
    input->style()->polish(input);
}

QString FormTextField::errorText() const
{
    // isHidden() concerns the label itself; isVisible() would also be false while the form is off
    // screen.
    return m_error->isHidden() ? QString() : m_error->text();
}

void FormValidator::add(QWidget *field, std::function<bool()> validate)
{
    m_entries.append({field, std::move(validate)});
}

void FormValidator::add(FormTextField *field)
{
    // The guarded pointer lets a field deleted before the save count as passing.
    add(field, [field = QPointer<FormTextField>(field)] { return !field || field->validate(); });
}

bool FormValidator::validate()
{
    QWidget *firstInvalid = nullptr;
    for (const Entry &entry : m_entries) {
        // The loop goes on after a failure: if the second and third fields fail, both are checked
        // and the second, in the order of add(), takes the focus.
        if (!entry.field || entry.validate())
            continue;
        if (!firstInvalid)
            firstInvalid = entry.field;
    }
    if (firstInvalid)
        revealField(firstInvalid);
    return !firstInvalid;
}

bool validateFields(std::initializer_list<FormTextField *> fields)
{
    FormValidator form;
    for (FormTextField *field : fields)
        form.add(field);
    return form.validate();
}

void revealField(QWidget *field)
{
    for (QWidget *w = field->parentWidget(); w; w = w->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(w)) {
            // Only the nearest area whose content holds the field is scrolled.
            if (scroll->widget() && scroll->widget()->isAncestorOf(field)) {
                scroll->ensureWidgetVisible(field, 0, spacing::xl);
                break;
            }
        }
    }
    QWidget *focus = field->focusProxy() ? field->focusProxy() : field;
    // A single-line FormTextField takes no Tab focus itself, so its line edit is used.
    if (auto *text = field->findChild<QLineEdit *>(); text && !(focus->focusPolicy() & Qt::TabFocus))
        focus = text;
    // In a field of several inputs (a phone's code and number), the one that failed: the
    // focus lands where the error is read.
    for (QWidget *stop : tabStopsInScreenOrder(field))
        if (stop->property("invalid").toBool()) {
            focus = stop;
            break;
        }
    focus->setFocus(Qt::OtherFocusReason);
}

} // namespace kav
