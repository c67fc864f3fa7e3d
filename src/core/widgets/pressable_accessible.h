#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QString>

class QWidget;

namespace kav {

// A drawn widget pressed as a whole (a card that opens what it shows, keyed by Space):
// assistive tools see a push button whose press action is that key.
class PressableAccessible : public QAccessibleWidget {
public:
    explicit PressableAccessible(QWidget *widget);

    QStringList actionNames() const override;
    void doAction(const QString &name) override;
};

template <typename W> QAccessibleInterface *pressableAccessible(const QString &key, QObject *object)
{
    if (key == QLatin1String(W::staticMetaObject.className()))
        if (auto *widget = qobject_cast<W *>(object))
            return new PressableAccessible(widget);
    return nullptr;
}

// Shows every W to assistive tools as a push button; call before the first W is named.
template <typename W> void installPressableAccessible()
{
    static const bool installed = [] {
        QAccessible::installFactory(pressableAccessible<W>);
        return true;
    }();
    (void)installed;
}

} // namespace kav
