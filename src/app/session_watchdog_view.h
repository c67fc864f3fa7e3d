#pragma once

#include <QPointer>
#include <QWidget>

namespace kav {

class SessionWatchdog;

// The screen side of the session watchdog: shows its child always, and while the
// watchdog blocks input (after a resume, until the session check answers) covers it
// with an opaque layer and a spinner that takes every pointer event, and keeps the
// keyboard focus out of it.
class SessionWatchdogView : public QWidget {
    Q_OBJECT
public:
    SessionWatchdogView(SessionWatchdog *watchdog, QWidget *child, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }
    bool isCovered() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void sync();

    QPointer<SessionWatchdog> m_watchdog;
    QWidget *m_child;
    QWidget *m_cover;
};

} // namespace kav
