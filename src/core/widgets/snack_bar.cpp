#include "core/widgets/snack_bar.h"

#include "core/support/clock.h"
#include "core/widgets/accessible_role.h"
#include "core/widgets/navigator.h"
#include "core/widgets/theme.h"
#include "core/widgets/toolkit_icons.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

namespace kav {

namespace {
constexpr int kMaxWidth = 560;
} // namespace

SnackBarHost::SnackBarHost(QWidget *parent, Clock *clock)
    : QWidget(parent)
    , m_label(new QLabel(this))
    , m_action(new QPushButton(this))
    , m_close(toolIconButton(ToolIcon::close, QStringLiteral("Kapat"), QStringLiteral("snackbar-close"), this))
    , m_timer((clock ? *clock : Clock::system()).createTimer(this))
{
    setObjectName(QStringLiteral("snackbar"));
    // Announced as a status message is: a saved or failed write is heard, not only seen.
    readAsNotification(this);
    m_label->setObjectName(QStringLiteral("snackbar-text"));
    m_label->setWordWrap(true);
    m_label->setFont(Theme::font(typeSize::body, QFont::Medium));
    QPalette p = m_label->palette();
    p.setColor(QPalette::WindowText, Theme::scheme().onInverseSurface);
    m_label->setPalette(p);

    m_action->setObjectName(QStringLiteral("snackbar-action"));
    m_action->setFlat(true);
    m_action->setCursor(Qt::PointingHandCursor);
    m_action->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; "
                                           "font-weight: 600; padding: 4px 8px; }")
                                .arg(QColor(colors::indigo50).name()));
    m_action->hide();
    // Reached with Tab, never given the focus by a click or by showing up.
    m_action->setFocusPolicy(Qt::TabFocus);
    m_close->setIcon(toolIcon(ToolIcon::close, Theme::scheme().onInverseSurface));
    m_close->setFocusPolicy(Qt::TabFocus);
    m_close->hide();
    connect(m_close, &QToolButton::clicked, this, &SnackBarHost::dismiss);
    // The last place under the parent that had the focus, for the focus to go back to from
    // the bar: its buttons are Tab stops of the parent's round, after the parent's own controls.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now && now != this && !isAncestorOf(now) && parentWidget() && parentWidget()->isAncestorOf(now))
            m_returnFocus = now;
    });
    connect(m_action, &QPushButton::clicked, this, [this] {
        auto action = std::move(m_onAction);
        dismiss();
        if (action)
            action();
    });

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(spacing::lg, spacing::md, spacing::md, spacing::md);
    layout->setSpacing(spacing::sm);
    layout->addWidget(m_label, 1);
    layout->addWidget(m_action, 0, Qt::AlignVCenter);
    layout->addWidget(m_close, 0, Qt::AlignVCenter);

    m_timer->setSingleShot(true);
    connect(m_timer, &ClockTimer::timeout, this, &SnackBarHost::dismiss);
    if (parent)
        parent->installEventFilter(this);
    QWidget::hide();
}

void SnackBarHost::show(const QString &text, qint64 durationMs, const QString &actionLabel,
                        std::function<void()> onAction)
{
    present(text, text, durationMs, actionLabel, std::move(onAction));
}

void SnackBarHost::showSpoken(const QString &text, const QString &spoken, qint64 durationMs)
{
    present(text, spoken, durationMs, {}, {});
}

void SnackBarHost::present(const QString &text, const QString &spoken, qint64 durationMs, const QString &actionLabel,
                           std::function<void()> onAction)
{
    m_label->setText(text);
    m_label->setAccessibleName(spoken);
    setAccessibleName(spoken);
    m_onAction = std::move(onAction);
    m_action->setText(actionLabel);
    m_action->setAccessibleName(actionLabel);
    m_action->setVisible(!actionLabel.isEmpty());
    const bool lasting = durationMs >= untilDismissed;
    m_close->setVisible(lasting);
    QWidget *focused = QApplication::focusWidget();
    // A message that replaces a shown one goes and shows again: tools announce a notification
    // as it turns showing.
    if (isVisible())
        QWidget::hide();
    place();
    QWidget::show();
    restack(m_origin);
    followAsker(lasting ? m_origin.data() : nullptr);
    m_origin = nullptr;
    // Showing a message leaves the focus where the user had it (on the bar's button too).
    if (QWidget *now = QApplication::focusWidget(); now != focused && (isAncestorOf(now) || isAncestorOf(focused))) {
        if (focused && focused->isVisible())
            focused->setFocus(Qt::OtherFocusReason);
        else if (isAncestorOf(now))
            now->clearFocus();
    }
    m_timer->stop();
    if (!lasting)
        m_timer->start(durationMs);
}

