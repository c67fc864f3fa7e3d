#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kav {

// The message field with its counter, "Şablonu Yenile" and "WhatsApp’ta Aç". An untouched
// editor follows the template as the data behind it changes; typed text is never replaced.
class WhatsappMessageEditor : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxLength = 20000;

    struct Config {
        QString initialText;
        std::function<void(const QString &)> onChanged;
        std::function<void(const QString &)> onSend;
        std::function<void()> onRefresh;
        bool busy = false;
        bool canSend = false;
    };

    WhatsappMessageEditor(const QString &key, Config config, QWidget *parent = nullptr);

    // Finds now the font the field shows the templates' emoji in, so that the first editor
    // built does not look for it.
    static void lookUpEmojiAhead();

    const QString &key() const { return m_key; }
    // The workspace built this editor again with a new configuration.
    void update(Config config);
    QString text() const;
    bool isEdited() const { return m_edited; }

    QPlainTextEdit *field() const { return m_field; }
    QPushButton *sendButton() const { return m_send; }
    QPushButton *refreshButton() const { return m_refresh; }

private:
    void onTextEdited();
    void refresh();

    QString m_key;
    Config m_config;
    bool m_edited = false;
    bool m_settingText = false;
    QPlainTextEdit *m_field;
    QLabel *m_counter;
    QPushButton *m_refresh;
    QPushButton *m_send;
};

} // namespace kav
