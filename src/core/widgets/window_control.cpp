/*
 * Controls one top-level widget and reports its state changes as named events. It filters events
 * at two levels: the widget's own, for minimise, maximise and activation, and those of the native
 * QWindow behind it, for resizing at the edges. That QWindow may not exist yet or may be replaced,
 * so watchNativeWindow runs again after each step here that can change it. Both are held by
 * guarded pointers, and the actions do nothing once the widget is gone.
 */
#include "core/widgets/window_control.h"

#include <QAction>
#include <QEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>
#include <QWindowStateChangeEvent>

namespace kav {

QtWindowControl::QtWindowControl(QWidget *window, QObject *parent)
    : WindowControl(parent)
    , m_window(window)
{
    // Needs a non-null top-level widget: the assertion is checked in debug builds only, and the
    // next line uses the pointer in any build.
    Q_ASSERT(window && window->isWindow());
    window->installEventFilter(this);
    // The widget may have no native window yet; the filter then picks it up on Show or
    // WinIdChange.
    watchNativeWindow();
}

QtWindowControl::~QtWindowControl()
{
    // Either window may have been destroyed before this control; its QPointer is then null and
    // there is no filter to remove.
    if (m_window)
        m_window->removeEventFilter(this);
    if (m_nativeWindow)
        m_nativeWindow->removeEventFilter(this);
}

// Awaits nothing, so the work is finished by the time the call returns; repeating it is harmless.
QCoro::Task<> QtWindowControl::ensureInitialized()
{
    watchNativeWindow();
    co_return;
}

QCoro::Task<> QtWindowControl::waitUntilReadyToShow(WindowOptions options)
{
    if (!m_window)
        co_return;
    QWidget *w = m_window;
    // Either option alone removes the whole native frame, so the caption and its buttons cannot be
    // hidden separately.
    w->setWindowFlag(Qt::FramelessWindowHint, options.titleBarHidden || options.windowButtonsHidden);
    // Clears these three states and keeps the other bits, such as WindowActive.
    w->setWindowState(w->windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));
    // Logical pixels: Qt applies the screen's device pixel ratio itself.
    w->setMinimumSize(options.minimumSize);
    QPalette palette = w->palette();
    palette.setColor(QPalette::Window, options.backgroundColor);
    w->setPalette(palette);
    w->setWindowTitle(options.title);
    w->winId(); // the native window exists: ready to show
    // Has to follow winId(): a widget that was never shown has no windowHandle() before it.
    watchNativeWindow();
    co_return;
}

QCoro::Task<> QtWindowControl::setTitleBarHidden(bool hidden)
{
    if (!m_window)
        co_return;
    QWidget *w = m_window;
    // Returns early when nothing would change, since setting the flag would hide a visible window
    // for no gain.
    if (bool(w->windowFlags() & Qt::FramelessWindowHint) == hidden)
        co_return;
    // Changing the flags hides a shown window; show it again in its state.
    const bool wasVisible = w->isVisible();
    w->setWindowFlag(Qt::FramelessWindowHint, hidden);
    // A window that was hidden before stays hidden.
    if (wasVisible)
        w->show();
    watchNativeWindow();
    co_return;
}

bool QtWindowControl::isMaximized() const
{
    return m_window && m_window->isMaximized();
}

bool QtWindowControl::isFocused() const
{
    return m_window && m_window->isActiveWindow();
}

void QtWindowControl::minimize()
{
    if (m_window)
        m_window->showMinimized();
}

void QtWindowControl::maximize()
{
    if (m_window)
        m_window->showMaximized();
}

void QtWindowControl::unmaximize()
{
    // showNormal() also leaves the minimised and full-screen states, not just the maximised one.
    if (m_window)
        m_window->showNormal();
}

void QtWindowControl::close()
{
    // Goes through the widget's close event, so the widget can still refuse to close.
    if (m_window)
        m_window->close();
}

