#include "core/widgets/control_descriptions.h"

#include "core/widgets/wrapped_accessible.h"

#include <QAccessible>
#include <QApplication>
#include <QWidget>

namespace kav {

namespace {

class DescribedAccessible : public WrappedAccessible {
public:
    using WrappedAccessible::WrappedAccessible;

    QString text(QAccessible::Text t) const override
    {
        const QString text = WrappedAccessible::text(t);
        if (t == QAccessible::Description &&
            text.trimmed().compare(WrappedAccessible::text(QAccessible::Name).trimmed(), Qt::CaseInsensitive) == 0)
            return {};
        return text;
    }
};

QAccessibleInterface *describedAccessible(const QString &key, QObject *object)
{
    // Where Qt's own accessible of a button or a line edit would answer; a class with an
    // accessible of the application's own has answered before.
    static const QStringList keys = {QStringLiteral("QPushButton"), QStringLiteral("QToolButton"),
                                     QStringLiteral("QAbstractButton"), QStringLiteral("QLineEdit")};
    if (!keys.contains(key) || makingQtAccessible(object) || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    QAccessibleInterface *qt = qtAccessibleOf(widget);
    return qt ? new DescribedAccessible(widget, qt) : nullptr;
}

} // namespace

void installControlDescriptions(QApplication &)
{
    static const bool installed = [] {
        QAccessible::installFactory(describedAccessible);
        return true;
    }();
    (void)installed;
}

} // namespace kav
