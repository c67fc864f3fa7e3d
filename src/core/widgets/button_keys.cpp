#include "core/widgets/button_keys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>

namespace kav {

namespace {

class ButtonKeys : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<const QKeyEvent *>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        // Buttons drawn by the application (sidebar tiles, cards, calendar days) read as
        // push buttons too; toggles (check boxes, radio buttons, checkable push, tool and
        // drawn buttons) keep Space only.
        auto *button = qobject_cast<QAbstractButton *>(watched);
        if (!button || button->isCheckable() || !button->hasFocus() || !button->isEnabled())
            return false;
        if (!key->isAutoRepeat())
            button->click();
        return true;
    }
};

} // namespace

void installButtonKeys(QApplication &app)
{
    const QString name = QStringLiteral("button-keys");
    if (app.findChild<QObject *>(name, Qt::FindDirectChildrenOnly))
        return;
    auto *keys = new ButtonKeys(&app);
    keys->setObjectName(name);
    app.installEventFilter(keys);
}

} // namespace kav
