#pragma once

#include <QObject>
#include <QString>

namespace kav {

// A text a form owns and a field edits: the form reads it, the field writes it, and
// either side hears the other's changes.
class TextController : public QObject {
    Q_OBJECT
public:
    explicit TextController(QString text = {}, QObject *parent = nullptr);

    const QString &text() const { return m_text; }
    // Emits textChanged only when the text differs.
    void setText(const QString &text);

Q_SIGNALS:
    void textChanged(const QString &text);

private:
    QString m_text;
};

} // namespace kav
