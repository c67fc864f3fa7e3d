#pragma once

#include <QString>

#include <memory>

namespace kav::host {

// A named, one-way start-up signal between two processes: the starter creates it and
// waits; the started program sets it once its first frame is on screen. Here it is a FIFO
// in the user's runtime folder, named after a hash of the event name (so no name can
// reach outside that folder); setting it writes one byte.
class StartupEvent {
public:
    // Path of the event's FIFO; empty for an empty name.
    static QString pathFor(const QString &name);

    // Creates (or opens) the event for waiting; null when it cannot be made.
    static std::unique_ptr<StartupEvent> create(const QString &name);
    // Sets the event of that name. False when no such event exists or the path is not
    // a FIFO of the current user.
    static bool set(const QString &name);

    ~StartupEvent();
    StartupEvent(const StartupEvent &) = delete;
    StartupEvent &operator=(const StartupEvent &) = delete;

    // True once the event was set; waits at most timeoutMs for it.
    bool wait(int timeoutMs);
    bool isSet() { return wait(0); }
    QString path() const { return m_path; }

private:
    StartupEvent(QString path, int readFd, int writeFd, bool owned);

    QString m_path;
    int m_readFd;
    int m_writeFd;
    bool m_owned;
    bool m_set = false;
};

} // namespace kav::host
