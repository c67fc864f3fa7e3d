/*
 * Connecting to a local socket brings the program's main window forward. listen() opens the
 * socket, and the server's signal then leads to answer(), which picks a window, restores it and
 * replies with one character. Nothing is read from the client: the connection itself is the
 * request.
 */
#include "host/window_activation.h"

#include "launcher/instance_names.h"

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>
#include <QWindow>

namespace kav::host {

namespace {

// The first top-level window that no other window owns; visibility does not matter.
QWindow *mainWindow()
{
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        // The exact type comparison leaves out dialogs, popups and tool windows.
        if (window->type() == Qt::Window && !window->transientParent())
            return window;
    }
    return nullptr;
}

// Through the widget when there is one, so the widget's own state follows.
void restoreAndRaise(QWindow *window)
{
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        // A widget has no window handle until its native window is created, so such widgets do not
        // match.
        if (widget->windowHandle() == window) {
            widget->showNormal();
            widget->raise();
            widget->activateWindow();
            return;
        }
    }
    window->showNormal();
    window->raise();
    window->requestActivate();
}

} // namespace

WindowActivation::WindowActivation(QObject *parent)
    : QObject(parent)
    , m_server(new QLocalServer(this))
{
    // The access option applies when the socket is created, so it must be set before listen().
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &WindowActivation::answer);
}

bool WindowActivation::listen(const QString &programPath)
{
    const QString folder = kav::launcher::runtimeFolder();
    if (folder.isEmpty())
        return false;
    const QString path = folder + u'/' + kav::launcher::windowSocketName(programPath);
    if (m_server->listen(path))
        return true;
    // A socket left behind by a program that died.
    QLocalServer::removeServer(path);
    return m_server->listen(path);
}

void WindowActivation::answer()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        // Connected before the disconnect below, which may emit the signal at once; a socket that
        // missed it would stay alive as the server's child.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QWindow *window = mainWindow();
        if (window) {
            restoreAndRaise(window);
            Q_EMIT activated();
        }
        socket->write(window ? "1" : "0");
        // Closing waits until the reply has been written, so the character is not lost.
        socket->disconnectFromServer();
    }
}

} // namespace kav::host
