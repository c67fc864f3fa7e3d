#include "core/widgets/combo_wheel_guard.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>

namespace kav {

namespace {

class ComboWheelGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::Polish && type != QEvent::Wheel)
            return false;
        auto *combo = qobject_cast<QComboBox *>(watched);
        if (!combo)
            return false;
        if (type == QEvent::Polish) {
            // Qt gives a drop-down the focus when the wheel turns over it, before any filter
            // sees the turn; clicks and Tab still focus it.
            if (combo->focusPolicy() == Qt::WheelFocus)
                combo->setFocusPolicy(Qt::StrongFocus);
            return false;
        }
        if (combo->hasFocus())
            return false;
        // Ignored, the turn travels on to the parents: the nearest scroll area takes it.
        event->ignore();
        return true;
    }
};

} // namespace

void installComboWheelGuard(QApplication &app)
{
    const QString name = QStringLiteral("combo-wheel-guard");
    if (app.findChild<QObject *>(name, Qt::FindDirectChildrenOnly))
        return;
    auto *guard = new ComboWheelGuard(&app);
    guard->setObjectName(name);
    app.installEventFilter(guard);
}

} // namespace kav
