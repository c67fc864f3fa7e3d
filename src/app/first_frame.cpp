#include "app/first_frame.h"

#include "core/support/later_pass.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace kav {

namespace {

// Watches the application's events for the window's first expose; owned by the window.
class FirstFrameHook : public QObject {
public:
    static QEvent::Type runEvent()
    {
        static const auto type = QEvent::Type(QEvent::registerEventType());
        return type;
    }

    FirstFrameHook(QWidget *window, std::vector<std::function<void()>> steps)
        : QObject(window)
        , m_window(window)
        , m_steps(std::move(steps))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Expose || m_armed)
            return false;
        QWindow *handle = m_window->windowHandle();
        if (watched != handle || !handle->isExposed())
            return false;
        m_armed = true;
        qApp->removeEventFilter(this);
        // What the expose set off elsewhere (the host telling the launcher that the window is
        // up) runs first.
        postRun();
        return false;
    }

    bool event(QEvent *event) override
    {
        if (event->type() != runEvent())
            return QObject::event(event);
        runStep();
        return true;
    }

private:
    // Low priority: every call queued before it goes first, whoever queued it.
    void postRun() { QCoreApplication::postEvent(this, new QEvent(runEvent()), Qt::LowEventPriority); }

    void runStep()
    {
        const std::function<void()> step = std::move(m_steps[m_done++]);
        const QPointer<FirstFrameHook> self(this);
        step();
        if (!self)
            return;
        // A zero timer started only now: the timers that came due while the step ran go first;
        // it then posts the next step behind the calls that they and the step queued. A step
        // that ran on a pass of posted events would otherwise meet the timer in that same pass
        // where the event loop handles timers after posted events (as Qt's Unix one does), and
        // the next step, started from the timer alone, run ahead of the calls queued meanwhile.
        if (m_done < m_steps.size())
            m_next.start();
        else
            deleteLater();
    }

    QWidget *m_window;
    std::vector<std::function<void()>> m_steps;
    size_t m_done = 0;
    LaterPass m_next{this, [this] { postRun(); }};
    bool m_armed = false;
};

} // namespace

void afterFirstFrame(QWidget *window, std::vector<std::function<void()>> steps)
{
    std::erase_if(steps, [](const std::function<void()> &step) { return !step; });
    if (window && !steps.empty())
        new FirstFrameHook(window, std::move(steps));
}

} // namespace kav
