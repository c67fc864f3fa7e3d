/*
 * Gives the parts inside text fields the names, relations and focus state that assistive tools
 * read. The helpers for icons, captions and error lines work on widgets the caller passes in, and
 * the buddy set by tieErrorLine is what showLine later follows to reach the field. The
 * accessibility factory is separate: once installed, Qt consults it when it needs an interface for
 * an object.
 */
#include "core/widgets/field_parts.h"

#include "core/widgets/theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace kav {

namespace {

// The text view of a multi-line field: a part of it, never the one with the focus.
class TextViewAccessible : public QAccessibleWidget {
public:
    explicit TextViewAccessible(QWidget *view)
        : QAccessibleWidget(view, QAccessible::Client)
    {}

    QAccessible::State state() const override
    {
        // Keeps what Qt reports and clears just the two focus flags, so the edit widget around the
        // view remains the one with the focus.
        QAccessible::State state = QAccessibleWidget::state();
        state.focused = false;
        state.focusable = false;
        return state;
    }
};

QAccessibleInterface *textViewAccessible(const QString &key, QObject *object)
{
    // Qt offers an object's class names in turn, and the view is matched under the plain QWidget
    // name. Returning nullptr leaves the object to Qt's other factories.
    if (key != QLatin1String("QWidget"))
        return nullptr;
    auto *view = qobject_cast<QWidget *>(object);
    QWidget *field = view ? view->parentWidget() : nullptr;
    // Comparing with viewport() rules out other children of the edit, such as its scroll bar
    // containers.
    if (auto *plain = qobject_cast<QPlainTextEdit *>(field); plain && plain->viewport() == view)
        return new TextViewAccessible(view);
    if (auto *rich = qobject_cast<QTextEdit *>(field); rich && rich->viewport() == view)
        return new TextViewAccessible(view);
    return nullptr;
}

} // namespace

QAction *addSearchIcon(QLineEdit *field, const QIcon &icon)
{
    QAction *search = field->addAction(icon, QLineEdit::LeadingPosition);
    search->setObjectName(QStringLiteral("search-icon"));
    search->setText(QStringLiteral("Ara"));
    // The field is also the context object, so the connection ends with it.
    QObject::connect(search, &QAction::triggered, field, [field] { field->setFocus(Qt::OtherFocusReason); });
    return search;
}

void enableClearButton(QLineEdit *field)
{
    // Has to come first: this call creates the action looked up below.
    field->setClearButtonEnabled(true);
    // Qt's own name for the action of its clear button.
    if (auto *clear = field->findChild<QAction *>(QStringLiteral("_q_qlineeditclearaction")))
        clear->setText(QStringLiteral("Temizle"));
}

QLabel *fieldCaption(const QString &text, QWidget *field, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    Theme::setTextRole(label, TextRole::Muted);
    label->setBuddy(field);
    return label;
}

void tieErrorLine(QLabel *error, QWidget *field)
{
    error->setBuddy(field);
}

void showLine(QLabel *line, const std::optional<QString> &text)
{
    line->setText(text.value_or(QString()));
    line->setAccessibleName(text.value_or(QString()));
    line->setVisible(text.has_value());
    // With no text this clears the description too, so an old error is not read out after the line
    // is hidden.
    if (QWidget *field = line->buddy())
        field->setAccessibleDescription(text.value_or(QString()));
}

void installTextFieldAccessibility(QApplication &)
{
    static const bool installed = [] {
        QAccessible::installFactory(textViewAccessible);
        return true;
    }();
    (void)installed;
}

} // namespace kav
