#include "core/widgets/arrow_field_navigation.h"

#include "core/widgets/focus_order.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace kav {

namespace {

// A field whose input is editable text: line and multi-line edits and the
// searchable (editable) drop-downs. Fields inside a spin box or drop-down are
// that control's own parts.
bool isEditableText(const QWidget *w)
{
    if (const auto *combo = qobject_cast<const QComboBox *>(w))
        return combo->isEditable();
    if (qobject_cast<const QAbstractSpinBox *>(w->parentWidget()) || qobject_cast<const QComboBox *>(w->parentWidget()))
        return false;
    if (const auto *line = qobject_cast<const QLineEdit *>(w))
        return !line->isReadOnly();
    if (const auto *text = qobject_cast<const QTextEdit *>(w))
        return !text->isReadOnly();
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(w))
        return !plain->isReadOnly();
    return false;
}

// An open menu of the focused control keeps its own arrow keys.
bool menuOpen(const QWidget *focus)
{
    if (QApplication::activePopupWidget())
        return true;
    for (const QWidget *w = focus; w; w = w->parentWidget()) {
        if (const auto *combo = qobject_cast<const QComboBox *>(w))
            return combo->view() && combo->view()->isVisible();
    }
    return false;
}

void scrollIntoViewCentred(QWidget *target)
{
    for (QWidget *w = target->parentWidget(); w; w = w->parentWidget()) {
        auto *area = qobject_cast<QScrollArea *>(w);
        if (!area || !area->widget() || !area->widget()->isAncestorOf(target))
            continue;
        const QPoint inContent = target->mapTo(area->widget(), QPoint(0, 0));
        const int centre = inContent.y() + target->height() / 2;
        QScrollBar *bar = area->verticalScrollBar();
        bar->setValue(std::clamp(centre - area->viewport()->height() / 2, bar->minimum(), bar->maximum()));
        return;
    }
}

} // namespace

ArrowFieldNavigation::ArrowFieldNavigation(QWidget *child, QWidget *parent)
    : QWidget(parent)
    , m_child(child)
{
    setObjectName(QStringLiteral("arrow-field-navigation"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child)
        layout->addWidget(child);
    // Early: before the focused field handles the key.
    qApp->installEventFilter(this);
}

void ArrowFieldNavigation::setChild(QWidget *child)
{
    if (m_child)
        layout()->removeWidget(m_child);
    m_child = child;
    if (child)
        layout()->addWidget(child);
}

ArrowFieldNavigation::~ArrowFieldNavigation()
{
    qApp->removeEventFilter(this);
}

std::vector<QWidget *> ArrowFieldNavigation::candidates() const
{
    std::vector<QWidget *> result;
    for (QWidget *w : tabStopsInScreenOrder(const_cast<ArrowFieldNavigation *>(this))) {
        if (isEditableText(w))
            result.push_back(w);
    }
    return result;
}

bool ArrowFieldNavigation::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Up && key->key() != Qt::Key_Down)
        return false;
    // A key event passes the filter once per receiver on its way up; only its
    // delivery to the focused widget counts.
    if (watched != QApplication::focusWidget())
        return false;
    return _handleKey(key);
}

bool ArrowFieldNavigation::_handleKey(QKeyEvent *event)
{
    const Qt::KeyboardModifiers held =
        event->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier | Qt::ShiftModifier);
    if (held)
        return false;
    QWidget *focus = QApplication::focusWidget();
    if (!focus || !isAncestorOf(focus) || menuOpen(focus))
        return false;
    const std::vector<QWidget *> fields = candidates();
    const auto at = std::find(fields.begin(), fields.end(), focus);
    if (at == fields.end())
        return false;
    const bool down = event->key() == Qt::Key_Down;
    // No wrap-around: at the first or last field the key is used up and nothing moves.
    if ((down && at + 1 == fields.end()) || (!down && at == fields.begin()))
        return true;
    QWidget *target = down ? *(at + 1) : *(at - 1);
    target->setFocus(down ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    scrollIntoViewCentred(target);
    return true;
}

} // namespace kav
