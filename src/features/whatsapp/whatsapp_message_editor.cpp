/*
 * Keeps a text field, its counter and two buttons in step with a Config that the owner can replace
 * through update(). Typing enters onTextEdited(), which enforces the length limit, marks the
 * editor as edited and reports the text; refresh() then derives the counter, the enabled states
 * and the send button's caption from the field and the Config. The m_settingText flag marks the
 * code's own changes to the field, so that they do not count as typing.
 */
#include "features/whatsapp/whatsapp_message_editor.h"

#include "core/widgets/theme.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kav {

void WhatsappMessageEditor::lookUpEmojiAhead()
{
    // The first time a font meets a character it lacks, each fallback font is matched in turn
    // (some 20 ms with many fonts installed); the font cache keeps what was found.
    QFontMetrics(QApplication::font("QPlainTextEdit")).horizontalAdvance(QStringLiteral("💐"));
}

WhatsappMessageEditor::WhatsappMessageEditor(const QString &key, Config config, QWidget *parent)
    : QWidget(parent)
    , m_key(key)
    , m_config(std::move(config))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing::xs);

    auto *label = new QLabel(QStringLiteral("Mesaj İçeriği"), this);
    Theme::setTextRole(label, TextRole::Caption);
    layout->addWidget(label);

    m_field = new QPlainTextEdit(this);
    m_field->setObjectName(QStringLiteral("whatsapp-message"));
    m_field->setAccessibleName(QStringLiteral("Mesaj İçeriği"));
    m_field->setTabChangesFocus(true);
    // The field grows from 5 to 12 text lines: with a line spacing of 16 and a frame width of 1,
    // that is 94 to 206 pixels.
    const int line = QFontMetrics(m_field->font()).lineSpacing();
    const int frame = 2 * m_field->frameWidth() + 12;
    m_field->setMinimumHeight(5 * line + frame);
    m_field->setMaximumHeight(12 * line + frame);
    // Set before textChanged is connected, so the initial text neither marks the editor as edited
    // nor reaches onChanged.
    m_field->setPlainText(m_config.initialText);
    layout->addWidget(m_field);
    label->setBuddy(m_field);

    m_counter = new QLabel(this);
    m_counter->setAlignment(Qt::AlignRight);
    Theme::setTextRole(m_counter, TextRole::Caption);
    layout->addWidget(m_counter);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_refresh = new QPushButton(QStringLiteral("Şablonu Yenile"), this);
    m_refresh->setAccessibleName(m_refresh->text());
    Theme::setVariant(m_refresh, ButtonVariant::Outlined);
    m_send = new QPushButton(this);
    m_send->setObjectName(QStringLiteral("whatsapp-send"));
    Theme::setVariant(m_send, ButtonVariant::Filled);
    buttons->addWidget(m_refresh);
    buttons->addWidget(m_send);
    layout->addLayout(buttons);

    connect(m_field, &QPlainTextEdit::textChanged, this, &WhatsappMessageEditor::onTextEdited);
    connect(m_refresh, &QPushButton::clicked, this, [this] {
        // The Config is read at the click, so callbacks replaced by update() work without
        // connecting again.
        if (m_config.onRefresh && !m_config.busy)
            m_config.onRefresh();
    });
    connect(m_send, &QPushButton::clicked, this, [this] {
        if (m_send->isEnabled() && m_config.onSend)
            m_config.onSend(text());
    });
    refresh();
}

QString WhatsappMessageEditor::text() const
{
    return m_field->toPlainText();
}

void WhatsappMessageEditor::update(Config config)
{
    // Taken before the move overwrites it: the field is only reset, and its cursor lost, when the
    // template text really changed.
    const QString previousInitial = m_config.initialText;
    m_config = std::move(config);
    if (!m_edited && m_config.initialText != previousInitial) {
        m_settingText = true;
        m_field->setPlainText(m_config.initialText);
        m_settingText = false;
    }
    refresh();
}

void WhatsappMessageEditor::onTextEdited()
{
    if (m_settingText)
        return;
    QString value = m_field->toPlainText();
    if (value.size() > maxLength) {
        // The limit holds for pasted text too: cut it and keep the cursor at the end.
        value.truncate(maxLength);
        // setPlainText() emits textChanged at once and enters this method again; the flag makes
        // that inner call return.
        m_settingText = true;
        m_field->setPlainText(value);
        m_field->moveCursor(QTextCursor::End);
        m_settingText = false;
    }
    // Nothing sets this back, so even a field the user has emptied no longer follows the template.
    m_edited = true;
    if (m_config.onChanged)
        m_config.onChanged(value);
    refresh();
}

void WhatsappMessageEditor::refresh()
{
    m_counter->setText(QStringLiteral("%1/%2").arg(m_field->toPlainText().size()).arg(maxLength));
    m_field->setReadOnly(m_config.busy);
    m_field->setEnabled(!m_config.busy);
    m_refresh->setEnabled(!m_config.busy);
    m_send->setText(m_config.busy ? QStringLiteral("Hazırlanıyor…") : QStringLiteral("WhatsApp’ta Aç"));
    m_send->setAccessibleName(m_send->text());
    // Text of blanks only cannot be sent, though onSend receives the text untrimmed.
    m_send->setEnabled(!m_config.busy && m_config.canSend && !text().trimmed().isEmpty());
}

} // namespace kav