void SnackBarHost::dismiss()
{
    m_timer->stop();
    m_onAction = nullptr;
    followAsker(nullptr);
    const bool hadFocus = isAncestorOf(QApplication::focusWidget());
    // Hiding hands the focus on (see Navigator), which would count as the place to go back to.
    const QPointer<QWidget> back = m_returnFocus;
    hide();
    if (!hadFocus)
        return;
    if (back && back->isVisible()) {
        back->setFocus(Qt::OtherFocusReason);
        return;
    }
    // None there (or gone): the first control of the page the bar lies over.
    QWidget *page = parentWidget();
    if (auto *navigator = qobject_cast<Navigator *>(page))
        page = navigator->topContent();
    if (QWidget *first = page ? Navigator::firstTabStopWithin(page) : nullptr)
        first->setFocus(Qt::OtherFocusReason);
}

QString SnackBarHost::text() const
{
    return isHidden() ? QString() : m_label->text();
}

bool SnackBarHost::showsLastingMessage() const
{
    return !isHidden() && !m_close->isHidden();
}

SnackBarHost *SnackBarHost::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *host = w->findChild<SnackBarHost *>(QString(), Qt::FindDirectChildrenOnly))
            return host;
    }
    return nullptr;
}

SnackBarHost *SnackBarHost::showFor(const QWidget *origin, const QString &text, qint64 durationMs,
                                    const QString &actionLabel, std::function<void()> onAction)
{
    SnackBarHost *host = of(origin);
    if (!host)
        return nullptr;
    host->m_origin = origin;
    host->show(text, durationMs, actionLabel, std::move(onAction));
    return host;
}

void SnackBarHost::restack(const QWidget *origin)
{
    raise();
    auto *navigator = qobject_cast<Navigator *>(parentWidget());
    if (!navigator || !origin)
        return;
    // The navigator's child that holds the origin: its home or one of its routes.
    const QWidget *level = origin;
    while (level && level->parentWidget() != navigator)
        level = level->parentWidget();
    if (!level)
        return;
    // Under the first route that lies over that one, so its scrim dims the message too.
    bool over = false;
    for (QObject *child : navigator->children()) {
        auto *w = qobject_cast<QWidget *>(child);
        if (!w || w == this)
            continue;
        if (w == level)
            over = true;
        else if (over && !w->isHidden() && !Navigator::isInClosedRoute(w)) {
            stackUnder(w);
            return;
        }
    }
}

void SnackBarHost::followAsker(const QWidget *asker)
{
    if (m_asker)
        m_asker->removeEventFilter(this);
    disconnect(m_askerGone);
    // Only watched, never changed: the filter and the signal need a non-const object.
    m_asker = const_cast<QWidget *>(asker);
    if (!m_asker)
        return;
    m_asker->installEventFilter(this);
    m_askerGone = connect(m_asker, &QObject::destroyed, this, &SnackBarHost::dismiss);
}

void SnackBarHost::place()
{
    if (!parentWidget())
        return;
    const QRect area = parentWidget()->rect();
    const int width = std::max(0, std::min(kMaxWidth, area.width() - 2 * spacing::lg));
    const int height = std::max(layout()->heightForWidth(width), layout()->sizeHint().height());
    setGeometry(area.center().x() - width / 2, area.bottom() - spacing::lg - height, width, height);
}

bool SnackBarHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && !isHidden())
        place();
    // Hidden by the program (a page switched away, a route closed), not by a minimised window.
    if (watched == m_asker && event->type() == QEvent::Hide && !event->spontaneous() && !isHidden())
        dismiss();
    return QWidget::eventFilter(watched, event);
}

void SnackBarHost::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SnackBarHost::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::scheme().inverseSurface);
    painter.drawRoundedRect(QRectF(rect()), radius::medium, radius::medium);
}

} // namespace kav
