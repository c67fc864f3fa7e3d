#include "core/widgets/form_text_field.h"

#include "core/widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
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
    m_label->setObjectName(QStringLiteral("form-field-label"));
    m_label->setFont(Theme::font(typeSize::small, QFont::Medium));
    m_label->setVisible(!label.isEmpty());
    m_label->setBuddy(m_edit);
    Theme::setTextRole(m_label, TextRole::Muted);
    m_edit->setAccessibleName(label);
    m_edit->setMinimumHeight(density::inputHeight);
    m_error->setObjectName(QStringLiteral("form-field-error"));
    m_error->setWordWrap(true);
    Theme::setTextRole(m_error, TextRole::Error);
    m_error->setFont(Theme::font(typeSize::small));
    // Three lines at the most.
    m_error->setMaximumHeight(QFontMetrics(m_error->font()).lineSpacing() * 3 + 2);
    m_error->hide();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing::xs);
    layout->addWidget(m_label);
    layout->addWidget(m_edit);
    layout->addWidget(m_error);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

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
        Q_EMIT textChanged(text);
    });
    connect(m_edit, &QLineEdit::cursorPositionChanged, this, [this](int, int position) {
        m_last = TextEditValue{m_edit->text(), position, position, -1, -1};
        if (m_edit->hasSelectedText()) {
            const int start = m_edit->selectionStart();
            const int end = m_edit->selectionEnd();
            m_last.selectionBase = position == start ? end : start;
            m_last.selectionExtent = position;
        }
    });
}

QString FormTextField::text() const
{
    return m_edit->text();
}

void FormTextField::setText(const QString &text)
{
    if (text != m_edit->text())
        m_edit->setText(text);
}

void FormTextField::setCharacterCounter(int maxLength)
{
    m_edit->setMaxLength(maxLength);
    if (!m_counter) {
        m_counter = new QLabel(this);
        m_counter->setObjectName(QStringLiteral("form-field-counter"));
        Theme::setTextRole(m_counter, TextRole::Caption);
        m_counter->setAlignment(Qt::AlignRight);
        layout()->addWidget(m_counter);
    }
    m_counter->setText(QStringLiteral("%1/%2").arg(m_edit->text().size()).arg(maxLength));
}

void FormTextField::onEdited()
{
    if (!m_formatter)
        return;
    const int caret = m_edit->cursorPosition();
    const TextEditValue now = TextEditValue::withCaret(m_edit->text(), caret);
    const TextEditValue previous = m_last;
    const TextEditValue result = m_formatter(previous, now);
    if (result.text != now.text) {
        const QSignalBlocker block(m_edit);
        m_edit->setText(result.text);
    }
    if (result.selectionExtent >= 0)
        m_edit->setCursorPosition(std::min(result.selectionExtent, int(result.text.size())));
    m_last = TextEditValue::withCaret(m_edit->text(), m_edit->cursorPosition());
    if (result.text != now.text)
        Q_EMIT textChanged(m_edit->text());
}

bool FormTextField::validate()
{
    const std::optional<QString> error = m_validator ? m_validator(text()) : std::nullopt;
    setError(error);
    return !error;
}

void FormTextField::setError(const std::optional<QString> &error)
{
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value() && !error->isEmpty());
    m_edit->setAccessibleDescription(error.value_or(QString()));
    m_edit->setProperty("invalid", error.has_value());
    m_edit->style()->unpolish(m_edit);
    m_edit->style()->polish(m_edit);
}

QString FormTextField::errorText() const
{
    return m_error->isHidden() ? QString() : m_error->text();
}

void FormValidator::add(QWidget *field, std::function<bool()> validate)
{
    m_entries.append({field, std::move(validate)});
}

void FormValidator::add(FormTextField *field)
{
    add(field, [field = QPointer<FormTextField>(field)] { return !field || field->validate(); });
}

bool FormValidator::validate()
{
    QWidget *firstInvalid = nullptr;
    for (const Entry &entry : m_entries) {
        if (!entry.field || entry.validate())
            continue;
        if (!firstInvalid)
            firstInvalid = entry.field;
    }
    if (firstInvalid)
        revealField(firstInvalid);
    return !firstInvalid;
}

void revealField(QWidget *field)
{
    for (QWidget *w = field->parentWidget(); w; w = w->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(w)) {
            if (scroll->widget() && scroll->widget()->isAncestorOf(field)) {
                scroll->ensureWidgetVisible(field, 0, spacing::xl);
                break;
            }
        }
    }
    QWidget *focus = field->focusProxy() ? field->focusProxy() : field;
    if (auto *text = field->findChild<QLineEdit *>(); text && !(focus->focusPolicy() & Qt::TabFocus))
        focus = text;
    focus->setFocus(Qt::OtherFocusReason);
}

} // namespace kav