// Builds a new menu for each call, so the enabled states are those of the moment it opens: exactly
// one of restore and maximise can be chosen. popup() returns at once, which is why the menu lives
// on the heap and deletes itself on closing.
void QtWindowControl::popUpWindowMenu(const QPoint &globalPos)
{
    if (!m_window)
        return;
    auto *menu = new QMenu(m_window);
    menu->setObjectName(QStringLiteral("window-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool maximized = isMaximized();
    QAction *restore = menu->addAction(QStringLiteral("Geri Yükle"), this, &QtWindowControl::unmaximize);
    restore->setObjectName(QStringLiteral("window-menu-restore"));
    restore->setEnabled(maximized);
    QAction *minimise = menu->addAction(QStringLiteral("Simge Durumuna Küçült"), this, &QtWindowControl::minimize);
    minimise->setObjectName(QStringLiteral("window-menu-minimize"));
    QAction *maximise = menu->addAction(QStringLiteral("Ekranı Kapla"), this, &QtWindowControl::maximize);
    maximise->setObjectName(QStringLiteral("window-menu-maximize"));
    maximise->setEnabled(!maximized);
    menu->addSeparator();
    QAction *close = menu->addAction(QStringLiteral("Kapat"), this, &QtWindowControl::close);
    close->setObjectName(QStringLiteral("window-menu-close"));
    close->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    close->setShortcutVisibleInContextMenu(true);
    menu->popup(globalPos);
}

bool QtWindowControl::startDragging()
{
    if (!m_window)
        return false;
    // Null until the native window has been created; the drag is then reported as not started.
    QWindow *native = m_window->windowHandle();
    return native && native->startSystemMove();
}

// Moves the event filter to the widget's current native window, which may be null. It can be
// called at any time, as an unchanged window returns early.
void QtWindowControl::watchNativeWindow()
{
    QWindow *native = m_window ? m_window->windowHandle() : nullptr;
    if (native == m_nativeWindow)
        return;
    if (m_nativeWindow)
        m_nativeWindow->removeEventFilter(this);
    m_nativeWindow = native;
    // The new window has not been given a resize cursor, so there is none to take back.
    m_edgeCursor = false;
    if (native)
        native->installEventFilter(this);
}

bool QtWindowControl::eventFilter(QObject *watched, QEvent *event)
{
    // Here the result matters: true keeps the event from the native window. The widget's events
    // below are only observed and always passed on.
    if (watched == m_nativeWindow && m_nativeWindow)
        return handleEdgeEvent(event);
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::WinIdChange:
    case QEvent::Show:
        watchNativeWindow();
        break;
    // Compares the old and new states bit by bit, so one change can send two events: minimised to
    // maximised gives "restore", then "maximize". Minimising a maximised window that keeps its
    // maximised bit gives only "minimize".
    case QEvent::WindowStateChange: {
        const Qt::WindowStates before = static_cast<QWindowStateChangeEvent *>(event)->oldState();
        const Qt::WindowStates now = m_window->windowState();
        if ((now & Qt::WindowMinimized) && !(before & Qt::WindowMinimized))
            Q_EMIT windowEvent(QStringLiteral("minimize"));
        if ((before & Qt::WindowMinimized) && !(now & Qt::WindowMinimized))
            Q_EMIT windowEvent(QStringLiteral("restore"));
        if ((now & Qt::WindowMaximized) && !(before & Qt::WindowMaximized))
            Q_EMIT windowEvent(QStringLiteral("maximize"));
        if ((before & Qt::WindowMaximized) && !(now & Qt::WindowMaximized))
            Q_EMIT windowEvent(QStringLiteral("unmaximize"));
        break;
    }
    case QEvent::ActivationChange:
        Q_EMIT windowEvent(m_window->isActiveWindow() ? QStringLiteral("focus") : QStringLiteral("blur"));
        break;
    default:
        break;
    }
    return false;
}

// Gives the edges whose band holds the point, in window coordinates; none when the window has a
// native frame, is maximised or is full screen. In an 800×600 window x from 0 to 5 is left and
// from 794 to 799 is right, so (797, 2) gives right and top together.
Qt::Edges QtWindowControl::edgesAt(const QPoint &pos) const
{
    Qt::Edges edges;
    if (!m_window || !(m_window->windowFlags() & Qt::FramelessWindowHint) ||
        (m_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return edges;
    const QSize size = m_window->size();
    if (pos.x() < resizeBorder)
        edges |= Qt::LeftEdge;
    if (pos.x() >= size.width() - resizeBorder)
        edges |= Qt::RightEdge;
    if (pos.y() < resizeBorder)
        edges |= Qt::TopEdge;
    if (pos.y() >= size.height() - resizeBorder)
        edges |= Qt::BottomEdge;
    return edges;
}

// A frameless window keeps its resize borders: the window's own mouse events near an
// edge start a system resize before any widget sees them.
bool QtWindowControl::handleEdgeEvent(QEvent *event)
{
    if (event->type() != QEvent::MouseMove && event->type() != QEvent::MouseButtonPress)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    const Qt::Edges edges = edgesAt(mouse->position().toPoint());
    // Only a move without buttons changes the cursor; during a drag it is left alone.
    if (event->type() == QEvent::MouseMove && mouse->buttons() == Qt::NoButton) {
        if (edges) {
            // SizeFDiagCursor slants from top left to bottom right, SizeBDiagCursor the other way;
            // a single edge falls through to the horizontal or vertical shape.
            const bool diagonalA = edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge);
            const bool diagonalB = edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge);
            const Qt::CursorShape shape = diagonalA                                       ? Qt::SizeFDiagCursor
                                          : diagonalB                                     ? Qt::SizeBDiagCursor
                                          : (edges & (Qt::LeftEdge | Qt::RightEdge)) != 0 ? Qt::SizeHorCursor
                                                                                          : Qt::SizeVerCursor;
            m_nativeWindow->setCursor(shape);
            m_edgeCursor = true;
        } else if (m_edgeCursor) {
            QWidget *under = m_window->childAt(mouse->position().toPoint());
            m_nativeWindow->setCursor((under ? under : m_window.data())->cursor());
            m_edgeCursor = false;
        }
        return false;
    }
    // A resize that starts consumes the press, so the widget underneath never sees it; if the
    // system declines, the press goes on as usual.
    if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton && edges)
        return m_nativeWindow->startSystemResize(edges);
    return false;
}

} // namespace kav
