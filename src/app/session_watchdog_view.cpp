/*
 * Keeps a child widget and a cover in the same rectangle and switches the cover on the watchdog's
 * signal. sync() is the one place that applies the blocked state: it reads the watchdog and sets
 * the cover, the focus and the child's enabled state together. No layout is used, so both widgets
 * get their geometry by hand.
 */
#include "app/session_watchdog_view.h"

#include "app/progress_indicator.h"
#include "core/auth/session_watchdog.h"
#include "core/widgets/theme.h"

#include <QApplication>
#include <QGridLayout>
#include <QMouseEvent>

namespace kav {

namespace {

// Opaque, and swallows every pointer event so nothing below can be reached.
class InputCover : public QWidget {
public:
    explicit InputCover(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("session-check-cover"));
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, Theme::scheme().surface);
        setPalette(p);
        setFocusPolicy(Qt::StrongFocus);
        auto *layout = new QGridLayout(this);
        layout->addWidget(new CircularProgressIndicator(40, this), 0, 0, Qt::AlignCenter);
    }

protected:
    // Accepted events stop here; QWidget's default handlers ignore them, which would pass them on
    // to the parent.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent *event) override { event->accept(); }
    void wheelEvent(QWheelEvent *event) override { event->accept(); }
    void keyPressEvent(QKeyEvent *event) override { event->accept(); }
};

} // namespace

SessionWatchdogView::SessionWatchdogView(SessionWatchdog *watchdog, QWidget *child, QWidget *parent)
    : QWidget(parent)
    , m_watchdog(watchdog)
    , m_child(child ? child : new QWidget)
    , m_cover(new InputCover(this))
{
    setObjectName(QStringLiteral("session-watchdog"));
    m_child->setParent(this);
    // setParent() hides a widget, so the child has to be shown again.
    m_child->show();
    m_cover->hide();
    if (m_watchdog)
        connect(m_watchdog, &SessionWatchdog::blocksInputChanged, this, &SessionWatchdogView::sync);
    sync();
}

bool SessionWatchdogView::isCovered() const
{
    // isHidden() reports the cover's own state, so the answer is right even before the view itself
    // is on screen.
    return !m_cover->isHidden();
}

void SessionWatchdogView::resizeEvent(QResizeEvent *event)
{
    m_child->setGeometry(rect());
    m_cover->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void SessionWatchdogView::sync()
{
    const bool blocked = m_watchdog && m_watchdog->blocksInput();
    if (blocked) {
        m_cover->setGeometry(rect());
        m_cover->show();
        m_cover->raise();
        QWidget *focus = QApplication::focusWidget();
        // The focus moves before the child is disabled, and only if it was inside the child, so
        // focus held elsewhere stays.
        if (focus && m_child->isAncestorOf(focus))
            m_cover->setFocus(Qt::OtherFocusReason);
    } else {
        m_cover->hide();
    }
    // A disabled child takes no focus; its own enabled states come back unchanged.
    m_child->setEnabled(!blocked);
}

} // namespace kav
