#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace kav::host {

// Lets the launcher bring this program's window forward: listens on a socket in the user's
// runtime folder named after the program's path; a connection restores and raises the first
// top-level window and is answered '1', or '0' while there is no window yet.
class WindowActivation : public QObject {
    Q_OBJECT
public:
    explicit WindowActivation(QObject *parent = nullptr);

    // Starts listening for the program at that path; false when it cannot.
    bool listen(const QString &programPath);

Q_SIGNALS:
    void activated();

private:
    void answer();

    QLocalServer *m_server;
};

} // namespace kav::host
